// Rate-adaptive audio buffer. The producer appends frames at the input rate; the
// consumer reads them out at the output rate through a bank of windowed-sinc
// filters (one per fractional phase), advancing its read position by a step of
// input/output x (1 + correction). A PI controller on the filtered fill error,
// with a dead band, a clamp and a slew limit, sets the correction so that the
// fill level settles near its target whatever the two clocks do.
//
// The module keeps no state of its own: the caller owns the RabState. Push runs
// on the emulation thread and pull on the audio device's thread, each under the
// device lock; pull allocates nothing and indexes the ring modulo its capacity.
// Invariants: write_pos - read_pos never reaches capacity_frames (push drops the
// oldest frame first), and read_pos >= half - 1, so every tap index is >= 0.
#include "frontend/rab.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

void rab_config_defaults(RabConfig *config) {
    if (!config) return;
    config->channels = 2;
    config->input_rate = 48000;
    config->output_rate = 48000;
    config->taps = 32;
    config->phases = 512;
    config->target_ms = 180;
    config->capacity_ms = 280;
    config->kp = 0.02;
    config->ki = 0;
    config->max_correction = 0.005;
    config->error_tau_ms = 75;
    config->slew_pct_per_s = 0.75;
    config->dead_band_ms = 1;
}

static void build_bank(float *bank, const RabConfig &c, int half) {
    double cutoff = c.input_rate > c.output_rate ? 0.92 * c.output_rate / c.input_rate : 0.92;
    for (int p = 0; p < c.phases; p++) {
        float *row = bank + (size_t)p * (size_t)c.taps;
        double sum = 0;
        for (int k = 0; k < c.taps; k++) {
            double x = (double)(k + 1 - half) - (double)p / c.phases;
            double u = x / half;
            double w = (u > -1 && u < 1) ? 0.42 - 0.5 * std::cos(M_PI * (u + 1)) + 0.08 * std::cos(2 * M_PI * (u + 1)) : 0;
            double xc = x * cutoff;
            double s = std::fabs(xc) < 1e-9 ? cutoff : std::sin(M_PI * xc) / (M_PI * xc) * cutoff;
            row[k] = (float)(w * s);
            sum += row[k];
        }
        if (sum > 1e-12)
            for (int k = 0; k < c.taps; k++) row[k] = (float)(row[k] / sum);
    }
}

int rab_init(RabState *state, const RabConfig *config) {
    if (!state || !config) return 1;
    const RabConfig &c = *config;
    if (c.channels != 1 && c.channels != 2) return 2;
    if (c.taps < 4 || (c.taps & 1)) return 3;
    if (c.phases < 16) return 4;
    if (!(c.input_rate > 0) || !(c.output_rate > 0)) return 5;

    rab_free(state);
    *state = RabState{};
    state->cfg = c;
    state->half = c.taps / 2;
    state->bank = new (std::nothrow) float[(size_t)c.phases * (size_t)c.taps];
    if (!state->bank) return 6;
    build_bank(state->bank, c, state->half);

    double span_ms = c.target_ms + 40 > c.capacity_ms ? c.target_ms + 40 : c.capacity_ms;
    state->capacity_frames = (i64)std::floor(span_ms * c.input_rate / 1000.0) + c.taps + 2;
    state->ring = new (std::nothrow) float[(size_t)state->capacity_frames * (size_t)c.channels]();
    if (!state->ring) {
        delete[] state->bank;
        state->bank = nullptr;
        return 7;
    }
    state->read_pos = state->half - 1;
    state->step = c.input_rate / c.output_rate;
    return 0;
}

void rab_free(RabState *state) {
    if (!state) return;
    delete[] state->bank;
    delete[] state->ring;
    state->bank = nullptr;
    state->ring = nullptr;
}

static double fill_frames(const RabState *s) {
    double f = (double)s->write_pos - s->read_pos;
    return f > 0 ? f : 0;
}

double rab_fill_ms(const RabState *state) {
    if (!state || !(state->cfg.input_rate > 0)) return 0;
    return fill_frames(state) * 1000.0 / state->cfg.input_rate;
}

void rab_push(RabState *s, const i16 *samples, int frames) {
    if (!s || !s->ring || !samples || frames <= 0) return;
    const int ch = s->cfg.channels;
    const double limit = (double)(s->capacity_frames - 1);
    for (int f = 0; f < frames; f++) {
        if ((double)s->write_pos - s->read_pos >= limit) {
            s->read_pos += 1;
            s->stats.overflows++;
        }
        float *slot = s->ring + (size_t)(s->write_pos % (u64)s->capacity_frames) * (size_t)ch;
        for (int c = 0; c < ch; c++) slot[c] = (float)samples[(size_t)f * (size_t)ch + (size_t)c] * (1.0f / 32768.0f);
        s->write_pos++;
    }
    s->stats.frames_pushed += (u64)frames;
}

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// One controller update for a pull of `frames` output frames.
static void steer(RabState *s, int frames, double fill_ms) {
    const RabConfig &c = s->cfg;
    double dt_ms = frames * 1000.0 / c.output_rate, dt_s;
    if (dt_ms < 0.1) {
        dt_ms = 0.1;
        dt_s = 0.0001;
    } else {
        dt_ms = dt_ms < 100 ? dt_ms : 100;
        dt_s = dt_ms / 1000.0;
    }
    double error = 0;
    if (!(fill_ms > c.target_ms - c.dead_band_ms && fill_ms < c.target_ms + c.dead_band_ms))
        error = (fill_ms - c.target_ms) / c.target_ms;
    s->filtered += dt_ms / (c.error_tau_ms + dt_ms) * (error - s->filtered);

    const double max = c.max_correction;
    double v = c.kp * s->filtered + s->integral;
    if ((v >= -max && v <= max) || (v > max && s->filtered < 0) || (v < -max && s->filtered > 0))
        s->integral = clampd(s->integral + s->filtered * c.ki * dt_s, -max, max);
    v = clampd(v, -max, max);

    double limit = c.slew_pct_per_s / 100.0 * dt_s;
    s->correction += clampd(v - s->correction, -limit, limit);
    s->stats.correction = s->correction;
    s->step = c.input_rate / c.output_rate * (1.0 + s->correction);
}

static i16 to_i16(double v) {
    v = clampd(v * 32768.0, -32768.0, 32767.0);
    return (i16)std::lround(v);
}

int rab_pull(RabState *s, i16 *out, int frames) {
    if (!s || !s->ring || !out || frames <= 0) return 0;
    const RabConfig &c = s->cfg;
    const int ch = c.channels;
    const int taps = c.taps;
    const i64 cap = s->capacity_frames;

    double fill_ms = fill_frames(s) * 1000.0 / c.input_rate;
    s->stats.fill_ms = fill_ms;
    if (!s->primed && fill_ms >= c.target_ms) s->primed = 1;
    steer(s, frames, fill_ms);

    const double ramp = 1.0 / (c.output_rate * 0.003);
    for (int f = 0; f < frames; f++) {
        i64 i = (i64)std::floor(s->read_pos);
        i64 centre = i + s->half;
        double target_gain;
        if (s->primed && centre >= 0 && (u64)centre < s->write_pos) {
            int phase = (int)((s->read_pos - (double)i) * c.phases);
            if (phase > c.phases - 1) phase = c.phases - 1;
            const float *coef = s->bank + (size_t)phase * (size_t)taps;
            i64 base = i - s->half + 1;
            float acc[2] = {0, 0};
            for (int k = 0; k < taps; k++) {
                const float *frame = s->ring + (size_t)((base + k) % cap) * (size_t)ch;
                acc[0] += coef[k] * frame[0];
                if (ch > 1) acc[1] += coef[k] * frame[1];
            }
            s->last[0] = acc[0];
            s->last[1] = acc[1];
            s->read_pos += s->step;
            target_gain = 1;
        } else {
            target_gain = 0;
            if (s->primed) s->stats.underruns++;
        }
        if (s->gain < target_gain) s->gain = s->gain + ramp < target_gain ? s->gain + ramp : target_gain;
        else if (s->gain > target_gain) s->gain = s->gain - ramp > target_gain ? s->gain - ramp : target_gain;
        for (int k = 0; k < ch; k++) out[(size_t)f * (size_t)ch + (size_t)k] = to_i16((double)s->last[k] * s->gain);
    }
    s->stats.frames_pulled += (u64)frames;
    return frames;
}

void rab_get_stats(const RabState *state, RabStats *out) {
    if (!state || !out) return;
    *out = state->stats;
}
