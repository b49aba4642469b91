// Freeze heartbeat: a watchdog thread that samples progress counters and dumps
// the state of a frozen emulation thread.
#pragma once

// Starts the watchdog for the calling thread (name labels its reports, at most
// 31 characters kept); a second call does nothing.
void freeze_heartbeat_start(const char *name);
