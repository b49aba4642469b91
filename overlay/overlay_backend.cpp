// Overlay compiler backends. Until the autocompile pipeline is built every name
// resolves to the tcc backend, which needs no toolchain on PATH.
#include "overlay/overlay_backend.h"

int overlay_backend_resolve(const char *, int) { return OVERLAY_BACKEND_TCC; }

const char *overlay_backend_name(int kind) { return kind == OVERLAY_BACKEND_GCC ? "gcc" : "tcc"; }
