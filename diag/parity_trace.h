// Parity trace: guest thread events with watched words, and their last writers.
#pragma once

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

// Reads a guest word without side effects.
typedef u32 (*ParityReadFn)(void *user, u32 guest_address);

int parity_trace_is_armed();
void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, ParityReadFn read, void *user);
void parity_trace_note_write(u32 offset, int width, u32 pc);

// Arming: thread control block and trigger addresses, the offsets of the saved
// exception pc and of the state word inside a thread control block, and up to
// six watched guest words.
void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watch, int count);
void parity_trace_arm(int on);
