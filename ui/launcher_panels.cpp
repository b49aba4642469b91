// The settings and controller panels still drawing nothing (see the header), and
// the two layout tests the frame needs from them. The dashboard, game and saves
// panels are in launcher_dashboard.cpp, the setup wizard in launcher_wizard.cpp,
// the system panel in launcher_settings_panels.cpp.
#include "ui/launcher_panels.h"

void panel_controller_draw(LauncherModel *, const LauncherTheme &) {}
void panel_video_draw(LauncherModel *, const LauncherTheme &) {}
void panel_audio_draw(LauncherModel *, const LauncherTheme &) {}
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme &) {}
void panel_controller_config_draw(LauncherModel *, const LauncherTheme &) {}

bool panel_video_full(const LauncherModel *m) {
    if (!m) return false;
    const bool ws_cells = m->profile && m->profile->ws_cells_offered && m->widescreen_offered && m->settings.widescreen;
    return m->window_size_offered || m->renderer_offered || m->supersampling_offered || m->antialiasing_offered ||
           m->texture_filter_offered || m->screen_model_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           m->perspective_offered || m->adaptive_view_offered || m->sharp_filter_offered ||
           m->affine_filter_offered || m->display_layout_count > 0 || m->integer_scale_offered || m->hdpack_offered ||
           ws_cells;
}

bool panel_audio_has_optional_rows(const LauncherModel *m) {
    return m && (m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0);
}

