// Overlay compiler backends: which compiler the overlay toolchain is asked to
// use. Resolution only; the toolchain gives the choice its meaning.
#pragma once

enum : int { OVERLAY_BACKEND_AUTO = 0, OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_TCC = 3, OVERLAY_BACKEND_AUTO_NO_GCC = 4 };

// The backend in effect (gcc or tcc) for a configured name ("gcc", "tcc",
// "auto-no-gcc", "auto"; null, empty or anything else is auto), overridden by
// PSX_OVERLAY_BACKEND when that is one of the four, and whether a gcc toolchain
// is available (auto's choice). Kept as the active backend; the resolution is
// described in the last message.
int overlay_backend_resolve(const char *name, int gcc_toolchain);
const char *overlay_backend_name(int kind);
int overlay_backend_active();
const char *overlay_backend_last_msg();
