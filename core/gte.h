// Geometry transformation engine (COP2).
#pragma once

#include "core/cpu_state.h"
#include "core/psx_types.h"

// Entry points of translated code, the interpreter and overlay shards.
// Commands charge their own latency; register moves do not wait (the callers
// stall on the GTE first).
extern "C" {
void gte_execute(CPUState *ctx, u32 cmd);  // cmd: the 25-bit COP2 command field
u32 gte_read_data(const CPUState *ctx, u32 reg);   // MFC2, SWC2
u32 gte_read_ctrl(const CPUState *ctx, u32 reg);   // CFC2
void gte_write_data(CPUState *ctx, u32 reg, u32 value);  // MTC2, LWC2
void gte_write_ctrl(CPUState *ctx, u32 reg, u32 value);  // CTC2
// After an SWC2 has stored data register reg at address.
void gte_precision_store_word(u32 address, u32 reg);
}

// Called by every guest store: forgets a remembered precise vertex stored there.
void gte_precision_invalidate_word(u32 address);
