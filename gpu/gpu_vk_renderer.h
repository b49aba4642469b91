// Vulkan renderer placeholder: the presenter-side interface a Vulkan renderer
// would offer, with no implementation. A request for Vulkan runs the OpenGL
// renderer instead.
#pragma once

#include "core/psx_types.h"

struct RenderBackendOps;
struct SDL_Window;

// Backend table: always null (there is no Vulkan backend).
const RenderBackendOps *vk_backend_get();

// Presenter: context set-up always fails; the presenters draw nothing.
int vk_renderer_init_context(SDL_Window *window);
void vk_renderer_shutdown();
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int force43);
int vk_renderer_present_wide(int fb_x, int y, int h, int linear);
void vk_renderer_present_cpu(const u32 *pixels, int w, int h, int linear, int force43);
void vk_renderer_present_blank();
void vk_renderer_sync_cpu();
void vk_renderer_set_present_mode(int mode);

// Diagnostics: the performance query answers an empty JSON array.
int vk_perf_json(char *buf, int size, int count);
