// Widescreen layer. Until it is built the layer is off: the hook margin is 0,
// every hook answers the unhooked value, sprite packets are not tagged, and the
// draw-time side leaves every primitive as the GP0 processor prepared it.
#include "gpu/widescreen.h"

i32 psx_ws_x_margin() { return 0; }
i32 psx_ws_depth_bound(i32 b) { return b; }
i32 psx_ws_player_x_bound(i32 b) { return b; }
i32 psx_ws_backdrop_x(i32 x) { return (i16)x; }  // the low 16 bits, sign-extended
i32 psx_ws_backdrop_value(i32 value, i32, i32) { return value; }
void psx_ws_sprite_tag(CPUState *) {}

u32 ws_get_mode() { return 0; }
u32 ws_get_anchor_addr() { return 0; }
int ws_stretch_active() { return 0; }
int ws_get_nw_backdrop() { return 0; }
int ws_get_clear_reveal() { return 0; }
int ws_native_wide_active() { return 0; }
i32 ws_nw_offset() { return 0; }
int ws_nw_extra() { return 0; }
void gpu_ws_configure(int, int, u32, int, int) {}
void ws_note_gp0_command(const u32 *, u32) {}
i32 ws_nw_hud_shift(i32, i32) { return 0; }
void ws_nw_backdrop_stretch_quad(i32[4], const i32[4]) {}
int ws_tagged_anchor(i32 *) { return 0; }
i32 ws_anchor_scale_x(i32 x, i32) { return x; }
void ws_sprite_scale(i32 *, i32 *) {}
i32 ws_sprt_fixed_transform(i32 *, i32) { return 0; }
i32 psx_ws_prim_in_backdrop() { return 0; }
i32 psx_ws_prim_is_tagged() { return 0; }
i32 gpu_ws_nw_flat_backdrop_enabled() { return 0; }
i32 g_ws_tex_edge_pct = 0;
void psx_ws_dbg_gate_frame_snapshot() {}
void gpu_ws_vorrik_emit_reveal(u32, i32) {}
void gpu_ws_vorrik_bg_record(u32, u32, u32, u32, int, int) {}

// Configuration: taken and dropped until the layer is built.
void gpu_ws_set_full_2d(i32) {}
void gpu_ws_bg2d_configure(u32, u32, u32, u32, u32, u32, u32, u32) {}
void gpu_ws_set_gte_game_mode(i32) {}
void gpu_ws_set_nw_hud_corners(i32) {}
void gpu_ws_set_nw_left_hud_packet_range(u32, u32) {}
void gpu_ws_set_nw_backdrop(i32) {}
void gpu_ws_set_nw_flat_backdrop(i32) {}
void gpu_ws_set_nw_phase_backdrop(i32) {}
void gpu_ws_set_nw_textured_edges(i32, i32) {}
void gpu_ws_set_signed_x_bound_sites(const u32 *, const u32 *, i32) {}
void gpu_ws_set_clear_reveal(i32) {}
void gpu_ws_set_cull_guard_pixels(i32) {}
void gpu_ws_set_explicit_cull_sites(const u32 *, i32, const u32 *, i32) {}
void gpu_ws_set_negsub_cull_sites(const u32 *, i32) {}
void gpu_ws_set_vxrange_cull_sites(const u32 *, i32) {}
void gpu_ws_set_depth_cull_sites(const u32 *, i32) {}
void gpu_ws_set_auto_hooks(i32, i32) {}
void gpu_ws_set_cull_imms(const i32 *, i32, const i32 *, i32) {}
i32 psx_ws_set_backdrop_sites(const u32 *, i32 n) { return n; }
