// BIOS high-level emulation tests: a fake event control block table in guest
// RAM and a fixture that calls B0 functions as the dispatcher's hook would.
#pragma once

#include <gtest/gtest.h>

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

constexpr u32 TABLE = 0x80070000u;  // the fake event table
constexpr u32 ENTRIES = 16;
constexpr u32 RA = 0x80012344u;
constexpr u32 SP = 0x801FFF00u;

inline u32 word(u32 a) { return psx_read_word(a); }
inline u32 field(u32 i, u32 off) { return word(TABLE + 28 * i + off); }

inline void set_entry(u32 i, u32 cls, u32 status, u32 spec, u32 mode, u32 handler) {
    const u32 e = TABLE + 28 * i;
    psx_write_word(e + 0, cls);
    psx_write_word(e + 4, status);
    psx_write_word(e + 8, spec);
    psx_write_word(e + 12, mode);
    psx_write_word(e + 16, handler);
}

class BiosHleFixture : public ::testing::Test {
protected:
    // The machine the test starts from.
    virtual void reset_machine() = 0;

    CPUState ctx;

    void SetUp() override {
        reset_machine();
        bios_hle_reset_for_tests();
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = SP;
        ctx.gpr[31] = RA;
        psx_write_word(0xA0000120u, TABLE);
        psx_write_word(0xA0000124u, ENTRIES * 28);
    }
    void TearDown() override {
        bios_hle_reset_for_tests();
        memory_set_sr_ptr(nullptr);
    }

    // Calls B0 function f as the hook would see it; returns the hook's answer
    // and the cycles it charged.
    int b0(u32 f, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u64 *cycles = nullptr) {
        ctx.gpr[9] = f;
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        const u64 before = psx_get_cycle_count();
        int r = bios_hle_dispatch(&ctx, 0xB0);
        if (cycles) *cycles = psx_get_cycle_count() - before;
        return r;
    }

    const BiosHleCallRecord &last_record() {
        const BiosHleCallRecord *r = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
        EXPECT_NE(r, nullptr);
        return *r;
    }
};
