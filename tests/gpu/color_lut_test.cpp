// Screen colour model: black and white per screen kind, greys staying grey,
// out-of-gamut primaries, the pass-through table, the kind names, and the
// colour-science helpers.
#include <gtest/gtest.h>

#include <memory>

#include "gpu/color_lut.h"

namespace {

// Builds colour tables for the screen kinds and checks what they return for chosen 15-bit colours,
// along with the name lookup and the matrix and bit-expansion helpers underneath. Tests get a
// table from make, which ties its lifetime to a Lut, and read it through map as an Rgb that can be
// compared whole. Expected values are mostly exact 8-bit results, so a change to a tone curve or
// to rounding shows up here.
struct LutDeleter {
    void operator()(ColorLut *t) const { color_lut_destroy(t); }
};
using Lut = std::unique_ptr<ColorLut, LutDeleter>;

// The default strength of -1 selects the kind's own setting, while 0.0 is a real strength. Target
// 0 is sRGB and 1 is Display P3.
Lut make(int kind, double strength = -1.0, int target = 0) {
    const ColorLutParams p = {kind, strength, target};
    return Lut(color_lut_create(&p));
}

struct Rgb {
    u8 r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Red is in the low five bits, then green, then blue, so 0x001F is pure red. The lookup must write
// all three channels, because o starts uninitialised.
Rgb map(const ColorLut *t, u32 c) {
    Rgb o;
    color_lut_map555(t, c, &o.r, &o.g, &o.b);
    return o;
}

TEST(ColorLut, BlackAndWhitePerKind) {
    struct Row {
        int kind;
        u8 black, white;
    } rows[] = {{SCREEN_CRT, 13, 246}, {SCREEN_COMPOSITE, 29, 244}, {SCREEN_TRINITRON, 7, 249}, {SCREEN_RAW, 0, 255}};
    for (const Row &r : rows) {
        const Lut t = make(r.kind);
        ASSERT_TRUE(t);
        EXPECT_TRUE(map(t.get(), 0x0000) == (Rgb{r.black, r.black, r.black})) << "kind " << r.kind;
        EXPECT_TRUE(map(t.get(), 0x7FFF) == (Rgb{r.white, r.white, r.white})) << "kind " << r.kind;
        EXPECT_TRUE(map(t.get(), 0xFFFF) == map(t.get(), 0x7FFF)) << "bit 15 is not part of the index";
    }
}

TEST(ColorLut, GreysStayGreyAndRiseWithTheLevel) {
    for (int kind : {SCREEN_CRT, SCREEN_COMPOSITE, SCREEN_TRINITRON}) {
        const Lut t = make(kind);
        int last = -1;
        for (u32 c = 0; c < 32; ++c) {
            const Rgb o = map(t.get(), c | c << 5 | c << 10);
            EXPECT_TRUE(o.r == o.g && o.g == o.b) << "kind " << kind << " level " << c;
            // Equal neighbours are allowed, since two input levels may round to the same byte;
            // only a drop fails.
            EXPECT_GE((int)o.r, last) << "kind " << kind << " level " << c;
            last = o.r;
        }
    }
}

TEST(ColorLut, StrengthAndTargetChangeTheTable) {
    // Composite's default strength 0.25 is gamma 2.5; strength 0 gives crt's 2.4,
    // so mid grey comes out brighter. Display P3 keeps white white but moves red.
    const Lut def = make(SCREEN_COMPOSITE), weak = make(SCREEN_COMPOSITE, 0.0);
    const u32 mid = 16 | 16 << 5 | 16 << 10;
    // With a plain power curve, level 16 of 31 gives about 0.205 at gamma 2.4 and 0.191 at 2.5, so
    // the weaker setting must be brighter.
    EXPECT_GT(map(weak.get(), mid).r, map(def.get(), mid).r);
    const Lut srgb = make(SCREEN_CRT), p3 = make(SCREEN_CRT, -1.0, 1);
    EXPECT_TRUE(map(p3.get(), 0x7FFF) == map(srgb.get(), 0x7FFF));
    // Display P3's red primary is more saturated than sRGB's, so the same red needs a smaller red
    // value there.
    EXPECT_LT(map(p3.get(), 0x001F).r, map(srgb.get(), 0x001F).r);
}

TEST(ColorLut, TrinitronRedSaturatesOutsideSrgb) {
    const Lut t = make(SCREEN_TRINITRON);
    EXPECT_EQ(map(t.get(), 0x001F).r, 255);
    EXPECT_EQ(color_lut_is_passthrough(t.get()), 0);
}

TEST(ColorLut, PassThroughTableIsTheChannelExpansion) {
    const Lut t = make(SCREEN_RAW);
    ASSERT_TRUE(t);
    EXPECT_EQ(color_lut_is_passthrough(t.get()), 1);
    EXPECT_TRUE(map(t.get(), 0x7FFF) == (Rgb{255, 255, 255}));
    EXPECT_TRUE(map(t.get(), 0x0001) == (Rgb{8, 0, 0}));
    // A step of 97 is 3 * 32 + 1, so successive samples move red by one and green by three,
    // covering varied mixes without testing all 32768 colours.
    for (u32 c = 0; c < 32768; c += 97)
        EXPECT_EQ(0xFF000000u | (u32)map(t.get(), c).r << 16 | (u32)map(t.get(), c).g << 8 | map(t.get(), c).b,
                  color_lut_argb555(c));
    // Null parameters still produce a table, the pass-through one, whereas a null table is not
    // reported as pass-through.
    const Lut none(color_lut_create(nullptr));
    EXPECT_EQ(color_lut_is_passthrough(none.get()), 1);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    color_lut_destroy(nullptr);
}

TEST(ColorLut, KindNamesAreExact) {
    struct Row {
        const char *name;
        bool ok;
        i32 kind;
    } rows[] = {{"raw", true, 0},     {"crt", true, 1},     {"composite", true, 2}, {"trinitron", true, 3},
                {"CRT", false, 99},   {"crt ", false, 99},  {"", false, 99},        {"trinitron2", false, 99}};
    for (const Row &r : rows) {
        // 99 is no valid kind, so finding it unchanged after a failed lookup proves the output is
        // written only on success.
        i32 kind = 99;
        EXPECT_EQ(screen_kind_from_name(r.name, &kind), r.ok) << '"' << r.name << '"';
        EXPECT_EQ(kind, r.kind) << '"' << r.name << '"';
    }
    i32 kind = 99;
    EXPECT_FALSE(screen_kind_from_name(nullptr, &kind));
    EXPECT_EQ(kind, 99);
}

TEST(ColorLut, PrimaryMatrixMapsWhiteToTheWhitePoint) {
    // The array holds x, y pairs for red, green, blue and white. The matrix is row-major with rows
    // X, Y and Z, so each row's sum is one component of white.
    const double srgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    double m[9], inv[9];
    rgb_to_xyz(m, srgb);
    // RGB (1, 1, 1) is the white point with Y = 1; sRGB's red Y is 0.2126.
    EXPECT_NEAR(m[0] + m[1] + m[2], 0.3127 / 0.3290, 1e-9);
    EXPECT_NEAR(m[3] + m[4] + m[5], 1.0, 1e-9);
    EXPECT_NEAR(m[3], 0.2126, 1e-4);
    mat_inverse(inv, m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double v = inv[r * 3] * m[c] + inv[r * 3 + 1] * m[3 + c] + inv[r * 3 + 2] * m[6 + c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
        }
}

TEST(ColorLut, ChannelExpansionReplicatesTheTopBits) {
    EXPECT_EQ(color_lut_expand5(0), 0);
    EXPECT_EQ(color_lut_expand5(1), 8);
    // Level 16 is binary 10000: shifted up it gives 128, and its top three bits refill the low end
    // with 4, making 132.
    EXPECT_EQ(color_lut_expand5(16), 132);
    EXPECT_EQ(color_lut_expand5(31), 255);
    EXPECT_EQ(color_lut_argb555(0x801F), 0xFFFF0000u);
}

}  // namespace
