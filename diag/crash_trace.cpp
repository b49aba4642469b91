// Crash report, crash-signal handlers and the fatal halt (see crash_trace.h).
//
// Who runs it: the exit handler at a normal exit, the signal handler on the
// faulting thread (on its alternate signal stack), psx_fatal_halt and the
// dispatcher on the emulation thread. Everything the report builder touches
// is static: the 8 MiB report buffer, the four side buffers other modules
// render their fragments into, the scan record. It formats by hand
// (diag/crash_text.h) and writes through the allocation-free atomic file, so
// it runs in a signal handler even when the heap is broken.
//
// Invariants:
// - One writer at a time: the buffer is claimed by an atomic holding the
//   writer's thread id. Another thread waits for it; the writer's own thread
//   (a fault inside the report) gives up, leaving the first report in place.
//   A signal handler never releases its claim: the process is ending.
// - The report is valid JSON whatever fits: each member is a piece taken back
//   whole when it does not fit, and room for the closing text is reserved.
// - Two writes, each to a temporary renamed into place: the first complete
//   with "native_stack": null before the scan reads arbitrary stack memory,
//   the second with the scan and the tails.
#include "diag/crash_trace.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_id.h"
#include "core/cpu_state.h"
#include "core/frame_pacing.h"
#include "core/host_stack.h"
#include "core/memory.h"
#include "diag/crash_text.h"
#include "diag/debug_server.h"
#include "diag/freeze_heartbeat.h"
#include "diag/native_stack.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "frontend/stack_profile.h"
#include "overlay/autocompile.h"

std::atomic<const char *> g_psx_fatal_reason{nullptr};

namespace {

constexpr size_t k_report_size = 8u << 20;
constexpr size_t k_close_reserve = 64;  // room for the closing text and the first write's null member
constexpr size_t k_alt_stack_size = 256 * 1024;
constexpr size_t k_path_cut = 519;
constexpr int k_seh_scan_words = 512;
constexpr int k_seh_scan_max = 24;
constexpr size_t k_unbounded_scan = 2u << 20;  // a stack of unknown extent: at most this much
constexpr uintptr_t k_guard_slack = 1u << 20;  // how far below a stack's end a stack pointer may have run
const char k_report_name[] = "psx_last_run_report.json";
const char k_build_id[] = TOLVANE_BUILD_REVISION " (" __DATE__ " " __TIME__ ")";
const int k_crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct CrashState {
    std::atomic<const char *> exit_origin{"unknown"};
    std::atomic<int> halted{0};
    std::atomic<long> writer{0};  // thread id holding the report buffer, 0 free
    std::atomic<int> installed{0};
    std::atomic<int> skip_exit_report{0};
    std::atomic<PsxFatalHook> test_hook{nullptr};
    size_t report_cap = k_report_size;
    char signal_reason[64];
};
CrashState s_crash;

// Static so that a report needs no heap and no stack beyond a few frames.
char s_report[k_report_size];
char s_side_sites[8 * 1024];
char s_side_stack_profile[24 * 1024];
char s_side_xprobe[1024 * 1024];
char s_side_ce_profile[48 * 1024];
NativeScan s_scan;

// The calling thread's alternate signal stack, readable from its handlers.
thread_local uintptr_t t_alt_lo = 0, t_alt_hi = 0;
// Owner of that stack: disables and unmaps it when the thread ends.
struct AltStackOwner {
    void *mem = nullptr;
    size_t size = 0;
    ~AltStackOwner() {
        if (!mem) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mem, size);
        t_alt_lo = t_alt_hi = 0;
    }
};
thread_local AltStackOwner t_alt_owner;

long thread_id() { return (long)syscall(SYS_gettid); }

// ---- the report buffer's claim ------------------------------------------------------------

int claim_report() {
    const long me = thread_id();
    long cur = 0;
    while (!s_crash.writer.compare_exchange_strong(cur, me)) {
        if (cur == me) return 0;
        cur = 0;
        host_sleep_ms(1);
    }
    return 1;
}

void release_report() { s_crash.writer.store(0); }

// ---- members ------------------------------------------------------------------------------

struct Report {
    CrashText t;
    int members;  // top-level members written
};

// A top-level member: the separator, two blanks, the name; the value follows.
size_t member_begin(Report *r, const char *name) {
    const size_t mark = ct_mark(&r->t);
    if (r->members) ct_lit(&r->t, ",\n");
    ct_lit(&r->t, "  \"");
    ct_lit(&r->t, name);
    ct_lit(&r->t, "\": ");
    return mark;
}

void member_end(Report *r, size_t mark) {
    if (ct_commit(&r->t, mark)) r->members++;
}

// A member inside an object one level down (four blanks).
void inner(CrashText *t, int *first, const char *name) {
    ct_lit(t, *first ? "\n    \"" : ",\n    \"");
    ct_lit(t, name);
    ct_lit(t, "\": ");
    *first = 0;
}

void close_inner(CrashText *t) { ct_lit(t, "\n  }"); }

void member_hex32(Report *r, const char *name, u32 v) {
    const size_t m = member_begin(r, name);
    ct_qhex(&r->t, v, 8);
    member_end(r, m);
}

// ---- the parts of the report --------------------------------------------------------------

void report_head(Report *r, const char *reason) {
    size_t m = member_begin(r, "reason");
    ct_json_str(&r->t, reason);
    member_end(r, m);
    m = member_begin(r, "exit_origin");
    ct_json_str(&r->t, s_crash.exit_origin.load());
    member_end(r, m);
    m = member_begin(r, "build");
    ct_json_str(&r->t, k_build_id);
    member_end(r, m);
    m = member_begin(r, "timestamp");
    struct timespec now;
    ct_char(&r->t, '"');
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) ct_utc_time(&r->t, now.tv_sec);
    ct_char(&r->t, '"');
    member_end(r, m);
    m = member_begin(r, "frame");
    ct_u64(&r->t, relaxed_load(s_frame_count));
    member_end(r, m);
    m = member_begin(r, "dispatch_depth");
    ct_i64(&r->t, relaxed_load(g_psx_dispatch_depth));
    member_end(r, m);
    member_hex32(r, "last_func_addr", relaxed_load(g_debug_current_func_addr));
    member_hex32(r, "last_store_pc", relaxed_load(g_debug_last_store_pc));
}

struct FaultRegs {
    u64 rip, rsp, err, rax, rcx, rdx, r8, r9;
};

FaultRegs fault_regs(const CrashFault *f) {
    FaultRegs g{};
#if defined(__x86_64__)
    if (const ucontext_t *uc = static_cast<const ucontext_t *>(f->ucontext)) {
        const greg_t *r = uc->uc_mcontext.gregs;
        g = FaultRegs{(u64)r[REG_RIP], (u64)r[REG_RSP], (u64)r[REG_ERR], (u64)r[REG_RAX],
                      (u64)r[REG_RCX], (u64)r[REG_RDX], (u64)r[REG_R8],  (u64)r[REG_R9]};
    }
#endif
    return g;
}

// "%p" as this program prints it: 16 upper-case digits.
void ct_pointer(CrashText *t, u64 v) { ct_qhex(t, v, 16); }

int is_seh_signal(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

// Words from the faulting stack pointer that point into executable module
// code: up to 24 of the first 512, stopping at a page that cannot be read.
__attribute__((no_sanitize("address"))) void seh_stack_scan(CrashText *t, u64 rsp) {
    ct_lit(t, "[");
    int emitted = 0;
    uintptr_t page = 0;
    const uintptr_t first = (uintptr_t)rsp & ~(uintptr_t)7;
    for (int i = 0; rsp && i < k_seh_scan_words && emitted < k_seh_scan_max; i++) {
        const uintptr_t p = first + (uintptr_t)i * 8;
        if ((p & ~(uintptr_t)4095) != page) {
            page = p & ~(uintptr_t)4095;
            if (!native_readable(page)) break;
        }
        const u64 v = *(const u64 *)p;
        NativeModule mod;
        if (v <= 0xFFFF || !native_addr_executable((uintptr_t)v) || !native_module_of((uintptr_t)v, &mod)) continue;
        ct_lit(t, emitted ? ",\n      {\"module\":" : "\n      {\"module\":");
        ct_json_str(t, native_file_name(mod.path), k_path_cut);
        ct_lit(t, ",\"offset\":");
        ct_qhex(t, v - mod.base, 0);
        ct_char(t, '}');
        emitted++;
    }
    ct_lit(t, emitted ? "\n    ]" : "]");
}

void report_seh(Report *r, const CrashFault *f) {
    const FaultRegs g = fault_regs(f);
    const int from_kernel = f->info && f->info->si_code > 0;  // not sent by a process
    const int memory_fault = (f->sig == SIGSEGV || f->sig == SIGBUS) && from_kernel;
    CrashText *t = &r->t;
    const size_t m = member_begin(r, "seh");
    int first = 1;
    ct_char(t, '{');
    inner(t, &first, "code");
    ct_qhex(t, (u64)f->sig, 8);
    inner(t, &first, "address");
    ct_pointer(t, g.rip);
    inner(t, &first, "access");
    ct_json_str(t, !memory_fault ? "?" : (g.err & 2) ? "write" : (g.err & 16) ? "execute" : "read");
    inner(t, &first, "fault_addr");
    if (memory_fault)
        ct_pointer(t, (u64)(uintptr_t)f->info->si_addr);
    else
        ct_lit(t, "null");
    inner(t, &first, "rip");
    ct_qhex(t, g.rip, 0);
    inner(t, &first, "rsp");
    ct_qhex(t, g.rsp, 0);
    uintptr_t base = 0, limit = 0;
    host_stack_bounds_cached(&base, &limit);
    inner(t, &first, "stack_base");
    ct_qhex(t, base, 0);
    inner(t, &first, "stack_limit");
    ct_qhex(t, limit, 0);
    inner(t, &first, "thread_id");
    ct_u64(t, (u64)thread_id());
    inner(t, &first, "registers");
    const struct {
        const char *name;
        u64 v;
    } regs[] = {{"rax", g.rax}, {"rcx", g.rcx}, {"rdx", g.rdx}, {"r8", g.r8}, {"r9", g.r9}};
    for (size_t i = 0; i < sizeof regs / sizeof regs[0]; i++) {
        ct_lit(t, i ? ",\"" : "{\"");
        ct_lit(t, regs[i].name);
        ct_lit(t, "\":");
        ct_qhex(t, regs[i].v, 0);
    }
    ct_char(t, '}');
    NativeModule mod{0, 0, "?"};
    const int known = native_module_of((uintptr_t)g.rip, &mod);
    inner(t, &first, "module");
    ct_json_str(t, known && mod.path[0] ? mod.path : "?", k_path_cut);
    inner(t, &first, "module_base");
    ct_pointer(t, known ? mod.base : 0);
    inner(t, &first, "module_offset");
    ct_qhex(t, g.rip - (known ? mod.base : 0), 0);
    inner(t, &first, "stack_scan");
    seh_stack_scan(t, g.rsp);
    close_inner(t);
    member_end(r, m);
}

void report_cpu(Report *r) {
    CrashText *t = &r->t;
    const size_t m = member_begin(r, "cpu");
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) {
        ct_lit(t, "null");
        member_end(r, m);
        return;
    }
    int first = 1;
    ct_char(t, '{');
    const struct {
        const char *name;
        u32 v;
    } regs[] = {{"pc", cpu->pc},
                {"hi", cpu->hi},
                {"lo", cpu->lo},
                {"sr", cpu->cop0[PSX_COP0_SR]},
                {"cause", cpu->cop0[PSX_COP0_CAUSE]},
                {"epc", cpu->cop0[PSX_COP0_EPC]}};
    for (const auto &reg : regs) {
        inner(t, &first, reg.name);
        ct_qhex(t, reg.v, 8);
    }
    inner(t, &first, "gpr");
    for (int i = 0; i < 32; i++) {
        ct_lit(t, i ? "," : "[");
        ct_qhex(t, cpu->gpr[i], 8);
    }
    ct_char(t, ']');
    close_inner(t);
    member_end(r, m);
}

// An object {total, count, <list>: [...]} of the last count of total records.
struct Tail {
    u64 total, count;
    const char *list;
};
void tail_open(CrashText *t, const Tail &tail) {
    int first = 1;
    ct_char(t, '{');
    inner(t, &first, "total");
    ct_u64(t, tail.total);
    inner(t, &first, "count");
    ct_u64(t, tail.count);
    inner(t, &first, tail.list);
    ct_char(t, '[');
}
void tail_close(CrashText *t) {
    ct_char(t, ']');
    close_inner(t);
}

void report_recent_fn(Report *r) {
    const u32 total = relaxed_load(g_psx_recent_fn_i);
    const u32 count = total < 64 ? total : 64;
    const size_t m = member_begin(r, "recent_fn");
    tail_open(&r->t, Tail{total, count, "addrs"});
    for (u32 k = 0; k < count; k++) {
        if (k) ct_char(&r->t, ',');
        ct_qhex(&r->t, relaxed_load(g_psx_recent_fn[(total - count + k) & 63]), 8);
    }
    tail_close(&r->t);
    member_end(r, m);
}

// A fragment rendered by another module into its side buffer: kept only when
// the provider wrote something; name null for text that carries its own
// member names (and a trailing ",\n", taken off here).
void report_fragment(Report *r, const char *name, const char *buf, long n, size_t cap) {
    if (n <= 0) return;
    size_t len = (size_t)n < cap ? (size_t)n : cap - 1;
    size_t m;
    if (name) {
        m = member_begin(r, name);
    } else {
        while (len && (buf[len - 1] == '\n' || buf[len - 1] == ',')) len--;
        if (!len) return;
        m = ct_mark(&r->t);
        if (r->members) ct_lit(&r->t, ",\n");
    }
    ct_mem(&r->t, buf, len);
    member_end(r, m);
}

void report_fragments(Report *r) {
    report_fragment(r, nullptr, s_side_sites, dirty_ram_re954_json(s_side_sites, sizeof s_side_sites),
                    sizeof s_side_sites);
    report_fragment(r, "stack_profile", s_side_stack_profile,
                    stack_profile_json(s_side_stack_profile, (int)sizeof s_side_stack_profile),
                    sizeof s_side_stack_profile);
    report_fragment(r, "xprobe", s_side_xprobe, dirty_ram_xprobe_json(s_side_xprobe, sizeof s_side_xprobe),
                    sizeof s_side_xprobe);
    report_fragment(r, "ce_profile", s_side_ce_profile,
                    ce_profile_json(s_side_ce_profile, (int)sizeof s_side_ce_profile), sizeof s_side_ce_profile);
}

// The native stack scan, from the fault's stack pointer or from here. The
// walk ends at the top of the stack the start lies on when that is known.
PSX_NOINLINE void native_stack_scan(const CrashFault *fault) {
    uintptr_t image_base, lo, hi;
    if (!native_text_range(&image_base, &lo, &hi) || hi <= lo + 7) {
        native_scan_begin(&s_scan, 0, 0, image_base);
        return;
    }
    native_scan_begin(&s_scan, lo + 7, hi, image_base);
    volatile u64 here = 0;
    uintptr_t start = (uintptr_t)&here;
    const u64 rsp = fault ? fault_regs(fault).rsp : 0;
    if (rsp) start = (uintptr_t)rsp;
    uintptr_t base = 0, limit = 0, top = 0;
    host_stack_bounds_cached(&base, &limit);
    // A stack pointer that overran the stack's end (into its guard) starts at the end.
    if (limit && start < limit && limit - start <= k_guard_slack) start = limit;
    if (start >= limit && start < base) top = base;
    if (start >= t_alt_lo && start < t_alt_hi) top = t_alt_hi;
    native_scan_memory(&s_scan, start, top, top ? (size_t)-1 : k_unbounded_scan);
}

// [{"rva":"0x...","n":N},...] of the scan's runs or histogram.
template <class Count>
void rva_counts(CrashText *t, const u32 *rva, const Count *n, int count) {
    ct_char(t, '[');
    for (int i = 0; i < count; i++) {
        ct_lit(t, i ? ",{\"rva\":" : "{\"rva\":");
        ct_qhex(t, rva[i], 0);
        ct_lit(t, ",\"n\":");
        ct_i64(t, (i64)n[i]);
        ct_char(t, '}');
    }
    ct_char(t, ']');
}

void report_native(Report *r) {
    CrashText *t = &r->t;
    uintptr_t image_base, lo, hi;
    native_text_range(&image_base, &lo, &hi);
    const size_t m = member_begin(r, "native_stack");
    int first = 1;
    ct_char(t, '{');
    inner(t, &first, "module_base");
    ct_qhex(t, image_base, 0);
    inner(t, &first, "text_lo_rva");
    ct_qhex(t, lo ? lo - image_base : 0, 0);
    inner(t, &first, "text_hi_rva");
    ct_qhex(t, hi ? hi - image_base : 0, 0);
    inner(t, &first, "frames");
    rva_counts(t, s_scan.run_rva, s_scan.run_n, s_scan.runs_emitted);
    inner(t, &first, "total_frames");
    ct_i64(t, s_scan.total_frames);
    inner(t, &first, "runs_emitted");
    ct_i64(t, s_scan.runs_emitted);
    inner(t, &first, "histogram");
    rva_counts(t, s_scan.hist_rva, s_scan.hist_n, s_scan.hist_count);
    close_inner(t);
    member_end(r, m);
}

void report_tails(Report *r) {
    CrashText *t = &r->t;
    const u64 dtotal = crash_trace_dispatch_seq_get();
    const u64 dcount = dtotal < 256 ? dtotal : 256;
    size_t m = member_begin(r, "dispatch_tail");
    tail_open(t, Tail{dtotal, dcount, "addrs"});
    for (u64 k = 0; k < dcount; k++) {
        if (k) ct_char(t, ',');
        ct_qhex(t, crash_trace_dispatch_ring_get((int)((dtotal - dcount + k) & 65535)), 8);
    }
    tail_close(t);
    member_end(r, m);

    const u64 utotal = crash_trace_unknown_seq_get();
    const u64 ucount = utotal < 50 ? utotal : 50;
    m = member_begin(r, "unknown_dispatch_tail");
    tail_open(t, Tail{utotal, ucount, "entries"});
    for (u64 k = 0; k < ucount; k++) {
        const UnknownDispatchRecord e = crash_trace_unknown_get(utotal - ucount + k);
        ct_lit(t, k ? ",{\"seq\":" : "{\"seq\":");
        ct_u64(t, e.seq);
        const struct {
            const char *name;
            u32 v;
        } f[] = {{",\"addr\":", e.target}, {",\"phys\":", e.phys}, {",\"ra\":", e.ra},
                 {",\"a0\":", e.a0},       {",\"a1\":", e.a1}};
        for (const auto &x : f) {
            ct_lit(t, x.name);
            ct_qhex(t, x.v, 8);
        }
        ct_lit(t, ",\"frame\":");
        ct_u64(t, e.frame);
        ct_char(t, '}');
    }
    tail_close(t);
    member_end(r, m);

    // No dirty-block record is kept: its tail is always empty.
    m = member_begin(r, "dirty_block_tail");
    tail_open(t, Tail{0, 0, "entries"});
    tail_close(t);
    member_end(r, m);
}

void write_report(const char *text, size_t len) { atomic_write_file_fixed(k_report_name, text, len); }

// Builds and writes the report; the caller holds the buffer's claim.
void build_and_write(const char *reason, const CrashFault *fault) {
    Report r{};
    const size_t cap = s_crash.report_cap < k_report_size ? s_crash.report_cap : k_report_size;
    ct_init(&r.t, s_report, cap);
    ct_lit(&r.t, "{\n");
    ct_commit(&r.t, 0);
    ct_reserve(&r.t, k_close_reserve);

    report_head(&r, reason ? reason : "(unknown)");
    if (fault && is_seh_signal(fault->sig)) report_seh(&r, fault);
    report_cpu(&r);
    member_hex32(&r, "recursion_func", relaxed_load(g_psx_recursion_func));
    report_recent_fn(&r);
    report_fragments(&r);

    // First write: the text so far, closed behind the write position by a
    // null native stack, so a fault in the scan still leaves a whole report.
    ct_reserve(&r.t, 0);
    const size_t len = r.t.len;
    ct_lit(&r.t, r.members ? ",\n  \"native_stack\": null\n}\n" : "  \"native_stack\": null\n}\n");
    write_report(s_report, r.t.len);
    r.t.len = len;
    s_report[len] = 0;
    ct_reserve(&r.t, k_close_reserve);

    native_stack_scan(fault);
    report_native(&r);
    report_tails(&r);
    ct_reserve(&r.t, 0);
    ct_lit(&r.t, "\n}\n");
    ct_commit(&r.t, r.t.len);
    write_report(s_report, r.t.len);
}

// ---- handlers -----------------------------------------------------------------------------

void restore_default_and_raise(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);  // blocked while this handler runs: delivered, with the default action, when it returns
}

}  // namespace

// Every crash signal: the report with reason "signal_N" (and the fault's
// details), the fatal reason if none is recorded, the fatal freeze dump, then
// the signal again with its default action.
void psx_signal_handler(int sig, siginfo_t *info, void *ucontext) {
    const int saved_errno = errno;
    autocompile_kill_now();  // the toolchain's process group does not outlive a crash
    if (claim_report()) {
        CrashText reason;
        ct_init(&reason, s_crash.signal_reason, sizeof s_crash.signal_reason);
        ct_lit(&reason, "signal_");
        ct_i64(&reason, sig);
        ct_commit(&reason, 0);
        const CrashFault fault{sig, info, ucontext};
        build_and_write(s_crash.signal_reason, &fault);
        const char *none = nullptr;
        g_psx_fatal_reason.compare_exchange_strong(none, s_crash.signal_reason);
        freeze_heartbeat_fatal_dump(s_crash.signal_reason);
    }
    restore_default_and_raise(sig);
    errno = saved_errno;
}

// A normal exit: the report names the exit origin, unless a fatal halt wrote
// the report already.
void psx_atexit_handler() {
    if (!s_crash.halted.load() && !s_crash.skip_exit_report.load()) psx_crash_trace_dump("atexit", nullptr);
}

void psx_crash_trace_skip_exit_report() { s_crash.skip_exit_report.store(1); }

void crash_trace_thread_enter() {
    uintptr_t base, limit;
    host_stack_bounds(&base, &limit);  // cached now, read by the handlers later
    if (t_alt_hi) return;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t size = k_alt_stack_size + page;
    void *mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) return;
    mprotect(mem, page, PROT_NONE);  // a guard below: an overflow of the handler faults cleanly
    stack_t ss{};
    ss.ss_sp = (char *)mem + page;
    ss.ss_size = k_alt_stack_size;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, size);
        return;
    }
    t_alt_owner.mem = mem;
    t_alt_owner.size = size;
    t_alt_lo = (uintptr_t)ss.ss_sp;
    t_alt_hi = t_alt_lo + k_alt_stack_size;
}

void psx_crash_trace_install_handlers() {
    if (s_crash.installed.exchange(1)) return;
    native_probe_open();
    native_text_load();
    crash_trace_thread_enter();
    for (int sig : k_crash_signals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = psx_signal_handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    std::atexit(psx_atexit_handler);
}

void psx_crash_trace_set_exit_origin(const char *origin) {
    if (origin) s_crash.exit_origin.store(origin);
}

void psx_crash_trace_dump(const char *reason, const CrashFault *fault) {
    if (!claim_report()) return;
    build_and_write(reason, fault);
    release_report();
}

const char *psx_build_id() { return k_build_id; }

// ---- fatal halt ---------------------------------------------------------------------------

void psx_fatal_halt(const char *reason) {
    if (PsxFatalHook hook = s_crash.test_hook.load()) {
        hook(reason ? reason : "(fatal)");
        std::abort();  // a test hook must not return
    }
    if (!reason) reason = "(fatal)";
    int first = 0;
    if (s_crash.halted.compare_exchange_strong(first, 1)) {
        g_psx_fatal_reason.store(reason);
        psx_crash_trace_dump(reason, nullptr);
        freeze_heartbeat_fatal_dump(reason);
    }
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (relaxed_load(s_frame_count) == 0 && !fntrace_is_game_started())
        std::fprintf(stderr, "tolvane: the BIOS did not boot: the run stopped before the first frame\n");
    if (!listening) {
        std::fprintf(stderr, "tolvane: FATAL: %s (see %s)\n", g_psx_fatal_reason.load(), k_report_name);
        std::fflush(stderr);
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 g_psx_fatal_reason.load(), port);
    std::fflush(stderr);
    for (;;) {
        debug_server_poll();
        host_sleep_ms(1);
    }
}

// ---- dispatch tail and test support -------------------------------------------------------

u64 crash_trace_dispatch_seq_get() { return 0; }
u32 crash_trace_dispatch_ring_get(int) { return 0; }

void psx_fatal_halt_set_test_hook(PsxFatalHook hook) { s_crash.test_hook.store(hook); }

void crash_trace_set_report_cap_for_tests(size_t bytes) {
    s_crash.report_cap = bytes && bytes < k_report_size ? bytes : k_report_size;
}
