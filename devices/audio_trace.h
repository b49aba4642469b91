// Audio taps and the audio event trace: the last ~95 seconds of four PCM streams
// and a ring of audio events, for the debug server and WAV dumps.
#pragma once

#include <cstdio>

#include "core/psx_types.h"

inline constexpr u32 AUDIO_TRACE_TAPS = 4;
inline constexpr u32 AUDIO_TRACE_TAP_FRAMES = 4194304u;  // stereo frames per tap
inline constexpr u32 AUDIO_TRACE_EVENTS = 524288u;

// Taps.
enum : u32 {
    AUDIO_TAP_SPU_OUT = 0,  // SPU output
    AUDIO_TAP_CD_IN = 1,    // CD audio pushed into the SPU's ring
    AUDIO_TAP_HOST = 2,     // frames queued to the audio device
    AUDIO_TAP_SPU_DRY = 3,  // voice mix before CD audio and main volume
};

// Event kinds.
enum : int {
    AUDIO_TRACE_SPU_REG_WRITE = 1,  // a: register address, b: value
    AUDIO_TRACE_PUMP = 2,           // a: frames, b: queue size
    AUDIO_TRACE_PUMP_SKIP = 3,      // a: queue size
    AUDIO_TRACE_UNDERRUN = 4,
    AUDIO_TRACE_MUTE = 5,
    AUDIO_TRACE_UNMUTE = 6,
    AUDIO_TRACE_CD_PUSH = 7,        // a: cycle (low 32 bits), b: ring fill
    AUDIO_TRACE_SPU_DMA_WRITE = 8,  // a: word count, b: sound RAM address
    AUDIO_TRACE_XA_SILENCE = 9,     // a: LBA, b: run length and start
    AUDIO_TRACE_FRONTEND = 10,
};

struct AudioTraceEvent {
    u64 seq;
    u64 tap0_frames;  // tap 0's frame total when recorded
    u32 frame;        // noted video frame
    u16 kind;
    u16 zero;
    i32 a;
    u32 b;
};
static_assert(sizeof(AudioTraceEvent) == 32);

struct AudioTraceStats {
    u64 tap_frames[4];
    u64 tap_nonsilent[4];
    u64 tap_loud[4];
    u32 tap_peak[4];
    u64 pump_calls;
    u64 pump_skips;
    u64 underruns;
    u32 queue_high_water;
    u32 queue_low_water;  // 0 until the first pump event
    u64 mutes;
    u64 unmutes;
    u64 events;
};

// Life cycle: the first call allocates the rings (the trace records nothing until
// then); every call zeroes the counters and totals and keeps the ring data.
void audio_trace_init();
int audio_trace_enabled();
// Test support: as at process start, the rings freed (nothing recorded until
// the next audio_trace_init).
void audio_trace_reset_for_tests();

// Recording (emulation thread).
void audio_trace_set_tap_rate(u32 tap, int rate);
int audio_trace_tap_rate(u32 tap);
void audio_trace_note_frame(u32 frame);
void audio_trace_pcm(u32 tap, const i16 *frames, int count);
void audio_trace_event(int type, int value, u32 aux);

// Readers (debug server).
void audio_trace_get_stats(AudioTraceStats *out);
u64 audio_trace_tap_total(u32 tap);
u64 audio_trace_events_total();
u32 audio_trace_events_get(AudioTraceEvent *out, u32 max);
// Writes a 16-bit stereo WAV of a tap's retained frames to a plain file name in
// the working directory. Returns the frames written, or -1.
i64 audio_trace_dump_wav(u32 tap, const char *path, i64 start, i64 count);
// The same WAV written to an open file (the caller names and places it):
// the frames written, or -1 for a bad tap, an empty tap, a start past its end
// or a short write.
i64 audio_trace_write_wav(u32 tap, FILE *f, i64 start, i64 count);
