// OpenGL renderer backend.
#pragma once

struct RenderBackendOps;

// The OpenGL backend's table, or null while the backend is not available.
const RenderBackendOps *gl_backend_get();
