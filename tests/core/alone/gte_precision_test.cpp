// GTE side tables: widescreen X scaling of projected vertices, the precise
// coordinate FIFO and the precision store behind SWC2, the geometry-correction
// cache and the replay sandbox's suppression of side effects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/memory.h"
#include "core_fixture.h"

namespace {

enum : u32 { SXY0 = 12, SXY1 = 13, SXY2 = 14, SXYP = 15, IR3_REG = 11 };
enum : u32 { TRX = 5, TRY = 6, TRZ = 7, OFX = 24, OFY = 25, H = 26 };
constexpr u32 RTPS = 0x0180001, RTPT = 0x0280030;
constexpr u32 ADDR = 0x80012340;  // a word of guest RAM

struct Precise {
    int found;
    i32 x, y;
    u16 sz;
};

class GtePrecision : public ::testing::Test {
protected:
    void SetUp() override { core_alone_reset(); }

    // Back to the start-of-process settings, for runs of several tests in one process.
    void TearDown() override {
        gte_set_display_aspect(4, 3);
        gte_ws_set_dome_expand(0, 0, 0);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        gte_dome_probe(1, 4000);
        gte_dome_probe(0, 0);
        gte_precision_tracking_set(0);
        gte_geometry_correction_set(0);
    }

    // Projects one vertex whose camera-space position is (x, y, z): with a zero
    // rotation, the translation is the vertex. Screen offset 0.
    u32 project(int x, int y, int z, u32 h) {
        gte_write_ctrl(&ctx, TRX, (u32)x);
        gte_write_ctrl(&ctx, TRY, (u32)y);
        gte_write_ctrl(&ctx, TRZ, (u32)z);
        gte_write_ctrl(&ctx, H, h);
        gte_execute(&ctx, RTPS);
        return ctx.cop2_data[SXY2];
    }

    // SWC2 of a data register to address: the store, then the hook.
    void swc2(u32 reg, u32 address) {
        psx_write_word(address, gte_read_data(&ctx, reg));
        gte_precision_store_word(address, reg);
    }

    Precise load(u32 address, u32 word) {
        Precise p{};
        p.found = gte_precision_load_word(address, word, &p.x, &p.y, &p.sz);
        return p;
    }

    // The precise (unrounded 16.16) X of one projected vertex, read back
    // through the precision store.
    i32 precise_x(int x, int z, u32 h) {
        gte_precision_tracking_set(1);
        const u32 sxy = project(x, 0, z, h);
        swc2(SXY2, ADDR);
        const Precise p = load(ADDR, sxy);
        EXPECT_EQ(p.found, 1);
        return p.x;
    }

    CPUState ctx{};
};

// ---- widescreen X scaling ---------------------------------------------------------

TEST_F(GtePrecision, DisplayAspectRatios) {
    // H = SZ3 = 1000 gives Q = 1.0, so the X product is x << 16.
    const i32 base = precise_x(400, 1000, 1000);
    ASSERT_EQ(base, 400 << 16);
    const struct {
        int num, den;
        i64 a, b;
    } rows[] = {
        {16, 9, 3, 4}, {4, 3, 1, 1}, {21, 9, 4, 7}, {0, 9, 1, 1}, {16, 0, 1, 1}, {-16, 9, 1, 1},
        {2147483647, 2147483647, 4, 3},  // products beyond 32 bits reduce all the same
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.num << ":" << r.den);
        gte_set_display_aspect(r.num, r.den);
        EXPECT_EQ(precise_x(400, 1000, 1000), (i32)((i64)base * r.a / r.b));
    }
    // The whole pixel follows the scaled product: 400 * 3 / 4.
    gte_set_display_aspect(16, 9);
    project(400, 0, 1000, 1000);
    EXPECT_EQ(ctx.cop2_data[SXY2] & 0xFFFF, 300u);
}

TEST_F(GtePrecision, ScalingTruncatesTowardZero) {
    // H = 1, SZ3 = 0xFFFF: Q = 1, so the X product is -5; 3/4 of it is -3.
    gte_set_display_aspect(16, 9);
    EXPECT_EQ(precise_x(-5, 0xFFFF, 1), -3);
    EXPECT_EQ(precise_x(5, 0xFFFF, 1), 3);
}

TEST_F(GtePrecision, DomeExpansion) {
    const i32 far_base = precise_x(300, 1000, 1000);
    const i32 near_base = precise_x(300, 800, 800);
    // Ratio 1/1 (native-wide): far vertices (SZ3 >= 900) widen by 48/36.
    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(precise_x(300, 1000, 1000), (i32)((i64)far_base * 48 / 36));
    EXPECT_EQ(precise_x(300, 800, 800), near_base);
    gte_ws_set_far_threshold(800);
    EXPECT_EQ(gte_ws_get_far_threshold(), 800);
    EXPECT_EQ(precise_x(300, 800, 800), (i32)((i64)near_base * 48 / 36));
    gte_ws_set_far_threshold(900);
    // Off, or a ratio that would not widen: unscaled.
    gte_ws_set_dome_expand(0, 16, 9);
    EXPECT_EQ(precise_x(300, 1000, 1000), far_base);
    gte_ws_set_dome_expand(1, 4, 3);
    EXPECT_EQ(precise_x(300, 1000, 1000), far_base);
    gte_ws_set_dome_expand(1, 3, 4);
    EXPECT_EQ(precise_x(300, 1000, 1000), far_base);
}

// The call-site key is (recorded caller return address - 8); no caller is
// recorded, so only a site of 0xFFFFFFF8 (masked to 0x1FFFFFF8) matches.
TEST_F(GtePrecision, DomeCallSites) {
    const i32 base = precise_x(400, 1000, 1000);
    gte_set_display_aspect(16, 9);
    const i32 scaled = base * 3 / 4;

    u32 sites[40];
    for (u32 i = 0; i < 40; ++i) sites[i] = 0x80010000 + i * 4;
    sites[35] = 0xFFFFFFF8;  // beyond the 32 kept
    gte_ws_configure_dome_sites(sites, 40);
    EXPECT_EQ(precise_x(400, 1000, 1000), scaled);

    sites[31] = 0xFFFFFFF8;  // kept: the vertex takes the dome path (dome off: unscaled)
    gte_ws_configure_dome_sites(sites, 40);
    EXPECT_EQ(precise_x(400, 1000, 1000), base);
    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(precise_x(400, 1000, 1000), (i32)((i64)base * 48 / 36));

    gte_ws_configure_dome_sites(sites, 0);
    EXPECT_EQ(precise_x(400, 1000, 1000), scaled);
    gte_ws_configure_dome_sites(sites, -3);
    EXPECT_EQ(precise_x(400, 1000, 1000), scaled);
}

TEST_F(GtePrecision, DepthStatistics) {
    int mn = -1, mx = -1, n = -1, far = -1;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(far, 0);

    // Dome handling counts every vertex it considers and the far ones.
    gte_ws_set_dome_expand(1, 16, 9);
    project(10, 0, 1000, 1000);
    project(10, 0, 500, 500);
    project(10, 0, 2000, 1000);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 500);
    EXPECT_EQ(mx, 2000);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(far, 2);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);  // reset by the previous call
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(n, 0);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
}

// With suppression on (nothing in the program turns it on), only vertices
// nearer than the far threshold take the X stretch.
TEST_F(GtePrecision, SuppressedStretchSkipsFarVertices) {
    const i32 near_base = precise_x(400, 500, 500);
    const i32 far_base = precise_x(400, 1000, 1000);
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    EXPECT_EQ(precise_x(400, 500, 500), near_base * 3 / 4);
    EXPECT_EQ(precise_x(400, 1000, 1000), far_base);
    int mn, mx, n, far;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 500);
    EXPECT_EQ(mx, 1000);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(far, 1);
    gte_ws_set_suppress(0);
    EXPECT_EQ(precise_x(400, 1000, 1000), far_base * 3 / 4);
}

TEST_F(GtePrecision, DomeProbe) {
    u32 ra[48], hits[48];
    i32 max_sz[48];
    EXPECT_EQ(gte_dome_probe_dump(ra, hits, max_sz, 48), 0);
    gte_dome_probe(1, 950);
    project(1, 0, 1000, 1000);
    project(1, 0, 1200, 1000);
    project(1, 0, 900, 1000);  // below the threshold
    ASSERT_EQ(gte_dome_probe_dump(ra, hits, max_sz, 48), 1);
    EXPECT_EQ(ra[0], 0u);
    EXPECT_EQ(hits[0], 2u);
    EXPECT_EQ(max_sz[0], 1200);
    EXPECT_EQ(gte_dome_probe_dump(ra, hits, max_sz, 0), 0);

    gte_dome_probe(0, 0);  // off: keeps its entries and threshold, records nothing
    project(1, 0, 3000, 1000);
    ASSERT_EQ(gte_dome_probe_dump(ra, hits, max_sz, 48), 1);
    EXPECT_EQ(hits[0], 2u);
    gte_dome_probe(1, 0);  // on again: cleared, threshold kept
    EXPECT_EQ(gte_dome_probe_dump(ra, hits, max_sz, 48), 0);
    project(1, 0, 940, 1000);
    EXPECT_EQ(gte_dome_probe_dump(ra, hits, max_sz, 48), 0);
}

// ---- precision store ------------------------------------------------------------------

TEST_F(GtePrecision, SwcFilesThePreciseVertex) {
    gte_precision_tracking_set(1);
    gte_write_ctrl(&ctx, OFX, (160u << 16) + 0x8000);  // half-pixel offsets survive
    gte_write_ctrl(&ctx, OFY, (120u << 16) + 0x4000);
    const u32 sxy = project(10, -20, 1000, 1000);
    EXPECT_EQ(sxy, (u32)(170 | (100 << 16)));
    swc2(SXY2, ADDR);
    const Precise p = load(ADDR, sxy);
    EXPECT_EQ(p.found, 1);
    EXPECT_EQ(p.x, (170 << 16) + 0x8000);
    EXPECT_EQ(p.y, (100 << 16) + 0x4000);
    EXPECT_EQ(p.sz, 1000);
    // The same RAM word through another segment or mirror; null outputs.
    EXPECT_EQ(gte_precision_load_word(0xA0012340, sxy, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(gte_precision_load_word(0x00212340, sxy, nullptr, nullptr, nullptr), 1);
    // A GPU word that is not the stored packed SXY.
    EXPECT_EQ(load(ADDR, sxy + 1).found, 0);
    EXPECT_EQ(load(ADDR + 4, sxy).found, 0);
}

TEST_F(GtePrecision, SwcOfEachSxyRegister) {
    gte_precision_tracking_set(1);
    gte_write_ctrl(&ctx, H, 1000);
    gte_write_data(&ctx, 0, 10);            // V0 = (10, 0, 1000)
    gte_write_data(&ctx, 1, 1000);
    gte_write_data(&ctx, 2, 20);            // V1 = (20, 0, 1000)
    gte_write_data(&ctx, 3, 1000);
    gte_write_data(&ctx, 4, 30);            // V2 = (30, 0, 1000)
    gte_write_data(&ctx, 5, 1000);
    gte_write_ctrl(&ctx, 0, 0x1000);        // identity rotation
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_execute(&ctx, RTPT);
    const struct {
        u32 reg, address;
        i32 x;
    } rows[] = {
        {SXY0, 0x80000100, 10 << 16}, {SXY1, 0x80000104, 20 << 16},
        {SXY2, 0x80000108, 30 << 16}, {SXYP, 0x8000010C, 30 << 16},
    };
    for (const auto &r : rows) {
        swc2(r.reg, r.address);
        const Precise p = load(r.address, gte_read_data(&ctx, r.reg));
        EXPECT_EQ(p.found, 1) << r.reg;
        EXPECT_EQ(p.x, r.x) << r.reg;
    }
    // Not an SXY register, or not RAM: nothing is filed.
    swc2(IR3_REG, 0x80000200);
    EXPECT_EQ(load(0x80000200, gte_read_data(&ctx, IR3_REG)).found, 0);
    swc2(SXY2, 0x1F800010);  // scratchpad
    EXPECT_EQ(load(0x1F800010, ctx.cop2_data[SXY2]).found, 0);
    gte_precision_store_word(0xBFC00000, SXY2);  // BIOS
    EXPECT_EQ(load(0xBFC00000, ctx.cop2_data[SXY2]).found, 0);
}

TEST_F(GtePrecision, LaterStoresForgetTheWord) {
    gte_precision_tracking_set(1);
    const u32 sxy = project(10, 0, 1000, 1000);
    const struct {
        const char *name;
        void (*store)(u32 address, u32 sxy);
    } rows[] = {
        {"word store of the same value", [](u32 a, u32 v) { psx_write_word(a, v); }},
        {"half store", [](u32 a, u32 v) { psx_write_half(a + 2, v >> 16); }},
        {"byte store of the same value", [](u32 a, u32 v) { psx_write_byte(a + 3, v >> 24); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        swc2(SXY2, ADDR);
        ASSERT_EQ(load(ADDR, sxy).found, 1);
        r.store(ADDR, sxy);
        EXPECT_EQ(load(ADDR, sxy).found, 0);
    }
    // A store to the neighbouring word leaves it alone.
    swc2(SXY2, ADDR);
    psx_write_word(ADDR + 4, 0);
    EXPECT_EQ(load(ADDR, sxy).found, 1);
}

TEST_F(GtePrecision, NothingIsFiledWhile) {
    // Tracking is off.
    const u32 sxy = project(10, 0, 1000, 1000);
    swc2(SXY2, ADDR);
    EXPECT_EQ(load(ADDR, sxy).found, 0);

    // The vertex has SZ3 = 0 (its mark is not valid).
    gte_precision_tracking_set(1);
    const u32 behind = project(10, 0, 0, 1000);
    swc2(SXY2, ADDR);
    EXPECT_EQ(load(ADDR, behind).found, 0);

    // An MTC2 to any SXY register forgets the FIFO until the next transform.
    for (u32 reg : {SXY0, SXY1, SXY2, SXYP}) {
        SCOPED_TRACE(reg);
        const u32 w = project(10, 0, 1000, 1000);
        gte_write_data(&ctx, reg, gte_read_data(&ctx, reg));
        swc2(SXY2, ADDR);
        EXPECT_EQ(load(ADDR, w).found, 0);
    }
    const u32 again = project(11, 0, 1000, 1000);
    swc2(SXY2, ADDR);
    EXPECT_EQ(load(ADDR, again).found, 1);
}

TEST_F(GtePrecision, NewGenerationsForgetEverything) {
    gte_precision_tracking_set(1);
    const u32 sxy = project(10, 0, 1000, 1000);
    swc2(SXY2, ADDR);
    ASSERT_EQ(load(ADDR, sxy).found, 1);
    gte_precision_tracking_set(1);  // a tracking change starts a new generation
    EXPECT_EQ(load(ADDR, sxy).found, 0);

    swc2(SXY2, ADDR);
    ASSERT_EQ(load(ADDR, sxy).found, 1);
    gte_canonicalize_cpu_state(&ctx);  // a loaded save state
    EXPECT_EQ(load(ADDR, sxy).found, 0);
    swc2(SXY2, ADDR);  // and the FIFO's marks are gone
    EXPECT_EQ(load(ADDR, sxy).found, 0);

    gte_precision_tracking_set(0);
    EXPECT_EQ(load(ADDR, sxy).found, 0);
}

// The replay sandbox: no recording, no filing, no invalidation; arithmetic unchanged.
TEST_F(GtePrecision, ReplaySandboxHasNoSideEffects) {
    gte_precision_tracking_set(1);
    gte_ws_set_dome_expand(1, 16, 9);
    const u32 a = project(10, 0, 1000, 1000);
    swc2(SXY2, ADDR);
    int n = 0;
    gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);

    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    const u32 b = project(20, 0, 1000, 1000);
    EXPECT_EQ(b & 0xFFFF, 26u);               // 20 * 48 / 36, still stretched
    psx_write_word(ADDR, 0);                  // no invalidation
    gte_write_data(&ctx, SXYP, 0x12345678);   // no forgetting
    gte_precision_store_word(ADDR + 4, SXY2);  // no filing
    gte_replay_side_effects_end();

    gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(load(ADDR, a).found, 1);
    EXPECT_EQ(load(ADDR + 4, b).found, 0);
    // The FIFO still holds the vertex from before the sandbox.
    gte_precision_store_word(ADDR + 8, SXY2);
    EXPECT_EQ(load(ADDR + 8, a).found, 1);
}

TEST_F(GtePrecision, Speculation) {
    gte_precision_tracking_set(1);
    const u32 a = project(10, 0, 1000, 1000);
    swc2(SXY2, ADDR);

    gte_precision_speculative_begin();
    EXPECT_EQ(load(ADDR, a).found, 0);  // no answers while speculating
    project(20, 0, 1000, 1000);
    gte_precision_store_word(ADDR + 4, SXY2);  // not filed
    gte_precision_speculative_end();
    EXPECT_EQ(load(ADDR, a).found, 1);
    // The FIFO is back to the vertex from before.
    gte_precision_store_word(ADDR + 8, SXY2);
    EXPECT_EQ(load(ADDR + 8, a).found, 1);

    // An invalidation meanwhile starts a new generation at the end.
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    gte_canonicalize_cpu_state(&ctx);
    gte_precision_speculative_end();
    EXPECT_EQ(load(ADDR, a).found, 0);  // still speculating
    gte_precision_speculative_end();
    EXPECT_EQ(load(ADDR, a).found, 0);
    gte_precision_speculative_end();  // at depth 0: nothing
}

// ---- geometry-correction cache ----------------------------------------------------------

TEST_F(GtePrecision, GeometryCorrectionCache) {
    i32 x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    const u32 off = project(10, 20, 1000, 1000);
    EXPECT_EQ(gte_geometry_correction_lookup(off, &x, &y), 0);

    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    const u32 sxy = project(10, 20, 1000, 1000);
    ASSERT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 1);
    EXPECT_EQ(x, 10 << 16);
    EXPECT_EQ(y, 20 << 16);
    EXPECT_EQ(gte_geometry_correction_hits(), 1);

    // Coordinates in [-1023, 1022] are cached; saturated ones never.
    const struct {
        int x;
        int cached;
    } rows[] = {{1022, 1}, {1023, 0}, {2000, 0}, {-1023, 1}, {-1024, 0}};
    for (const auto &r : rows) {
        const u32 w = project(r.x, 0, 1000, 1000);
        EXPECT_EQ(gte_geometry_correction_lookup(w, nullptr, nullptr), r.cached) << r.x;
    }

    // Setting it again forgets the entries and the hit count.
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_hits(), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
    gte_geometry_correction_set(0);
    project(10, 20, 1000, 1000);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
}

TEST_F(GtePrecision, DiagnosticRingStubs) {
    char buf[16] = "garbage";
    EXPECT_EQ(gte_rtp_ring_total(), 0u);
    EXPECT_EQ(gte_latch_total(), 0u);
    EXPECT_EQ(gte_intpl_ring_total(), 0u);
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, 64, 1), 0);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "x");
    EXPECT_EQ(gte_latch_dump_json(buf, sizeof buf, 64), 0);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "x");
    EXPECT_EQ(gte_intpl_ring_dump_json(buf, sizeof buf, 64, 1, 0), 0);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "x");
    EXPECT_EQ(gte_fstat_dump_json(buf, 0, 120), 0);
    EXPECT_STREQ(buf, "x");  // size 0: untouched
    EXPECT_EQ(gte_fstat_dump_json(nullptr, 16, 120), 0);
}

}  // namespace
