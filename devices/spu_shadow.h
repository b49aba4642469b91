// SPU float shadow mix: an optional re-mix of the voices in floating point with
// cubic (Catmull-Rom) interpolation, from what the integer mix recorded in the
// SPU's shadow tap (devices/spu.h). A verifier compares the two mixes' levels
// over windows of 65,536 output frames; the float mix replaces the output only
// after it has agreed with the integer ("canon") mix, and the canon mix comes
// back when they disagree three times.
//
// Emulation thread only: spu_render calls spu_shadow_process after its integer
// mix; spu_init calls spu_shadow_reset; start-up sets the switch.
#pragma once

#include "core/psx_types.h"

inline constexpr int SPU_SHADOW_WINDOW = 1024;    // points per verifier window
inline constexpr int SPU_SHADOW_DECIMATION = 64;  // output frames per point

// The verifier: smoothed levels of both mixes, one window of level points,
// the gain calibration and the promotion state.
struct ShadowVerifier {
    float level[4];  // canon left, canon right, shadow left, shadow right
    float canon[SPU_SHADOW_WINDOW][2];
    float shadow[SPU_SHADOW_WINDOW][2];
    u32 fill;
    u32 decimation;
    u32 strikes;
    float gain;
    u8 gain_calibrated;
    float ratio_samples[3];
    u32 ratio_count;  // samples taken, at most 6
    u8 in_use;        // the float mix is the output
    u32 promote_windows;
    u32 good_windows;
    u64 degrade_count;
    char reason[160];
    float last_correlation;
    float last_ratio;
    u8 last_verdict;
};

// What spu_shadow_get_info copies out (192 bytes).
struct SpuShadowInfo {
    u32 enabled;  // 1 once a render call has been processed
    u32 in_use;
    u64 degrade_count;
    float last_correlation;
    float last_ratio;
    float gain;
    char reason[160];
    u8 zero[4];
};
static_assert(sizeof(SpuShadowInfo) == 192);

// The switch: the configuration value (start-up, before spu_init), and the
// decision, made on first use: PSX_AUDIO_SHADOW, when set, overrides the
// configuration (on for a value starting with 1, t, T, y, Y, "on" in any case;
// off otherwise). The decision is kept until the next set_enabled.
void spu_shadow_set_enabled(int on);
int spu_shadow_enabled();

// spu_init: verifier and info cleared, the decision made when still open.
void spu_shadow_reset();
// spu_render, after the integer mix of `frames` stereo frames: judges the first
// min(frames, tap count) frames and, while the float mix is in use, replaces
// them; on a degrade writes "[spu_shadow] DEGRADED: ..." to standard error.
void spu_shadow_process(i16 *out, int frames);
void spu_shadow_get_info(SpuShadowInfo *out);

// The verifier on its own: one call per output frame with canon and shadow
// samples (full scale 1.0); 0 no decision, 1 good window, 2 bad window.
void shadow_verifier_init(ShadowVerifier *v);
int shadow_verifier_judge(ShadowVerifier *v, float canon_left, float canon_right, float shadow_left,
                          float shadow_right);
