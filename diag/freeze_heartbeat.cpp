// Freeze heartbeat. Inert until built: no watchdog thread is started.
#include "diag/freeze_heartbeat.h"

void freeze_heartbeat_start(const char *) {}
