// GP0 and GP1 streams, as the guest writes them: every five input bytes are one
// port access (the first byte's low bits choose GP0 write, GP1 write, GPUREAD or
// GPUSTAT read, or a vertical blank; the other four are the word, little-endian).
// The software renderer draws whatever the stream asks for, and the display it
// sets up is read out pixel by pixel at the end, as presentation does.
#include <cstdint>

#include "gpu/gpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    gpu_init();
    for (size_t i = 0; i + 5 <= size; i += 5) {
        const u32 word = (u32)data[i + 1] | (u32)data[i + 2] << 8 | (u32)data[i + 3] << 16 | (u32)data[i + 4] << 24;
        switch (data[i] % 5) {
            case 0: gpu_write_gp0(word); break;
            case 1: gpu_write_gp1(word); break;
            case 2: gpu_read_gpuread(); break;
            case 3: gpu_read_gpustat(); break;
            default: gpu_vblank_tick(); break;
        }
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int xs[] = {0, 1, info.width / 2, info.width - 1, info.width, 1023, -1};
    const int ys[] = {0, 1, info.height / 2, info.height - 1, info.height, 511, -1};
    for (int x : xs)
        for (int y : ys) {
            u8 r, g, b;
            gpu_display_pixel_rgb(&info, x, y, &r, &g, &b);
            gpu_display_pixel_argb(&info, x, y);
            gpu_vram_peek(x, y);
        }
    return 0;
}
