// Widescreen layer: modes and engagement, the tag table, the census, the
// guest-code hooks, the draw-time transforms and the background-layer columns.
// See widescreen.h for the families of functions. All state is one record of
// module statics (plus the few shared globals the renderers and the debug
// server read), at its start-up value at process start and never saved in save
// states. Emulation thread only.
//
// Frame stamps are unsigned 32-bit: "F - stamp <= N" is a wrapping difference,
// and stamps never set hold -1000 so they count as long ago. Ratio and margin
// arithmetic is 64-bit: an aspect from the debug server is unbounded.
#include "gpu/widescreen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/cpu_state.h"
#include "core/env_switch.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/mdec.h"

namespace {

// Decides for each frame whether the picture is widened or shown at 4:3, and supplies the margins,
// shifts and scale factors that go with that answer. Mode 1 squeezes X by the ratio xnum/xden;
// mode 2 keeps X and adds a margin on both sides. Feeds from the GTE, tagged packets and GP0
// commands set frame stamps, and gpu_ws_present_native_43 turns those stamps into the verdict.
// ws_note_gp0_command has to run before a command's transforms, because they read the words and
// source address it stores. Setters that change the hook sites end in refresh_site_filter, which
// republishes the shared filter.
constexpr u32 NO_SOURCE = 0xFFFFFFFFu;
// At frame 0 the wrapping difference to this value is 1000, well outside the widest window tested
// here (45 frames), so nothing looks recent at start-up.
constexpr u32 LONG_AGO = (u32)-1000;
// Must stay a power of two: slot numbers are wrapped with TAG_SLOTS - 1, both when a tag is stored
// and when it is looked up.
constexpr int TAG_SLOTS = 4096;
constexpr int TAG_PROBES = 8;
// A power of two, because the running sequence number is masked with CENSUS_SIZE - 1 to find its
// record.
constexpr u32 CENSUS_SIZE = 2097152;
constexpr int SITE_CAP = 64;
constexpr int BACKDROP_SITE_CAP = 16;
constexpr int IMM_CAP = 8;
// A power of two for the same masking; it also divides 2^32, so the slot order survives a wrap of
// the 32-bit sequence counter.
constexpr u32 RING_SIZE = 512;
// One entry for each 15-bit CLUT id, so an index masked with 0x7FFF stays in bounds.
constexpr u32 CLUT_ENTRIES = 32768;
constexpr i64 MARGIN_LIMIT = 1024;  // a margin beyond any VRAM width is cut here

// Entries are not cleared when they age: one counts as live only while its frame stamp is at most
// two frames old. Since a used slot does not go back to address 0, an empty slot in a probe run
// proves that the key is not stored further along.
struct WsTagEntry {
    u32 addr;  // physical packet address, word aligned; 0 = empty
    u32 frame;
    i32 value;
};

// PCs are stored already masked with PSX_PHYS_MASK, so a lookup has to mask its PC the same way. n
// stays within 0 to SITE_CAP.
struct SiteTable {
    u32 pc[SITE_CAP];
    i32 n;
};

struct BglayerClutEntry {
    u32 texpage;
    u32 colour;
    u8 semi;
    u8 flags;  // bit 0 recorded, bit 1 raw texture
};

}  // namespace

i32 g_ws_tex_edge_pct = 0;
// The sign selects the action in psx_ws_backdrop_value: positive widens the value by that much,
// negative replaces it with a fixed extreme, zero leaves it alone.
i32 g_ws_bd_margin = 0;
// One-shot flag: psx_ws_backdrop_value reads and clears it, and while it is set that call adds no
// ring entry of its own.
i32 g_ws_bd_from_interp = 0;
u32 g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
// Bit N is set when primary opcode N may be a site; g_ws_site_functs does the same for the
// function field of opcode 0.
u64 g_ws_site_ops = 0;
u64 g_ws_site_functs = 0;
// Goes up each time the filter is rebuilt and skips 0 when it wraps, so 0 can stand for "nothing
// seen yet".
u32 g_ws_site_epoch = 1;
// 4096 bits, one per instruction word of a 16 KB window. PCs 16 KB apart share a bit, so a set bit
// only means "maybe" and the exact table still has to be searched.
u32 g_ws_site_pc_filter[128] = {};
i32 g_dbg_mode = 0;
u32 g_dbg_lo = 0, g_dbg_hi = 0;
u16 g_dbg_clut = 0;
i32 g_dbg_match_n = 0, g_dbg_match_tagged = 0;
u32 g_bdg_src_lo = 0, g_bdg_src_hi = 0;

// Plain data only: init_state clears the record with memset, so a member with a constructor or its
// own cleanup must not be added. The record owns two heap blocks, census and bg_clut; cur_words is
// borrowed.
static struct WsState {
    // configuration
    u32 mode;
    i32 cfg_num, cfg_den;
    // The X squeeze as a reduced fraction. It is 1/1 outside mode 1, and code tests xnum == xden
    // to learn that no squeeze applies.
    i64 xnum, xden;
    u32 anchor_addr;
    i32 hud_sprt, full_2d, gte_game_mode_cfg, clear_reveal;
    // A negative margin_override means none is set; zero is a real override that forces a margin
    // of 0.
    i32 margin_override, cull_guard_pixels;
    i32 nw_hud_corners, nw_hud_tag_rects;
    // Half-open range of physical packet addresses. lo >= hi, as at start-up, means the range is
    // empty.
    u32 left_hud_lo, left_hud_hi;
    i32 nw_backdrop, nw_flat_backdrop, nw_phase_backdrop, nw_textured_edges;
    i32 auto_cull_on_cfg, auto_backdrop_on_cfg;
    // engagement counters
    u32 gte_frame, gte_count, gte_prev_verts;
    // The "last" stamps hold the newest frame that reached a threshold. The "sust" stamps move
    // only when the frame just before reached it too, so a single busy frame does not count as
    // sustained.
    u32 last_gte_stamp, last_world3d_stamp, sust_world3d_stamp;
    u32 last_tag_stamp, last_3d_stamp;
    u32 ovh_frame, ovh_count, ovh_prev;
    u32 last_ovh_stamp, sust_ovh_stamp;
    u32 fmv_frame_cache;
    i32 fmv_cached;
    i32 force_2d;  // -1 not read yet
    // the command being executed
    const u32 *cur_words;
    // Source address of the command's first word, or NO_SOURCE when it has none; tag lookups and
    // address-range tests then fail.
    u32 cur_src;
    // census
    i32 census_on;
    WsCensusRecord *census;
    u64 census_seq;
    // guest-code sites
    SiteTable bias, slti, negsub, vxrange, depth;
    u32 bound_pc[SITE_CAP], bound_word[SITE_CAP];
    i32 bound_n;
    u32 backdrop_pc[BACKDROP_SITE_CAP];
    i32 backdrop_n;
    i32 cull_w[IMM_CAP], cull_w_n, cull_h[IMM_CAP], cull_h_n;
    WsBackdropRingEntry bd_ring[RING_SIZE];
    u32 bd_ring_seq;
    // draw-time state
    u32 bg_phase_frame;
    i32 bg_phase_over;
    u32 bdg_src_frame;
    i32 dbg_match_n, dbg_match_tagged;
    // background layer
    u32 bg_layer_base, bg_layer_stride, bg_layer_count, bg_ring_base, bg_ring_cols;
    u32 bg_map_size_addr, bg_layer_stride_addr, bg_packet_cap, bg_native_cols;
    i32 bg_hostside, bg_reloc, bg_freshfix;
    u32 bg_emit_calls, bg_emit_tiles, bg_refill_cols;
    BglayerClutEntry *bg_clut;
    WsTagEntry tags[TAG_SLOTS];
} s_ws;

static void init_state() {
    WsState &s = s_ws;
    // Both blocks must be freed before the memset, which would otherwise wipe the only pointers to
    // them. On the first use the pointers are null and free does nothing.
    std::free(s.census);
    std::free(s.bg_clut);
    std::memset(&s, 0, sizeof s);
    s.cfg_num = 4;
    s.cfg_den = 3;
    s.xnum = s.xden = 1;
    s.margin_override = -1;
    // No early frame equals this value, so the first use in any frame, frame 0 included, takes the
    // "new frame" path and fills the per-frame caches.
    s.gte_frame = s.ovh_frame = s.fmv_frame_cache = s.bg_phase_frame = s.bdg_src_frame = 0xFFFFFFFFu;
    s.last_gte_stamp = s.last_world3d_stamp = s.sust_world3d_stamp = LONG_AGO;
    s.last_tag_stamp = s.last_3d_stamp = s.last_ovh_stamp = s.sust_ovh_stamp = LONG_AGO;
    s.force_2d = -1;
    s.cur_src = NO_SOURCE;
    s.cull_w[0] = 320;
    s.cull_w[1] = 321;
    s.cull_w_n = 2;
    s.cull_h[0] = 224;
    s.cull_h[1] = 241;
    s.cull_h_n = 2;
    s.bg_layer_base = 0x800971F8u;
    s.bg_layer_stride = 84;
    s.bg_layer_count = 3;
    s.bg_ring_base = 0x800A21B8u;
    s.bg_ring_cols = 64;
    s.bg_map_size_addr = 0x800CD338u;
    s.bg_layer_stride_addr = 0x8008EC10u;
    s.bg_packet_cap = 1000;
    s.bg_native_cols = 21;
    s.bg_freshfix = 1;
}

// The statics start zero: the first use puts the start-up values in.
static bool s_ws_ready = false;
// Helpers that read s_ws directly count on an earlier ws() call in the same path. Code that can be
// the first to run must come through here, or it sees an all-zero record with, for example, xden
// still 0.
static inline WsState &ws() {
    if (PSX_UNLIKELY(!s_ws_ready)) {
        s_ws_ready = true;
        init_state();
    }
    return s_ws;
}

static void refresh_site_filter();

// Also restores shared globals that live outside the record. The site epoch is not set back:
// refresh_site_filter advances it, so a reader that compares epochs notices that the tables are
// now empty.
void gpu_ws_reset_for_tests() {
    s_ws_ready = true;
    init_state();
    g_ws_tex_edge_pct = 0;
    g_ws_bd_margin = 0;
    g_ws_bd_from_interp = 0;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
    g_dbg_mode = 0;
    g_dbg_lo = g_dbg_hi = 0;
    g_dbg_clut = 0;
    g_dbg_match_n = g_dbg_match_tagged = 0;
    g_bdg_src_lo = g_bdg_src_hi = 0;
    refresh_site_filter();
}

// ---- small helpers -------------------------------------------------------------------

static inline u32 frame_stamp() { return (u32)s_frame_count; }
static inline bool within(u32 stamp, u32 n) { return frame_stamp() - stamp <= n; }
static inline i32 flag(i32 on) { return on != 0 ? 1 : 0; }
// The left shift drops all bits above bit 10, so a packed vertex word can be passed as it is;
// shifting back copies the sign. 0x7FF gives -1 and 0x400 gives -1024.
static inline i32 sext11(u32 v) { return (i32)(v << 21) >> 21; }
static inline i32 clamp32(i64 v) { return (i32)std::clamp<i64>(v, INT32_MIN, INT32_MAX); }

static int display_width() {
    int w = 320, pal = 0;
    gpu_get_video_mode(&w, &pal);
    return w;
}

// Signed division rounding half away from zero (c > 0).
static inline i64 div_round(i64 d, i64 c) { return d >= 0 ? (d + c / 2) / c : -((c / 2 - d) / c); }

// Euclid's method. The caller passes two positive numbers, so the result is at least 1 and can be
// used as a divisor.
static inline i64 gcd64(i64 a, i64 b) {
    while (b != 0) {
        const i64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A guest word, halfword or byte from RAM (any mirror) or the scratchpad, read
// without bus side effects; 0 (and *ok = false) anywhere else.
static u32 peek(u32 addr, int size, bool *ok = nullptr) {
    const u32 p = addr & PSX_PHYS_MASK;
    const u8 *base = nullptr;
    u32 off = 0;
    // The 8 MB window holds repeated images of RAM, and the mask folds each onto the real memory.
    // A read that would run past the end of RAM is refused rather than wrapped to the start.
    if (p < 0x800000u) {
        base = memory_get_ram_ptr();
        off = p & (PSX_RAM_SIZE - 1);
        if (off + (u32)size > PSX_RAM_SIZE) base = nullptr;
    } else if (p >= 0x1F800000u && p + (u32)size <= 0x1F800000u + PSX_SCRATCHPAD_SIZE) {
        base = memory_get_scratchpad_ptr();
        off = p - 0x1F800000u;
    }
    if (ok) *ok = base != nullptr;
    if (!base) return 0;
    u32 v = 0;
    // Copies into the low bytes of a zeroed word, so shorter reads come back zero-extended and
    // callers cast when they need a sign. This relies on a little-endian host; an unaligned
    // address is no problem for memcpy.
    std::memcpy(&v, base + off, (size_t)size);
    return v;
}

// ---- configuration -------------------------------------------------------------------

void gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode) {
    // A num or den of zero or less falls back to 4 or 3, so later divisions by cfg_den have a
    // positive divisor.
    WsState &s = ws();
    s.mode = (u32)mode;
    s.cfg_num = num <= 0 ? 4 : num;
    s.cfg_den = den <= 0 ? 3 : den;
    // The factor is (4/3) / (num/den). For 16:9 a is 36, b is 48 and their divisor 12, which
    // leaves 3/4: each X distance shrinks to three quarters, and a display stretched to 16:9
    // restores it.
    if (s.mode == 1) {
        const i64 a = 4 * (i64)s.cfg_den, b = 3 * (i64)s.cfg_num;
        const i64 g = gcd64(a, b);
        s.xnum = a / g;
        s.xden = b / g;
    } else {
        s.xnum = s.xden = 1;
    }
    s.anchor_addr = anchor_addr;
    s.hud_sprt = hud_sprt;
    refresh_site_filter();
}

void gpu_ws_set_full_2d(i32 on) { ws().full_2d = flag(on); }
void gpu_ws_set_gte_game_mode(i32 on) { ws().gte_game_mode_cfg = flag(on); }
void gpu_ws_set_clear_reveal(i32 on) { ws().clear_reveal = flag(on); }
void gpu_ws_set_cull_guard_pixels(i32 px) { ws().cull_guard_pixels = std::clamp(px, 0, 256); }
void gpu_ws_set_margin_override(i32 px) { ws().margin_override = px; }
void gpu_ws_set_nw_hud_corners(i32 on) { ws().nw_hud_corners = flag(on); }
void gpu_ws_set_nw_hud_tag_rects(i32 on) { ws().nw_hud_tag_rects = flag(on); }
// Masking lets a range given with segment bits be compared with the physical form of the command's
// source address.
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi) {
    ws().left_hud_lo = lo & PSX_PHYS_MASK;
    s_ws.left_hud_hi = hi & PSX_PHYS_MASK;
}
void gpu_ws_set_nw_backdrop(i32 on) { ws().nw_backdrop = flag(on); }
void gpu_ws_set_nw_flat_backdrop(i32 on) { ws().nw_flat_backdrop = flag(on); }
i32 gpu_ws_nw_flat_backdrop_enabled() { return ws().nw_flat_backdrop; }
void gpu_ws_set_nw_phase_backdrop(i32 on) { ws().nw_phase_backdrop = flag(on); }
void gpu_ws_set_nw_textured_edges(i32 on, i32 pct) {
    ws().nw_textured_edges = flag(on);
    g_ws_tex_edge_pct = pct;
}
// The refresh is needed because these switches add opcodes to the interpreter's filter.
void gpu_ws_set_auto_hooks(i32 cull_on, i32 backdrop_on) {
    ws().auto_cull_on_cfg = flag(cull_on);
    s_ws.auto_backdrop_on_cfg = flag(backdrop_on);
    refresh_site_filter();
}

u32 ws_get_mode() { return ws().mode; }
u32 ws_get_anchor_addr() { return ws().anchor_addr; }
int ws_stretch_active() { return ws().xnum != s_ws.xden; }
int ws_get_nw_backdrop() { return ws().nw_backdrop; }
int ws_get_clear_reveal() { return ws().clear_reveal; }

// ---- engagement ----------------------------------------------------------------------

static bool force_2d() {
    WsState &s = ws();
    // The environment is read once and the answer kept, so changing the variable while running has
    // no effect until the state is reset.
    if (PSX_UNLIKELY(s.force_2d < 0)) s.force_2d = env_switch_one("PSX_WS_FORCE_2D");
    return s.force_2d != 0;
}

// The scene rule alone (the debug record's "scene" flag leaves out the overhang part).
static bool scene_signal() {
    const WsState &s = ws();
    // Projection keeps a scene alive for 45 frames, but only in GTE game mode; a sprite tag keeps
    // it alive for just 2. Either one is enough.
    return (s.gte_game_mode_cfg && within(s.last_gte_stamp, 45)) || within(s.last_tag_stamp, 2);
}

// 1: a movie frame (24-bit display or MDEC in the last 30 frames), decided once per frame.
static int movie_frame() {
    WsState &s = ws();
    const u32 f = frame_stamp();
    // Caching per frame means each caller in a frame gets the same answer, even if the display
    // mode changes or a decode starts halfway through it.
    if (f != s.fmv_frame_cache) {
        s.fmv_frame_cache = f;
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        s.fmv_cached = info.is_24bit ? 1 : (mdec_recently_active(30) != 0);
    }
    return s.fmv_cached;
}

// Returns 1 when the frame should keep its native 4:3 shape. Mode 0 returns 0 as well, so a 0 here
// does not prove that widening is on: callers also need the mode or the ratio.
int gpu_ws_present_native_43() {
    WsState &s = ws();
    if (s.mode == 0) return 0;
    if (!s.full_2d && !force_2d()) {
        bool scene = scene_signal();
        // Outside GTE game mode the scene signal can only come from tags, and that is not enough
        // alone: polygons must also have reached past the screen edges in two successive frames,
        // the later one at most 6 frames ago.
        if (!s.gte_game_mode_cfg && !within(s.sust_ovh_stamp, 6)) scene = false;
        if (!scene) return 1;
    }
    // The movie test comes last and applies to full-2D and forced-2D set-ups too, so a movie goes
    // back to 4:3 whatever those switches say.
    return movie_frame();
}

// Extra pixels on each side of a picture w wide: w * (3*num - 4*den) / (8*den), rounded to
// nearest. At 16:9 and w = 320, e is 12 and (3840 + 36) / 72 gives 53. An aspect of 4:3 or
// narrower gives 0.
static i64 margin64(i64 w) {
    const WsState &s = ws();
    const i64 e = 3 * (i64)s.cfg_num - 4 * (i64)s.cfg_den;
    if (e <= 0) return 0;
    return std::min((w * e + 4 * (i64)s.cfg_den) / (8 * (i64)s.cfg_den), MARGIN_LIMIT);
}

i32 ws_margin_for_width(i32 w) { return (i32)margin64(w); }

int ws_native_wide_active() { return ws().mode == 2 && gpu_ws_present_native_43() == 0; }
i32 ws_nw_offset() { return ws_native_wide_active() ? (i32)margin64(display_width()) : 0; }
int ws_nw_extra() { return 2 * ws_nw_offset(); }

// ---- tag table -----------------------------------------------------------------------

static bool tag_find(u32 key, i32 *value) {
    if (key == 0) return false;  // never inserted: an empty slot is not a match
    const WsState &s = s_ws;
    // Keys are word aligned, so the low two bits carry nothing and are dropped. Lookup and
    // insertion must use the same home slot and the same 8 probes.
    const u32 home = (key >> 2) & (TAG_SLOTS - 1);
    for (int i = 0; i < TAG_PROBES; ++i) {
        const WsTagEntry &e = s.tags[(home + i) & (TAG_SLOTS - 1)];
        // A two-frame window lets a packet tagged in one frame still match when it is drawn one or
        // two frames later, while older tags on a reused address are ignored.
        if (e.addr == key && within(e.frame, 2)) {
            if (value) *value = e.value;
            return true;
        }
    }
    return false;
}

// The current command's tag: its first word's source address, or the word before it.
static bool cur_tagged(i32 *value = nullptr) {
    const WsState &s = ws();
    if (s.mode == 0 || s.cur_src == NO_SOURCE) return false;
    // The word before is tried first, so a tag there wins over one on the command word itself. A
    // source of 0x80100004 is looked up as 0x100000 and then as 0x100004; the mask also folds the
    // RAM images together.
    return tag_find((s.cur_src - 4) & 0x1FFFFCu, value) || tag_find(s.cur_src & 0x1FFFFCu, value);
}

// Takes the packet address from guest register 4 and tags it with the signed low halfword found at
// anchor_addr. Address 0 is ignored because 0 marks an empty slot.
void psx_ws_sprite_tag(CPUState *cpu) {
    WsState &s = ws();
    if (s.mode == 0 || s.anchor_addr == 0 || !cpu) return;
    const u32 key = cpu->gpr[4] & 0x1FFFFCu;
    if (key == 0) return;
    const i32 value = (i16)(cpu->read_word(s.anchor_addr) & 0xFFFF);
    const u32 f = frame_stamp();
    const u32 home = (key >> 2) & (TAG_SLOTS - 1);
    // Slot choice in three steps: the first probe that holds this key or is empty; else, from the
    // last probe backwards, one whose tag is over two frames old; else the home slot, whose entry
    // is overwritten. Reusing the key's own slot keeps one entry per key.
    int slot = -1;
    for (int i = 0; i < TAG_PROBES && slot < 0; ++i) {
        const WsTagEntry &e = s.tags[(home + i) & (TAG_SLOTS - 1)];
        if (e.addr == key || e.addr == 0) slot = i;
    }
    for (int i = TAG_PROBES - 1; i >= 1 && slot < 0; --i)
        if (f - s.tags[(home + i) & (TAG_SLOTS - 1)].frame > 2) slot = i;
    if (slot < 0) slot = 0;
    s.last_tag_stamp = f;
    s.tags[(home + (u32)slot) & (TAG_SLOTS - 1)] = WsTagEntry{key, f, value};
}

// ---- feeds ---------------------------------------------------------------------------

void psx_ws_note_gte_project(u32 n) {
    WsState &s = ws();
    const u32 f = frame_stamp();
    if (f != s.gte_frame) {
        // The previous count is kept only if the last projection was in the frame directly before;
        // after a gap it is reported as 0.
        s.gte_prev_verts = s.gte_frame + 1 == f ? s.gte_count : 0;
        s.gte_count = 0;
        s.gte_frame = f;
    }
    s.gte_count += n;
    // Vertices are counted in each mode, but stamps move only in GTE game mode and once the frame
    // has at least 3, one triangle's worth.
    if (!s.gte_game_mode_cfg || s.gte_count < 3) return;
    s.last_gte_stamp = f;
    // Runs once per frame, when the count reaches 48. If frames 100 and 101 both get there, frame
    // 101 sets sust_world3d_stamp to 101.
    if (s.gte_count >= 48 && s.last_world3d_stamp != f) {
        if (s.last_world3d_stamp + 1 == f) s.sust_world3d_stamp = f;
        s.last_world3d_stamp = f;
    }
}

void gpu_ws_begin_linked_list() {}

// Vertex i's X of a polygon command (words of opcode op).
static inline i32 poly_vertex_x(const u32 *b, u32 op, int i) {
    // Words from one vertex to the next: the position, plus a texture word if bit 2 is set, plus a
    // colour word if bit 4 is set. Opcode 0x34 has a stride of 3, so its X values are in words 1,
    // 4 and 7.
    const int stride = 1 + ((op & 4) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
    return sext11(b[1 + i * stride]);
}

static void poly_x_range(const u32 *b, u32 op, i32 *lo, i32 *hi) {
    const int n = (op & 8) ? 4 : 3;
    *lo = *hi = poly_vertex_x(b, op, 0);
    for (int i = 1; i < n; ++i) {
        const i32 x = poly_vertex_x(b, op, i);
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
    }
}

static void note_overhang(const u32 *b, u32 op) {
    WsState &s = s_ws;
    i32 lo, hi;
    poly_x_range(b, op, &lo, &hi);
    // Up to 24 pixels past either edge is tolerated. At a width of 320 a polygon counts only if it
    // goes below -24 or above 344.
    if (!(lo < -24 || hi > display_width() + 24)) return;
    const u32 f = frame_stamp();
    if (f != s.ovh_frame) {
        s.ovh_prev = s.ovh_frame + 1 == f ? s.ovh_count : 0;
        s.ovh_frame = f;
        s.ovh_count = 1;
        return;
    }
    // The fourth overhanging polygon stamps the frame; the second and third only raise the count.
    // As with the GTE stamps, two frames in a row are needed before the sustained stamp moves.
    if (++s.ovh_count >= 4 && s.last_ovh_stamp != f) {
        if (s.last_ovh_stamp + 1 == f) s.sust_ovh_stamp = f;
        s.last_ovh_stamp = f;
    }
}

static void census_record(const u32 *b, u32 op) {
    WsState &s = s_ws;
    // The buffer is allocated on the first recorded command, so an unused census costs no memory.
    // If that fails the census switches itself off instead of trying again at each command.
    if (!s.census) {
        s.census = (WsCensusRecord *)std::calloc(CENSUS_SIZE, sizeof(WsCensusRecord));
        if (!s.census) {
            s.census_on = 0;
            return;
        }
    }
    WsCensusRecord &r = s.census[s.census_seq & (CENSUS_SIZE - 1)];
    r.frame = frame_stamp();
    r.src_addr = s.cur_src;
    r.cam_x = (i16)peek(0x1F800176u, 2);
    r.cam_y = (i16)peek(0x1F800186u, 2);
    r.x = (i16)sext11(b[1]);
    r.y = (i16)sext11(b[1] >> 16);
    i32 lo = r.x, hi = r.x;
    // Only polygons get a real X range. Lines and rectangles keep xmin and xmax equal to the first
    // X, so a rectangle's width does not show in the record.
    if (op < 0x40) poly_x_range(b, op, &lo, &hi);
    r.xmin = (i16)lo;
    r.xmax = (i16)hi;
    GpuDrawArea a;
    gpu_get_draw_area(&a);
    r.base_x = (i16)a.left;
    r.opcode = (u8)op;
    r.tagged = cur_tagged() ? 1 : 0;
    s.census_seq++;
}

// The first Gouraud polygon (0x30-0x3F) ends the background phase for the rest of the frame; the
// next frame starts a new one.
void ws_bg_phase_note(u32 opcode) {
    WsState &s = ws();
    const u32 f = frame_stamp();
    if (f != s.bg_phase_frame) {
        s.bg_phase_frame = f;
        s.bg_phase_over = 0;
    }
    if (opcode >= 0x30 && opcode <= 0x3F) s.bg_phase_over = 1;
}

void ws_note_gp0_command(const u32 *words, u32 source_addr) {
    WsState &s = ws();
    // Only the pointer is kept, so the words must stay valid while the command's transforms run.
    // Both fields are set first because cur_tagged and census_record below read them.
    s.cur_words = words;
    s.cur_src = source_addr;
    const u32 op = words[0] >> 24;
    ws_bg_phase_note(op);
    if (op >= 0x30 && op <= 0x3F) s.last_3d_stamp = frame_stamp();
    // Tagged polygons are left out of the overhang count, so only untagged ones can supply that
    // sign of a wide scene.
    if (op >= 0x20 && op <= 0x3F && !cur_tagged()) note_overhang(words, op);
    if (s.census_on && op >= 0x20 && op <= 0x7F) census_record(words, op);
}

// ---- status and census ---------------------------------------------------------------

void gpu_ws_get_debug(WsDebugInfo *out) {
    if (!out) return;
    const WsState &s = ws();
    out->stretch_active = s.xnum != s.xden;
    out->native_43 = gpu_ws_present_native_43();
    out->stretch_engaged = out->stretch_active && !out->native_43;
    out->scene = s.full_2d || force_2d() || scene_signal();
    out->x_margin = psx_ws_x_margin();
    out->xnum = clamp32(s.xnum);
    out->xden = clamp32(s.xden);
    out->mode = (i32)s.mode;
    out->nw_extra = ws_nw_extra();
    out->frame = s_frame_count;
    out->last_tag_stamp = s.last_tag_stamp;
    out->last_3d_stamp = s.last_3d_stamp;
    out->gte_prev_verts = s.gte_prev_verts;
    out->sust_world3d_stamp = s.sust_world3d_stamp;
    out->ovh_prev = s.ovh_prev;
    out->sust_ovh_stamp = s.sust_ovh_stamp;
}

// Returns the new setting. Turning the census off keeps the records and the sequence number, so
// they can still be dumped and recording can go on later.
i32 gpu_ws_census_set(i32 on) { return ws().census_on = flag(on); }
u64 gpu_ws_census_seq() { return ws().census_seq; }

i32 gpu_ws_census_allocated() { return ws().census != nullptr; }

i32 gpu_ws_census_write(u32 frame_lo, u32 frame_hi, FILE *f) {
    const WsState &s = ws();
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    if (!s.census) return 0;
    // Only the newest CENSUS_SIZE records still exist. With a sequence of 2097160 the loop starts
    // at 8, the oldest one left, and writes in recording order. Both frame bounds are inclusive.
    const u64 n = std::min<u64>(s.census_seq, CENSUS_SIZE);
    i32 rows = 0;
    for (u64 q = s.census_seq - n; q < s.census_seq; ++q) {
        const WsCensusRecord &r = s.census[q & (CENSUS_SIZE - 1)];
        if (r.frame < frame_lo || r.frame > frame_hi) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x, r.y,
                     r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
        rows++;
    }
    return rows;
}

i32 gpu_ws_census_dump(u32 frame_lo, u32 frame_hi, const char *path) {
    if (!gpu_ws_census_allocated()) return 0;
    FILE *f = path ? std::fopen(path, "we") : nullptr;
    if (!f) {
        std::fprintf(stderr, "tolvane: census dump %s: %s\n", path ? path : "(null)", std::strerror(errno));
        return -1;
    }
    const i32 rows = gpu_ws_census_write(frame_lo, frame_hi, f);
    // Buffered rows may reach the disk only at the close, so a failed close, for instance on a
    // full disk, is reported as -1 and not as a row count.
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "tolvane: census dump %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    return rows;
}

// ---- site tables ---------------------------------------------------------------------

static void set_sites(SiteTable &t, const u32 *pcs, i32 n) {
    // Entries beyond SITE_CAP are dropped without notice, and a null list empties the table. Each
    // call replaces the earlier list; nothing is appended.
    t.n = std::clamp(n, 0, SITE_CAP);
    if (!pcs) t.n = 0;
    for (i32 i = 0; i < t.n; ++i) t.pc[i] = pcs[i] & PSX_PHYS_MASK;
}

static bool in_table(const u32 *pcs, i32 n, u32 pc) {
    const u32 p = pc & PSX_PHYS_MASK;
    for (i32 i = 0; i < n; ++i)
        if (pcs[i] == p) return true;
    return false;
}

static void filter_add(const u32 *pcs, i32 n) {
    // For PC 0x12344, bits 7-13 select word 70 and bits 2-6 select bit 17. PC 0x16344 lands on the
    // same bit.
    for (i32 i = 0; i < n; ++i) g_ws_site_pc_filter[(pcs[i] >> 7) & 127] |= 1u << ((pcs[i] >> 2) & 31);
}

// The interpreter's filter: which primary opcodes may be sites, and which PCs
// any configured table holds.
static void refresh_site_filter() {
    const WsState &s = ws();
    u64 ops = 0, functs = 0;
    auto bit = [&](int op) { ops |= 1ull << op; };
    std::fill(std::begin(g_ws_site_pc_filter), std::end(g_ws_site_pc_filter), 0u);
    if (s.bias.n) bit(8), bit(9);
    if (s.slti.n || s.depth.n) bit(10), bit(11);
    if (s.vxrange.n) bit(11);
    if (s.negsub.n) bit(0), functs |= 3ull << 34;  // SUB, SUBU
    if (s.bound_n) bit(15);
    if (s.backdrop_n) bit(41);
    // The automatic rules add opcodes but no PCs, since their sites are found from the code
    // itself. A clear PC bit therefore rules out only the configured tables.
    if (s.auto_cull_on_cfg) bit(1), bit(10), bit(11);
    if (s.auto_backdrop_on_cfg) bit(0), bit(8), bit(9), functs |= 1ull << 33 | 1ull << 37;  // ADDU, OR
    filter_add(s.bias.pc, s.bias.n);
    filter_add(s.slti.pc, s.slti.n);
    filter_add(s.negsub.pc, s.negsub.n);
    filter_add(s.vxrange.pc, s.vxrange.n);
    filter_add(s.depth.pc, s.depth.n);
    filter_add(s.bound_pc, s.bound_n);
    filter_add(s.backdrop_pc, s.backdrop_n);
    // Published only after the whole scan, then the epoch moves, so the new masks are in place by
    // the time the epoch shows a change.
    g_ws_site_ops = ops;
    g_ws_site_functs = functs;
    if (++g_ws_site_epoch == 0) g_ws_site_epoch = 1;
}

void gpu_ws_set_explicit_cull_sites(const u32 *bias, i32 bias_n, const u32 *slti, i32 slti_n) {
    set_sites(ws().bias, bias, bias_n);
    set_sites(s_ws.slti, slti, slti_n);
    refresh_site_filter();
}
void gpu_ws_set_negsub_cull_sites(const u32 *sites, i32 n) {
    set_sites(ws().negsub, sites, n);
    refresh_site_filter();
}
void gpu_ws_set_vxrange_cull_sites(const u32 *sites, i32 n) {
    set_sites(ws().vxrange, sites, n);
    refresh_site_filter();
}
void gpu_ws_set_depth_cull_sites(const u32 *sites, i32 n) {
    set_sites(ws().depth, sites, n);
    refresh_site_filter();
}

// A site here is a PC together with the instruction word expected there, so the entry stops
// matching when other code is loaded at that address. Two entries may share a PC with different
// words. If either list is null the table is emptied.
void gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, i32 n) {
    WsState &s = ws();
    s.bound_n = (pcs && words) ? std::clamp(n, 0, SITE_CAP) : 0;
    for (i32 i = 0; i < s.bound_n; ++i) {
        s.bound_pc[i] = pcs[i] & PSX_PHYS_MASK;
        s.bound_word[i] = words[i];
    }
    refresh_site_filter();
}

// At most 16 PCs are kept, but the return value is the count asked for: passing 20 stores 16 and
// returns 20.
i32 psx_ws_set_backdrop_sites(const u32 *pcs, i32 n) {
    WsState &s = ws();
    s.backdrop_n = 0;
    if (pcs && n > 0) {
        const i32 k = std::min(n, BACKDROP_SITE_CAP);
        for (i32 i = 0; i < k; ++i) s.backdrop_pc[i] = pcs[i] & PSX_PHYS_MASK;
        s.backdrop_n = k;
    }
    refresh_site_filter();
    return n;
}

// A null or empty list leaves the current values for that axis in place, so one axis can be
// changed without the other.
void gpu_ws_set_cull_imms(const i32 *w, i32 wn, const i32 *h, i32 hn) {
    WsState &s = ws();
    if (w && wn > 0) {
        s.cull_w_n = std::min(wn, IMM_CAP);
        std::copy(w, w + s.cull_w_n, s.cull_w);
    }
    if (h && hn > 0) {
        s.cull_h_n = std::min(hn, IMM_CAP);
        std::copy(h, h + s.cull_h_n, s.cull_h);
    }
    refresh_site_filter();  // the automatic cull answers depend on the immediates
}

i32 psx_ws_is_cull_bias_site(u32 pc) { return in_table(ws().bias.pc, s_ws.bias.n, pc); }
i32 psx_ws_is_cull_slti_site(u32 pc) { return in_table(ws().slti.pc, s_ws.slti.n, pc); }
i32 psx_ws_is_cull_negsub_site(u32 pc) { return in_table(ws().negsub.pc, s_ws.negsub.n, pc); }
i32 psx_ws_is_cull_vxrange_site(u32 pc) { return in_table(ws().vxrange.pc, s_ws.vxrange.n, pc); }
i32 psx_ws_is_cull_depth_site(u32 pc) { return in_table(ws().depth.pc, s_ws.depth.n, pc); }
i32 psx_ws_is_backdrop_site(u32 pc) { return in_table(ws().backdrop_pc, s_ws.backdrop_n, pc); }

i32 psx_ws_is_signed_x_bound_site(u32 pc, u32 word) {
    const WsState &s = ws();
    const u32 p = pc & PSX_PHYS_MASK;
    for (i32 i = 0; i < s.bound_n; ++i)
        if (s.bound_pc[i] == p && s.bound_word[i] == word) return 1;
    return 0;
}

static bool imm_in(const i32 *t, i32 n, i32 imm) { return std::find(t, t + n, imm) != t + n; }
i32 psx_ws_is_cull_w_imm(i32 imm) { return imm_in(ws().cull_w, s_ws.cull_w_n, imm); }
i32 psx_ws_auto_cull_on() { return ws().auto_cull_on_cfg; }
i32 psx_ws_backdrop_preload() {
    return ws().auto_backdrop_on_cfg && s_ws.mode == 2 && gpu_ws_present_native_43() == 0;
}

// ---- hooks ---------------------------------------------------------------------------

i32 psx_ws_x_margin() {
    const WsState &s = ws();
    // The override wins over everything below, including mode 0 and frames shown at 4:3.
    if (s.margin_override >= 0) return s.margin_override;
    const int native_43 = gpu_ws_present_native_43();
    if (s.mode == 2 && !native_43) return clamp32(margin64(display_width()) + s.cull_guard_pixels);
    if (s.xnum == s.xden || native_43) return 0;
    // Undoes the squeeze on each half of a 320-pixel view: 160 pixels become 160 * xden / xnum,
    // and the difference is the margin. At 3/4 that is (160 + 1) / 3 = 53. An aspect narrower than
    // 4:3 makes it negative.
    return clamp32(((s.xden - s.xnum) * 160 + s.xnum / 2) / s.xnum);
}

// Stands in for an "x < 0" test with the edge moved out by the margin: with 53, x = -53 gives 0
// and -54 gives 1. The 64-bit compare avoids overflow at the ends of the range.
i32 psx_ws_cull_bltz(i32 x) { return (i64)x < -(i64)psx_ws_x_margin(); }
i32 psx_ws_cull_slti(i32 x, i32 bound) { return (i64)x < (i64)bound + psx_ws_x_margin(); }

i32 psx_ws_cull_sltiu(i32 x, u32 bound) {
    const u32 m = (u32)psx_ws_x_margin();
    const u32 sx = (u32)(i32)(i16)(x & 0xFFFF);
    // One unsigned compare checks both edges, -m <= x < bound + m. With bound 320 and m 53, x =
    // -53 becomes 0 and x = 372 becomes 425, both below 426; x = -54 wraps to a huge number and
    // fails.
    return sx + m < bound + 2 * m;
}

i32 psx_ws_cull_vxrange(u32 x, i32 bound) {
    const u32 m = (u32)psx_ws_x_margin();
    const u32 b = (u32)(i32)(i16)(bound & 0xFFFF);
    // The same two-sided test in 16 bits: the sum is cut after adding the margin, so anything in
    // the upper half of x has no influence. 0xFFCB, which is -53, plus 53 wraps to 0.
    return ((x + m) & 0xFFFF) < b + 2 * m;
}

// Scales a depth limit by how much wider than 4:3 the aspect is; at 16:9 a limit of 300 becomes 48
// * 300 / 36 = 400. Without a positive margin the limit comes back unchanged.
i32 psx_ws_depth_bound(i32 b) {
    const WsState &s = ws();
    const i64 c = 4 * (i64)s.cfg_den;
    if (psx_ws_x_margin() <= 0 || c <= 0) return b;
    return (i32)div_round(3 * (i64)s.cfg_num * b, c);
}

i32 psx_ws_player_x_bound(i32 b) {
    const i64 m = psx_ws_x_margin();
    if (m <= 0) return b;
    // Stretches the bound from a 320-pixel view to 320 plus both margins, cutting toward zero. A
    // bound of 160 with a margin of 53 becomes 160 * 426 / 320 = 213.
    return (i32)((i64)b * (2 * m + 320) / 320);
}

// Scales x about centre c by the X-stretch ratio, rounding half away from the centre.
static i64 scale_about(i64 x, i64 c) {
    const WsState &s = s_ws;
    const i64 d = x - c;
    // The rounding term takes the sign of the distance because division cuts toward zero, which
    // keeps both sides symmetric. About 160 at 3/4, x = 0 moves to 40 and x = 320 to 280.
    const i64 r = d >= 0 ? s.xden / 2 : -(s.xden / 2);
    return c + (s.xnum * d + r) / s.xden;
}

i32 psx_ws_backdrop_x(i32 x) {
    const WsState &s = ws();
    // Only the low halfword counts, as a signed number, and the result has that form even when no
    // scaling is applied.
    const i32 v = (i16)(x & 0xFFFF);
    if (s.xnum == s.xden) return v;
    if (s.mode != 0 && gpu_ws_present_native_43()) return v;
    const int w = display_width();
    const i64 c = w == 368 ? 184 : w / 2;
    return (i32)scale_about(v, c);
}

void psx_ws_backdrop_ring_note(i32 pc, i32 k, i32 wc, i32 o, i32 fin, i32 ext, i32 cam, i32 cnt, i32 base, i32 dl) {
    WsState &s = ws();
    // The values are matched to the entry's fields by position, and that order differs from the
    // parameter order; a change to WsBackdropRingEntry must be mirrored here.
    s.bd_ring[s.bd_ring_seq & (RING_SIZE - 1)] = WsBackdropRingEntry{
        frame_stamp(), (u32)pc, (u32)o, (u32)fin, (u32)base, (u32)dl, (u32)k, (u32)wc, (u32)ext, (u32)cam, (u32)cnt};
    s.bd_ring_seq++;
}

i32 psx_ws_backdrop_value(i32 value, i32 upper, i32 count) {
    const WsState &s = ws();
    // This early return leaves g_ws_bd_from_interp as it was: the flag is used up only when the
    // widening is engaged.
    if (!(s.auto_backdrop_on_cfg && s.mode == 2 && gpu_ws_present_native_43() == 0)) return value;
    const i32 m = g_ws_bd_margin;
    const i32 from_interp = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    i32 result = value;
    // With a margin of 53 a lower value of 100 becomes 47 and an upper one 153. Unsigned
    // arithmetic makes an overflow wrap instead of being undefined.
    if (m < 0) result = upper ? 0x7FFF : 0;
    else if (m > 0) result = (i32)((u32)value + (upper ? (u32)m : -(u32)m));
    if (!from_interp)
        psx_ws_backdrop_ring_note(0, upper ? 2 : 1, count < 0 ? (i32)(0u - (u32)count) : count, value, result, 0, 0, 0,
                                  0, 0);
    return result;
}

// Writes a fragment of a JSON object, without the outer braces, oldest entry first, and returns
// its length. A null buffer or a size of zero or less writes nothing.
i32 psx_ws_backdrop_ring_json(char *buf, i32 size) {
    if (!buf || size <= 0) return 0;
    const WsState &s = ws();
    const u32 seq = s.bd_ring_seq;
    const i32 n = (i32)std::min<u32>(seq, RING_SIZE);
    i32 len = 0;
    // Each piece goes into the room left; a piece that does not fit is cut there.
    auto put = [&](int r) {
        // snprintf reports the length it wanted, not what fitted, so the position is held at size
        // - 1, where the terminator sits.
        if (r > 0) len = std::min(len + r, size - 1);
    };
    put(std::snprintf(buf, (size_t)size, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, n));
    // An entry is shorter than 200 characters, so stopping with 200 left avoids a cut entry and
    // keeps room for the closing bracket. In a small buffer fewer entries appear than "n"
    // announces.
    for (i32 i = 0; i < n && len < size - 200; ++i) {
        const WsBackdropRingEntry &e = s.bd_ring[(seq - (u32)n + (u32)i) & (RING_SIZE - 1)];
        put(std::snprintf(buf + len, (size_t)(size - len),
                          "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                          "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                          i ? "," : "", e.f, e.pc, (i32)e.k, (i32)e.wc, (i16)e.o, (i16)e.fin, (i32)e.ext, (i32)e.cam,
                          (i32)e.cnt, e.base, e.dl));
    }
    put(std::snprintf(buf + len, (size_t)(size - len), "]"));
    return len;
}

// ---- automatic cull recognition -------------------------------------------------------

static inline bool is_slti_like(u32 w) { return (w >> 26) == 10 || (w >> 26) == 11; }

// A function qualifies only if it compares against both a listed width and a listed height, in any
// order. Immediates are taken as unsigned 16-bit values, and one that is in both lists counts as a
// width.
i32 psx_ws_func_has_screen_cull(const u32 *words, i32 n) {
    if (!words || n <= 0) return 0;
    const WsState &s = ws();
    bool has_w = false, has_h = false;
    for (i32 i = 0; i < n && !(has_w && has_h); ++i) {
        if (!is_slti_like(words[i])) continue;
        const i32 imm = (i32)(words[i] & 0xFFFF);
        if (imm_in(s.cull_w, s.cull_w_n, imm)) has_w = true;
        else if (imm_in(s.cull_h, s.cull_h_n, imm)) has_h = true;
    }
    return has_w && has_h;
}

static inline bool width_test(u32 w) { return is_slti_like(w) && psx_ws_is_cull_w_imm((i32)(w & 0xFFFF)); }

i32 psx_ws_cull_bltz_at(const u32 *words, i32 n, i32 i) {
    // The mask keeps the opcode and the rt field, so only BLTZ passes; the other branches that
    // share opcode 1 are turned away.
    if (!words || i < 0 || i >= n || (words[i] & 0xFC1F0000u) != 0x04000000u) return 0;
    // Simplest pattern: the instruction right after the branch, its delay slot, is itself the
    // width test.
    if (i + 1 < n && width_test(words[i + 1])) return 1;
    if (i == 0) return 0;
    // Second pattern, a test with a half-width: ADDU a + b just before the branch sets the tested
    // register, SUBU a - b with the same operands follows within 4 instructions, and a width test
    // comes within 2 after that.
    const u32 add = words[i - 1];
    const u32 rs = (words[i] >> 21) & 31;
    if ((add & 0xFC00003Fu) != 0x21u || ((add >> 11) & 31) != rs) return 0;
    for (i32 j = i + 1; j <= i + 4 && j < n; ++j) {
        const u32 sub = words[j];
        if ((sub & 0xFC00003Fu) != 0x23u || ((sub >> 21) & 31) != ((add >> 21) & 31) ||
            ((sub >> 16) & 31) != ((add >> 16) & 31))
            continue;
        for (i32 k = j + 1; k <= j + 2 && k < n; ++k)
            if (width_test(words[k])) return 1;
    }
    return 0;
}

// ---- draw-time transforms -------------------------------------------------------------

i32 ws_nw_hud_shift(i32 x, i32 w) {
    const WsState &s = ws();
    if (s.mode != 2 || gpu_ws_present_native_43()) return 0;
    const int width = display_width();
    const i32 m = (i32)margin64(width);
    if (m <= 0) return 0;
    const u32 p = s.cur_src & PSX_PHYS_MASK;
    // A packet inside the configured range may be shifted even when nw_hud_corners is off; other
    // packets need that switch.
    const bool in_range =
        s.cur_src != NO_SOURCE && s.left_hud_lo < s.left_hud_hi && s.left_hud_lo <= p && p < s.left_hud_hi;
    if (!in_range && !s.nw_hud_corners) return 0;
    // With an anchor address set, tagged packets stay where they are, unless nw_hud_tag_rects asks
    // for them to be moved too.
    if (s.anchor_addr != 0 && !s.nw_hud_tag_rects && cur_tagged()) return 0;
    // Six times the centre x + w/2, so the thirds of the screen can be compared without fractions.
    // At width 320 a sprite with x = 10 and w = 16 gives 108, below 640, and moves left; x = 290
    // gives 1788, above 1280, and moves right. The middle third stays.
    const i64 c6 = 6 * (i64)x + 3 * (i64)w;
    if (c6 < 2 * (i64)width) return -m;
    if (c6 > 4 * (i64)width) return m;
    return 0;
}

void ws_nw_backdrop_stretch_quad(i32 x[4], const i32 y[4]) {
    if (!ws_native_wide_active()) return;
    const i64 w = display_width();
    const i64 e = 2 * margin64(w);
    if (e <= 0) return;
    const i32 minx = *std::min_element(x, x + 4), maxx = *std::max_element(x, x + 4);
    const i32 miny = *std::min_element(y, y + 4), maxy = *std::max_element(y, y + 4);
    // Only a quad that comes within 24 pixels of both screen edges, or passes them, and is at
    // least 64 high is treated as a backdrop.
    if (minx > 24 || maxx < w - 24 || maxy - miny < 64) return;
    // Each vertex must lie within 24 pixels of the bounding box's edges on both axes, so a rotated
    // or strongly slanted quad is left unchanged.
    for (int i = 0; i < 4; ++i) {
        const bool corner_x = x[i] - minx <= 24 || maxx - x[i] <= 24;
        const bool corner_y = y[i] - miny <= 24 || maxy - y[i] <= 24;
        if (!corner_x || !corner_y) return;
    }
    const i64 h = w / 2;
    for (int i = 0; i < 4; ++i) {
        const i64 d = x[i] - h;
        const i64 r = d >= 0 ? h : -h;
        // Scales about the screen centre by (w + e) / w. With w = 320 and e = 106, x = 0 goes to
        // -53 and x = 320 to 373, just filling both margins.
        x[i] = (i32)(h + (d * (w + e) + r) / w);
    }
}

int ws_tagged_anchor(i32 *out) {
    const WsState &s = ws();
    if (s.xnum == s.xden || gpu_ws_present_native_43() || s.cur_src == NO_SOURCE) return 0;
    i32 v = 0;
    if (!cur_tagged(&v)) return 0;
    if (out) *out = v;
    return 1;
}

i32 ws_anchor_scale_x(i32 x, i32 anchor) { return clamp32(scale_about(x, anchor)); }

static i32 scale_width(i64 w) {
    // Rounds to nearest but returns at least 1, so a very thin sprite does not vanish. At 3/4 a
    // width of 16 becomes (2 + 48) / 4 = 12.
    const WsState &s = s_ws;
    return clamp32(std::max<i64>(1, (s.xden / 2 + w * s.xnum) / s.xden));
}

// The anchor of an X-stretched sprite at (x, w): the tag's, else the HUD-sprite
// thirds anchor; false when neither applies.
static bool sprite_anchor(i32 x, i32 w, i32 *a) {
    if (ws_tagged_anchor(a)) return true;
    if (!s_ws.hud_sprt) return false;
    const i64 width = display_width();
    // The same thirds test as in ws_nw_hud_shift, here choosing the fixed point of the squeeze:
    // the left edge, the right edge or the middle, so that edge items stay against their edge.
    const i64 c6 = 6 * (i64)x + 3 * (i64)w;
    *a = c6 < 2 * width ? 0 : c6 > 4 * width ? (i32)width : (i32)(width / 2);
    return true;
}

void ws_sprite_scale(i32 *x, i32 *w) {
    i32 a = 0;
    if (*w == 0 || !sprite_anchor(*x, *w, &a)) return;
    *x = ws_anchor_scale_x(*x, a);
    *w = scale_width(*w);
}

// Returns the new width for a sprite whose size is implied by its opcode, or 0 when it must be
// drawn as it is; *x changes only in the first case.
i32 ws_sprt_fixed_transform(i32 *x, i32 n) {
    const WsState &s = ws();
    if (s.xnum == s.xden || gpu_ws_present_native_43()) return 0;
    i32 a = 0;
    if (!sprite_anchor(*x, n, &a)) return 0;
    *x = ws_anchor_scale_x(*x, a);
    return scale_width(n);
}

static inline bool cur_textured(u32 op) { return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67); }

static i32 debug_filter(u32 op) {
    const WsState &s = s_ws;
    const u32 *b = s.cur_words;
    const bool textured = cur_textured(op), tagged = cur_tagged();
    const u32 p = s.cur_src & PSX_PHYS_MASK;
    bool match = false;
    switch (g_dbg_mode) {
    case 1: match = g_dbg_lo < g_dbg_hi && g_dbg_lo <= p && p <= g_dbg_hi; break;
    case 2: match = textured && (b[2] >> 16) == g_dbg_clut; break;
    case 3: match = textured && ((b[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu); break;
    case 4: match = tagged; break;
    case 5: match = textured && !tagged; break;
    case 6: match = textured; break;
    case 7: match = true; break;
    case 8: match = !textured; break;
    default: break;
    }
    if (!match) return 0;
    // Matches are summed in the record and reach the shared globals only through
    // psx_ws_dbg_gate_frame_snapshot, so a reader sees totals between two snapshots and not a
    // running count.
    s_ws.dbg_match_n++;
    if (tagged) s_ws.dbg_match_tagged++;
    return 1;
}

// Answers 0 for an ordinary primitive, 1 for backdrop and 2 for a textured polygon under the
// textured-edges option. It also tracks the lowest and highest source address asked about in the
// frame, before any early return for a debug mode.
i32 psx_ws_prim_in_backdrop() {
    WsState &s = ws();
    if (!s.cur_words) return 0;
    const u32 op = s.cur_words[0] >> 24;
    const u32 f = frame_stamp();
    if (s.cur_src != NO_SOURCE) {
        if (s.bdg_src_frame != f) {
            s.bdg_src_frame = f;
            g_bdg_src_lo = s.cur_src;
            g_bdg_src_hi = 0;
        } else if (s.cur_src < g_bdg_src_lo) {
            g_bdg_src_lo = s.cur_src;
        }
        if (s.cur_src > g_bdg_src_hi) g_bdg_src_hi = s.cur_src;
    }
    // A debug mode replaces the whole decision below, so only the filter determines what counts as
    // backdrop.
    if (g_dbg_mode != 0) return debug_filter(op);
    if (s.nw_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4)) return 2;
    if (s.bg_phase_frame != f) {
        s.bg_phase_frame = f;
        s.bg_phase_over = 0;
        if (s.nw_phase_backdrop) return 1;
    }
    // With the phase option everything before the frame's first Gouraud polygon is backdrop,
    // tagged or not. Without it a primitive must also carry a live tag.
    if (s.nw_phase_backdrop) return s.bg_phase_over ? 0 : 1;
    if (s.bg_phase_over || s.mode == 0 || s.cur_src == NO_SOURCE) return 0;
    return cur_tagged() ? 1 : 0;
}

i32 psx_ws_prim_is_tagged() { return cur_tagged() ? 1 : 0; }

// Moves the counts to the shared globals and restarts them. A second call in the same frame would
// replace the totals with whatever was counted in between.
i32 psx_ws_dbg_gate_frame_snapshot() {
    WsState &s = ws();
    g_dbg_match_n = s.dbg_match_n;
    g_dbg_match_tagged = s.dbg_match_tagged;
    s.dbg_match_n = s.dbg_match_tagged = 0;
    return g_dbg_match_tagged;
}

// ---- background layer columns --------------------------------------------------------

void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_struct_stride, u32 packet_cap) {
    WsState &s = ws();
    s.bg_layer_base = layer_base;
    s.bg_ring_base = ring_base;
    s.bg_map_size_addr = map_size_addr;
    s.bg_layer_stride_addr = layer_stride_addr;
    // Should be a power of two, because ring_cell_addr wraps columns with ring_cols - 1. A value
    // of 0 makes the reveal and validate functions return early.
    s.bg_ring_cols = ring_cols;
    s.bg_layer_count = layer_count;
    s.bg_layer_stride = layer_struct_stride;
    s.bg_packet_cap = packet_cap;
}

// Native-wide engaged at a width the background engine handles, with a margin.
static bool bg_engaged(i32 *m) {
    if (!ws_native_wide_active() || display_width() > 384) return false;
    *m = (i32)margin64(display_width());
    return *m > 0;
}

i32 ws_bg2d_left_cols() {
    i32 m = 0;
    // Rounds the margin up to whole 16-pixel tiles: 53 pixels need (53 + 15) >> 4 = 4 columns on
    // each side.
    return bg_engaged(&m) ? (m + 15) >> 4 : 0;
}

void gpu_ws_bglayer_set_hostside(i32 on) { ws().bg_hostside = flag(on); }
i32 gpu_ws_bglayer_hostside_get() { return ws().bg_hostside; }
void gpu_ws_bglayer_set_reloc(i32 on) { ws().bg_reloc = flag(on); }
i32 gpu_ws_bglayer_reloc_get() { return ws().bg_reloc; }
void gpu_ws_bglayer_set_freshfix(i32 on) { ws().bg_freshfix = flag(on); }
i32 gpu_ws_bglayer_freshfix_get() { return ws().bg_freshfix; }
u32 gpu_ws_bglayer_emit_calls() { return ws().bg_emit_calls; }
u32 gpu_ws_bglayer_emit_tiles() { return ws().bg_emit_tiles; }
u32 gpu_ws_bglayer_refill_cols() { return ws().bg_refill_cols; }

i32 gpu_ws_bglayer_reveal_is_active() {
    i32 m = 0;
    return ws().bg_hostside && bg_engaged(&m);
}

i32 gpu_ws_bglayer_clut_count() {
    const WsState &s = ws();
    if (!s.bg_clut) return 0;
    i32 n = 0;
    for (u32 i = 0; i < CLUT_ENTRIES; ++i) n += s.bg_clut[i].flags & 1;
    return n;
}

void gpu_ws_bglayer_bg_record(u32 addr, u32 clut, u32 texpage, u32 colour, int semi, int raw) {
    WsState &s = ws();
    // Nothing is learned while the reveal is off, so after it engages a palette has to be drawn at
    // least once before its tiles can be emitted.
    if (!gpu_ws_bglayer_reveal_is_active()) return;
    const u32 p = addr & PSX_PHYS_MASK;
    if (p < 0xB91C0u || p > 0xC11BFu) return;
    if (!s.bg_clut) {
        s.bg_clut = (BglayerClutEntry *)std::calloc(CLUT_ENTRIES, sizeof(BglayerClutEntry));
        if (!s.bg_clut) return;
    }
    // The latest primitive with a given CLUT wins. Flags become 1 for a recorded entry, or 3 when
    // it also uses raw texture.
    s.bg_clut[clut & 0x7FFF] = BglayerClutEntry{texpage, colour & 0xFFFFFF, (u8)(semi & 3), (u8)(raw ? 3 : 1)};
}

// A layer's scroll (with its parent's); false when its record is not in RAM or scratchpad.
static bool layer_scroll(u32 i, i32 *sx, i32 *sy) {
    const WsState &s = s_ws;
    const u32 rec = s.bg_layer_base + i * s.bg_layer_stride;
    bool ok1, ok2, ok3;
    *sx = (i16)peek(rec + 10, 2, &ok1);
    *sy = (i16)peek(rec + 14, 2, &ok2);
    const i32 parent = (i8)peek(rec + 82, 1, &ok3);
    if (!(ok1 && ok2 && ok3)) return false;
    // A negative parent means none. Only one level is added; a parent's own parent is not
    // followed.
    if (parent >= 0) {
        const u32 prec = s.bg_layer_base + (u32)parent * s.bg_layer_stride;
        bool p1, p2;
        *sx += (i16)peek(prec + 10, 2, &p1);
        *sy += (i16)peek(prec + 14, 2, &p2);
        if (!(p1 && p2)) return false;
    }
    return true;
}

static u32 ring_cell_addr(u32 layer, u32 row, u32 col) {
    const WsState &s = s_ws;
    // Each layer has 32 rows of bg_ring_cols halfwords, which is where bg_ring_cols * 64 bytes
    // comes from. With 64 columns, layer 1, row 33, column 65 wraps to row 1, column 1, at 4096 +
    // 128 + 2 bytes from the base. Negative columns wrap the same way: -2 becomes 62.
    return s.bg_ring_base + layer * s.bg_ring_cols * 64 + (row & 31) * s.bg_ring_cols * 2 +
           (col & (s.bg_ring_cols - 1)) * 2;
}

void gpu_ws_bglayer_emit_reveal(u32 fb_x, i32 y) {
    WsState &s = ws();
    const i32 l = ws_bg2d_left_cols();
    if (!gpu_ws_bglayer_reveal_is_active() || !s.bg_clut || l <= 0) return;
    bool ok;
    const u32 attr_base = peek(0x1F80000Cu, 4, &ok);
    if (!ok || attr_base == 0 || s.bg_ring_cols == 0) return;
    // Calls add up over the whole run, while the tile count restarts here and describes just the
    // latest call.
    s.bg_emit_calls++;
    s.bg_emit_tiles = 0;
    sw_wide_set_target(fb_x);
    for (u32 i = 0; i < s.bg_layer_count; ++i) {
        i32 sx, sy;
        if (!layer_scroll(i, &sx, &sy)) continue;
        const i32 q = sx / 16;
        // First columns of the strips left and right of the native 21. With l = 4 these are
        // columns -4 to -1 and 21 to 24.
        const i32 bands[2] = {-l, (i32)s.bg_native_cols};
        for (const i32 w : bands) {
            for (i32 k = 0; k < l; ++k) {
                const i32 sxp = (w + k) * 16 - (sx & 15);
                const u32 col = (u32)(q + w + k);
                i32 row = sy / 16;
                // Sixteen rows, not fifteen: when the scroll is not a multiple of 16, both the top
                // and the bottom row are only partly visible.
                for (i32 py = y - (sy & 15); py <= y + 240 - (sy & 15); py += 16, ++row) {
                    bool cell_ok;
                    const u32 cell = peek(ring_cell_addr(i, (u32)row, col), 2, &cell_ok);
                    if (!cell_ok || cell == 0) continue;
                    bool attr_ok;
                    const u32 attr = peek(attr_base + (cell & 0x3FFF) * 4, 4, &attr_ok);
                    if (!attr_ok || (attr >> 24) == 255) continue;
                    const u32 key = ((((attr >> 6) & 0x3C0) + (((attr >> 24) & 0x40) << 4) + 0x7980) |
                                     ((attr >> 8) & 0xF));
                    const BglayerClutEntry &e = s.bg_clut[key & 0x7FCF];
                    // Texture page, colour and blending come only from recorded native tiles; a
                    // palette not yet seen has none, so its tile is skipped.
                    if (!(e.flags & 1)) continue;
                    // Native X: the screen column within framebuffer fb_x.
                    sw_wide_emit_tile(y, (int)fb_x + sxp, py, (int)((attr >> 12) & 0xF0), (int)((attr >> 16) & 0xF0),
                                      (u16)(16 * ((attr >> 8) & 0xF)), (u16)((key >> 6) & 0x1FF), (u16)e.texpage,
                                      e.colour, (int)((cell >> 14) & 1), e.semi, (e.flags >> 1) & 1);
                    s.bg_emit_tiles++;
                }
            }
        }
    }
}

// Checks the tile ring against the map it is filled from: for each native column and row it works
// out the expected cell and compares it with the stored one. Returns the number of cells compared
// and puts the mismatches in *out; 0 compared means the tables could not be used.
i32 gpu_ws_bglayer_validate(i32 *out) {
    const WsState &s = ws();
    i32 compared = 0, differ = 0;
    bool ok_map, ok_tiles, ok_size, ok_lstride;
    const u32 map = peek(0x1F800004u, 4, &ok_map), tiles = peek(0x1F800008u, 4, &ok_tiles);
    const u32 size = peek(s.bg_map_size_addr, 2, &ok_size);
    const u32 map_w = size & 0xFF, map_h = size >> 8;
    const u32 lstride = peek(s.bg_layer_stride_addr, 2, &ok_lstride);
    // The map and tile pointers need no separate read check, because peek returns 0 when it fails
    // and 0 is refused here.
    if (!ok_size || !ok_lstride || map == 0 || tiles == 0 || map_w == 0 || map_h == 0 || s.bg_ring_cols == 0) {
        if (out) *out = 0;
        return 0;
    }
    for (u32 i = 0; i < s.bg_layer_count; ++i) {
        i32 sx, sy;
        if (!layer_scroll(i, &sx, &sy)) continue;
        const u32 rec = s.bg_layer_base + i * s.bg_layer_stride;
        const i32 first = (i32)peek(rec + 77, 1), last = (i32)peek(rec + 78, 1);
        const i32 top = std::max(0, sy - 16);
        // Starts one row above the view, 18 rows in all. Near the top of the map that extra row
        // would be negative, so the start is held at 0 and one row less is checked.
        const i32 cells = sy - 16 < 0 ? 17 : 18;
        for (u32 k = 0; k < s.bg_native_cols; ++k) {
            const i32 p0 = sx + (i32)k * 16;
            if (p0 < 0 || p0 < first * 256) continue;
            i32 block_col = p0 >> 8;
            // A column past the layer's last block wraps back by the number of blocks, unless the
            // whole layer already lies left of the view. With first = 2 and last = 5, block 6
            // becomes 6 - 4 = 2.
            if (block_col > last) {
                if ((last + 1) * 256 <= sx) continue;
                block_col -= last - first + 1;
            }
            // p0 is not negative here, so the remainder is the position in the ring. With 64
            // columns the ring spans 1024 pixels, and p0 = 1040 falls in column 1.
            const u32 ring_col = (u32)((p0 % (i32)(16 * s.bg_ring_cols)) / 16);
            const i32 tile_col = (p0 >> 4) & 15;
            for (i32 c = 0; c < cells; ++c) {
                const i32 py = top + c * 16;
                const i32 block_row = py >> 8, tile_row = (py >> 4) & 15;
                // A position outside the map keeps block 0, so its cells are compared with the
                // first block's tiles.
                u32 block = 0;
                bool ok_block = true, ok_want, ok_have;
                if (block_row >= 0 && (u32)block_row < map_h && block_col >= 0 && (u32)block_col < map_w)
                    block = peek(map + (u32)block_row * map_w + i * lstride + (u32)block_col, 1, &ok_block);
                // A block is 16 by 16 halfwords: 32 bytes per row and 512 in all. Block 3, row 2,
                // column 5 is at 1536 + 64 + 10 = 1610.
                const u32 want = peek(tiles + block * 512 + (u32)tile_row * 32 + (u32)tile_col * 2, 2, &ok_want);
                const u32 have = peek(ring_cell_addr(i, (u32)((top >> 4) + c), ring_col), 2, &ok_have);
                if (!ok_block || !ok_want || !ok_have) continue;  // a pointer outside RAM and scratchpad
                compared++;
                if (want != have) differ++;
            }
        }
    }
    if (out) *out = differ;
    return compared;
}
