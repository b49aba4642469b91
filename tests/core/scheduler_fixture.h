// The guest thread scheduler's tests: three thread control blocks in the
// kernel's table, and a fixture that catches fatal halts as exceptions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "support/work_dir.h"

constexpr u32 PCB = 0x80003000, TCB0 = 0x80003100, TCB1 = 0x800031C0, TCB2 = 0x80003280;

struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void put_word(u32 addr, u32 w) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4); }
inline u32 get_word(u32 addr) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return w;
}

// Kernel words for a table of three TCBs, TCB0 current.
inline void setup_tcbs() {
    put_word(0x108, PCB);
    put_word(PCB, TCB0);
    put_word(0x110, TCB0);
    put_word(0x114, 3 * PSX_TCB_BYTES);
    put_word(TCB0, PSX_TCB_IN_USE);
    put_word(TCB1, PSX_TCB_IN_USE);
    put_word(TCB2, PSX_TCB_FREE);
}

class SchedulerFixture : public ::testing::Test {
protected:
    // The machine the test starts from; where a fatal halt goes (null: back to
    // the machine's own); what puts the machine back afterwards.
    virtual void reset_machine() = 0;
    virtual void set_halt_hook(void (*hook)(const char *reason)) = 0;
    virtual void restore_machine() {}

    ScopedWorkDir work;
    CPUState ctx{};
    void SetUp() override {
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        reset_machine();
        psx_cpu_state_init(&ctx);
        set_halt_hook([](const char *reason) { throw Halted(reason); });
    }
    void TearDown() override {
        set_halt_hook(nullptr);
        restore_machine();
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
    }
    std::string halt_of(void (*fn)(CPUState *), CPUState *c) {
        try {
            fn(c);
        } catch (const Halted &h) {
            return h.what();
        }
        return "";
    }
};
