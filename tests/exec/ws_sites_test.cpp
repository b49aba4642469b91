// Widescreen sites in the instruction executor: every configured site kind
// gives the widened result (and the plain one at other addresses or with a
// zero margin), automatic screen-cull detection around SLTI/SLTIU and BLTZ,
// the caches following code changes, and the background column idiom.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "exec/interp_exec.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "support/guest_fixture.h"
#include "support/mips_asm.h"

namespace {

namespace m = mips;

// The arguments follow assembler order, destination first, while i_type takes rs before rt, so the
// two registers swap places on the way through.
constexpr u32 slti(u32 rt, u32 rs, i32 imm) { return m::i_type(10, rs, rt, (u32)imm); }
constexpr u32 sltiu(u32 rt, u32 rs, i32 imm) { return m::i_type(11, rs, rt, (u32)imm); }
constexpr u32 subu(u32 rd, u32 rs, u32 rt) { return m::r_type(rs, rt, rd, 0, 35); }
constexpr u32 or_(u32 rd, u32 rs, u32 rt) { return m::r_type(rs, rt, rd, 0, 37); }
constexpr u32 sra(u32 rd, u32 rt, u32 sa) { return m::r_type(0, rt, rd, sa, 3); }
// Opcode 1 covers a family of branches told apart by the rt field; 0 there makes it BLTZ. The
// offset counts instructions from the delay slot, so 8 at address A means A + 4 + 32.
constexpr u32 bltz(u32 rs, i32 off) { return m::i_type(1, rs, 0, (u32)off); }
constexpr u32 sh(u32 rt, u32 base, i32 off) { return m::i_type(41, base, rt, (u32)off); }
constexpr u32 lh(u32 rt, u32 base, i32 off) { return m::i_type(33, base, rt, (u32)off); }

constexpr u32 CODE = 0x80100000u;

class WsSites : public ::testing::Test {
protected:
    CPUState ctx;
    // The widescreen and site resets run before the 16:9 setup, so each test starts from the same
    // configuration. The margin is half of what the picture gains: 320 * 4/3 gives 426, and (426 -
    // 320) / 2 = 53. The numbers expected below rest on this.
    void SetUp() override {
        setenv("PSX_ICACHE", "0", 1);
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00;
        gpu_init();
        gpu_write_gp1(0x08000001u);  // 320 wide
        gpu_ws_reset_for_tests();
        ws_sites_reset_for_tests();
        s_frame_count = 100;
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);  // native-wide 16:9: hook margin 53
    }
    // The widescreen settings, the frame count and the environment variable outlive the fixture
    // object, so they are put back here for whatever test runs next in the process.
    void TearDown() override {
        gpu_ws_reset_for_tests();
        ws_sites_reset_for_tests();
        s_frame_count = 0;
        unsetenv("PSX_ICACHE");
    }
    // Runs the word at pc (placed there first); the executor's result.
    int exec(u32 pc, u32 word) {
        // The nop also overwrites the word after pc. Tests that call this inside a longer sequence
        // need that word to be a nop already, or must run the instruction another way.
        place_code(pc, {word, m::nop()});
        u32 next = 0;
        return exec_one_fetched(&ctx, pc, word, &next);
    }
};

TEST_F(WsSites, ConfiguredSitesWidenAndOtherAddressesDoNot) {
    // Each row holds the value for T1 and the T0 result with and without the margin of 53. The
    // bias row gives 100 + 10 + 53 = 163, the right edge compares 340 with 373 instead of 320, and
    // the SUBU gives -5 - 53 = -58. In the vertex row 0xFFF0 is -16 as a 16-bit number, which lies
    // within the margin left of the screen.
    struct Row {
        const char *what;
        u32 word;
        u32 t1;
        u32 widened, plain;
    } rows[] = {
        {"bias ADDIU", m::addiu(m::T0, m::T1, 10), 100, 163, 110},
        {"SLTI right edge", slti(m::T0, m::T1, 320), 340, 1, 0},
        {"SLTI depth", slti(m::T0, m::T1, 1000), 1200, 1, 0},
        {"SLTIU depth", sltiu(m::T0, m::T1, 1000), 1300, 1, 0},
        {"SLTIU vertex range", sltiu(m::T0, m::T1, 320), 0xFFF0, 1, 0},
        {"negating SUBU", subu(m::T0, m::ZERO, m::T1), 5, (u32)-58, (u32)-5},
        {"signed X bound LUI", m::lui(m::T0, 0x140), 0, 426u << 16, 320u << 16},
    };
    const u32 site = CODE + 0x40, other = CODE + 0x80;
    const u32 one[] = {site};
    for (const Row &r : rows) {
        // Clearing the earlier row's site list and its zero margin override leaves exactly one
        // kind of site configured for this row.
        gpu_ws_reset_for_tests();
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        const u32 op = r.word >> 26;
        // The order of these branches matters: the immediate 1000 has to be tested before opcode
        // 11, because the SLTIU depth row has that opcode too and would otherwise be registered as
        // a vertex range site.
        if (op == 9) gpu_ws_set_explicit_cull_sites(one, 1, nullptr, 0);
        else if (op == 15) gpu_ws_set_signed_x_bound_sites(one, &r.word, 1);
        else if (op == 0) gpu_ws_set_negsub_cull_sites(one, 1);
        else if ((r.word & 0xFFFF) == 1000) gpu_ws_set_depth_cull_sites(one, 1);
        else if (op == 11) gpu_ws_set_vxrange_cull_sites(one, 1);
        else gpu_ws_set_explicit_cull_sites(nullptr, 0, one, 1);
        ctx.gpr[9] = r.t1;
        EXPECT_EQ(exec(site, r.word), 0) << r.what;
        EXPECT_EQ(ctx.gpr[8], r.widened) << r.what;
        // A marker value, so that the widened result left in T0 cannot be mistaken for the plain
        // one if the next instruction fails to write it.
        ctx.gpr[8] = 0xDEAD;
        EXPECT_EQ(exec(other, r.word), 0) << r.what;
        EXPECT_EQ(ctx.gpr[8], r.plain) << r.what << " at an address that is not a site";
        gpu_ws_set_margin_override(0);
        EXPECT_EQ(exec(site, r.word), 0) << r.what;
        EXPECT_EQ(ctx.gpr[8], r.plain) << r.what << " with margin 0";
    }
}

TEST_F(WsSites, SignedBoundSiteWhoseWordChangedIsNotHooked) {
    const u32 site = CODE + 0x40, word = m::lui(m::T0, 0x140);
    gpu_ws_set_signed_x_bound_sites(&site, &word, 1);
    // The site was registered together with the word for 0x140. Running 0x141 at the same address
    // must give the plain LUI, since the registered word no longer matches.
    exec(site, m::lui(m::T0, 0x141));
    EXPECT_EQ(ctx.gpr[8], 0x141u << 16);
}

TEST_F(WsSites, BackdropStoreSiteScalesUnderStretch) {
    gpu_ws_configure(16, 9, 0, 0, 1);  // X-stretch 3/4
    const u32 site = CODE + 0x40;
    psx_ws_set_backdrop_sites(&site, 1);
    // SH stores the low half, so the X written is 0 and the 0x1234 above it must not matter.
    // Scaling by 3/4 about the middle of a 320 wide screen moves 0 to 160 - 160 * 3/4 = 40.
    ctx.gpr[9] = 0x12340000u;  // low half 0
    ctx.gpr[10] = 0x80180000u;
    exec(site, sh(m::T1, m::T2, 2));
    EXPECT_EQ(psx_read_half(0x80180002u), 40u);
    exec(CODE + 0x80, sh(m::T1, m::T2, 4));
    EXPECT_EQ(psx_read_half(0x80180004u), 0u);
}

// A function that tests screen X against 320 and Y against 240.
void place_cull_function(u32 at, u32 height_imm) {
    // The tests below depend on this layout: BLTZ at +4, the width test at +12 and the height test
    // at +20, with X in T3 and Y in T6. The nop at +16 lets exec run the SLTI at +12 without
    // destroying the height test.
    place_code(at, {m::addu(m::T3, m::T4, m::T5), bltz(m::T3, 8), m::nop(), slti(m::V0, m::T3, 320), m::nop(),
                    sltiu(m::V0, m::T6, (i32)height_imm), m::jr(m::RA), m::nop()});
}

TEST_F(WsSites, AutomaticDetectionWidensCullsInFunctionsThatTestTheScreen) {
    const i32 h[] = {240};
    gpu_ws_set_cull_imms(nullptr, 0, h, 1);
    gpu_ws_set_auto_hooks(1, 0);
    place_cull_function(CODE, 240);
    ctx.gpr[11] = 340;
    exec(CODE + 12, slti(m::V0, m::T3, 320));
    EXPECT_EQ(ctx.gpr[2], 1u) << "340 < 320 + 53";
    // BLTZ followed by a width test: x = -20 is on screen with the margin.
    ctx.gpr[11] = (u32)-20;
    u32 next = 0;
    // Puts a width test straight into the delay slot of the BLTZ, while the height test at +20
    // stays in place. With the margin of 53, -20 counts as on screen and -54 does not. The
    // executor returns 1 for a branch whether or not it is taken, so ctx.pc tells the two apart.
    place_code(CODE + 4, {bltz(m::T3, 8), slti(m::V0, m::T3, 320)});
    EXPECT_EQ(exec_one_fetched(&ctx, CODE + 4, bltz(m::T3, 8), &next), 1);
    EXPECT_EQ(ctx.pc, CODE + 12) << "not taken";
    ctx.gpr[11] = (u32)-54;
    exec_one_fetched(&ctx, CODE + 4, bltz(m::T3, 8), &next);
    EXPECT_EQ(ctx.pc, CODE + 4 + 4 + 32) << "taken";
    // Other immediates and functions without a height test stay plain.
    place_cull_function(CODE + 0x1000, 100);
    // This copy lies 0x1000 bytes further on, so looking 512 bytes back from it does not reach the
    // 240 of the first function. Its own height immediate is 100, which is not in the list, hence
    // 340 < 320 stays false.
    ctx.gpr[11] = 340;
    exec(CODE + 0x1000 + 12, slti(m::V0, m::T3, 320));
    EXPECT_EQ(ctx.gpr[2], 0u);
    place_code(CODE + 0x1000 + 4, {bltz(m::T3, 8), slti(m::V0, m::T3, 320)});
    ctx.gpr[11] = (u32)-20;
    exec_one_fetched(&ctx, CODE + 0x1000 + 4, bltz(m::T3, 8), &next);
    EXPECT_EQ(ctx.pc, CODE + 0x1000 + 8 + 32) << "a BLTZ whose window has no height test is never hooked";
}

TEST_F(WsSites, ChangedCodeIsAnalysedAgain) {
    const i32 h[] = {240};
    gpu_ws_set_cull_imms(nullptr, 0, h, 1);
    gpu_ws_set_auto_hooks(1, 0);
    place_cull_function(CODE, 100);
    ctx.gpr[11] = 340;
    exec(CODE + 12, slti(m::V0, m::T3, 320));
    EXPECT_EQ(ctx.gpr[2], 0u);
    // The SLTI at +12 is the same word in both versions; what differs is the height immediate at
    // +20. Comparing the word alone therefore cannot reveal the change, and the old answer holds
    // until the code generation moves on.
    place_cull_function(CODE, 240);  // rewritten behind the executor's back
    exec(CODE + 12, slti(m::V0, m::T3, 320));
    EXPECT_EQ(ctx.gpr[2], 0u) << "same generation and word: the cached answer";
    g_dirty_ram_code_gen++;
    exec(CODE + 12, slti(m::V0, m::T3, 320));
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ws_cull_site(CODE + 12), 1);
}

TEST_F(WsSites, WindowsStartAtZeroNearTheBottomOfRam) {
    const i32 h[] = {240};
    gpu_ws_set_cull_imms(nullptr, 0, h, 1);
    // The height test sits at physical address 0 and the width test at 0x100. From 0x100 a full
    // window would begin below RAM, so it has to be cut off at 0. From 0x204 it begins at 4 and
    // just misses the height test.
    place_code(0x80000000u, {sltiu(m::V0, m::T6, 240)});
    place_code(0x80000100u, {slti(m::V0, m::T3, 320)});
    EXPECT_EQ(ws_cull_site(0x80000100u), 1);
    EXPECT_EQ(ws_cull_site(0x80000200u), 1) << "512 bytes back reach address 0";
    EXPECT_EQ(ws_cull_site(0x80000204u), 0);
}

// The column idiom: LUI/ORI of 0x66666667, LH of offset 374, MULT, MFHI, SRA 5,
// then a move and an ADDIU of the column count.
std::vector<u32> idiom(i32 count) {
    // Multiplying by 0x66666667 and keeping the high word is a multiplication by about 0.4, and
    // the shift by 5 makes it a division by 80. An X of 320 gives 128 and then column 4. Tests
    // address the move as word 8 and the ADDIU as word 9.
    return {m::lui(m::T0, 0x6666),
            m::ori(m::T0, m::T0, 0x6667),
            lh(m::T1, m::S0, 374),
            m::nop(),
            m::mult(m::T1, m::T0),
            m::mfhi(m::T2),
            sra(m::T3, m::T2, 5),
            m::nop(),
            or_(m::A0, m::T3, m::ZERO),
            m::addiu(m::A1, m::A0, count)};
}

TEST_F(WsSites, BackdropIdiomKinds) {
    struct Row {
        i32 count;
        int move_kind, add_kind;
    } rows[] = {{-3, 2, 1}, {3, 1, 2}, {0, 0, 0}};
    // Kind 1 is the lower bound and kind 2 the upper. With a count of -3 the moved value is the
    // larger one, so the move is kind 2 and the ADDIU kind 1; with +3 they trade places. The count
    // comes back as a magnitude, and 0 makes neither instruction a bound.
    for (const Row &r : rows) {
        const std::vector<u32> w = idiom(r.count);
        const u32 start = 0x10000;
        i32 c = -1;
        EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), (i32)w.size(), start, start + 8 * 4, &c), r.move_kind) << r.count;
        EXPECT_EQ(c, r.move_kind ? 3 : 0);
        EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), (i32)w.size(), start, start + 9 * 4, &c), r.add_kind) << r.count;
        EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), (i32)w.size(), start, start + 4 * 4, &c), 0) << "the MULT";
    }
    // A branch between the MULT and the SRA ends the search.
    std::vector<u32> w = idiom(3);
    // The branch goes in between the MFHI and the SRA, which pushes the ADDIU from word 9 to word
    // 10. Without it that ADDIU would be kind 2.
    w.insert(w.begin() + 6, m::beq(m::ZERO, m::ZERO, 2));
    i32 c = 0;
    EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), (i32)w.size(), 0, 10 * 4, &c), 0);
}

TEST_F(WsSites, BackdropReplacementNeedsThePreload) {
    const std::vector<u32> w = idiom(-3);
    u8 *ram = memory_get_ram_ptr();
    for (size_t i = 0; i < w.size(); ++i) std::memcpy(ram + 0x100000 + 4 * i, &w[i], 4);
    // Takes the word from RAM instead of using exec, whose trailing nop would wipe out the ADDIU
    // that follows the move. The mask turns the address into an offset within the 2 MiB of RAM.
    auto run_at = [&](u32 pc) {
        u32 word, next;
        std::memcpy(&word, ram + (pc & 0x1FFFFF), 4);
        exec_one_fetched(&ctx, pc, word, &next);
    };
    ctx.gpr[11] = 7;
    run_at(CODE + 8 * 4);
    EXPECT_EQ(ctx.gpr[4], 7u) << "automatic backdrop hooks off: the plain move";
    gpu_ws_set_auto_hooks(0, 1);
    g_ws_bd_margin = 16;
    run_at(CODE + 8 * 4);
    EXPECT_EQ(ctx.gpr[4], 23u) << "upper bound: value + margin";
    // The hooked move left 23 in A0. Putting 10 there makes the plain sum 10 - 3 = 7, so the lower
    // bound becomes 7 - 16 = -9.
    ctx.gpr[4] = 10;
    run_at(CODE + 9 * 4);
    EXPECT_EQ(ctx.gpr[5], (u32)(7 - 16)) << "lower bound: value - margin";
    char buf[2048];
    psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"pc\":\"80100020\",\"k\":2,\"wc\":3,\"o\":7,\"fin\":23"), std::string::npos)
        << buf;
}

// The executor skips instructions it has found not to be sites; configuring a
// site, changing the cull immediates or a hook switching on again in a later
// frame must still reach them.
TEST_F(WsSites, InstructionsFoundPlainAreHookedOnceTheyBecomeSites) {
    const u32 site = CODE + 0x40, elsewhere = CODE + 0x400;
    // Registering a different address keeps bias sites in use while this one is still plain, so
    // the first run exercises the lookup that finds nothing.
    gpu_ws_set_explicit_cull_sites(&elsewhere, 1, nullptr, 0);
    ctx.gpr[9] = 100;
    exec(site, m::addiu(m::T0, m::T1, 10));
    EXPECT_EQ(ctx.gpr[8], 110u) << "not a site yet";
    gpu_ws_set_explicit_cull_sites(&site, 1, nullptr, 0);
    exec(site, m::addiu(m::T0, m::T1, 10));
    EXPECT_EQ(ctx.gpr[8], 163u) << "a bias site now";

    const i32 h_other[] = {100}, h[] = {240};
    gpu_ws_set_cull_imms(nullptr, 0, h_other, 1);
    gpu_ws_set_auto_hooks(1, 0);
    place_cull_function(CODE + 0x1000, 240);
    ctx.gpr[11] = 340;
    exec(CODE + 0x1000 + 12, slti(m::V0, m::T3, 320));
    EXPECT_EQ(ctx.gpr[2], 0u) << "240 is not a height immediate yet";
    // Neither the code nor its generation changes here, so the new immediate list alone has to
    // drop the earlier negative answer.
    gpu_ws_set_cull_imms(nullptr, 0, h, 1);
    exec(CODE + 0x1000 + 12, slti(m::V0, m::T3, 320));
    EXPECT_EQ(ctx.gpr[2], 1u) << "the function tests the screen now";

    const std::vector<u32> w = idiom(-3);
    for (size_t i = 0; i < w.size(); ++i) std::memcpy(memory_get_ram_ptr() + 0x102000 + 4 * i, &w[i], 4);
    gpu_ws_set_auto_hooks(0, 1);
    g_ws_bd_margin = 16;
    gpu_ws_set_full_2d(0);  // no scene this frame: the frame shows 4:3 and the hook stays off
    ctx.gpr[11] = 7;
    u32 next = 0;
    // The word is already in RAM and is passed in directly, leaving the idiom around it intact.
    // The same instruction runs twice with nothing changed but the full 2D state, so a refusal in
    // one frame must not be kept as a lasting answer.
    exec_one_fetched(&ctx, CODE + 0x2000 + 8 * 4, w[8], &next);
    EXPECT_EQ(ctx.gpr[4], 7u);
    gpu_ws_set_full_2d(1);
    exec_one_fetched(&ctx, CODE + 0x2000 + 8 * 4, w[8], &next);
    EXPECT_EQ(ctx.gpr[4], 23u) << "a native-wide frame again: value + margin";
}

}  // namespace
