// Overlay compiler backends: which compiler turns captured overlays into shards.
#pragma once

enum : int { OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_TCC = 3 };

// The backend in effect for a configured name ("gcc", "tcc", "auto-no-gcc", "auto"
// or null), PSX_OVERLAY_BACKEND and whether a gcc toolchain is available.
int overlay_backend_resolve(const char *name, int gcc_toolchain);
const char *overlay_backend_name(int kind);
