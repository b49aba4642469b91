// GPU, display and presentation commands: for now the screenshot of the
// displayed area as a PNG. Emulation thread, inside a poll.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "gpu/gpu.h"

static constexpr int k_path_cap = 512;
static constexpr int k_shot_max_w = 640;
static constexpr int k_shot_max_h = 512;

// Writes a PNG of the RGB image to the path a command was given (refusing a
// path cut by its scanner); 1 on success, else 0 after the error line.
static int write_png_reply_errors(int id, const char *cmd, const char *path, int path_len, const u8 *rgb, int w,
                                  int h) {
    std::string err;
    DebugOutputFile f;
    if (path_len >= k_path_cap || !debug_output_open(path, &f, &err)) {
        if (path_len >= k_path_cap) err = "path longer than 511 characters";
        std::fprintf(stderr, "[dbg] %s: %s\n", cmd, err.c_str());
        debug_reply_error(id, "cannot open file");
        return 0;
    }
    if (!png_write_rgb(f.fp, rgb, w, h)) {
        debug_output_discard(&f);
        debug_reply_error(id, "png encode failed");
        return 0;
    }
    if (!debug_output_commit(&f, &err)) {
        std::fprintf(stderr, "[dbg] %s: %s\n", cmd, err.c_str());
        debug_reply_error(id, "cannot write file");
        return 0;
    }
    return 1;
}

void cmd_screenshot(int id, const char *line) {
    char path[k_path_cap];
    int path_len = json_get_str(line, "path", path);
    if (path_len < 0) path_len = std::snprintf(path, sizeof path, "psx_screenshot.png");
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        debug_reply_error(id, "display disabled");
        return;
    }
    // The software renderer draws into the CPU copy of VRAM itself: nothing to
    // read back before the pixels are taken.
    const int w = info.width < k_shot_max_w ? info.width : k_shot_max_w;
    const int h = info.height < k_shot_max_h ? info.height : k_shot_max_h;
    u8 *rgb = static_cast<u8 *>(std::malloc((size_t)w * (size_t)h * 3));
    if (!rgb) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            u8 *p = rgb + ((size_t)y * (size_t)w + (size_t)x) * 3;
            gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
        }
    const int ok = write_png_reply_errors(id, "screenshot", path, path_len, rgb, w, h);
    std::free(rgb);
    if (!ok) return;
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string(path, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped, w, h);
}
