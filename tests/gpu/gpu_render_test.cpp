// Renderer operation table: backend selection and its fallback messages, the
// forwarders' slot order and argument narrowing, tables without native-wide
// operations, the software table, and the Vulkan placeholder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vk_renderer.h"

namespace {

// ---- selection -------------------------------------------------------------------

TEST(GpuRender, SelectionFallsBackToSoftwareWithAMessage) {
    // The kind is a plain int, so a row can also ask for 5 and -1, values outside the three named
    // renderers.
    struct Row {
        int kind;
        // The whole expected standard output, compared exactly; an empty string means the call
        // must print nothing at all.
        const char *printed;
    };
    // The three hex escapes are the UTF-8 bytes of a dash. The space after \x94 ends that escape:
    // without it the f and a of "falling" would be read as further hex digits.
    const Row rows[] = {
        {RENDERER_VULKAN,
         "tolvane: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"},
        {RENDERER_SOFTWARE, ""},
        {5, ""},
        {-1, ""},
    };
    for (const Row &r : rows) {
        // The capture has to start before the call, because the message is printed inside it.
        // Fetching the output ends the capture, which lets the next row start its own.
        testing::internal::CaptureStdout();
        gr_set_backend(r.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed) << r.kind;
        EXPECT_EQ(gr_backend(), RENDERER_SOFTWARE) << r.kind;
        EXPECT_STREQ(gr_backend_name(), "software") << r.kind;
    }
}

// The counterpart of the fallback rows: here the request is honoured, so kind and name must both
// change along with the message.
TEST(GpuRender, OpenGlIsSelectedWithItsTable) {
    testing::internal::CaptureStdout();
    gr_set_backend(RENDERER_OPENGL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tolvane: renderer = opengl (opengl)\n");
    EXPECT_EQ(gr_backend(), RENDERER_OPENGL);
    EXPECT_STREQ(gr_backend_name(), "opengl");
    // The selection is shared by the whole process and there is no fixture here to undo it. Left
    // on OpenGL, a later test that expects the software table without selecting it would fail.
    gr_set_backend(RENDERER_SOFTWARE);
}

TEST(GpuRender, ForwardersWorkBeforeAnySelection) {
    // The process starts on the software table: no selection is needed to draw.
    EXPECT_EQ(gr_backend(), RENDERER_SOFTWARE);
    // Clearing VRAM first means the 0x1234 read below can only come from this test's own fill.
    std::memset(gpu_get_vram_ptr(), 0, (size_t)gpu_get_vram_bytes());
    gr_init(gpu_get_vram_ptr());
    // Sixteen pixels from x 0 end at x 15, so the checks look at the last column filled. On row 0
    // the VRAM index equals x, and the same pixel is then read directly and through the forwarder.
    gr_fill_rect(0, 0, 16, 1, 0x1234);
    EXPECT_EQ(gpu_get_vram()[15], 0x1234);
    EXPECT_EQ(gr_vram_read(15, 0), 0x1234);
}

// ---- a recording backend ------------------------------------------------------------------

std::vector<std::string> g_calls;

// Logs a call as its name followed by its arguments, separated by spaces. Widening to long long
// prints u16, u32 and int alike by value: a u16 0x8005 gives 32773, an int -1 gives -1. The comma
// fold keeps the arguments in order and adds nothing when there are none.
template <class... A>
void rec(const char *name, A... a) {
    std::string s = name;
    ((s += ' ', s += std::to_string((long long)a)), ...);
    g_calls.push_back(s);
}

// The entries are positional and must follow the field order of RenderBackendOps. Slots with the
// same signature, such as set_scale and set_dither, could be swapped and still compile; only the
// logged name would tell. The differing results (3, 7, 8, 11 to 14, 0xBEEF) show that a forwarder
// passes back its own slot's answer. Pointer arguments are not logged, since their values have no
// fixed text to compare with.
const RenderBackendOps k_recorder = {
    "recorder",
    [](u16 *) { rec("init"); },
    [](int s) { rec("set_scale", s); },
    []() -> int { rec("scale"); return 3; },
    [](int on) -> int { rec("set_texture_filter", on); return 7; },
    []() -> int { rec("texture_filter"); return 8; },
    [](int e, int m) { rec("set_semi_transparency", e, m); },
    [](int s, int c) { rec("set_mask_bits", s, c); },
    [](u32 w) { rec("set_texture_window", w); },
    [](int r, int g, int b, int raw) { rec("set_color_modulation", r, g, b, raw); },
    [](int on) { rec("set_dither", on); },
    []() { rec("clear_clut_cache"); },
    [](int x, int y, int w, int h, u16 c) { rec("fill_rect", x, y, w, h, c); },
    [](int sx, int sy, int dx, int dy, int w, int h) { rec("copy_rect", sx, sy, dx, dy, w, h); },
    [](int x0, int y0, int x1, int y1, int x2, int y2, u16 c) { rec("draw_flat_triangle", x0, y0, x1, y1, x2, y2, c); },
    [](int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2) {
        rec("draw_gouraud_triangle", x0, y0, c0, x1, y1, c1, x2, y2, c2);
    },
    [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2, u16 cx, u16 cy,
       u16 tp) { rec("draw_textured_triangle", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp); },
    [](int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
       u32 c2, u16 cx, u16 cy, u16 tp, int raw) {
        // Nineteen values: three vertices of x, y, u, v and colour make fifteen, then cx, cy, tp
        // and raw.
        rec("draw_shaded_textured_triangle", x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
            raw);
    },
    [](int x, int y, int w, int h, u16 c) { rec("draw_flat_rect", x, y, w, h, c); },
    [](int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
        rec("draw_textured_rect", x, y, w, h, u, v, cx, cy, tp);
    },
    [](int x, int y, int w, int h, int ul, int vt, int ur, int vb, u16 cx, u16 cy, u16 tp) {
        rec("draw_textured_rect_scaled", x, y, w, h, ul, vt, ur, vb, cx, cy, tp);
    },
    [](int x0, int y0, int x1, int y1, u32 c) { rec("draw_line", x0, y0, x1, y1, c); },
    [](int x0, int y0, u32 c0, int x1, int y1, u32 c1) { rec("draw_shaded_line", x0, y0, c0, x1, y1, c1); },
    [](u32 *, int p, int x, int y, int w, int h) -> int { rec("render_display", p, x, y, w, h); return 11; },
    [](u32 *, int p, int x, int y, int w, int h) -> int { rec("render_display_hires", p, x, y, w, h); return 12; },
    [](int x, int y, u16 v) { rec("vram_write", x, y, v); },
    [](int x, int y) -> u16 { rec("vram_read", x, y); return 0xBEEF; },
    [](int x, int y, int w, int h, const u16 *) { rec("vram_transfer_in", x, y, w, h); },
    [](int x, int y, int w, int h, u16 *) { rec("vram_transfer_out", x, y, w, h); },
    [](int a, int b, int c, int d) { rec("set_draw_area", a, b, c, d); },
    [](int *a, int *, int *, int *) { rec("get_draw_area"); *a = 42; },
    [](int x, int y) { rec("set_draw_offset", x, y); },
    [](int w, int m) { rec("wide_configure", w, m); },
    [](u32 fb) -> void * { rec("wide_set_target", fb); return &g_calls; },
    []() { rec("wide_disable_target"); },
    [](u32 fb, int y, int h, u16 c) { rec("wide_clear", fb, y, h, c); },
    [](u32 fb, int y, int h, u16 c, int f) { rec("wide_clear_margins", fb, y, h, c, f); },
    [](u32 *, int p, u32 fb, int y, int h) -> int { rec("render_wide_display", p, fb, y, h); return 13; },
    [](u32 *, int cap, int *, int *, u32 fb) -> int { rec("wide_dump_full", cap, fb); return 14; },
};

// For tests that install their own table. The log is a global, so it is emptied before each test.
class GpuRenderTable : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    // Done here and not at the end of the test bodies, so that it also happens when a failed
    // ASSERT leaves a body early. The recorder draws nothing and must not stay selected for later
    // tests.
    void TearDown() override { gr_use_table(nullptr, RENDERER_SOFTWARE); }
};

// Each row makes one forwarder call and compares both its result and the single log entry it
// leaves.
TEST_F(GpuRenderTable, EachForwarderCallsItsSlotWithItsArguments) {
    gr_use_table(&k_recorder, RENDERER_OPENGL);
    EXPECT_EQ(gr_backend(), RENDERER_OPENGL);
    EXPECT_STREQ(gr_backend_name(), "recorder");
    // The value is 0x18005, or 98309; cut to 16 bits it is 0x8005, logged as 32773. With bit 15
    // set, a signed 16-bit parameter would show up as -32763 instead.
    int wide = 0x10000 | 0x8005;  // 16-bit arguments lose their upper bits
    u32 outbuf[4];
    u16 pix[4] = {};
    // The lambdas capture these by reference. The recorder's get_draw_area stores 42 through its
    // first pointer, and that row returns a to prove the pointer arrived.
    int a = 0, b = 0, c = 0, d = 0;
    // Each call returns the forwarder's result, or 0 for the operations without one.
    struct Row {
        // Void forwarders are wrapped as (call, 0LL), so that all rows share one signature.
        std::function<long long()> call;
        const char *expected;
        long long result;
    };
    // Rising arguments such as 1 2 3 4 5 6 make a swapped pair visible in the log. Colours use
    // 0x123456 (1193046) and the texture window 0xABCDE (703710), both too wide for 16 bits, so a
    // wrongly narrowed u32 would be noticed.
    const Row rows[] = {
        {[&] { return (gr_init(pix), 0LL); }, "init", 0},
        {[&] { return (gr_set_scale(2), 0LL); }, "set_scale 2", 0},
        {[&] { return gr_scale(); }, "scale", 3},
        {[&] { return gr_set_texture_filter(1); }, "set_texture_filter 1", 7},
        {[&] { return gr_texture_filter(); }, "texture_filter", 8},
        {[&] { return (gr_set_semi_transparency(1, 3), 0LL); }, "set_semi_transparency 1 3", 0},
        {[&] { return (gr_set_mask_bits(1, 0), 0LL); }, "set_mask_bits 1 0", 0},
        {[&] { return (gr_set_texture_window(0xABCDE), 0LL); }, "set_texture_window 703710", 0},
        {[&] { return (gr_set_color_modulation(1, 2, 3, 1), 0LL); }, "set_color_modulation 1 2 3 1", 0},
        {[&] { return (gr_set_dither(1), 0LL); }, "set_dither 1", 0},
        {[&] { return (gr_clear_clut_cache(), 0LL); }, "clear_clut_cache", 0},
        {[&] { return (gr_fill_rect(1, 2, 3, 4, wide), 0LL); }, "fill_rect 1 2 3 4 32773", 0},
        {[&] { return (gr_copy_rect(1, 2, 3, 4, 5, 6), 0LL); }, "copy_rect 1 2 3 4 5 6", 0},
        {[&] { return (gr_draw_flat_triangle(1, 2, 3, 4, 5, 6, wide), 0LL); },
         "draw_flat_triangle 1 2 3 4 5 6 32773", 0},
        {[&] { return (gr_draw_gouraud_triangle(1, 2, 0x123456, 4, 5, 6, 7, 8, 9), 0LL); },
         "draw_gouraud_triangle 1 2 1193046 4 5 6 7 8 9", 0},
        {[&] { return (gr_draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, wide), 0LL); },
         "draw_textured_triangle 1 2 3 4 5 6 7 8 9 10 11 12 13 14 32773", 0},
        {[&] {
             // The fifth argument is the first vertex's colour; cut to 16 bits it would log 13398
             // instead of 1193046.
             return (gr_draw_shaded_textured_triangle(1, 2, 3, 4, 0x123456, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                      18, 19),
                     0LL);
         },
         "draw_shaded_textured_triangle 1 2 3 4 1193046 6 7 8 9 10 11 12 13 14 15 16 17 18 19", 0},
        {[&] { return (gr_draw_flat_rect(1, 2, 3, 4, 5), 0LL); }, "draw_flat_rect 1 2 3 4 5", 0},
        {[&] { return (gr_draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9), 0LL); },
         "draw_textured_rect 1 2 3 4 5 6 7 8 9", 0},
        {[&] { return (gr_draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0LL); },
         "draw_textured_rect_scaled 1 2 3 4 5 6 7 8 9 10 11", 0},
        {[&] { return (gr_draw_line(1, 2, 3, 4, 0x123456), 0LL); }, "draw_line 1 2 3 4 1193046", 0},
        {[&] { return (gr_draw_shaded_line(1, 2, 0x123456, 4, 5, 6), 0LL); }, "draw_shaded_line 1 2 1193046 4 5 6", 0},
        {[&] { return gr_render_display(outbuf, 16, 1, 2, 3, 4); }, "render_display 16 1 2 3 4", 11},
        {[&] { return gr_render_display_hires(outbuf, 16, 1, 2, 3, 4); }, "render_display_hires 16 1 2 3 4", 12},
        {[&] { return (gr_vram_write(1, 2, wide), 0LL); }, "vram_write 1 2 32773", 0},
        {[&] { return gr_vram_read(1, 2); }, "vram_read 1 2", 0xBEEF},
        {[&] { return (gr_vram_transfer_in(1, 2, 3, 4, pix), 0LL); }, "vram_transfer_in 1 2 3 4", 0},
        {[&] { return (gr_vram_transfer_out(1, 2, 3, 4, pix), 0LL); }, "vram_transfer_out 1 2 3 4", 0},
        {[&] { return (gr_set_draw_area(1, 2, 3, 4), 0LL); }, "set_draw_area 1 2 3 4", 0},
        {[&] { gr_get_draw_area(&a, &b, &c, &d); return a; }, "get_draw_area", 42},
        {[&] { return (gr_set_draw_offset(-1, 2), 0LL); }, "set_draw_offset -1 2", 0},
        {[&] { return (gr_wide_configure(384, 32), 0LL); }, "wide_configure 384 32", 0},
        {[&] { return gr_wide_set_target(320) == &g_calls ? 1 : 0; }, "wide_set_target 320", 1},
        {[&] { return (gr_wide_disable_target(), 0LL); }, "wide_disable_target", 0},
        {[&] { return (gr_wide_clear(320, 1, 2, 3), 0LL); }, "wide_clear 320 1 2 3", 0},
        {[&] { return (gr_wide_clear_margins(320, 1, 2, 3, 2), 0LL); }, "wide_clear_margins 320 1 2 3 2", 0},
        {[&] { return gr_render_wide_display(outbuf, 8, 320, 1, 2); }, "render_wide_display 8 320 1 2", 13},
        {[&] { return gr_wide_dump_full(outbuf, 4, &a, &b, 320); }, "wide_dump_full 4 320", 14},
        {[&] { return gr_wide_supported(); }, "", 1},
    };
    for (const Row &r : rows) {
        // Emptied for each row, so the size check below counts this call alone.
        g_calls.clear();
        EXPECT_EQ(r.call(), r.result) << r.expected;
        // An empty expected string marks a forwarder that must answer without calling any slot, as
        // gr_wide_supported does.
        if (*r.expected) {
            // Must be an ASSERT: after a call that logged nothing, reading g_calls[0] below would
            // be out of bounds. It also catches a slot called twice.
            ASSERT_EQ(g_calls.size(), 1u) << r.expected;
            EXPECT_EQ(g_calls[0], r.expected);
        } else {
            EXPECT_TRUE(g_calls.empty());
        }
    }
}

TEST_F(GpuRenderTable, NullNativeWideSlotsMakeTheWideForwardersInert) {
    // A copy, since the recorder is const. Its other slots still log, so a wide forwarder that
    // strayed into one of them would be caught.
    RenderBackendOps narrow = k_recorder;
    narrow.wide_configure = nullptr;
    narrow.wide_set_target = nullptr;
    narrow.wide_disable_target = nullptr;
    narrow.wide_clear = nullptr;
    narrow.wide_clear_margins = nullptr;
    narrow.render_wide_display = nullptr;
    narrow.wide_dump_full = nullptr;
    gr_use_table(&narrow, RENDERER_OPENGL);
    u32 out[4];
    // Values no dump would report as a size, so a write through the pointers can be told from
    // none.
    int w = -1, h = -1;
    EXPECT_EQ(gr_wide_supported(), 0);
    // The recorder would have answered 13 here and 14 for the dump; without the slots both give 0.
    EXPECT_EQ(gr_render_wide_display(out, 16, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(out, 4, &w, &h, 0), 0);
    EXPECT_EQ(gr_wide_set_target(0), nullptr);
    // These four return nothing, so reaching the next check is part of the test: calling through a
    // null slot would crash.
    gr_wide_configure(384, 32);
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 512, 0);
    gr_wide_clear_margins(0, 0, 512, 0, 3);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(w, -1);
    // A switch back takes effect for the next call.
    gr_use_table(&k_recorder, RENDERER_OPENGL);
    EXPECT_EQ(gr_wide_supported(), 1);
}

TEST(GpuRender, SoftwareTableFillsEverySlot) {
    EXPECT_STREQ(SW_BACKEND.name, "software");
    // Views the table as an array of pointers: the name followed by 38 functions. This relies on
    // function pointers having the size of void *.
    const size_t slots = sizeof(RenderBackendOps) / sizeof(void *);
    // Adding a slot to the struct fails here until this count and the array below are updated.
    // Stopping at once also keeps the copy from running on a table of another size.
    ASSERT_EQ(slots, 39u);
    void *raw[39];
    std::memcpy(raw, &SW_BACKEND, sizeof raw);
    // Starts at 1 because slot 0 is the name, checked above.
    for (size_t k = 1; k < slots; ++k) EXPECT_NE(raw[k], nullptr) << "slot " << k;
    // Non-null entries could still be in the wrong order, so a few are compared by identity, among
    // them the first function and the last.
    EXPECT_EQ(SW_BACKEND.init, &sw_renderer_init);
    EXPECT_EQ(SW_BACKEND.draw_line, &sw_draw_line);
    EXPECT_EQ(SW_BACKEND.set_draw_offset, &sw_set_draw_offset);
    EXPECT_EQ(SW_BACKEND.wide_dump_full, &sw_wide_dump_full);
}

TEST(GpuRender, SoftwareStateSetters) {
    std::memset(gpu_get_vram_ptr(), 0, (size_t)gpu_get_vram_bytes());
    gr_set_backend(RENDERER_SOFTWARE);
    gr_init(gpu_get_vram_ptr());
    // Any non-zero request such as 9 is expected to read back as 1.
    EXPECT_EQ(gr_set_texture_filter(9), 1);
    EXPECT_EQ(gr_texture_filter(), 1);
    // Init restores the drawing state but keeps the player's texture filter (GP1(00h)
    // from a game or the BIOS must not switch it off).
    gr_set_draw_area(5, 6, 7, 8);
    // Both mask settings are switched on so that the second init has something to undo.
    gr_set_mask_bits(1, 1);
    gr_init(gpu_get_vram_ptr());
    EXPECT_EQ(gr_texture_filter(), 1);
    // Switched off by hand, because init keeps the filter and it would otherwise carry over into
    // later tests.
    EXPECT_EQ(gr_set_texture_filter(0), 0);
    int x1, y1, x2, y2;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    // The limits are inclusive: 1023 and 511 are the last column and row of the 1024 x 512 VRAM,
    // replacing the 5, 6, 7, 8 set above.
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 511);
    // The colour has bit 15 clear, so a mask setting that survived init would leave 0xFFFF. Pixel
    // (0, 0) also lies outside the old drawing area, so it is only drawn if that was reset too.
    gr_draw_flat_rect(0, 0, 1, 1, 0x7FFF);
    EXPECT_EQ(gpu_get_vram()[0], 0x7FFF);  // no mask bit forced
}

TEST(GpuRender, VulkanPlaceholderAnswersNeutrally) {
    // No table to offer, which agrees with the software fallback expected for a Vulkan request at
    // the top.
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);
    char buf[8];
    // Filling with x leaves no terminator in the buffer, so the string comparison below only
    // passes if the call writes its own.
    std::memset(buf, 'x', sizeof buf);
    // Three bytes just hold the two brackets and the terminator; the result counts the text
    // without the terminator.
    EXPECT_EQ(vk_perf_json(buf, 3, 60), 2);
    EXPECT_STREQ(buf, "[]");
    // Filled again because the buffer still holds the brackets from the call before.
    std::memset(buf, 'x', sizeof buf);
    // Two bytes leave no room for the terminator, so the call must return 0 and leave the first
    // byte as it was, not write a cut-off string.
    EXPECT_EQ(vk_perf_json(buf, 2, 60), 0);
    EXPECT_EQ(buf[0], 'x');
}

}  // namespace
