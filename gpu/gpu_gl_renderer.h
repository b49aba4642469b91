// OpenGL renderer backend.
#pragma once

#include "core/psx_types.h"

struct RenderBackendOps;

// Backdrop stretch on native-wide surfaces, shared with the software renderer:
// on/off (1 at start), and the factor in percent (1 or more) or 0 and below for
// the displayed width stretched to the surface width. Only the debug server
// changes them.
extern i32 g_ws_bd_stretch_on;
extern i32 g_ws_bd_stretch_pct;

// The OpenGL backend's table, or null while the backend is not available.
const RenderBackendOps *gl_backend_get();

// Start-up and shutdown settings of the OpenGL presenter: display aspect (4:3
// when either side is not above 0), the fast wide path, and releasing the
// renderer's resources.
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_wide_fast(int on);
void gl_renderer_shutdown();
