// System calls, fatal guest traps and dispatch targets that nothing could run.
//
// Called on the emulation thread by translated code, the interpreter and the
// dispatcher. Handlers that let the caller continue in line return 0; those
// that redirect it store the next guest address in pc and return 1. The system
// calls the runtime does not perform natively enter the guest's exception
// vector the way the CPU does and hand the vector back to the dispatcher; they
// never run a dispatch loop of their own. Fatal paths write "psx_crash.txt"
// and end in trap_fatal_halt, which does not return. The diagnostics register
// the halt, the crash report and the record of unknown dispatches with the
// core's hooks (core/core_hooks.h).
//
// Interrupt delivery and the scheduler leave these frames by long jumps, so no
// frame here owns anything with a destructor: reports are built in plain
// buffers with bounded appends, and the crash file is written from a frame of
// its own that has returned before the halt.
#include "core/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/env_switch.h"
#include "core/file_util.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"

int g_pc0_reason = 0;
u64 g_sentinel_reach_traps = 0;

static struct TrapsState {
    int fail_fast = -1;  // -1 until PSX_FAIL_FAST_UNKNOWN_DISPATCH is read
} s_traps;

enum : u32 {
    KERNEL_SKIP_KEY = 0xE10u,  // a kernel address whose misses are skipped silently
    CALLBACK_TABLE = 0x800DFEE0u,
    CALLBACK_MASK = 0x800DFF0Cu,
};

// ---- report text ----------------------------------------------------------------

// Appends to a fixed buffer, never past its end; the text stays terminated.
struct TextBuf {
    char *buf;
    size_t cap;
    size_t len;
};

__attribute__((format(printf, 2, 3))) static void text_append(TextBuf *t, const char *fmt, ...) {
    if (t->len + 1 >= t->cap) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(t->buf + t->len, t->cap - t->len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    t->len += (size_t)n < t->cap - t->len ? (size_t)n : t->cap - t->len - 1;
}

static void write_crash_file(const char *message) {
    std::string text(message);
    text += '\n';
    std::string err;
    if (!atomic_write_file("psx_crash.txt", text.data(), text.size(), &err))
        std::fprintf(stderr, "tolvane: cannot write crash report: %s\n", err.c_str());
}

void trap_fatal_halt(const char *reason) {
    if (g_core_hooks.fatal_halt) g_core_hooks.fatal_halt(reason);
    std::fprintf(stderr, "tolvane: fatal: %s\n", reason ? reason : "(fatal)");
    std::abort();
}

void trap_crash(const char *message) {
    if (!message) message = "(fatal)";
    write_crash_file(message);
    trap_fatal_halt(message);
}

// ---- system calls and fatal traps -------------------------------------------------

u32 psx_cause_on_entry(u32 cause, u32 code, int in_delay_slot) {
    cause &= ~(PSX_CAUSE_BD | PSX_CAUSE_BT | PSX_CAUSE_CE | PSX_CAUSE_EXCCODE);
    cause |= (code << 2) & PSX_CAUSE_EXCCODE;
    if (in_delay_slot) cause |= PSX_CAUSE_BD;
    return psx_cause_with_ip2(cause);
}

int psx_syscall(CPUState *ctx, u32) { return psx_syscall_at(ctx, 0); }

// The general exception entry, as the CPU performs it: the dispatcher
// continues at the vector with the handler's own return (EPC) in place. In a
// branch delay slot EPC names the branch and Cause.BD is set, so that a handler
// returning to EPC runs the branch again. cause_extra: bits added to Cause
// (CE). Returns 1.
static int enter_exception(CPUState *ctx, u32 code, u32 cause_extra, u32 pc, int in_delay_slot) {
    u32 *sr = &ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_EPC] = in_delay_slot ? pc - 4 : pc;
    ctx->cop0[PSX_COP0_CAUSE] = psx_cause_on_entry(ctx->cop0[PSX_COP0_CAUSE], code, in_delay_slot) | cause_extra;
    *sr = (*sr & ~0x3Fu) | ((*sr << 2) & 0x3C);
    ctx->pc = (*sr & PSX_SR_BEV) ? PSX_EXCEPTION_VECTOR_ROM : PSX_EXCEPTION_VECTOR_RAM;
    return 1;
}

// Whether the guest has an exception handler: a word at the RAM vector.
static int has_handler(CPUState *ctx) { return ctx->read_word(PSX_EXCEPTION_VECTOR_RAM) != 0; }

int psx_syscall_at(CPUState *ctx, int in_delay_slot) {
    u32 *sr = &ctx->cop0[PSX_COP0_SR];
    u32 code = ctx->gpr[4];
    switch (code) {
    case 1:  // EnterCriticalSection
        ctx->gpr[2] = *sr & 1;
        *sr &= ~1u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        ctx->gpr[2] = 0;
        *sr |= 0x401;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 3:  // ChangeThread (target TCB in r5)
        return psx_sched_change_thread(ctx);
    default: break;
    }
    if (!has_handler(ctx)) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", code, ctx->pc);
        trap_crash(msg);
    }
    return enter_exception(ctx, PSX_EXC_SYSCALL, 0, ctx->pc, in_delay_slot);
}

int psx_reserved_instruction(CPUState *ctx, u32 word, u32 pc, int in_delay_slot, const char *what) {
    if (!has_handler(ctx)) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "RESERVED INSTRUCTION 0x%08X (%s) with no handler @ PC=0x%08X", word,
                      what ? what : "?", pc);
        ctx->pc = pc;
        trap_crash(msg);
    }
    return enter_exception(ctx, PSX_EXC_RI, 0, pc, in_delay_slot);
}

int psx_coprocessor_unusable(CPUState *ctx, u32 cop, u32 word, u32 pc, int in_delay_slot) {
    cop &= 3;
    if (!has_handler(ctx)) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "COPROCESSOR %u UNUSABLE: 0x%08X with no handler @ PC=0x%08X", cop, word, pc);
        ctx->pc = pc;
        trap_crash(msg);
    }
    return enter_exception(ctx, PSX_EXC_CPU, cop << 28, pc, in_delay_slot);
}

int psx_fetch_bus_error(u32 addr) { return addr < 0xC0000000u && ((addr & PSX_PHYS_MASK) >> 14) == (0x1F800000u >> 14); }

int psx_instruction_bus_error(CPUState *ctx, u32 addr) {
    if (!has_handler(ctx)) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "INSTRUCTION BUS ERROR: fetch from 0x%08X (%s) with no handler @ PC=0x%08X",
                      addr, (addr & 0x1FFFF000u) == 0x1F800000u ? "scratchpad" : "I/O space", addr);
        ctx->pc = addr;
        trap_crash(msg);
    }
    return enter_exception(ctx, PSX_EXC_IBE, 0, addr, 0);
}

void psx_break(CPUState *ctx, u32 code, u32 pc) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    if (ctx) ctx->pc = pc;  // the crash report's guest pc
    trap_crash(msg);
}

void psx_arith_overflow(CPUState *ctx) {
    char msg[48];
    std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx->pc);
    trap_crash(msg);
}

int psx_unaligned_access(CPUState *ctx, u32 addr, u32 pc) {
    ctx->pc = pc;  // the crash report's guest pc
    char buf[1024];
    TextBuf t = {buf, sizeof buf, 0};
    buf[0] = 0;
    const u32 *r = ctx->gpr;
    text_append(&t,
                "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                "  Callback table at 0x%08X:",
                addr, pc, r[31], r[2], r[4], r[25], 1, CALLBACK_TABLE);
    for (u32 i = 0; i <= 10; ++i) text_append(&t, " [%u]=0x%08X", i, ctx->read_word(CALLBACK_TABLE + 4 * i));
    text_append(&t, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", ctx->read_word(CALLBACK_MASK), r[16], r[17],
                r[18]);
    trap_crash(buf);
}

// ---- unknown dispatch -----------------------------------------------------------

int psx_fail_fast_unknown_dispatch() {
    if (s_traps.fail_fast < 0) s_traps.fail_fast = env_switch("PSX_FAIL_FAST_UNKNOWN_DISPATCH", 1);
    return s_traps.fail_fast;
}

static inline u32 sext16(u32 w) { return (u32)(i32)(i16)(w & 0xFFFF); }

enum : u32 {
    OP_ADDIU = 0x24000000u,
    OP_ORI = 0x34000000u,
    OP_LUI = 0x3C000000u,
    OP_LW = 0x8C000000u,
    FN_JR = 0x08u,
    FN_ADD = 0x20u,
    FN_ADDU = 0x21u,
};

static inline u32 jr_of(u32 r) { return (r << 21) | FN_JR; }

// The small guest thunks that lead somewhere else: a jump, a register jump,
// the BIOS's call stubs (li rX, imm; jr rX; li rY, n), an address built with
// lui and addiu/ori then jumped to, and a jump through a table indexed by a
// register. Sets pc to where they lead; no cycles are charged, r31 untouched.
static int follow_thunk(CPUState *ctx, u32 target) {
    u32 w0 = ctx->read_word(target);
    u32 w1 = ctx->read_word(target + 4);
    u32 w2 = ctx->read_word(target + 8);

    if ((w0 >> 26) == 2) {  // J
        ctx->pc = (target & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
        return 1;
    }
    if ((w0 & 0xFC1FFFFFu) == FN_JR) {  // JR rs
        ctx->pc = ctx->gpr[(w0 >> 21) & 31];
        return 1;
    }
    if ((w0 & 0xFFE00000u) == OP_ADDIU) {  // addiu rX, r0, imm; jr rX
        u32 rx = (w0 >> 16) & 31;
        if (w1 != jr_of(rx)) return 0;
        if ((w2 & 0xFFE00000u) == OP_ADDIU) {
            u32 ry = (w2 >> 16) & 31;
            if (ry) ctx->gpr[ry] = sext16(w2);
        }
        ctx->pc = sext16(w0);
        return 1;
    }
    if ((w0 & 0xFFE00000u) != OP_LUI) return 0;
    u32 rx = (w0 >> 16) & 31;
    u32 same = (rx << 21) | (rx << 16);
    u32 value;
    if ((w1 & 0xFFFF0000u) == (OP_ADDIU | same)) value = (w0 << 16) + sext16(w1);
    else if ((w1 & 0xFFFF0000u) == (OP_ORI | same)) value = (w0 << 16) | (w1 & 0xFFFF);
    else return 0;
    if (w2 == jr_of(rx)) {
        ctx->pc = value;
        return 1;
    }
    if ((w2 & 0xFFE007FFu) != (2u << 6)) return 0;  // sll rD, rT, 2
    u32 rt = (w2 >> 16) & 31, rd = (w2 >> 11) & 31;
    u32 w3 = ctx->read_word(target + 12);
    u32 w4 = ctx->read_word(target + 16);
    u32 add = (rx << 21) | (rd << 16) | (rx << 11);
    if ((w3 != (add | FN_ADD) && w3 != (add | FN_ADDU)) || w4 != (OP_LW | same)) return 0;
    u32 w5 = ctx->read_word(target + 20);
    if (w5 == 0) w5 = ctx->read_word(target + 24);
    if (w5 != jr_of(rx)) return 0;
    ctx->pc = ctx->read_word(value + 4 * ctx->gpr[rt]);
    return 1;
}

static void ram_scan(TextBuf *t, u32 value) {
    text_append(t, "\n  RAM scan for 0x%08X:\n", value);
    const u8 *ram = memory_get_ram_ptr();
    int found = 0;
    for (u32 o = 0; o < PSX_RAM_SIZE && found < 16; o += 4) {
        u32 w;
        std::memcpy(&w, ram + o, 4);
        if (w != value) continue;
        text_append(t, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + o, w);
        found++;
    }
    if (!found) text_append(t, "    (not found in 2MB PSX RAM)\n");
}

PSX_NORETURN static void misaligned_dispatch(CPUState *ctx, u32 target, u32 key) {
    static char buf[16384];  // static: a fatal path, and too big for a guest-call frame
    TextBuf t = {buf, sizeof buf, 0};
    buf[0] = 0;
    const u32 *r = ctx->gpr;
    text_append(&t,
                "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                target, target & ~3u, key, ctx->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7],
                ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_CAUSE]);
    const u64 seq =
        g_core_hooks.dispatch_ring_seq && g_core_hooks.dispatch_ring_get ? g_core_hooks.dispatch_ring_seq() : 0;
    const int n = seq < 32 ? (int)seq : 32;
    text_append(&t, "\n  dispatch_tail (last %d of %llu):\n", n, (unsigned long long)seq);
    for (int i = 0; i < n; ++i)
        text_append(&t, "    [%3d] 0x%08X\n", i, g_core_hooks.dispatch_ring_get((int)(seq - (u64)n + (u64)i)));
    ram_scan(&t, target);
    ram_scan(&t, target & ~3u);
    std::fputs(buf, stderr);
    trap_crash(buf);
}

void psx_unknown_dispatch(CPUState *ctx, u32 target, u32 key) {
    if (target == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    if (target == PSX_EXCEPTION_SENTINEL) {
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        g_sentinel_reach_traps++;
        if (key == KERNEL_SKIP_KEY) {
            ctx->pc = 0;
            return;
        }
    } else {
        if (key == KERNEL_SKIP_KEY) {
            ctx->pc = 0;
            return;
        }
        if (target & 3) misaligned_dispatch(ctx, target, key);
        // No code is fetched from the scratchpad or I/O space: a bus error
        // (nor are its words read here, as thunks: reads of ports act).
        if (psx_fetch_bus_error(target)) {
            psx_instruction_bus_error(ctx, target);
            return;
        }
    }
    if (follow_thunk(ctx, target)) return;

    if (g_core_hooks.unknown_dispatch)
        g_core_hooks.unknown_dispatch(target, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    if (psx_fail_fast_unknown_dispatch()) {
        if (g_core_hooks.crash_report) g_core_hooks.crash_report("fail_fast_unknown_dispatch");
        char msg[1024];  // the text alone is longer than 300 bytes
        std::snprintf(msg, sizeof msg,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X"
                      " — see psx_last_run_report.json\n"
                      "(recompiler discovery gap: if addr is BIOS ROM, seed it — recompiler/seeds/ — and regen; "
                      "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                      target, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
        trap_crash(msg);
    }
    g_pc0_reason = 4;
    ctx->pc = 0;
}

void traps_reset_for_tests() {
    s_traps = TrapsState{};
    g_pc0_reason = 0;
    g_sentinel_reach_traps = 0;
}
