// OpenGL renderer backend. Not available in this build: the getter answers null,
// so a request for it falls back to the software renderer.
#include "gpu/gpu_gl_renderer.h"

const RenderBackendOps *gl_backend_get() { return nullptr; }
