// Rate-adaptive buffer: configuration checks, priming, the controller's dead
// band, clamp and slew limit, overflow and underrun, and the whole loop settling
// near its target when producer and device clocks differ (both sides simulated
// in guest and device time, no real device and no wall clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frontend/rab.h"

namespace {

RabConfig frontend_config(double output_rate = 44100) {
    RabConfig c;
    rab_config_defaults(&c);
    c.input_rate = 44100;
    c.output_rate = output_rate;
    return c;
}

struct Rab {
    RabState s;
    explicit Rab(const RabConfig &c) { EXPECT_EQ(rab_init(&s, &c), 0); }
    ~Rab() { rab_free(&s); }
};

std::vector<i16> constant(int frames, i16 l, i16 r) {
    std::vector<i16> v((size_t)frames * 2);
    for (int i = 0; i < frames; i++) {
        v[2 * (size_t)i] = l;
        v[2 * (size_t)i + 1] = r;
    }
    return v;
}

void push_frames(RabState *s, int frames, i16 value = 8000) {
    std::vector<i16> v = constant(frames, value, (i16)-value);
    rab_push(s, v.data(), frames);
}

std::vector<i16> pull(RabState *s, int frames) {
    std::vector<i16> out((size_t)frames * 2);
    EXPECT_EQ(rab_pull(s, out.data(), frames), frames);
    return out;
}

bool all_zero(const std::vector<i16> &v) {
    for (i16 x : v)
        if (x) return false;
    return true;
}

TEST(Rab, DefaultsAndConfigurationChecks) {
    RabConfig d;
    rab_config_defaults(&d);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.input_rate, 48000);
    EXPECT_EQ(d.output_rate, 48000);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.phases, 512);
    EXPECT_EQ(d.target_ms, 180);
    EXPECT_EQ(d.capacity_ms, 280);
    EXPECT_EQ(d.kp, 0.02);
    EXPECT_EQ(d.ki, 0);
    EXPECT_EQ(d.max_correction, 0.005);
    EXPECT_EQ(d.error_tau_ms, 75);
    EXPECT_EQ(d.slew_pct_per_s, 0.75);
    EXPECT_EQ(d.dead_band_ms, 1);

    struct Case {
        const char *what;
        void (*change)(RabConfig &);
        int result;
    };
    const Case cases[] = {
        {"3 channels", [](RabConfig &c) { c.channels = 3; }, 2},
        {"0 channels", [](RabConfig &c) { c.channels = 0; }, 2},
        {"33 taps", [](RabConfig &c) { c.taps = 33; }, 3},
        {"2 taps", [](RabConfig &c) { c.taps = 2; }, 3},
        {"8 phases", [](RabConfig &c) { c.phases = 8; }, 4},
        {"zero input rate", [](RabConfig &c) { c.input_rate = 0; }, 5},
        {"negative output rate", [](RabConfig &c) { c.output_rate = -44100; }, 5},
        {"not-a-number rate", [](RabConfig &c) { c.output_rate = std::nan(""); }, 5},
        {"mono", [](RabConfig &c) { c.channels = 1; }, 0},
        {"4 taps, 16 phases", [](RabConfig &c) { c.taps = 4, c.phases = 16; }, 0},
    };
    for (const Case &c : cases) {
        RabConfig cfg = frontend_config();
        c.change(cfg);
        RabState s;
        EXPECT_EQ(rab_init(&s, &cfg), c.result) << c.what;
        rab_free(&s);
    }
    RabConfig cfg = frontend_config();
    RabState s;
    EXPECT_EQ(rab_init(nullptr, &cfg), 1);
    EXPECT_EQ(rab_init(&s, nullptr), 1);
    rab_free(nullptr);

    // The frontend's buffer: 280 ms at 44,100 Hz plus the taps and two.
    Rab r(cfg);
    EXPECT_EQ(r.s.capacity_frames, 12382);
    EXPECT_EQ(r.s.step, 1.0);
    rab_free(&r.s);
    EXPECT_EQ(r.s.ring, nullptr);
    EXPECT_EQ(r.s.bank, nullptr);
    rab_free(&r.s);  // twice is harmless
}

TEST(Rab, EveryPhaseHasUnityGain) {
    for (double out_rate : {44100.0, 48000.0, 32000.0}) {
        RabConfig cfg = frontend_config(out_rate);
        Rab r(cfg);
        for (int p = 0; p < cfg.phases; p += 37) {
            double sum = 0;
            for (int k = 0; k < cfg.taps; k++) sum += r.s.bank[(size_t)p * cfg.taps + k];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p << " at " << out_rate;
        }
    }
}

TEST(Rab, SilentUntilTheTargetIsBuffered) {
    Rab r(frontend_config());
    push_frames(&r.s, 7000);  // 158.7 ms
    EXPECT_TRUE(all_zero(pull(&r.s, 1024))) << "not primed yet";
    EXPECT_EQ(r.s.stats.underruns, 0u) << "silence before priming is no underrun";
    EXPECT_FALSE(r.s.primed);
    push_frames(&r.s, 1000);  // 181.4 ms
    std::vector<i16> out = pull(&r.s, 1024);
    EXPECT_TRUE(r.s.primed);
    // The gain ramps up over 3 ms (132.3 frames), then the frames pass at unity.
    EXPECT_GT(out[0], 0);
    EXPECT_LT(out[0], 100);
    EXPECT_GT(out[2 * 60], 0);
    EXPECT_LT(out[2 * 60], 8000);
    EXPECT_EQ(out[2 * 200], 8000);
    EXPECT_EQ(out[2 * 200 + 1], -8000);
    EXPECT_EQ(r.s.stats.frames_pushed, 8000u);
    EXPECT_EQ(r.s.stats.frames_pulled, 2048u);
}

TEST(Rab, FillExactlyAtTargetHoldsStill) {
    Rab r(frontend_config());
    push_frames(&r.s, 7938 + 15);  // read starts at half - 1 = 15: 7,938 frames = 180 ms buffered
    for (int i = 0; i < 200; i++) {
        pull(&r.s, 1024);
        push_frames(&r.s, 1024);
        EXPECT_EQ(r.s.stats.correction, 0.0);
        EXPECT_EQ(r.s.step, 1.0);
        EXPECT_DOUBLE_EQ(r.s.stats.fill_ms, 180.0);
    }
}

TEST(Rab, DeadBandAroundTheTarget) {
    struct Case {
        int frames;  // buffered, kept constant
        int sign;    // of the resulting correction
    };
    const Case cases[] = {
        {7960, 0},   // 180.5 ms
        {7916, 0},   // 179.5 ms
        {8005, 1},   // 181.5 ms
        {7871, -1},  // 178.5 ms
    };
    for (const Case &c : cases) {
        Rab r(frontend_config());
        push_frames(&r.s, 7938 + 15);
        pull(&r.s, 1024);  // primed at 180 ms
        push_frames(&r.s, 1024 + (c.frames - 7938));
        for (int i = 0; i < 100; i++) {
            int before = (int)std::lround((double)r.s.write_pos - r.s.read_pos);
            pull(&r.s, 1024);
            int used = before - (int)std::lround((double)r.s.write_pos - r.s.read_pos);
            push_frames(&r.s, used);  // keep the fill where it is
        }
        double corr = r.s.stats.correction;
        if (c.sign == 0) {
            EXPECT_EQ(corr, 0.0) << c.frames;
            EXPECT_EQ(r.s.step, 1.0) << c.frames;
        } else {
            EXPECT_GT(corr * c.sign, 0.0) << c.frames;
            EXPECT_GT((r.s.step - 1.0) * c.sign, 0.0) << c.frames;
        }
    }
}

TEST(Rab, CorrectionIsClampedAndSlewLimited) {
    for (int side : {+1, -1}) {
        Rab r(frontend_config());
        push_frames(&r.s, 7938 + 15);
        pull(&r.s, 64);
        // Hold the fill far off target (270 ms or 113 ms) for about a minute,
        // with pulls of varied sizes.
        const int sizes[] = {1024, 512, 2048, 4096, 256, 64};
        double prev = r.s.stats.correction;
        double max_seen = 0;
        for (int i = 0; i < 2000; i++) {
            int want = side > 0 ? 11907 : 5000;
            int have = (int)((double)r.s.write_pos - r.s.read_pos);
            if (want > have) push_frames(&r.s, want - have);
            int n = sizes[i % 6];
            pull(&r.s, n);
            double dt_s = n / 44100.0;
            double now = r.s.stats.correction;
            EXPECT_LE(std::fabs(now - prev), 0.0075 * dt_s + 1e-12) << "pull " << i;
            EXPECT_LE(std::fabs(now), 0.005 + 1e-12);
            max_seen = std::max(max_seen, std::fabs(now));
            prev = now;
        }
        EXPECT_NEAR(r.s.stats.correction, 0.005 * side, 1e-9) << "reaches the clamp";
        EXPECT_NEAR(r.s.step, 1.0 + 0.005 * side, 1e-9);
        EXPECT_EQ(r.s.stats.overflows, 0u);
    }
}

TEST(Rab, OverflowDropsTheOldestFrames) {
    Rab r(frontend_config());
    // write - read may reach capacity - 1: with read at 15 that is 12,396 frames.
    push_frames(&r.s, 12396);
    EXPECT_EQ(r.s.stats.overflows, 0u);
    push_frames(&r.s, 100);
    EXPECT_EQ(r.s.stats.overflows, 100u);
    std::vector<i16> v = constant(1, 1, 1);
    for (int i = 0; i < 5; i++) rab_push(&r.s, v.data(), 1);
    EXPECT_EQ(r.s.stats.overflows, 105u);
    EXPECT_EQ(r.s.stats.frames_pushed, 12501u);
    EXPECT_NEAR(rab_fill_ms(&r.s), 12381 * 1000.0 / 44100, 1e-9);

    // The newest frames survive: after draining all but the last few, the
    // output holds the value pushed last.
    push_frames(&r.s, 200, 3000);
    std::vector<i16> out = pull(&r.s, 12381 - 64);
    EXPECT_EQ(out[out.size() - 2], 3000);
}

TEST(Rab, UnderrunFadesOutAndBackIn) {
    Rab r(frontend_config());
    push_frames(&r.s, 8000);
    pull(&r.s, 4000);
    pull(&r.s, 3960);  // nearly dry
    std::vector<i16> out = pull(&r.s, 400);
    EXPECT_GT(r.s.stats.underruns, 0u);
    u64 underruns = r.s.stats.underruns;
    // Frames ran out near the start of this pull: from there the last sample is
    // held while the gain falls to zero within 3 ms (133 frames).
    EXPECT_EQ(out[2 * 399], 0);
    int first_faded = -1;
    for (int i = 0; i < 400; i++)
        if (out[2 * i] < 8000) {
            first_faded = i;
            break;
        }
    ASSERT_GE(first_faded, 0);
    EXPECT_GT(out[2 * (first_faded + 20)], 0);
    EXPECT_EQ(out[2 * (first_faded + 134)], 0);
    for (int i = first_faded; i + 1 < 400; i++) EXPECT_LE(out[2 * (i + 1)], out[2 * i]);

    // Frames return: no new priming wait, the gain ramps back.
    push_frames(&r.s, 2000);
    out = pull(&r.s, 400);
    EXPECT_EQ(r.s.stats.underruns, underruns);
    EXPECT_EQ(out[2 * 399], 8000);
    EXPECT_LT(out[2 * 10], 8000);
}

TEST(Rab, MonoBuffer) {
    RabConfig cfg = frontend_config();
    cfg.channels = 1;
    Rab r(cfg);
    std::vector<i16> in(9000, -1234);
    rab_push(&r.s, in.data(), 9000);
    std::vector<i16> out(2000);
    rab_pull(&r.s, out.data(), 2000);
    EXPECT_EQ(out[1999], -1234);
    EXPECT_LE(out[0], 0);
    EXPECT_GT(out[0], -100) << "ramping up from silence";
}

// A sine through a 44,100 -> 48,000 Hz device keeps its pitch and level.
TEST(Rab, ResamplingKeepsPitchAndLevel) {
    Rab r(frontend_config(48000));
    const double freq = 441, amp = 16000;
    std::vector<i16> chunk(2 * 735);
    u64 produced = 0;
    std::vector<i16> out;
    for (int frame = 0; frame < 300; frame++) {
        for (int i = 0; i < 735; i++) {
            i16 v = (i16)std::lround(amp * std::sin(2 * M_PI * freq * (double)(produced + (u64)i) / 44100));
            chunk[2 * (size_t)i] = v;
            chunk[2 * (size_t)i + 1] = v;
        }
        produced += 735;
        rab_push(&r.s, chunk.data(), 735);
        if (frame % 2 == 1) {  // the device asks for 1,600 frames every two guest frames
            std::vector<i16> o = pull(&r.s, 1600);
            out.insert(out.end(), o.begin(), o.end());
        }
    }
    // Last two seconds of output.
    size_t frames = out.size() / 2, from = frames - 96000;
    int crossings = 0, peak = 0;
    for (size_t i = from + 1; i < frames; i++) {
        if ((out[2 * (i - 1)] < 0) != (out[2 * i] < 0)) crossings++;
        peak = std::max(peak, std::abs((int)out[2 * i]));
    }
    double measured = crossings / 2.0 / 2.0;
    EXPECT_NEAR(measured, freq, freq * 0.006);
    EXPECT_NEAR(peak, amp, amp * 0.01);
    EXPECT_EQ(r.s.stats.underruns, 0u);
}

// Producer and device on different clocks: the guest pushes 44,100 x (1 + d)
// frames per second of device time in 735-frame bursts at 60 Hz, the device
// pulls 1,024 frames at its own rate. The controller's correction settles at d
// and the fill near 180 ms (a proportional controller keeps an offset of
// 180 ms x d / 0.02, 9 ms per 0.1 %).
TEST(Rab, SettlesNearTargetWhenClocksDiffer) {
    struct Case {
        double out_rate;
        double drift;  // producer clock relative to the device's
    };
    const Case cases[] = {{44100, +0.001}, {44100, -0.001}, {44100, +0.003}, {44100, -0.003}, {48000, +0.002},
                          {48000, -0.002}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.out_rate << " Hz, drift " << c.drift);
        Rab r(frontend_config(c.out_rate));
        const double produce_per_s = 44100 * (1 + c.drift);
        const double pull_period = 1024 / c.out_rate, push_period = 1 / 60.0;
        double next_pull = pull_period, next_push = 0, owed = 0;
        std::vector<i16> burst = constant(2048, 1000, 1000), sink(2048);
        double fill_sum = 0;
        int fill_n = 0;
        u64 underruns_at_60s = 0;
        bool noted = false;
        for (double t = 0; t < 150;) {
            if (next_push <= next_pull) {
                t = next_push;
                owed += produce_per_s * push_period;
                int n = (int)owed;
                owed -= n;
                rab_push(&r.s, burst.data(), n);
                next_push += push_period;
            } else {
                t = next_pull;
                rab_pull(&r.s, sink.data(), 1024);
                next_pull += pull_period;
                if (t > 100) {
                    fill_sum += r.s.stats.fill_ms;
                    fill_n++;
                }
                if (t > 60 && !noted) {
                    underruns_at_60s = r.s.stats.underruns;
                    noted = true;
                }
            }
        }
        double mean_fill = fill_sum / fill_n;
        EXPECT_NEAR(mean_fill, 180 + 9000 * c.drift, 4.0);
        EXPECT_NEAR(mean_fill, 180, 30.0);
        EXPECT_NEAR(r.s.stats.correction, c.drift, 0.0004);
        EXPECT_EQ(r.s.stats.overflows, 0u);
        EXPECT_EQ(r.s.stats.underruns, underruns_at_60s) << "no underruns once settled";
    }
}

}  // namespace
