// A small BIOS unit written by hand in the form the outside translator emits:
// three ROM functions and one continuation stub, with their table. Together
// with game_unit.cpp it defines every table symbol of a translated build, so
// linking it replaces the empty stand-in (in test_generated, or as the folder
// named by TOLVANE_GENERATED_DIR).
//
//   BFC00000  lui sp, 0x801F         BFC00100  addiu t1, zero, 6     BFC00200  addiu a0, zero, 1
//   BFC00004  ori sp, sp, 0xFF00     BFC00104  multu a0, t1          BFC00204  syscall
//   BFC00008  jal 0xBFC00100         BFC00108  mflo v0               BFC00208  jr zero
//   BFC0000C  addiu a0, zero, 7      BFC0010C  jr ra                 BFC0020C  nop
//   BFC00010  lui t0, 0x8000         BFC00110  nop
//   BFC00014  sw v0, 0x1000(t0)
//   BFC00018  j 0xBFC00200
//   BFC0001C  nop
#include "exec/guest_abi.h"

// The unit's own scoreboard step: always charges through psx_advance_cycles.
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

#define R(n) (1u << (n))

extern "C" {

u64 func_1FC00000(CPUState *ctx) {
    u32 *r = ctx->gpr;
    debug_server_log_call_entry(0x1FC00000);
    if (ctx->pc == 0xBFC00010) {
        ctx->pc = 0;
        goto L_BFC00010;
    }
    ctx->pc = 0;
    psx_icache_fetch(ctx, 0xBFC00000);
    psx_cyc_step(ctx, R(29));
    r[29] = 0x801F0000;
    psx_cyc_step(ctx, R(29));
    r[29] |= 0xFF00;
    psx_cyc_step(ctx, R(31));
    r[31] = 0xBFC00010;
    psx_cyc_step(ctx, R(4) | R(0));
    r[4] = 7;
    r[31] = 0xBFC00010;
    {
        u32 c = (u32)psx_check_interrupts_at(ctx, 0xBFC00100);
        ctx->pc = 0xBFC00100;
        return c;
    }
L_BFC00010:
    psx_icache_fetch(ctx, 0xBFC00010);
    psx_cyc_step(ctx, R(8));
    r[8] = 0x80000000;
    psx_cyc_step(ctx, R(8) | R(2));
    {
        u32 a = r[8] + 0x1000;
        if (a & 3) return (u64)psx_unaligned_access(ctx, a, 0xBFC00014);
        g_debug_last_store_pc = 0xBFC00014;
        ctx->write_word(a, r[2]);
    }
    psx_cyc_step(ctx, 0);
    psx_cyc_step(ctx, R(0));
    {
        u32 c = (u32)psx_check_interrupts_at(ctx, 0xBFC00200);
        ctx->pc = 0xBFC00200;
        return c;
    }
}

u64 func_1FC00000_cont_1FC00010(CPUState *ctx) {
    ctx->pc = 0xBFC00010;
    return func_1FC00000(ctx);
}

u64 func_1FC00100(CPUState *ctx) {
    u32 *r = ctx->gpr;
    debug_server_log_call_entry(0x1FC00100);
    ctx->pc = 0;
    psx_icache_fetch(ctx, 0xBFC00100);
    psx_cyc_step(ctx, R(9) | R(0));
    r[9] = 6;
    psx_cyc_step(ctx, R(4) | R(9));
    {
        PsxHiLo m = psx_multu(r[4], r[9]);
        ctx->hi = m.hi;
        ctx->lo = m.lo;
        psx_muldiv_set(ctx, psx_mult_latency_u(r[4]));
    }
    psx_cyc_step(ctx, R(2));
    r[2] = ctx->lo;
    psx_muldiv_stall(ctx);
    psx_cyc_step(ctx, R(31));
    psx_icache_fetch(ctx, 0xBFC00110);
    psx_cyc_step(ctx, R(0));
    {
        u32 t = r[31];  // read after the delay slot
        u32 c = (u32)psx_check_interrupts_at(ctx, t);
        ctx->pc = t;
        return c;
    }
}

u64 func_1FC00200(CPUState *ctx) {
    u32 *r = ctx->gpr;
    debug_server_log_call_entry(0x1FC00200);
    ctx->pc = 0;
    psx_icache_fetch(ctx, 0xBFC00200);
    psx_cyc_step(ctx, R(4) | R(0));
    r[4] = 1;
    psx_cyc_step(ctx, 0);
    ctx->pc = 0xBFC00204;
    if (int s = psx_syscall(ctx, r[2])) return (u64)s;
    psx_cyc_step(ctx, R(0));
    psx_cyc_step(ctx, R(0));
    {
        u32 c = (u32)psx_check_interrupts_at(ctx, 0);
        ctx->pc = 0;
        return c;
    }
}

const PsxBiosDispatchRow dispatch_table[] = {
    {0x1FC00000, 0, func_1FC00000},
    {0x1FC00010, 0, func_1FC00000_cont_1FC00010},
    {0x1FC00100, 0, func_1FC00100},
    {0x1FC00200, 0, func_1FC00200},
};
const u32 psx_bios_dispatch_count = sizeof dispatch_table / sizeof dispatch_table[0];

// No kernel routines in this unit (an array cannot be empty: one unused row).
const PsxKernelBodyRow psx_bios_kernel_bodies[1] = {{0, 0, 0}};
const u32 psx_bios_kernel_body_count = 0;

}  // extern "C"
