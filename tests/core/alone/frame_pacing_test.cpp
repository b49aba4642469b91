// Host frame pacer on a fake clock: first call, late calls, the resync after
// twelve periods, and the split between sleeping and spinning.
#include <gtest/gtest.h>

#include <vector>

#include "core/frame_pacing.h"

namespace {

// A microsecond counter that moves only when read (by `per_read` ticks, as a
// spinning loop would see it) or slept on.
struct FakeClock {
    u64 now = 1000000;
    u64 freq = 1000000;
    u64 per_read = 0;
    u64 reads = 0;
    std::vector<u32> sleeps;
};

FakeClock g_clock;

const FramePacerClock k_fake = {
    [](void *) {
        g_clock.reads++;
        u64 v = g_clock.now;
        g_clock.now += g_clock.per_read;
        return v;
    },
    [](void *) { return g_clock.freq; },
    [](void *, u32 ms) {
        g_clock.sleeps.push_back(ms);
        g_clock.now += (u64)ms * g_clock.freq / 1000;
    },
    nullptr,
};

constexpr double PERIOD_MS = 10.0;
constexpr u64 P = 10000;  // one period in fake ticks

class PacerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = FakeClock{};
        frame_pacer_set_clock(&k_fake);
    }
    void TearDown() override { frame_pacer_set_clock(nullptr); }
};

TEST_F(PacerTest, FirstCallStartsTheScheduleWithoutWaiting) {
    u64 deadline = 0;
    frame_pacer_wait(&deadline, PERIOD_MS);
    EXPECT_EQ(deadline, g_clock.now + P);
    EXPECT_TRUE(g_clock.sleeps.empty());
    EXPECT_EQ(g_clock.reads, 1u);
}

TEST_F(PacerTest, LateCallsReturnAtOnceAndAdvanceOnePeriodEach) {
    struct Case {
        const char *what;
        u64 late;        // ticks past the deadline
        int immediate;   // calls that return without waiting
        bool resync;
    } const cases[] = {
        {"just late", 1, 1, false},
        {"late by 5 periods", 5 * P - 1, 5, false},
        {"late by just under 12 periods", 12 * P - 1, 12, false},
        {"late by 12 periods resyncs", 12 * P, 1, true},
        {"late by 40 periods resyncs", 40 * P, 1, true},
    };
    for (const Case &c : cases) {
        SetUp();
        const u64 start = 5000000;
        u64 deadline = start;
        g_clock.now = start + c.late;
        for (int i = 0; i < c.immediate; ++i) {
            u64 before = deadline;
            frame_pacer_wait(&deadline, PERIOD_MS);
            if (c.resync) {
                EXPECT_EQ(deadline, start + c.late + P) << c.what;
            } else {
                EXPECT_EQ(deadline, before + P) << c.what << ", call " << i;
            }
        }
        EXPECT_TRUE(g_clock.sleeps.empty()) << c.what;
        g_clock.per_read = 1;  // so that the call that has to wait can spin to its deadline
        u64 reads_before_wait = g_clock.reads;
        u64 now_before_wait = g_clock.now;
        frame_pacer_wait(&deadline, PERIOD_MS);  // the next call has to wait
        EXPECT_GT(g_clock.reads - reads_before_wait, 1u) << c.what;
        EXPECT_GT(g_clock.now, now_before_wait) << c.what;
    }
}

TEST_F(PacerTest, SleepsMostOfTheWaitThenSpins) {
    struct Case {
        u64 left;  // ticks before the deadline
        std::vector<u32> sleeps;
    } const cases[] = {
        {3400, {2}},      // 3 ms -> sleep 2, then 1.4 ms of spinning
        {9999, {8}},      // 9 -> 8, then 1.999 ms: 1 -> spin
        {2000, {1}},      // 2 -> 1, then exactly 1 ms: spin
        {1999, {}},       // 1 ms -> spin only
        {1, {}},
    };
    for (const Case &c : cases) {
        SetUp();
        g_clock.per_read = 1;
        u64 deadline = g_clock.now + c.left;
        const u64 target = deadline;
        frame_pacer_wait(&deadline, PERIOD_MS);
        EXPECT_EQ(g_clock.sleeps, c.sleeps) << c.left;
        EXPECT_GE(g_clock.now, target) << c.left << ": returned before the deadline";
        EXPECT_LE(g_clock.now, target + 2) << c.left << ": spun past the deadline";
        EXPECT_EQ(deadline, target + P) << c.left;
    }
}

// A counter without a frequency, or a period that makes no sense (negative,
// beyond any counter), gives a period of 0 ticks: the pacer never sleeps and
// only spins up to a deadline already set.
TEST_F(PacerTest, ZeroTickPeriodsOnlySpin) {
    struct Case {
        u64 freq;
        double period_ms;
    } const cases[] = {{0, PERIOD_MS}, {1000000, 0.0}, {1000000, -16.0}, {1000000, 1e30}};
    for (const Case &c : cases) {
        SetUp();
        g_clock.freq = c.freq;
        g_clock.per_read = 1;
        u64 deadline = g_clock.now + 50;
        const u64 target = deadline;
        frame_pacer_wait(&deadline, c.period_ms);
        EXPECT_TRUE(g_clock.sleeps.empty()) << c.freq << " " << c.period_ms;
        EXPECT_GE(g_clock.now, target) << c.freq << " " << c.period_ms;
        EXPECT_EQ(deadline, target) << c.freq << " " << c.period_ms;
    }
}

TEST_F(PacerTest, SleepRule) {
    struct Case {
        u64 now, deadline, freq, cap;
        u32 ms;
    } const cases[] = {
        {100, 100, 1000000, 10000, 0},      // at the deadline
        {200, 100, 1000000, 10000, 0},      // past it
        {0, 3400, 1000000, 10000, 2},       // 3.4 ms -> 3 -> 2
        {0, 2000, 1000000, 10000, 1},       // 2 ms -> 1
        {0, 1999, 1000000, 10000, 0},       // 1 ms -> 0
        {0, 50000, 1000000, 10000, 9},      // capped at one period
        {0, 1000000, 1000000, 2000000, 999},
        {0, 5000, 0, 5000, 0},              // no frequency
        {0, ~0ull, 1000000000, ~0ull, 4294967295u},  // huge wait: saturates
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.cap), c.ms)
            << c.now << " " << c.deadline << " " << c.freq << " " << c.cap;
}

}  // namespace
