// Host audio output: the SDL audio device, the per-frame pump that renders the
// SPU's frames due and hands them to the device (through the rate-adaptive
// buffer, or queued straight to the device in legacy mode), and its figures.
#pragma once

#include "core/psx_types.h"

inline constexpr int AUDIO_PUMP_MAX_FRAMES = 2048;  // most frames one pump renders
inline constexpr int AUDIO_FADE_FRAMES = 1764;      // fade-in and mute-burst length

// Device and output state shared with the frame function (emulation thread).
extern u32 sdl_audio_device;                          // SDL audio device id, 0 = none
extern int g_audio_host_rate;                         // rate the device was opened with
extern i16 sdl_audio_buf[AUDIO_PUMP_MAX_FRAMES * 2];  // render buffer of the pump
extern i32 sdl_audio_fadein_left;                     // frames of fade-in left
extern u64 g_legacy_underruns;
extern u64 g_turbo_audio_sink_frames;
extern int g_audio_unmute_resync;                     // next pump re-bases the underrun count

// The TOLVANE_AUDIO_LEGACY switch (read once): queue to the device instead of
// the rate-adaptive buffer.
bool audio_legacy_mode();

// Start-up and shutdown: opens the default output device at the chosen rate
// (g_audio_rate; 44,100 Hz in the legacy mode), signed
// 16-bit stereo with 1024-frame buffers and starts it (returns 1), or leaves the
// run silent (returns 0); close stops the device before freeing the buffer.
int sdl_audio_open();
void sdl_audio_close();
// Test support: closed, the pump, the counters and the legacy switch (read
// again at its next use) as at process start.
void sdl_audio_reset_for_tests();

// Per frame: renders the SPU frames the guest cycles since the last pump are
// worth and hands them on; sink = true renders and discards them.
void sdl_audio_pump(bool sink);
// Hands rendered frames to the output (buffer under the device lock, or the
// device's queue in legacy mode); used by the pump and the mute burst.
void sdl_audio_submit(const i16 *frames, int count);

// The device callback (audio thread): pulls from the rate-adaptive buffer.
void sdl_drc_callback(void *userdata, u8 *stream, int bytes);

// Diagnostics: output figures for the debug server. All pointers required;
// returns 1 when the figures come from an open device or a ready buffer.
int psx_audio_out_stats(double *fill_ms, u64 *underruns, u64 *overflows, double *correction, int *legacy,
                        int *host_rate);
