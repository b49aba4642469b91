// Root counters: clock sources, target/wrap/reset rules, pulse/toggle and
// one-shot/repeat interrupts, the synchronisation modes, the distance to the
// next interrupt, the snapshot block, and stepping through the cycle module.
//
// Video timing from the hardware reference: the GPU clock is the CPU clock x
// 11/7; a dot is 10, 8, 7, 5 or 4 GPU cycles at widths 256, 320, 368, 512 and
// 640; an NTSC scanline is 3,413 GPU cycles, 2,560 of them visible. Here a
// scanline's horizontal blank is its last 853 GPU cycles, and a frame (a
// vblank every 564,480 CPU cycles) starts with scanline 0 and with its
// vertical blank of 263 - 240 = 23 scanlines. In CPU cycles from a frame's
// start (t counts while 11t, in 1/7 GPU cycles, has not reached the edge):
//   hblank of line n: from ceil((23,891 n + 17,920) / 11) to ceil(23,891 (n + 1) / 11)
//     line 0: 1,630 to 2,172; line 1: 3,801 to 4,344
//   vblank: 0 to ceil(23 x 23,891 / 11) = 49,954
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "gpu/gpu.h"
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

void set_display(u32 gp1_08_mode) { gpu_write_gp1(0x08000000u | gp1_08_mode); }

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset();
        set_display(1);  // 320 pixels, NTSC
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
        // dot clock at 320: 8 GPU cycles = 56 units of 1/11 CPU cycle
        {0, 0, 100, 100, 0}, {0, 2, 100, 100, 0}, {0, 1, 12, 2, 132 - 112}, {0, 3, 56, 11, 0},
        // horizontal blanks: the first two begin at cycles 1,630 and 3,801
        {1, 0, 2145, 2145, 0}, {1, 1, 1629, 0, 0}, {1, 1, 1630, 1, 0}, {1, 3, 3801, 2, 0},
        {1, 2, 7, 7, 0},      {2, 0, 9, 9, 0},     {2, 1, 9, 9, 0},     {2, 2, 9, 1, 1},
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
    setup_counter(0, 0x100, 0xFFFF);  // dot clock at 320: 11 dots in 56 cycles
    for (int i = 0; i < 8; ++i) timers_advance(7);
    EXPECT_EQ(count_of(0), 11u);
    setup_counter(1, 0x100, 0xFFFF);  // horizontal blanks, one per scanline
    for (int i = 0; i < 10; ++i) timers_advance(23891 / 11);  // in pieces that never land on an edge
    EXPECT_EQ(count_of(1), 10u);
}

// One frame of the dot clock at each width: 564,480 x 11/7 / (GPU cycles per
// dot) dots, which the 16-bit counter shows modulo 65,536.
TEST_F(TimersTest, TheDotClockFollowsTheHorizontalResolution) {
    struct Case {
        u32 gp1_mode;  // GP1(08h) bits 0-1 and 6
        u32 width, gpu_cycles_per_dot;
    } const cases[] = {{0, 256, 10}, {1, 320, 8}, {0x40, 368, 7}, {2, 512, 5}, {3, 640, 4}, {0x0B, 640, 4}};
    for (const Case &c : cases) {
        SetUp();
        set_display(c.gp1_mode);
        setup_counter(0, 0x100, 0);
        timers_advance(564480);
        const u64 dots = 564480ull * 11 / 7 / c.gpu_cycles_per_dot;
        EXPECT_EQ(count_of(0), dots % 65536) << c.width << " pixels, mode " << c.gp1_mode;
        EXPECT_EQ(g_timer_irq_fired[0], 0u);
    }
}

// The sync modes from a frame's start (times in the file comment).
TEST_F(TimersTest, SyncModesPauseAndResetAtTheBlanks) {
    struct Case {
        const char *what;
        int counter;
        u32 mode;
        u32 cycles;
        u32 count;
    } const cases[] = {
        {"0 paused in hblank, two lines", 0, 0x01, 4344, 1630 + (3801 - 2172)},
        {"0 reset at hblank", 0, 0x03, 4344, 4344 - 3801},
        {"0 reset at hblank, mid line", 0, 0x03, 3000, 3000 - 1630},
        {"0 counts only in hblank", 0, 0x05, 3000, 2172 - 1630},
        {"0 counts only in hblank, in the next", 0, 0x05, 4000, 4000 - 3801},
        {"0 waits for hblank, then runs free", 0, 0x07, 5000, 5000 - 1630},
        {"0 dot clock paused in hblank", 0, 0x101, 4344, (1630 + (3801 - 2172)) * 11 / 56},
        {"1 paused in vblank", 1, 0x01, 60000, 60000 - 49954},
        {"1 reset at vblank", 1, 0x03, 564480 + 100, 100},
        {"1 counts only in vblank", 1, 0x05, 60000, 49954},
        {"1 counts only in vblank, reset at the next", 1, 0x05, 564480 + 100, 100},
        {"1 hblanks reset at vblank: a frame's blanks", 1, 0x103, 564479, 260},
        {"1 hblanks reset at vblank: the next frame", 1, 0x103, 564480, 0},
        {"1 hblanks paused in vblank", 1, 0x101, 60000, 4},  // lines 23-26 begin their hblanks after 49,954
        {"2 stopped (0)", 2, 0x01, 1000, 0},
        {"2 free (1)", 2, 0x03, 1000, 1000},
        {"2 free (2)", 2, 0x05, 1000, 1000},
        {"2 stopped (3)", 2, 0x07, 1000, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        setup_counter(c.counter, c.mode, 0);
        timers_advance(c.cycles);
        EXPECT_EQ(count_of(c.counter), c.count) << c.what;
    }
    // Mode 3 of counter 1 waits for the next vblank once.
    SetUp();
    timers_advance(100);
    setup_counter(1, 0x07, 0);
    timers_advance(564480 - 100 - 1);
    EXPECT_EQ(count_of(1), 0u);
    timers_advance(51);
    EXPECT_EQ(count_of(1), 50u);
    timers_advance(564480);
    EXPECT_EQ(count_of(1), 50u + 564480u % 65536u) << "free from then on";
    setup_counter(1, 0x07, 0);
    timers_advance(1000);
    EXPECT_EQ(count_of(1), 0u) << "a mode write waits again";
}

// PAL scanlines are 3,406 GPU cycles (23,842 units) and the vertical blank
// 314 - 288 = 26 of them.
TEST_F(TimersTest, PalScanlines) {
    set_display(0x09);          // 320 pixels, PAL
    setup_counter(1, 0x05, 0);  // counts only in vblank
    timers_advance(100000);
    EXPECT_EQ(count_of(1), (26u * 23842 + 10) / 11);
    SetUp();
    set_display(0x09);
    setup_counter(0, 0x03, 0);  // reset at hblank: line 1's begins at ceil((23,842 + 17,920) / 11)
    timers_advance(4000);
    EXPECT_EQ(count_of(0), 4000u - (23842u + 17920 + 10) / 11);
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
        {"dot clock: 3 dots less 21 units held", 0, 0x0110, 4, 0, 7, 0x10, (3 * 56 - 21 + 10) / 11},
        {"horizontal blank: line 1's", 1, 0x0110, 2, 0, 0, 0x20, 3801},
        {"horizontal blank: the next frame's first", 1, 0x0110, 261, 0, 564200, 0x20, 564480 + 1630 - 564200},
        {"horizontal blanks a frame and two lines on", 1, 0x0110, 262, 0, 0, 0x20, 564480 + 3801},
        {"paused until hblank, then 10 inside it", 0, 0x0015, 10, 0, 0, 0x10, 1630 + 10},
        {"counter 2 stopped", 2, 0x0211, 10, 0, 0, 0x40, NONE},
    };
    for (const Case &c : cases) {
        SetUp();
        setup_counter(c.counter, c.mode, c.target);
        timers_write(reg(c.counter, 0), c.start);
        timers_advance(c.pre_cycles);
        EXPECT_EQ(timers_cycles_to_irq(c.mask), c.expected) << c.what;
    }
}

// The distance to the next interrupt is never past it (the cycle module steps
// to it and no further), and for a counter that no sync mode pauses it is
// exact: random sources, sync modes, targets and display modes.
TEST_F(TimersTest, TheDistanceToTheNextInterruptNeverOvershoots) {
    u32 seed = 2024;
    auto rnd = [&seed](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    static const u32 k_displays[] = {0, 1, 0x40, 2, 3, 0x09};
    for (int round = 0; round < 400; ++round) {
        SetUp();
        set_display(k_displays[rnd(6)]);
        const int i = (int)rnd(3);
        const u32 sync = rnd(3) == 0 ? (1u | rnd(4) << 1) : 0;
        const u32 mode = 0x50u | sync | (rnd(4) << 8) | (rnd(2) << 3);  // target interrupt, repeat
        timers_advance(rnd(600000));
        setup_counter(i, mode, 1 + rnd(i == 1 && (mode & 0x100) ? 300 : 4000));
        timers_advance(rnd(3000));
        const u32 est = timers_cycles_to_irq(0x7F0);
        const u64 fired = g_timer_irq_fired[i];
        SCOPED_TRACE(::testing::Message() << "round " << round << " counter " << i << " mode 0x" << std::hex << mode);
        if (est == NONE) continue;
        for (u32 left = est - 1; left > 0;) {
            const u32 n = std::min(left, 1 + rnd(5000));
            timers_advance(n);
            left -= n;
        }
        ASSERT_EQ(g_timer_irq_fired[i], fired) << "fired before the distance given, " << est;
        if (sync) continue;
        timers_advance(1);
        ASSERT_EQ(g_timer_irq_fired[i], fired + 1) << "not fired at the distance given, " << est;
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
    timers_advance(7);            // one event, toggle 1, accumulator 77 - 56 units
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
    setup_counter(0, 0x0158, 0x1234);  // dot clock (320 pixels: 56 units a dot)
    setup_counter(1, 0x00D8, 0x00F0);  // toggle
    setup_counter(2, 0x0200, 0xBEEF);  // divided by 8
    timers_advance(0xF3);              // counter 1 reaches its target once: toggle 1
    EXPECT_EQ(timers_snapshot_bytes(), 52);
    std::array<u8, 52> b = snapshot();
    const std::array<u8, 52> expected = {
        0x2F, 0x00, 0x03, 0x00, 0x1E, 0x00,  // counts: 0xF3 x 11 / 56, 3 past the reset, 0xF3 / 8
        0, 0,                                 // no counter waits in sync mode 3; padding
        0x58, 0x05, 0, 0, 0xD8, 0x08, 0, 0, 0x00, 0x06, 0, 0,  // modes (counter 1: target reached, requested)
        0x34, 0x12, 0xF0, 0x00, 0xEF, 0xBE,                   // targets
        0, 0,                                                 // padding
        0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,                   // toggles
        41, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,                  // accumulators: 2,673 - 47 x 56 units; 3 cycles
    };
    EXPECT_EQ(b, expected);

    // Round trip into a fresh machine.
    timers_init();
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    EXPECT_EQ(snapshot(), expected);
    timers_advance(2);  // counter 0's accumulator 41 + 22 units makes a dot
    EXPECT_EQ(count_of(0), 0x30u);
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
        {"dot-clock accumulator 70", 52, [](std::array<u8, 52> &b) { put32(b, 40, 70); }},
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
    b[6] = 0xA8;  // bits 3-7 of the sync-mode-3 flags
    b[7] = b[26] = b[27] = 0xAA;
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    b[6] = b[7] = b[26] = b[27] = 0;
    EXPECT_EQ(snapshot(), b);
}

// Which counters in sync mode 3 met their blank travels with the block, and
// blocks written before the blanks followed the video timing still load.
TEST_F(TimersTest, SnapshotKeepsTheSyncState) {
    setup_counter(0, 0x07, 0);  // waits for hblank, then runs free
    timers_advance(2000);
    std::array<u8, 52> b = snapshot();
    EXPECT_EQ(b[6], 1u);
    timers_init();
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    timers_advance(10);
    EXPECT_EQ(count_of(0), 2000u - 1630 + 10) << "still free, though a fresh frame starts";

    SetUp();
    b = snapshot();
    put32(b, 12, 0x0100);  // counter 1 on horizontal blanks
    put32(b, 44, 2145);    // with the older accumulator
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    EXPECT_EQ(snapshot()[44], 0u) << "dropped";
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
