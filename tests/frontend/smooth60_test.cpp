// 60 fps smoothing of presented frames: 30 fps pairs blended, 60 fps sources,
// scene cuts, fades, hash collisions, size changes and switching off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/host.h"
#include "frontend/smooth60.h"

namespace {

using Frame = std::vector<u32>;

constexpr u32 W = 64, H = 32;

Frame solid(u32 argb, u32 w = W, u32 h = H) { return Frame((size_t)w * h, argb); }

// Each channel is halved before the addition, so no sum carries into its neighbour; the mask
// removes the bit that the shift brings down from the channel above. For 0x2040F0 and 0x6080A0
// this gives 0x102078 + 0x304050 = 0x4060C8. Odd values lose their low bit, and alpha is forced to
// 0xFF.
u32 blend(u32 a, u32 b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu)); }

class Smooth60Test : public ::testing::Test {
protected:
    // The frame history and the switch are globals, so each test starts from an empty history with
    // smoothing on.
    void SetUp() override {
        g_smooth_60_state = Smooth60State{};
        psx_smooth_60fps_set(1);
    }
    void TearDown() override { psx_smooth_60fps_set(0); }

    // Presents the frame and answers what is shown.
    static Frame show(Frame f, u32 w = W, u32 h = H, bool enable = true) {
        // f is the helper's own copy. The presenter may overwrite its pixels with a blend while
        // the caller's frame stays intact for later comparison.
        smooth_60_present(f.data(), w, h, enable);
        return f;
    }
};

}  // namespace

TEST_F(Smooth60Test, ThirtyFpsPairsAreBlendedSixtyFpsIsNot) {
    const Frame a = solid(0xFF2040F0), b = solid(0xFF6080A0), c = solid(0xFFE0E020);
    testing::internal::CaptureStdout();
    // A braced list is evaluated left to right, so the six frames are presented in the order
    // written. The second a is the repeat that marks a 30 fps source.
    const std::vector<Frame> shown = {show(a), show(a), show(b), show(b), show(c), show(c)};
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tolvane: 60 FPS smoothing active (guest timing preserved)\n")
        << "announced once";
    // Only the first showing of a new picture is blended with the one before; its repeat is shown
    // as it is.
    const u32 expected[] = {a[0], a[0], blend(a[0], b[0]), b[0], blend(b[0], c[0]), c[0]};
    for (size_t i = 0; i < shown.size(); i++) {
        EXPECT_EQ(shown[i][0], expected[i]) << "frame " << i;
        EXPECT_EQ(shown[i], solid(shown[i][0])) << "frame " << i << " is uniform";
    }

    // Without this reset the repeats above would still count, and the first new frame could be
    // blended.
    g_smooth_60_state = Smooth60State{};
    for (u32 i = 0; i < 8; i++) {
        const Frame f = solid(0xFF000000u | (i * 0x101010u));
        EXPECT_EQ(show(f), f) << "a 60 fps source is shown as it is, frame " << i;
    }
}

TEST_F(Smooth60Test, SceneCutsAreShownUnblendedFadesAreBlended) {
    struct Case {
        const char *name;
        u32 from, to;
        u32 changed_every;  // every n-th pixel changes (1: all)
        bool blended;
    };
    const Case cases[] = {
        {"cut: every pixel changes by 765", 0xFF000000, 0xFFFFFFFF, 1, false},
        {"cut: every pixel changes by 600", 0xFF101010, 0xFFD0D0D0, 1, false},
        {"fade: half the pixels change strongly", 0xFF000000, 0xFFFFFFFF, 2, true},
        {"small change everywhere", 0xFF404040, 0xFF606060, 1, true},
    };
    for (const Case &c : cases) {
        g_smooth_60_state = Smooth60State{};
        testing::internal::CaptureStdout();
        const Frame first = solid(c.from);
        Frame next = first;
        // The loop starts at pixel 0, so that pixel changes in every case and can tell a blended
        // frame from an unblended one below.
        for (size_t i = 0; i < next.size(); i += c.changed_every) next[i] = c.to;
        show(first);
        show(first);
        const Frame shown = show(next);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(shown[0] != next[0], c.blended) << c.name;
        EXPECT_EQ(smooth_60_scene_cut(first.data(), next.data(), W * H), !c.blended) << c.name;
    }
}

TEST_F(Smooth60Test, EqualHashDifferentPixelsIsANewPicture) {
    // 128 x 64 pixels are sampled every second pixel: changing only odd pixels
    // keeps the hash.
    const u32 w = 128, h = 64;
    ASSERT_EQ(smooth_60_stride(w * h), 2u);
    const Frame a = solid(0xFF303030, w, h);
    Frame a2 = a;
    for (size_t i = 1; i < a2.size(); i += 2) a2[i] = 0xFF909090;
    // Both preconditions are asserted, because without a real hash collision the rest would prove
    // nothing.
    ASSERT_EQ(smooth_60_hash(a.data(), w * h), smooth_60_hash(a2.data(), w * h));
    testing::internal::CaptureStdout();
    show(a, w, h);
    show(a, w, h);
    const Frame shown = show(a2, w, h);
    testing::internal::GetCapturedStdout();
    // Pixel 1 differs between the pictures: 0x30 and 0x90 blend to 0x18 + 0x48 = 0x60. Pixel 0 is
    // equal in both and blends to itself.
    EXPECT_EQ(shown[1], blend(a[1], a2[1])) << "not taken for a repeat of the first picture";
    EXPECT_EQ(shown[0], a[0]);
}

TEST_F(Smooth60Test, SizeChangesDisabledFramesAndSwitchingOffReseed) {
    const Frame a = solid(0xFF101010), b = solid(0xFF505050);
    struct Case {
        const char *name;
        void (*interrupt)();
    };
    const Case cases[] = {
        {"size change", [] { Frame f = solid(0xFF101010, 32, 32); smooth_60_present(f.data(), 32, 32, true); }},
        {"disabled frame", [] { Frame f = solid(0xFF101010); smooth_60_present(f.data(), W, H, false); }},
        {"display off", [] { smooth_60_present(nullptr, 0, 0, false); }},
        {"switched off", [] {
             psx_smooth_60fps_set(0);
             Frame f = solid(0xFF101010);
             smooth_60_present(f.data(), W, H, true);
             psx_smooth_60fps_set(1);
         }},
    };
    for (const Case &c : cases) {
        g_smooth_60_state = Smooth60State{};
        testing::internal::CaptureStdout();
        show(a);
        show(a);
        c.interrupt();
        show(a);  // seeds again
        // Had the history survived the interruption, b would come out as the blend 0xFF303030
        // instead of 0xFF505050.
        const Frame shown = show(b);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(shown, b) << c.name << ": no repeat seen since the reseed, so no blend";
    }
    // Any non-zero request is stored and answered as 1.
    EXPECT_EQ(psx_smooth_60fps_set(7), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
}
