// Vulkan renderer placeholder. Nothing here draws or presents: the host calls the
// presenter functions only while a Vulkan context is active, which never happens
// because vk_renderer_init_context always fails.
#include "gpu/gpu_vk_renderer.h"

const RenderBackendOps *vk_backend_get() { return nullptr; }

int vk_renderer_init_context(SDL_Window *) { return 0; }
void vk_renderer_shutdown() {}
int vk_renderer_present_vram(int, int, int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_cpu(const u32 *, int, int, int, int) {}
void vk_renderer_present_blank() {}
void vk_renderer_sync_cpu() {}
void vk_renderer_set_present_mode(int) {}

int vk_perf_json(char *buf, int size, int) {
    if (!buf || size <= 2) return 0;
    buf[0] = '[';
    buf[1] = ']';
    buf[2] = '\0';
    return 2;
}
