// Guest clock: service points, event-exact stepping, conservative mode, the
// replay timeline and the idle-loop skip, driven through fake devices whose
// next event is programmable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core_fixture.h"
#include "cycles_fake_devices.h"

namespace {

// The tests take the fake devices and helpers such as settle() from CyclesFixture. This class
// fills in only the machine part: a reset through core_alone_reset(), and a restore that is empty.
class CyclesTest : public CyclesFixture {
protected:
    void reset_machine() override { core_alone_reset(); }
    void restore_machine() override {}
};

// ---- service points ---------------------------------------------------------------

TEST_F(CyclesTest, NextServicePointIsTheNearestEventCappedAt16384) {
    // Each row puts one event on one device and gives the distance to the service point that must
    // follow. The cap of 16384 is tested from both sides, at 16384 and at 16385, so a comparison
    // off by one shows.
    struct Case {
        const char *what;
        Dev dev;
        u32 distance;  // the device's distance to its event after the service
        u64 expected_ahead;
    } const cases[] = {
        {"all idle", SIO, NONE, 16384},
        {"event beyond the cap", TIMERS, 20000, 16384},
        {"event exactly at the cap", CDROM, 16384, 16384},
        {"event one past the cap", DMA, 16385, 16384},
        {"near vblank", IRQ, 100, 100},
        {"serial port due next cycle", SIO, 1, 1},
        {"an event due now counts as one cycle", TIMERS, 0, 1},
        {"cd-rom", CDROM, 7000, 7000},
        {"dma internal event", DMA, 3, 3},
    };
    for (const Case &c : cases) {
        // gtest has already run SetUp() once for the test. Calling it again gives each row its own
        // fresh machine, so an event left over from the row before cannot come nearer than the one
        // under test.
        SetUp();
        settle();
        // The service below walks one cycle, then asks for the next event.
        g_dev[c.dev].next = c.distance == NONE ? NONE : c.distance + 1;
        // Matters for the distance 0 row: its event is set to 1, fires on the one cycle walked
        // below and is rearmed 0 cycles away, which must still give a service point 1 cycle ahead.
        // In the other rows the walk ends before the event or, with NONE, has no event to reach.
        g_dev[c.dev].period = c.distance;
        psx_devices_mmio_sync();
        psx_advance_cycles(1);
        EXPECT_EQ(psx_cycles_next_service_cycle() - psx_cycle_count, c.expected_ahead) << c.what;
        // The limit is the last count that may be reached without a service, so it lies one below
        // the service point. With an event 100 cycles ahead, 99 more cycles are only counted and
        // the 100th is serviced.
        EXPECT_EQ(g_psx_cycle_fast_limit, psx_cycles_next_service_cycle() - 1) << c.what;
    }
}

TEST_F(CyclesTest, IdleDevicesAreServicedEvery16384Cycles) {
    settle();
    std::vector<u64> serviced_at;
    // Three full spans plus ten cycles: the services fall 16384 apart, and the ten extra cycles
    // show that no fourth one follows early.
    for (int i = 0; i < 3 * 16384 + 10; ++i) {
        size_t before = g_steps.size();
        psx_advance_cycles(1);
        // One service appends a step for each device, so the test looks for any growth of g_steps
        // and notes the cycle once per service.
        if (g_steps.size() != before) serviced_at.push_back(psx_cycle_count);
    }
    ASSERT_EQ(serviced_at.size(), 3u);
    EXPECT_EQ(serviced_at[1] - serviced_at[0], 16384u);
    EXPECT_EQ(serviced_at[2] - serviced_at[1], 16384u);
    // Nothing reaches the devices between service points: each service stepped
    // them by the whole span in one go.
    for (const Step &s : g_steps) EXPECT_EQ(s.n, 16384u);
}

// The walk stops one cycle short of an event and then takes the event's own cycle as a separate
// step. An event at 1000 in an advance of 5000 gives 999, 1 and the remaining 4000. An event on
// the first cycle has no short step before it, hence 1 and 9. One at 501 leaves an advance of 500
// whole, since 500 is just the stretch before it.
TEST_F(CyclesTest, AnEventInsideALargeAdvanceLandsOnItsExactCycle) {
    struct Case {
        const char *what;
        Dev dev;
        u32 first, period, advance;
        std::vector<u32> spans;        // how the devices were walked
        std::vector<u64> fired_after;  // event cycles relative to the start
    } const cases[] = {
        {"one timer event", TIMERS, 1000, NONE, 5000, {999, 1, 4000}, {1000}},
        {"periodic serial-port events", SIO, 300, 300, 1000, {299, 1, 299, 1, 299, 1, 100}, {300, 600, 900}},
        {"event on the last cycle", CDROM, 500, NONE, 500, {499, 1}, {500}},
        {"event on the first cycle", DMA, 1, NONE, 10, {1, 9}, {1}},
        {"event just past the advance", IRQ, 501, NONE, 500, {500}, {}},
    };
    for (const Case &c : cases) {
        SetUp();
        settle();
        u64 start = psx_cycle_count;
        g_dev[c.dev].next = c.first;
        g_dev[c.dev].period = c.period;
        psx_devices_mmio_sync();  // as when a register access scheduled the event
        psx_advance_cycles(c.advance);
        EXPECT_EQ(sio_spans(), c.spans) << c.what;
        std::vector<u64> rel;
        // fired_at holds absolute clock values, and settle() has already moved the clock, so the
        // start is subtracted before comparing with the table.
        for (u64 at : g_dev[c.dev].fired_at) rel.push_back(at - start);
        EXPECT_EQ(rel, c.fired_after) << c.what;
        EXPECT_FALSE(g_dev[c.dev].overshot) << c.what;
        EXPECT_EQ(psx_cycle_count, start + c.advance) << c.what;
        // The sync above made a service due at once, so this advance goes through the service and
        // brings the devices level with the clock. An advance that stays below the service point
        // would leave them behind.
        EXPECT_EQ(psx_cycles_devices_synced_cycle(), psx_cycle_count) << c.what;
    }
}

TEST_F(CyclesTest, EveryStepVisitsTheDevicesInOrderThenFiresDueEvents) {
    settle();
    g_dev[TIMERS].next = 10;
    psx_devices_mmio_sync();
    // Taken after the sync, so that only the event checks made by the advance itself are counted.
    int serviced_before = g_events_serviced;
    psx_advance_cycles(20);
    std::vector<std::string> order;
    for (const Step &s : g_steps) order.push_back(k_dev_names[s.dev]);
    const std::vector<std::string> one = {"sio", "cdrom", "dma", "timers", "irq"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());  // 9, 1, 10
    EXPECT_EQ(order, expected);
    // Once before the walk, then once after each of the three steps.
    EXPECT_EQ(g_events_serviced - serviced_before, 4);
}

// A machine without a serial port or CD-ROM (nothing registered for them):
// the others are walked as before, and the absent ones' events never count.
TEST_F(CyclesTest, AnAbsentDeviceIsNeitherSteppedNorAsked) {
    psx_cycles_register_device(PSX_STEP_SIO, nullptr);
    psx_cycles_register_device(PSX_STEP_CDROM, nullptr);
    // Were either device still asked, its event at 5 would split the walk into 4, 1 and so on. The
    // spans 9, 1, 10 expected below come from the timer event at 10 alone.
    g_dev[SIO].next = g_dev[CDROM].next = 5;  // would land inside the advance
    settle();
    g_dev[TIMERS].next = 10;
    psx_devices_mmio_sync();
    psx_advance_cycles(20);
    std::vector<std::string> order;
    // sio_spans() has nothing to report without a serial port, so the spans are read from the
    // timers instead.
    std::vector<u32> timer_spans;
    for (const Step &s : g_steps) {
        order.push_back(k_dev_names[s.dev]);
        if (s.dev == TIMERS) timer_spans.push_back(s.n);
    }
    const std::vector<std::string> one = {"dma", "timers", "irq"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(order, expected);
    EXPECT_EQ(timer_spans, (std::vector<u32>{9, 1, 10}));
    EXPECT_EQ(g_asked[SIO], 0);
    EXPECT_EQ(g_asked[CDROM], 0);
}

TEST_F(CyclesTest, AdvancesBelowTheServicePointOnlyCount) {
    settle();
    g_dev[CDROM].next = 1000;
    psx_devices_mmio_sync();
    // Makes the clock take up the new event: the sync left a service due, and this cycle runs it.
    // The event is then 999 cycles away, so the 998 in the loop only count and the one after them
    // reaches cycle 1000.
    psx_advance_cycles(1);
    // Drops the steps of the service just made, so that the loop below must leave the list empty.
    g_steps.clear();
    for (int i = 0; i < 998; ++i) psx_advance_cycles(1);
    EXPECT_TRUE(g_steps.empty());
    psx_advance_cycles(1);  // reaches the CD-ROM's event
    EXPECT_EQ(g_dev[CDROM].fired_at.size(), 1u);
    EXPECT_FALSE(g_dev[CDROM].overshot);
}

TEST_F(CyclesTest, InlineChargeStaysBelowTheFastLimit) {
    settle();
    // Copied before the loop, as a service would move the global limit. Charging single cycles
    // lands exactly on it.
    u64 limit = g_psx_cycle_fast_limit;
    while (psx_cycle_count < limit) psx_charge_cycles(1);
    EXPECT_TRUE(g_steps.empty());
    psx_charge_cycles(1);  // the service point itself goes through the service
    EXPECT_FALSE(g_steps.empty());
}

TEST_F(CyclesTest, ZeroCyclesDoNothing) {
    // A service is left due on purpose: even then an advance of 0 must return without stepping a
    // device.
    psx_devices_mmio_sync();  // next service due at once
    u64 before = psx_cycle_count;
    psx_advance_cycles(0);
    EXPECT_EQ(psx_cycle_count, before);
    EXPECT_TRUE(g_steps.empty());
}

// A device that charges time while it is stepped only moves the counter.
TEST_F(CyclesTest, ReentrantAdvanceDuringServiceOnlyCounts) {
    static const PsxStepDevice reentrant = [] {
        // A copy of the DMA fake with only its advance callback replaced, so its other entries
        // keep behaving as in the rest of the tests.
        PsxStepDevice dma = k_fake_devices[PSX_STEP_DMA];
        dma.advance = [](u32 n) {
            step(DMA, n);
            // Runs inside the outer service. The 5 cycles go onto the clock, but neither this call
            // nor the sync after it may start a second walk, so the serial port sees one span of
            // 100 while the clock ends at start + 105.
            psx_advance_cycles(5);
            psx_devices_mmio_sync();
        };
        return dma;
    }();
    settle();
    psx_cycles_register_device(PSX_STEP_DMA, &reentrant);
    psx_devices_mmio_sync();
    u64 start = psx_cycle_count;
    psx_advance_cycles(100);
    EXPECT_EQ(sio_spans(), std::vector<u32>{100});
    EXPECT_EQ(psx_cycle_count, start + 105);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), start + 100);
    // The plain fake goes back in before the catch-up, because the reentrant one would charge
    // another 5 cycles while being stepped.
    psx_cycles_register_device(PSX_STEP_DMA, &k_fake_devices[PSX_STEP_DMA]);
    g_steps.clear();
    psx_devices_mmio_sync();  // the cycles charged meanwhile reach the devices later
    EXPECT_EQ(sio_spans(), std::vector<u32>{5});
}

// ---- restore ----------------------------------------------------------------------------------

TEST_F(CyclesTest, ResyncAfterRestoreTakesTheRestoredCountAsSynced) {
    settle();
    // Writing the clock directly, as a restore does, leaves the devices' synced position at the
    // old count. Without the resync the next service would take the whole jump as time to walk.
    psx_cycle_count = 5000000;
    psx_cycles_resync_after_restore();
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 5000000u);
    // A limit of 0 sends the next charge through the service, so that the service point is worked
    // out again from the restored devices. The advance of 3 then steps them by 3, not by the
    // distance to 5000000.
    EXPECT_EQ(g_psx_cycle_fast_limit, 0u);
    psx_advance_cycles(3);
    EXPECT_EQ(sio_spans(), std::vector<u32>{3});
}

// ---- conservative mode ----------------------------------------------------------------------

TEST_F(CyclesTest, ConservativeModeOnlyForAValueStartingWithOne) {
    // Only the first character decides: "1yes" turns the mode on and "true" does not.
    struct Case {
        const char *value;
        bool conservative;
    } const cases[] = {{"1", true}, {"1yes", true}, {"true", false}, {"0", false}, {"", false}, {nullptr, false}};
    for (const Case &c : cases) {
        SetUp();
        if (c.value) setenv("PSX_EVENT_STEP_CONSERVATIVE", c.value, 1);
        // Must come after setenv, since it is this call that turns the variable into the mode
        // flag.
        psx_event_step_conservative_env_init();
        settle();
        psx_advance_cycles(5);
        // After settle() the five cycles lie below the service point, so the normal mode only
        // counts them and records no step. The conservative mode walks them one by one.
        std::vector<u32> expected = c.conservative ? std::vector<u32>{1, 1, 1, 1, 1} : std::vector<u32>{};
        EXPECT_EQ(sio_spans(), expected) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(psx_cycles_devices_synced_cycle() == psx_cycle_count, c.conservative) << (c.value ? c.value : "(unset)");
        g_event_step_conservative = 0;
    }
}

TEST_F(CyclesTest, ConservativeModeTakesTheVblankDistanceInOneStep) {
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
    psx_event_step_conservative_env_init();
    g_dev[IRQ].next = 4;
    u64 start = psx_cycle_count;
    // The spans add up to 1 + 3 + 6 = 10, with the vblank at the end of the second step, on cycle
    // 4.
    psx_advance_cycles(10);
    // 1, then the remaining 3 to the vblank at once, then one at a time.
    EXPECT_EQ(sio_spans(), (std::vector<u32>{1, 3, 1, 1, 1, 1, 1, 1}));
    ASSERT_EQ(g_dev[IRQ].fired_at.size(), 1u);
    EXPECT_EQ(g_dev[IRQ].fired_at[0] - start, 4u);
    EXPECT_EQ(psx_cycle_count, start + 10);
}

// ---- lockstep replay --------------------------------------------------------------------------

TEST_F(CyclesTest, LockstepReplayFreezesTheClockUnlessACycleReplayRuns) {
    settle();
    u64 live = psx_cycle_count;
    EXPECT_EQ(psx_cycle_replay_begin(100), 0) << "only during a lockstep replay";
    g_ls_replay_active = 1;
    // A lockstep replay without a cycle replay ignores charged time altogether: the 50 cycles are
    // lost, not postponed.
    psx_advance_cycles(50);
    EXPECT_EQ(psx_cycle_count, live);

    // Puts the clock on a timeline of its own starting at 100. The refused second begin must leave
    // that value alone, and the end hands back the replay's count and returns the clock to the
    // live one.
    ASSERT_EQ(psx_cycle_replay_begin(100), 1);
    EXPECT_EQ(psx_cycle_replay_begin(200), 0) << "one replay at a time";
    EXPECT_EQ(psx_cycle_count, 100u);
    // More than four times the 16384 cap, so on the live clock this would certainly have been
    // serviced.
    psx_advance_cycles(70000);  // counts, but never services
    EXPECT_EQ(psx_cycle_count, 70100u);
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_cycle_replay_end(), 70100u);
    EXPECT_EQ(psx_cycle_count, live);
    EXPECT_EQ(psx_cycle_replay_end(), live) << "a second end only reports";
}

// ---- idle-loop skip ----------------------------------------------------------------------------

struct IdleRun {
    // Clock movement beyond what the iterations themselves charged.
    u64 skipped_cycles;
    u32 counter_after;
};

// Runs a polling loop of `iterations` at `quantum` cycles each; with
// counts_down, r5 counts down by one per iteration from `counter`.
IdleRun run_idle_loop(CPUState &ctx, int iterations, u32 quantum, bool counts_down, u32 counter) {
    ctx.gpr[5] = counter;
    ctx.gpr[4] = 0x1234;
    u64 clock_before = psx_cycle_count;
    // The check before the first iteration gives the detector a state to compare with, so n
    // iterations make n + 1 checks at the same loop address.
    psx_idle_note_check(&ctx, 0x80012340);
    for (int i = 0; i < iterations; ++i) {
        psx_advance_cycles(quantum);
        if (counts_down) ctx.gpr[5]--;
        psx_idle_note_check(&ctx, 0x80012340);
    }
    u64 plain = (u64)iterations * quantum;
    return {psx_cycle_count - clock_before - plain, ctx.gpr[5]};
}

// A skip covers whole iterations. An event at 1005 with a quantum of 10 needs 101 of them, so 1010
// cycles. A counter that starts at 20 is 16 after four iterations and may lose only 15 more, so
// 150 cycles are skipped and it stays at 1. From 5000 it reaches 4996, and the 100 skipped
// iterations take it to 4896.
TEST_F(CyclesTest, IdleSkipJumpsAPollingLoopToTheNextDeliverableEvent) {
    struct Case {
        const char *what;
        u32 event;
        u32 quantum;
        bool counts_down;
        u32 counter;
        u64 skipped;
        u32 counter_after;
    } const cases[] = {
        {"loop without a counter", 1000, 10, false, 0, 1000, 0},
        {"rounded up to whole iterations", 1005, 10, false, 0, 1010, 0},
        {"counter limits the skip and stays at 1", 100000, 10, true, 20, 15 * 10, 1},
        {"counter far from 1", 1000, 10, true, 5000, 1000, 5000 - 4 - 100},
        {"counter already at 1 is left alone", 1000, 10, true, 5, 0, 1},
        {"skip of exactly 1,200,000", 1200000, 10, false, 0, 1200000, 0},
        {"skip above 1,200,000 is refused", 1200001, 10, false, 0, 0, 0},
        {"event within one iteration", 10, 10, false, 0, 0, 0},
        {"quantum above 32,768 never qualifies", 1000000, 32769, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        setenv("PSX_IDLE_SKIP", "1", 1);
        CPUState ctx{};
        g_deliverable_dma = c.event;
        IdleRun r = run_idle_loop(ctx, 4, c.quantum, c.counts_down, c.counter);  // skips at the 4th
        EXPECT_EQ(r.skipped_cycles, c.skipped) << c.what;
        if (c.counts_down) {
            EXPECT_EQ(r.counter_after, c.counter_after) << c.what;
        }
        // Four iterations are just enough for one skip, so the count is 1 or 0 and the total
        // equals that single skip.
        EXPECT_EQ(g_idle_skip_count, c.skipped ? 1u : 0u) << c.what;
        EXPECT_EQ(g_idle_skip_cycles, c.skipped) << c.what;
        if (c.skipped) {
            EXPECT_EQ(g_idle_skip_last_quantum, c.quantum) << c.what;
        }
    }
}

// The undisturbed loop, 10 cycles each with an event 1000 away, is one that the test above sees
// skipped. Each row spoils one condition, and ten iterations give the detector more than the four
// it needs.
TEST_F(CyclesTest, IdleSkipNeedsAQuietLoop) {
    struct Case {
        const char *what;
        const char *env;
        // Called after the iteration's cycles are charged and before the check, so the check sees
        // the change as part of that iteration. In the last row it adds 0 or 1 cycle in turn,
        // giving iterations of 10 and 11.
        void (*disturb)(CPUState &ctx, int iteration);
    } const cases[] = {
        {"off by default", nullptr, nullptr},
        {"switch must start with 1", "yes", nullptr},
        {"a store each iteration", "1", [](CPUState &, int) { g_guest_store_count++; }},
        {"an I/O access each iteration", "1", [](CPUState &, int) { g_mmio_access_count++; }},
        {"two registers change", "1", [](CPUState &ctx, int) { ctx.gpr[6]--, ctx.gpr[7]--; }},
        {"a register counts up", "1", [](CPUState &ctx, int) { ctx.gpr[6]++; }},
        {"hi changes", "1", [](CPUState &ctx, int) { ctx.hi++; }},
        {"detection suppressed", "1", [](CPUState &, int) { g_idle_note_suppress = 1; }},
        {"call bail pending", "1", [](CPUState &, int) { g_psx_call_bail = 1; }},
        {"lockstep record mode", "1", [](CPUState &, int) { g_ls_mode = PSX_LS_RECORD; }},
        {"quantum changes", "1", [](CPUState &, int i) { psx_advance_cycles(i & 1); }},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.env) setenv("PSX_IDLE_SKIP", c.env, 1);
        CPUState ctx{};
        g_deliverable_dma = 1000;
        psx_idle_note_check(&ctx, 0x80012340);
        for (int i = 0; i < 10; ++i) {
            psx_advance_cycles(10);
            if (c.disturb) c.disturb(ctx, i);
            psx_idle_note_check(&ctx, 0x80012340);
        }
        EXPECT_EQ(g_idle_skip_count, 0u) << c.what;
        // Cleared by hand so that a switch set by one row does not decide the next row or a later
        // test.
        g_idle_note_suppress = 0;
        g_psx_call_bail = 0;
        g_ls_mode = 0;
    }
}

}  // namespace
