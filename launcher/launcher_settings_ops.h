// The settings rows' operations: each cycles, toggles, steps or sets one field of
// the model's working settings block, keeping it inside the range the row allows,
// and a matching label gives the row's text. Operations on offered rows do nothing
// unless the model's offer flag is set. A label returns a buffer private to that
// label, valid until the same label is asked again (UI thread only).
#pragma once

#include "launcher/launcher_model.h"

// ---- video ------------------------------------------------------------------------------

void launcher_model_cycle_scale(LauncherModel *model);
const char *launcher_model_scale_label(const LauncherModel *model);
int launcher_model_toggle_filter(LauncherModel *model);
void launcher_model_cycle_scaling_filter(LauncherModel *model);
const char *launcher_model_scaling_filter_label(const LauncherModel *model);
void launcher_model_toggle_affine_filter(LauncherModel *model);
void launcher_model_toggle_widescreen(LauncherModel *model);
void launcher_model_toggle_adaptive_view(LauncherModel *model);
void launcher_model_cycle_view_mode(LauncherModel *model);
const char *launcher_model_view_mode_label(const LauncherModel *model);
int launcher_model_aspect_offered(const LauncherModel *model, int aspect);
void launcher_model_cycle_aspect(LauncherModel *model);
const char *launcher_model_aspect_label(const LauncherModel *model);
void launcher_model_cycle_display_layout(LauncherModel *model);
const char *launcher_model_display_layout_label(const LauncherModel *model);
int launcher_model_ws_cells_delta(LauncherModel *model, int delta);
const char *launcher_model_ws_cells_label(const LauncherModel *model);
void launcher_model_cycle_window_size(LauncherModel *model);
const char *launcher_model_window_size_label(const LauncherModel *model);
void launcher_model_toggle_renderer(LauncherModel *model);
const char *launcher_model_renderer_label(const LauncherModel *model);
void launcher_model_cycle_supersampling(LauncherModel *model);
const char *launcher_model_supersampling_label(const LauncherModel *model);
void launcher_model_cycle_aa(LauncherModel *model);
const char *launcher_model_aa_label(const LauncherModel *model);
int launcher_model_toggle_texture_filter(LauncherModel *model);
const char *launcher_model_texture_filter_label(const LauncherModel *model);
int launcher_model_toggle_geometry_correction(LauncherModel *model);
int launcher_model_geometry_correction_inert(const LauncherModel *model);
void launcher_model_toggle_perspective_texturing(LauncherModel *model);
int launcher_model_cycle_screen_kind(LauncherModel *model);  // 1 when it wrapped to 0
const char *launcher_model_screen_kind_label(const LauncherModel *model);
int launcher_model_toggle_frame_interp(LauncherModel *model);
void launcher_model_cycle_interp_fps(LauncherModel *model);
const char *launcher_model_interp_fps_label(const LauncherModel *model);
void launcher_model_cycle_fullscreen(LauncherModel *model);
const char *launcher_model_fullscreen_label(const LauncherModel *model);
int launcher_model_toggle_fullscreen(LauncherModel *model);
void launcher_model_toggle_integer_scale(LauncherModel *model);
void launcher_model_toggle_hdpack(LauncherModel *model);
void launcher_model_set_hdpack_dir(LauncherModel *model, const char *path);

// ---- audio and system ---------------------------------------------------------------------

void launcher_model_cycle_freq(LauncherModel *model);
const char *launcher_model_freq_label(const LauncherModel *model);
void launcher_model_volume_delta(LauncherModel *model, int delta);
void launcher_model_set_audio_device(LauncherModel *model, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *model);
void launcher_model_toggle_spu_hq(LauncherModel *model);
int launcher_model_toggle_skip_fmv(LauncherModel *model);
int launcher_model_toggle_turbo_loads(LauncherModel *model);
void launcher_model_toggle_msu1(LauncherModel *model);
void launcher_model_set_msu1_dir(LauncherModel *model, const char *path);
void launcher_model_cycle_language(LauncherModel *model);
const char *launcher_model_language_label(const LauncherModel *model);
int launcher_model_cycle_deadzone_pct(LauncherModel *model);
const char *launcher_model_deadzone_pct_label(const LauncherModel *model);

// ---- skip-launcher confirmation --------------------------------------------------------------

void launcher_model_request_skip_toggle(LauncherModel *model);
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);

// ---- solar sensor (offered solar_offered) ---------------------------------------------------

void launcher_model_set_solar_zip(LauncherModel *model, const char *text);
void launcher_model_set_solar_country(LauncherModel *model, const char *text);
void launcher_model_set_solar_source(LauncherModel *model, int source);
void launcher_model_set_solar_manual_step(LauncherModel *model, int step);
void launcher_model_set_solar_full_sun(LauncherModel *model, int value);

// ---- light gun (offered zapper_offered) -----------------------------------------------------

// Each flips its flag and stores both in the binding file (launcher_binds_set_zapper).

void launcher_model_toggle_zapper_mouse(LauncherModel *model);
void launcher_model_toggle_zapper_crosshair(LauncherModel *model);
