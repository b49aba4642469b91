// SIGINT, SIGTERM and SIGHUP. Before the guest runs (command line, launcher)
// nothing is at stake and a signal ends the process at once. Once the guest
// runs, the first signal only asks for the end: the frame function ends the run
// at its next vblank as closing the window does (cards and save-state slots
// written out, game options and the run report written) with exit code 128 plus
// the signal's number. A second signal, while the first waits, ends the process
// at once with 128 plus its own number.
#pragma once

// Installs the handlers (once; SDL then leaves these signals alone).
void quit_signal_install();
// From now on the first signal waits for quit_signal_service.
void quit_signal_arm();
// The number of the signal that asked for the end, 0 while none did.
int quit_signal_pending();
// When a signal asked for the end: says so on standard error and ends the run in
// order with exit code 128 + its number. Otherwise returns at once.
void quit_signal_service();
// Test support: no signal pending, not armed (the handlers stay).
void quit_signal_reset_for_tests();
