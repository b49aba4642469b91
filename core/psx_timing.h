// Instruction timing: what each guest instruction costs. One cycle per
// instruction unless it runs in the shadow of an outstanding load (the
// load-delay scoreboard), region latencies charged by the cycle-costed loads,
// multiply/divide and GTE completion times with stalls on early reads.
#pragma once

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/psx_types.h"
#include "exec/lockstep.h"

// Cycle-costed loads and the other entry points translated code calls, with
// their exact C names and arguments. names is the mask of the registers the
// instruction names (for a load: the base register only).
extern "C" {
u32 psx_cyc_load_word(CPUState *ctx, u32 addr, u32 rt, u32 names);
u32 psx_cyc_load_half(CPUState *ctx, u32 addr, u32 rt, u32 names);
u32 psx_cyc_load_byte(CPUState *ctx, u32 addr, u32 rt, u32 names);
u32 psx_cyc_lwc2_read(CPUState *ctx, u32 addr);
u32 psx_mult_latency_s(u32 x);
u32 psx_mult_latency_u(u32 x);
void psx_muldiv_set(CPUState *ctx, u32 cycles);
void psx_muldiv_stall(CPUState *ctx);
void psx_gte_stall(CPUState *ctx);
void psx_gte_read(CPUState *ctx, u32 rt);
}

// The word load's timing without reading memory (load accelerator).
void psx_cyc_load_word_timing_only(CPUState *ctx, u32 addr, u32 rt, u32 names);

// GTE command completion: latency of a command, and marking the GTE busy.
u32 psx_gte_cmd_latency(u32 cmd);
void psx_gte_set(CPUState *ctx, u32 cycles);

// Tables: MULT/MULTU cost by leading zeros of (operand | 0x400), and each GTE
// command's cycle count minus 1.
extern const u8 PSX_MULT_TAB24[33];
extern const u8 PSX_GTE_LAT_M1[64];

// Switches, each decided once: PSX_LOAD_DELAY (scoreboard and load
// latencies), PSX_MMIO_WAIT (per-device I/O latencies), PSX_POLL_PROOF (extra
// cycles after each load's latency).
int psx_load_delay_enabled();
int psx_mmio_wait_enabled();
long psx_poll_proof_cycles();
// Test support: forget the decided switches so the next use reads them again.
void psx_timing_reset_for_tests();

// The scoreboard step the runtime's own callers (interpreter, vector-stub
// emulation) take before an instruction that is not a GPR load: use up one
// cycle of load shadow or charge one cycle (no time during a lockstep
// replay), end the shadow of every named register, and record the previous
// instruction's load as shadow credit.
static inline void psx_scoreboard_step(CPUState *ctx, u32 names) {
    u8 &credit = ctx->load_delay[ctx->delay_index];
    if (credit) credit--;
    else if (!g_ls_replay_active) psx_charge_cycles(1);
    for (u32 m = names & ~1u; m; m &= m - 1) ctx->load_delay[__builtin_ctz(m)] = 0;
    u8 pending = ctx->pending_load_reg;
    ctx->load_delay[pending] = (u8)ctx->pending_load_latency;
    ctx->delay_index |= pending & 31;
    ctx->last_load_reg = pending;
    ctx->pending_load_reg = 32;
}
