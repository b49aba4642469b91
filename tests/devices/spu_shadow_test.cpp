// The SPU float shadow: the PSX_AUDIO_SHADOW decision, the verifier on
// synthetic level series (silence, equal, a constant ratio, an inverted
// series), the float mix through spu_shadow_process from a hand-filled tap
// (promotion, the degrade message, the doubled threshold), and spu_render
// with a voice playing: the output stays the integer mix until the first
// window has been judged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "adpcm_test_encoder.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "spu_test_util.h"
#include "support/guest_fixture.h"

using namespace spu_test;

namespace {

constexpr int WINDOW_FRAMES = SPU_SHADOW_WINDOW * SPU_SHADOW_DECIMATION;  // 65,536

// A level that moves slowly: a window holds a few of its periods.
// (Its period is long against the verifier's largest delay of 56 points, so an
// inverted series stays anti-correlated at every delay.)
float envelope(long frame) { return 0.3f + 0.2f * std::sin(2.0f * (float)M_PI * (float)frame / 30000.0f); }
// An audio-like sample of that level: its sign alternates.
float sample(long frame, float level) { return (frame & 1) ? -level : level; }

class SpuShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(1);
        spu_init();
    }
    void TearDown() override {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
        spu_init();
    }
};

// ---- the switch --------------------------------------------------------------------------

TEST_F(SpuShadowTest, EnvironmentOverridesTheConfiguration) {
    struct Case {
        const char *env;  // null: unset
        int cfg;
        int on;
    } cases[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {"on", 0, 1},   {"ON", 0, 1},    {"On", 0, 1},   {"yes", 0, 1},
        {"Y", 0, 1},     {"true", 0, 1},  {"T", 0, 1},    {"1", 0, 1},     {"off", 1, 0},  {"no", 1, 0},
        {"0", 1, 0},     {"", 1, 0},      {"false", 1, 0}, {"o", 1, 0},    {"2", 1, 0},    {"enable", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.env ? c.env : "(unset)") << " cfg " << c.cfg);
        if (c.env) setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.cfg);
        EXPECT_EQ(spu_shadow_enabled(), c.on);
        // The decision stays until the configuration is set again.
        setenv("PSX_AUDIO_SHADOW", c.on ? "0" : "1", 1);
        EXPECT_EQ(spu_shadow_enabled(), c.on);
    }
}

// ---- the verifier on its own ---------------------------------------------------------------

struct Feed {
    int good = 0, bad = 0;
};

// Judges `frames` frames of canon level a(frame) and shadow level b(frame).
template <class A, class B>
Feed feed(ShadowVerifier *v, long from, long frames, A a, B b) {
    Feed f;
    for (long i = from; i < from + frames; i++) {
        const float ca = a(i), sb = b(i);
        const int r = shadow_verifier_judge(v, sample(i, ca), sample(i, ca), sample(i, sb), sample(i, sb));
        f.good += r == 1;
        f.bad += r == 2;
    }
    return f;
}

TEST(ShadowVerifier, EqualSeriesPromoteAfterOneWindow) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    Feed f = feed(&v, 0, WINDOW_FRAMES - 1, envelope, envelope);
    EXPECT_EQ(f.good + f.bad, 0) << "no decision before the window is full";
    EXPECT_EQ(v.in_use, 0);
    EXPECT_EQ(shadow_verifier_judge(&v, 0.3f, 0.3f, 0.3f, 0.3f), 1) << "the 65,536th frame judges the window";
    EXPECT_EQ(v.in_use, 1);
    EXPECT_NEAR(v.last_correlation, 1.0f, 0.01f);
    EXPECT_NEAR(v.last_ratio, 1.0f, 0.01f);
}

TEST(ShadowVerifier, SilenceNeitherPromotesNorDemotes) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    auto quiet = [](long i) { return 0.001f * envelope(i); };
    Feed f = feed(&v, 0, 2 * WINDOW_FRAMES, quiet, quiet);
    EXPECT_EQ(f.good + f.bad, 0);
    EXPECT_EQ(v.in_use, 0);
    EXPECT_EQ(v.good_windows, 0u);

    feed(&v, 0, WINDOW_FRAMES, envelope, envelope);
    ASSERT_EQ(v.in_use, 1);
    f = feed(&v, 0, 4 * WINDOW_FRAMES, quiet, [](long) { return 0.0f; });
    EXPECT_EQ(f.good + f.bad, 0) << "a silent game with a silent shadow is no evidence";
    EXPECT_EQ(v.in_use, 1);
    EXPECT_EQ(v.strikes, 0u);
}

TEST(ShadowVerifier, ConstantLevelRatioIsCalibratedAway) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    long t = 0;
    // The shadow plays at half the level; the mix applies the verifier's gain.
    auto half = [&v](long i) { return 0.5f * envelope(i) * v.gain; };
    for (int w = 0; w < 3; w++, t += WINDOW_FRAMES) {
        Feed f = feed(&v, t, WINDOW_FRAMES, envelope, half);
        EXPECT_EQ(f.good + f.bad, 0) << "window " << w << " samples the ratio";
        EXPECT_EQ(v.in_use, 0);
    }
    EXPECT_EQ(v.gain_calibrated, 1);
    EXPECT_NEAR(v.gain, 2.0f, 0.02f);
    Feed f = feed(&v, t, WINDOW_FRAMES, envelope, half);
    EXPECT_EQ(f.good, 1);
    EXPECT_EQ(v.in_use, 1);
    EXPECT_NEAR(v.last_ratio, 1.0f, 0.03f);
}

TEST(ShadowVerifier, WildRatiosAndUncorrelatedSeriesAreBadWindows) {
    struct Case {
        const char *what;
        float (*shadow)(long);
    } cases[] = {
        {"six times louder", [](long i) { return 6.0f * envelope(i); }},
        {"a tenth", [](long i) { return 0.1f * envelope(i); }},
        {"inverted", [](long i) { return 0.6f - envelope(i); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShadowVerifier v;
        shadow_verifier_init(&v);
        Feed f = feed(&v, 0, WINDOW_FRAMES, envelope, c.shadow);
        EXPECT_EQ(f.bad, 1);
        EXPECT_EQ(v.in_use, 0);
        EXPECT_EQ(v.degrade_count, 0u) << "not in use: nothing to degrade";
    }
}

// ---- the float mix from a hand-filled tap ---------------------------------------------------

// One voice at full scale whose float output is `shadow`, and a canon output
// of `canon`, for `frames` frames from `from`, through spu_shadow_process in
// calls of 2,048 frames. Returns the output frames' left channel.
template <class A, class B>
std::vector<i16> process(long from, long frames, A canon, B shadow) {
    std::vector<i16> left;
    std::vector<i16> out(2 * SPU_RENDER_MAX_FRAMES);
    for (long done = 0; done < frames;) {
        const int n = (int)std::min<long>(frames - done, SPU_RENDER_MAX_FRAMES);
        SpuShadowTapFrame *tap = spu_shadow_tap_for_tests(n);
        for (int f = 0; f < n; f++) {
            const long i = from + done + f;
            SpuShadowTapFrame &t = tap[f];
            t = SpuShadowTapFrame{};
            t.spu_on = 1;
            t.main_vol_l = t.main_vol_r = 0x4000;
            SpuShadowTapVoice &v = t.voices[5];
            const i16 s = (i & 1) ? -32767 : 32767;
            v.samples[0] = v.samples[1] = v.samples[2] = v.samples[3] = s;
            v.envelope = (u16)std::lround(shadow(i) * 32768.0f);
            v.vol_l = v.vol_r = 0x4000;
            v.valid = 1;
            out[2 * f] = out[2 * f + 1] = (i16)std::lround(sample(i, canon(i)) * 32767.0f);
        }
        spu_shadow_process(out.data(), n);
        for (int f = 0; f < n; f++) left.push_back(out[2 * f]);
        done += n;
    }
    return left;
}

TEST_F(SpuShadowTest, PromotedMixReplacesTheOutputThenDegradesOnceWithItsMessage) {
    auto quiet_shadow = [](long i) { return 0.6f - envelope(i); };
    long t = 0;
    std::vector<i16> out = process(t, WINDOW_FRAMES, envelope, envelope);
    t += WINDOW_FRAMES;
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1u);
    EXPECT_EQ(info.in_use, 1u);

    // In use: the output is the float mix (here the inverted series).
    testing::internal::CaptureStderr();
    out = process(t, 3 * WINDOW_FRAMES, envelope, quiet_shadow);
    const std::string err = testing::internal::GetCapturedStderr();
    t += 3 * WINDOW_FRAMES;
    EXPECT_NEAR(out[1000], sample(t - 3 * WINDOW_FRAMES + 1000, quiet_shadow(t - 3 * WINDOW_FRAMES + 1000)) * 32768,
                2.0)
        << "the float mix is heard while in use";
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.in_use, 0u);
    EXPECT_EQ(info.degrade_count, 1u);
    const std::string reason = info.reason;
    EXPECT_EQ(reason.rfind("shadow/canon correlation -", 0), 0u) << reason;
    EXPECT_NE(reason.find(", level ratio "), std::string::npos) << reason;
    EXPECT_NE(reason.find("(driver variant or unsupported feature)"), std::string::npos) << reason;
    EXPECT_EQ(err, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 " + reason + "\n");

    // One good window no longer promotes; two do. Meanwhile the canon mix is heard.
    testing::internal::CaptureStderr();
    out = process(t, WINDOW_FRAMES, [](long i) { return 0.5f * envelope(i); }, [](long i) { return 0.5f * envelope(i); });
    EXPECT_EQ(out[10], (i16)std::lround(sample(t + 10, 0.5f * envelope(t + 10)) * 32767.0f));
    t += WINDOW_FRAMES;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.in_use, 0u);
    process(t, WINDOW_FRAMES, envelope, envelope);
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.in_use, 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the message comes once";
    EXPECT_EQ(std::string(info.reason), reason) << "the info record keeps the reason";
}

TEST_F(SpuShadowTest, FramesBeyondTheTapAreNeitherMixedNorJudged) {
    process(0, WINDOW_FRAMES, envelope, envelope);
    SpuShadowTapFrame *tap = spu_shadow_tap_for_tests(4);
    for (int f = 0; f < 4; f++) {
        tap[f] = SpuShadowTapFrame{};
        tap[f].spu_on = 1;
    }
    std::vector<i16> out(2 * 10, 1000);
    spu_shadow_process(out.data(), 10);
    for (int f = 0; f < 10; f++) EXPECT_EQ(out[2 * f], f < 4 ? 0 : 1000) << f;
}

// ---- spu_render with a voice ---------------------------------------------------------------

constexpr u32 SAMPLE_ADDR = 0x4000;

void play_sine() {
    std::vector<i16> pcm(700);
    for (int i = 0; i < 700; i++) pcm[i] = (i16)std::lround(16000 * std::sin(2 * M_PI * i / 100));
    upload(SAMPLE_ADDR,
           adpcm_test::spu_encode(pcm, [](size_t b) -> u8 { return b == 0 ? 0x04 : b == 24 ? 0x03 : 0x00; }));
    setup_voice(3, SAMPLE_ADDR, 0x1FCA20FFu);
    spu_write(MAIN_VOL_L, 0x3FFF);
    spu_write(MAIN_VOL_R, 0x3FFF);
    spu_write(CONTROL, 0x8000);
    key_on(1u << 3);
}

// The output of `calls` render calls of `frames` each, shadow on or off.
std::vector<i16> render_run(int shadow, int calls, int frames) {
    spu_shadow_set_enabled(shadow);
    spu_init();
    play_sine();
    std::vector<i16> all;
    for (int c = 0; c < calls; c++) {
        std::vector<i16> part = render(frames);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(SpuShadowTest, RenderKeepsTheIntegerMixUntilTheFirstWindowIsJudged) {
    const int calls = WINDOW_FRAMES / SPU_RENDER_MAX_FRAMES + 2;
    const std::vector<i16> canon = render_run(0, calls, SPU_RENDER_MAX_FRAMES);
    const std::vector<i16> shadowed = render_run(1, calls, SPU_RENDER_MAX_FRAMES);
    ASSERT_EQ(canon.size(), shadowed.size());
    const size_t window_samples = 2 * (size_t)WINDOW_FRAMES;
    EXPECT_TRUE(std::equal(canon.begin(), canon.begin() + (long)window_samples, shadowed.begin()))
        << "the first 65,536 frames are the integer mix";
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.in_use, 1u) << "correlation " << info.last_correlation << " ratio " << info.last_ratio;
    int differ = 0;
    double canon_power = 0, shadow_power = 0;
    for (size_t k = window_samples; k < canon.size(); k++) {
        differ += canon[k] != shadowed[k];
        canon_power += (double)canon[k] * canon[k];
        shadow_power += (double)shadowed[k] * shadowed[k];
    }
    EXPECT_GT(differ, 0) << "then the float mix";
    EXPECT_NEAR(std::sqrt(shadow_power / canon_power), 1.0, 0.03) << "a re-mix of the same tone";
}

TEST_F(SpuShadowTest, LongRenderCallsReMixOnlyTheirFirst2048Frames) {
    const int calls = WINDOW_FRAMES / SPU_RENDER_MAX_FRAMES + 1;
    // Promote with calls of 2,048, then one call of 3,000 frames in each run.
    std::vector<i16> canon = render_run(0, calls, SPU_RENDER_MAX_FRAMES);
    std::vector<i16> c_long = render(3000);
    std::vector<i16> shadowed = render_run(1, calls, SPU_RENDER_MAX_FRAMES);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.in_use, 1u);
    std::vector<i16> s_long = render(3000);
    int differ_head = 0;
    for (size_t k = 0; k < 2 * 2048; k++) differ_head += c_long[k] != s_long[k];
    EXPECT_GT(differ_head, 0);
    EXPECT_TRUE(std::equal(c_long.begin() + 2 * 2048, c_long.end(), s_long.begin() + 2 * 2048));
}

}  // namespace
