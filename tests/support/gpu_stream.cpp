// GPU command-stream helpers and the recording renderer table.
#include "support/gpu_stream.h"

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

void gp0(std::initializer_list<u32> words) {
    for (u32 w : words) gpu_write_gp0(w);
}

void gp0(const std::vector<u32> &words) {
    for (u32 w : words) gpu_write_gp0(w);
}

void gp1(u32 word) { gpu_write_gp1(word); }

// Sends a header of three words (opcode in the top byte, position, then width in the low half and
// height in the high half), followed by the pixels two to a word, the earlier one in the low half.
// Pixels 0x1111, 0x2222, 0x3333 become 0x22221111 and 0x00003333. The number of image words
// follows px.size(), not w * h, so the caller must keep the two in step.
std::vector<u32> gp_upload(int x, int y, int w, int h, const std::vector<u16> &px) {
    std::vector<u32> out = {0xA0000000u, gp_xy(x, y), (u32)w | (u32)h << 16};
    for (size_t i = 0; i < px.size(); i += 2)
        out.push_back((u32)px[i] | (i + 1 < px.size() ? (u32)px[i + 1] << 16 : 0));
    return out;
}

// The log and the hook are file statics because the recorders are captureless lambdas, the only
// kind that converts to the table's plain function pointers.
static std::vector<std::string> s_calls;
static void (*s_on_draw)() = nullptr;

// gp_call("semi", {1, 2}) gives "semi 1 2"; an empty list gives the bare name. rec() builds its
// log lines here too, so expected and recorded text cannot differ in format.
std::string gp_call(const char *name, std::initializer_list<long long> values) {
    std::string s = name;
    for (long long v : values) {
        s += ' ';
        s += std::to_string(v);
    }
    return s;
}

// Widening each argument to long long lets signed coordinates and u32 colours share one list: -1
// is logged as -1, and 0xFFFFFFFF as 4294967295.
template <class... A>
static void rec(const char *name, A... a) {
    s_calls.push_back(gp_call(name, {(long long)a...}));
}

// The recorders call this before their software call, so the hook finds the new line at the end of
// the log while that primitive is still undrawn.
template <class... A>
static void rec_draw(const char *name, A... a) {
    rec(name, a...);
    if (s_on_draw) s_on_draw();
}

static RenderBackendOps make_recorder() {
    // Starting from a copy of the software table keeps the operations not replaced below working,
    // though they leave no log line.
    RenderBackendOps t = SW_BACKEND;
    t.name = "recorder";
    // State setters log through rec(), so they do not run the draw hook.
    t.set_semi_transparency = [](int e, int m) {
        rec("semi", e, m);
        sw_set_semi_transparency(e, m);
    };
    t.set_mask_bits = [](int s, int c) {
        rec("mask", s, c);
        sw_set_mask_bits(s, c);
    };
    t.set_texture_window = [](u32 w) {
        rec("texture_window", w);
        sw_set_texture_window(w);
    };
    t.set_color_modulation = [](int r, int g, int b, int raw) {
        rec("modulation", r, g, b, raw);
        sw_set_color_modulation(r, g, b, raw);
    };
    t.set_draw_area = [](int x1, int y1, int x2, int y2) {
        rec("draw_area", x1, y1, x2, y2);
        sw_set_draw_area(x1, y1, x2, y2);
    };
    // Only logs; no software call follows here.
    t.set_draw_offset = [](int x, int y) { rec("draw_offset", x, y); };
    // Fills and VRAM copies count as draws: they go through rec_draw() and run the hook.
    t.fill_rect = [](int x, int y, int w, int h, u16 c) {
        rec_draw("fill_rect", x, y, w, h, c);
        sw_fill_rect(x, y, w, h, c);
    };
    t.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
        rec_draw("copy_rect", sx, sy, dx, dy, w, h);
        sw_copy_rect(sx, sy, dx, dy, w, h);
    };
    t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
        rec_draw("flat_tri", x0, y0, x1, y1, x2, y2, c);
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    };
    t.set_dither = [](int on) {
        rec("dither", on);
        sw_set_dither(on);
    };
    t.draw_gouraud_triangle = [](int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2) {
        rec_draw("gouraud_tri", x0, y0, c0, x1, y1, c1, x2, y2, c2);
        sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    };
    t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                  int u2, int v2, u16 cx, u16 cy, u16 page) {
        rec_draw("tex_tri", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
    };
    t.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                         u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 page,
                                         int raw) {
        rec_draw("shaded_tex_tri", x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page,
                                         raw);
    };
    t.draw_flat_rect = [](int x, int y, int w, int h, u16 c) {
        rec_draw("flat_rect", x, y, w, h, c);
        sw_draw_flat_rect(x, y, w, h, c);
    };
    t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 page) {
        rec_draw("tex_rect", x, y, w, h, u, v, cx, cy, page);
        sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
    };
    t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int ul, int vt, int ur, int vb, u16 cx, u16 cy,
                                     u16 page) {
        rec_draw("tex_rect_scaled", x, y, w, h, ul, vt, ur, vb, cx, cy, page);
        sw_draw_textured_rect_scaled(x, y, w, h, ul, vt, ur, vb, cx, cy, page);
    };
    t.draw_line = [](int x0, int y0, int x1, int y1, u32 c) {
        rec_draw("line", x0, y0, x1, y1, c);
        sw_draw_line(x0, y0, x1, y1, c);
    };
    t.draw_shaded_line = [](int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
        rec_draw("shaded_line", x0, y0, c0, x1, y1, c1);
        sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    };
    // Logs the rectangle but not the pixels, and does not run the hook, so an upload is not
    // counted as a draw.
    t.vram_transfer_in = [](int x, int y, int w, int h, const u16 *pixels) {
        rec("transfer_in", x, y, w, h);
        sw_vram_transfer_in(x, y, w, h, pixels);
    };
    return t;
}

// Static storage keeps the address given to gr_use_table valid until the process ends.
static const RenderBackendOps k_recorder = make_recorder();

// Drops the previous log and hook before the table becomes active, so a hook has to be set after
// this call, not before it.
void gpu_recorder_install() {
    s_calls.clear();
    s_on_draw = nullptr;
    gr_use_table(&k_recorder, RENDERER_SOFTWARE);
}

// Leaves the log in place, so a test can still read it after the software table is back.
void gpu_recorder_uninstall() { gr_use_table(nullptr, RENDERER_SOFTWARE); }

// Hands out the live log itself: a test may clear it between steps, and later draws append to the
// same vector.
std::vector<std::string> &gpu_recorded() { return s_calls; }

void gpu_recorder_on_draw(void (*fn)()) { s_on_draw = fn; }
