// Instruction timing: what each guest instruction costs. One cycle per
// instruction unless it runs in the shadow of an outstanding load (the
// load-delay scoreboard), region latencies charged by the cycle-costed loads,
// multiply/divide and GTE completion times with stalls on early reads.
#pragma once

#include <cstring>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/exec_state.h"
#include "core/psx_cycles.h"
#include "core/psx_types.h"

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

// The latency of a GPR load from RAM, in cycles: a load that follows a load
// takes 7 cycles in all.
inline constexpr u32 PSX_RAM_LOAD_LATENCY = 6;

// 1 while a RAM load may charge its whole time in one add: the scoreboard
// is on and no poll-proof cycles are set, both switches decided.
extern int g_psx_load_at_once;

// A read of guest RAM at addr, its last byte at most at offset last_offset,
// that no hook can be interested in: it may go straight to guest RAM.
static inline bool psx_direct_ram_ok(u32 addr, u32 last_offset) {
    return addr < 0xC0000000u && (addr & 0x1F800000u) == 0 && (addr & 0x1FFFFFu) <= last_offset && !g_ls_mode &&
           g_dma_exec_depth == 0 && !g_ds_recording && !g_ram_read_watch_active;
}

// A RAM load (latency lat) outside a replay charges its step, its pre-charge
// and its latency in one add when the count stays at or below the fast limit
// after all of them: charging them one by one would then take the plain add
// every time, so the count ends the same. false, with nothing charged,
// otherwise.
static inline bool psx_charge_ram_load_at_once(const CPUState *ctx, u32 lat) {
    if (!g_psx_load_at_once || g_ls_replay_active || g_event_step_conservative) return false;
    const u32 n = (ctx->load_delay[ctx->delay_index] ? 0u : 1u) + (ctx->pending_load_reg == 32 ? 2u : 0u) + lat;
    const u64 c = psx_cycle_count + n;
    if (c > g_psx_cycle_fast_limit || c < psx_cycle_count) return false;
    psx_cycle_count = c;
    return true;
}

// A GPR load's scoreboard work before its latency: its step (spend a cycle
// of shadow, or charge one unless it is charged already or a replay runs),
// the end of the named registers' shadows, then of any outstanding shadow.
// Nothing is left pending; the register that was is returned.
static inline u32 psx_load_step(CPUState *ctx, u32 rt, u32 names, bool charged) {
    u8 &credit = ctx->load_delay[ctx->delay_index];
    if (credit) credit--;
    else if (!charged && !g_ls_replay_active) psx_charge_cycles(1);
    for (u32 m = names & ~1u; m; m &= m - 1) ctx->load_delay[__builtin_ctz(m)] = 0;
    const u32 prev = ctx->pending_load_reg;
    if (prev == rt) {
        ctx->load_delay[0] = (u8)ctx->pending_load_latency;
        ctx->last_load_reg = 0;
        ctx->load_delay[ctx->delay_index] = 0;
    } else {
        ctx->load_delay[prev] = (u8)ctx->pending_load_latency;
        ctx->last_load_reg = (u8)prev;
        ctx->load_delay[ctx->delay_index | (prev & 31)] = 0;
    }
    ctx->pending_load_reg = 32;
    ctx->delay_index = 0;
    return prev;
}

// The common case of psx_cyc_load_word/half/byte (size 4, 2 or 1) in line:
// a direct read of guest RAM (ram: its host bytes) whose time can be charged
// at once. Its value goes to *v; false, with nothing done, when the load
// needs the full path.
static inline bool psx_cyc_load_ram(CPUState *ctx, const u8 *ram, u32 addr, u32 rt, u32 names, u32 size, u32 *v) {
    if (!psx_direct_ram_ok(addr, 0x200000u - size) || !psx_charge_ram_load_at_once(ctx, PSX_RAM_LOAD_LATENCY))
        return false;
    psx_load_step(ctx, rt, names, true);
    ctx->pending_load_latency = (i32)PSX_RAM_LOAD_LATENCY;
    ctx->pending_load_reg = (u8)rt;
    u32 x = 0;
    std::memcpy(&x, ram + (addr & 0x1FFFFFu), size);
    *v = x;
    return true;
}

// The load times of the devices on the external bus (BIOS ROM, expansion
// regions, SPU, CD-ROM), derived from the memory-control registers (the 9
// words at 0x1F801000): the memory map calls it whenever one of them changes.
void psx_timing_set_bus(const u32 *mem_ctrl);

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
