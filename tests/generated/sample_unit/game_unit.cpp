// A small game unit written by hand in the form the outside translator emits:
// a function with resume labels that calls another, a loop checked on both
// branch edges, unaligned loads and stores through the unit's own merge
// routines, and the game table with its code ranges.
//
//   80010000  addiu sp, sp, -8       80010040  lui t0, 0x8000
//   80010004  sw ra, 0(sp)           80010044  lwl t1, 0x2004(t0)
//   80010008  jal 0x80010040         80010048  lwr t1, 0x2001(t0)
//   8001000C  addiu a0, zero, 3      8001004C  swl t1, 0x2014(t0)
//   80010010  lw ra, 0(sp)           80010050  swr t1, 0x2011(t0)
//   80010014  addiu sp, sp, 8        80010054  mult a0, a0
//   80010018  addiu v0, v0, -1       80010058  mflo v0
//   8001001C  bgtz v0, 0x80010018    8001005C  jr ra
//   80010020  addiu v1, v1, 1        80010060  div a0, zero
//   80010024  jr ra
//   80010028  nop
#include "exec/guest_abi.h"

static u32 psx_cyc_step(CPUState *ctx, u32 mask) {
    u8 *ld = ctx->load_delay;
    if (ld[ctx->delay_index]) ld[ctx->delay_index]--;
    else psx_advance_cycles(1);
    for (u32 m = mask & ~1u; m; m &= m - 1) ld[__builtin_ctz(m)] = 0;
    u8 pending = ctx->pending_load_reg;
    ld[pending] = (u8)ctx->pending_load_latency;
    ctx->delay_index |= pending & 31;
    ctx->last_load_reg = pending;
    ctx->pending_load_reg = 32;
    return ctx->last_load_reg & 31;
}

static u32 psx_lwl(CPUState *ctx, u32 address, u32 old, u32 rt, u32 mask) {
    return psx_lwl_access(ctx, address, old, rt, mask);
}
static u32 psx_lwr(CPUState *ctx, u32 address, u32 old, u32 rt, u32 mask) {
    return psx_lwr_access(ctx, address, old, rt, mask);
}
static void psx_swl(CPUState *ctx, u32 address, u32 value) { psx_swl_access(ctx, address, value); }
static void psx_swr(CPUState *ctx, u32 address, u32 value) { psx_swr_access(ctx, address, value); }

#define R(n) (1u << (n))

extern "C" {

u64 func_80010000(CPUState *ctx) {
    u32 *r = ctx->gpr;
    switch (ctx->pc) {
    case 0x80010010: ctx->pc = 0; goto L_80010010;
    case 0x80010018: ctx->pc = 0; goto L_80010018;
    case 0x80010024: ctx->pc = 0; goto L_80010024;
    default: break;
    }
    debug_server_log_call_entry(0x80010000);
    if (int s = psx_slice_block(ctx, 0x80010000, 4, 0)) return (u64)s;
    psx_icache_fetch(ctx, 0x80010000);
    psx_cyc_step(ctx, R(29));
    r[29] -= 8;
    psx_cyc_step(ctx, R(29) | R(31));
    g_debug_last_store_pc = 0x80010004;
    ctx->write_word(r[29], r[31]);
    psx_cyc_step(ctx, R(31));
    r[31] = 0x80010010;
    psx_cyc_step(ctx, R(4) | R(0));
    r[4] = 3;
    {
        u32 c = (u32)psx_check_interrupts_at(ctx, 0x80010040);
        ctx->pc = 0x80010040;
        return c;
    }
L_80010010:
    if (int s = psx_slice_block(ctx, 0x80010010, 2, 0)) return (u64)s;
    psx_icache_fetch(ctx, 0x80010010);
    r[31] = psx_cyc_load_word(ctx, r[29], 31, R(29));
    psx_cyc_step(ctx, R(29));
    r[29] += 8;
L_80010018:
    if (int s = psx_slice_block(ctx, 0x80010018, 3, 0)) return (u64)s;
    psx_icache_fetch(ctx, 0x80010018);
    psx_cyc_step(ctx, R(2));
    r[2] -= 1;
    psx_cyc_step(ctx, R(2));
    {
        int taken = (i32)r[2] > 0;
        psx_icache_fetch(ctx, 0x80010020);
        psx_cyc_step(ctx, R(3));
        r[3] += 1;
        if (taken) {
            psx_check_interrupts_at(ctx, 0x80010018);
            goto L_80010018;
        }
        psx_check_interrupts_at(ctx, 0x80010024);
    }
L_80010024:
    if (int s = psx_slice_block(ctx, 0x80010024, 2, 0)) return (u64)s;
    psx_icache_fetch(ctx, 0x80010024);
    psx_cyc_step(ctx, R(31));
    {
        u32 t = r[31];  // read before the delay slot
        psx_cyc_step(ctx, R(0));
        u32 c = (u32)psx_check_interrupts_at(ctx, t);
        ctx->pc = t;
        return c;
    }
}

u64 func_80010040(CPUState *ctx) {
    u32 *r = ctx->gpr;
    debug_server_log_call_entry(0x80010040);
    if (int s = psx_slice_block(ctx, 0x80010040, 9, 0)) return (u64)s;
    psx_icache_fetch(ctx, 0x80010040);
    psx_cyc_step(ctx, R(8));
    r[8] = 0x80000000;
    r[9] = psx_lwl(ctx, r[8] + 0x2004, r[9], 9, R(8));
    r[9] = psx_lwr(ctx, r[8] + 0x2001, r[9], 9, R(8));
    psx_cyc_step(ctx, R(8) | R(9));
    g_debug_last_store_pc = 0x8001004C;
    psx_swl(ctx, r[8] + 0x2014, r[9]);
    psx_icache_fetch(ctx, 0x80010050);
    psx_cyc_step(ctx, R(8) | R(9));
    g_debug_last_store_pc = 0x80010050;
    psx_swr(ctx, r[8] + 0x2011, r[9]);
    psx_cyc_step(ctx, R(4));
    {
        PsxHiLo m = psx_mult(r[4], r[4]);
        ctx->hi = m.hi;
        ctx->lo = m.lo;
        psx_muldiv_set(ctx, psx_mult_latency_s(r[4]));
    }
    psx_cyc_step(ctx, R(2));
    r[2] = ctx->lo;
    psx_muldiv_stall(ctx);
    psx_cyc_step(ctx, R(31));
    {
        u32 t = r[31];
        psx_icache_fetch(ctx, 0x80010060);
        psx_cyc_step(ctx, R(4) | R(0));
        PsxHiLo d = psx_div(r[4], r[0]);
        ctx->hi = d.hi;
        ctx->lo = d.lo;
        psx_muldiv_set(ctx, PSX_DIV_LATENCY);
        u32 c = (u32)psx_check_interrupts_at(ctx, t);
        ctx->pc = t;
        return c;
    }
}

const PsxGameDispatchRow k_psx_game_dispatch[] = {
    {0x80010000, 0, 0, 1, func_80010000},
    {0x80010010, 0x80010010, 0, 1, func_80010000},
    {0x80010018, 0x80010018, 0, 1, func_80010000},
    {0x80010024, 0x80010024, 0, 1, func_80010000},
    {0x80010040, 0, 1, 1, func_80010040},
};
const u32 psx_game_dispatch_count = sizeof k_psx_game_dispatch / sizeof k_psx_game_dispatch[0];

const PsxGameCodeRange k_psx_game_code_ranges[] = {
    {0x80010000, 0x2C},
    {0x80010040, 0x24},
};
const u32 psx_game_code_range_count = sizeof k_psx_game_code_ranges / sizeof k_psx_game_code_ranges[0];

int g_psx_cps_mode = 0;

}  // extern "C"

namespace {
struct CpsModeInit {
    CpsModeInit() { g_psx_cps_mode = 1; }
} s_cps_mode_init;
}  // namespace
