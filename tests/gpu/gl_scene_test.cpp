// The OpenGL backend against the software renderer: GP0 scenes drawn by both at
// scale 1 and read back whole, word for word. The software renderer follows the
// console's rules (tests/gpu/gpu_scene_table_test.cpp shows them pixel by pixel);
// here the card has to leave the same words. Runs on Mesa's software
// rasteriser under a private Xvfb; skips where there is no OpenGL 3.3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/gl_session.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"

namespace {

using Words = std::vector<u32>;

// Taking the left side by value lets a long chain of + keep appending to one moved buffer instead
// of copying at each step. Words is just a std::vector of integers, so argument-dependent lookup
// does not find this operator; it has to be declared in a scope enclosing its uses.
Words operator+(Words a, const Words &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- command words --------------------------------------------------------------------------

Words fill(int x, int y, int w, int h, u32 r, u32 g, u32 b) { return {gp_cmd(0x02, r, g, b), gp_xy(x, y), (u32)w | (u32)h << 16}; }
// Source corner, destination corner, then the size with the width in the low half. Width and
// height are not masked, so a negative value or one above 65535 would spill into the other field.
Words copy(int sx, int sy, int dx, int dy, int w, int h) {
    return {0x80000000u, gp_xy(sx, sy), gp_xy(dx, dy), (u32)w | (u32)h << 16};
}
// Bit 0 is set and bit 1 is check, so mask(1, 1) gives 0xE6000003. This is state, not a drawing:
// it holds for the commands after it in the list.
Words mask(int set, int check) { return {0xE6000000u | (u32)set | (u32)check << 1}; }
// Texture page word (E1 and the page field of textured primitives): page
// column and row, semi-transparency mode, depth (0 4-bit, 1 8-bit, 2 15-bit).
u32 page(int px, int py, int semi, int depth) { return (u32)px | (u32)py << 4 | (u32)semi << 5 | (u32)depth << 7; }
// A page() word takes bits 0 to 8 as long as its arguments are in range, so the flags at bits 9,
// 12 and 13 do not collide with it. For example e1(P4, true) is 0xE1000209: page column 9 plus the
// dither bit.
Words e1(u32 pg, bool dither = false, bool flip_x = false, bool flip_y = false) {
    return {0xE1000000u | pg | (dither ? 1u << 9 : 0) | (flip_x ? 1u << 12 : 0) | (flip_y ? 1u << 13 : 0)};
}
// Four fields of 5 bits each, unmasked, so every argument must stay within 0..31. window(2, 1, 1,
// 3) packs to 0xE2018422.
Words window(int mx, int my, int ox, int oy) {
    return {0xE2000000u | (u32)mx | (u32)my << 5 | (u32)ox << 10 | (u32)oy << 15};
}
// The column is stored in steps of 16, so x should be a multiple of 16; the division drops any
// remainder. clut(0, 481) is 481 << 6, or 0x7840.
u32 clut(int x, int y) { return (u32)(x / 16) | (u32)y << 6; }
Words rect(bool semi, int x, int y, int w, int h, u32 r, u32 g, u32 b) {
    return {gp_cmd(semi ? 0x62 : 0x60, r, g, b), gp_xy(x, y), (u32)w | (u32)h << 16};
}
Words tri(bool semi, int x0, int y0, int x1, int y1, int x2, int y2, u32 r, u32 g, u32 b) {
    return {gp_cmd(semi ? 0x22 : 0x20, r, g, b), gp_xy(x0, y0), gp_xy(x1, y1), gp_xy(x2, y2)};
}
// Textured rectangle: raw, or modulated by (r, g, b).
Words sprite(bool semi, bool raw, int x, int y, int w, int h, int u, int v, u32 cl, u32 r = 128, u32 g = 128,
             u32 b = 128) {
    // Bit 1 of the opcode asks for semi-transparency and bit 0 for raw texels, so a raw
    // semi-transparent sprite is 0x67. The words carry a CLUT but no texture page, which is why
    // the scenes put an e1() before their sprites.
    const u32 op = 0x64 | (semi ? 2u : 0u) | (raw ? 1u : 0u);
    return {gp_cmd(op, r, g, b), gp_xy(x, y), gp_tex(u, v, cl), (u32)w | (u32)h << 16};
}
// Textured quad, corners top-left, top-right, bottom-left, bottom-right.
Words quad_tex(bool semi, bool raw, const int xy[8], const int uv[8], u32 cl, u32 pg, u32 r = 128, u32 g = 128,
               u32 b = 128) {
    // Unlike a sprite, a textured polygon brings its own page: the CLUT rides with the first texel
    // coordinate and the page with the second. The upper halves of the remaining coordinates are
    // left zero.
    const u32 op = 0x2C | (semi ? 2u : 0u) | (raw ? 1u : 0u);
    return {gp_cmd(op, r, g, b), gp_xy(xy[0], xy[1]), gp_tex(uv[0], uv[1], cl), gp_xy(xy[2], xy[3]),
            gp_tex(uv[2], uv[3], pg),    gp_xy(xy[4], xy[5]), gp_tex(uv[4], uv[5], 0), gp_xy(xy[6], xy[7]),
            gp_tex(uv[6], uv[7], 0)};
}
Words tri_tex(bool semi, bool raw, const int xy[6], const int uv[6], u32 cl, u32 pg, u32 r = 128, u32 g = 128,
              u32 b = 128) {
    const u32 op = 0x24 | (semi ? 2u : 0u) | (raw ? 1u : 0u);
    return {gp_cmd(op, r, g, b), gp_xy(xy[0], xy[1]), gp_tex(uv[0], uv[1], cl), gp_xy(xy[2], xy[3]),
            gp_tex(uv[2], uv[3], pg),    gp_xy(xy[4], xy[5]), gp_tex(uv[4], uv[5], 0)};
}
// The first colour shares its word with the opcode, so c[0] must fit in 24 bits or it would alter
// the command. Red is the low byte: 0x0000FF is red and 0xFF0000 is blue.
Words gouraud(bool semi, const int xy[6], const u32 c[3]) {
    return {(semi ? 0x32000000u : 0x30000000u) | c[0], gp_xy(xy[0], xy[1]), c[1], gp_xy(xy[2], xy[3]), c[2],
            gp_xy(xy[4], xy[5])};
}
// Each corner is colour, position, texel. Opcode bit 0 stays clear in both variants, so the texels
// are modulated by the interpolated colours.
Words shaded_tex(bool semi, const int xy[6], const int uv[6], const u32 c[3], u32 cl, u32 pg) {
    return {(semi ? 0x36000000u : 0x34000000u) | c[0], gp_xy(xy[0], xy[1]), gp_tex(uv[0], uv[1], cl), c[1],
            gp_xy(xy[2], xy[3]), gp_tex(uv[2], uv[3], pg), c[2], gp_xy(xy[4], xy[5]), gp_tex(uv[4], uv[5], 0)};
}
// The colour must fit in 24 bits, red lowest, because it is merged into the opcode word.
Words line(bool semi, int x0, int y0, int x1, int y1, u32 c) {
    return {(semi ? 0x42000000u : 0x40000000u) | c, gp_xy(x0, y0), gp_xy(x1, y1)};
}
Words shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
    return {0x50000000u | c0, gp_xy(x0, y0), c1, gp_xy(x1, y1)};
}

// ---- textures ------------------------------------------------------------------------------

// A 15-bit texture of 32 x 32 at (512, 0) (page 8): varied colours, some texels
// transparent (0) and some with bit 15.
u16 tex15(int u, int v) {
    // Row 0 has such holes at u 5, 16 and 27; row 1 has none. A texel of 0 is skipped when drawn,
    // so the holes show whether both renderers leave the background alone there.
    if (u % 11 == 5 && v % 3 == 0) return 0;
    const u16 c = (u16)(((u * 3 + v) & 31) | ((v * 5 + u) & 31) << 5 | ((u ^ v) & 31) << 10);
    // A colour that comes out as 0 is raised to 1, so the holes above stay the only transparent
    // texels. At (0, 0) the sum is 0 and also divisible by 7, giving 0x8001.
    return (u16)((c ? c : 1) | ((u + v) % 7 == 0 ? 0x8000 : 0));
}
// CLUTs: 16 entries at (0, 480), 256 at (0, 481); entry 0 transparent, every
// fifth with bit 15.
u16 clut_entry(int i) {
    if (i == 0) return 0;
    // Entry 5 is red 3, green 26, blue 15 with bit 15, or 0xBF43. No entry past 0 becomes
    // transparent by accident: red is zero only where i is a multiple of 32, and there green is
    // 31.
    return (u16)((i * 7 & 31) | (31 - (i & 31)) << 5 | (i * 3 & 31) << 10 | (i % 5 == 0 ? 0x8000 : 0));
}

Words textures() {
    std::vector<u16> t15, t4, t8, c4, c8;
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) t15.push_back(tex15(u, v));
    // 4-bit: page 9 (576, 0), 64 x 32 texels in 16 words a row.
    for (int v = 0; v < 32; ++v)
        for (int w = 0; w < 16; ++w) {
            u16 word = 0;
            // The leftmost texel goes into the lowest four bits. Word 0 of row 0 holds indices 0,
            // 1, 2, 3 as 0x3210; each row down starts three indices further on, so row 1 begins
            // with 0x6543.
            for (int k = 0; k < 4; ++k) word |= (u16)(((w * 4 + k + v * 3) % 16) << (4 * k));
            t4.push_back(word);
        }
    // 8-bit: page 10 (640, 0), 64 x 32 texels in 32 words a row.
    for (int v = 0; v < 32; ++v)
        for (int w = 0; w < 32; ++w) t8.push_back((u16)(((w * 2 + v * 9) & 255) | (((w * 2 + 1 + v * 5) & 255) << 8)));
    for (int i = 0; i < 16; ++i) c4.push_back(clut_entry(i));
    // The first 16 entries equal those of the 4-bit CLUT, since both come from clut_entry().
    for (int i = 0; i < 256; ++i) c8.push_back(clut_entry(i));
    // Upload widths count 16-bit words, not texels: 64 texels take 16 words at 4 bits and 32 words
    // at 8 bits. The columns 512, 576 and 640 are pages 8, 9 and 10 at 64 words a page, and have
    // to match P15, P4 and P8.
    return gp_upload(512, 0, 32, 32, t15) + gp_upload(576, 0, 16, 32, t4) + gp_upload(640, 0, 32, 32, t8) +
           gp_upload(0, 480, 16, 1, c4) + gp_upload(0, 481, 256, 1, c8);
}

// A background of uploaded pixels at (0, 64), 128 x 32, some with bit 15.
Words background() {
    std::vector<u16> px;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 128; ++x)
            px.push_back((u16)((x & 31) | (y & 31) << 5 | ((x + y) & 31) << 10 | ((x * y) % 9 == 0 ? 0x8000 : 0)));
    // Bit 15 is set where x * y divides by 9, which covers the whole top row and left column of
    // the block as well as scattered pixels. Scenes with the mask check on need such pixels as
    // copy targets.
    return gp_upload(0, 64, 128, 32, px);
}

// Semi-transparency mode is 0 in all three; scenes that need another mode build their own page
// word. The values are 0x108, 0x009 and 0x08A.
const u32 P15 = page(8, 0, 0, 2), P4 = page(9, 0, 0, 0), P8 = page(10, 0, 0, 1);
const u32 C4 = clut(0, 480), C8 = clut(0, 481);

// ---- the comparison ------------------------------------------------------------------------

std::vector<u16> vram_now() {
    std::vector<u16> out((size_t)GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);
    // The read goes through whichever table is active, so it has to happen before another renderer
    // is selected.
    gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, out.data());
    return out;
}

// Draws the words on a fresh GPU with the given table active (and the texture
// filter on or off); VRAM afterwards.
std::vector<u16> draw(const RenderBackendOps *table, int kind, const Words &words, int filter = 0) {
    // The table is chosen first so that the reset, the filter setting and the drawing all reach
    // the renderer under test.
    gr_use_table(table, kind);
    gpu_init();
    gr_set_texture_filter(filter);
    // Opens the drawing area from (0, 0) to (1023, 511), both corners included, and sets the
    // drawing offset to zero. Scene coordinates are then VRAM coordinates, and nothing is clipped
    // short of the VRAM edges.
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u});
    gp0(words);
    std::vector<u16> out = vram_now();
    // The filter is put back off so it does not carry over into a test that sets none itself, such
    // as the one for perspective weights.
    gr_set_texture_filter(0);
    return out;
}

::testing::AssertionResult same_words(const std::string &name, const std::vector<u16> &sw, const std::vector<u16> &gl) {
    int n = 0, first = -1;
    // The loop runs over the software words and indexes the card's with the same i, so both
    // vectors must have the same length. vram_now() gives both the full 1024 x 512.
    for (size_t i = 0; i < sw.size(); ++i)
        if (sw[i] != gl[i]) {
            if (first < 0) first = (int)i;
            ++n;
        }
    if (n == 0) return ::testing::AssertionSuccess();
    char buf[160];
    // The index is turned back into a position: 10250 is reported as (10, 10). Only the first
    // difference is printed, with the count, since one wrong primitive can change thousands of
    // words.
    std::snprintf(buf, sizeof buf, "%d words differ; first at (%d, %d): software %04X, card %04X", n, first % 1024,
                  first / 1024, sw[(size_t)first], gl[(size_t)first]);
    return ::testing::AssertionFailure() << name << ": " << buf;
}

class GlScenes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip here keeps the test body from running, but gtest still calls TearDown, so
        // stop_backend() also runs after a start that returned false.
        if (!gl_session::start_backend(1, &why)) GTEST_SKIP() << why;
    }
    void TearDown() override { gl_session::stop_backend(); }

    std::vector<u16> software(const Words &w, int filter = 0) { return draw(&SW_BACKEND, RENDERER_SOFTWARE, w, filter); }
    // The card's table is fetched at each draw, after SetUp has started the backend, and not kept
    // in the fixture.
    std::vector<u16> card(const Words &w, int filter = 0) { return draw(gl_backend_get(), RENDERER_OPENGL, w, filter); }
};

struct Scene {
    // Just a pointer, so the text must outlive the scene. The names used are string literals,
    // which do, even where the array listing them is local to a loop.
    const char *name;
    Words words;
};

std::vector<Scene> agreeing_scenes() {
    const int big[6] = {10, 5, 60, 40, 24, 70};  // a triangle with edges of every slope
    std::vector<Scene> s;
    // The second fill runs 32 columns past the right edge and 12 rows past the bottom, so it
    // continues at columns 0 to 31 and rows 0 to 11. The third has width 0, the empty case.
    s.push_back({"fills, one wrapping at both edges", fill(16, 8, 48, 20, 248, 0, 0) + fill(992, 500, 64, 24, 8, 120, 200) +
                                                         fill(0, 0, 0, 4, 255, 255, 255)});
    // The 8 x 8 upload starts four short of both edges, so half its columns and half its rows
    // wrap. The 3 x 3 one has an odd pixel count and includes a plain 0 and a lone bit 15, values
    // that a conversion through card formats could lose.
    s.push_back({"upload with bit 15, wrapping", gp_upload(1020, 508, 8, 8, std::vector<u16>(64, 0x8421)) +
                                                     gp_upload(100, 100, 3, 3, {0x8000, 0x7FFF, 1, 0x801F, 0, 0xFFFF, 2, 3, 4})});
    for (int set = 0; set <= 1; ++set)
        for (int check = 0; check <= 1; ++check) {
            const char *names[4] = {"copies, no mask bits", "copies, mask set", "copies, mask check",
                                    "copies, mask set and check"};
            // The name index follows the bits of the mask word: set adds 1, check adds 2.
            // Background and fill come before mask(), so the pixels being copied are laid down
            // before this variant's mask bits take hold. Among the copies, the wrapping-columns
            // one reads 1000 to 1023 and then 0 to 15, while its target runs from 1010 round to
            // 25.
            s.push_back({names[set + 2 * check],
                         background() + fill(256, 64, 64, 32, 0, 64, 0) + mask(set, check) +
                             copy(0, 64, 300, 200, 40, 20) +   // disjoint
                             copy(0, 64, 8, 64, 60, 10) +      // sideways overlap
                             copy(0, 70, 0, 66, 50, 20) +      // upward overlap
                             copy(1000, 64, 1010, 0, 40, 40) + // wrapping columns
                             copy(10, 80, 240, 500, 30, 20) +  // wrapping rows
                             copy(0, 64, 250, 70, 30, 10)});   // onto masked pixels
        }
    for (int mode = 0; mode < 4; ++mode) {
        static const char *names[4] = {"flat primitives, mode 0", "flat primitives, mode 1", "flat primitives, mode 2",
                                       "flat primitives, mode 3"};
        // Untextured primitives have no page field, so their blend mode comes from the E1 word
        // ahead of them. The semi-transparent shapes lie over uploaded pixels and over a plain
        // fill, giving each mode varied and constant backgrounds.
        s.push_back({names[mode], background() + fill(200, 64, 64, 64, 96, 160, 248) + e1(page(0, 0, mode, 0)) +
                                      rect(false, 150, 10, 20, 20, 40, 80, 120) + rect(true, 20, 70, 60, 12, 200, 104, 16) +
                                      rect(true, 210, 70, 30, 30, 248, 248, 248) +
                                      tri(true, 70, 60, 90, 95, 64, 99, 128, 64, 255) +
                                      tri(true, 210, 100, 230, 100, 220, 126, 8, 248, 8) +
                                      tri(false, 300, 10, 310, 40, 295, 60, 30, 60, 90)});
    }
    for (int mode = 0; mode < 4; ++mode) {
        static const char *names[4] = {"sprites, mode 0", "sprites, mode 1", "sprites, mode 2", "sprites, mode 3"};
        // Each sprite needs its own e1() just before it, which sets both the depth and the blend
        // mode. In a semi-transparent sprite only texels with bit 15 are blended and the others
        // are drawn solid; all three textures contain both sorts.
        s.push_back({names[mode], textures() + background() + e1(page(8, 0, mode, 2)) +
                                      sprite(true, true, 4, 66, 32, 24, 0, 0, 0) + e1(page(9, 0, mode, 0)) +
                                      sprite(true, false, 40, 66, 40, 20, 3, 5, C4) + e1(page(10, 0, mode, 1)) +
                                      sprite(true, true, 84, 66, 40, 28, 7, 2, C8)});
    }
    // A colour of 128 per channel leaves a texel unchanged, so raw and modulated sprites should
    // show the same texels here. The two literal commands are the fixed-size rectangles, which
    // carry no size word; adding one would be taken as the next command.
    s.push_back({"sprites of three depths, raw and at the neutral colour",
                 textures() + e1(P15) + sprite(false, true, 0, 0, 32, 32, 0, 0, 0) +
                     sprite(false, false, 40, 0, 20, 30, 5, 1, 0) + e1(P4) + sprite(false, true, 0, 40, 64, 32, 0, 0, C4) +
                     sprite(false, false, 70, 40, 33, 17, 9, 3, C4) + e1(P8) + sprite(false, true, 0, 80, 64, 32, 0, 0, C8) +
                     sprite(false, false, 70, 80, 21, 31, 40, 1, C8) +
                     Words{0x7C808080u, gp_xy(120, 0), gp_tex(2, 2, C8)} +  // 16 x 16, neutral colour
                     e1(P4) + Words{0x75808080u, gp_xy(140, 0), gp_tex(3, 4, C4)}});  // 8 x 8
    {
        // 20 x 10 texels are stretched over 50 x 30 pixels, so u advances by 0.4 a pixel and v by
        // a third, which exercises the rounding of fractional steps.
        const int scaled[8] = {0, 120, 50, 120, 0, 150, 50, 150};
        const int uv_up[8] = {0, 0, 20, 0, 0, 10, 20, 10};
        const int mirrored[8] = {60, 120, 84, 120, 60, 136, 84, 136};
        const int uv_mirror[8] = {24, 16, 0, 16, 24, 0, 0, 0};
        const int flipped[8] = {100, 120, 120, 120, 100, 140, 120, 140};
        const int uv_flip[8] = {20, 0, 0, 0, 20, 20, 0, 20};
        // Quads are mirrored by texel coordinates that run backwards, sprites by the flip bits of
        // E1. The two ways are kept apart because an x-flipped sprite starts at u + 1: the one
        // from u 20, 20 pixels wide, reads 21 down to 2.
        s.push_back({"scaled and mirrored rectangles, flips",
                     textures() + e1(P15) + quad_tex(false, true, scaled, uv_up, 0, P15) +
                         quad_tex(false, false, mirrored, uv_mirror, 0, P15) + quad_tex(false, true, flipped, uv_flip, C4, P4) +
                         e1(P15, false, true, false) + sprite(false, true, 140, 120, 20, 12, 20, 3, 0) +
                         e1(P8, false, false, true) + sprite(false, false, 170, 120, 18, 14, 3, 20, C8) +
                         e1(P4, false, true, true) + sprite(false, true, 200, 120, 30, 30, 40, 30, C4)});
    }
    // A window stays in force through the e1() words after it, so each draw is paired with the
    // window() before it. The temporary vector behind data() lives until the end of the full
    // expression, long enough for tri_tex() to read it.
    s.push_back({"texture windows", textures() + e1(P15) + window(2, 1, 1, 3) + sprite(false, true, 0, 0, 48, 40, 3, 1, 0) +
                                        window(4, 4, 1, 2) + e1(P4) + sprite(false, true, 60, 0, 64, 40, 0, 0, C4) +
                                        window(31, 0, 5, 0) + e1(P8) +
                                        tri_tex(false, true, big, std::vector<int>{0, 0, 60, 10, 20, 50}.data(), C8, P8)});
    // The second sprite names the same CLUT as the first, after a fill and a rectangle have
    // changed that row. Under the cache rule tested in ConsoleRules, writes made since the CLUT
    // was read are not seen, so the two renderers have to agree on the cached entries too. The
    // last sprite names a different CLUT, which has to be read after the copy onto it.
    s.push_back({"a CLUT changed on the card, then sampled",
                 textures() + e1(P4) + sprite(false, true, 0, 0, 16, 8, 0, 0, C4) + fill(0, 480, 16, 1, 0, 248, 0) +
                     rect(false, 4, 480, 4, 1, 248, 0, 248) + sprite(false, true, 0, 10, 16, 8, 0, 0, C4) +
                     e1(P8) + copy(0, 64, 0, 481, 64, 1) + sprite(false, true, 20, 10, 32, 8, 0, 0, C8)});
    {
        const int steep[6] = {30, 0, 34, 40, 26, 60};
        const int steep_uv[6] = {0, 0, 10, 20, 2, 31};
        s.push_back({"steep triangles, textured and flat", textures() + e1(P15) + tri_tex(false, true, steep, steep_uv, 0, P15) +
                                                                tri(false, 40, 0, 47, 30, 41, 50, 90, 200, 30)});
    }
    return s;
}

TEST_F(GlScenes, BothRenderersLeaveTheSameWords) {
    // Each scene is drawn on a freshly initialised GPU, so the order of scenes does not matter,
    // and EXPECT lets the later ones run after a mismatch.
    for (const Scene &sc : agreeing_scenes()) {
        const std::vector<u16> sw = software(sc.words);
        const std::vector<u16> gl = card(sc.words);
        EXPECT_TRUE(same_words(sc.name, sw, gl));
    }
}

// Where the two renderers could part: each case's outcome on both sides. The
// card follows the software renderer's arithmetic in its programs, so all but
// the perspective weights agree.
TEST_F(GlScenes, OnceDifferentCasesNowAgree) {
    const int shallow[6] = {0, 0, 100, 7, 3, 19};  // edges far flatter than 45 degrees
    // The edge from (0, 0) to (64, 32) passes exactly through (2, 1), (4, 2) and so on. Whether
    // those pixels are drawn depends purely on the tie rule, so a rounding difference would show.
    const int ties[6] = {0, 0, 64, 32, 0, 64};     // edges through pixel positions every other row
    const int ring_uv[6] = {0, 0, 31, 15, 5, 31};
    const u32 cols[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    const u32 warm[3] = {0x3060F0, 0x80C010, 0x102040};
    const int g_xy[6] = {120, 10, 200, 30, 140, 90};
    // State carries on within a case: once an e1() turns dithering on, the later primitives of
    // that case are drawn under it. The polyline ends with the terminator 0x55555555; without it
    // the words that follow would be read as more points.
    const std::vector<Scene> cases = {
        {"lines: a line's walk, shaded and dithered, polylines",
         line(false, 10, 10, 90, 37, 0x00F8F8) + line(false, 100, 60, 104, 10, 0x8010F0) + e1(page(0, 0, 1, 0), true) +
             shaded_line(5, 100, 0x0000FF, 120, 70, 0xFF8000) + line(true, 0, 0, 60, 60, 0x202020) +
             Words{0x48FF00FFu, gp_xy(200, 10), gp_xy(230, 40), gp_xy(190, 70), 0x55555555u}},
        {"Gouraud colours, dithered and not",
         gouraud(false, g_xy, cols) + e1(page(0, 0, 0, 0), true) + gouraud(false, shallow, warm) +
             gouraud(true, ties, cols)},
        {"modulation by colours other than 128, dithered",
         textures() + e1(P15) + sprite(false, false, 0, 150, 32, 32, 0, 0, 0, 200, 64, 255) +
             tri_tex(false, false, shallow, ring_uv, 0, P15, 90, 180, 30) + e1(P4, true) +
             tri_tex(false, false, ties, ring_uv, C4, P4, 255, 255, 255) +
             shaded_tex(false, g_xy, ring_uv, warm, C8, P8)},
        {"semi-transparency over fills, texels and earlier blends",
         textures() + fill(0, 200, 128, 64, 248, 248, 248) + fill(128, 200, 64, 64, 120, 8, 200) + e1(page(8, 0, 1, 2)) +
             rect(true, 0, 200, 190, 40, 248, 248, 248) + e1(page(8, 0, 0, 2)) + sprite(true, true, 0, 200, 32, 32, 0, 0, 0) +
             rect(true, 10, 210, 120, 30, 24, 40, 8) + rect(true, 10, 210, 120, 30, 8, 16, 200) +
             rect(true, 10, 210, 120, 30, 64, 0, 8) + e1(page(8, 0, 3, 2)) + rect(true, 0, 220, 100, 30, 248, 8, 120) +
             e1(page(8, 0, 2, 2)) + sprite(true, false, 40, 200, 32, 32, 0, 0, 0, 200, 100, 50)},
        {"copies whose destination overlaps the source further down",
         background() + copy(0, 64, 0, 66, 100, 30) + copy(0, 64, 5, 67, 60, 25) + copy(40, 70, 40, 71, 20, 20)},
        {"triangles with flat edges and edges through pixel positions",
         textures() + tri(false, 0, 300, 200, 310, 20, 315, 200, 100, 0) + e1(P15) +
             tri_tex(false, true, shallow, ring_uv, 0, P15) + tri_tex(false, true, ties, ring_uv, 0, P15) +
             tri(false, 300, 300, 364, 332, 300, 364, 8, 8, 248)},
    };
    // The language leaves open which of the two draws runs first. Either order works, because
    // draw() selects its table, resets the GPU and reads VRAM back before it returns.
    for (const Scene &sc : cases) EXPECT_TRUE(same_words(sc.name, software(sc.words), card(sc.words)));

    // The ends of a line are drawn on both sides.
    for (int side = 0; side < 2; ++side) {
        const std::vector<u16> v = side ? card(line(false, 10, 10, 90, 37, 0x00F8F8)) : software(line(false, 10, 10, 90, 37, 0x00F8F8));
        // VRAM index is y * 1024 + x. Colour 0x00F8F8 has red and green 0xF8, which become 31 each
        // in 15 bits: 31 | 31 << 5 is 0x03FF.
        EXPECT_EQ(v[10 * 1024 + 10], 0x03FFu) << (side ? "card" : "software") << ", first end";
        EXPECT_EQ(v[37 * 1024 + 90], 0x03FFu) << (side ? "card" : "software") << ", last end";
    }
}

// Bilinear filtering follows the software renderer's integer filter.
TEST_F(GlScenes, BilinearFilteringAgrees) {
    const int xy[6] = {0, 0, 90, 10, 15, 70};
    const int uv[6] = {0, 0, 31, 5, 4, 31};
    const int quad[8] = {100, 0, 160, 0, 100, 45, 160, 45};
    const int quv[8] = {2, 2, 29, 2, 2, 29, 29, 29};
    // Covers the filter with a triangle, a modulated quad, plain and semi-transparent sprites, and
    // a flipped one. The flipped sprite starts at (25, 25) and counts down over 20 pixels, so it
    // stays inside the 32 x 32 texture.
    const Words w = textures() + e1(P15) + tri_tex(false, true, xy, uv, 0, P15) +
                    quad_tex(false, false, quad, quv, 0, P15, 200, 120, 90) + sprite(false, true, 170, 0, 32, 32, 0, 0, 0) +
                    e1(P4) + sprite(true, true, 210, 0, 40, 20, 3, 1, C4) + e1(P15, false, true, true) +
                    sprite(false, false, 260, 0, 20, 20, 25, 25, 0, 90, 200, 128);
    EXPECT_TRUE(same_words("bilinear", software(w, 1), card(w, 1)));
}

// Perspective weights are the software renderer's alone: the card draws the
// affine texture, as the software renderer does without the weights.
TEST_F(GlScenes, PerspectiveWeightsAreSoftwareOnly) {
    // The triangle is drawn by a direct renderer call rather than through gp0(), so that the
    // weights can be set immediately before it.
    auto draw_tri = [](const RenderBackendOps *t, int kind, bool weights) {
        gr_use_table(t, kind);
        gpu_init();
        gp0(textures());
        // The weights must differ from each other: with equal weights, perspective interpolation
        // reduces to the affine one and the test could not tell them apart.
        if (weights) sw_set_perspective_triangle(1, 1.0f, 0.25f, 0.5f);
        gr_draw_textured_triangle(0, 0, 0, 0, 60, 0, 31, 0, 0, 60, 0, 31, 0, 0, (u16)P15);
        return vram_now();
    };
    // The affine picture is taken first, before any weights have been set in this test.
    const std::vector<u16> affine = draw_tri(&SW_BACKEND, RENDERER_SOFTWARE, false);
    const std::vector<u16> sw = draw_tri(&SW_BACKEND, RENDERER_SOFTWARE, true);
    const std::vector<u16> gl = draw_tri(gl_backend_get(), RENDERER_OPENGL, true);
    // Guards the next check: if the weights changed nothing in software, a card matching the
    // affine picture would prove nothing about ignoring them.
    EXPECT_FALSE(same_words("software with and without the weights", sw, affine));
    EXPECT_TRUE(same_words("card with the weights, software without", affine, gl));
}

// A primitive that samples texels it draws over: the software renderer draws
// pixel by pixel, so later pixels read what earlier ones wrote; the card reads
// the texture as it was before the primitive.
TEST_F(GlScenes, APrimitiveOverItsOwnTexelsIsTheOneKnownDifference) {
    std::vector<u16> row;
    for (int i = 0; i < 16; ++i) row.push_back((u16)(i + 1));
    // The row holds 1 to 16 at columns 512 to 527, and the sprite copies texels 0 to 14 onto
    // columns 513 to 527. In software, column 513 becomes 1 before it is read as texel 1, so the 1
    // spreads along the row. On the card, column 512 + i gets the old texel i - 1, whose value is
    // i.
    const Words w = gp_upload(512, 0, 16, 1, row) + e1(P15) + sprite(false, true, 513, 0, 15, 1, 0, 0, 0);
    const std::vector<u16> sw = software(w), gl = card(w);
    for (int i = 1; i < 16; ++i) {
        EXPECT_EQ(sw[(size_t)(512 + i)], 1) << "software: texel 0 carried along, pixel " << i;
        EXPECT_EQ(gl[(size_t)(512 + i)], i) << "card: the row moved by one, pixel " << i;
    }
}

// Many random primitives of every kind, in random states, over textures and
// uploaded pixels, with the texture filter off and on.
TEST_F(GlScenes, RandomScenesAgree) {
    // The fixed seed makes runs repeatable with one toolchain. The order of r() calls among
    // function arguments and the distribution's mapping are left open by C++, so another compiler
    // or library may build other scenes. The comparison still holds, since w is built once and
    // given to both renderers.
    std::mt19937 rng(12345u);
    // Both ends are included, so r(0, 9) == 0 is a one in ten chance.
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int scene = 0; scene < 4; ++scene) {
        Words w = textures() + background();
        for (int i = 0; i < 120; ++i) {
            // Page and depth are drawn independently, so a texture may be read at a depth it was
            // not made for; both renderers must still decode the words alike.
            if (r(0, 9) == 0) w = w + e1(page(8 + r(0, 2), 0, r(0, 3), r(0, 2)), r(0, 1), r(0, 1), r(0, 1));
            if (r(0, 15) == 0) w = w + mask(r(0, 1), r(0, 1));
            // Multiplying by r(0, 1) makes each mask field zero five times in eight, so many
            // windows leave an axis unmasked.
            if (r(0, 20) == 0) w = w + window(r(0, 3) * r(0, 1), r(0, 3) * r(0, 1), r(0, 31), r(0, 31));
            // Coordinates stop at 250 and sizes at 80, so nothing is written past column or row
            // 329. That keeps the textures from column 512 and the CLUTs from row 480 intact.
            // Raising these limits could let a primitive draw over its own texels, where the
            // renderers are known to differ.
            const int xy[8] = {r(0, 250), r(0, 250), r(0, 250), r(0, 250), r(0, 250), r(0, 250), r(0, 250), r(0, 250)};
            const int uv[8] = {r(0, 63), r(0, 31), r(0, 63), r(0, 31), r(0, 63), r(0, 31), r(0, 63), r(0, 31)};
            const u32 c[3] = {(u32)r(0, 0xFFFFFF), (u32)r(0, 0xFFFFFF), (u32)r(0, 0xFFFFFF)};
            const bool semi = r(0, 2) == 0;
            const u32 cl = r(0, 1) ? C4 : C8;
            // Used by the textured polygons, which carry their page; sprites take theirs from the
            // state.
            const u32 pg = page(8 + r(0, 2), 0, r(0, 3), r(0, 2));
            switch (r(0, 9)) {
            case 0: w = w + tri(semi, xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], r(0, 255), r(0, 255), r(0, 255)); break;
            case 1: w = w + gouraud(semi, xy, c); break;
            case 2: w = w + tri_tex(semi, r(0, 1), xy, uv, cl, pg, r(0, 255), r(0, 255), r(0, 255)); break;
            case 3: w = w + shaded_tex(semi, xy, uv, c, cl, pg); break;
            case 4: w = w + rect(semi, xy[0], xy[1], r(1, 60), r(1, 60), r(0, 255), r(0, 255), r(0, 255)); break;
            case 5: w = w + sprite(semi, r(0, 1), xy[0], xy[1], r(1, 64), r(1, 40), uv[0], uv[1], cl, r(0, 255), r(0, 255), r(0, 255)); break;
            case 6: w = w + line(semi, xy[0], xy[1], xy[2], xy[3], c[0]); break;
            case 7: w = w + shaded_line(xy[0], xy[1], c[0], xy[2], xy[3], c[1]); break;
            case 8: w = w + copy(xy[0], xy[1], xy[2], xy[3], r(1, 80), r(1, 80)); break;
            // Fills work in columns of 16, so the start is rounded down, for example 250 to 240.
            default: w = w + fill(xy[0] & ~15, xy[1], r(1, 80), r(1, 80), r(0, 255), r(0, 255), r(0, 255)); break;
            }
        }
        // Scenes 0 and 2 are drawn unfiltered, 1 and 3 with the bilinear filter.
        const int filter = scene & 1;
        EXPECT_TRUE(same_words("random scene " + std::to_string(scene), software(w, filter), card(w, filter)));
    }
}

}  // namespace
