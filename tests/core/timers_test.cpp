// Root counters: clock sources, target/wrap/reset rules, pulse/toggle and
// one-shot/repeat interrupts, the distance to the next interrupt, the
// snapshot block, and stepping through the cycle module.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "support/guest_fixture.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;

u32 reg(int i, u32 off) { return 0x1F801100u + 0x10u * (u32)i + off; }
u32 count_of(int i) { return timers_read(reg(i, 0)); }
u32 mode_of(int i) { return timers_read(reg(i, 4)); }  // acknowledges bits 11-12

void setup_counter(int i, u32 mode, u32 target) {
    timers_write(reg(i, 8), target);
    timers_write(reg(i, 4), mode);
}

bool line_raised(int i) { return (i_stat >> (4 + i)) & 1; }

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset();
        i_stat = 0;
        i_mask = 0;
    }
};

TEST_F(TimersTest, ClockSources) {
    struct Case {
        int counter;
        u32 source;  // mode bits 8-9
        u32 cycles;
        u32 count;
        u32 accumulator;
    } const cases[] = {
        {0, 0, 100, 100, 0}, {0, 2, 100, 100, 0},     {0, 1, 12, 2, 2},        {0, 3, 15, 3, 0},
        {1, 0, 2145, 2145, 0}, {1, 1, 2145, 0, 2145}, {1, 1, 2146, 1, 0},      {1, 3, 4300, 2, 8},
        {1, 2, 7, 7, 0},      {2, 0, 9, 9, 0},         {2, 1, 9, 9, 0},         {2, 2, 9, 1, 1},
        {2, 3, 800, 100, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        setup_counter(c.counter, c.source << 8, 0xFFFF);
        timers_advance(c.cycles);
        u16 counts[3], targets[3];
        u32 modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        EXPECT_EQ(counts[c.counter], c.count) << "counter " << c.counter << " source " << c.source;
        EXPECT_EQ(fracs[c.counter], c.accumulator) << "counter " << c.counter << " source " << c.source;
    }
}

TEST_F(TimersTest, DividedSourcesAccumulateAcrossAdvances) {
    setup_counter(1, 0x100, 0xFFFF);  // horizontal blank
    timers_advance(2145);
    EXPECT_EQ(count_of(1), 0u);
    timers_advance(1);
    EXPECT_EQ(count_of(1), 1u);
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(fracs[1], 0u);
}

// Runs counter 0 through target events one at a time, recording after each
// whether the line was raised and the mode bits the guest then reads.
struct EventLog {
    std::vector<bool> raised;
    std::vector<u32> mode_read;
};

EventLog run_target_events(u32 mode, u32 target, int events) {
    setup_counter(0, mode, target);
    EventLog log;
    for (int e = 0; e < events; ++e) {
        i_stat = 0;
        timers_advance(target);
        log.raised.push_back(line_raised(0));
        log.mode_read.push_back(mode_of(0));
    }
    return log;
}

TEST_F(TimersTest, PulseRepeatResetOnTarget) {
    EventLog log = run_target_events(0x0058, 100, 2);  // reset, IRQ on target, repeat, pulse
    EXPECT_EQ(log.raised, (std::vector<bool>{true, true}));
    EXPECT_EQ(count_of(0), 0u);
    EXPECT_EQ(log.mode_read[0], 0x0058u | 0x400 | 0x800) << "bit 10 back to idle, bit 11 reached";
    EXPECT_EQ(mode_of(0) & 0x1800, 0u) << "reading acknowledged the reached flag";
    EXPECT_EQ(g_timer_irq_fired[0], 2u);
}

TEST_F(TimersTest, OneShotFiresOnce) {
    EventLog log = run_target_events(0x0018, 100, 3);  // reset, IRQ on target, one-shot
    EXPECT_EQ(log.raised, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(log.mode_read[1] & 0x30, 0u) << "interrupt enables cleared";
    EXPECT_EQ(log.mode_read[1] & 0x800, 0x800u) << "the target is still reached";
    EXPECT_EQ(g_timer_irq_fired[0], 1u);
}

TEST_F(TimersTest, ToggleModeRaisesEverySecondEvent) {
    EventLog log = run_target_events(0x00D8, 50, 6);  // reset, IRQ on target, repeat, toggle
    EXPECT_EQ(log.raised, (std::vector<bool>{true, false, true, false, true, false}));
    std::vector<u32> bit10;
    for (u32 m : log.mode_read) bit10.push_back((m >> 10) & 1);
    EXPECT_EQ(bit10, (std::vector<u32>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(g_timer_irq_fired[0], 6u) << "every event counts, raised or not";
}

TEST_F(TimersTest, OneShotToggleStopsAfterTheFirstEvent) {
    EventLog log = run_target_events(0x0098, 50, 3);  // toggle without repeat
    EXPECT_EQ(log.raised, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(log.mode_read[2] & 0x400, 0u) << "the request stays asserted";
}

TEST_F(TimersTest, TargetAndWrapRules) {
    struct Case {
        const char *what;
        u32 mode;
        u32 target;
        u32 start;
        u32 cycles;
        bool raised;
        u32 count;
        u32 reached;  // mode bits 11-12 read afterwards
    } const cases[] = {
        {"target 0 is reached at the wrap, with the wrap flag", 0x0010, 0, 0, 0x10000, true, 0, 0x1800},
        {"target 0 not yet", 0x0010, 0, 0, 0xFFFF, false, 0xFFFF, 0},
        {"wrap at 0xFFFF raises on wrap", 0x0020, 0x8000, 0xFFF0, 0x10, true, 0, 0x1000},
        {"passing the target without reset keeps counting", 0x0010, 10, 0, 15, true, 15, 0x800},
        {"reset on target restarts from 0", 0x0018, 10, 0, 15, true, 5, 0x800},
        {"reset target 0xFFFF never wraps", 0x0028, 0xFFFF, 0, 0x10000, false, 1, 0x800},
        {"no interrupt enabled", 0x0008, 10, 0, 10, false, 0, 0x800},
        {"target behind the count waits for the wrap", 0x0010, 5, 10, 0x10000 - 10 + 5, true, 5, 0x1800},
        {"count equal to target needs a full turn", 0x0010, 7, 7, 0xFFFF, false, 6, 0x1000},
    };
    for (const Case &c : cases) {
        SetUp();
        setup_counter(0, c.mode, c.target);
        timers_write(reg(0, 0), c.start);
        timers_advance(c.cycles);
        EXPECT_EQ(line_raised(0), c.raised) << c.what;
        EXPECT_EQ(count_of(0), c.count) << c.what;
        EXPECT_EQ(mode_of(0) & 0x1800, c.reached) << c.what;
    }
}

TEST_F(TimersTest, EveryEventInsideOneAdvanceIsTaken) {
    setup_counter(2, 0x0058, 100);
    timers_advance(1050);
    EXPECT_EQ(g_timer_irq_fired[2], 10u);
    EXPECT_EQ(count_of(2), 50u);
}

TEST_F(TimersTest, CyclesToNextInterrupt) {
    struct Case {
        const char *what;
        int counter;
        u32 mode;
        u32 target;
        u32 start;
        u32 pre_cycles;  // advanced before asking
        u32 mask;
        u32 expected;
    } const cases[] = {
        {"counter 2 divided, target 10", 2, 0x0210, 10, 0, 0, 0x40, 80},
        {"minus the accumulator", 2, 0x0210, 10, 0, 3, 0x40, 77},
        {"line masked off", 2, 0x0210, 10, 0, 0, 0, NONE},
        {"other lines do not count", 2, 0x0210, 10, 0, 0, 0x30, NONE},
        {"no interrupt enabled", 0, 0x0008, 10, 0, 0, 0xFFFFFFFF, NONE},
        {"wrap only", 0, 0x0020, 10, 0xFFF0, 0, 0x10, 0x10},
        {"target and wrap: the nearer", 0, 0x0030, 0x100, 0xFFF0, 0, 0x10, 0x10},
        {"target before wrap", 0, 0x0030, 0x20, 0x10, 0, 0x10, 0x10},
        {"target 0 from 0: a full turn", 0, 0x0010, 0, 0, 0, 0x10, 0x10000},
        {"dot clock", 0, 0x0110, 4, 0, 7, 0x10, 20 - 7},
        {"horizontal blank", 1, 0x0110, 2, 0, 0, 0x20, 2 * 2146},
        {"accumulator covers the tick", 1, 0x0110, 1, 0, 2145, 0x20, 1},
    };
    for (const Case &c : cases) {
        SetUp();
        setup_counter(c.counter, c.mode, c.target);
        timers_write(reg(c.counter, 0), c.start);
        timers_advance(c.pre_cycles);
        EXPECT_EQ(timers_cycles_to_irq(c.mask), c.expected) << c.what;
    }
}

TEST_F(TimersTest, TheNearestCounterWins) {
    setup_counter(0, 0x0010, 500);
    setup_counter(1, 0x0010, 300);
    setup_counter(2, 0x0010, 400);
    EXPECT_EQ(timers_cycles_to_irq(0x70), 300u);
    EXPECT_EQ(timers_cycles_to_irq(0x50), 400u);
}

TEST_F(TimersTest, RegisterAccess) {
    setup_counter(1, 0x0258, 1234);
    timers_advance(10);
    timers_write(reg(1, 0), 0x12345);
    EXPECT_EQ(count_of(1), 0x2345u) << "count keeps 16 bits";
    EXPECT_EQ(timers_read(reg(1, 8)), 1234u);
    timers_write(reg(1, 4), 0xFFFFFFFF);
    EXPECT_EQ(count_of(1), 0u) << "a mode write restarts the counter";
    EXPECT_EQ(mode_of(1), 0x3FFu | 0x400) << "only bits 0-9 are written; bit 10 set";
    EXPECT_EQ(timers_read(reg(1, 2)), 0u);
    EXPECT_EQ(timers_read(reg(1, 0xC)), 0u);
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    timers_write(0x1F801130, 5);
    timers_write(reg(2, 0xC), 5);
    EXPECT_EQ(count_of(2), 10u) << "counter 2 only counted; the stray writes changed nothing";
    EXPECT_EQ(timers_read(0xBF801108 + 0x10), 1234u) << "KSEG1 address of counter 1's target";
}

TEST_F(TimersTest, ModeWriteClearsTheAccumulatorAndToggle) {
    setup_counter(0, 0x01D8, 1);  // dot clock, toggle
    timers_advance(7);            // one event, toggle 1, accumulator 2
    timers_write(reg(0, 4), 0x0158);
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(fracs[0], 0u);
    EXPECT_EQ(toggles[0], 0u);
    EXPECT_EQ(modes[0], 0x0558u);
}

TEST_F(TimersTest, DebugView) {
    setup_counter(2, 0x0058, 10);
    timers_advance(25);
    u16 count = 0, target = 0;
    u32 mode = 0;
    u64 fired = 0;
    timers_get_debug(2, &count, &target, &mode, &fired);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(target, 10u);
    EXPECT_EQ(mode & 0x7FF, 0x458u);
    EXPECT_EQ(fired, 2u);
    timers_get_debug(2, nullptr, nullptr, nullptr, nullptr);
    count = 99;
    timers_get_debug(3, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 99u);
}

// ---- snapshot block --------------------------------------------------------------------

std::array<u8, 52> snapshot() {
    std::array<u8, 52> b{};
    timers_snapshot_write(b.data());
    return b;
}

void put32(std::array<u8, 52> &b, int off, u32 v) {
    for (int i = 0; i < 4; ++i) b[off + i] = (u8)(v >> (8 * i));
}

TEST_F(TimersTest, SnapshotBlockLayout) {
    setup_counter(0, 0x0158, 0x1234);  // dot clock
    setup_counter(1, 0x00D8, 0x00F0);  // toggle
    setup_counter(2, 0x0200, 0xBEEF);  // divided by 8
    timers_advance(0xF3);              // counter 1 reaches its target once: toggle 1
    EXPECT_EQ(timers_snapshot_bytes(), 52);
    std::array<u8, 52> b = snapshot();
    const std::array<u8, 52> expected = {
        0x30, 0x00, 0x03, 0x00, 0x1E, 0x00,  // counts: 0xF3 / 5, 3 past the reset, 0xF3 / 8
        0, 0,                                 // padding
        0x58, 0x05, 0, 0, 0xD8, 0x08, 0, 0, 0x00, 0x06, 0, 0,  // modes (counter 1: target reached, requested)
        0x34, 0x12, 0xF0, 0x00, 0xEF, 0xBE,                   // targets
        0, 0,                                                 // padding
        0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,                   // toggles
        3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,                   // accumulators
    };
    EXPECT_EQ(b, expected);

    // Round trip into a fresh machine.
    timers_init();
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    EXPECT_EQ(snapshot(), expected);
    timers_advance(2);  // counter 0's accumulator 3 + 2 makes a tick
    EXPECT_EQ(count_of(0), 0x31u);
}

TEST_F(TimersTest, BadSnapshotBlocksAreRefusedAndChangeNothing) {
    setup_counter(0, 0x0158, 0x1234);
    setup_counter(1, 0x0110, 0x0010);
    setup_counter(2, 0x0210, 0x0020);
    timers_advance(1000);
    const std::array<u8, 52> before = snapshot();
    std::array<u8, 52> good = before;
    good[0] = 0x77;  // a different but valid count

    struct Case {
        const char *what;
        int size;
        void (*corrupt)(std::array<u8, 52> &b);
    } const cases[] = {
        {"short block", 51, nullptr},
        {"long block", 53, nullptr},
        {"no block", 0, nullptr},
        {"mode bit 13", 52, [](std::array<u8, 52> &b) { put32(b, 8, 0x2158); }},
        {"mode high bits", 52, [](std::array<u8, 52> &b) { put32(b, 16, 0x80000210); }},
        {"toggle state 2", 52, [](std::array<u8, 52> &b) { put32(b, 32, 2); }},
        {"dot-clock accumulator 5", 52, [](std::array<u8, 52> &b) { put32(b, 40, 5); }},
        {"hblank accumulator 2146", 52, [](std::array<u8, 52> &b) { put32(b, 44, 2146); }},
        {"huge accumulator", 52, [](std::array<u8, 52> &b) { put32(b, 48, 0xFFFFFFFF); }},
        {"accumulator on an undivided source", 52,
         [](std::array<u8, 52> &b) {
             put32(b, 8, 0x0058);  // counter 0 back to the CPU clock
             put32(b, 40, 1);
         }},
    };
    for (const Case &c : cases) {
        std::vector<u8> block(good.begin(), good.end());
        std::array<u8, 52> body = good;
        if (c.corrupt) c.corrupt(body);
        std::copy(body.begin(), body.end(), block.begin());
        block.resize(c.size + 1, 0);
        EXPECT_EQ(timers_snapshot_read(c.size ? block.data() : nullptr, c.size), 0) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
    ASSERT_EQ(timers_snapshot_read(good.data(), 52), 1);
    EXPECT_EQ(snapshot(), good);
}

TEST_F(TimersTest, PaddingIsIgnored) {
    std::array<u8, 52> b = snapshot();
    b[6] = b[7] = b[26] = b[27] = 0xAA;
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    b[6] = b[7] = b[26] = b[27] = 0;
    EXPECT_EQ(snapshot(), b);
}

// ---- driven by the cycle module ----------------------------------------------------------

TEST_F(TimersTest, TheCycleModuleStepsTheCounters) {
    setup_counter(2, 0x0058, 1000);
    psx_devices_mmio_sync();  // as the register writes would have
    psx_advance_cycles(1);
    EXPECT_EQ(psx_cycles_next_service_cycle() - psx_cycle_count, 999u) << "the service point is the counter's target";
    psx_advance_cycles(4999);
    EXPECT_EQ(g_timer_irq_fired[2], 5u);
    EXPECT_TRUE(line_raised(2));
    EXPECT_EQ(psx_read_half(0x1F801120), 0u) << "read through the memory map after syncing";
}

}  // namespace
