// Root counters: clock sources, target/0xFFFF/reset rules, pulse/toggle and
// one-shot/repeat interrupts, the synchronisation modes, the distance to the
// next interrupt, the snapshot block, and stepping through the cycle module.
//
// Counting rules from the hardware reference and the console: a counter reset
// by reaching its target shows the target, then 0 for two clocks (target 10:
// 0, 0, 1, ..., 10, a period of 12); a written mode or count stays for two
// clocks; the 0xFFFF event comes when the count reaches 0xFFFF.
//
// Video timing from the hardware reference: an NTSC console's video clock is
// 53.693175 MHz (a PAL console's the CPU clock x 11/7); a dot is 10, 8, 7, 5 or
// 4 video cycles at widths 256, 320, 368, 512 and 640; an NTSC scanline is
// 3,413 video cycles, 2,560 of them visible and the rest its horizontal blank;
// a field of 263 scanlines starts with its vertical blank of 263 - 240 = 23.
// The machine starts at a field's start. A blank edge at video cycle v acts
// from the first CPU cycle at or past it (line_at and hblank_at below).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "core/video_timing.h"
#include "core_fixture.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;
constexpr double CPU_PER_VIDEO = 33868800.0 / 53693175.0;  // NTSC console
constexpr double LINE = 3413, VISIBLE = 2560;

// First CPU cycle at or past a video cycle of the NTSC timing.
u32 at_video(double video) { return (u32)std::ceil(video * CPU_PER_VIDEO); }
u32 line_at(u32 n) { return at_video(n * LINE); }              // scanline n begins
u32 hblank_at(u32 n) { return at_video(n * LINE + VISIBLE); }  // its horizontal blank begins
const u32 VBLANK_END = line_at(23);
const u32 FIELD_END = line_at(263);

u32 reg(int i, u32 off) { return 0x1F801100u + 0x10u * (u32)i + off; }
u32 count_of(int i) { return timers_read(reg(i, 0)); }
u32 mode_of(int i) { return timers_read(reg(i, 4)); }  // acknowledges bits 11-12

void setup_counter(int i, u32 mode, u32 target) {
    timers_write(reg(i, 8), target);
    timers_write(reg(i, 4), mode);
}

bool line_raised(int i) { return (i_stat >> (4 + i)) & 1; }

void set_display(u32 gp1_08_mode) { core_alone_display_mode(gp1_08_mode); }

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_alone_reset();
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
        u32 count;   // the first clock after the mode write leaves 0
    } const cases[] = {
        {0, 0, 100, 99},  {0, 2, 100, 99},
        // dot clock at 320: 8 video cycles
        {0, 1, 12, (u32)(12 / CPU_PER_VIDEO / 8) - 1}, {0, 3, 560, (u32)(560 / CPU_PER_VIDEO / 8) - 1},
        // horizontal blanks: one per scanline, the first at its visible part's end
        {1, 0, 2145, 2144}, {1, 1, hblank_at(0), 0}, {1, 1, hblank_at(1), 1}, {1, 3, hblank_at(2), 2},
        {1, 1, hblank_at(2) - 1, 1},
        {1, 2, 7, 6},     {2, 0, 9, 8},     {2, 1, 9, 8},     {2, 2, 9, 0}, {2, 2, 16, 1},
        {2, 3, 800, 99},
    };
    for (const Case &c : cases) {
        SetUp();
        setup_counter(c.counter, c.source << 8, 0xFFFF);
        timers_advance(c.cycles);
        EXPECT_EQ(count_of(c.counter), c.count)
            << "counter " << c.counter << " source " << c.source << ", " << c.cycles << " cycles";
    }
}

TEST_F(TimersTest, DividedSourcesAccumulateAcrossAdvances) {
    setup_counter(2, 0x200, 0xFFFF);  // CPU clock / 8
    for (int i = 0; i < 8; ++i) timers_advance(7);
    EXPECT_EQ(count_of(2), 56u / 8 - 1);
    setup_counter(1, 0x100, 0xFFFF);  // horizontal blanks, one per scanline
    const u32 piece = (u32)(LINE * CPU_PER_VIDEO);  // never lands on an edge twice in a row
    for (int i = 0; i < 10; ++i) timers_advance(piece);
    EXPECT_EQ(count_of(1), 9u);
}

// One field of cycles on the dot clock at each width: the field's video cycles
// over the dot length, less the clock the mode write keeps; the 16-bit counter
// shows it modulo 65,536.
TEST_F(TimersTest, TheDotClockFollowsTheHorizontalResolution) {
    struct Case {
        u32 gp1_mode;  // GP1(08h) bits 0-1 and 6
        u32 width, video_cycles_per_dot;
    } const cases[] = {{0, 256, 10}, {1, 320, 8}, {0x40, 368, 7}, {2, 512, 5}, {3, 640, 4}, {0x0B, 640, 4}};
    for (const Case &c : cases) {
        SetUp();
        set_display(c.gp1_mode);
        setup_counter(0, 0x100, 0);
        timers_advance(FIELD_END);
        const u64 dots = (u64)(FIELD_END / CPU_PER_VIDEO / c.video_cycles_per_dot) - 1;
        EXPECT_EQ(count_of(0), dots % 65536) << c.width << " pixels, mode " << c.gp1_mode;
        EXPECT_EQ(g_timer_irq_fired[0], 0u);
    }
}

// The sync modes from a field's start (blank edges as in the file comment; a
// mode write keeps 0 for one more clock, a reset at a blank does not).
TEST_F(TimersTest, SyncModesPauseAndResetAtTheBlanks) {
    struct Case {
        const char *what;
        int counter;
        u32 mode;
        u32 cycles;
        u32 count;
    } const cases[] = {
        {"0 paused in hblank, two lines", 0, 0x01, line_at(2), hblank_at(0) + hblank_at(1) - line_at(1) - 1},
        {"0 reset at hblank", 0, 0x03, line_at(2), line_at(2) - hblank_at(1)},
        {"0 reset at hblank, mid line", 0, 0x03, 3000, 3000 - hblank_at(0)},
        {"0 only in hblank: 0 outside it", 0, 0x05, 3000, 0},
        {"0 only in hblank: counting inside it", 0, 0x05, hblank_at(1) + 100, 100},
        {"0 only in hblank: 0 after it", 0, 0x05, line_at(2) + 1, 0},
        {"0 waits for hblank, then runs free", 0, 0x07, 5000, 5000 - hblank_at(0) - 1},
        {"0 dot clock paused in hblank", 0, 0x101, line_at(2),
         (u32)((hblank_at(0) + hblank_at(1) - line_at(1)) / CPU_PER_VIDEO / 8) - 1},
        {"1 paused in vblank", 1, 0x01, 60000, 60000 - VBLANK_END - 1},
        {"1 paused in vblank, the next field's", 1, 0x01, FIELD_END + 100, (FIELD_END - VBLANK_END - 1) % 65536},
        {"1 reset at vblank", 1, 0x03, FIELD_END + 100, 100},
        {"1 only in vblank: counting inside it", 1, 0x05, 30000, 29999},
        {"1 only in vblank: 0 after it", 1, 0x05, 60000, 0},
        {"1 only in vblank, reset at the next", 1, 0x05, FIELD_END + 100, 100},
        {"1 hblanks reset at vblank: a field's blanks", 1, 0x103, 2 * FIELD_END - 100, 263},
        {"1 hblanks reset at vblank: the next field", 1, 0x103, FIELD_END, 0},
        {"1 hblanks paused in vblank", 1, 0x101, hblank_at(27), 27 - 23 + 1 - 1},
        {"2 stopped (0)", 2, 0x01, 1000, 0},
        {"2 free (1)", 2, 0x03, 1000, 999},
        {"2 free (2)", 2, 0x05, 1000, 999},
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
    timers_advance(FIELD_END - 100 - 1);
    EXPECT_EQ(count_of(1), 0u);
    timers_advance(51);
    EXPECT_EQ(count_of(1), 49u);
    timers_advance(FIELD_END);
    EXPECT_EQ(count_of(1), (49u + FIELD_END) % 65536u) << "free from then on";
    setup_counter(1, 0x07, 0);
    timers_advance(1000);
    EXPECT_EQ(count_of(1), 0u) << "a mode write waits again";
}

// The console's figures: a counter clocked by hblank counts 263 between two
// NTSC vblanks; with reset at target 10 it reads 0, 0, 1, ..., 10 (period 12);
// counter 0 in sync mode 2 reads 0 outside hblank; counter 1 in sync mode 0
// counts between vblanks.
TEST_F(TimersTest, CountingAsTheConsole) {
    setup_counter(1, 0x0103, 0);  // hblanks, reset at vblank
    timers_advance(FIELD_END);
    u32 largest = 0;
    for (u32 c = 0; c < FIELD_END; c += 500) {
        timers_advance(500);
        largest = std::max(largest, count_of(1));
    }
    EXPECT_EQ(largest, 263u) << "hblanks between two vblanks";

    struct Sequence {
        u32 mode, target;
        std::vector<u32> reads;  // one a clock, from the mode write on
    } const sequences[] = {
        {0x0008, 10, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 1}},
        {0x0008, 1, {0, 0, 1, 0, 0, 1, 0, 0, 1}},
        {0x0000, 0xFFFF, {0, 0, 1, 2, 3}},
    };
    for (const Sequence &q : sequences) {
        SetUp();
        setup_counter(2, q.mode, q.target);
        std::vector<u32> reads;
        for (size_t k = 0; k < q.reads.size(); ++k) {
            reads.push_back(count_of(2));
            timers_advance(1);
        }
        EXPECT_EQ(reads, q.reads) << "target " << q.target;
    }
    SetUp();
    setup_counter(2, 0, 0);
    timers_write(reg(2, 0), 0xFFFE);
    std::vector<u32> reads;
    for (int k = 0; k < 5; ++k) {
        reads.push_back(count_of(2));
        timers_advance(1);
    }
    EXPECT_EQ(reads, (std::vector<u32>{0xFFFE, 0xFFFE, 0xFFFF, 0, 1})) << "a written count stays two clocks; 0 one";

    for (u32 at : {hblank_at(0) - 1, line_at(1) + 10, hblank_at(1) - 1, line_at(5) + 700}) {
        SetUp();
        setup_counter(0, 0x0005, 0);  // reset at hblank, counting only inside it
        timers_advance(at);
        EXPECT_EQ(count_of(0), 0u) << "outside hblank, cycle " << at;
    }
    SetUp();
    setup_counter(1, 0x0001, 0);  // paused during vblank
    timers_advance(FIELD_END - 1);
    EXPECT_EQ(count_of(1), (FIELD_END - 1 - VBLANK_END - 1) % 65536u) << "counting between vblanks";
}

// PAL scanlines are 3,406 video cycles and the vertical blank 314 - 288 = 26
// of them, on either console's clock (a PAL console's: the CPU clock x 11/7).
TEST_F(TimersTest, PalScanlines) {
    struct Case {
        int pal_console;
        double cpu_per_video;
    } const cases[] = {{0, CPU_PER_VIDEO}, {1, 7.0 / 11.0}};
    for (const Case &c : cases) {
        SetUp();
        video_set_console_pal(c.pal_console);
        set_display(0x09);          // 320 pixels, PAL
        setup_counter(1, 0x01, 0);  // paused in vblank
        timers_advance(100000);
        const u32 vblank_end = (u32)std::ceil(26 * 3406 * c.cpu_per_video);
        EXPECT_EQ(count_of(1), 100000u - vblank_end - 1) << "console " << c.pal_console;
        SetUp();
        video_set_console_pal(c.pal_console);
        set_display(0x09);
        setup_counter(0, 0x03, 0);  // reset at hblank: line 1's begins 3,406 + 2,560 video cycles in
        timers_advance(4000);
        EXPECT_EQ(count_of(0), 4000u - (u32)std::ceil((3406 + 2560) * c.cpu_per_video)) << "console " << c.pal_console;
    }
}

// Runs counter 0 through target events one at a time, recording after each
// whether the line was raised and the mode bits the guest then reads.
struct EventLog {
    std::vector<bool> raised;
    std::vector<u32> mode_read;
};

// The first event comes target + 1 clocks after the mode write (it keeps 0 for
// two clocks); with reset on target the next ones every target + 2 clocks
// (target shown, then 0 for two).
EventLog run_target_events(u32 mode, u32 target, int events) {
    setup_counter(0, mode, target);
    EventLog log;
    for (int e = 0; e < events; ++e) {
        i_stat = 0;
        timers_advance(e == 0 ? target + 1 : target + 2);
        log.raised.push_back(line_raised(0));
        log.mode_read.push_back(mode_of(0));
    }
    return log;
}

TEST_F(TimersTest, PulseRepeatResetOnTarget) {
    EventLog log = run_target_events(0x0058, 100, 2);  // reset, IRQ on target, repeat, pulse
    EXPECT_EQ(log.raised, (std::vector<bool>{true, true}));
    EXPECT_EQ(count_of(0), 100u) << "the target is shown";
    EXPECT_EQ(log.mode_read[0], 0x0058u | 0x400 | 0x800) << "bit 10 back to idle, bit 11 reached";
    EXPECT_EQ(mode_of(0) & 0x1800, 0u) << "reading acknowledged the reached flag";
    EXPECT_EQ(g_timer_irq_fired[0], 2u);
    timers_advance(2);
    EXPECT_EQ(count_of(0), 0u);
}

TEST_F(TimersTest, OneShotFiresOnce) {
    EventLog log = run_target_events(0x0018, 100, 3);  // reset, IRQ on target, one-shot
    EXPECT_EQ(log.raised, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(log.mode_read[1] & 0x30, 0x10u) << "the interrupt enable stays as written";
    EXPECT_EQ(log.mode_read[1] & 0x800, 0x800u) << "the target is still reached";
    EXPECT_EQ(g_timer_irq_fired[0], 3u) << "every event counts, raised or not";
    EXPECT_EQ(timers_cycles_to_irq(0x10), NONE) << "no interrupt to come";
    timers_write(reg(0, 4), 0x0018);
    timers_advance(101);
    EXPECT_TRUE(line_raised(0)) << "a mode write arms it again";
}

// One-shot with both conditions: whichever comes first raises, the other not.
TEST_F(TimersTest, OneShotTakesTheFirstOfTargetAndFfff) {
    setup_counter(0, 0x0030, 0x10);  // IRQ on target and on 0xFFFF, one-shot, no reset
    timers_advance(0x11);
    EXPECT_TRUE(line_raised(0));
    i_stat = 0;
    timers_advance(0x10000);
    EXPECT_FALSE(line_raised(0)) << "0xFFFF reached, no second interrupt";
    EXPECT_EQ(mode_of(0) & 0x1800, 0x1800u);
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

TEST_F(TimersTest, TargetAndFfffRules) {
    struct Case {
        const char *what;
        u32 mode;
        u32 target;
        u32 start;   // written count, kept for two clocks
        u32 cycles;
        bool raised;
        u32 count;
        u32 reached;  // mode bits 11-12 read afterwards
    } const cases[] = {
        {"target 0 is reached after 0xFFFF", 0x0010, 0, 0, 0x10001, true, 0, 0x1800},
        {"target 0 not yet, 0xFFFF reached", 0x0010, 0, 0, 0x10000, false, 0xFFFF, 0x1000},
        {"0xFFFF raises on reaching it", 0x0020, 0x8000, 0xFFF0, 0x10, true, 0xFFFF, 0x1000},
        {"then 0 for one clock", 0x0020, 0x8000, 0xFFF0, 0x12, true, 1, 0x1000},
        {"passing the target without reset keeps counting", 0x0010, 10, 0, 16, true, 15, 0x800},
        {"reset on target: target, 0 twice, then up", 0x0018, 10, 0, 16, true, 3, 0x800},
        {"reset target 0xFFFF reaches 0xFFFF", 0x0028, 0xFFFF, 0, 0x10001, true, 0, 0x1800},
        {"no interrupt enabled", 0x0008, 10, 0, 11, false, 10, 0x800},
        {"target behind the count waits for the wrap", 0x0010, 5, 10, 0x10000 - 10 + 5 + 1, true, 5, 0x1800},
        {"count equal to target needs a full turn", 0x0010, 7, 7, 0x10000, false, 6, 0x1000},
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
    setup_counter(2, 0x0058, 100);  // events at 101, 203, ..., 1,019
    timers_advance(1050);
    EXPECT_EQ(g_timer_irq_fired[2], 10u);
    EXPECT_EQ(count_of(2), 29u);
}

TEST_F(TimersTest, CyclesToNextInterrupt) {
    struct Case {
        const char *what;
        int pal_console;
        int counter;
        u32 mode;
        u32 target;
        u32 pre_cycles;  // advanced before asking
        u32 mask;
        u32 expected;
    } const cases[] = {
        {"counter 2 divided, target 10", 0, 2, 0x0210, 10, 0, 0x40, 88},
        {"minus the accumulator", 0, 2, 0x0210, 10, 3, 0x40, 85},
        {"line masked off", 0, 2, 0x0210, 10, 0, 0, NONE},
        {"other lines do not count", 0, 2, 0x0210, 10, 0, 0x30, NONE},
        {"no interrupt enabled", 0, 0, 0x0008, 10, 0, 0xFFFFFFFF, NONE},
        {"0xFFFF only", 0, 0, 0x0020, 10, 0, 0x10, 0x10000},
        {"target and 0xFFFF: the nearer", 0, 0, 0x0030, 0x100, 0, 0x10, 0x101},
        {"target 0 from 0: a full turn", 0, 0, 0x0010, 0, 0, 0x10, 0x10001},
        {"showing the target: 0 twice first", 0, 0, 0x0058, 5, 6, 0x10, 7},
        // PAL console, 320 pixels: a dot is 56 units of 1/11 cycle; 7 cycles
        // make one dot (the held clock) and 21 units
        {"dot clock: 4 dots less 21 units", 1, 0, 0x0110, 4, 7, 0x10, (4 * 56 - 21 + 10) / 11},
        {"horizontal blank: line 2's", 0, 1, 0x0110, 2, 0, 0x20, hblank_at(2)},
        {"horizontal blank: the next field's first", 0, 1, 0x0110, 263, 0, 0x20, hblank_at(263)},
        {"horizontal blanks past a field", 0, 1, 0x0110, 300, 0, 0x20, hblank_at(300)},
        {"counting inside hblank, 10 in it", 0, 0, 0x0015, 10, 0, 0x10, hblank_at(0) + 11},
        {"counter 2 stopped", 0, 2, 0x0211, 10, 0, 0x40, NONE},
    };
    for (const Case &c : cases) {
        SetUp();
        video_set_console_pal(c.pal_console);
        setup_counter(c.counter, c.mode, c.target);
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
    EXPECT_EQ(timers_cycles_to_irq(0x70), 301u);
    EXPECT_EQ(timers_cycles_to_irq(0x50), 401u);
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
    timers_advance(11);           // two dots (one held): one event, toggle 1, a part dot
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    ASSERT_EQ(toggles[0], 1u);
    ASSERT_NE(fracs[0], 0u);
    timers_write(reg(0, 4), 0x0158);
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(fracs[0], 0u);
    EXPECT_EQ(toggles[0], 0u);
    EXPECT_EQ(modes[0], 0x0558u);
}

TEST_F(TimersTest, DebugView) {
    setup_counter(2, 0x0058, 10);
    timers_advance(25);  // events at 11 and 23, then 0 twice
    u16 count = 0, target = 0;
    u32 mode = 0;
    u64 fired = 0;
    timers_get_debug(2, &count, &target, &mode, &fired);
    EXPECT_EQ(count, 0u);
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

// On a PAL console the dot clock's units are 1/11 cycle (a 320-pixel dot: 56).
TEST_F(TimersTest, SnapshotBlockLayout) {
    video_set_console_pal(1);
    setup_counter(0, 0x0158, 0x1234);  // dot clock
    setup_counter(1, 0x00D8, 0x00F0);  // toggle, reset on target
    setup_counter(2, 0x0200, 0xBEEF);  // divided by 8
    timers_advance(0xF1);              // counter 1 reaches its target: toggle 1, target shown
    EXPECT_EQ(timers_snapshot_bytes(), 52);
    std::array<u8, 52> b = snapshot();
    const std::array<u8, 52> expected = {
        0x2E, 0x00, 0xF0, 0x00, 0x1D, 0x00,  // counts: 0xF1 x 11 / 56 - 1, the target, 0xF1 / 8 - 1
        0, 0x02,                              // no counter waits in sync mode 3; counter 1 resets next
        0x58, 0x05, 0, 0, 0xD8, 0x08, 0, 0, 0x00, 0x06, 0, 0,  // modes (counter 1: target reached, requested)
        0x34, 0x12, 0xF0, 0x00, 0xEF, 0xBE,                   // targets
        0, 0,                                                 // no one-shot fired; padding
        0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,                   // toggles
        19, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,                  // accumulators: 2,651 - 47 x 56 units; 1 cycle
    };
    EXPECT_EQ(b, expected);

    // Round trip into a fresh machine.
    timers_init();
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    EXPECT_EQ(snapshot(), expected);
    timers_advance(3);
    EXPECT_EQ(count_of(1), 1u) << "0 for two clocks after the target, then 1";
    EXPECT_EQ(count_of(0), 0x2Eu);
    timers_advance(1);  // counter 0's accumulator 19 + 44 units makes a dot
    EXPECT_EQ(count_of(0), 0x2Fu);
    timers_write(reg(1, 0), 0x40);
    EXPECT_EQ(snapshot()[7], 0x10u) << "counter 1 holds its written count";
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
        {"dot-clock accumulator of a whole longest dot", 52,
         [](std::array<u8, 52> &b) { put32(b, 40, video_units_per_longest_dot()); }},
        {"hblank accumulator 2146", 52, [](std::array<u8, 52> &b) { put32(b, 44, 2146); }},
        {"huge accumulator", 52, [](std::array<u8, 52> &b) { put32(b, 48, 0xFFFFFFFF); }},
        {"a reset pending and a clock held at once", 52, [](std::array<u8, 52> &b) { b[7] = 0x09; }},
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
    b[7] = 0xC0;  // bits 6-7 of the clock flags
    b[26] = 0xA8;  // bits 3-7 of the one-shot flags
    b[27] = 0xAA;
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
    EXPECT_EQ(count_of(0), 2000u - hblank_at(0) - 1 + 10) << "still free, though a fresh field starts";

    SetUp();
    b = snapshot();
    put32(b, 12, 0x0100);  // counter 1 on horizontal blanks
    put32(b, 44, 2145);    // with the older accumulator
    ASSERT_EQ(timers_snapshot_read(b.data(), 52), 1);
    EXPECT_EQ(snapshot()[44], 0u) << "dropped";
}

// ---- driven by the cycle module ----------------------------------------------------------

TEST_F(TimersTest, TheCycleModuleStepsTheCounters) {
    setup_counter(2, 0x0058, 1000);  // events at 1,001, then every 1,002 cycles
    psx_devices_mmio_sync();  // as the register writes would have
    psx_advance_cycles(1);
    EXPECT_EQ(psx_cycles_next_service_cycle() - psx_cycle_count, 1000u) << "the service point is the counter's target";
    psx_advance_cycles(5008);
    EXPECT_EQ(g_timer_irq_fired[2], 5u);
    EXPECT_TRUE(line_raised(2));
    EXPECT_EQ(psx_read_half(0x1F801120), 1000u) << "read through the memory map after syncing: the target";
}

}  // namespace
