// VRAM scene helpers for the renderer tests; the one place stb_image_write and
// stb_image are compiled.
#include "support/vram_scene.h"

#include <cstdio>
#include <cstring>

#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// Clearing comes before gr_init, so the renderer starts on zeroed memory. The size handed to
// memset is in bytes, while the pixel helpers below index 16-bit values.
void vram_scene_reset() {
    std::memset(gpu_get_vram_ptr(), 0, (size_t)gpu_get_vram_bytes());
    gr_set_backend(RENDERER_SOFTWARE);
    gr_init(gpu_get_vram_ptr());
    gr_set_texture_filter(0);  // a player setting: init keeps it
}

// Coordinates wrap at 1024 columns and 512 rows: x = 1024 reads column 0, and x = -1 reads column
// 1023.
u16 vram_px(int x, int y) { return gpu_get_vram()[(y & 511) * GPU_VRAM_WIDTH + (x & 1023)]; }

void vram_set(int x, int y, u16 value) { gpu_get_vram_ptr()[(y & 511) * GPU_VRAM_WIDTH + (x & 1023)] = value; }

// Goes through vram_set, so an area over the edge wraps: x = 1020 with w = 8 fills columns 1020 to
// 1023 and then 0 to 3.
void vram_set_area(int x, int y, int w, int h, u16 value) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) vram_set(x + i, y + j, value);
}

// Wraps like vram_px. w and h must not be negative, because they size the reserve as size_t.
std::vector<u16> vram_area(int x, int y, int w, int h) {
    std::vector<u16> out;
    out.reserve((size_t)w * (size_t)h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out.push_back(vram_px(x + i, y + j));
    return out;
}

// Rows are strung together without padding, so each must be as wide as the area compared;
// vram_area_is checks only the total count.
std::vector<u16> vram_art(const std::vector<std::string> &rows, const std::vector<std::pair<char, u16>> &legend) {
    std::vector<u16> out;
    for (const std::string &row : rows) {
        for (char c : row) {
            u16 v = 0;
            // The search does not stop at a match, so the last entry for a repeated character
            // wins.
            for (const auto &kv : legend)
                if (kv.first == c) v = kv.second;
            out.push_back(v);
        }
    }
    return out;
}

// Red sits in the low five bits, green from bit 5 and blue from bit 10. px and py must lie inside
// the image.
static void put_rgb(std::vector<u8> &img, int stride, int px, int py, u16 v) {
    u8 *p = &img[((size_t)py * (size_t)stride + (size_t)px) * 3];
    p[0] = color_lut_expand5(v);
    p[1] = color_lut_expand5(v >> 5);
    p[2] = color_lut_expand5(v >> 10);
}

bool vram_write_compare_png(const std::string &path, int w, int h, const std::vector<u16> &expected,
                            const std::vector<u16> &actual) {
    if (w <= 0 || h <= 0) return false;
    // Small scenes are enlarged so single pixels can be seen. A 16 x 8 area gets zoom 8 and gap
    // 16: the picture is 2 * 16 * 8 + 16 = 272 by 64, and the right half starts at 144.
    const int zoom = (w <= 64 && h <= 64) ? 8 : 1;
    const int gap = 2 * zoom;
    const int iw = 2 * w * zoom + gap, ih = h * zoom;
    std::vector<u8> img((size_t)iw * (size_t)ih * 3, 0x80);  // grey gap between the halves
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t k = (size_t)y * (size_t)w + (size_t)x;
            for (int dy = 0; dy < zoom; ++dy) {
                for (int dx = 0; dx < zoom; ++dx) {
                    // A vector shorter than the area is drawn as 0 past its end instead of being
                    // read out of range.
                    put_rgb(img, iw, x * zoom + dx, y * zoom + dy, k < expected.size() ? expected[k] : 0);
                    put_rgb(img, iw, w * zoom + gap + x * zoom + dx, y * zoom + dy, k < actual.size() ? actual[k] : 0);
                }
            }
        }
    }
    return stbi_write_png(path.c_str(), iw, ih, 3, img.data(), iw * 3) != 0;
}

// Separators, spaces and dots become underscores, so the name stays one file in the working
// directory. The caller adds ".png" afterwards to keep its dot.
static std::string file_safe(std::string s) {
    for (char &c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '_';
    return s;
}

::testing::AssertionResult vram_area_is(const std::string &scene, int x, int y, int w, int h,
                                        const std::vector<u16> &expected) {
    const std::vector<u16> actual = vram_area(x, y, w, h);
    // Must come before the loop, which indexes both vectors by the size of actual.
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << scene << ": expected " << expected.size() << " pixels for a " << w
                                             << "x" << h << " area";
    size_t bad = 0, first = actual.size();
    for (size_t k = 0; k < actual.size(); ++k) {
        if (actual[k] == expected[k]) continue;
        // Only the first difference sets first; the later ones just raise the count.
        if (bad++ == 0) first = k;
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    // Null when no test is running; the file name then begins with "scene".
    const ::testing::TestInfo *ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = file_safe(std::string(ti ? ti->test_suite_name() : "scene") + "_" + (ti ? ti->name() : "") +
                                 "_" + scene) +
                       ".png";
    const bool wrote = vram_write_compare_png(path, w, h, expected, actual);
    char msg[160];
    // The index turns back into coordinates: first = 37 in a 16 wide area is column 5 of row 2,
    // reported as (x + 5, y + 2).
    std::snprintf(msg, sizeof msg, "%zu pixel(s) differ; first at (%d, %d): expected 0x%04X, got 0x%04X", bad,
                  x + (int)(first % (size_t)w), y + (int)(first / (size_t)w), expected[first], actual[first]);
    return ::testing::AssertionFailure() << scene << ": " << msg
                                         << (wrote ? "; picture (expected | actual): " + path
                                                   : std::string("; could not write ") + path);
}

bool argb_write_png(const std::string &path, int w, int h, const std::vector<u32> &pixels) {
    // Surplus pixels are ignored, too few are refused. The alpha byte is dropped.
    if (w <= 0 || h <= 0 || pixels.size() < (size_t)w * (size_t)h) return false;
    std::vector<u8> img((size_t)w * (size_t)h * 3);
    for (size_t k = 0; k < (size_t)w * (size_t)h; ++k) {
        img[3 * k] = (u8)(pixels[k] >> 16);
        img[3 * k + 1] = (u8)(pixels[k] >> 8);
        img[3 * k + 2] = (u8)pixels[k];
    }
    return stbi_write_png(path.c_str(), w, h, 3, img.data(), w * 3) != 0;
}

bool png_read_rgb(const std::string &path, int *w, int *h, std::vector<u8> *rgb, std::string *why) {
    int n = 0;
    // The last argument asks for three channels whatever the file holds; n receives the file's own
    // count.
    u8 *data = stbi_load(path.c_str(), w, h, &n, 3);
    if (!data) {
        if (why) *why = path + ": " + stbi_failure_reason();
        return false;
    }
    // Copied before the decoder's buffer is freed. On failure *rgb is left as it was.
    rgb->assign(data, data + (size_t)*w * (size_t)*h * 3);
    stbi_image_free(data);
    return true;
}
