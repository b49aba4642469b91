// Parity trace: follows one guest thread through thread-switch events. Each
// event records the thread's saved exception pc and state word from its
// thread control block (TCB) in guest RAM, and the current value and last
// writer of up to six watched guest words. A trigger address freezes the
// trace the first time an event targets it, so the ring keeps the history
// leading up to that moment.
//
// Off unless armed (the host arms it from PSX_PARITY_TRACE, a client with
// "parity_ctl"). The function tracer and the scheduler feed the events, the
// memory map's store path the write notes: both test one flag inline when the
// trace is off. Emulation thread only, no locks; the ring's storage (131,072
// records of 200 bytes) is allocated at its first record.
#pragma once

#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "core/psx_types.h"

enum : int {
    PARITY_DISPATCH = 0,
    PARITY_CHANGETHREAD = 1,
    PARITY_RFE = 2,
    PARITY_YIELD = 3,
    PARITY_SAVE = 4,
    PARITY_RESTORE = 5,
    PARITY_TRIGGER = 6,
};

inline constexpr u32 PARITY_RING_SIZE = 131072;
inline constexpr int PARITY_WATCH_MAX = 6;

// One event (also the layout of the read ring's records).
struct ParityEvent {
    u64 seq;
    u32 frame;
    u32 kind;
    u64 cycle;
    u32 cur_tcb;
    u32 pc, ra, sp;
    u32 epc;     // the watched TCB's saved exception pc (0 without a watched TCB)
    u32 state;   // the watched TCB's state word
    u32 target;
    u32 w[PARITY_WATCH_MAX];     // the watched words' values
    u32 wwpc[PARITY_WATCH_MAX];  // each watched word's last writer: pc,
    u64 wwcy[PARITY_WATCH_MAX];  // host cycle,
    u32 wwf[PARITY_WATCH_MAX];   // frame,
    u32 wwt[PARITY_WATCH_MAX];   // and the current TCB at the time
};

static_assert(sizeof(ParityEvent) == 200, "a dump's record buffer takes 200 bytes per record");

// Reads a guest word without side effects.
typedef u32 (*ParityReadFn)(void *user, u32 guest_address);

// ---- switches read inline by the hot paths -----------------------------------------------

// Armed flag (g_parity_trace_armed, core/psx_scheduler.h, which reports its
// thread switches while it is set); and "write notes wanted" (armed, not
// frozen, a word watched): g_parity_write_notes lives with the memory map
// (core/memory.h), which calls parity_trace_note_write_body for RAM stores
// while it is set.

// ---- configuration ----------------------------------------------------------------------

// Watched TCB (0: every thread), trigger target (0: none), the offsets of the
// saved exception pc and of the state word inside a TCB, and up to six watched
// guest words (count clamped to 0..6; missing entries become 0). Clears the
// last-writer records and the read ring's sequence; the event ring and the
// flags stay.
void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watch, int count);
void parity_trace_arm(int on);
// Sequence 0, unfrozen, both rings zeroed, last writers and last TCB cleared.
void parity_trace_reset();
inline int parity_trace_is_armed() { return g_parity_trace_armed; }
int parity_trace_is_frozen();
u64 parity_trace_total();
u64 parity_trace_reads_total();

// ---- recording --------------------------------------------------------------------------

// One event while armed and not frozen: the current TCB comes from the BIOS
// process table through read (word at 0x108, then the word it points to); an
// event of another thread than the watched TCB is dropped. The event whose
// target equals the trigger is stored as kind "trigger" and freezes the trace.
void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, ParityReadFn read, void *user);
// A guest write of size bytes (0 counts as 1) at addr: each watched word it
// overlaps (compared physically) gets pc, the host cycle and frame and the
// last seen TCB as its last writer.
void parity_trace_note_write_body(u32 addr, u32 size, u32 pc);
inline void parity_trace_note_write(u32 addr, u32 size, u32 pc) {
    if (PSX_UNLIKELY(g_parity_write_notes)) parity_trace_note_write_body(addr, size, pc);
}
// A read of a watched word into the read ring (nothing calls it).
void parity_trace_note_read(u32 addr, u32 value, u32 pc);

// ---- readers ----------------------------------------------------------------------------

// The newest min(count, total, 131,072) records, oldest first; how many were
// copied (0 for a null out or count 0).
u32 parity_trace_get(ParityEvent *out, u32 count);
u32 parity_trace_reads_get(ParityEvent *out, u32 count);
// "dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"; "?".
const char *parity_kind_str(u32 kind);

// Test support: configuration, flags and rings back to the start (storage freed).
void parity_trace_reset_for_tests();
