// The per-vblank frame function. There is no host loop: start-up registers
// sdl_vblank_present as the GPU's vblank callback and the GPU calls it on the
// emulation thread at every guest vblank, in the middle of guest execution. One
// call ends the run when a signal asked for it (quit_signal.h), advances the
// frame counter, reports the frame rate (the window title, and the readout on
// the picture while DisplayPerf has it on), runs the overlay tick, handles window
// events and the hotkeys, samples the pads, tracks disc loads (turbo) and movies
// (auto-skip), services audio, skips frames that are not shown, paces the host,
// engages widescreen at game start and presents. Closing the window ends the
// process from here.
//
// Emulation thread only; never re-entered. All per-frame state lives in
// s_frame; the only structure shared with another thread is the audio buffer,
// which sdl_audio_submit and sdl_audio_pump fill under the device lock. A
// headless run reads no events (both pads released) and returns before pacing,
// so the guest runs as fast as the host allows.
#include "frontend/frame.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bios_hle.h"
#include "core/frame_pacing.h"
#include "core/gte.h"
#include "core/memory.h"
#include "core/savestate.h"
#include "core/video_timing.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/cdrom_audio.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/latency_ring.h"
#include "exec/fntrace.h"
#include "frontend/frontend_diag.h"
#include "frontend/guest_run.h"
#include "frontend/host.h"
#include "frontend/host_window.h"
#include "frontend/hotkeys.h"
#include "frontend/machine.h"
#include "frontend/pad_input.h"
#include "frontend/present.h"
#include "frontend/quit_signal.h"
#include "frontend/screen_note.h"
#include "frontend/stack_profile.h"
#include "frontend/sdl_audio.h"
#include "gpu/mdec.h"
#include "gpu/widescreen.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"

u64 g_turbo_loads_frames = 0;
i32 g_turbo_audio_sink_active = 0;

static constexpr u16 k_pad_released = 0xFFFF;
static constexpr u16 k_pad_start_held = 0xFFF7;
static constexpr i32 k_load_run_cap = 0xFFFFF;
static constexpr i32 k_turbo_after_load = 6;   // frames turbo lasts past a load
static constexpr i32 k_turbo_load_start = 3;   // loading frames before turbo starts
static constexpr i32 k_fmv_hold_xa = 4;
static constexpr i32 k_mute_hangover = 8;
static constexpr int k_shown_one_in = 30;      // while skipping, one frame in 30 is shown

struct FrameState {
    // turbo loads
    i32 load_run, release_run;
    // movie auto-skip
    i32 fmv_hold;
    u32 last_mdec;
    // frames not shown
    i32 turbo_skip, tl_skip, fs_skip;
    // audio mute
    i32 muted, hangover, sink_was_active;
    // frame-rate report
    std::string fps_base_title;
    u64 fps_last_time, fps_last_frame;
    // pacing
    u64 pacer;
};
static FrameState s_frame;

void frame_reset_for_tests() {
    s_frame = FrameState{};
    g_turbo_loads_frames = 0;
    g_turbo_audio_sink_active = 0;
}

// ---- frame-rate report --------------------------------------------------------------

static void fps_report() {
    const u64 now = SDL_GetPerformanceCounter();
    if (s_frame.fps_last_time == 0) {
        s_frame.fps_last_time = now;
        s_frame.fps_last_frame = s_frame_count;
        if (sdl_window) s_frame.fps_base_title = SDL_GetWindowTitle(sdl_window);
        return;
    }
    const u64 freq = SDL_GetPerformanceFrequency();
    if (freq == 0 || now - s_frame.fps_last_time < freq) return;
    const double fps = (double)(s_frame_count - s_frame.fps_last_frame) / ((double)(now - s_frame.fps_last_time) / freq);
    const double speed = fps / video_field_rate_hz();
    screen_note_set_readout(fps, speed);
    if (!g_headless && sdl_window) {
        char title[256];
        std::snprintf(title, sizeof title, "%s  [%.0f fps %.2fx]", s_frame.fps_base_title.c_str(), fps, speed);
        SDL_SetWindowTitle(sdl_window, title);
    }
    if (g_verbose)
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                     (unsigned long long)s_frame_count);
    s_frame.fps_last_time = now;
    s_frame.fps_last_frame = s_frame_count;
}

// ---- events and hotkeys -------------------------------------------------------------

[[noreturn]] static void window_closed() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(0);
}

static void toggle_fullscreen() {
    if (!sdl_window) return;
    const Uint32 fullscreen = SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(sdl_window, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// One step of the output gain, in percent.
static constexpr i32 k_volume_step = 10;

static void step_volume(i32 delta) {
    const i32 v = g_audio_volume + delta;
    g_audio_volume = v < 0 ? 0 : v > 100 ? 100 : v;
    std::printf("tolvane: volume %d %%\n", g_audio_volume);
    screen_note_show("Volume " + std::to_string(g_audio_volume) + "%", s_frame_count);
}

static void pause_guest();

// The game window's shortcuts (key-down and key-repeat events alike): the
// save-state slots on the function keys, the configured hotkeys, and the fixed
// Ctrl/GUI+F fullscreen and Ctrl+C disc re-insertion. A held Reset key resets once.
static void hotkey(const SDL_Keysym &k, bool repeat) {
    const bool shift = (k.mod & KMOD_SHIFT) != 0, ctrl = (k.mod & KMOD_CTRL) != 0;
    const bool gui = (k.mod & KMOD_GUI) != 0;
    if (k.sym >= SDLK_F1 && k.sym <= SDLK_F12) {
        // The outcome shows once the request is served; a refused one at once.
        const u32 slot = (u32)(k.sym - SDLK_F1);
        if (!(shift ? savestate_request_save(slot) : savestate_request_load(slot)))
            screen_note_show(screen_note_slot_text(shift, false, slot), s_frame_count);
        return;
    }
    // The configured hotkeys have no GUI modifier: a key held with it is none of them.
    switch (gui ? -1 : hotkeys_match(k.sym, k.mod)) {
    case HOTKEY_FULLSCREEN: toggle_fullscreen(); return;
    case HOTKEY_RESET:
        if (!repeat && machine_request_reset()) screen_note_show("Reset", s_frame_count);
        return;
    case HOTKEY_PAUSE: pause_guest(); return;
    case HOTKEY_VOLUME_UP: step_volume(k_volume_step); return;
    case HOTKEY_VOLUME_DOWN: step_volume(-k_volume_step); return;
    case HOTKEY_DISPLAY_PERF: screen_note_set_readout_on(!screen_note_readout_on()); return;
    case HOTKEY_TOGGLE_RENDERER:
        if (host_window_toggle_renderer()) present_renderer_changed();
        return;
    default: break;
    }
    if (k.sym == SDLK_f && (ctrl || gui)) {
        toggle_fullscreen();
    } else if (k.sym == SDLK_c && ctrl) {
        std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
        debug_force_cd_reinsert();
    }
}

static void handle_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: window_closed();
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED: pad_input_handle_event(&e); break;
        case SDL_KEYDOWN: hotkey(e.key.keysym, e.key.repeat != 0); break;
        default: break;
        }
    }
}

// Pause: the guest stops inside this frame while the window keeps answering
// (closing it, a signal, fullscreen, volume); the Pause hotkey again resumes.
// The sound stops meanwhile and the pacing starts afresh afterwards.
static void pause_guest() {
    std::printf("tolvane: paused\n");
    if (sdl_audio_device) SDL_PauseAudioDevice(sdl_audio_device, 1);
    for (bool paused = true; paused;) {
        quit_signal_service();
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 50)) continue;
        if (e.type == SDL_QUIT) window_closed();
        if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED) pad_input_handle_event(&e);
        if (e.type != SDL_KEYDOWN) continue;
        switch (hotkeys_match(e.key.keysym.sym, e.key.keysym.mod)) {
        case HOTKEY_PAUSE: paused = false; break;
        case HOTKEY_FULLSCREEN: toggle_fullscreen(); break;
        case HOTKEY_VOLUME_UP: step_volume(k_volume_step); break;
        case HOTKEY_VOLUME_DOWN: step_volume(-k_volume_step); break;
        default: break;
        }
    }
    if (sdl_audio_device) SDL_PauseAudioDevice(sdl_audio_device, 0);
    s_frame.pacer = 0;
    std::printf("tolvane: resumed\n");
}

// The pads from the keyboard less the keys that are hotkeys right now.
static void sample_pads() {
    int n = 0;
    const u8 *state = SDL_GetKeyboardState(&n);
    static u8 keys[SDL_NUM_SCANCODES];
    const size_t count = state && n > 0 ? std::min((size_t)n, sizeof keys) : 0;
    std::memset(keys, 0, sizeof keys);
    if (count) std::memcpy(keys, state, count);
    hotkeys_mask_keys(keys, SDL_GetModState());
    sample_pad_into_sio_keys(keys);
}

// ---- loads and movies ---------------------------------------------------------------

bool frame_turbo_load_step(bool load) {
    FrameState &f = s_frame;
    if (!g_turbo_loads_enabled) {
        f.load_run = f.release_run = 0;
        return false;
    }
    if (load) {
        if (f.load_run <= k_load_run_cap) f.load_run++;
        if (f.load_run > k_turbo_load_start || f.release_run > 0) {
            f.release_run = k_turbo_after_load;
            return true;
        }
        return false;
    }
    f.load_run = 0;
    if (f.release_run > 0) {
        f.release_run--;
        return true;
    }
    return false;
}

bool frame_movie_skip_step(bool advanced, bool xa) {
    FrameState &f = s_frame;
    if (advanced && xa) {
        f.fmv_hold = k_fmv_hold_xa;
        return true;
    }
    if (advanced && g_fmv_skip_no_xa) {
        f.fmv_hold = (i32)g_fmv_skip_no_xa_hold;
        return f.fmv_hold > 0;
    }
    if (f.fmv_hold > 0) f.fmv_hold--;
    return !advanced && f.fmv_hold != 0 && (xa || g_fmv_skip_no_xa);
}

// Movie auto-skip: whether this frame skips, after cutting the movie short
// (the game's own per-movie frame total, or Start held on pad 1).
static bool track_movie() {
    const u32 count = (u32)mdec_get_decode_count();
    const bool advanced = count != s_frame.last_mdec;
    s_frame.last_mdec = count;
    if (!frame_movie_skip_step(advanced, cdrom_xa_stream_active() != 0)) return false;
    if (g_fmv_skip_total_table != 0) {
        const u32 id = psx_read_byte(g_fmv_skip_movie_id) & 0xFF;
        psx_write_half(g_fmv_skip_total_table + 2 * id, g_fmv_skip_end_total & 0xFFFF);
    } else {
        sio_set_pad_state_slot(0, k_pad_start_held);
    }
    return true;
}

// ---- audio --------------------------------------------------------------------------

// The burst that fades the sound out as a movie skip starts, from the gain an
// unfinished fade-in had reached.
static void mute_burst() {
    const double g0 = 1.0 - (double)sdl_audio_fadein_left / AUDIO_FADE_FRAMES;
    sdl_audio_fadein_left = 0;
    spu_render(sdl_audio_buf, AUDIO_FADE_FRAMES);
    for (int j = 0; j < AUDIO_FADE_FRAMES; j++) {
        const double g = g0 - g0 / AUDIO_FADE_FRAMES * j;
        sdl_audio_buf[2 * j] = (i16)(sdl_audio_buf[2 * j] * g);
        sdl_audio_buf[2 * j + 1] = (i16)(sdl_audio_buf[2 * j + 1] * g);
    }
    audio_trace_event(AUDIO_TRACE_MUTE, AUDIO_FADE_FRAMES, 0);
    sdl_audio_submit(sdl_audio_buf, AUDIO_FADE_FRAMES);
}

static void sdl_audio_update(bool movie_skip, bool turbo) {
    if (!sdl_audio_device) return;
    FrameState &f = s_frame;
    audio_trace_note_frame((u32)s_frame_count);
    if (movie_skip) {
        if (!f.muted) {
            mute_burst();
            f.muted = 1;
        }
        f.hangover = k_mute_hangover;
        return;
    }
    if (f.muted) {
        if (f.hangover > 0) {
            f.hangover--;
            return;
        }
        f.muted = 0;
        sdl_audio_fadein_left = AUDIO_FADE_FRAMES;
        audio_trace_event(AUDIO_TRACE_UNMUTE, AUDIO_FADE_FRAMES, 0);
        g_audio_unmute_resync = 1;
    }
    if (turbo && g_turbo_audio_sink_enabled) {
        if (!f.sink_was_active) {
            f.sink_was_active = 1;
            audio_trace_event(AUDIO_TRACE_MUTE, 0, 2);
        }
        g_turbo_audio_sink_active = 1;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (f.sink_was_active) {
        f.sink_was_active = 0;
        sdl_audio_fadein_left = AUDIO_FADE_FRAMES;
        audio_trace_event(AUDIO_TRACE_UNMUTE, AUDIO_FADE_FRAMES, 2);
        g_audio_unmute_resync = 1;
    }
    sdl_audio_pump(false);
}

// ---- shown frames -------------------------------------------------------------------

static bool count_skip(i32 *counter) {
    *counter = (*counter + 1) % k_shown_one_in;
    return *counter != 0;
}

// Fast-forward (the Turbo hotkey held), turbo loads and movie skips show one frame in 30.
static bool frame_not_shown(bool turbo, bool movie_skip) {
    const u8 *keys = SDL_GetKeyboardState(nullptr);
    if (hotkey_held(HOTKEY_TURBO, keys, SDL_GetModState())) {
        if (count_skip(&s_frame.turbo_skip)) return true;
    } else {
        s_frame.turbo_skip = 0;
    }
    if (turbo) {
        g_turbo_loads_frames++;
        if (count_skip(&s_frame.tl_skip)) return true;
    }
    return movie_skip && count_skip(&s_frame.fs_skip);
}

static void engage_widescreen() {
    if (g_ws_engaged || !fntrace_is_game_started()) return;
    g_ws_engaged = 1;
    int mode;
    if (g_ws_native_wide) {
        gte_set_display_aspect(4, 3);
        mode = 2;
    } else {
        gte_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
        mode = 1;
    }
    gpu_ws_configure(g_video_aspect_num, g_video_aspect_den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

// Back to the 4:3 picture the BIOS draws; the next game start engages again.
static void disengage_widescreen() {
    if (!g_ws_engaged || (i64)g_video_aspect_num * 3 == (i64)g_video_aspect_den * 4) return;
    g_ws_engaged = 0;
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

void frame_reset() {
    FrameState &f = s_frame;
    f.load_run = f.release_run = f.fmv_hold = 0;
    f.last_mdec = 0;
    f.turbo_skip = f.tl_skip = f.fs_skip = 0;
    f.pacer = 0;
    disengage_widescreen();
}

// ---- the frame ----------------------------------------------------------------------

// At every return of the frame function: the performance report's stamp, and
// one more finished frame.
struct PerfFrameEnd {
    ~PerfFrameEnd() {
        runtime_perf_frame_end();
        g_frames_finished++;
    }
};

void sdl_vblank_present() {
    quit_signal_service();
    s_frame_count++;
    runtime_perf_frame_begin();
    const PerfFrameEnd perf_end;
    fps_report();
    stack_profile_sample((uintptr_t)__builtin_frame_address(0));
    const u64 capture_from = runtime_perf_now();
    overlay_autocapture_tick();
    runtime_perf_add(PERF_STEP_AUTOCAPTURE, capture_from);
    const CodeProviderOps *provider = code_provider_active();
    if (provider->poll) provider->poll();

    if (g_headless) {
        sio_set_pad_state_slot(0, k_pad_released);
        sio_set_pad_state_slot(1, k_pad_released);
    } else {
        handle_events();
        sample_pads();
    }
    latency_ring_frame_begin();
    SavestateOutcome outcome;
    if (savestate_take_outcome(&outcome))
        screen_note_show(screen_note_slot_text(outcome.save, outcome.ok, outcome.slot), s_frame_count);

    const bool load = fntrace_is_game_started() && cdrom_load_in_progress();
    const bool turbo = psx_bios_hle_boot_turbo_active() || frame_turbo_load_step(load);
    load_transition_note(cdrom_data_read_active() != 0, load, turbo, s_frame.load_run);
    const bool movie_skip = g_auto_skip_fmv && track_movie();

    sdl_audio_update(movie_skip, turbo);
    if (g_headless) return;
    if (frame_not_shown(turbo, movie_skip)) return;

    const u64 pace_from = runtime_perf_now();
    frame_pacer_wait(&s_frame.pacer, host_frame_period_ms());
    runtime_perf_add(PERF_STEP_PACER, pace_from);
    latency_ring_mark(LATENCY_MARK_PACED);
    if (g_low_latency_input) {
        SDL_GameControllerUpdate();
        SDL_PumpEvents();
        sample_pads();
        latency_ring_restamp_input();
    }
    engage_widescreen();
    sdl_present_frame();
}
