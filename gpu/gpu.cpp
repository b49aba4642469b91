// GPU: the console's graphics processor as its four ports show it. Owns the
// 1024 x 512 VRAM for the whole process and the GPU register state. GP0 words
// are collected into commands by an intake state machine and executed when
// complete: drawing commands become fully prepared primitives (drawing offset
// added, colours converted, quads split into triangles or recognised as
// rectangles) handed to the active renderer through the gr_ forwarders, which
// clip, texture, blend and mask. GP1 sets the display state; GPUSTAT and
// GPUREAD answer reads. Towards the rest of the system the module ticks the
// vertical blank into the host's frame callback, describes and reads out the
// displayed area (15-bit pixels through the screen colour model) and carries
// its registers and VRAM in save states.
//
// Driven on the emulation thread only, by the memory map's port accesses and by
// DMA channel 2 (one gpu_write_gp0 per word, each preceded by
// gpu_set_gp0_source). No locks; the only allocation is the screen colour
// table, built again after the screen kind changes.
//
// Invariants:
// - the VRAM array never moves, so a pointer handed to a renderer stays valid;
// - every VRAM coordinate is wrapped to 1024 x 512 before use: no access leaves
//   the array;
// - commands take effect inside gpu_write_gp0; the time the console would
//   spend drawing is kept as a busy time that GPUSTAT and DMA requests follow;
// - guest-written values never end the process: GP0 and GP1 commands the
//   console leaves undefined are logged once per command number and ignored;
// - g_exec_phase reads EXEC_PHASE_GPU while a GP0 word is processed and gets its
//   previous value back before gpu_write_gp0 returns;
// - a save-state block is taken only when every field holds a value this GPU
//   could have written (so the next GP0 word always lands inside the command
//   buffer); the renderer then gets the restored drawing state.
#include "gpu/gpu.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "config/text_xlate.h"
#include "core/cpu_state.h"
#include "core/env_switch.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/video_timing.h"
#include "diag/event_ring.h"
#include "exec/dispatch.h"
#include "core/savestate.h"
#include "gpu/color_lut.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/widescreen.h"

static constexpr u32 NO_SOURCE = 0xFFFFFFFFu;
static constexpr int VRAM_PIXELS = GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT;
static constexpr u32 POLLS_PER_SIMULATED_VBLANK = 1000;

// Intake states.
enum : i32 {
    GP0_IDLE = 0,
    GP0_COLLECTING = 1,
    GP0_IMAGE_WORDS = 2,
    GP0_MONO_POLYLINE = 3,
    GP0_SHADED_POLYLINE = 4,
};

// Registers and intake fields, with their reset values (gpu_init and GP1(00h)
// assign a fresh record).
struct GpuRegs {
    i32 texpage_x = 0;  // E1 bits 0-3
    i32 texpage_y = 0;  // E1 bit 4
    i32 semi_transparency = 0;
    i32 texpage_colors = 0;
    i32 dither_enabled = 0;
    i32 draw_to_display = 0;
    i32 texture_disable = 0;               // E1 bit 11 (or a texture page's), while allowed
    i32 rect_flip_x = 0, rect_flip_y = 0;  // E1 bits 12-13: textured rectangles mirrored
    u32 texture_window_value = 0;
    i32 draw_area_left = 0, draw_area_top = 0;
    i32 draw_area_right = 0, draw_area_bottom = 0;
    i32 draw_offset_x = 0, draw_offset_y = 0;
    i32 set_mask_bit = 0, check_mask_bit = 0;
    i32 interlace_field = 0;
    i32 reverse_flag = 0;
    i32 hres1 = 0;
    i32 vres = 0;
    i32 video_mode = 0;
    i32 display_depth = 0;
    i32 vertical_interlace = 0;
    i32 hres2 = 0;
    i32 display_disabled = 1;
    i32 irq1_flag = 0;
    i32 dma_direction = 0;
    i32 lcf = 0;
    i32 display_area_x = 0, display_area_y = 0;
    i32 h_display_x1 = 0x200, h_display_x2 = 0xC00;
    i32 v_display_y1 = 0x10, v_display_y2 = 0x100;
    u32 gpuread_latch = 0;

    i32 gp0_state = GP0_IDLE;
    u32 gp0_cmd_buf[16] = {};
    i32 gp0_words_collected = 0;
    i32 gp0_words_needed = 0;
    u32 gp0_next_source_addr = NO_SOURCE;
    u32 gp0_cmd_source_addr = NO_SOURCE;  // where the current command's first word came from
    u32 vram_write_remaining = 0;          // image words still expected
    i32 vram_read_active = 0;
};

// A VRAM rectangle being transferred and the position reached in it.
struct VramTransfer {
    u16 x, y, w, h;
    u16 col, row;
};

struct Polyline {
    i32 has_prev;  // 0 next word is the first vertex, 1 a vertex is held, 2 colour received
    i32 prev_x, prev_y;  // drawing offset added
    u32 prev_c;          // 24-bit colours
    u32 color;
    i32 semi_trans;
};

static struct GpuState {
    GpuRegs r;
    VramTransfer vram_write;  // CPU to VRAM
    VramTransfer vram_read;   // VRAM to CPU
    Polyline polyline;
    u32 ws_fb_base[4];  // oldest first
    i32 ws_fb_n;
    u32 gpustat_polls;
    // GP1(09h) bit 0: texture disable allowed (E1 bit 11 and a texture page's bit
    // 11 reach texture_disable). A reset (GP1(00h)) leaves it; gpu_init clears it.
    i32 allow_texture_disable;
    i32 texture_correction_enabled;
    u8 warned_gp0[256];  // per opcode: the log line has been printed
    u8 warned_gp1[64];
    VblankCallback vblank_callback;
    // Screen colour model: the configured kind, whether the table is current
    // (0: rebuild before the next 15-bit pixel read), the table (null: raw).
    i32 screen_kind_cfg;
    i32 screen_lut_init;
    ColorLut *screen_lut;
    // Y drawing offsets set by GP0(E5h) since the last vertical blank.
    i32 doff_min, doff_max;
    u32 doff_cnt;
    // GPUSTAT bits 0-30 as the registers last gave them (status_kept 0: to be
    // composed again). The registers change only through GP0, GP1, GPUREAD,
    // the vertical blank, a reset and a loaded state, each of which forgets the
    // word; polling loops read GPUSTAT at every turn.
    u32 status_word;
    i32 status_kept;
    // Drawing time: the cycle (x 256) at which the GPU finishes the work it
    // has been given, and the cycle at which DMA words now arrive (0: CPU
    // stores, at the current cycle).
    u64 busy_fp;
    u64 gp0_time;
} s_gpu;

u64 g_pollhack_vblank_count = 0;
i32 g_doff_min_last = 0, g_doff_max_last = 0;
u32 g_doff_cnt_last = 0;

// VRAM and the staging copy an upload hands to the renderer at its end.
static struct GpuMemory {
    alignas(64) u16 vram[VRAM_PIXELS];
    u16 vram_write_pixels[VRAM_PIXELS];
} s_mem;

// ---- small helpers -------------------------------------------------------------------

static inline i32 sext11(u32 v) { return (i32)(v << 21) >> 21; }
static inline i32 vertex_x(u32 w) { return sext11(w); }
static inline i32 vertex_y(u32 w) { return sext11(w >> 16); }

// 24-bit command colour to a 15-bit VRAM pixel: low three bits of each channel dropped.
static inline u16 rgb15(u32 c) {
    return (u16)(((c >> 3) & 31) | (((c >> 11) & 31) << 5) | (((c >> 19) & 31) << 10));
}

// A 15-bit pixel's channels as the top bits of a 24-bit colour.
static inline u32 rgb24(u16 p) { return (u32)(p & 31) << 3 | (u32)((p >> 5) & 31) << 11 | (u32)((p >> 10) & 31) << 19; }

static int display_width() {
    static constexpr int k_hres_lut[4] = {256, 320, 512, 640};
    return s_gpu.r.hres2 ? 368 : k_hres_lut[s_gpu.r.hres1 & 3];
}

void gpu_get_video_mode(int *width, int *pal) {
    *width = display_width();
    *pal = s_gpu.r.video_mode & 1;
}

static int fb_known(u32 x) {
    for (int i = 0; i < s_gpu.ws_fb_n; ++i)
        if (s_gpu.ws_fb_base[i] == x) return 1;
    return 0;
}

static void warn_gp0_once(const char *what, u32 op, u32 word) {
    if (s_gpu.warned_gp0[op & 0xFF]) return;
    s_gpu.warned_gp0[op & 0xFF] = 1;
    std::fprintf(stderr, "tolvane: GPU GP0 %s command 0x%02X (word 0x%08X) ignored\n", what, op & 0xFF, word);
}

static void warn_gp1_once(u32 c, u32 word) {
    if (s_gpu.warned_gp1[c & 0x3F]) return;
    s_gpu.warned_gp1[c & 0x3F] = 1;
    std::fprintf(stderr, "tolvane: GPU GP1 unknown command 0x%02X (word 0x%08X) ignored\n", c & 0x3F, word);
}

// Texture page field (bits 16-31 of a textured polygon's second texture word)
// into the E1 state it shares; its bit 11 disables textures while GP1(09h) allows it.
static void apply_texpage(u32 page) {
    GpuRegs &r = s_gpu.r;
    r.texpage_x = (i32)(page & 0xF);
    r.texpage_y = (i32)((page >> 4) & 1);
    r.semi_transparency = (i32)((page >> 5) & 3);
    r.texpage_colors = (i32)((page >> 7) & 3);
    if (s_gpu.allow_texture_disable) r.texture_disable = (i32)((page >> 11) & 1);
}

static u16 current_texpage() {
    const GpuRegs &r = s_gpu.r;
    return (u16)(r.texpage_x | r.texpage_y << 4 | r.semi_transparency << 5 | r.texpage_colors << 7);
}

// The texture page of textured rectangles: the current one with the flip bits.
static u16 rect_texpage() {
    const GpuRegs &r = s_gpu.r;
    return (u16)(current_texpage() | (r.rect_flip_x ? GR_TEXPAGE_FLIP_X : 0) | (r.rect_flip_y ? GR_TEXPAGE_FLIP_Y : 0));
}

static void set_semi(u32 word0) { gr_set_semi_transparency((int)((word0 >> 25) & 1), s_gpu.r.semi_transparency); }

static void set_modulation(u32 word0) {
    gr_set_color_modulation((int)(word0 & 0xFF), (int)((word0 >> 8) & 0xFF), (int)((word0 >> 16) & 0xFF),
                            (int)((word0 >> 24) & 1));
}

// ---- reset ------------------------------------------------------------------------

static inline void forget_status() { s_gpu.status_kept = 0; }

// The video timing follows the display mode: PAL or NTSC, interlace, dot length.
static void report_video_mode() {
    static constexpr int k_dot_video_cycles[4] = {10, 8, 5, 4};
    const GpuRegs &r = s_gpu.r;
    video_set_mode(r.video_mode & 1, r.vertical_interlace & 1, r.hres2 ? 7 : k_dot_video_cycles[r.hres1 & 3]);
}

static void reset_state() {
    s_gpu.r = GpuRegs{};
    s_gpu.gpustat_polls = 0;
    s_gpu.busy_fp = 0;
    s_gpu.gp0_time = 0;
    forget_status();
    report_video_mode();
}

// ---- drawing time ---------------------------------------------------------------------
//
// The GPU draws at a fill rate per kind of pixel, as a console measures it
// (CPU cycles x 256 per pixel): a fill writes blocks of pixels at once; flat
// and shaded pixels are written one by one, semi-transparent ones read the
// background first; textured pixels fetch texels (a 15-bit texture, which the
// texture cache helps least, costs most); a copy reads and writes each pixel.
// Image transfers move a pixel in each half of a word. Work queues behind the
// work before it: a command starts when it has arrived and the GPU is free.
enum : u32 {
    COST_FILL = 22,
    COST_FLAT = 139,
    COST_FLAT_SEMI = 209,
    COST_TEXTURED = 274,
    COST_TEXTURED_DIRECT = 723,
    COST_COPY = 346,
    COST_VRAM_TO_CPU = 285,
    COST_CPU_TO_VRAM = 221,
};
// The command FIFO holds 16 words: during an upload the GPU asks for the next
// DMA block while that much is still to be written.
static constexpr u64 FIFO_WORDS = 16;
static constexpr u64 UPLOAD_FIFO_FP = FIFO_WORDS * 2 * COST_CPU_TO_VRAM;

static inline u64 now_fp() { return psx_cycle_count << 8; }

// Work of cost_fp (cycles x 256) arriving now: it starts once the GPU is free.
static inline void gpu_work(u64 cost_fp) {
    const u64 arrival = (s_gpu.gp0_time ? s_gpu.gp0_time : psx_cycle_count) << 8;
    s_gpu.busy_fp = std::max(arrival, s_gpu.busy_fp) + cost_fp;
}

static inline u32 draw_rate(bool textured, bool semi) {
    if (textured) return s_gpu.r.texpage_colors >= 2 ? COST_TEXTURED_DIRECT : COST_TEXTURED;
    return semi ? COST_FLAT_SEMI : COST_FLAT;
}

// The part of [lo, hi) inside the inclusive range [min, max].
static inline i64 span_inside(i64 lo, i64 hi, i64 min, i64 max) {
    const i64 a = std::max(lo, min), b = std::min(hi, max + 1);
    return b > a ? b - a : 0;
}

static inline i64 rect_pixels(i32 x, i32 y, i32 w, i32 h) {
    const GpuRegs &r = s_gpu.r;
    return span_inside(x, (i64)x + w, r.draw_area_left, r.draw_area_right) *
           span_inside(y, (i64)y + h, r.draw_area_top, r.draw_area_bottom);
}

// A triangle's pixels inside the drawing area: its area, times the share of
// its bounding box the area keeps.
static i64 triangle_pixels(const i32 x[3], const i32 y[3]) {
    const i64 cross = (i64)(x[1] - x[0]) * (y[2] - y[0]) - (i64)(x[2] - x[0]) * (y[1] - y[0]);
    const i64 area = (cross < 0 ? -cross : cross) / 2;
    const i32 x0 = std::min({x[0], x[1], x[2]}), x1 = std::max({x[0], x[1], x[2]});
    const i32 y0 = std::min({y[0], y[1], y[2]}), y1 = std::max({y[0], y[1], y[2]});
    const i64 box = (i64)(x1 - x0) * (y1 - y0);
    if (area == 0 || box == 0) return 0;
    return area * rect_pixels(x0, y0, x1 - x0, y1 - y0) / box;
}

static inline void charge_rect(i32 x, i32 y, i32 w, i32 h, u32 rate) { gpu_work((u64)rect_pixels(x, y, w, h) * rate); }

static inline void charge_line(i32 x0, i32 y0, i32 x1, i32 y1, bool semi) {
    const i64 len = std::max(std::abs((i64)x1 - x0), std::abs((i64)y1 - y0)) + 1;
    gpu_work((u64)len * draw_rate(false, semi));
}

void gpu_set_gp0_time(u64 cycle) { s_gpu.gp0_time = cycle; }

u64 gpu_dma_ready_at() {
    u64 at = s_gpu.busy_fp;
    if (s_gpu.r.gp0_state == GP0_IMAGE_WORDS) at = at > UPLOAD_FIFO_FP ? at - UPLOAD_FIFO_FP : 0;
    return (at + 255) >> 8;
}

// Set by the first start-up: before it no renderer holds VRAM.
static bool s_started = false;

void gpu_init() {
    s_started = true;
    // The renderer first (a card renderer brings the CPU copy up to date), then
    // VRAM cleared in the CPU copy and, as a transfer, in the renderer's own.
    gr_init(s_mem.vram);
    std::fill(std::begin(s_mem.vram), std::end(s_mem.vram), (u16)0);
    gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, s_mem.vram);
    gpu_reset();
}

void gpu_reset() {
    reset_state();
    s_gpu.allow_texture_disable = 0;  // GP1(00h) keeps it
    s_gpu.ws_fb_n = 0;  // start-up knows no framebuffer (GP1(00h) keeps the list)
    s_gpu.doff_min = s_gpu.doff_max = 0;
    s_gpu.doff_cnt = 0;
    g_pollhack_vblank_count = 0;
    g_doff_min_last = g_doff_max_last = 0;
    g_doff_cnt_last = 0;
}

// ---- vertical blank ---------------------------------------------------------------

void gpu_vblank_tick() {
    s_gpu.r.lcf ^= 1;
    s_gpu.r.interlace_field ^= 1;
    forget_status();
    s_gpu.gpustat_polls = 0;
    g_doff_min_last = s_gpu.doff_min;
    g_doff_max_last = s_gpu.doff_max;
    g_doff_cnt_last = s_gpu.doff_cnt;
    s_gpu.doff_min = s_gpu.doff_max = 0;
    s_gpu.doff_cnt = 0;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    if (s_gpu.vblank_callback) s_gpu.vblank_callback();
}

void gpu_set_vblank_callback(VblankCallback fn) { s_gpu.vblank_callback = fn; }

// ---- triangle hints -----------------------------------------------------------------

// Sub-pixel positions from the GTE's geometry-correction cache, keyed by the raw
// vertex words; x and y are the final coordinates, whose distance from the raw
// ones (offset, widescreen moves) carries over.
static void prepare_precise_triangle(u32 w0, u32 w1, u32 w2, const i32 x[3], const i32 y[3]) {
    sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    if (gte_geometry_correction_enabled()) {
        const u32 w[3] = {w0, w1, w2};
        i32 px[3], py[3];
        int found = 0;
        for (int i = 0; i < 3; ++i) {
            if (!gte_geometry_correction_lookup(w[i], &px[i], &py[i])) break;
            px[i] += (i32)((i64)(x[i] - vertex_x(w[i])) * 65536);
            py[i] += (i32)((i64)(y[i] - vertex_y(w[i])) * 65536);
            ++found;
        }
        if (found == 3) {
            sw_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
            return;
        }
    }
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// Perspective weights from the depth the GTE recorded for the RAM words the
// three vertex words were read from.
static void prepare_texture_triangle(int i0, int i1, int i2) {
    sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    const u32 src = s_gpu.r.gp0_cmd_source_addr;
    if (!s_gpu.texture_correction_enabled || src == NO_SOURCE) return;
    const int idx[3] = {i0, i1, i2};
    float inv[3];
    for (int k = 0; k < 3; ++k) {
        u16 z = 0;
        if (!gte_precision_load_word((src + 4u * (u32)idx[k]) & 0x1FFFFCu, s_gpu.r.gp0_cmd_buf[idx[k]], nullptr,
                                     nullptr, &z) ||
            z == 0)
            return;
        inv[k] = 1.0f / (float)z;
    }
    const float top = std::max(inv[0], std::max(inv[1], inv[2]));
    sw_set_perspective_triangle(1, inv[0] / top, inv[1] / top, inv[2] / top);
}

void gpu_texture_correction_set(int on) {
    s_gpu.texture_correction_enabled = on != 0;
    gte_precision_tracking_set(on);
}

// ---- polygons -------------------------------------------------------------------------

// A decoded polygon: raw vertex words and their indices in the command buffer,
// coordinates (raw until the offset is added), 24-bit colours, texture
// coordinates, CLUT and texture page.
struct Poly {
    int n;
    u32 w[4];
    int idx[4];
    i32 x[4], y[4];
    u32 c[4];
    u8 u[4], v[4];
    u16 clut_x, clut_y;
    u32 page;  // texture page field of the second texture word
};

static void decode_poly(u32 op, int n, Poly &p) {
    const u32 *b = s_gpu.r.gp0_cmd_buf;
    const int textured = (op >> 2) & 1, shaded = (op >> 4) & 1;
    const int stride = 1 + textured + shaded;
    p.n = n;
    for (int i = 0; i < n; ++i) {
        const int at = 1 + stride * i;
        p.idx[i] = at;
        p.w[i] = b[at];
        p.x[i] = vertex_x(b[at]);
        p.y[i] = vertex_y(b[at]);
        p.c[i] = (shaded ? b[stride * i] : b[0]) & 0xFFFFFF;
        const u32 t = textured ? b[at + 1] : 0;
        p.u[i] = (u8)t;
        p.v[i] = (u8)(t >> 8);
    }
    const u32 clut = textured ? b[2] >> 16 : 0;
    p.clut_x = (u16)((clut & 0x3F) * 16);
    p.clut_y = (u16)((clut >> 6) & 0x1FF);
    p.page = textured ? b[2 + stride] >> 16 : 0;
}

// Size rejection of the triangle (a, b, c) on raw coordinates.
static bool too_big(const Poly &p, int a, int b, int c) {
    const i32 x0 = std::min({p.x[a], p.x[b], p.x[c]}), x1 = std::max({p.x[a], p.x[b], p.x[c]});
    const i32 y0 = std::min({p.y[a], p.y[b], p.y[c]}), y1 = std::max({p.y[a], p.y[b], p.y[c]});
    return x1 - x0 >= 1024 || y1 - y0 >= 512;
}

// The native-wide HUD shift of polygons and lines: only while no sprite anchor
// is configured and native-wide applies to this frame.
static bool hud_shift_applies() {
    return ws_get_mode() == 2 && ws_get_anchor_addr() == 0 && gpu_ws_present_native_43() == 0;
}

static void hud_shift(i32 *x, int n) {
    if (!hud_shift_applies()) return;
    const i32 lo = *std::min_element(x, x + n), hi = *std::max_element(x, x + n);
    const i32 shift = ws_nw_hud_shift(lo, hi - lo);
    for (int i = 0; i < n; ++i) x[i] += shift;
}

static void add_offset(Poly &p) {
    for (int i = 0; i < p.n; ++i) {
        p.x[i] += s_gpu.r.draw_offset_x;
        p.y[i] += s_gpu.r.draw_offset_y;
    }
}

// One triangle of a prepared polygon: the hints, then the draw of its family.
// With textures disabled a textured one is drawn in its colours alone.
static void draw_triangle(u32 op, const Poly &p, int a, int b, int c) {
    const i32 x[3] = {p.x[a], p.x[b], p.x[c]}, y[3] = {p.y[a], p.y[b], p.y[c]};
    const bool textured = (op & 4) && !s_gpu.r.texture_disable, shaded = op & 0x10;
    gpu_work((u64)triangle_pixels(x, y) * draw_rate(textured, op & 2));
    prepare_precise_triangle(p.w[a], p.w[b], p.w[c], x, y);
    if (textured) prepare_texture_triangle(p.idx[a], p.idx[b], p.idx[c]);
    const u16 page = (u16)(p.page & 0x1FF);
    if (textured && shaded)
        gr_draw_shaded_textured_triangle(x[0], y[0], p.u[a], p.v[a], p.c[a], x[1], y[1], p.u[b], p.v[b], p.c[b], x[2],
                                         y[2], p.u[c], p.v[c], p.c[c], p.clut_x, p.clut_y, page,
                                         (int)((s_gpu.r.gp0_cmd_buf[0] >> 24) & 1));
    else if (textured)
        gr_draw_textured_triangle(x[0], y[0], p.u[a], p.v[a], x[1], y[1], p.u[b], p.v[b], x[2], y[2], p.u[c], p.v[c],
                                  p.clut_x, p.clut_y, page);
    else if (shaded)
        gr_draw_gouraud_triangle(x[0], y[0], p.c[a], x[1], y[1], p.c[b], x[2], y[2], p.c[c]);
    else
        gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], rgb15(p.c[0]));
}

static void gp0_exec_triangle(u32 op) {
    const u32 word0 = s_gpu.r.gp0_cmd_buf[0];
    Poly p;
    decode_poly(op, 3, p);
    if (op & 4) apply_texpage(p.page);
    if (too_big(p, 0, 1, 2)) return;
    hud_shift(p.x, 3);
    add_offset(p);
    if ((op & 0x14) == 0x04) set_modulation(word0);
    set_semi(word0);
    draw_triangle(op, p, 0, 1, 2);
}

// Both halves of a quad, A = (P0, P1, P2) and B = (P1, P2, P3) as the console
// splits it (the first vertex of each is where its colour and texture planes are
// measured from), each drawn unless it was rejected for its size.
static void draw_quad_halves(u32 op, const Poly &p, bool a_ok, bool b_ok) {
    if (a_ok) draw_triangle(op, p, 0, 1, 2);
    if (b_ok) draw_triangle(op, p, 1, 2, 3);
}

// Backdrop stretch of a quad, while native-wide applies and the switch is on.
static void backdrop_stretch(Poly &p) {
    if (ws_get_nw_backdrop() && ws_get_mode() == 2 && gpu_ws_present_native_43() == 0)
        ws_nw_backdrop_stretch_quad(p.x, p.y);
}

// A monochrome quad that is an upright rectangle covering the whole display
// (raw coordinates) is drawn as one flat rectangle.
static bool full_display_quad(const Poly &p) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int height = info.height ? info.height : 240;
    return p.x[2] == p.x[0] && p.x[3] == p.x[1] && p.y[1] == p.y[0] && p.y[3] == p.y[2] && p.x[0] < p.x[1] &&
           p.y[0] < p.y[2] && p.x[0] <= 0 && p.y[0] <= 0 && p.x[1] >= display_width() && p.y[2] >= height;
}

static void gp0_exec_mono_quad(u32 op) {
    const u32 word0 = s_gpu.r.gp0_cmd_buf[0];
    Poly p;
    decode_poly(op, 4, p);
    const bool a_ok = !too_big(p, 0, 1, 2), b_ok = !too_big(p, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    if (full_display_quad(p)) {
        i32 x = p.x[0], w = p.x[1] - p.x[0];
        if (ws_native_wide_active()) {
            const i32 m = ws_nw_offset();
            x -= m;
            w += 2 * m;
        }
        set_semi(word0);
        charge_rect(x + s_gpu.r.draw_offset_x, p.y[0] + s_gpu.r.draw_offset_y, w, p.y[2] - p.y[0],
                    draw_rate(false, op & 2));
        gr_draw_flat_rect(x + s_gpu.r.draw_offset_x, p.y[0] + s_gpu.r.draw_offset_y, w, p.y[2] - p.y[0], rgb15(word0));
        return;
    }
    backdrop_stretch(p);
    hud_shift(p.x, 4);
    add_offset(p);
    set_semi(word0);
    draw_quad_halves(op, p, a_ok, b_ok);
}

// A textured quad that is an upright rectangle whose texture coordinates run
// along its edges one texel a pixel (forwards or backwards) is drawn as a
// rectangle: 1:1 when they run forwards, else mirrored. Those are exactly the
// quads whose two triangles give the rectangle's pixels: every texture
// coordinate is whole, and nothing is dithered (a modulated quad is while
// dithering is on; a rectangle never is). Others are drawn as their triangles.
static bool draw_quad_as_rect(u32 op, const Poly &p) {
    if (!(p.y[0] == p.y[1] && p.y[2] == p.y[3] && p.x[0] == p.x[2] && p.x[1] == p.x[3] && p.u[0] == p.u[2] &&
          p.u[1] == p.u[3] && p.v[0] == p.v[1] && p.v[2] == p.v[3]))
        return false;
    if (s_gpu.r.dither_enabled && !(op & 1)) return false;
    const i32 w = std::abs(p.x[1] - p.x[0]), h = std::abs(p.y[2] - p.y[0]);
    if (w == 0 || h == 0) return false;
    const i32 x = std::min(p.x[0], p.x[1]), y = std::min(p.y[0], p.y[2]);
    const int u_left = p.x[0] < p.x[1] ? p.u[0] : p.u[1], u_right = p.x[0] < p.x[1] ? p.u[1] : p.u[0];
    const int v_top = p.y[0] < p.y[2] ? p.v[0] : p.v[2], v_bottom = p.y[0] < p.y[2] ? p.v[2] : p.v[0];
    if (std::abs(u_right - u_left) != w || std::abs(v_bottom - v_top) != h) return false;
    const u16 page = (u16)(p.page & 0x1FF);
    charge_rect(x, y, w, h, draw_rate(true, op & 2));
    if (u_right - u_left == w && v_bottom - v_top == h)
        gr_draw_textured_rect(x, y, w, h, u_left, v_top, p.clut_x, p.clut_y, page);
    else
        gr_draw_textured_rect_scaled(x, y, w, h, u_left, v_top, u_right, v_bottom, p.clut_x, p.clut_y, page);
    return true;
}

static void gp0_exec_textured_quad(u32 op) {
    const u32 word0 = s_gpu.r.gp0_cmd_buf[0];
    Poly p;
    decode_poly(op, 4, p);
    apply_texpage(p.page);
    const bool a_ok = !too_big(p, 0, 1, 2), b_ok = !too_big(p, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    i32 anchor = 0;
    if (ws_tagged_anchor(&anchor))
        for (int i = 0; i < 4; ++i) p.x[i] = ws_anchor_scale_x(p.x[i], anchor);
    backdrop_stretch(p);
    hud_shift(p.x, 4);
    add_offset(p);
    set_modulation(word0);
    set_semi(word0);
    if (a_ok && b_ok && !s_gpu.r.texture_disable && draw_quad_as_rect(op, p)) return;
    draw_quad_halves(op, p, a_ok, b_ok);
}

static void gp0_exec_shaded_quad(u32 op) {
    const u32 word0 = s_gpu.r.gp0_cmd_buf[0];
    Poly p;
    decode_poly(op, 4, p);
    const bool a_ok = !too_big(p, 0, 1, 2), b_ok = !too_big(p, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    backdrop_stretch(p);
    hud_shift(p.x, 4);
    add_offset(p);
    gpu_diag_shaded_quad(p.x, p.y, p.c);
    set_semi(word0);
    draw_quad_halves(op, p, a_ok, b_ok);
}

static void gp0_exec_shaded_textured_quad(u32 op) {
    const u32 word0 = s_gpu.r.gp0_cmd_buf[0];
    Poly p;
    decode_poly(op, 4, p);
    apply_texpage(p.page);
    const bool a_ok = !too_big(p, 0, 1, 2), b_ok = !too_big(p, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    hud_shift(p.x, 4);
    add_offset(p);
    set_semi(word0);
    draw_quad_halves(op, p, a_ok, b_ok);
}

// ---- lines ----------------------------------------------------------------------------

static bool segment_too_big(i32 x0, i32 y0, i32 x1, i32 y1) {
    return std::abs(x1 - x0) >= 1024 || std::abs(y1 - y0) >= 512;
}

static void gp0_exec_line(u32 op) {
    const u32 *b = s_gpu.r.gp0_cmd_buf;
    const bool shaded = op & 0x10;
    const u32 p0 = b[1], p1 = shaded ? b[3] : b[2];
    const u32 c0 = b[0] & 0xFFFFFF, c1 = shaded ? b[2] & 0xFFFFFF : c0;
    i32 x[2] = {vertex_x(p0), vertex_x(p1)};
    i32 y[2] = {vertex_y(p0), vertex_y(p1)};
    if (segment_too_big(x[0], y[0], x[1], y[1])) return;
    hud_shift(x, 2);
    for (int i = 0; i < 2; ++i) {
        x[i] += s_gpu.r.draw_offset_x;
        y[i] += s_gpu.r.draw_offset_y;
    }
    set_semi(b[0]);
    charge_line(x[0], y[0], x[1], y[1], op & 2);
    if (shaded) gr_draw_shaded_line(x[0], y[0], c0, x[1], y[1], c1);
    else gr_draw_line(x[0], y[0], x[1], y[1], c0);
}

// Polyline words after the command word (intake states 3 and 4).
static void polyline_word(u32 word) {
    if ((word & 0xF000F000u) == 0x50005000u) {
        s_gpu.r.gp0_state = GP0_IDLE;
        return;
    }
    Polyline &pl = s_gpu.polyline;
    if (s_gpu.r.gp0_state == GP0_SHADED_POLYLINE && pl.has_prev == 1) {
        pl.color = word & 0xFFFFFF;
        pl.has_prev = 2;
        return;
    }
    const i32 x = vertex_x(word) + s_gpu.r.draw_offset_x, y = vertex_y(word) + s_gpu.r.draw_offset_y;
    if (pl.has_prev && !segment_too_big(pl.prev_x, pl.prev_y, x, y)) {
        charge_line(pl.prev_x, pl.prev_y, x, y, pl.semi_trans);
        if (s_gpu.r.gp0_state == GP0_SHADED_POLYLINE) gr_draw_shaded_line(pl.prev_x, pl.prev_y, pl.prev_c, x, y, pl.color);
        else gr_draw_line(pl.prev_x, pl.prev_y, x, y, pl.color);
    }
    pl.prev_x = x;
    pl.prev_y = y;
    pl.prev_c = pl.color;
    pl.has_prev = 1;
}

static void polyline_start(u32 word) {
    const u32 op = word >> 24;
    Polyline &pl = s_gpu.polyline;
    pl.semi_trans = (i32)((word >> 25) & 1);
    pl.has_prev = 0;
    pl.color = pl.prev_c = word & 0xFFFFFF;
    set_semi(word);
    s_gpu.r.gp0_state = (op & 0x10) ? GP0_SHADED_POLYLINE : GP0_MONO_POLYLINE;
    gpu_diag_record_command(&word, 1, s_gpu.r.gp0_next_source_addr);
}

// ---- rectangles -----------------------------------------------------------------------

static void gp0_exec_rect(u32 op) {
    const u32 *b = s_gpu.r.gp0_cmd_buf;
    const u32 word0 = b[0];
    const bool textured = op & 4;
    const int size_code = (int)((op >> 3) & 3);  // 0 variable, 1 1x1, 2 8x8, 3 16x16
    i32 x = vertex_x(b[1]), y = vertex_y(b[1]);
    const u32 tex = textured ? b[2] : 0;
    const u32 size_word = textured ? b[3] : b[2];
    i32 w, h;
    if (size_code == 0 && !textured) {
        w = (i32)(size_word & 0xFFFF);
        if (w & 0xFC00) w = 1023;
        h = (i32)(size_word >> 16);
        if (h > 511) h = 511;
    } else if (size_code == 0) {
        w = (i32)(size_word & 0x3FF);
        h = (i32)((size_word >> 16) & 0x1FF);
    } else {
        w = h = size_code == 1 ? 1 : size_code == 2 ? 8 : 16;
    }
    const bool native_wide = ws_get_mode() == 2 && gpu_ws_present_native_43() == 0;
    const bool stretch = ws_stretch_active() && gpu_ws_present_native_43() == 0;
    i32 drawn_w = w;  // width after the X-stretch scaling
    if (!textured) {
        if (native_wide && size_code == 0 && ws_native_wide_active()) {
            GpuDisplayInfo info;
            gpu_get_display_info(&info);
            if (x <= 0 && y <= 0 && x + w >= display_width() && y + h >= info.height) {
                const i32 m = ws_nw_offset();
                x -= m;
                w += 2 * m;
            }
        }
        if (native_wide && size_code != 3) x += ws_nw_hud_shift(x, w);
        x += s_gpu.r.draw_offset_x;
        y += s_gpu.r.draw_offset_y;
        set_semi(word0);
        charge_rect(x, y, w, h, draw_rate(false, op & 2));
        gr_draw_flat_rect(x, y, w, h, rgb15(word0));
        return;
    }
    if (size_code == 0) {
        if (stretch && w != 0) ws_sprite_scale(&x, &drawn_w);
        if (native_wide) x += ws_nw_hud_shift(x, w);
    } else if (stretch) {
        const i32 nw = ws_sprt_fixed_transform(&x, w);
        if (nw != 0 && size_code != 1) drawn_w = nw;
    }
    if (size_code != 0 && size_code != 1 && native_wide) x += ws_nw_hud_shift(x, w);
    if (size_code == 3)
        gpu_ws_bglayer_bg_record(s_gpu.r.gp0_cmd_source_addr, tex >> 16, current_texpage(), word0 & 0xFFFFFF,
                                 s_gpu.r.semi_transparency, (int)((word0 >> 24) & 1));
    x += s_gpu.r.draw_offset_x;
    y += s_gpu.r.draw_offset_y;
    set_modulation(word0);
    set_semi(word0);
    if (s_gpu.r.texture_disable) {
        charge_rect(x, y, drawn_w, h, draw_rate(false, op & 2));
        gr_draw_flat_rect(x, y, drawn_w, h, rgb15(word0));
        return;
    }
    charge_rect(x, y, drawn_w, h, draw_rate(true, op & 2));
    // Flipped in x, the first pixel samples the texel right of u; pixel k then
    // u + 1 - k (a flip in y counts down from v itself).
    const GpuRegs &r = s_gpu.r;
    const int u = (int)(tex & 0xFF) + (r.rect_flip_x ? 1 : 0), v = (int)((tex >> 8) & 0xFF);
    const u32 clut = tex >> 16;
    const u16 clut_x = (u16)((clut & 0x3F) * 16), clut_y = (u16)((clut >> 6) & 0x1FF);
    if (drawn_w != w) {
        // Stretched by the widescreen layer: the flips become corners that run backwards.
        gr_draw_textured_rect_scaled(x, y, drawn_w, h, u, v, r.rect_flip_x ? u - w : u + w,
                                     r.rect_flip_y ? v - h : v + h, clut_x, clut_y, current_texpage());
    } else {
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, rect_texpage());
    }
}

// ---- fill, copy and transfers -------------------------------------------------------

static void gp0_exec_fill() {
    const u32 *b = s_gpu.r.gp0_cmd_buf;
    const int x = (int)(b[1] & 0x3F0), y = (int)((b[1] >> 16) & 0x1FF);
    const int w = (int)(((b[2] & 0x3FF) + 15) & 0x7F0), h = (int)((b[2] >> 16) & 0x1FF);
    const u16 colour = rgb15(b[0]);
    gpu_work((u64)w * (u64)h * COST_FILL);
    gr_fill_rect(x, y, w, h, colour);
    if (ws_native_wide_active() && fb_known((u32)x)) {
        gr_wide_clear((u32)x, y, h, colour);
        gpu_ws_bglayer_emit_reveal((u32)x, y);
    }
}

static void gp0_exec_copy() {
    const u32 *b = s_gpu.r.gp0_cmd_buf;
    const int w = (int)(b[3] & 0x3FF), h = (int)((b[3] >> 16) & 0x1FF);
    gpu_work((u64)(w ? w : 1024) * (u64)(h ? h : 512) * COST_COPY);
    gr_copy_rect((int)(b[1] & 0x3FF), (int)((b[1] >> 16) & 0x1FF), (int)(b[2] & 0x3FF), (int)((b[2] >> 16) & 0x1FF),
                 w ? w : 1024, h ? h : 512);
}

// Destination or source rectangle of a transfer; a zero size field means the full extent.
static VramTransfer decode_transfer(u32 pos, u32 size) {
    VramTransfer t{};
    t.x = (u16)(pos & 0x3FF);
    t.y = (u16)((pos >> 16) & 0x1FF);
    t.w = (u16)(size & 0x3FF ? size & 0x3FF : 1024);
    t.h = (u16)((size >> 16) & 0x1FF ? (size >> 16) & 0x1FF : 512);
    return t;
}

static void gp0_exec_cpu_to_vram() {
    VramTransfer &t = s_gpu.vram_write;
    t = decode_transfer(s_gpu.r.gp0_cmd_buf[1], s_gpu.r.gp0_cmd_buf[2]);
    gpu_diag_upload_begin(t.x, t.y, t.w, t.h);
    s_gpu.r.vram_write_remaining = ((u32)t.w * t.h + 1) / 2;
    s_gpu.r.gp0_state = GP0_IMAGE_WORDS;
}

static void gp0_exec_vram_to_cpu() {
    const VramTransfer &t = s_gpu.vram_read = decode_transfer(s_gpu.r.gp0_cmd_buf[1], s_gpu.r.gp0_cmd_buf[2]);
    gpu_diag_download_begin(t.x, t.y, t.w, t.h);
    gpu_work((u64)t.w * t.h * COST_VRAM_TO_CPU);
    s_gpu.r.vram_read_active = 1;
}

// End of an upload: the renderer takes over the pixels (a packed copy of the
// rectangle), then the text patches may rewrite the area.
static void gp0_commit_cpu_to_vram() {
    const VramTransfer &t = s_gpu.vram_write;
    u16 *out = s_mem.vram_write_pixels;
    for (int j = 0; j < t.h; ++j) {
        const u16 *row = s_mem.vram + ((t.y + j) & (GPU_VRAM_HEIGHT - 1)) * GPU_VRAM_WIDTH;
        for (int i = 0; i < t.w; ++i) *out++ = row[(t.x + i) & (GPU_VRAM_WIDTH - 1)];
    }
    gr_vram_transfer_in(t.x, t.y, t.w, t.h, s_mem.vram_write_pixels);
    s_gpu.r.gp0_state = GP0_IDLE;
    s_gpu.r.vram_write_remaining = 0;
    text_xlate_vram_upload(t.x, t.y, t.w, t.h);
}

// Moves a transfer's position on by one pixel; true when its last row is done.
static bool transfer_advance(VramTransfer &t) {
    if (++t.col < t.w) return false;
    t.col = 0;
    return ++t.row >= t.h;
}

// One image word of an upload: its low then its high half-word.
static void image_word(u32 word) {
    gpu_diag_upload_word(word);
    gpu_work(2 * COST_CPU_TO_VRAM);
    VramTransfer &t = s_gpu.vram_write;
    const GpuRegs &r = s_gpu.r;
    for (int half = 0; half < 2; ++half) {
        const int x = (t.x + t.col) & (GPU_VRAM_WIDTH - 1), y = (t.y + t.row) & (GPU_VRAM_HEIGHT - 1);
        const u16 px = (u16)(half ? word >> 16 : word);
        if (!(r.check_mask_bit && (gr_vram_read(x, y) & 0x8000)))
            s_mem.vram[y * GPU_VRAM_WIDTH + x] = r.set_mask_bit ? (u16)(px | 0x8000) : px;
        if (transfer_advance(t)) {
            gp0_commit_cpu_to_vram();
            return;
        }
    }
    if (--s_gpu.r.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// ---- environment commands -----------------------------------------------------------

// After a drawing-area change: draw also into the wide surface of the framebuffer
// the game now draws into, when native-wide applies and it is a known one.
static void select_wide_target() {
    if (!ws_native_wide_active()) {
        gr_wide_disable_target();
        return;
    }
    const i32 m = ws_nw_offset();
    gr_wide_configure(display_width() + 2 * m, m);
    if (fb_known((u32)s_gpu.r.draw_area_left)) gr_wide_set_target((u32)s_gpu.r.draw_area_left);
    else gr_wide_disable_target();
}

// The frame's range of Y drawing offsets, latched at the next vertical blank.
static void note_draw_offset_y(i32 y) {
    if (s_gpu.doff_cnt == 0 || y < s_gpu.doff_min) s_gpu.doff_min = y;
    if (s_gpu.doff_cnt == 0 || y > s_gpu.doff_max) s_gpu.doff_max = y;
    s_gpu.doff_cnt++;
}

static void gp0_exec_env(u32 op, u32 word) {
    GpuRegs &r = s_gpu.r;
    switch (op) {
    case 0xE1:
        r.texpage_x = (i32)(word & 0xF);
        r.texpage_y = (i32)((word >> 4) & 1);
        r.semi_transparency = (i32)((word >> 5) & 3);
        r.texpage_colors = (i32)((word >> 7) & 3);
        r.dither_enabled = (i32)((word >> 9) & 1);
        r.draw_to_display = (i32)((word >> 10) & 1);
        r.texture_disable = s_gpu.allow_texture_disable ? (i32)((word >> 11) & 1) : 0;
        r.rect_flip_x = (i32)((word >> 12) & 1);
        r.rect_flip_y = (i32)((word >> 13) & 1);
        gr_set_dither(r.dither_enabled);
        break;
    case 0xE2:
        r.texture_window_value = word & 0xFFFFF;
        gr_set_texture_window(r.texture_window_value);
        break;
    case 0xE3:
    case 0xE4:
        if (op == 0xE3) {
            r.draw_area_left = (i32)(word & 0x3FF);
            r.draw_area_top = (i32)((word >> 10) & 0x3FF);
        } else {
            r.draw_area_right = (i32)(word & 0x3FF);
            r.draw_area_bottom = (i32)((word >> 10) & 0x3FF);
        }
        gr_set_draw_area(r.draw_area_left, r.draw_area_top, r.draw_area_right, r.draw_area_bottom);
        select_wide_target();
        break;
    case 0xE5:
        r.draw_offset_x = sext11(word);
        r.draw_offset_y = sext11(word >> 11);
        gr_set_draw_offset(r.draw_offset_x, r.draw_offset_y);
        note_draw_offset_y(r.draw_offset_y);
        break;
    case 0xE6:
        r.set_mask_bit = (i32)(word & 1);
        r.check_mask_bit = (i32)((word >> 1) & 1);
        gr_set_mask_bits(r.set_mask_bit, r.check_mask_bit);
        break;
    default:
        break;
    }
}

// ---- command execution --------------------------------------------------------------

static void gp0_execute_command() {
    const u32 word0 = s_gpu.r.gp0_cmd_buf[0];
    const u32 op = word0 >> 24;
    gpu_diag_record_command(s_gpu.r.gp0_cmd_buf, s_gpu.r.gp0_words_needed, s_gpu.r.gp0_cmd_source_addr);
    ws_note_gp0_command(s_gpu.r.gp0_cmd_buf, s_gpu.r.gp0_cmd_source_addr);
    if (op <= 0x01) {
        if (op == 0x01) gr_clear_clut_cache();  // clear cache
        return;
    }
    if (op == 0x02) {
        gp0_exec_fill();
    } else if (op == 0x1F) {
        // Interrupt request: GPUSTAT bit 24 until GP1(02h); the line rises with the flag.
        if (!s_gpu.warned_gp0[op]) {
            s_gpu.warned_gp0[op] = 1;
            std::fprintf(stderr, "tolvane: GPU GP0 interrupt request (word 0x%08X)\n", word0);
        }
        if (!s_gpu.r.irq1_flag) psx_irq_raise(PSX_IRQ_GPU, 1);
        s_gpu.r.irq1_flag = 1;
    } else if (op < 0x20) {
        // 0x03-0x1E: no operation.
    } else if (op < 0x40) {
        switch (op & 0x1C) {
        case 0x08: gp0_exec_mono_quad(op); break;
        case 0x0C: gp0_exec_textured_quad(op); break;
        case 0x18: gp0_exec_shaded_quad(op); break;
        case 0x1C: gp0_exec_shaded_textured_quad(op); break;
        default: gp0_exec_triangle(op); break;
        }
    } else if (op < 0x60) {
        // A polyline opcode only gets here from a restored half-collected command.
        if (op & 0x08) warn_gp0_once("unimplemented", op, word0);
        else gp0_exec_line(op);
    } else if (op < 0x80) {
        gp0_exec_rect(op);
    } else if (op < 0xA0) {
        gp0_exec_copy();
    } else if (op < 0xC0) {
        gp0_exec_cpu_to_vram();
    } else if (op < 0xE0) {
        gp0_exec_vram_to_cpu();
    } else if (op >= 0xE1 && op <= 0xE6) {
        gp0_exec_env(op, word0);
    } else if (op >= 0xF0 && op <= 0xFE) {
        warn_gp0_once("unknown", op, word0);
    }
    // 0xE0, 0xE7-0xEF and 0xFF: no operation.
}

// Command lengths in words, command word included (0 for one-word commands and
// polylines, which do not collect).
static constexpr u8 gp0_length(u32 op) {
    if (op == 0x02) return 3;
    if (op >= 0x20 && op < 0x40) {
        const int n = op & 8 ? 4 : 3, textured = (op >> 2) & 1, shaded = (op >> 4) & 1;
        return (u8)(1 + n * (1 + textured) + (shaded ? n - 1 : 0));
    }
    if (op >= 0x40 && op < 0x60) return op & 8 ? 0 : op & 0x10 ? 4 : 3;
    if (op >= 0x60 && op < 0x80) return (u8)(2 + ((op >> 2) & 1) + ((op & 0x18) == 0 ? 1 : 0));
    if (op >= 0x80 && op < 0xA0) return 4;
    if (op >= 0xA0 && op < 0xE0) return 3;
    return 0;
}

struct Gp0LengthTable {
    u8 len[256];
    constexpr Gp0LengthTable() : len() {
        for (u32 op = 0; op < 256; ++op) len[op] = gp0_length(op);
    }
};
static constexpr Gp0LengthTable k_gp0_length;

static void gp0_intake(u32 word) {
    GpuRegs &r = s_gpu.r;
    switch (r.gp0_state) {
    case GP0_COLLECTING:
        if (r.gp0_words_collected < 16) r.gp0_cmd_buf[r.gp0_words_collected] = word;
        if (++r.gp0_words_collected >= r.gp0_words_needed) {
            r.gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        return;
    case GP0_IMAGE_WORDS:
        image_word(word);
        return;
    case GP0_MONO_POLYLINE:
    case GP0_SHADED_POLYLINE:
        polyline_word(word);
        return;
    default:
        break;
    }
    const u32 op = word >> 24;
    if ((op & 0xE8) == 0x48) {  // 0x48-0x4F, 0x58-0x5F
        polyline_start(word);
        return;
    }
    r.gp0_cmd_buf[0] = word;
    r.gp0_words_collected = 1;
    r.gp0_cmd_source_addr = r.gp0_next_source_addr;
    const u8 len = k_gp0_length.len[op];
    if (len == 0) {
        r.gp0_words_needed = 1;
        gp0_execute_command();
        return;
    }
    r.gp0_words_needed = len;
    r.gp0_state = GP0_COLLECTING;
}

void gpu_write_gp0(u32 word) {
    const int phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_GPU;
    gpu_diag_count_write();
    gp0_intake(word);
    forget_status();
    g_exec_phase = phase;
}

void gpu_set_gp0_source(u32 address) { s_gpu.r.gp0_next_source_addr = address; }

// A GP0 store names the port as its source, except the BIOS's copy loop at
// 0xBFC38B1C, whose word comes from the RAM word before a0.
static void gp0_port_store(u32 word) {
    u32 source = 0x1F801810;
    const CPUState *cpu = psx_cpu_state();
    if (g_debug_last_store_pc == 0xBFC38B1C && cpu) source = (cpu->gpr[4] - 4) & 0x1FFFFC;
    gpu_set_gp0_source(source);
    gpu_write_gp0(word);
}

// ---- GPUREAD ------------------------------------------------------------------------

u32 gpu_read_gpuread() {
    GpuRegs &r = s_gpu.r;
    if (!r.vram_read_active) return r.gpuread_latch;
    VramTransfer &t = s_gpu.vram_read;
    u32 result = 0;
    for (int half = 0; half < 2; ++half) {
        const int x = (t.x + t.col) & (GPU_VRAM_WIDTH - 1), y = (t.y + t.row) & (GPU_VRAM_HEIGHT - 1);
        result |= (u32)gr_vram_read(x, y) << (16 * half);
        if (transfer_advance(t)) {
            r.vram_read_active = 0;
            forget_status();
            break;
        }
    }
    gpu_diag_download_result(result, !r.vram_read_active);
    r.gpuread_latch = result;
    return result;
}

// ---- GP1 ---------------------------------------------------------------------------

static void remember_framebuffer(u32 x) {
    if (fb_known(x)) return;
    if (s_gpu.ws_fb_n < 4) {
        s_gpu.ws_fb_base[s_gpu.ws_fb_n++] = x;
        return;
    }
    std::copy(s_gpu.ws_fb_base + 1, s_gpu.ws_fb_base + 4, s_gpu.ws_fb_base);
    s_gpu.ws_fb_base[3] = x;
}

static void gp1_info(u32 sub) {
    GpuRegs &r = s_gpu.r;
    switch (sub) {
    case 2: r.gpuread_latch = r.texture_window_value; break;
    case 3: r.gpuread_latch = (u32)(r.draw_area_top << 10 | r.draw_area_left); break;
    case 4: r.gpuread_latch = (u32)(r.draw_area_bottom << 10 | r.draw_area_right); break;
    case 5: r.gpuread_latch = (((u32)r.draw_offset_y << 11) & 0x3FF800u) | ((u32)r.draw_offset_x & 0x7FFu); break;
    case 7: r.gpuread_latch = 2; break;
    case 8: r.gpuread_latch = 0; break;
    default: break;  // 0, 1, 6, 9-15: the latch keeps its value
    }
}

void gpu_write_gp1(u32 word) {
    GpuRegs &r = s_gpu.r;
    const u32 c = (word >> 24) & 0x3F;
    forget_status();  // nothing below reads GPUSTAT
    switch (c) {
    case 0x00:
        gr_init(s_mem.vram);
        reset_state();
        break;
    case 0x01:
        r.gp0_state = GP0_IDLE;
        r.gp0_words_collected = 0;
        r.gp0_words_needed = 0;
        r.vram_write_remaining = 0;
        gr_clear_clut_cache();
        break;
    case 0x02:
        r.irq1_flag = 0;
        break;
    case 0x03:
        if ((word & 1) && !r.display_disabled && ws_get_clear_reveal() && ws_get_mode() == 2)
            for (int i = 0; i < s_gpu.ws_fb_n; ++i) gr_wide_clear_margins(s_gpu.ws_fb_base[i], 0, 512, 0, 3);
        r.display_disabled = (i32)(word & 1);
        break;
    case 0x04:
        r.dma_direction = (i32)(word & 3);
        break;
    case 0x05:
        r.display_area_x = (i32)(word & 0x3FF);
        r.display_area_y = (i32)((word >> 10) & 0x1FF);
        remember_framebuffer((u32)r.display_area_x);
        break;
    case 0x06:
        r.h_display_x1 = (i32)(word & 0xFFF);
        r.h_display_x2 = (i32)((word >> 12) & 0xFFF);
        break;
    case 0x07:
        r.v_display_y1 = (i32)(word & 0x3FF);
        r.v_display_y2 = (i32)((word >> 10) & 0x3FF);
        break;
    case 0x08:
        r.hres1 = (i32)(word & 3);
        r.vres = (i32)((word >> 2) & 1);
        r.video_mode = (i32)((word >> 3) & 1);
        r.display_depth = (i32)((word >> 4) & 1);
        r.vertical_interlace = (i32)((word >> 5) & 1);
        r.hres2 = (i32)((word >> 6) & 1);
        r.reverse_flag = (i32)((word >> 7) & 1);
        report_video_mode();
        break;
    case 0x09:
        s_gpu.allow_texture_disable = (i32)(word & 1);
        break;
    default:
        if (c >= 0x10 && c <= 0x1F) gp1_info(word & 0xF);
        else warn_gp1_once(c, word);  // 0x0A-0x0F, 0x20-0x3F: unused commands
        break;
    }
}

// ---- GPUSTAT -----------------------------------------------------------------------

// Simulates a vertical blank every thousandth GPUSTAT read, for guests that
// busy-wait on the status register (PSX_POLLHACK_VBLANK).
static void gpustat_poll_aid() {
    static int s_pollhack = -1;
    if (++s_gpu.gpustat_polls < POLLS_PER_SIMULATED_VBLANK) return;
    s_gpu.gpustat_polls = 0;
    if (s_pollhack < 0) s_pollhack = env_switch_one("PSX_POLLHACK_VBLANK");
    if (!s_pollhack) return;
    s_gpu.r.lcf ^= 1;
    g_pollhack_vblank_count++;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    event_ring_record_aux(EVR_DEQ, 16, 0xFFFFFFFFu);
}

// The scanline being scanned out (GPUSTAT bit 31): 0 during the vertical blank
// and borders, else the line's parity, or the field in 480-line interlaced
// mode. Scanlines are counted from the one that ends the vertical display range
// (GP1(07h) Y2), where the video timing's vertical blank begins; an empty range
// counts as the reset one.
static u32 drawing_odd_lines() {
    const GpuRegs &r = s_gpu.r;
    u32 y1 = (u32)r.v_display_y1, y2 = (u32)r.v_display_y2;
    if (y1 >= y2) y1 = 0x10, y2 = 0x100;
    const VideoPosition at = video_position(psx_cycle_count);
    const u32 line = (y2 + at.line) % ((r.video_mode & 1) ? 314u : 263u);
    if (line < y1 || line >= y2) return 0;
    if (r.vres && r.vertical_interlace) return (u32)(r.lcf & 1);
    return line & 1;
}

u32 gpu_read_gpustat() {
    gpustat_poll_aid();
    return gpu_peek_gpustat();
}

// GPUSTAT bits 0-30 from the registers.
static u32 status_from_registers() {
    const GpuRegs &r = s_gpu.r;
    u32 s = 0;
    s |= (u32)(r.texpage_x & 0xF);
    s |= (u32)(r.texpage_y & 1) << 4;
    s |= (u32)(r.semi_transparency & 3) << 5;
    s |= (u32)(r.texpage_colors & 3) << 7;
    s |= (u32)(r.dither_enabled & 1) << 9;
    s |= (u32)(r.draw_to_display & 1) << 10;
    s |= (u32)(r.set_mask_bit & 1) << 11;
    s |= (u32)(r.check_mask_bit & 1) << 12;
    s |= (u32)(r.vertical_interlace ? r.interlace_field & 1 : 1) << 13;
    s |= (u32)(r.reverse_flag & 1) << 14;
    s |= (u32)(r.texture_disable & 1) << 15;
    s |= (u32)(r.hres2 & 1) << 16;
    s |= (u32)(r.hres1 & 3) << 17;
    s |= (u32)(r.vres & 1) << 19;
    s |= (u32)(r.video_mode & 1) << 20;
    s |= (u32)(r.display_depth & 1) << 21;
    s |= (u32)(r.vertical_interlace & 1) << 22;
    s |= (u32)(r.display_disabled & 1) << 23;
    s |= (u32)(r.irq1_flag & 1) << 24;
    s |= 1u << 26;  // ready for a command word
    s |= (u32)(r.vram_read_active & 1) << 27;
    s |= 1u << 28;  // ready for a DMA block
    // The data request follows the DMA direction: off, the FIFO's room (never
    // full here), bit 28 towards GP0, bit 27 towards GPUREAD.
    switch (r.dma_direction & 3) {
    case 1: s |= 1u << 25; break;
    case 2: s |= (s >> 28 & 1) << 25; break;
    case 3: s |= (s >> 27 & 1) << 25; break;
    default: break;
    }
    s |= (u32)(r.dma_direction & 3) << 29;
    return s;
}

// While the GPU draws it takes no command (bit 26) and asks for no DMA block
// (bit 28), except that during an upload it asks while its FIFO has room.
static u32 busy_status(u32 s) {
    s &= ~(1u << 26);
    if (!(s_gpu.r.gp0_state == GP0_IMAGE_WORDS && now_fp() + UPLOAD_FIFO_FP >= s_gpu.busy_fp)) s &= ~(1u << 28);
    if ((s_gpu.r.dma_direction & 3) == 2) s = (s & ~(1u << 25)) | (s >> 28 & 1) << 25;
    return s;
}

u32 gpu_peek_gpustat() {
    if (PSX_UNLIKELY(!s_gpu.status_kept)) {
        s_gpu.status_word = status_from_registers();
        s_gpu.status_kept = 1;
    }
    u32 s = s_gpu.status_word;
    if (PSX_UNLIKELY(now_fp() < s_gpu.busy_fp)) s = busy_status(s);
    return s | drawing_odd_lines() << 31;
}

u32 gpu_port_read(u32 addr, int width) {
    return io_lane_of(addr <= 0x1F801813 ? gpu_read_gpuread() : gpu_read_gpustat(), addr, width);
}

void gpu_port_write(u32 addr, u32 value, int width) {
    const u32 word = io_bus_word(addr, value, width);
    if (addr <= 0x1F801813) gp0_port_store(word);
    else gpu_write_gp1(word);
}

// ---- display and VRAM queries ---------------------------------------------------------

void gpu_get_display_info(GpuDisplayInfo *out) {
    if (!out) return;
    const GpuRegs &r = s_gpu.r;
    int h = r.v_display_y1 < r.v_display_y2 ? r.v_display_y2 - r.v_display_y1 : 240;
    if (r.vres) h *= 2;
    out->x = r.display_area_x;
    out->y = r.display_area_y;
    out->width = display_width();
    out->height = std::min(h, 512);
    out->is_24bit = r.display_depth & 1;
    out->disabled = r.display_disabled;
}

void gpu_get_draw_area(GpuDrawArea *out) {
    if (!out) return;
    const GpuRegs &r = s_gpu.r;
    out->left = r.draw_area_left;
    out->top = r.draw_area_top;
    out->right = r.draw_area_right;
    out->bottom = r.draw_area_bottom;
    out->offset_x = r.draw_offset_x;
    out->offset_y = r.draw_offset_y;
}

const u16 *gpu_get_vram() { return s_mem.vram; }
u16 *gpu_get_vram_ptr() { return s_mem.vram; }
int gpu_get_vram_bytes() { return (int)sizeof(s_mem.vram); }

u16 gpu_vram_peek(int x, int y) {
    if ((u32)x >= (u32)GPU_VRAM_WIDTH || (u32)y >= (u32)GPU_VRAM_HEIGHT) return 0;
    if (!s_started) return s_mem.vram[(size_t)y * GPU_VRAM_WIDTH + (size_t)x];  // the cleared CPU copy
    return gr_vram_read(x, y);
}

// ---- displayed pixels and the screen colour model ---------------------------------------

void gpu_set_screen_kind(int kind) {
    if (kind < SCREEN_RAW || kind > SCREEN_TRINITRON) kind = SCREEN_RAW;
    if (kind == s_gpu.screen_kind_cfg) return;
    s_gpu.screen_kind_cfg = kind;
    s_gpu.screen_lut_init = 0;
}

// The table for the configured kind, or PSX_SCREEN's when it names one (read at
// every rebuild). Raw, a failed creation and a pass-through table mean none.
static void rebuild_screen_lut() {
    s_gpu.screen_lut_init = 1;
    color_lut_destroy(s_gpu.screen_lut);
    s_gpu.screen_lut = nullptr;
    i32 kind = s_gpu.screen_kind_cfg;
    if (const char *env = std::getenv("PSX_SCREEN")) screen_kind_from_name(env, &kind);
    if (kind == SCREEN_RAW) return;
    const ColorLutParams params = {kind, -1.0, 0};
    ColorLut *lut = color_lut_create(&params);
    if (lut && color_lut_is_passthrough(lut)) {
        color_lut_destroy(lut);
        lut = nullptr;
    }
    s_gpu.screen_lut = lut;
}

// A row byte of VRAM: rows are little-endian 16-bit words, byte k of a row is the
// low byte of word k/2 when k is even, else its high byte.
static u8 vram_row_byte(const u16 *row, u32 k) {
    const u16 w = row[(k & 2047u) >> 1];
    return (u8)(k & 1 ? w >> 8 : w);
}

static void display_pixel(const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b) {
    if (info->is_24bit) {
        const u16 *row = s_mem.vram + (size_t)((u32)(y + info->y) & (GPU_VRAM_HEIGHT - 1)) * GPU_VRAM_WIDTH;
        const u32 k = 2u * ((u32)info->x & (GPU_VRAM_WIDTH - 1)) + 3u * (u32)x;
        *r = vram_row_byte(row, k);
        *g = vram_row_byte(row, k + 1);
        *b = vram_row_byte(row, k + 2);
        return;
    }
    const u16 p = s_mem.vram[(size_t)((u32)(info->y + y) & (GPU_VRAM_HEIGHT - 1)) * GPU_VRAM_WIDTH +
                             ((u32)(info->x + x) & (GPU_VRAM_WIDTH - 1))];
    if (!s_gpu.screen_lut_init) rebuild_screen_lut();
    if (s_gpu.screen_lut) {
        color_lut_map555(s_gpu.screen_lut, p, r, g, b);
        return;
    }
    *r = color_lut_expand5(p);
    *g = color_lut_expand5(p >> 5);
    *b = color_lut_expand5(p >> 10);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b) {
    u8 pr, pg, pb;
    display_pixel(info, x, y, &pr, &pg, &pb);
    if (r) *r = pr;
    if (g) *g = pg;
    if (b) *b = pb;
}

u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y) {
    u8 r, g, b;
    display_pixel(info, x, y, &r, &g, &b);
    return 0xFF000000u | (u32)r << 16 | (u32)g << 8 | b;
}

// Pixels a scanline shows: the horizontal display range in dots of the current
// mode (video clocks per dot 10, 8, 5, 4, or 7 at 368), rounded to a multiple of
// 4 as the console rounds it, and no more than the mode's width.
static int display_visible_width() {
    static constexpr int k_clocks_per_dot[4] = {10, 8, 5, 4};
    const GpuRegs &r = s_gpu.r;
    const int per_dot = r.hres2 ? 7 : k_clocks_per_dot[r.hres1 & 3];
    const int range = r.h_display_x2 - r.h_display_x1;
    if (range <= 0) return 0;
    return std::min(display_width(), (range / per_dot + 2) & ~3);
}

int gpu_read_display(u32 *out, int pitch_bytes, const GpuDisplayInfo *info, int w, int h, int scale) {
    if (!out || !info || w <= 0 || h <= 0 || scale < 1) return 0;
    const int s = scale;
    if (!info->is_24bit && s > 1 && gr_scale() == s) {
        gr_render_display_hires(out, pitch_bytes, info->x, info->y, w, h);
    } else {
        for (int y = 0; y < h; ++y) {
            u32 *row = (u32 *)((u8 *)out + (size_t)y * (size_t)s * (size_t)pitch_bytes);
            for (int x = 0; x < w; ++x) {
                const u32 px = gpu_display_pixel_argb(info, x, y);
                for (int k = 0; k < s; ++k) row[x * s + k] = px;
            }
            for (int k = 1; k < s; ++k)
                std::memcpy((u8 *)row + (size_t)k * (size_t)pitch_bytes, row, (size_t)w * (size_t)s * 4);
        }
    }
    const int shown = std::min(w, display_visible_width());
    if (shown < w)
        for (int y = 0; y < h * s; ++y) {
            u32 *row = (u32 *)((u8 *)out + (size_t)y * (size_t)pitch_bytes);
            std::fill(row + shown * s, row + w * s, 0xFF000000u);
        }
    return s;
}

// ---- save-state blocks ------------------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "the block is copied as the host stores it");

// GpuSnapshot: the register, intake and transfer state, packed, little-endian.
struct __attribute__((packed)) GpuSnapshot {
    i32 texpage_x, texpage_y, semi_transparency, texpage_colors;
    i32 dither_enabled, draw_to_display;
    // E1 bits 11-13 (texture disable, the rectangle flips), then GP1(09h) bit 0
    // (older blocks: 0 or 1)
    i32 texture_disable;
    u32 texture_window_value;
    i32 set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
    i32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    i32 draw_offset_x, draw_offset_y;
    i32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled;
    i32 irq1_flag, dma_direction, lcf;
    i32 display_area_x, display_area_y;
    i32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    u32 gpuread_latch;
    i32 gp0_state;
    u32 gp0_cmd_buf[16];
    i32 gp0_words_collected, gp0_words_needed;
    u32 gp0_next_source_addr, gp0_cmd_source_addr;
    u16 polyline_color;  // polyline colours at 15 bits
    i32 polyline_prev_x, polyline_prev_y;
    u16 polyline_prev_c;
    i32 polyline_semi_trans, polyline_has_prev;
    u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    u32 vram_write_remaining;
    i32 vram_read_active;
    u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
};
static_assert(sizeof(GpuSnapshot) == 276);
static_assert(offsetof(GpuSnapshot, gpuread_latch) == 136 && offsetof(GpuSnapshot, gp0_cmd_buf) == 144);
static_assert(offsetof(GpuSnapshot, polyline_color) == 224 && offsetof(GpuSnapshot, polyline_prev_x) == 226);
static_assert(offsetof(GpuSnapshot, vram_write_x) == 244 && offsetof(GpuSnapshot, vram_read_active) == 260);

int gpu_snapshot_bytes() { return (int)sizeof(GpuSnapshot); }

void gpu_snapshot_write(u8 *out) {
    if (!out) return;
    const GpuRegs &r = s_gpu.r;
    const Polyline &pl = s_gpu.polyline;
    const VramTransfer &w = s_gpu.vram_write, &rd = s_gpu.vram_read;
    GpuSnapshot b;
    b.texpage_x = r.texpage_x;
    b.texpage_y = r.texpage_y;
    b.semi_transparency = r.semi_transparency;
    b.texpage_colors = r.texpage_colors;
    b.dither_enabled = r.dither_enabled;
    b.draw_to_display = r.draw_to_display;
    b.texture_disable =
        r.texture_disable | r.rect_flip_x << 1 | r.rect_flip_y << 2 | s_gpu.allow_texture_disable << 3;
    b.texture_window_value = r.texture_window_value;
    b.set_mask_bit = r.set_mask_bit;
    b.check_mask_bit = r.check_mask_bit;
    b.interlace_field = r.interlace_field;
    b.reverse_flag = r.reverse_flag;
    b.draw_area_left = r.draw_area_left;
    b.draw_area_top = r.draw_area_top;
    b.draw_area_right = r.draw_area_right;
    b.draw_area_bottom = r.draw_area_bottom;
    b.draw_offset_x = r.draw_offset_x;
    b.draw_offset_y = r.draw_offset_y;
    b.hres1 = r.hres1;
    b.hres2 = r.hres2;
    b.vres = r.vres;
    b.video_mode = r.video_mode;
    b.display_depth = r.display_depth;
    b.vertical_interlace = r.vertical_interlace;
    b.display_disabled = r.display_disabled;
    b.irq1_flag = r.irq1_flag;
    b.dma_direction = r.dma_direction;
    b.lcf = r.lcf;
    b.display_area_x = r.display_area_x;
    b.display_area_y = r.display_area_y;
    b.h_display_x1 = r.h_display_x1;
    b.h_display_x2 = r.h_display_x2;
    b.v_display_y1 = r.v_display_y1;
    b.v_display_y2 = r.v_display_y2;
    b.gpuread_latch = r.gpuread_latch;
    b.gp0_state = r.gp0_state;
    for (int i = 0; i < 16; ++i) b.gp0_cmd_buf[i] = r.gp0_cmd_buf[i];
    b.gp0_words_collected = r.gp0_words_collected;
    b.gp0_words_needed = r.gp0_words_needed;
    b.gp0_next_source_addr = r.gp0_next_source_addr;
    b.gp0_cmd_source_addr = r.gp0_cmd_source_addr;
    b.polyline_color = rgb15(pl.color);
    b.polyline_prev_x = pl.prev_x;
    b.polyline_prev_y = pl.prev_y;
    b.polyline_prev_c = rgb15(pl.prev_c);
    b.polyline_semi_trans = pl.semi_trans;
    b.polyline_has_prev = pl.has_prev;
    b.vram_write_x = w.x;
    b.vram_write_y = w.y;
    b.vram_write_w = w.w;
    b.vram_write_h = w.h;
    b.vram_write_col = w.col;
    b.vram_write_row = w.row;
    b.vram_write_remaining = r.vram_write_remaining;
    b.vram_read_active = r.vram_read_active;
    b.vram_read_x = rd.x;
    b.vram_read_y = rd.y;
    b.vram_read_w = rd.w;
    b.vram_read_h = rd.h;
    b.vram_read_col = rd.col;
    b.vram_read_row = rd.row;
    std::memcpy(out, &b, sizeof b);
}

static bool in_range(i32 v, i32 lo, i32 hi) { return v >= lo && v <= hi; }
static bool is_flag(i32 v) { return v == 0 || v == 1; }

// A transfer rectangle inside VRAM; running: a real rectangle with the position
// inside it, else the values a finished or never started one leaves.
static bool transfer_ok(u16 x, u16 y, u16 w, u16 h, u16 col, u16 row, bool running) {
    if (x >= GPU_VRAM_WIDTH || y >= GPU_VRAM_HEIGHT || w > GPU_VRAM_WIDTH || h > GPU_VRAM_HEIGHT) return false;
    if (running) return w >= 1 && h >= 1 && col < w && row < h;
    return col <= w && row <= h;
}

// Whether the block holds values this GPU could have written: every field in its
// range, the intake consistent with its state (a half-collected command has the
// length of its opcode, so the next word lands inside the command buffer), and
// a running transfer's position and word count inside its rectangle.
static bool snapshot_valid(const GpuSnapshot &b) {
    const bool regs = in_range(b.texpage_x, 0, 15) && is_flag(b.texpage_y) && in_range(b.semi_transparency, 0, 3) &&
                      in_range(b.texpage_colors, 0, 3) && is_flag(b.dither_enabled) && is_flag(b.draw_to_display) &&
                      in_range(b.texture_disable, 0, 15) && b.texture_window_value <= 0xFFFFFu && is_flag(b.set_mask_bit) &&
                      is_flag(b.check_mask_bit) && is_flag(b.interlace_field) && is_flag(b.reverse_flag) &&
                      in_range(b.draw_area_left, 0, 1023) && in_range(b.draw_area_top, 0, 1023) &&
                      in_range(b.draw_area_right, 0, 1023) && in_range(b.draw_area_bottom, 0, 1023) &&
                      in_range(b.draw_offset_x, -1024, 1023) && in_range(b.draw_offset_y, -1024, 1023) &&
                      in_range(b.hres1, 0, 3) && is_flag(b.hres2) && is_flag(b.vres) && is_flag(b.video_mode) &&
                      is_flag(b.display_depth) && is_flag(b.vertical_interlace) && is_flag(b.display_disabled) &&
                      is_flag(b.irq1_flag) && in_range(b.dma_direction, 0, 3) && is_flag(b.lcf) &&
                      in_range(b.display_area_x, 0, GPU_VRAM_WIDTH - 1) &&
                      in_range(b.display_area_y, 0, GPU_VRAM_HEIGHT - 1) && in_range(b.h_display_x1, 0, 0xFFF) &&
                      in_range(b.h_display_x2, 0, 0xFFF) && in_range(b.v_display_y1, 0, 0x3FF) &&
                      in_range(b.v_display_y2, 0, 0x3FF);
    if (!regs) return false;

    const i32 state = b.gp0_state;
    if (!in_range(state, GP0_IDLE, GP0_SHADED_POLYLINE)) return false;
    const i32 got = b.gp0_words_collected, need = b.gp0_words_needed;
    if (!in_range(got, 0, 16) || !in_range(need, 0, 16)) return false;
    if (state == GP0_COLLECTING && !(got >= 1 && got < need && need == k_gp0_length.len[b.gp0_cmd_buf[0] >> 24]))
        return false;

    const i32 pmax = state == GP0_MONO_POLYLINE ? 1 : 2;
    if (!in_range(b.polyline_has_prev, 0, pmax) || !is_flag(b.polyline_semi_trans) ||
        !in_range(b.polyline_prev_x, -2048, 2047) || !in_range(b.polyline_prev_y, -2048, 2047) ||
        b.polyline_color > 0x7FFF || b.polyline_prev_c > 0x7FFF)
        return false;

    const bool uploading = state == GP0_IMAGE_WORDS;
    if (!transfer_ok(b.vram_write_x, b.vram_write_y, b.vram_write_w, b.vram_write_h, b.vram_write_col,
                     b.vram_write_row, uploading))
        return false;
    if (uploading) {
        const u32 done = (u32)b.vram_write_row * b.vram_write_w + b.vram_write_col;
        const u32 total = ((u32)b.vram_write_w * b.vram_write_h + 1) / 2;
        if ((done & 1) || b.vram_write_remaining != total - done / 2) return false;
    } else if (b.vram_write_remaining != 0) {
        return false;
    }
    return is_flag(b.vram_read_active) && transfer_ok(b.vram_read_x, b.vram_read_y, b.vram_read_w, b.vram_read_h,
                                                      b.vram_read_col, b.vram_read_row, b.vram_read_active == 1);
}

// ---- co-simulation view ------------------------------------------------------------------
// The register block without its two source-address fields, and the same
// state as "name value" text, for comparing this GPU with another model.

static constexpr int COSIM_BYTES = 268;
static constexpr size_t COSIM_SOURCE_AT = offsetof(GpuSnapshot, gp0_next_source_addr);
static_assert(COSIM_BYTES == sizeof(GpuSnapshot) - 8 && COSIM_SOURCE_AT == 216);

int gpu_cosim_snapshot_bytes() { return COSIM_BYTES; }

void gpu_cosim_snapshot_write(u8 *out) {
    if (!out) return;
    u8 b[sizeof(GpuSnapshot)];
    gpu_snapshot_write(b);
    std::memcpy(out, b, COSIM_SOURCE_AT);
    std::memcpy(out + COSIM_SOURCE_AT, b + COSIM_SOURCE_AT + 8, sizeof b - COSIM_SOURCE_AT - 8);
}

#define GPU_COSIM_REGISTER_FIELDS(F)                                                                            \
    F(texpage_x) F(texpage_y) F(semi_transparency) F(texpage_colors) F(dither_enabled) F(draw_to_display)       \
    F(texture_disable) F(texture_window_value) F(set_mask_bit) F(check_mask_bit) F(interlace_field)             \
    F(reverse_flag) F(draw_area_left) F(draw_area_top) F(draw_area_right) F(draw_area_bottom) F(draw_offset_x) \
    F(draw_offset_y) F(hres1) F(hres2) F(vres) F(video_mode) F(display_depth) F(vertical_interlace)             \
    F(display_disabled) F(irq1_flag) F(dma_direction) F(lcf) F(display_area_x) F(display_area_y)               \
    F(h_display_x1) F(h_display_x2) F(v_display_y1) F(v_display_y2) F(gpuread_latch) F(gp0_state)
#define GPU_COSIM_INTAKE_FIELDS(F)                                                                               \
    F(gp0_words_collected) F(gp0_words_needed) F(gp0_next_source_addr) F(gp0_cmd_source_addr) F(polyline_color) \
    F(polyline_prev_x) F(polyline_prev_y) F(polyline_prev_c) F(polyline_semi_trans) F(polyline_has_prev)        \
    F(vram_write_x) F(vram_write_y) F(vram_write_w) F(vram_write_h) F(vram_write_col) F(vram_write_row)         \
    F(vram_write_remaining) F(vram_read_active) F(vram_read_x) F(vram_read_y) F(vram_read_w) F(vram_read_h)     \
    F(vram_read_col) F(vram_read_row)

// Zero-extension of a field: signed fields from 32 bits, unsigned ones as stored.
static u64 cosim_value(i32 v) { return (u32)v; }
static u64 cosim_value(u32 v) { return v; }
static u64 cosim_value(u16 v) { return v; }

void gpu_cosim_dump(char *buf, u32 size) {
    if (!buf || size < 1) return;
    GpuSnapshot b;
    gpu_snapshot_write(reinterpret_cast<u8 *>(&b));
    buf[0] = 0;
    u32 pos = 0;
    bool full = false;
    // One bounded step (n: what the formatter returned); the text stops at the
    // first step that does not fit.
    auto step = [&](int n) {
        if (n < 0) {
            buf[0] = 0;
            full = true;
        } else if ((u32)n >= size - pos) {
            full = true;
        } else {
            pos += (u32)n;
        }
    };
#define GPU_COSIM_ITEM(name) \
    if (!full) step(std::snprintf(buf + pos, size - pos, " %s %llx", #name, (unsigned long long)cosim_value(b.name)));
    GPU_COSIM_REGISTER_FIELDS(GPU_COSIM_ITEM)
    for (int i = 0; i < 16 && !full; ++i) step(std::snprintf(buf + pos, size - pos, " gp0_cmd_buf%d %08x", i, b.gp0_cmd_buf[i]));
    GPU_COSIM_INTAKE_FIELDS(GPU_COSIM_ITEM)
#undef GPU_COSIM_ITEM
    if (!full && pos + 1 < size) {
        buf[pos] = '\n';
        buf[pos + 1] = 0;
    }
}

int gpu_snapshot_read(const u8 *in, int size) {
    if (!in || size != (int)sizeof(GpuSnapshot)) return 0;
    GpuSnapshot b;
    std::memcpy(&b, in, sizeof b);
    if (!snapshot_valid(b)) return 0;
    forget_status();
    GpuRegs &r = s_gpu.r;
    Polyline &pl = s_gpu.polyline;
    VramTransfer &w = s_gpu.vram_write, &rd = s_gpu.vram_read;
    r.texpage_x = b.texpage_x;
    r.texpage_y = b.texpage_y;
    r.semi_transparency = b.semi_transparency;
    r.texpage_colors = b.texpage_colors;
    r.dither_enabled = b.dither_enabled;
    r.draw_to_display = b.draw_to_display;
    r.texture_disable = b.texture_disable & 1;
    r.rect_flip_x = (b.texture_disable >> 1) & 1;
    r.rect_flip_y = (b.texture_disable >> 2) & 1;
    s_gpu.allow_texture_disable = (b.texture_disable >> 3) & 1;
    r.texture_window_value = b.texture_window_value;
    r.set_mask_bit = b.set_mask_bit;
    r.check_mask_bit = b.check_mask_bit;
    r.interlace_field = b.interlace_field;
    r.reverse_flag = b.reverse_flag;
    r.draw_area_left = b.draw_area_left;
    r.draw_area_top = b.draw_area_top;
    r.draw_area_right = b.draw_area_right;
    r.draw_area_bottom = b.draw_area_bottom;
    r.draw_offset_x = b.draw_offset_x;
    r.draw_offset_y = b.draw_offset_y;
    r.hres1 = b.hres1;
    r.hres2 = b.hres2;
    r.vres = b.vres;
    r.video_mode = b.video_mode;
    r.display_depth = b.display_depth;
    r.vertical_interlace = b.vertical_interlace;
    r.display_disabled = b.display_disabled;
    r.irq1_flag = b.irq1_flag;
    r.dma_direction = b.dma_direction;
    r.lcf = b.lcf;
    r.display_area_x = b.display_area_x;
    r.display_area_y = b.display_area_y;
    r.h_display_x1 = b.h_display_x1;
    r.h_display_x2 = b.h_display_x2;
    r.v_display_y1 = b.v_display_y1;
    r.v_display_y2 = b.v_display_y2;
    r.gpuread_latch = b.gpuread_latch;
    r.gp0_state = b.gp0_state;
    for (int i = 0; i < 16; ++i) r.gp0_cmd_buf[i] = b.gp0_cmd_buf[i];
    r.gp0_words_collected = b.gp0_words_collected;
    r.gp0_words_needed = b.gp0_words_needed;
    r.gp0_next_source_addr = b.gp0_next_source_addr;
    r.gp0_cmd_source_addr = b.gp0_cmd_source_addr;
    pl.color = rgb24(b.polyline_color);
    pl.prev_x = b.polyline_prev_x;
    pl.prev_y = b.polyline_prev_y;
    pl.prev_c = rgb24(b.polyline_prev_c);
    pl.semi_trans = b.polyline_semi_trans;
    pl.has_prev = b.polyline_has_prev;
    w = {b.vram_write_x, b.vram_write_y, b.vram_write_w, b.vram_write_h, b.vram_write_col, b.vram_write_row};
    r.vram_write_remaining = b.vram_write_remaining;
    r.vram_read_active = b.vram_read_active;
    rd = {b.vram_read_x, b.vram_read_y, b.vram_read_w, b.vram_read_h, b.vram_read_col, b.vram_read_row};
    // The renderer keeps its own copy of the drawing state; give it the restored one.
    gr_set_draw_area(r.draw_area_left, r.draw_area_top, r.draw_area_right, r.draw_area_bottom);
    gr_set_draw_offset(r.draw_offset_x, r.draw_offset_y);
    gr_set_mask_bits(r.set_mask_bit, r.check_mask_bit);
    gr_set_texture_window(r.texture_window_value);
    gr_set_dither(r.dither_enabled);
    gr_clear_clut_cache();  // the cache is read again from the restored VRAM
    report_video_mode();
    return 1;
}

// VRAM as its own section, read and written through the renderer (which keeps
// its own copies current) by way of the upload staging buffer. Before the
// first start-up no renderer holds VRAM: the block is the CPU copy.
int vram_snapshot_bytes() { return (int)sizeof(s_mem.vram); }

void vram_snapshot_write(u8 *out) {
    if (!s_started) {
        std::memcpy(out, s_mem.vram, sizeof s_mem.vram);
        return;
    }
    gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, s_mem.vram_write_pixels);
    std::memcpy(out, s_mem.vram_write_pixels, sizeof s_mem.vram_write_pixels);
}

int vram_snapshot_read(const u8 *in, int size) {
    if (!in || size != (int)sizeof(s_mem.vram)) return 0;
    if (!s_started) {
        std::memcpy(s_mem.vram, in, sizeof s_mem.vram);
        return 1;
    }
    std::memcpy(s_mem.vram_write_pixels, in, sizeof s_mem.vram_write_pixels);
    gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, s_mem.vram_write_pixels);
    return 1;
}

// ---- widescreen layer entry points kept here ---------------------------------------------

int gpu_ws_fb_list(u32 out[4]) {
    for (int i = 0; i < s_gpu.ws_fb_n; ++i) out[i] = s_gpu.ws_fb_base[i];
    return s_gpu.ws_fb_n;
}
