// The register restore decision after an interrupt handler: every row of its
// table (by restore mode, escape reason, EPC, pc and the threads before and after).
#include <gtest/gtest.h>

#include "core/interrupts.h"

// Runs a table of inputs through interrupts_restore_decision and compares the three flags it
// returns. Reason 3 restores in all three modes and leaves pc alone, while a sentinel EPC with an
// unchanged, nonzero thread also asks for pc to be cleared. The modes differ when EPC equals pc:
// mode 1 accepts it across threads, mode 2 needs the same thread, and mode 0 refuses it.
TEST(InterruptsRestoreDecision, EveryRowOfTheTable) {
    // T1 and T2 only need to be different and nonzero. E also appears as E | 0xA0000000, which is
    // 0xA0010040, so the match has to ignore the segment bits.
    const u32 S = PSX_EXCEPTION_SENTINEL, E = 0x80010040, T1 = 0x80003100, T2 = 0x800031C0;
    struct Row {
        int mode;
        u32 reason, epc, pc, before, after;
        int restore, clear_pc, same_thread;
        const char *row;
    } rows[] = {
        {1, 3, S, 0, T1, T1, 1, 0, 0, "1: R = 3"},
        {1, 1, 0, 0, T1, T1, 0, 0, 0, "1: EPC = 0"},
        {1, 1, S, 0, T1, T1, 1, 1, 1, "1: sentinel, same thread, R = 1"},
        {1, 2, S, 0, T1, T1, 1, 1, 1, "1: sentinel, same thread, R = 2"},
        {1, 1, E, E | 0xA0000000u, T1, T2, 1, 0, 1, "1: same pc (other thread)"},
        {1, 1, E, 0x80020000, T1, T1, 0, 0, 0, "1: otherwise"},
        {1, 1, S, 0, T1, T2, 0, 0, 0, "1: sentinel, other thread"},
        {1, 0, S, 0, 0, 0, 0, 0, 0, "1: sentinel, no thread"},
        {2, 3, E, 0, T1, T2, 1, 0, 0, "2: R = 3"},
        {2, 1, 0, 0, T1, T1, 0, 0, 0, "2: EPC = 0"},
        {2, 2, S, 0, T1, T1, 1, 1, 1, "2: sentinel, same thread, R = 2"},
        {2, 1, E, E, T1, T1, 1, 0, 1, "2: same pc and same thread"},
        {2, 1, E, E, T1, T2, 0, 0, 0, "2: same pc, other thread"},
        {2, 1, E, 0x80020000, T1, T1, 0, 0, 0, "2: otherwise"},
        {0, 3, E, 0, T1, T2, 1, 0, 0, "0: R = 3"},
        {0, 1, S, 0, T1, T1, 1, 1, 1, "0: sentinel, same thread, R = 1"},
        {0, 1, E, E, T1, T1, 0, 0, 0, "0: same pc is not enough"},
        {0, 1, 0, 0, T1, T1, 0, 0, 0, "0: otherwise"},
    };
    for (const Row &r : rows) {
        IrqRestoreDecision d = interrupts_restore_decision(r.mode, r.reason, r.epc, r.pc, r.before, r.after);
        EXPECT_EQ(d.restore, r.restore) << r.row;
        EXPECT_EQ(d.clear_pc, r.clear_pc) << r.row;
        EXPECT_EQ(d.same_thread, r.same_thread) << r.row;
    }
}
