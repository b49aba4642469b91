// Widescreen layer: the guest-code hooks that widen a 4:3 game's screen culls,
// clamps and backdrop positions.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Hooks called by the interpreter and by overlay shards (C linkage: shards
// reach them through their entry table). With the layer off each answers what
// the unhooked instruction would.
extern "C" {
i32 psx_ws_x_margin();
i32 psx_ws_depth_bound(i32 b);
i32 psx_ws_player_x_bound(i32 b);
i32 psx_ws_backdrop_x(i32 x);
i32 psx_ws_backdrop_value(i32 value, i32 upper, i32 count);
void psx_ws_sprite_tag(CPUState *cpu);
}

// Draw-time side of the layer, asked by the GP0/GP1 processor while it prepares
// primitives. Layer state it tests: the mode (0 off, 1 GTE X-stretch, 2
// native-wide), the sprite anchor address (0 = tagging off), whether the
// X-stretch ratio differs from 1/1, and the backdrop-stretch and
// clear-on-blanking switches.
u32 ws_get_mode();
u32 ws_get_anchor_addr();
int ws_stretch_active();
int ws_get_nw_backdrop();
int ws_get_clear_reveal();
// Engagement: native-wide applied in this frame, and its margin per side.
int ws_native_wide_active();
i32 ws_nw_offset();
// The extra width a native-wide frame carries beyond the display width (even; 0
// when native-wide is not active for the frame).
int ws_nw_extra();
// Engages the layer (host frame function, once at game start): mode 0 off, 1 GTE
// X-stretch, 2 native-wide; the aspect (4:3 for terms not above 0), the sprite
// anchor address and the HUD-sprite setting.
void gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode);
// Bookkeeping before each GP0 command executes (backdrop phase, 3D stamp,
// census, overhang counters): the command's words and guest source address.
void ws_note_gp0_command(const u32 *words, u32 source_addr);
// Transforms of X before the drawing offset. HUD shift: the amount to add to
// every X of a primitive whose left edge and width are given. Backdrop stretch
// of a quad's four X in place. Tagged anchor: 1 and the anchor when the current
// command is tagged. Anchor scaling of one X. Anchor or HUD-sprite scaling of a
// textured rectangle's X and width. Fixed-size sprites: the new width, or 0
// when X was left alone.
i32 ws_nw_hud_shift(i32 x, i32 w);
void ws_nw_backdrop_stretch_quad(i32 x[4], const i32 y[4]);
int ws_tagged_anchor(i32 *out);
i32 ws_anchor_scale_x(i32 x, i32 anchor);
void ws_sprite_scale(i32 *x, i32 *w);
i32 ws_sprt_fixed_transform(i32 *x, i32 n);
// Backdrop classification of the primitive being drawn (0 not a backdrop, 1 or
// 2 a backdrop), asked by the renderers' wide pass; whether the primitive's
// packet carries a sprite tag; whether flat primitives count as backdrops in
// the native-wide pass; the edge-stretch percentage of textured backdrops (0:
// the backdrop factor); and the per-frame snapshot the renderer's presentation
// takes for the layer's diagnostics.
i32 psx_ws_prim_in_backdrop();
i32 psx_ws_prim_is_tagged();
i32 gpu_ws_nw_flat_backdrop_enabled();
extern i32 g_ws_tex_edge_pct;
void psx_ws_dbg_gate_frame_snapshot();
// Background columns: the reveal after a framebuffer fill, and the CLUT
// recorder fed by 16 x 16 textured sprites.
void gpu_ws_vorrik_emit_reveal(u32 fb_x, i32 y);
void gpu_ws_vorrik_bg_record(u32 addr, u32 clut, u32 texpage, u32 colour, int semi, int raw);

// Configuration from the game's widescreen description, pushed once at start-up
// before the guest runs. Site lists are guest instruction addresses.
void gpu_ws_set_full_2d(i32 on);
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_struct_stride, u32 packet_cap);
void gpu_ws_set_gte_game_mode(i32 on);
void gpu_ws_set_nw_hud_corners(i32 on);
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void gpu_ws_set_nw_backdrop(i32 on);
void gpu_ws_set_nw_flat_backdrop(i32 on);
void gpu_ws_set_nw_phase_backdrop(i32 on);
void gpu_ws_set_nw_textured_edges(i32 on, i32 pct);
void gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, i32 n);
void gpu_ws_set_clear_reveal(i32 on);
void gpu_ws_set_cull_guard_pixels(i32 px);
void gpu_ws_set_explicit_cull_sites(const u32 *bias, i32 bias_n, const u32 *slti, i32 slti_n);
void gpu_ws_set_negsub_cull_sites(const u32 *sites, i32 n);
void gpu_ws_set_vxrange_cull_sites(const u32 *sites, i32 n);
void gpu_ws_set_depth_cull_sites(const u32 *sites, i32 n);
void gpu_ws_set_auto_hooks(i32 cull_on, i32 backdrop_on);
void gpu_ws_set_cull_imms(const i32 *w, i32 wn, const i32 *h, i32 hn);
i32 psx_ws_set_backdrop_sites(const u32 *pcs, i32 n);
