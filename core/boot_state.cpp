// Boot-state snapshot. Inert until save states are built: no capture path can
// be set, so game start saves nothing.
#include "core/boot_state.h"

void boot_state_trigger_capture(const CPUState *) {}
