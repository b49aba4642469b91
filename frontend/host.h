// Host settings shared by the start-up sequence and the work done from inside
// guest execution (the frame function, presentation and the window read them),
// and the native-wide presentation toggle.
#pragma once

#include "core/psx_types.h"

// Native-wide presentation toggle.
void psx_ws_set_native_wide(i32 on);
i32 psx_ws_get_native_wide();

// Set by --headless or PSX_HEADLESS: no message box, file dialog, window, audio
// device or presentation.
extern i32 g_headless;
// Set by --verbose or PSX_VERBOSE: lines meant for diagnosis (the frame rate
// every second, the interpreter's counters at the end) are written too.
extern i32 g_verbose;

// Host settings as start-up settles them (built-in defaults, then game.toml,
// settings.toml, the environment and the launcher), published to the globals
// below once they are final.
struct HostSettings {
    i32 renderer = 1;  // RendererKind
    i32 scale = 1;
    i32 win_w = 1280;
    i32 aa = 1;
    i32 texfilter = 0;
    i32 screen = 0;
    i32 aspect_num = 4;
    i32 aspect_den = 3;
    i32 vsync = 1;
    i32 fullscreen = 0;
    i32 frame_interpolation = 0;
    i32 frame_interpolation_fps = 0;
    i32 smooth_60fps = 0;
    i32 low_latency_input = 1;
    i32 gl_fbo_present = 1;
    i32 audio_spu_hq = 0;
    i32 audio_volume = 100;   // percent of the full output
    i32 audio_rate = 44100;   // output rate asked of the device, Hz
    i32 auto_skip_fmv = 0;
    u32 fmv_skip_total_table = 0;
    u32 fmv_skip_movie_id = 0;
    u32 fmv_skip_end_total = 3;
    i32 fmv_skip_no_xa = 0;
    u32 fmv_skip_no_xa_hold = 4;
    i32 ws_native_wide = 1;
    u32 ws_anchor_addr = 0;
    i32 ws_hud_sprt = 0;
    i32 turbo_loads = 0;
    i32 turbo_audio_sink = 0;
    i32 idle_skip = -1;  // -1: not decided by start-up
};
void host_settings_publish(const HostSettings &h);

extern i32 g_video_renderer;
extern i32 g_video_scale;
extern i32 g_video_win_w;
extern i32 g_video_aa;
extern i32 g_video_texfilter;
extern i32 g_video_screen;
extern i32 g_video_aspect_num;
extern i32 g_video_aspect_den;
extern i32 g_video_vsync;
extern i32 g_fullscreen;
extern i32 g_frame_interpolation;
extern i32 g_frame_interpolation_fps;
extern i32 g_smooth_60fps;
extern i32 g_low_latency_input;
extern i32 g_gl_fbo_present;
extern i32 g_audio_spu_hq;
extern i32 g_audio_volume;
extern i32 g_audio_rate;
extern i32 g_auto_skip_fmv;
extern u32 g_fmv_skip_total_table;
extern u32 g_fmv_skip_movie_id;
extern u32 g_fmv_skip_end_total;
extern i32 g_fmv_skip_no_xa;
extern u32 g_fmv_skip_no_xa_hold;
extern i32 g_ws_native_wide;
extern u32 g_ws_anchor_addr;
extern i32 g_ws_hud_sprt;
extern i32 g_ws_engaged;  // 0 once a wide aspect waits for game entry
extern i32 g_turbo_loads_enabled;
extern i32 g_turbo_audio_sink_enabled;
