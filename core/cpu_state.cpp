// Creation of the one guest CPU context, and the register names. The debug
// server learns of the context through the core's hook (core/core_hooks.h).
#include "core/cpu_state.h"

#include <cstring>

#include "core/core_hooks.h"
#include "core/memory.h"
#include "core/psx_icache.h"

const char *const k_psx_gpr_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

static CPUState *s_cpu = nullptr;

CPUState *psx_cpu_state() { return s_cpu; }

void psx_cpu_state_init(CPUState *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    s_cpu = ctx;
    ctx->pending_load_reg = 32;
    psx_icache_reset();
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
    ctx->pc = PSX_RESET_VECTOR;
    ctx->cop0[PSX_COP0_SR] = PSX_RESET_SR;
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    if (g_core_hooks.cpu_created) g_core_hooks.cpu_created(ctx);
}
