// Launcher pictures without OpenGL: the colour key on pixels, and the pad rule on
// the pictures the build draws (24-bit on a flat backdrop: keyed; 32-bit: its own
// alpha kept), with missing and short files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher_gl.h"
#include "support/disc_fixture.h"

namespace {

std::string img(const char *name) { return std::string(TOLVANE_BINARY_DIR) + "/assets/img/" + name; }

u8 alpha_at(const LauncherImage &im, int x, int y) { return im.rgba[((size_t)y * (size_t)im.width + (size_t)x) * 4 + 3]; }

}  // namespace

TEST(LauncherPictures, ColourKeyTolerance) {
    // Four pixels: the reference, an exact match, one off by 1 in blue, one off by 30 in red.
    struct Row {
        int tolerance;
        u8 alpha[4];
    };
    const Row rows[] = {
        {0, {0, 0, 255, 255}},    // exactly the top-left colour, itself included
        {-5, {0, 0, 255, 255}},   // negative counts as 0
        {1, {0, 0, 0, 255}},
        {30, {0, 0, 0, 0}},       // the largest channel difference decides
        {29, {0, 0, 0, 255}},
    };
    for (const Row &r : rows) {
        std::vector<u8> px = {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 31, 255, 40, 20, 30, 255};
        launcher_image_colorkey(px.data(), 2, 2, r.tolerance);
        for (int i = 0; i < 4; i++) EXPECT_EQ(px[(size_t)i * 4 + 3], r.alpha[i]) << "tolerance " << r.tolerance << " pixel " << i;
    }
}

TEST(LauncherPictures, PadPictureRule) {
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/short.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32});  // 17 bytes
    struct Row {
        std::string path;
        int has_alpha;
    };
    const Row rows[] = {
        {img("pad.tga"), 0},
        {img("pad_analog.tga"), 1},
        {img("pad_digital.tga"), 1},
        {dir + "/missing.tga", 0},
        {dir + "/short.tga", 0},
    };
    for (const Row &r : rows) EXPECT_EQ(launcher_tga_has_alpha(r.path.c_str()), r.has_alpha) << r.path;
}

TEST(LauncherPictures, KeyedBackdropAndKeptAlpha) {
    // pad.tga: the corner and the gap between the grips are backdrop, the middle is the body.
    LauncherImage keyed;
    ASSERT_TRUE(launcher_image_decode(img("pad.tga").c_str(), 24, &keyed));
    ASSERT_EQ(keyed.width, 384);
    ASSERT_EQ(keyed.height, 240);
    EXPECT_EQ(alpha_at(keyed, 0, 0), 0);
    EXPECT_EQ(alpha_at(keyed, 192, 225), 0);
    EXPECT_EQ(alpha_at(keyed, 192, 110), 255);
    launcher_image_free(&keyed);
    EXPECT_EQ(keyed.rgba, nullptr);

    LauncherImage plain;
    ASSERT_TRUE(launcher_image_decode(img("pad.tga").c_str(), -1, &plain));
    EXPECT_EQ(alpha_at(plain, 0, 0), 255) << "without a key the backdrop stays";
    launcher_image_free(&plain);

    LauncherImage own;
    ASSERT_TRUE(launcher_image_decode(img("pad_analog.tga").c_str(), -1, &own));
    EXPECT_EQ(alpha_at(own, 0, 0), 0) << "a 32-bit picture brings its own transparency";
    EXPECT_EQ(alpha_at(own, 192, 110), 255);
    launcher_image_free(&own);

    LauncherImage none;
    EXPECT_FALSE(launcher_image_decode((test_scratch_dir() + "/nothing.tga").c_str(), 0, &none));
    EXPECT_EQ(none.rgba, nullptr);
    EXPECT_EQ(none.width, 0);
}

TEST(LauncherPictures, EveryPictureTheBuildDraws) {
    const char *names[] = {"pad.tga",          "pad_analog.tga",   "pad_digital.tga", "brand_psx.tga",
                           "brand_mark.tga",   "verdict_ok.tga",   "verdict_warn.tga", "verdict_bad.tga",
                           "verdict_none.tga", "memcard.tga"};
    for (const char *n : names) {
        LauncherImage im;
        EXPECT_TRUE(launcher_image_decode(img(n).c_str(), -1, &im)) << n;
        EXPECT_GT(im.width, 0) << n;
        launcher_image_free(&im);
    }
}
