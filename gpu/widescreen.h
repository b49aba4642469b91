// Widescreen layer: lets a 4:3 game fill a wider display. Three modes: 0 off, 1
// GTE X-stretch (the GTE compresses projected X, the presenter stretches the
// picture, sprites are narrowed and cull tests widened to match), 2 native-wide
// (framebuffers are drawn into wider surfaces with a margin M on each side,
// cull tests widened by M, HUD pushed outwards, backdrops stretched).
//
// Three families: gpu_ws_* (configuration and queries for the host, renderers
// and the debug server), psx_ws_* (hooks called while guest code runs, by the
// interpreter and overlay shards) and ws_* (the GP0 processor's draw-time
// transforms). Native-wide applies only in frames judged to be a game scene and
// not a movie; otherwise the layer reports plain 4:3 for that frame and every
// native-wide effect is off. Emulation thread only; no locks. The frame stamp F
// is the low 32 bits of the host frame counter.
#pragma once

#include <cstddef>
#include <cstdio>

#include "core/psx_types.h"
#include "gpu/gpu.h"

struct CPUState;

// ---- configuration (host at start-up, debug server) ---------------------------------

// Engages the layer: mode 0 off, 1 GTE X-stretch, 2 native-wide; the aspect (a
// term not above 0 becomes 4:3), the sprite anchor address (0 = tagging off) and
// the HUD-sprite flag. Mode 1 derives the X-stretch ratio from the aspect.
void gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode);
void gpu_ws_set_full_2d(i32 on);
void gpu_ws_set_gte_game_mode(i32 on);
void gpu_ws_set_clear_reveal(i32 on);
void gpu_ws_set_cull_guard_pixels(i32 px);  // clamped to 0..256
void gpu_ws_set_margin_override(i32 px);    // negative: automatic hook margin
void gpu_ws_set_nw_hud_corners(i32 on);
void gpu_ws_set_nw_hud_tag_rects(i32 on);
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void gpu_ws_set_nw_backdrop(i32 on);
void gpu_ws_set_nw_flat_backdrop(i32 on);
i32 gpu_ws_nw_flat_backdrop_enabled();
void gpu_ws_set_nw_phase_backdrop(i32 on);
void gpu_ws_set_nw_textured_edges(i32 on, i32 pct);
extern i32 g_ws_tex_edge_pct;  // stretch of textured-edge primitives, read by the OpenGL renderer
void gpu_ws_set_auto_hooks(i32 cull_on, i32 backdrop_on);

// Guest-code sites (physical addresses; counts clamped to the table sizes: 64
// per cull table, 16 backdrop sites, 8 immediates per table).
void gpu_ws_set_explicit_cull_sites(const u32 *bias, i32 bias_n, const u32 *slti, i32 slti_n);
void gpu_ws_set_negsub_cull_sites(const u32 *sites, i32 n);
void gpu_ws_set_vxrange_cull_sites(const u32 *sites, i32 n);
void gpu_ws_set_depth_cull_sites(const u32 *sites, i32 n);
void gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, i32 n);
void gpu_ws_set_cull_imms(const i32 *w, i32 wn, const i32 *h, i32 hn);
extern "C" i32 psx_ws_set_backdrop_sites(const u32 *pcs, i32 n);

// ---- engagement and status ---------------------------------------------------------

// gpu_ws_present_native_43 (gpu/gpu.h): 1 when the layer shows plain 4:3 in
// this frame (not a game scene, a 24-bit display or recent MDEC activity).
// Native-wide applied in this frame, its margin per side, and twice that.
int ws_native_wide_active();
i32 ws_nw_offset();
int ws_nw_extra();
// Native-wide margin for display width w at the configured aspect (0 when the
// aspect is not wider than 4:3), whether engaged or not.
i32 ws_margin_for_width(i32 w);

u32 ws_get_mode();
u32 ws_get_anchor_addr();
int ws_stretch_active();  // the X-stretch ratio differs from 1/1
int ws_get_nw_backdrop();
int ws_get_clear_reveal();

struct WsDebugInfo {
    i32 stretch_active;
    i32 stretch_engaged;
    i32 scene;
    i32 native_43;
    i32 x_margin;
    i32 xnum, xden;
    i32 mode;
    i32 nw_extra;
    u64 frame;
    u32 last_tag_stamp;
    u32 last_3d_stamp;
    u32 gte_prev_verts;
    u32 sust_world3d_stamp;
    u32 ovh_prev;
    u32 sust_ovh_stamp;
};
void gpu_ws_get_debug(WsDebugInfo *out);  // null does nothing

// Primitive census (off at start): every GP0 drawing command recorded into a
// ring of 2,097,152 records allocated at the first record. Dump: the records of
// frames lo..hi as CSV; rows written, 0 without a ring (no file made), -1 when
// the file cannot be opened.
struct WsCensusRecord {
    u32 frame;
    u32 src_addr;
    i16 cam_x, cam_y;
    i16 x, y;
    i16 xmin, xmax;
    i16 base_x;
    u8 opcode;
    u8 tagged;
};
i32 gpu_ws_census_set(i32 on);
u64 gpu_ws_census_seq();
i32 gpu_ws_census_dump(u32 frame_lo, u32 frame_hi, const char *path);
// Whether the ring exists, and the same CSV (header included) into an open
// stream; rows written.
i32 gpu_ws_census_allocated();
i32 gpu_ws_census_write(u32 frame_lo, u32 frame_hi, FILE *f);

// ---- feeds -------------------------------------------------------------------------

// psx_ws_note_gte_project and gpu_ws_begin_linked_list: gpu/gpu.h.
// Before each GP0 command executes: its words and guest source address
// (0xFFFFFFFF for none). Keeps them as the current command, runs the backdrop
// phase, the 3D stamp, the overhang counters and the census.
void ws_note_gp0_command(const u32 *words, u32 source_addr);

// ---- guest-code hooks (interpreter, overlay shards) ---------------------------------

extern "C" {
i32 psx_ws_x_margin();
i32 psx_ws_cull_bltz(i32 x);
i32 psx_ws_cull_slti(i32 x, i32 bound);
i32 psx_ws_cull_sltiu(i32 x, u32 bound);
i32 psx_ws_cull_vxrange(u32 x, i32 bound);
i32 psx_ws_depth_bound(i32 b);
i32 psx_ws_player_x_bound(i32 b);
i32 psx_ws_backdrop_x(i32 x);
i32 psx_ws_backdrop_value(i32 value, i32 upper, i32 count);
void psx_ws_sprite_tag(CPUState *cpu);
}

// Site queries (pc compared as a physical address).
i32 psx_ws_is_cull_bias_site(u32 pc);
i32 psx_ws_is_cull_slti_site(u32 pc);
i32 psx_ws_is_cull_negsub_site(u32 pc);
i32 psx_ws_is_cull_vxrange_site(u32 pc);
i32 psx_ws_is_cull_depth_site(u32 pc);
i32 psx_ws_is_backdrop_site(u32 pc);
i32 psx_ws_is_signed_x_bound_site(u32 pc, u32 word);
i32 psx_ws_is_cull_w_imm(i32 imm);
i32 psx_ws_auto_cull_on();
i32 psx_ws_backdrop_preload();

// What the interpreter may hook, as a filter it tests before anything else: bit
// op of g_ws_site_ops is set when an instruction of primary opcode op may be a
// site under the current configuration (0 when nothing is configured), bit f of
// g_ws_site_functs the same for SPECIAL function f, and ws_site_pc_maybe(pc) is
// 0 when no configured site table holds pc. Bit 1 of g_ws_site_ops (BLTZ) is set
// exactly while automatic cull detection is on, bit 33 of g_ws_site_functs
// (ADDU) exactly while the automatic backdrop hooks are on.
extern u64 g_ws_site_ops;
// Bumped whenever anything the site tests depend on is reconfigured (tables,
// immediates, automatic detection, mode); never 0.
extern u32 g_ws_site_epoch;
extern u64 g_ws_site_functs;
extern u32 g_ws_site_pc_filter[128];
inline int ws_site_pc_maybe(u32 pc) { return (g_ws_site_pc_filter[(pc >> 7) & 127] >> ((pc >> 2) & 31)) & 1; }

// Automatic cull recognition over a window of guest instruction words.
i32 psx_ws_func_has_screen_cull(const u32 *words, i32 n);
i32 psx_ws_cull_bltz_at(const u32 *words, i32 n, i32 i);

// Backdrop hooks' diagnostics: the ring of the last 512 entries and its JSON.
extern i32 g_ws_bd_margin;       // backdrop margin in pixels; negative = unbounded
extern i32 g_ws_bd_from_interp;  // set by the interpreter before psx_ws_backdrop_value
extern u32 g_ws_backdrop_lo, g_ws_backdrop_hi;
struct WsBackdropRingEntry {
    u32 f, pc, o, fin, base, dl, k, wc, ext, cam, cnt;
};
void psx_ws_backdrop_ring_note(i32 pc, i32 k, i32 wc, i32 o, i32 fin, i32 ext, i32 cam, i32 cnt, i32 base, i32 dl);
i32 psx_ws_backdrop_ring_json(char *buf, i32 size);

// ---- draw-time transforms (GP0 processor, renderers) ---------------------------------

// HUD shift to add to every X of a primitive with left edge x and width w.
i32 ws_nw_hud_shift(i32 x, i32 w);
// Full-screen backdrop quad stretched about the screen centre by the margins.
void ws_nw_backdrop_stretch_quad(i32 x[4], const i32 y[4]);
// 1 and the anchor when the current command is tagged under X-stretch.
int ws_tagged_anchor(i32 *out);
// One X scaled about an anchor by the X-stretch ratio.
i32 ws_anchor_scale_x(i32 x, i32 anchor);
// Textured rectangle's X and width: tag anchor, else HUD-sprite thirds anchor.
void ws_sprite_scale(i32 *x, i32 *w);
// Fixed-size sprite (n 1, 8 or 16): X moved, new width returned; 0 untouched.
i32 ws_sprt_fixed_transform(i32 *x, i32 n);
// Backdrop classification of the command being drawn: 0 no, 1 backdrop, 2
// textured edge.
i32 psx_ws_prim_in_backdrop();
i32 psx_ws_prim_is_tagged();
// The backdrop phase note (per-frame reset, set by shaded polygons).
void ws_bg_phase_note(u32 opcode);

// Debug filter (debug server): mode 0 off, 1 source range, 2 CLUT, 3 texture
// page, 4 tagged, 5 textured untagged, 6 textured, 7 all, 8 untextured.
extern i32 g_dbg_mode;
extern u32 g_dbg_lo, g_dbg_hi;
extern u16 g_dbg_clut;
extern i32 g_dbg_match_n, g_dbg_match_tagged;
extern u32 g_bdg_src_lo, g_bdg_src_hi;
i32 psx_ws_dbg_gate_frame_snapshot();

// ---- background layer columns ------------------------------------------------------

// The game's 2D background engine: layer records, column rings and the map it
// fills them from. The host-side reveal draws the margin columns' tiles after a
// framebuffer fill, with texture settings recorded from the game's own 16x16
// sprites; it runs only while switched on by the debug server.
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_struct_stride, u32 packet_cap);
void gpu_ws_bglayer_bg_record(u32 addr, u32 clut, u32 texpage, u32 colour, int semi, int raw);
void gpu_ws_bglayer_emit_reveal(u32 fb_x, i32 y);
void gpu_ws_bglayer_set_hostside(i32 on);
i32 gpu_ws_bglayer_hostside_get();
void gpu_ws_bglayer_set_reloc(i32 on);
i32 gpu_ws_bglayer_reloc_get();
void gpu_ws_bglayer_set_freshfix(i32 on);
i32 gpu_ws_bglayer_freshfix_get();
i32 gpu_ws_bglayer_reveal_is_active();
u32 gpu_ws_bglayer_emit_calls();
u32 gpu_ws_bglayer_emit_tiles();
u32 gpu_ws_bglayer_refill_cols();
i32 gpu_ws_bglayer_clut_count();
// Compares the on-screen columns of every layer's ring with the map: cells
// compared, and in *out (optional) how many differ.
i32 gpu_ws_bglayer_validate(i32 *out);
// Columns per margin (0 unless native-wide is engaged at a width up to 384).
i32 ws_bg2d_left_cols();

// Back to the start-up state (tests).
void gpu_ws_reset_for_tests();
