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
