// Call tracer and game-start detection.
//
// fntrace_record runs at the top of every dispatch, on the emulation thread,
// before the target is resolved. Its common path is three ring stores, two
// comparisons and the text-translation and parity hooks; the armed-target
// scan runs only when something is armed. Game start is decided once per run:
// nothing but fntrace_set_game_range clears the flag, so its effects (dirty
// baseline, boot scratch, disc speed, boot-state capture) run exactly once.
//
// The dispatcher's frames may be left by long jumps, so this hook keeps plain
// data only. The call-trace ring (4,194,304 records) is allocated the first
// time something is armed; a run that never arms pays nothing for it.
#include "exec/fntrace.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/text_xlate.h"
#include "core/boot_state.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "devices/cdrom.h"
#include "diag/debug_server.h"
#include "diag/parity_trace.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"

enum : u32 { ARM_MAX = 32 };

DispTailRecord g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
u64 g_disp_tail_seq = 0;
SpdomRecord g_spdom_ring[FNTRACE_SPDOM_SIZE];
u64 g_spdom_seq = 0;
FntraceRecord *g_fntrace_ring = nullptr;
u64 g_fntrace_seq = 0;

static struct FntraceState {
    u32 game_entry_phys;
    u32 spdom_prev_sp;
    u32 arm_targets[ARM_MAX];
    u32 arm_count;
    int arm_record_all;
    int all_switch = -1;  // PSX_FNTRACE_ALL, -1 until read on the first dispatch
    u64 bail_flattened_seen;
    int ring_failed;      // the ring could not be allocated (reported once)
} s_ft;

// ---- armed call trace ----------------------------------------------------------------

static int ring_ready() {
    if (g_fntrace_ring) return 1;
    if (s_ft.ring_failed) return 0;
    g_fntrace_ring = (FntraceRecord *)std::calloc(FNTRACE_RING_SIZE, sizeof(FntraceRecord));
    if (!g_fntrace_ring) {
        s_ft.ring_failed = 1;
        std::fprintf(stderr, "tolvane: call trace: cannot allocate %zu bytes for the trace ring: %s\n",
                     (size_t)FNTRACE_RING_SIZE * sizeof(FntraceRecord), std::strerror(errno));
        return 0;
    }
    return 1;
}

void fntrace_arm(u32 address) {
    if (address == 0) {
        fntrace_arm_clear();
        return;
    }
    if (address == 0xFFFFFFFFu) {
        s_ft.arm_record_all = 1;
        ring_ready();
        return;
    }
    for (u32 i = 0; i < s_ft.arm_count; ++i)
        if (s_ft.arm_targets[i] == address) return;
    if (s_ft.arm_count >= ARM_MAX) return;
    s_ft.arm_targets[s_ft.arm_count++] = address;
    ring_ready();
}

void fntrace_arm_clear() {
    s_ft.arm_count = 0;
    s_ft.arm_record_all = 0;
}

u32 fntrace_arm_count() { return s_ft.arm_count; }
u32 fntrace_arm_get(u32 i) { return i < s_ft.arm_count ? s_ft.arm_targets[i] : 0; }
int fntrace_arm_all() { return s_ft.arm_record_all; }
void fntrace_clear() { g_fntrace_seq = 0; }

static int is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

void fntrace_arm_from_env(const char *name) {
    const char *v = name ? std::getenv(name) : nullptr;
    if (!v || !*v) return;
    const char *p = v;
    while (*p) {
        if (is_separator(*p)) {
            ++p;
            continue;
        }
        if (strncasecmp(p, "ALL", 3) == 0 && (p[3] == 0 || is_separator(p[3]))) {
            s_ft.arm_record_all = 1;
            ring_ready();
            p += 3;
            continue;
        }
        char *end = nullptr;
        unsigned long long x = 0;
        if (std::isdigit((unsigned char)*p)) x = std::strtoull(p, &end, 0);
        if (!end || end == p || x > 0xFFFFFFFFull) {  // not a number: skip to the next separator
            while (*p && !is_separator(*p)) ++p;
            continue;
        }
        fntrace_arm((u32)x);
        p = end;
    }
}

// ---- game start ------------------------------------------------------------------------

void fntrace_set_game_range(u32 entry) {
    s_ft.game_entry_phys = entry & PSX_PHYS_MASK;
    g_fntrace_game_started = 0;
}

u32 fntrace_game_entry() { return s_ft.game_entry_phys; }

static int is_game_start(u32 target) {
    if ((target & PSX_PHYS_MASK) == s_ft.game_entry_phys) return 1;
    return dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target);
}

static void mark_game_started(CPUState *ctx) {
    g_fntrace_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    boot_state_trigger_capture(ctx);
}

// ---- host hooks for the parity trace ------------------------------------------------------

u32 parity_host_frame() { return (u32)s_frame_count; }
u64 parity_host_cycle() { return psx_get_cycle_count(); }
u32 parity_rw_cb(void *user, u32 address) { return static_cast<CPUState *>(user)->read_word(address); }

// ---- the hook ------------------------------------------------------------------------------

static u32 current_tcb(CPUState *ctx) {
    u32 pcb = ctx->read_word(0x108);
    return pcb ? ctx->read_word(pcb) : 0;
}

static int armed_target(u32 target) {
    if (s_ft.arm_record_all) return 1;
    for (u32 i = 0; i < s_ft.arm_count; ++i)
        if (s_ft.arm_targets[i] == target) return 1;
    return 0;
}

void fntrace_record(CPUState *ctx, u32 target) {
    const u32 ra = ctx->gpr[31], sp = ctx->gpr[29];

    DispTailRecord *tail = &g_disp_tail[g_disp_tail_seq & (FNTRACE_DISP_TAIL_SIZE - 1)];
    tail->target = target;
    tail->ra = ra;
    tail->sp = sp;
    g_disp_tail_seq++;
    tail->cycle = psx_cycle_count;

    if ((s_ft.spdom_prev_sp ^ sp) > 0xFFFF) {  // the stack moved to another 64 KiB region
        if (s_ft.spdom_prev_sp) {
            SpdomRecord *r = &g_spdom_ring[g_spdom_seq & (FNTRACE_SPDOM_SIZE - 1)];
            *r = SpdomRecord{g_spdom_seq,  psx_cycle_count, s_ft.spdom_prev_sp,    sp, target,
                             ra,           current_tcb(ctx), (u32)s_frame_count};
            g_spdom_seq++;
        }
        s_ft.spdom_prev_sp = sp;
    }

    text_xlate_on_dispatch(ctx, target);
    if (parity_trace_is_armed()) parity_trace_record(PARITY_DISPATCH, target, ra, sp, target, parity_rw_cb, ctx);

    if (g_psx_bail_flattened != s_ft.bail_flattened_seen) {
        s_ft.bail_flattened_seen = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }

    if (!g_fntrace_game_started && s_ft.game_entry_phys && is_game_start(target)) mark_game_started(ctx);

    const int was_frozen = g_insn_log_frozen;
    if ((target & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;  // a target below 0x40: a jump through null

    if (PSX_UNLIKELY(s_ft.all_switch < 0)) {
        s_ft.all_switch = env_switch("PSX_FNTRACE_ALL", 0);
        if (s_ft.all_switch) ring_ready();
    }
    if (!s_ft.all_switch && !s_ft.arm_record_all && !s_ft.arm_count) return;
    if (was_frozen || !(s_ft.all_switch || armed_target(target)) || !g_fntrace_ring) return;
    g_fntrace_ring[g_fntrace_seq & (FNTRACE_RING_SIZE - 1)] =
        FntraceRecord{(u32)s_frame_count, target,      ra, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6],
                      ctx->gpr[7],        ctx->gpr[19], sp};
    g_fntrace_seq++;
}

void fntrace_reset() { g_fntrace_game_started = 0; }

void fntrace_reset_for_tests() {
    std::free(g_fntrace_ring);
    g_fntrace_ring = nullptr;
    s_ft = FntraceState{};
    g_fntrace_game_started = 0;
    g_disp_tail_seq = 0;
    g_spdom_seq = 0;
    g_fntrace_seq = 0;
    std::memset(g_disp_tail, 0, sizeof g_disp_tail);
    std::memset(g_spdom_ring, 0, sizeof g_spdom_ring);
}
