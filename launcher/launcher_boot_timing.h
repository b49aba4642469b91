// How long the launcher takes to come up: named marks on standard error with the
// time since the previous mark and since the first one ("[boot-timing] +  12.3 ms
// total   45.6 ms  name"). Off unless PSX_LAUNCHER_BOOT_TIMING (or, when that is
// unset or empty, LNG_BOOT_TIMING) is set to a value that does not begin with
// '0'; decided once, at the first mark. UI thread only.
#pragma once

// Prints one mark when timing is on ("?" for a null or empty name).
void launcher_boot_timing_mark(const char *name);

// The switch rule alone: 1 when the two variables' values (null = unset) turn
// timing on.
int launcher_boot_timing_wanted(const char *psx_value, const char *lng_value);

// Test seam: forget the decision and the clock, so the next mark decides afresh.
void launcher_boot_timing_reset_for_tests();
