// The fiber layer: conversion of the main thread, switching between fibers
// whose stacks keep their frames, the refusals (destroying the running or the
// main fiber), and the guard page below a fiber's stack.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/psx_fiber.h"

namespace {

struct PingPong {
    PsxFiber *main;
    PsxFiber *self;
    std::vector<std::string> *log;
    const char *name;
};

// Runs forever: logs, goes back to main, and counts in a local that must
// survive the switches.
void ping_entry(void *param) {
    PingPong *p = static_cast<PingPong *>(param);
    int local = 0;
    for (;;) {
        p->log->push_back(std::string(p->name) + std::to_string(++local));
        psx_fiber_switch(p->main);
    }
}

// On a thread of its own: a thread is converted once for good, and the test
// thread may have been converted by an earlier test.
TEST(PsxFiber, ConversionIsIdempotentAndCurrentIsNullBefore) {
    std::thread([] {
        EXPECT_EQ(psx_fiber_current(), nullptr);
        EXPECT_EQ(psx_fiber_create(65536, ping_entry, nullptr), nullptr) << "no fibers before conversion";
        PsxFiber *main = psx_fiber_convert_thread();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(psx_fiber_convert_thread(), main);
        EXPECT_EQ(psx_fiber_current(), main);
        psx_fiber_switch(main);  // to itself: nothing
        psx_fiber_switch(nullptr);
        psx_fiber_destroy(main);  // refused
        psx_fiber_destroy(nullptr);
        EXPECT_EQ(psx_fiber_current(), main);
    }).join();
}

TEST(PsxFiber, SwitchesKeepEachFibersFrames) {
    PsxFiber *main = psx_fiber_convert_thread();
    std::vector<std::string> log;
    PingPong a{main, nullptr, &log, "a"}, b{main, nullptr, &log, "b"};
    a.self = psx_fiber_create(256 * 1024, ping_entry, &a);
    b.self = psx_fiber_create(256 * 1024, ping_entry, &b);
    ASSERT_NE(a.self, nullptr);
    ASSERT_NE(b.self, nullptr);
    for (int i = 0; i < 3; ++i) {
        psx_fiber_switch(a.self);
        EXPECT_EQ(psx_fiber_current(), main);
        psx_fiber_switch(b.self);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));
    psx_fiber_destroy(a.self);
    psx_fiber_destroy(b.self);
}

// Recurses with a frame that stays live until the stack runs out (the limit
// is far beyond any fiber stack).
volatile int g_depth_limit = 1 << 30;
int deep(int n) {
    volatile char frame[1024];
    frame[0] = (char)n;
    if (n >= g_depth_limit) return 0;
    return deep(n + 1) + frame[0];
}

void overflow_entry(void *) { deep(0); }

TEST(PsxFiberDeathTest, OverflowHitsTheGuardPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            psx_fiber_convert_thread();
            PsxFiber *f = psx_fiber_create(64 * 1024, overflow_entry, nullptr);
            if (f) psx_fiber_switch(f);
        },
        "");
}

}  // namespace
