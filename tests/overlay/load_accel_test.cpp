// The VSync-query accelerator: its site lists, the fallbacks that leave the
// guest alone, the mode -1 path against the interpreter running the routine
// it stands for, and the event-horizon jump during a CD-ROM load (a disc made
// by the disc-image builder, driven through the controller's ports).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "overlay/load_accel.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/json_member.h"
#include "support/mips_asm.h"

namespace {

namespace m = mips;

constexpr u32 ROUTINE = 0x80050000;
// The routine loads this pointer and the three words after it with lui 0x8009 and the offsets 0x10
// to 0x1C, so these addresses and place_routine must change together.
constexpr u32 STATUS_PTR = 0x80090010;  // holds 0x1F801814
constexpr u32 COUNTER1_PTR = 0x80090014;  // holds 0x1F801110
constexpr u32 COUNTER = 0x80090018;     // the VSync counter: the result
constexpr u32 EXTRA = 0x8009001C;       // the last counter 1 value
constexpr u32 SITE = 0x80012340;        // the caller's return address
constexpr u32 SP = 0x801FF000;

// Writes the RAM array directly, so setting up guest memory costs no guest time and touches no
// device.
void put_word(u32 addr, u32 w) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4); }
u32 word(u32 addr) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return w;
}

std::string stats() {
    char buf[512];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return buf;
}

long long stat(const char *key) { return json_member_number(stats(), key); }

class LoadAccelTest : public ::testing::Test {
protected:
    CPUState ctx{};

    // Some tests call this again to return to the same starting machine, so it has to set
    // everything a run depends on.
    void SetUp() override {
        test_machine_reset();
        psx_vsync_query_hle_reset_for_tests();
        psx_cpu_state_init(&ctx);
        ctx.pc = 0;
        put_word(STATUS_PTR, 0x1F801814);
        put_word(COUNTER1_PTR, 0x1F801110);
        put_word(COUNTER, 1234);
        put_word(EXTRA, 77);
        // Gives each register its own value, such as 0x10000 for s0 and 0x11000 for s1, so a
        // register saved in the wrong slot or clobbered shows up. a0, sp and ra are then replaced
        // by what a mode -1 call needs.
        for (int r = 1; r < 32; r++) ctx.gpr[r] = 0x1000u * (u32)r;
        ctx.gpr[4] = 0xFFFFFFFF;
        ctx.gpr[29] = SP;
        ctx.gpr[31] = SITE;
        ctx.hi = 0x4848;
        ctx.lo = 0x4C4C;
    }
    void TearDown() override {
        psx_vsync_query_hle_reset_for_tests();
        g_precise_mode = 0;
        // ctx dies with the fixture, so the memory map must not keep a pointer to its status
        // register.
        memory_set_sr_ptr(nullptr);
    }

    // Returns 1 when the accelerator did the routine's work and 0 when the guest code has to run.
    // The calling site is not passed: it is taken from ra in ctx.
    int enter() { return psx_vsync_query_hle_enter(&ctx, ROUTINE, COUNTER, STATUS_PTR, COUNTER1_PTR, EXTRA); }
};

// ---- sites and switches -----------------------------------------------------------------

TEST_F(LoadAccelTest, SiteListsKeepSixteenDistinctNonZeroAddresses) {
    psx_vsync_query_hle_add_event_horizon_site(0x80010000);
    psx_vsync_query_hle_add_event_horizon_site(0x80010000);  // again
    psx_vsync_query_hle_add_event_horizon_site(0);
    EXPECT_EQ(stat("horizon_sites"), 1);
    // The loop offers sixteen new addresses on top of the one already held, seventeen in all, so
    // the last, 0x80010080, finds the list full.
    for (u32 k = 1; k <= 16; k++) psx_vsync_query_hle_add_event_horizon_site(0x80010000 + 8 * k);
    EXPECT_EQ(stat("horizon_sites"), 16) << "the seventeenth is ignored";
    EXPECT_EQ(stat("extra_horizon_sites"), 0) << "the lists are separate";
    // The other list already holds this address, yet it is accepted here: duplicates are looked
    // for within one list.
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80010000);
    psx_vsync_query_hle_add_extra_event_horizon_site(0);
    EXPECT_EQ(stat("extra_horizon_sites"), 1);
}

TEST_F(LoadAccelTest, SwitchesReturnTheirNewValue) {
    // A match at position 0 is a prefix test: after a reset all three switches are on.
    EXPECT_EQ(stats().rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,", 0), 0u) << stats();
    // Any non-zero argument is stored as 1, so the result can be compared with 1 directly.
    EXPECT_EQ(psx_vsync_query_hle_set_enabled(7), 1);
    EXPECT_EQ(psx_vsync_query_hle_set_horizon_enabled(0), 0);
    EXPECT_EQ(psx_vsync_query_hle_set_extra_horizon_enabled(0), 0);
    EXPECT_EQ(stats(),
              "\"enabled\":1,\"horizon_enabled\":0,\"extra_horizon_enabled\":0,\"calls\":0,\"handled\":0,"
              "\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,\"horizon_sites\":0,"
              "\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":0,\"extra_horizon_hits\":0,"
              "\"extra_horizon_cycles\":0");
}

// ---- fallbacks ------------------------------------------------------------------------------

TEST_F(LoadAccelTest, FallbacksChangeNoGuestState) {
    struct Case {
        const char *what;
        void (*setup)(CPUState *ctx);
        const char *counter;
    } cases[] = {
        {"accelerator off", [](CPUState *) { psx_vsync_query_hle_set_enabled(0); }, "fallback_mode"},
        {"a0 is not -1", [](CPUState *c) { c->gpr[4] = 0; }, "fallback_mode"},
        {"precise mode", [](CPUState *) { g_precise_mode = 1; }, "fallback_diagnostic"},
        {"no GPU status pointer", [](CPUState *) { put_word(STATUS_PTR, 0x1F801810); }, "fallback_layout"},
        {"no counter 1 pointer", [](CPUState *) { put_word(COUNTER1_PTR, 0x1F801100); }, "fallback_layout"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases leave switches, pointers and counters changed; starting over lets each
        // expect its own counter to be exactly 1.
        SetUp();
        psx_vsync_query_hle_add_event_horizon_site(SITE);
        c.setup(&ctx);
        // The snapshots are taken after the case's own setup, so the comparison shows what enter
        // alone changed. A fallback has to be invisible, since the guest then runs the routine
        // from this very state.
        const CPUState before = ctx;
        const std::vector<u8> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
        const u64 cycles = psx_cycle_count;
        EXPECT_EQ(enter(), 0);
        EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << "registers, pc and the scoreboard";
        EXPECT_TRUE(std::memcmp(ram.data(), memory_get_ram_ptr(), PSX_RAM_SIZE) == 0) << "guest RAM";
        EXPECT_EQ(psx_cycle_count, cycles) << "guest time";
        EXPECT_EQ(stat(c.counter), 1) << stats();
        // A call that falls back is still counted as a call.
        EXPECT_EQ(stat("calls"), 1);
        EXPECT_EQ(stat("handled"), 0);
        // The global flag would otherwise send the following cases down the diagnostic fallback
        // before their pointers were looked at.
        g_precise_mode = 0;
    }
}

// ---- the mode -1 path -----------------------------------------------------------------------

// The routine the accelerator stands for, as guest code.
void place_routine() {
    // Holds just the path for a negative a0. The bltz at offset 56 goes to 56 + 4 + 4 = 64, which
    // is also where falling through leads. The exit code sits at offset 304, reached by the jump,
    // and releases the frame in the delay slot of jr.
    const u32 j304 = m::j(ROUTINE + 304);
    place_code(ROUTINE, {m::lui(m::V0, 0x8009), m::lw(m::V0, m::V0, 0x10), m::lui(m::V1, 0x8009),
                         m::lw(m::V1, m::V1, 0x14), m::addiu(m::SP, m::SP, -32), m::sw(m::RA, m::SP, 24),
                         m::sw(m::S1, m::SP, 20), m::sw(m::S0, m::SP, 16), m::lw(m::S0, m::V0, 0),
                         m::lw(m::V0, m::V1, 0), m::lui(m::V1, 0x8009), m::lw(m::V1, m::V1, 0x1C),
                         m::r_type(m::V0, m::V1, m::V0, 0, 35),                   // subu v0, v0, v1
                         m::i_type(12, m::V0, m::S1, 0xFFFF),                    // andi s1, v0, 0xFFFF
                         m::i_type(1, m::A0, 0, m::b_off(1)), m::nop(),         // bltz a0, 64
                         m::lui(m::V0, 0x8009), m::lw(m::V0, m::V0, 0x18), j304, m::nop()});
    place_code(ROUTINE + 304, {m::lw(m::RA, m::SP, 24), m::lw(m::S1, m::SP, 20), m::lw(m::S0, m::SP, 16),
                               m::jr(m::RA), m::addiu(m::SP, m::SP, 32)});
}

TEST_F(LoadAccelTest, ModeQueryLeavesWhatTheRoutineLeavesInTheSameGuestTime) {
    place_routine();
    // Kept to show that apart from v0 and v1 the routine leaves each register as it was: s0, s1,
    // ra and sp are changed on the way but restored.
    const CPUState start = ctx;
    const u64 t0 = psx_cycle_count;
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(ctx.pc, SITE);
    EXPECT_EQ(ctx.gpr[2], 1234u) << "v0: the counter";
    EXPECT_EQ(ctx.gpr[3], 77u) << "v1: the last counter 1 value";
    for (int r = 1; r < 32; r++) {
        if (r != 2 && r != 3) {
            EXPECT_EQ(ctx.gpr[r], start.gpr[r]) << "r" << r;
        }
    }
    // The frame lies below the restored sp: saved at sp - 32 + 24, ra ends up at SP - 8, with s1
    // at SP - 12 and s0 at SP - 16. The accelerator has to write these dead slots too, as guest
    // memory would otherwise differ.
    EXPECT_EQ(word(SP - 8), SITE) << "ra in the frame";
    EXPECT_EQ(word(SP - 12), start.gpr[17]) << "s1 in the frame";
    EXPECT_EQ(word(SP - 16), start.gpr[16]) << "s0 in the frame";
    // The routine's last store is its eighth instruction, the save of s0 at offset 28.
    EXPECT_EQ(g_debug_last_store_pc, ROUTINE + 28);
    EXPECT_EQ(stat("handled"), 1);
    const u64 accelerated = psx_cycle_count - t0;
    // The path runs 20 + 5 = 25 instructions, so its loads and device reads must cost more than
    // one cycle per instruction.
    EXPECT_GT(accelerated, 25u);

    // The interpreter runs the routine itself from the same machine.
    SetUp();
    place_routine();
    // Makes the interpreter execute the placed code itself. The setting is global, so it is
    // switched back right after the run.
    dirty_ram_interp_force_interpret_all(1);
    const u64 t1 = psx_cycle_count;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, ROUTINE, SITE), 1);
    dirty_ram_interp_force_interpret_all(0);
    EXPECT_EQ(ctx.pc, SITE);
    EXPECT_EQ(ctx.gpr[2], 1234u);
    EXPECT_EQ(ctx.gpr[3], 77u);
    EXPECT_EQ(ctx.gpr[29], SP);
    EXPECT_EQ(psx_cycle_count - t1, accelerated) << "the same guest time as running the routine";
}

// ---- the event horizon ----------------------------------------------------------------------

constexpr u32 CD0 = 0x1F801800, CD1 = 0x1F801801, CD2 = 0x1F801802, CD3 = 0x1F801803;

void cd_command(u8 cmd, const std::vector<u8> &params = {}) {
    // Register bank 0 must be selected first, since cd_irq and cd_ack leave bank 1 selected.
    // Parameters go in before the command byte, whose write starts the command.
    psx_write_byte(CD0, 0);
    for (u8 p : params) psx_write_byte(CD2, p);
    psx_write_byte(CD1, cmd);
}

u8 cd_irq() {
    // Bank 1 makes the last port the interrupt flag register; its low three bits hold the response
    // type, 0 when none is pending.
    psx_write_byte(CD0, 1);
    return (u8)(psx_read_byte(CD3) & 7);
}

void cd_ack() {
    psx_write_byte(CD0, 1);
    // Writing ones clears the flags, so the controller can deliver its next response.
    psx_write_byte(CD3, 0x1F);
}

void run_for(u64 cycles) {
    const u64 end = psx_cycle_count + cycles;
    while (psx_cycle_count < end) {
        const u64 left = end - psx_cycle_count;
        // The advance takes 32 bits, so long waits are cut into pieces. What is left is worked out
        // again from the counter each round, and an overshoot ends the loop.
        psx_advance_cycles(left > 0x40000000u ? 0x40000000u : (u32)left);
    }
    psx_devices_mmio_sync();
}

// Runs until the interrupt type shows (at most `limit` cycles), then acknowledges it.
void cd_wait_ack(u8 type, u64 limit) {
    // Polls in steps of 1,000 cycles, so a response may be seen up to about that much late. On a
    // timeout the assertion leaves the helper without acknowledging.
    for (u64 t = 0; t < limit && cd_irq() != type; t += 1000) run_for(1000);
    ASSERT_EQ(cd_irq(), type);
    cd_ack();
}

class EventHorizonTest : public LoadAccelTest {
protected:
    // The frame number in which the load took place; tests set s_frame_count relative to it to
    // choose the age of the load.
    u64 load_frame = 0;

    // A data sector read (a load burst), the read paused, then ReadTOC, whose
    // second response is 30,000,000 cycles away: the controller's next event.
    void load_then_read_toc() {
        const std::string dir = test_scratch_dir();
        std::vector<u8> data(4 * 2048, 0x5A);
        write_bytes(dir + "/data.bin", data);
        std::string out;
        EXPECT_TRUE(run_mkdisc({"-o", dir + "/game.cue", "--file", "DATA.BIN=" + dir + "/data.bin"}, &out)) << out;
        spu_init();
        load_frame = 1u << 20;
        // Has to be set before the sector is read, so that the load is dated with this frame.
        s_frame_count = load_frame;
        cdrom_init((dir + "/game.cue").c_str());
        cd_command(0x0E, {0x80});
        cd_wait_ack(3, 200000);
        // The position is minutes, seconds and sectors: 2 seconds are 150 sectors, the lead-in
        // that LBA numbering leaves out, so 150 + 20 gives LBA 20.
        cd_command(0x02, {0x00, 0x02, 0x20});  // LBA 20
        cd_wait_ack(3, 200000);
        cd_command(0x06);
        cd_wait_ack(3, 200000);
        // The read command answers twice: response 3 accepts it, response 1 says a sector is
        // ready. Pause likewise gives 3 and then 2 on completion.
        cd_wait_ack(1, 1000000);
        cd_command(0x09);
        cd_wait_ack(3, 200000);
        cd_wait_ack(2, 3000000);
        read_toc();
        EXPECT_EQ(cdrom_load_in_progress(), 1);
    }

    // ReadTOC: its second response (a new one replaces one still pending) is
    // 30,000,000 cycles after the acknowledge of its first.
    void read_toc() {
        // Waits for the first response alone; the second stays pending on purpose, as the distant
        // event the tests measure against.
        cd_command(0x1E);
        cd_wait_ack(3, 200000);
    }
};

TEST_F(EventHorizonTest, JumpsToTheNextDeviceEventOnlyWithinItsBounds) {
    psx_vsync_query_hle_add_event_horizon_site(SITE);
    load_then_read_toc();
    struct Case {
        const char *what;
        u32 i_mask;
        // The distance must be above 64 and at most 1,200,000 cycles; the cases sit on both sides
        // of each bound.
        u32 distance;
        bool taken;
    } cases[] = {
        {"the vblank 64 cycles away", 1, 64, false},
        {"the vblank 65 cycles away", 1, 65, true},
        {"the controller 1,200,001 cycles away", 4, 1200001, false},
        {"the controller 1,200,000 cycles away", 4, 1200000, true},
    };
    u64 hits = 0, jumped = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Unmasking one line at a time chooses whose event counts: with just the controller
        // unmasked, a nearer vblank does not shorten the distance.
        i_mask = c.i_mask;
        psx_devices_mmio_sync();
        if (c.i_mask == 1) {
            interrupts_set_vblank_for_tests(0, c.distance);
        } else {
            read_toc();
            const u32 left = cycles_to_next_event();
            // Guards the unsigned subtraction below, which would wrap to a huge wait if the event
            // were already closer than the case wants.
            ASSERT_GE(left, c.distance);
            run_for(left - c.distance);
        }
        // Getting close to the controller's event takes more than 28 million cycles, so the frame
        // is put back to keep the load recent.
        s_frame_count = load_frame;
        ASSERT_EQ(cycles_to_next_event(), c.distance);
        ctx.gpr[31] = SITE;
        ctx.gpr[29] = SP;
        // The query is handled whether or not the jump is taken; the bounds decide only about the
        // extra time.
        ASSERT_EQ(enter(), 1);
        if (c.taken) {
            hits++;
            // A jump covers the whole distance measured just before the call, so the totals end at
            // 2 hits and 65 + 1,200,000 = 1,200,065 cycles.
            jumped += c.distance;
        }
        EXPECT_EQ(stat("horizon_hits"), (long long)hits);
        EXPECT_EQ(stat("horizon_cycles"), (long long)jumped);
    }
    i_mask = 0;
}

TEST_F(EventHorizonTest, SitesSwitchesAndTheLoadDecide) {
    psx_vsync_query_hle_add_event_horizon_site(SITE);
    psx_vsync_query_hle_add_extra_event_horizon_site(SITE + 8);
    load_then_read_toc();
    i_mask = 1;
    struct Case {
        const char *what;
        u32 site;
        // An extra site needs both switches on, while a plain site depends on the first alone.
        int horizon, extra;
        // A load counts as recent for up to 30 frames. The case at 31 runs before the one at 30,
        // so a refusal must not outlast the call that met it.
        u64 frame_after_load;
        const char *hits;  // the counter that grows, or null
    } cases[] = {
        {"an event-horizon site", SITE, 1, 1, 0, "horizon_hits"},
        {"an extra site", SITE + 8, 1, 1, 0, "extra_horizon_hits"},
        {"an extra site, extra switched off", SITE + 8, 1, 0, 0, nullptr},
        {"an extra site, event horizon switched off", SITE + 8, 0, 1, 0, nullptr},
        {"an event-horizon site, switched off", SITE, 0, 1, 0, nullptr},
        {"a site not listed", SITE + 16, 1, 1, 0, nullptr},
        {"31 frames after the load", SITE, 1, 1, 31, nullptr},
        {"30 frames after the load", SITE, 1, 1, 30, "horizon_hits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        psx_vsync_query_hle_set_horizon_enabled(c.horizon);
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra);
        psx_devices_mmio_sync();
        // A vblank 1,000 cycles away is well within the distance bounds, which leaves the site,
        // the switches and the load's age to decide.
        interrupts_set_vblank_for_tests(0, 1000);
        s_frame_count = load_frame + c.frame_after_load;
        // Counters carry over between cases, so each compares growth; the list that was not meant
        // to hit must stay unchanged.
        const long long h = stat("horizon_hits"), x = stat("extra_horizon_hits");
        ctx.gpr[31] = c.site;
        ctx.gpr[29] = SP;
        ASSERT_EQ(enter(), 1);
        EXPECT_EQ(stat("horizon_hits") - h, c.hits && std::string(c.hits) == "horizon_hits" ? 1 : 0);
        EXPECT_EQ(stat("extra_horizon_hits") - x, c.hits && std::string(c.hits) == "extra_horizon_hits" ? 1 : 0);
    }
    i_mask = 0;
}

}  // namespace
