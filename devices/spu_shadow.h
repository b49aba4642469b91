// SPU float shadow mix: an optional float re-mix of the voices that replaces the
// integer mix while its verifier judges it fit.
#pragma once

// Start-up: on or off (before spu_init).
void spu_shadow_set_enabled(int on);
int spu_shadow_enabled();
