// Interpreter dispatch for guest code in changed or unlisted RAM, the runs of
// the instruction executor, the hand-off between interpreted and native code,
// and the interpret-all mode that stands in for missing translated code.
#pragma once

#include <cstddef>

#include "core/dirty_ram.h"  // the executed-code bitmaps
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/psx_types.h"

struct CPUState;

inline constexpr u32 DIRTY_RAM_PC_TABLE_SLOTS = 1u << 18;
inline constexpr u32 DIRTY_RAM_PC_TABLE_PROBES = 128;
inline constexpr u64 DIRTY_RAM_INSN_GUARD = 1000000;
inline constexpr u32 DIRTY_RAM_XSUM_SIZE = 512;
inline constexpr u32 DIRTY_RAM_XDET_SIZE = 16384;

// Runs a target that has no usable translation (changed or unlisted RAM): the
// translated game function after all, an overlay shard, or the interpreter.
// 0 = nothing ran; 1 = the target ran and pc holds the next guest address (0
// meaning "returned"). ret is the caller's return address, 0 when none.
int dirty_ram_dispatch(CPUState *ctx, u32 target, u32 ret);

// Interpret-all: the stand-in for missing translated code. On while the BIOS
// table is empty, or when PSX_INTERPRET_ALL is set (first character not '0').
// The interpreter then runs any RAM (every mirror) or BIOS ROM address, never
// hands back at a clean page, follows calls flat, and leaves a run only where
// the dispatcher must act. Interrupt delivery asks this to accept RAM and ROM
// resume addresses as EPC.
int psx_interpret_all_active();

// Modes, read by the event ring and the debug server's phase sampler: 1 while
// a dispatch of this module runs. The execution phase itself is g_exec_phase
// (exec/dispatch.h).
int dirty_ram_interp_is_active();
int psx_exec_phase();
// g_dirty_interp_active and g_mixed_depth (native calls made from interpreted
// code that are still running) live in core/exec_state.h.
// Where the latest run handed back (to tell chained entries from new ones).
extern u32 g_dirty_interp_chain_target;

// Published while the interpreter calls the interrupt check (both live in
// core/interrupts.h): g_dirty_safe_resume_pc, the guest address at which
// interpretation continues (exception delivery's resume address), and
// g_cosim_dirty_pump_site, the site (1 control transfer, 2 return address,
// 3 hand-back, 4 instruction guard, 5 after a native call, 6 exit pump,
// 7 precise slicer).
enum : int {
    DIRTY_PUMP_TRANSFER = 1,
    DIRTY_PUMP_RETURN = 2,
    DIRTY_PUMP_HANDBACK = 3,
    DIRTY_PUMP_GUARD = 4,
    DIRTY_PUMP_NATIVE_CALL = 5,
    DIRTY_PUMP_EXIT = 6,
    DIRTY_PUMP_SLICER = 7,
};

// Decoding: whether a word looks like an instruction the executor knows
// (callers rule out 0xFFFFFFFF and 0xFFFFFFFD first), and the word at a
// physical address (RAM, any mirror, or the BIOS image; 0 elsewhere).
int dirty_ram_word_looks_decodable(u32 word);
u32 fetch_word(u32 phys);

// Native hand-off for the executor's calls: one translated game function
// (1 = it ran, pc = its next address); a nested dispatch of a guest call that
// continues at ret (0 = continue, *next = ret; 1 = leave with pc); the check
// that a native call came back to ret with stack pointer sp (0 = it did, 1 =
// the call bail was raised); an interrupt check at a boundary (1 = leave).
int interp_enter_compiled(CPUState *ctx, u32 target);
int dispatch_nonlocal_call(CPUState *ctx, u32 target, u32 ret, u32 *next);
int psx_call_contract(CPUState *ctx, u32 ret, u32 sp);
int dirty_ram_pump_boundary(CPUState *ctx, u32 address, int site);
// A full interrupt check with address published as the resume address and the
// site code (no same-cycle test); the resume address is withdrawn afterwards.
void dirty_ram_pump_unconditional(CPUState *ctx, u32 address, int site);
// The instructions run as of the latest interrupt check the interpreter made
// (the instruction guard's pumps measure their gap from it).
extern u64 g_dirty_last_pump_insns;

// Counters for the debug server and crash reports.
extern u64 g_dirty_window_dispatches;
extern u64 g_dirty_ram_insns_run;
extern u64 g_dirty_ram_blocks_run;
extern u64 g_dirty_ram_guard_yields;
extern u64 g_dirty_ram_native_handoffs;
extern u64 g_dirty_ram_unsupported_midblock;
extern u64 g_dirty_pump_count;
extern u64 g_dirty_pump_max_gap_insns;
extern u64 g_async_rfe_fire_count;
extern u64 g_sentinel_reach_dirty;

// The run that stopped on an unsupported instruction or the instruction guard.
extern u32 g_dirty_ram_last_unsupported_entry;
extern u32 g_dirty_ram_last_unsupported_entry_ra;
extern u32 g_dirty_ram_last_unsupported_entry_sp;
extern u64 g_dirty_ram_last_unsupported_insns;
extern u32 g_dirty_ram_last_unsupported_pc;
extern u32 g_dirty_ram_last_unsupported_insn;
extern const char *g_dirty_ram_last_unsupported_reason;

// Runs that ended with pc 0: all counted, the first one latched.
extern u64 g_pczero_count;
extern int g_pczero_latched;
extern u32 g_pczero_addr;
extern u32 g_pczero_ra;
extern int g_pczero_in_exc;
extern u32 g_pczero_dirty_safe;

// Entry table: counts per entry address (it decides nothing).
struct DirtyRamPcSlot {
    u32 addr;  // physical entry address, 0 = free
    u64 entries;
    u64 insns;
    u64 unchained;
};
extern DirtyRamPcSlot g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];
const DirtyRamPcSlot *dirty_ram_pc_table_find(u32 phys);

// Instruction-log freeze: set when the instruction log freezes (a dispatch
// below physical 0x40, or the nth interpreted entry at the armed address);
// stops the armed call trace.
extern int g_insn_log_frozen;
extern u32 g_insn_freeze_addr;
extern u32 g_insn_freeze_nth;
extern u32 g_insn_freeze_count;

// Latest-record logs: each keeps only its newest record and a count of the
// records written (the record's seq is that count when it was written). The
// instruction record is written by dirty_ram_log_marker; nothing in the
// runtime writes the block or flow record, whose counts stay 0.
struct DirtyRamInsnLog {
    u64 seq;
    u32 pc, insn, next_pc, target;
    u32 before_s0, after_s0;
    u32 sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2;
    u32 current_tcb, task_ptr, task_mode, task_submode;
    u32 frame, transferred;
};
struct DirtyRamBlockLog {
    u64 seq;
    u32 target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
struct DirtyRamFlowLog {
    u64 seq;
    u32 pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern u64 g_dirty_ram_insn_log_seq;
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern u64 g_dirty_ram_block_log_seq;
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern u64 g_dirty_ram_flow_log_seq;
// Unless the log is frozen: replaces the instruction record with one holding
// pc, value in the instruction word's place, sp and the current frame (every
// other field 0) and counts it.
void dirty_ram_log_marker(u32 pc, u32 value, u32 sp);

// Controls the debug server stores for the instruction log (an address gate, a
// freeze target, a watched return-address value), and the register snapshots
// it reports for a freeze and for a load of the watched value. Only the debug
// server reads or writes them; no snapshot is taken by the runtime.
extern u32 g_insn_gate_lo;
extern u32 g_insn_gate_hi;
extern u32 g_insn_freeze_on_target;
extern u32 g_ra_load_watch;
extern int g_freeze_snap_valid;
extern u32 g_freeze_snap_pc;
extern u32 g_freeze_snap_insn;
extern u32 g_freeze_snap_tcb;
extern u32 g_freeze_snap_gpr[32];
extern int g_ra_load_snap_valid;
extern u32 g_ra_load_snap_pc;
extern u32 g_ra_load_snap_insn;
extern u32 g_ra_load_snap_before_ra;
extern u32 g_ra_load_snap_srcaddr;
extern u32 g_ra_load_snap_gpr[32];

// Per-frame counts at two fixed game addresses (dispatches of 0x8001A954 and
// 0x80046264, native calls of 0x8001A954 from interpreted code).
struct DirtyRamSiteHist {
    u32 frame;
    u32 count;
    u64 cycle;
};
struct DirtyRamSiteRecord {
    u32 max_per_frame;
    u32 cur_frame;
    u32 cur_count;
    u32 hist_n;  // entries written (the newest 32 are kept)
    DirtyRamSiteHist hist[32];
};
extern DirtyRamSiteRecord g_site_dd954;
extern DirtyRamSiteRecord g_site_dd264;
extern DirtyRamSiteRecord g_site_interp;
int dirty_ram_re954_json(char *buf, size_t size);

// Boundary probe: crossings between interpreted and translated code at six
// watched call targets, per frame and per call (rings allocated on first use;
// null until then). kind: 0 JAL, 1 JALR, 2 JR, 3 J, 4 DD, 5 BR, 6 RES.
struct DirtyRamXsum {
    u32 frame;
    u32 crossings;
    u32 crossings_954;
    u32 depth;
    u32 stack_kib;
    u64 cycles;
};
struct DirtyRamXdet {
    u32 frame;
    u64 cycle;
    u32 source_pc;
    u32 target;
    u32 arg;
    u32 sp;
    u32 ra;
    u32 stack_kib;
    u32 istat;
    u32 imask;
    u16 depth;
    u8 tag;   // 6
    u8 kind;  // kind + 20
};
extern DirtyRamXsum *g_xsum;
extern u64 g_xsum_seq;
extern DirtyRamXdet *g_xdet;
extern u64 g_xdet_seq;
extern i32 g_xprobe_warmup;
void dirty_ram_xprobe_arm(i32 frame_trip, i32 stk_kb, i32 warmup);
void dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 source_pc, int kind);
int dirty_ram_xprobe_json(char *buf, size_t size);

// Test support: every value back to its start-of-process state (switches are
// read again, rings freed); interpret-all forced on (1), or left to the
// switch and the tables (0).
void dirty_ram_interp_reset_for_tests();
void dirty_ram_interp_force_interpret_all(int on);
