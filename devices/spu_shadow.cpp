// SPU float shadow mix and its verifier.
//
// The float mix reads the SPU's shadow tap (filled by spu_render during its
// integer mix): per frame and active voice a Catmull-Rom interpolation of four
// block samples at the pitch fraction, scaled by the envelope and the voice
// volumes; then the CD audio frame the integer mix added, the main volumes and
// the verifier's gain. Full scale is 1.0.
//
// The verifier follows smoothed levels (|sample| through a one-pole filter) of
// both mixes, takes one point every 64 frames and judges each window of 1,024
// points: near-silent windows are dropped; otherwise the best correlation of
// the two level series over small delays and the ratio of their mean levels
// decide good or bad. A constant level ratio is calibrated into the gain once.
// One good window promotes the float mix at first; three bad ones (one strike
// forgiven per good window) demote it and double the windows the next
// promotion needs, up to 16.
//
// Emulation thread only; nothing is allocated (the verifier and the info
// record are static).
#include "devices/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu.h"

namespace {

constexpr float LEVEL_RATE = 0.0075f;
constexpr float SILENCE = 0.002f;
constexpr double FLAT = 1e-10;
constexpr double NO_VARIANCE = 1e-12;
constexpr int MAX_DELAY = 56;                          // points; delays 0, 2, ... 56
constexpr int SERIES = SPU_SHADOW_WINDOW - MAX_DELAY;  // 968 points compared
constexpr u32 MAX_STRIKES = 3;
constexpr u32 MAX_PROMOTE_WINDOWS = 16;
constexpr u32 RATIO_SAMPLES_MAX = 6;

struct ShadowState {
    int cfg;      // configuration value
    int enabled;  // decision, -1 while open
};

}  // namespace

static ShadowState s_shadow = {0, -1};
static ShadowVerifier s_verifier;
static SpuShadowInfo s_info;

// ---- the switch ---------------------------------------------------------------------

static int decide() {
    const char *e = std::getenv("PSX_AUDIO_SHADOW");
    if (!e) return s_shadow.cfg;
    const char c = e[0];
    if (c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y') return 1;
    return (c == 'o' || c == 'O') && (e[1] == 'n' || e[1] == 'N') ? 1 : 0;
}

void spu_shadow_set_enabled(int on) {
    s_shadow.cfg = on ? 1 : 0;
    s_shadow.enabled = -1;
}

int spu_shadow_enabled() {
    if (s_shadow.enabled < 0) s_shadow.enabled = decide();
    return s_shadow.enabled;
}

void spu_shadow_reset() {
    shadow_verifier_init(&s_verifier);
    s_info = SpuShadowInfo{};
    s_info.enabled = (u32)spu_shadow_enabled();
    s_info.gain = 1.0f;
}

void spu_shadow_get_info(SpuShadowInfo *out) {
    if (out) *out = s_info;
}

// ---- the verifier -------------------------------------------------------------------

void shadow_verifier_init(ShadowVerifier *v) {
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->promote_windows = 1;
}

// Mean over the channels of the correlation between the canon points from 56
// on and the shadow points `delay` earlier; false when no channel has
// variance on both sides.
static bool correlation_at(const ShadowVerifier *v, int delay, float *out) {
    double sum = 0;
    int channels = 0;
    for (int c = 0; c < 2; c++) {
        double mc = 0, ms = 0;
        for (int i = 0; i < SERIES; i++) {
            mc += v->canon[MAX_DELAY + i][c];
            ms += v->shadow[MAX_DELAY + i - delay][c];
        }
        mc /= SERIES;
        ms /= SERIES;
        double cov = 0, vc = 0, vs = 0;
        for (int i = 0; i < SERIES; i++) {
            const double dc = v->canon[MAX_DELAY + i][c] - mc, ds = v->shadow[MAX_DELAY + i - delay][c] - ms;
            cov += dc * ds;
            vc += dc * dc;
            vs += ds * ds;
        }
        if (vc / SERIES <= NO_VARIANCE || vs / SERIES <= NO_VARIANCE) continue;
        sum += cov / std::sqrt(vc * vs);
        channels++;
    }
    if (!channels) return false;
    *out = (float)(sum / channels);
    return true;
}

static int good_window(ShadowVerifier *v) {
    if (v->in_use) {
        if (v->strikes) v->strikes--;
    } else if (++v->good_windows >= v->promote_windows) {
        v->in_use = 1;
        v->strikes = 0;
    }
    return v->last_verdict = 1;
}

static int bad_window(ShadowVerifier *v, float k, float ratio) {
    if (!v->in_use) {
        v->good_windows = 0;
    } else if (++v->strikes >= MAX_STRIKES) {
        std::snprintf(v->reason, sizeof v->reason,
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", k,
                      ratio);
        v->promote_windows =
            v->promote_windows * 2 > MAX_PROMOTE_WINDOWS ? MAX_PROMOTE_WINDOWS : v->promote_windows * 2;
        v->in_use = 0;
        v->good_windows = 0;
        v->strikes = 0;
        v->degrade_count++;
    }
    return v->last_verdict = 2;
}

// A level ratio that is neither close to 1 nor wild is sampled (in at most
// six windows); three samples within 10 % of their mean fix the gain. True
// when the window was taken as a sample.
static bool sample_ratio(ShadowVerifier *v, float ratio) {
    if (v->ratio_count >= RATIO_SAMPLES_MAX) return false;
    v->ratio_samples[v->ratio_count % 3] = ratio;
    v->ratio_count++;
    if (v->ratio_count >= 3) {
        const float m = (v->ratio_samples[0] + v->ratio_samples[1] + v->ratio_samples[2]) / 3.0f;
        bool steady = m > 0;
        for (float r : v->ratio_samples) steady = steady && std::fabs(r / m - 1.0f) < 0.1f;
        if (steady) {
            const float g = v->gain / m;
            v->gain = g < 0.25f ? 0.25f : g > 4.0f ? 4.0f : g;
            v->gain_calibrated = 1;
            v->strikes = 0;
        }
    }
    v->last_verdict = 0;
    return true;
}

static int judge_window(ShadowVerifier *v) {
    double mean[4] = {0, 0, 0, 0};
    for (int i = 0; i < SPU_SHADOW_WINDOW; i++)
        for (int c = 0; c < 2; c++) {
            mean[c] += v->canon[i][c];
            mean[2 + c] += v->shadow[i][c];
        }
    for (double &m : mean) m /= SPU_SHADOW_WINDOW;
    const float canon_level = (float)((mean[0] + mean[1]) / 2);
    if (canon_level < SILENCE) return 0;
    const float ratio = (float)((mean[2] + mean[3]) / 2) / canon_level;

    double spread = 0;
    for (int i = 0; i < SPU_SHADOW_WINDOW; i++)
        for (int c = 0; c < 2; c++) {
            const double d = v->canon[i][c] - mean[c];
            spread += d * d;
        }
    const bool canon_flat = spread / SPU_SHADOW_WINDOW <= FLAT;
    float k = 1.0f;
    if (!canon_flat) {
        bool any = false;
        for (int delay = 0; delay <= MAX_DELAY; delay += 2) {
            float c;
            if (!correlation_at(v, delay, &c)) continue;
            if (!any || c > k) k = c;
            any = true;
        }
        if (!any) {
            v->last_correlation = 0;
            v->last_ratio = ratio;
            return bad_window(v, 0, ratio);
        }
    }
    v->last_correlation = k;
    v->last_ratio = ratio;

    if (!v->gain_calibrated && (k >= 0.7f || canon_flat)) {
        if (ratio >= 0.85f && ratio <= 1.15f) return good_window(v);
        if (ratio > 5.0f || ratio < 0.2f) return bad_window(v, k, ratio);
        if (sample_ratio(v, ratio)) return 0;
    }
    if (ratio < 0.55f || ratio > 1.6f || k < 0.5f) return bad_window(v, k, ratio);
    return good_window(v);
}

int shadow_verifier_judge(ShadowVerifier *v, float canon_left, float canon_right, float shadow_left,
                          float shadow_right) {
    const float in[4] = {canon_left, canon_right, shadow_left, shadow_right};
    for (int i = 0; i < 4; i++) v->level[i] += (std::fabs(in[i]) - v->level[i]) * LEVEL_RATE;
    if (++v->decimation < SPU_SHADOW_DECIMATION) return 0;
    v->decimation = 0;
    v->canon[v->fill][0] = v->level[0];
    v->canon[v->fill][1] = v->level[1];
    v->shadow[v->fill][0] = v->level[2];
    v->shadow[v->fill][1] = v->level[3];
    if (++v->fill < SPU_SHADOW_WINDOW) return 0;
    v->fill = 0;
    return judge_window(v);
}

// ---- the float mix -----------------------------------------------------------------

static inline float catmull_rom(const i16 *s, float t) {
    const float k = 1.0f / 32768.0f;
    const float p0 = s[0] * k, p1 = s[1] * k, p2 = s[2] * k, p3 = s[3] * k;
    return (((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
            (0.5f * p2 - 0.5f * p0)) *
               t +
           p1;
}

static void float_frame(const SpuShadowTapFrame &t, float gain, float *left, float *right) {
    float l = 0, r = 0;
    if (t.spu_on) {
        for (const SpuShadowTapVoice &v : t.voices) {
            if (!v.valid) continue;
            const float s = catmull_rom(v.samples, v.frac) * (float)v.envelope * (1.0f / 32768.0f);
            l += s * (float)v.vol_l * (1.0f / 16384.0f);
            r += s * (float)v.vol_r * (1.0f / 16384.0f);
        }
        l += (float)t.cd_l * (1.0f / 32768.0f);
        r += (float)t.cd_r * (1.0f / 32768.0f);
        l *= (float)t.main_vol_l * (1.0f / 16384.0f);
        r *= (float)t.main_vol_r * (1.0f / 16384.0f);
    }
    *left = l * gain;
    *right = r * gain;
}

// Full scale to 16 bits, clamped, truncating toward zero.
static inline i16 to_i16(float x) {
    const float v = x * 32768.0f;
    if (!(v > -32768.0f)) return -32768;  // NaN included
    if (v >= 32767.0f) return 32767;
    return (i16)v;
}

void spu_shadow_process(i16 *out, int frames) {
    if (!spu_shadow_enabled() || !out || frames <= 0) return;
    const int n = frames < spu_shadow_tap_count() ? frames : spu_shadow_tap_count();
    if (n <= 0) return;
    const SpuShadowTapFrame *tap = spu_shadow_tap_buffer();
    ShadowVerifier *v = &s_verifier;
    const u8 was_in_use = v->in_use;
    for (int f = 0; f < n; f++) {
        float l, r;
        float_frame(tap[f], v->gain, &l, &r);
        // A frame is the float mix's only when the verifier had promoted it
        // before judging the frame: up to the promoting frame the output is
        // the canon mix.
        const u8 in_use = v->in_use;
        shadow_verifier_judge(v, out[2 * f] * (1.0f / 32768.0f), out[2 * f + 1] * (1.0f / 32768.0f), l, r);
        if (in_use) {
            out[2 * f] = to_i16(l);
            out[2 * f + 1] = to_i16(r);
        }
    }
    s_info.enabled = 1;
    s_info.in_use = v->in_use;
    s_info.degrade_count = v->degrade_count;
    s_info.last_correlation = v->last_correlation;
    s_info.last_ratio = v->last_ratio;
    s_info.gain = v->gain;
    if (was_in_use && !v->in_use && v->reason[0]) {
        std::memcpy(s_info.reason, v->reason, sizeof s_info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", v->reason);
        v->reason[0] = '\0';
    }
}
