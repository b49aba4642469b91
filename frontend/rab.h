// Rate-adaptive audio buffer: a ring of input frames read out through a
// windowed-sinc polyphase filter whose step is steered so that the fill level
// stays near a target, carrying the SPU's 44,100 Hz output to an audio device
// that runs on its own clock.
#pragma once

#include "core/psx_types.h"

struct RabConfig {
    i32 channels;
    double input_rate;       // Hz
    double output_rate;      // Hz
    i32 taps;
    i32 phases;
    double target_ms;        // fill the controller aims for
    double capacity_ms;
    double kp;               // proportional gain
    double ki;               // integral gain, per second
    double max_correction;
    double error_tau_ms;     // error filter time constant
    double slew_pct_per_s;   // correction slew limit, percent per second
    double dead_band_ms;
};

struct RabStats {
    u64 frames_pushed;
    u64 frames_pulled;
    u64 underruns;
    u64 overflows;
    double fill_ms;
    double correction;
};

struct RabState {
    RabConfig cfg{};
    i32 half = 0;
    float *bank = nullptr;   // phases x taps coefficients
    float *ring = nullptr;   // capacity_frames x channels samples
    i64 capacity_frames = 0;
    u64 write_pos = 0;       // frames ever pushed
    double read_pos = 0;     // in input frames
    double step = 0;         // input frames per output frame
    double filtered = 0;     // filtered fill error
    double correction = 0;
    double integral = 0;
    double gain = 0;         // output gain, ramps over 3 ms
    i32 primed = 0;
    float last[2] = {0, 0};  // last output sample of the first two channels
    RabStats stats{};
};

// Configuration and life cycle. rab_init returns 0, or 1 null pointer, 2 bad
// channel count, 3 bad taps, 4 bad phases, 5 bad rate, 6 and 7 out of memory.
void rab_config_defaults(RabConfig *config);
int rab_init(RabState *state, const RabConfig *config);
void rab_free(RabState *state);

// Producer (emulation thread) and consumer (audio thread); the caller keeps the
// two apart with the audio device lock. Frames are interleaved signed 16-bit.
void rab_push(RabState *state, const i16 *samples, int frames);
int rab_pull(RabState *state, i16 *out, int frames);

// Readings.
double rab_fill_ms(const RabState *state);
void rab_get_stats(const RabState *state, RabStats *out);
