// OpenGL renderer backend. Not available in this build: the getter answers null,
// so a request for it falls back to the software renderer.
#include "gpu/gpu_gl_renderer.h"

const RenderBackendOps *gl_backend_get() { return nullptr; }

i32 g_ws_bd_stretch_on = 1;
i32 g_ws_bd_stretch_pct = 0;

// Presenter settings: nothing to set while the backend is not available.
void gl_renderer_set_display_aspect(int, int) {}
void gl_renderer_set_wide_fast(int) {}
void gl_renderer_shutdown() {}
