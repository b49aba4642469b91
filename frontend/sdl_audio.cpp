// Host audio output. The SPU is not stepped: once per guest frame the frame
// function calls sdl_audio_pump, which renders one output frame per 768 guest
// cycles elapsed since the previous pump (at most 2,048 per call) and hands them
// to the device. Normally they go into the rate-adaptive buffer s_drc, which the
// device callback (sdl_drc_callback, on SDL's audio thread) resamples to the
// device's rate; in legacy mode (TOLVANE_AUDIO_LEGACY) they are queued to a
// device opened without a callback.
//
// Threads: everything here runs on the emulation thread except the callback.
// The callback runs with the device lock held; every access the emulation
// thread makes to s_drc (push, statistics) and to the tap stage takes the same
// lock. Frames the callback plays are staged for audio tap 2 and recorded on
// the emulation thread at the next pump, since the audio trace belongs to that
// thread. The device is closed before the buffer is freed.
#include "frontend/sdl_audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/env_switch.h"
#include "core/psx_cycles.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "frontend/host.h"
#include "frontend/rab.h"

u32 sdl_audio_device = 0;
int g_audio_host_rate = 44100;
i16 sdl_audio_buf[AUDIO_PUMP_MAX_FRAMES * 2];
i32 sdl_audio_fadein_left = 0;
u64 g_legacy_underruns = 0;
u64 g_turbo_audio_sink_frames = 0;
int g_audio_unmute_resync = 0;

static constexpr int k_spu_rate = 44100;
static constexpr int k_cycles_per_frame = 768;
static constexpr u32 k_legacy_queue_limit = 35280;  // 200 ms of 16-bit stereo
static constexpr u32 k_tap_stage_frames = 1u << 16;  // played frames awaiting tap 2

static RabState s_drc;
static int s_drc_ready = 0;

struct SdlAudioPump {
    u64 last_cycles;     // guest cycle count at the previous pump, 0 = none
    u64 cycle_carry;     // cycles below one frame
    u64 prev_underruns;  // underruns already traced
    int had_audio;       // legacy output has queued audio
};
static SdlAudioPump s_pump;

// Frames the callback played, for tap 2 (guarded by the device lock).
struct TapStage {
    i16 frames[k_tap_stage_frames * 2];
    u64 written;
    u64 read;
    u64 dropped;
    i16 out[k_tap_stage_frames * 2];  // drained copy, emulation thread only
};
static TapStage s_tap;

static int s_legacy = -1;

bool audio_legacy_mode() {
    if (s_legacy < 0) s_legacy = env_switch("TOLVANE_AUDIO_LEGACY", 0);
    return s_legacy != 0;
}

// ---- the tap stage -------------------------------------------------------------

static void tap_stage_put(const i16 *frames, int count) {
    for (int i = 0; i < count; i++) {
        if (s_tap.written - s_tap.read >= k_tap_stage_frames) {
            s_tap.read++;
            s_tap.dropped++;
        }
        size_t slot = (size_t)(s_tap.written & (k_tap_stage_frames - 1)) * 2;
        s_tap.frames[slot] = frames[2 * i];
        s_tap.frames[slot + 1] = frames[2 * i + 1];
        s_tap.written++;
    }
}

// Copies the staged frames out; the caller holds the device lock (or the device
// is closed). Returns the count now in s_tap.out.
static int tap_stage_take() {
    int n = 0;
    while (s_tap.read < s_tap.written) {
        size_t slot = (size_t)(s_tap.read & (k_tap_stage_frames - 1)) * 2;
        s_tap.out[2 * n] = s_tap.frames[slot];
        s_tap.out[2 * n + 1] = s_tap.frames[slot + 1];
        n++;
        s_tap.read++;
    }
    return n;
}

// ---- device ----------------------------------------------------------------------

void sdl_drc_callback(void *userdata, u8 *stream, int bytes) {
    (void)userdata;
    if (!s_drc_ready) {
        std::memset(stream, 0, (size_t)bytes);
        return;
    }
    int frames = bytes / 4;
    rab_pull(&s_drc, (i16 *)stream, frames);
    tap_stage_put((const i16 *)stream, frames);
}

// ALSA writes every step of a failed device search to standard error; SDL
// reports the failure itself. Where SDL has loaded ALSA, its messages go to a
// handler that drops them (nothing is loaded here that SDL did not load).
static void alsa_message_dropped(const char *, int, const char *, int, const char *, ...) {}

static void quiet_alsa() {
    typedef void (*AlsaErrorHandler)(const char *, int, const char *, int, const char *, ...);
    typedef int (*AlsaSetErrorHandler)(AlsaErrorHandler);
    void *lib = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return;
    if (const auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(lib, "snd_lib_error_set_handler")))
        set(alsa_message_dropped);
    dlclose(lib);
}

// The one line a run without sound gets.
static int no_sound(const char *what) {
    std::fprintf(stderr, "tolvane: no sound: %s (%s); the game runs silent\n", what, SDL_GetError());
    return 0;
}

int sdl_audio_open() {
    s_pump = SdlAudioPump{};
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return no_sound("audio could not start");
    quiet_alsa();
    const bool legacy = audio_legacy_mode();
    SDL_AudioSpec want{}, have{};
    // The rate the player chose; the queue of the legacy mode takes the SPU's
    // own frames as they are.
    want.freq = legacy || g_audio_rate <= 0 ? k_spu_rate : g_audio_rate;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = legacy ? nullptr : sdl_drc_callback;
    want.userdata = nullptr;
    sdl_audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, legacy ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!sdl_audio_device) return no_sound("the audio device could not be opened");
    if (!legacy) {
        RabConfig cfg;
        rab_config_defaults(&cfg);
        cfg.input_rate = k_spu_rate;
        cfg.output_rate = have.freq;
        if (rab_init(&s_drc, &cfg) == 0) s_drc_ready = 1;
    }
    g_audio_host_rate = have.freq;
    audio_trace_set_tap_rate(AUDIO_TAP_HOST, have.freq);
    SDL_PauseAudioDevice(sdl_audio_device, 0);
    return 1;
}

static void tap_stage_record(int n) {
    if (n > 0) audio_trace_pcm(AUDIO_TAP_HOST, s_tap.out, n);
}

void sdl_audio_close() {
    if (sdl_audio_device) {
        SDL_ClearQueuedAudio(sdl_audio_device);
        SDL_CloseAudioDevice(sdl_audio_device);
        sdl_audio_device = 0;
    }
    // The audio thread is gone: the stage and the buffer are ours alone.
    tap_stage_record(tap_stage_take());
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = 0;
    }
}

void sdl_audio_reset_for_tests() {
    sdl_audio_close();
    s_pump = SdlAudioPump{};
    s_tap.written = s_tap.read = s_tap.dropped = 0;
    s_legacy = -1;
    g_audio_host_rate = k_spu_rate;
    sdl_audio_fadein_left = 0;
    g_legacy_underruns = 0;
    g_turbo_audio_sink_frames = 0;
    g_audio_unmute_resync = 0;
}

// ---- output ----------------------------------------------------------------------

// The output gain (g_audio_volume percent) over frames, in chunks of the
// render buffer's size.
static void submit_raw(const i16 *frames, int count);

void sdl_audio_submit(const i16 *frames, int count) {
    if (!sdl_audio_device || !frames || count <= 0) return;
    const int volume = g_audio_volume < 0 ? 0 : g_audio_volume;
    if (volume >= 100) return submit_raw(frames, count);
    static i16 scaled[AUDIO_PUMP_MAX_FRAMES * 2];
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, AUDIO_PUMP_MAX_FRAMES);
        for (int i = 0; i < 2 * n; i++) scaled[i] = (i16)(frames[2 * done + i] * volume / 100);
        submit_raw(scaled, n);
        done += n;
    }
}

static void submit_raw(const i16 *frames, int count) {
    if (audio_legacy_mode()) {
        audio_trace_pcm(AUDIO_TAP_HOST, frames, count);
        SDL_QueueAudio(sdl_audio_device, frames, (u32)count * 4);
        s_pump.had_audio = 1;
        return;
    }
    if (!s_drc_ready) return;
    SDL_LockAudioDevice(sdl_audio_device);
    rab_push(&s_drc, frames, count);
    int staged = tap_stage_take();
    SDL_UnlockAudioDevice(sdl_audio_device);
    tap_stage_record(staged);
}

void sdl_audio_pump(bool sink) {
    if (!sdl_audio_device) return;
    u32 traced = 0;
    if (!sink) {
        if (audio_legacy_mode()) {
            u32 queued = SDL_GetQueuedAudioSize(sdl_audio_device);
            if (queued > k_legacy_queue_limit) {
                audio_trace_event(AUDIO_TRACE_PUMP_SKIP, (int)queued, 0);
                return;  // the cycles stay owed
            }
            if (queued == 0 && s_pump.had_audio) {
                g_legacy_underruns++;
                audio_trace_event(AUDIO_TRACE_UNDERRUN, 0, 0);
            }
            traced = queued;
        } else {
            if (!s_drc_ready) return;
            SDL_LockAudioDevice(sdl_audio_device);
            u64 underruns = s_drc.stats.underruns;
            double fill = rab_fill_ms(&s_drc);
            int staged = tap_stage_take();
            SDL_UnlockAudioDevice(sdl_audio_device);
            tap_stage_record(staged);
            if (g_audio_unmute_resync) {
                s_pump.prev_underruns = underruns;
                g_audio_unmute_resync = 0;
            } else if (underruns > s_pump.prev_underruns) {
                audio_trace_event(AUDIO_TRACE_UNDERRUN, (int)(underruns - s_pump.prev_underruns), 1);
                s_pump.prev_underruns = underruns;
            }
            traced = (u32)fill;
        }
    }

    u64 now = psx_cycle_count;
    u64 elapsed = s_pump.cycle_carry + now - (s_pump.last_cycles ? s_pump.last_cycles : now);
    s_pump.last_cycles = now;
    u64 frames = elapsed / k_cycles_per_frame;
    s_pump.cycle_carry = elapsed % k_cycles_per_frame;
    if (frames == 0) return;
    if (frames > (u64)AUDIO_PUMP_MAX_FRAMES) {
        frames = AUDIO_PUMP_MAX_FRAMES;
        s_pump.cycle_carry = 0;
    }
    const int n = (int)frames;

    audio_trace_event(AUDIO_TRACE_PUMP, n, traced);
    spu_render(sdl_audio_buf, n);

    if (sink) {
        g_turbo_audio_sink_frames += (u64)n;
        audio_trace_event(AUDIO_TRACE_FRONTEND, n, 0);
        return;
    }

    if (sdl_audio_fadein_left > 0) {
        int left = sdl_audio_fadein_left;
        int m = left < n ? left : n;
        for (int j = 0; j < m; j++) {
            double g = 1.0 - (double)(left - j) / AUDIO_FADE_FRAMES;
            sdl_audio_buf[2 * j] = (i16)(sdl_audio_buf[2 * j] * g);
            sdl_audio_buf[2 * j + 1] = (i16)(sdl_audio_buf[2 * j + 1] * g);
        }
        sdl_audio_fadein_left = left - m;
    }

    sdl_audio_submit(sdl_audio_buf, n);
}

int psx_audio_out_stats(double *fill_ms, u64 *underruns, u64 *overflows, double *correction, int *legacy,
                        int *host_rate) {
    if (!fill_ms || !underruns || !overflows || !correction || !legacy || !host_rate) return 0;
    const bool is_legacy = audio_legacy_mode();
    *legacy = is_legacy ? 1 : 0;
    *host_rate = g_audio_host_rate;
    if (!is_legacy && s_drc_ready) {
        // The audio thread updates these inside the callback, under the lock.
        if (sdl_audio_device) SDL_LockAudioDevice(sdl_audio_device);
        RabStats st;
        rab_get_stats(&s_drc, &st);
        if (sdl_audio_device) SDL_UnlockAudioDevice(sdl_audio_device);
        *fill_ms = st.fill_ms;
        *underruns = st.underruns;
        *overflows = st.overflows;
        *correction = st.correction;
        return 1;
    }
    *fill_ms = sdl_audio_device ? SDL_GetQueuedAudioSize(sdl_audio_device) / 176400.0 * 1000.0 : 0;
    *underruns = g_legacy_underruns;
    *overflows = 0;
    *correction = 0;
    return sdl_audio_device ? 1 : 0;
}
