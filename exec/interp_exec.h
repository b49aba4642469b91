// Instruction executor: runs R3000A instructions of guest code that has no
// usable translation, with the same timing, accessors and store pc as the
// translated code, executing branch delay slots itself and handing calls to
// native code; one at a time, or as the interpreter's runs.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// One instruction at pc whose word the caller fetched. *next is set to pc + 4
// first. 0: completed, continue at *next (a native call may have moved it to
// its return address). 1: control was transferred and the next address is in
// the context's pc, or the instruction (or a delay slot it ran) was
// unsupported: the caller tests g_unsupported_seen first. The executor never
// returns 0 with g_unsupported_seen newly set.
int exec_one_fetched(CPUState *ctx, u32 pc, u32 word, u32 *next);

// One interpreter run (the loop of dirty_ram_dispatch) from target, which the
// caller has found fetchable and word-aligned, until it must leave: the
// caller's return point, a hand-back (a clean page, or nothing to fetch), a
// control transfer the dispatcher must see, a call bail, a shard hand-off, an
// unsupported instruction or the instruction guard. pc then holds where
// execution continues (set by the run's last interrupt check).
struct ExecRun {
    u32 target;
    u32 ret;         // the caller's return address, 0 = none
    int all;         // interpret-all mode
    int watch_boot;  // interpret-all before game start: leave at the shell and game entries
    u32 game_entry;  // physical game entry address, 0 = none
    u64 n;           // out: instructions run (delay slots not counted)
    u32 at;          // out, EXEC_RUN_GUARD: the address reached
};
enum ExecRunEnd : int {
    EXEC_RUN_NOTHING = 0,        // the first instruction was unsupported
    EXEC_RUN_LEFT = 1,           // pc holds the next address
    EXEC_RUN_LEFT_NO_CHAIN = 2,  // left after a call bail or a shard hand-off
    EXEC_RUN_UNSUPPORTED = 3,    // an unsupported instruction after the first
    EXEC_RUN_GUARD = 4,          // 1,000,000 instructions: yield at run->at
};
int exec_run(CPUState *ctx, ExecRun *run);

// Host bytes of the 4 KiB page holding a guest address that code can be
// fetched from: a RAM mirror or the BIOS image (null elsewhere, and in KSEG2).
const u8 *exec_code_page(u32 addr);

// The latest unsupported instruction (the caller of a run clears the flag):
// its address, word and reason text ("control-transfer in delay slot"; words
// that are no operation raise the console's exceptions instead).
extern int g_unsupported_seen;
extern u32 g_unsupported_pc;
extern u32 g_unsupported_insn;
extern const char *g_unsupported_reason;
// Unsupported instructions met, in every caller.
extern u64 g_dirty_ram_aborts;

// Runs keep the register names of the words they execute in a cache beside
// RAM and the BIOS image (on by default); off, each step derives them from the
// word. Either way the same cycles and scoreboard result (tests compare).
void interp_exec_set_decoded_cache(int on);

// Test support: the record and the counter cleared.
void interp_exec_reset_for_tests();
