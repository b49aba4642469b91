// An interpreter run takes shortcuts per stretch of straight-line code (cache
// lookups only where a miss is possible, load shadows looked at only while one
// may be live, bitmap words found once per page). These tests run generated
// programs both ways, one instruction at a time through exec_one_fetched and as
// a run through dirty_ram_dispatch, and require the same machine afterwards:
// registers, HI/LO, guest time, the whole load-delay scoreboard, the cache
// tags and the executed-code bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "exec/dirty_ram_interp.h"
#include "exec/guest_abi.h"
#include "exec/interp_exec.h"
#include "support/guest_fixture.h"
#include "support/mips_asm.h"

namespace {

namespace m = mips;

constexpr u32 DATA = 0x80180000;  // s0 points here; code lives on other pages

struct Rng {
    u32 s;
    u32 next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    u32 below(u32 n) { return next() % n; }
};

u32 reg(Rng &r) { return r.below(9) == 0 ? 0 : 8 + r.below(8); }  // r0 or t0-t7

// One instruction that is not a control transfer.
u32 straight(Rng &r) {
    const u32 rd = reg(r), rs = reg(r), rt = reg(r);
    switch (r.below(12)) {
    case 0: {
        static const u32 fn[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 4, 6, 7};
        return m::r_type(rs, rt, rd, 0, fn[r.below(13)]);
    }
    case 1: {
        static const u32 fn[] = {0, 2, 3};
        return m::r_type(0, rt, rd, r.below(32), fn[r.below(3)]);
    }
    case 2:
    case 3: {
        static const u32 op[] = {9, 10, 11, 12, 13, 14, 15};
        return m::i_type(op[r.below(7)], rs, rt, r.next());
    }
    case 4:
    case 5: {  // loads, including back to back and into r0
        static const u32 op[] = {32, 33, 34, 35, 36, 37, 38};
        u32 o = op[r.below(7)];
        u32 off = r.below(64) * 4 + ((o == 33 || o == 37) ? 2 * r.below(2) : (o == 35 ? 0 : r.below(4)));
        return m::i_type(o, m::S0, rt, off);
    }
    case 6: {
        static const u32 op[] = {40, 41, 42, 43, 46};
        u32 o = op[r.below(5)];
        u32 off = r.below(64) * 4 + (o == 41 ? 2 * r.below(2) : (o == 43 ? 0 : r.below(4)));
        return m::i_type(o, m::S0, rt, off);
    }
    case 7: {
        static const u32 fn[] = {24, 25, 26, 27};
        return m::r_type(rs, rt, 0, 0, fn[r.below(4)]);
    }
    case 8: {
        static const u32 fn[] = {16, 18, 17, 19};
        u32 f = fn[r.below(4)];
        return f == 16 || f == 18 ? m::r_type(0, 0, rd, 0, f) : m::r_type(rs, 0, 0, 0, f);
    }
    case 9: return r.below(2) ? m::mfc0(rt, 12) : m::nop();
    default: return m::addiu(rt, rs, (i32)r.below(100));
    }
}

// A program of n words: straight-line code with forward branches (each with
// a straight-line delay slot), ending at base + 4n.
std::vector<u32> program(u32 seed, u32 n) {
    Rng r{seed};
    std::vector<u32> p;
    while (p.size() + 2 < n) {
        if (r.below(6) == 0) {
            i32 left = (i32)(n - p.size()) - 2;  // instructions after the delay slot
            i32 off = 1 + (i32)r.below((u32)std::min(left, 6) + 1);
            const u32 rs = reg(r), rt = reg(r);
            switch (r.below(5)) {
            case 0: p.push_back(m::beq(rs, rt, off)); break;
            case 1: p.push_back(m::bne(rs, rt, off)); break;
            case 2: p.push_back(m::i_type(6, rs, 0, m::b_off(off))); break;               // BLEZ
            case 3: p.push_back(m::i_type(1, rs, r.below(32), m::b_off(off))); break;     // REGIMM, every rt
            default: p.push_back(m::i_type(7, rs, 0, m::b_off(off))); break;              // BGTZ
            }
            p.push_back(straight(r));
        } else {
            p.push_back(straight(r));
        }
    }
    while (p.size() < n) p.push_back(straight(r));
    return p;
}

struct Snapshot {
    CPUState ctx;
    u64 cycles;
    std::vector<u32> tags, bitmap, pages, data;
};

class InterpRunEquivalence : public ::testing::TestWithParam<std::tuple<u32, bool>> {
protected:
    void TearDown() override {
        unsetenv("PSX_ICACHE");
        memory_set_sr_ptr(nullptr);
    }

    void start(CPUState *ctx, bool icache, const std::vector<u32> &code, u32 base, u32 seed) {
        setenv("PSX_ICACHE", icache ? "1" : "0", 1);
        test_machine_reset();
        psx_cpu_state_init(ctx);
        dirty_ram_interp_force_interpret_all(1);
        for (u32 i = 0; i < code.size(); ++i) place_code(base + 4 * i, {code[i]});
        Rng r{seed * 7 + 1};
        for (u32 i = 0; i < 80; ++i) place_code(DATA + 4 * i, {r.next()});
        for (u32 i = 8; i < 16; ++i) ctx->gpr[i] = r.next() >> (r.below(3) * 12);
        ctx->gpr[16] = DATA;
        ctx->cop0[12] = 0x00400000;
    }

    Snapshot snap(const CPUState &ctx) {
        Snapshot s{ctx, psx_cycle_count, {}, {}, {}, {}};
        s.tags.assign(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_TAGS);
        s.bitmap.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + PSX_RAM_WORD_BITMAP_WORDS);
        s.pages.assign(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + PSX_RAM_PAGE_BITMAP_WORDS);
        const u8 *ram = memory_get_ram_ptr() + (DATA & 0x1FFFFF);
        s.data.assign((const u32 *)ram, (const u32 *)ram + 80);
        return s;
    }

    // Runs code at base by single steps and as one run; both leave the same machine.
    void compare(const std::vector<u32> &code, u32 base, u32 seed, bool icache) {
        const u32 end = base + 4 * (u32)code.size();

        CPUState a;
        start(&a, icache, code, base, seed);
        u32 c = base;
        int guard = 0;
        while (c != end && guard++ < 10000) {
            u32 w;
            std::memcpy(&w, memory_get_ram_ptr() + (c & 0x1FFFFF), 4);
            u32 next = 0;
            c = exec_one_fetched(&a, c, w, &next) ? a.pc : next;
        }
        ASSERT_EQ(c, end);
        ASSERT_EQ(g_unsupported_seen, 0);
        const Snapshot one = snap(a);

        CPUState b;
        start(&b, icache, code, base, seed);
        ASSERT_EQ(dirty_ram_dispatch(&b, base, end), 1);
        ASSERT_EQ(b.pc, end);
        const Snapshot run = snap(b);

        EXPECT_EQ(std::memcmp(one.ctx.gpr, run.ctx.gpr, sizeof one.ctx.gpr), 0);
        EXPECT_EQ(one.ctx.hi, run.ctx.hi);
        EXPECT_EQ(one.ctx.lo, run.ctx.lo);
        EXPECT_EQ(one.cycles, run.cycles);
        EXPECT_EQ(std::memcmp(one.ctx.load_delay, run.ctx.load_delay, sizeof one.ctx.load_delay), 0);
        EXPECT_EQ(one.ctx.delay_index, run.ctx.delay_index);
        EXPECT_EQ(one.ctx.last_load_reg, run.ctx.last_load_reg);
        EXPECT_EQ(one.ctx.pending_load_reg, run.ctx.pending_load_reg);
        EXPECT_EQ(one.ctx.pending_load_latency, run.ctx.pending_load_latency);
        EXPECT_EQ(one.ctx.muldiv_ready_cycle, run.ctx.muldiv_ready_cycle);
        EXPECT_EQ(one.tags, run.tags);
        EXPECT_EQ(one.bitmap, run.bitmap);
        EXPECT_EQ(one.pages, run.pages);
        EXPECT_EQ(one.data, run.data);
    }
};

TEST_P(InterpRunEquivalence, ARunLeavesTheMachineAsSingleStepsDo) {
    const auto [seed, icache] = GetParam();
    for (u32 base : {0x80100F00u, 0xA0100000u}) {  // cached code across a page boundary; uncached code
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " icache " << icache << " base " << std::hex << base);
        compare(program(seed, 400), base, seed, icache);
    }
    dirty_ram_interp_force_interpret_all(0);
}

// Stores into the page the run is in: at a stretch's start, in its middle, as
// its last instruction before a branch, and in a delay slot. Each clears the
// page's executed-code marks made before it.
TEST_P(InterpRunEquivalence, StoresIntoTheRunningPageClearItsMarksAsSingleStepsDo) {
    const auto [seed, icache] = GetParam();
    const std::vector<u32> code = {
        m::lui(25, 0x8010), m::sw(0, 25, 0xF00), m::nop(),           m::nop(),  m::sw(0, 25, 0xF04),
        m::nop(),           m::sw(0, 25, 0xF08), m::beq(0, 0, 1),    m::sw(0, 25, 0xF0C), m::nop(),
        m::nop(),           m::addiu(8, 0, 1),   m::nop(),           m::sw(0, 25, 0xF10), m::bne(8, 0, 1),
        m::nop(),           m::nop(),            m::nop(),           m::nop(),  m::nop()};
    compare(code, 0x80100000u, seed, icache);
    dirty_ram_interp_force_interpret_all(0);
}

// Code that rewrites an instruction it has already run, in the same page:
// in the load's shadow, the first pass's addu names the loaded register and
// ends the shadow; the store puts in its place one naming other registers, so a run
// that used what it knew of the old word would end the shadow again.
TEST_P(InterpRunEquivalence, CodeRewrittenInTheRunningPageRunsAsItsNewWord) {
    const auto [seed, icache] = GetParam();
    const u32 replacement = m::addu(15, 14, 14);
    const std::vector<u32> code = {
        m::lui(25, 0x8010),          m::lui(9, replacement >> 16), m::ori(9, 9, replacement & 0xFFFF),
        m::addiu(10, 0, 3),          m::lw(12, 16, 8),             m::addiu(14, 14, 1),
        m::addu(13, 12, 14),         m::sw(9, 25, 0x18),           m::addiu(10, 10, -1),
        m::bne(10, 0, -6),
        m::nop(),                    m::addu(2, 12, 15),           m::nop(),
        m::nop(),                    m::nop()};
    compare(code, 0x80100000u, seed, icache);
    dirty_ram_interp_force_interpret_all(0);
}

// The executor's own scoreboard step against the runtime's reference step with
// the instruction's register mask, from scoreboard states with shadows live on
// random registers (entry 0 and the pending load included).
TEST(InterpStep, EveryNonLoadInstructionStepsAsTheReferenceStepDoes) {
    setenv("PSX_ICACHE", "0", 1);
    test_machine_reset();
    CPUState base;
    psx_cpu_state_init(&base);
    unsetenv("PSX_ICACHE");
    Rng r{12345};
    for (int i = 0; i < 4000; ++i) {
        for (u32 k = 0; k < 33; ++k) base.load_delay[k] = r.below(3) == 0 ? (u8)r.below(6) : 0;
        base.delay_index = (u8)r.below(32);
        base.pending_load_reg = (u8)(r.below(2) ? 32 : r.below(32));
        base.pending_load_latency = (i32)r.below(6);
        base.last_load_reg = (u8)r.below(33);
        u32 w = straight(r);
        if ((w >> 26) - 32u < 7u || (w >> 26) == 16) continue;  // GPR loads step in their read; MFC0 sets a pending load
        CPUState a = base, b = base;
        u64 c0 = psx_cycle_count;
        u32 next;
        exec_one_fetched(&a, 0x80100000, w, &next);
        u64 ca = psx_cycle_count - c0;
        c0 = psx_cycle_count;
        psx_scoreboard_step(&b, psx_register_mask(w));
        u64 cb = psx_cycle_count - c0;
        SCOPED_TRACE(::testing::Message() << "word " << std::hex << w);
        ASSERT_EQ(ca, cb);
        ASSERT_EQ(std::memcmp(a.load_delay, b.load_delay, sizeof a.load_delay), 0);
        ASSERT_EQ(a.delay_index, b.delay_index);
        ASSERT_EQ(a.last_load_reg, b.last_load_reg);
        ASSERT_EQ(a.pending_load_reg, b.pending_load_reg);
    }
    memory_set_sr_ptr(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Programs, InterpRunEquivalence,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                                            ::testing::Bool()));

}  // namespace
