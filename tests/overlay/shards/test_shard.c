/* A shard library for the loader tests, built in variants (see CMakeLists.txt):
 * two shard functions, the exports the shard contract asks for, and a canary:
 * the library's initialiser and its overlay_init each append a line naming the
 * variant to the file that TOLVANE_TEST_SHARD_CANARY names, so a test can tell
 * whether a file was ever mapped. It reaches the runtime only through the
 * callback table. */
#include <stdio.h>
#include <stdlib.h>

#include "overlay/overlay_shard_abi.h"

#ifndef SHARD_ABI
#define SHARD_ABI OVERLAY_ABI_VERSION
#endif
#ifndef SHARD_FN_A
#define SHARD_FN_A func_80100000
#define SHARD_FN_B func_80100040
#endif

static const OverlayHostCallbacks *s_host;

static void canary(const char *what) {
    const char *path = getenv("TOLVANE_TEST_SHARD_CANARY");
    if (!path || !path[0]) return;
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s %s\n", what, SHARD_NAME);
    fclose(f);
}

__attribute__((constructor)) static void shard_mapped(void) { canary("mapped"); }

uint32_t overlay_abi(void) { return SHARD_ABI; }

#ifdef SHARD_PAIR_ID
uint64_t overlay_pair_id(void) { return SHARD_PAIR_ID; }
#endif

#ifndef SHARD_NO_INIT
void overlay_init(const OverlayHostCallbacks *host) {
    s_host = host;
    canary("init");
}
#endif

#ifndef SHARD_NO_FLUSH
void overlay_flush_cycles(void) {}
#endif

/* The context as generated shard code sees it: r0..r31, then pc. */
#define CTX_GPR(ctx) ((uint32_t *)(void *)(ctx))
#define CTX_PC(ctx) (((uint32_t *)(void *)(ctx))[32])

/* The first function charges two cycles (how a test sees it ran natively) and
 * then calls guest code through the table or makes an interrupt check; the
 * bad-entry variant instead reports at once that it has no label for the
 * address it was asked to resume at. The result variant returns to ra with
 * v0 = SHARD_RESULT_V0 (its guest code gives another value, so a guest program
 * can tell which ran); with SHARD_LABELS it resumes at the labels at +8 and
 * +0x10 (v0 = 8 or 16) and reports any other address as missing. The
 * check-loop variant makes SHARD_CHECKS check points, alternating slots 1 and
 * 2 (slot 2 naming the return address). The exact variant does what its guest
 * code (li v0,1; jr ra; nop) does, in the form translated code takes: a cache
 * fetch at the line start and the scoreboard step of every instruction, so
 * that a shadow comparison finds no difference. */
#ifdef SHARD_EXACT
/* The context's layout as the runtime defines it (core/cpu_state.h). */
struct ShardCtx {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
    uint32_t cop0[32], cop2_data[32], cop2_ctrl[32];
    void *accessors[6];
    uint64_t muldiv_ready_cycle, gte_ready_cycle;
    uint8_t load_delay[33];
    uint8_t delay_index, last_load_reg, pending_load_reg;
    int32_t pending_load_latency;
};

static void cyc_step(struct ShardCtx *c, uint32_t names) {
    uint8_t *ld = c->load_delay;
    if (ld[c->delay_index]) ld[c->delay_index]--;
    else s_host->psx_advance_cycles(1);
    for (uint32_t m = names & ~1u; m; m &= m - 1) ld[__builtin_ctz(m)] = 0;
    const uint8_t pending = c->pending_load_reg;
    ld[pending] = (uint8_t)c->pending_load_latency;
    c->delay_index |= pending & 31;
    c->last_load_reg = pending;
    c->pending_load_reg = 32;
}
#endif

uint64_t SHARD_FN_A(struct CPUState *ctx) {
#if defined(SHARD_EXACT)
    struct ShardCtx *c = (struct ShardCtx *)(void *)ctx;
    s_host->psx_icache_fetch(ctx, 0x80100000u);
    cyc_step(c, 1u << 2);
    c->gpr[2] = 1;
    cyc_step(c, 1u << 31);
    cyc_step(c, 1u);
    c->pc = 0;
#elif defined(SHARD_RESULT_V0)
    uint32_t v0 = SHARD_RESULT_V0;
#ifdef SHARD_LABELS
    const uint32_t at = CTX_PC(ctx) & 0x1FFFFFFFu;
    if (at == 0x00100008u) v0 = 8;
    else if (at == 0x00100010u) v0 = 16;
    else if (at != 0 && at != 0x00100000u) {
        s_host->psx_native_bad_entry(ctx, 0x80100000u, CTX_PC(ctx));
        return 0;
    }
#endif
    s_host->psx_advance_cycles(2);
    CTX_GPR(ctx)[2] = v0;
    CTX_PC(ctx) = 0;
#elif defined(SHARD_CHECKS)
    s_host->psx_advance_cycles(2);
    for (int i = 0; i < SHARD_CHECKS; i++) {
        if (i & 1) s_host->overlay_ci_at_wrapper(ctx, CTX_GPR(ctx)[31]);
        else s_host->overlay_ci_wrapper(ctx);
    }
#elif defined(SHARD_BAD_ENTRY)
    s_host->psx_native_bad_entry(ctx, 0x80100000u, 0);
#elif defined(SHARD_GUEST_CALL)
    s_host->psx_advance_cycles(2);
    s_host->overlay_dispatch_call_probed(ctx, SHARD_GUEST_CALL, 0x80100008u);
#else
    s_host->psx_advance_cycles(2);
    s_host->overlay_ci_wrapper(ctx);
#endif
    return 0;
}

#ifndef SHARD_SKIP_SECOND
uint64_t SHARD_FN_B(struct CPUState *ctx) {
    s_host->psx_advance_cycles(2);
#ifdef SHARD_B_GUEST_CALL
    /* Guest code that stores into this function's own range. */
    const uint32_t ra = CTX_GPR(ctx)[31];
    CTX_GPR(ctx)[31] = 0x80100048u; /* as the JAL it stands for links */
    s_host->overlay_dispatch_call_probed(ctx, SHARD_B_GUEST_CALL, 0x80100048u);
    CTX_GPR(ctx)[31] = ra;
    CTX_GPR(ctx)[2] = 2;
    CTX_PC(ctx) = 0;
#else
    (void)ctx;
#endif
    return 0;
}
#endif
