// Host settings read from inside guest execution (frame function, presentation)
// and by the window set-up, and the native-wide presentation toggle.
//
// Main thread only. The settings globals are written once at start-up by
// host_settings_publish and afterwards only read (or changed by the frame
// function and the debug server).
#include "frontend/host.h"

#include "core/gte.h"
#include "core/psx_cycles.h"
#include "gpu/widescreen.h"

i32 g_headless = 0;
i32 g_verbose = 0;

i32 g_video_renderer = 1;
i32 g_video_scale = 1;
i32 g_video_win_w = 1280;
i32 g_video_aa = 1;
i32 g_video_texfilter = 0;
i32 g_video_screen = 0;
i32 g_video_aspect_num = 4;
i32 g_video_aspect_den = 3;
i32 g_video_vsync = 1;
i32 g_fullscreen = 0;
i32 g_frame_interpolation = 0;
i32 g_frame_interpolation_fps = 0;
i32 g_smooth_60fps = 0;
i32 g_low_latency_input = 1;
i32 g_gl_fbo_present = 1;
i32 g_audio_spu_hq = 0;
i32 g_audio_volume = 100;
i32 g_audio_rate = 44100;
i32 g_auto_skip_fmv = 0;
u32 g_fmv_skip_total_table = 0;
u32 g_fmv_skip_movie_id = 0;
u32 g_fmv_skip_end_total = 3;
i32 g_fmv_skip_no_xa = 0;
u32 g_fmv_skip_no_xa_hold = 4;
i32 g_ws_native_wide = 1;
u32 g_ws_anchor_addr = 0;
i32 g_ws_hud_sprt = 0;
i32 g_ws_engaged = 1;
i32 g_turbo_loads_enabled = 0;
i32 g_turbo_audio_sink_enabled = 0;

// The choice is the one game start engages with; once engaged at a wide
// aspect, a change re-configures the layer and the GTE at once.
void psx_ws_set_native_wide(i32 on) {
    g_ws_native_wide = on != 0;
    if (!g_ws_engaged || (i64)g_video_aspect_num * 3 == (i64)g_video_aspect_den * 4) return;
    gte_set_display_aspect(on ? 4 : g_video_aspect_num, on ? 3 : g_video_aspect_den);
    gpu_ws_configure(g_video_aspect_num, g_video_aspect_den, g_ws_anchor_addr, g_ws_hud_sprt, on ? 2 : 1);
}
i32 psx_ws_get_native_wide() { return g_ws_native_wide; }

void host_settings_publish(const HostSettings &h) {
    g_video_renderer = h.renderer;
    g_video_scale = h.scale;
    g_video_win_w = h.win_w;
    g_video_aa = h.aa;
    g_video_texfilter = h.texfilter;
    g_video_screen = h.screen;
    g_video_aspect_num = h.aspect_num;
    g_video_aspect_den = h.aspect_den;
    g_video_vsync = h.vsync;
    g_fullscreen = h.fullscreen;
    g_frame_interpolation = h.frame_interpolation;
    g_frame_interpolation_fps = h.frame_interpolation_fps;
    g_smooth_60fps = h.smooth_60fps;
    g_low_latency_input = h.low_latency_input;
    g_gl_fbo_present = h.gl_fbo_present;
    g_audio_spu_hq = h.audio_spu_hq;
    g_audio_volume = h.audio_volume;
    g_audio_rate = h.audio_rate;
    g_auto_skip_fmv = h.auto_skip_fmv;
    g_fmv_skip_total_table = h.fmv_skip_total_table;
    g_fmv_skip_movie_id = h.fmv_skip_movie_id;
    g_fmv_skip_end_total = h.fmv_skip_end_total;
    g_fmv_skip_no_xa = h.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = h.fmv_skip_no_xa_hold;
    g_ws_native_wide = h.ws_native_wide;
    g_ws_anchor_addr = h.ws_anchor_addr;
    g_ws_hud_sprt = h.ws_hud_sprt;
    g_turbo_loads_enabled = h.turbo_loads;
    g_turbo_audio_sink_enabled = h.turbo_audio_sink;
    if (h.idle_skip >= 0) g_idle_skip_enabled = h.idle_skip;
}
