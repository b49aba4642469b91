// OpenGL renderer backend.
#pragma once

struct RenderBackendOps;

// The OpenGL backend's table, or null while the backend is not available.
const RenderBackendOps *gl_backend_get();

// Start-up and shutdown settings of the OpenGL presenter: display aspect (4:3
// when either side is not above 0), the fast wide path, and releasing the
// renderer's resources.
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_wide_fast(int on);
void gl_renderer_shutdown();
