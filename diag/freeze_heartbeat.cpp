// Freeze heartbeat and freeze dumps (see freeze_heartbeat.h).
//
// Threads: the heartbeat thread owns the sample ring, the arming of the
// stall dump and the heartbeat file's buffer. The fatal dump runs on whichever
// thread hit the fatal path, possibly in a signal handler: it and the stall
// dump meet only at the dump claim (compare-and-swap), which stays taken once
// a dump file was created, so a process writes one freeze dump. Shared flags
// (claim, arming, fatal-dump flag, started flag) are atomics; the counters of
// the emulation thread are read without locks, each value in one load, and a
// sample may mix values from slightly different moments.
//
// Stack walks: the heartbeat sends the emulation thread a real-time signal;
// its handler (on the interrupted stack) records backtrace() into a
// preallocated buffer and posts a semaphore. The heartbeat waits at most
// 100 ms, so a thread that blocks the signal costs one "[]", never the
// watchdog. Each request carries a number; the handler answers the newest
// request once, so a late answer never overwrites a walk being read.
//
// Everything a dump writes is formatted by hand into static buffers and
// written through the allocation-free atomic file, as the fatal dump may run
// in a signal handler.
#include "diag/freeze_heartbeat.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/cpu_state.h"
#include "core/frame_pacing.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/relaxed.h"
#include "core/timers.h"
#include "devices/sio.h"
#include "diag/crash_text.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/native_stack.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "frontend/present.h"

namespace {

// Watches the emulation thread from a second thread and writes JSON evidence when progress stops.
// Each tick stores a sample in a ring, compares it with an older one, writes a dump if the
// comparison finds a wedge while dumping is armed, and then writes the heartbeat file. A fatal
// path enters the same dump writer directly. Start must run on the emulation thread, because its
// caller becomes the target of the stack walks.
constexpr int k_ring = 64;
// At the default period, 19 ticks span about 1.9 seconds plus the time the ticks themselves take.
constexpr int k_compare_ticks = 20;  // the sample compared with is 19 ticks older
constexpr int k_default_period_ms = 100;
constexpr int k_walk_wait_ms = 100;
constexpr int k_walk_frames = 128;
constexpr int k_walk_samples = 8;
constexpr int k_walk_signal_offset = 4;  // SIGRTMIN + 4
constexpr size_t k_symbol_chars = 510;
const char k_default_backend[] = "psx-runtime";
const char k_heartbeat_name[] = "psx_freeze_heartbeat.json";

// Fields that are not atomic are set before the thread is created or belong to the ticking thread.
// A fatal dump on another thread still reads the ring, head and count without a lock.
struct HeartbeatState {
    FreezeSample ring[k_ring];
    int head = 0;   // slot of the next sample
    int count = 0;  // samples kept, up to 64
    // Returns to 0 whenever a sample reports no finished frame, so a long start-up is not taken
    // for a freeze.
    int counted = 0;  // samples in a row taken after the first finished frame
    // One shot per stall: taking it disarms, and a healthy comparison or the warm-up arms it
    // again.
    std::atomic<int> dump_armed{1};
    std::atomic<int> dump_claim{0};
    std::atomic<int> last_wedge_kind{0};
    std::atomic<int> fatal_dumped{0};
    std::atomic<int> started{0};
    std::atomic<int> stop{0};
    std::atomic<int> period_ms{k_default_period_ms};
    std::atomic<u64> ticks{0};
    std::atomic<FreezeSampleSource> source{nullptr};
    char backend[32] = "psx-runtime";
    pid_t main_tid = 0;
    pthread_t main_thread{};
    std::atomic<int> have_main{0};
    pthread_t thread{};
    sem_t wake;  // posted to stop the thread's sleep
    int wake_ready = 0;
};
HeartbeatState s_hb;

// The heartbeat file's text, the dump's write cache: static, never the heap.
char s_heartbeat_text[64 * 1024];
char s_dump_cache[64 * 1024];

// A handshake between two threads: the requester writes only request, the handler writes the rest
// of the answer and then done. The walk may be read once done equals the request that was sent.
struct WalkState {
    std::atomic<u32> request{0};
    std::atomic<u32> done{0};
    // The 16 extra entries make room for the handler's own frames, which walk_capture drops.
    void *frames[k_walk_frames + 16];
    int n = 0;
    uintptr_t pc = 0;  // where the thread was interrupted
    sem_t answered;
    std::atomic<int> ready{0};
};
WalkState s_walk;

// SIGRTMIN is a run-time value in glibc, so this has to be a function and not a constant.
int walk_signal() { return SIGRTMIN + k_walk_signal_offset; }

// ---- samples ------------------------------------------------------------------------------

void read_runtime(FreezeSample *s) {
    *s = FreezeSample{};
    // Each value is loaded separately while the guest keeps running, so frame and cycles need not
    // belong to the same instant.
    s->frame = relaxed_load(s_frame_count);
    s->frames_done = relaxed_load(g_frames_finished);
    s->cycles = psx_get_cycle_count();
    i32 in_exc = 0;
    // The flag comes back through a 32-bit temporary because the sample keeps it in one byte.
    psx_get_freeze_diag(&s->total_checks, &s->dispatch_count, &in_exc, &s->cooldown, &s->exc_entries,
                        &s->reentry_blocks);
    s->in_exc = (u8)in_exc;
    s->interp_insns = relaxed_load(g_dirty_ram_insns_run);
    s->cur_func = relaxed_load(g_debug_current_func_addr);
    s->store_pc = relaxed_load(g_debug_last_store_pc);
    s->i_stat = relaxed_load(i_stat);
    sio_get_freeze_diag(&s->sio_pending, &s->sio_countdown, &s->sio_stat, &s->sio_ctrl, &s->card_active);
    s->mc_max = (u8)sio_get_mc_max_state();
    s->tx_writes = sio_get_tx_writes();
    s->wall = (i64)time(nullptr);
    s->tcp_ms = debug_server_get_tcp_stall_ms();
    timers_get_debug(1, &s->t1_count, nullptr, nullptr, &s->t1_irq);
}

void take_sample(FreezeSample *s) {
    // A replacement source gets the sample as the caller left it; only read_runtime clears it
    // first.
    const FreezeSampleSource fn = s_hb.source.load();
    if (fn)
        fn(s);
    else
        read_runtime(s);
}

// ---- header members -----------------------------------------------------------------------

enum FieldKind : u8 { F_U, F_I, F_H32, F_H16 };
// The values index both k_fields and the value array, so this order and the rows of k_fields must
// change together. FIELD_COUNT stays last to size both. The order of members in the files comes
// from the two lists further down.
enum Field : u8 {
    WALL, FRAME, CYCLES, CUR_FUNC, STORE_PC, TOTAL_CHECKS, DISPATCH_COUNT, IN_EXC, COOLDOWN, EXC_ENTRIES,
    REENTRY, SIO_PENDING, SIO_COUNTDOWN, SIO_STAT, SIO_CTRL, CARD_ACTIVE, I_STAT, I_MASK, MC_MAX, TX_WRITES,
    DIRTY_BLOCKS, DIRTY_INSNS, PUMP_GAP, PUMP_COUNT, T1_COUNT, T1_TARGET, T1_MODE, T1_CLOCK, T1_ON_TARGET,
    T1_FIRED, BAIL_TOP_RA, BAIL_TOP_PC, BAIL_TOP_SP, BAIL_TOP_GSP, BAIL_TOP_COUNT, BAIL_UNIQUE,
    BAIL_FIRST_RA, BAIL_FIRST_PC, BAIL_FIRST_FRAME, BAIL_FIRST_EXC, TW_LATCHED, TW_SITE, TW_PC, TW_PREV_RA,
    TW_FRAME, TW_EXC, TW_SP, VBL_RAISE, VBL_DELIVER, VBL_ACK, IRQ_DELIVER, TCP_MS, TCP_DROPS, BAIL_FIRST,
    BAIL_RESOLVED, BAIL_FLATTENED, BAIL_ANOMALY, PRESENT_SLOW, PRESENT_VSYNC_OFF, WEDGE_KIND, FIELD_COUNT
};
struct FieldInfo {
    const char *name;
    FieldKind kind;
};
// Rows are found by position. The array bound catches an extra row but not two that are swapped,
// which would print values under the wrong names.
const FieldInfo k_fields[FIELD_COUNT] = {
    {"wall_clock_epoch", F_I},         {"frame_count", F_U},
    {"psx_cycle_count", F_U},          {"current_func", F_H32},
    {"last_store_pc", F_H32},          {"total_checks", F_U},
    {"dispatch_count", F_U},           {"in_exception", F_I},
    {"post_exception_cooldown", F_I},  {"exception_entries", F_U},
    {"exception_reentry_blocks", F_U}, {"sio_irq_pending", F_I},
    {"sio_irq_countdown", F_I},        {"sio_stat", F_H16},
    {"sio_ctrl", F_H16},               {"sio_card_active", F_I},
    {"i_stat", F_H32},                 {"i_mask", F_H32},
    {"mc_max_state", F_I},             {"tx_writes", F_I},
    {"dirty_ram_blocks", F_U},         {"dirty_ram_insns", F_U},
    {"dirty_pump_max_gap_insns", F_U}, {"dirty_pump_count", F_U},
    {"t1_count", F_U},                 {"t1_target", F_U},
    {"t1_mode", F_H16},                {"t1_clock_src", F_U},
    {"t1_irq_on_target", F_U},         {"t1_irq_fired", F_U},
    {"bail_top_site_ra", F_H32},       {"bail_top_wild_pc", F_H32},
    {"bail_top_site_sp", F_H32},       {"bail_top_guest_sp", F_H32},
    {"bail_top_count", F_U},           {"bail_unique_keys", F_U},
    {"bail_first_site_ra", F_H32},     {"bail_first_wild_pc", F_H32},
    {"bail_first_frame", F_U},         {"bail_first_in_exc", F_U},
    {"ra_tw_latched", F_U},            {"ra_tw_site", F_U},
    {"ra_tw_pc", F_H32},               {"ra_tw_prev_ra", F_H32},
    {"ra_tw_frame", F_U},              {"ra_tw_in_exc", F_U},
    {"ra_tw_sp", F_H32},               {"vblank_raise_count", F_U},
    {"vblank_deliver_count", F_U},     {"vblank_ack_count", F_U},
    {"irq_deliver_count", F_U},        {"tcp_send_stall_ms", F_U},
    {"tcp_clients_dropped", F_U},      {"bail_first", F_U},
    {"bail_resolved", F_U},            {"bail_flattened", F_U},
    {"bail_anomaly", F_U},             {"present_slow_count", F_U},
    {"present_vsync_disabled", F_I},   {"wedge_kind", F_U},
};

// The heartbeat file's members after "backend", in order ("fatal" follows).
const Field k_heartbeat_fields[] = {
    WALL,          FRAME,         CYCLES,       CUR_FUNC,       STORE_PC,       TOTAL_CHECKS,  DISPATCH_COUNT,
    IN_EXC,        COOLDOWN,      EXC_ENTRIES,  REENTRY,        SIO_PENDING,    SIO_COUNTDOWN, SIO_STAT,
    SIO_CTRL,      CARD_ACTIVE,   I_STAT,       I_MASK,         MC_MAX,         TX_WRITES,     DIRTY_BLOCKS,
    DIRTY_INSNS,   PUMP_GAP,      PUMP_COUNT,   T1_COUNT,       T1_TARGET,      T1_MODE,       T1_CLOCK,
    T1_ON_TARGET,  T1_FIRED,      BAIL_TOP_RA,  BAIL_TOP_PC,    BAIL_TOP_SP,    BAIL_TOP_GSP,  BAIL_TOP_COUNT,
    BAIL_UNIQUE,   BAIL_FIRST_RA, BAIL_FIRST_PC, BAIL_FIRST_FRAME, BAIL_FIRST_EXC, TW_LATCHED, TW_SITE,
    TW_PC,         TW_PREV_RA,    TW_FRAME,     TW_EXC,         TW_SP,          VBL_RAISE,     VBL_DELIVER,
    VBL_ACK,       IRQ_DELIVER,   TCP_MS,       TCP_DROPS,      BAIL_FIRST,     BAIL_RESOLVED, BAIL_FLATTENED,
    BAIL_ANOMALY,
};
// The freeze dump's members after "backend", in order ("wedge_kind_name" and
// "caps" follow).
const Field k_dump_fields[] = {
    WALL,         FRAME,      CYCLES,      CUR_FUNC,     STORE_PC,       TOTAL_CHECKS, DISPATCH_COUNT,
    IN_EXC,       EXC_ENTRIES, REENTRY,    SIO_STAT,     SIO_CTRL,       CARD_ACTIVE,  I_STAT,
    I_MASK,       MC_MAX,     TX_WRITES,   DIRTY_BLOCKS, DIRTY_INSNS,    PUMP_GAP,     PUMP_COUNT,
    TCP_MS,       TCP_DROPS,  BAIL_FIRST,  BAIL_RESOLVED, BAIL_FLATTENED, BAIL_ANOMALY, PRESENT_SLOW,
    PRESENT_VSYNC_OFF, WEDGE_KIND,
};

// Every header value: the sample's, the rest read now.
void header_values(const FreezeSample &s, int kind, u64 *v) {
    // Kinds and casts work together: a signed value is stored as its 64-bit pattern and cast back
    // when its field is F_I.
    v[WALL] = (u64)s.wall;
    v[FRAME] = s.frame;
    v[CYCLES] = s.cycles;
    v[CUR_FUNC] = s.cur_func;
    v[STORE_PC] = s.store_pc;
    v[TOTAL_CHECKS] = s.total_checks;
    v[DISPATCH_COUNT] = (u32)s.dispatch_count;
    v[IN_EXC] = s.in_exc;
    // Widening through i64 keeps the sign: -1 becomes all ones and prints as -1 again. Cast
    // through u32 it would print as 4294967295.
    v[COOLDOWN] = (u64)(i64)s.cooldown;
    v[EXC_ENTRIES] = s.exc_entries;
    v[REENTRY] = s.reentry_blocks;
    v[SIO_PENDING] = (u64)(i64)s.sio_pending;
    v[SIO_COUNTDOWN] = (u64)(i64)s.sio_countdown;
    v[SIO_STAT] = s.sio_stat;
    v[SIO_CTRL] = s.sio_ctrl;
    v[CARD_ACTIVE] = (u64)(i64)s.card_active;
    v[I_STAT] = s.i_stat;
    // Read now, whereas i_stat comes from the sample, so the pair may straddle a change by the
    // guest.
    v[I_MASK] = relaxed_load(i_mask);
    v[MC_MAX] = s.mc_max;
    v[TX_WRITES] = (u64)(i64)s.tx_writes;
    v[DIRTY_BLOCKS] = relaxed_load(g_dirty_ram_blocks_run);
    v[DIRTY_INSNS] = s.interp_insns;
    v[PUMP_GAP] = relaxed_load(g_dirty_pump_max_gap_insns);
    v[PUMP_COUNT] = relaxed_load(g_dirty_pump_count);
    u16 t1_target = 0;
    u32 t1_mode = 0;
    // Only the target and mode are fetched here; the count and the fired flag come from the
    // sample.
    timers_get_debug(1, nullptr, &t1_target, &t1_mode, nullptr);
    v[T1_COUNT] = s.t1_count;
    v[T1_TARGET] = t1_target;
    v[T1_MODE] = t1_mode & 0xFFFF;
    // Division and remainder pick out bits 8 and 9, and below bit 4. A mode of 0x0158 is 344,
    // giving 344 / 256 % 4 = 1 and 344 / 16 % 2 = 1.
    v[T1_CLOCK] = (t1_mode / 256) % 4;
    v[T1_ON_TARGET] = (t1_mode / 16) % 2;
    v[T1_FIRED] = s.t1_irq;
    u32 ra = 0, pc = 0, sp = 0, gsp = 0, unique = 0;
    u64 count = 0;
    psx_bail_ledger_top(&ra, &pc, &sp, &gsp, &count, &unique);
    v[BAIL_TOP_RA] = ra;
    v[BAIL_TOP_PC] = pc;
    v[BAIL_TOP_SP] = sp;
    v[BAIL_TOP_GSP] = gsp;
    v[BAIL_TOP_COUNT] = count;
    v[BAIL_UNIQUE] = unique;
    v[BAIL_FIRST_RA] = relaxed_load(g_bail_first_site_ra);
    v[BAIL_FIRST_PC] = relaxed_load(g_bail_first_wild_pc);
    v[BAIL_FIRST_FRAME] = relaxed_load(g_bail_first_frame);
    v[BAIL_FIRST_EXC] = (u32)relaxed_load(g_bail_first_in_exc);
    v[TW_LATCHED] = (u32)relaxed_load(g_ra_tw_latched);
    v[TW_SITE] = relaxed_load(g_ra_tw_site);
    v[TW_PC] = relaxed_load(g_ra_tw_pc);
    v[TW_PREV_RA] = relaxed_load(g_ra_tw_prev_ra);
    v[TW_FRAME] = relaxed_load(g_ra_tw_frame);
    v[TW_EXC] = (u32)relaxed_load(g_ra_tw_in_exc);
    v[TW_SP] = relaxed_load(g_ra_tw_sp);
    v[VBL_RAISE] = relaxed_load(g_vblank_raise_count);
    v[VBL_DELIVER] = relaxed_load(g_vblank_deliver_count);
    v[VBL_ACK] = relaxed_load(g_vblank_ack_count);
    v[IRQ_DELIVER] = relaxed_load(g_irq_deliver_count);
    v[TCP_MS] = s.tcp_ms;
    v[TCP_DROPS] = (u32)debug_server_get_tcp_drops();
    v[BAIL_FIRST] = relaxed_load(g_psx_bail_first);
    v[BAIL_RESOLVED] = relaxed_load(g_psx_bail_resolved);
    v[BAIL_FLATTENED] = relaxed_load(g_psx_bail_flattened);
    v[BAIL_ANOMALY] = relaxed_load(g_psx_bail_anomaly);
    v[PRESENT_SLOW] = relaxed_load(g_present_slow_count);
    v[PRESENT_VSYNC_OFF] = (u64)(i64)relaxed_load(g_present_vsync_disabled);
    v[WEDGE_KIND] = (u64)kind;
}

// A member line: ",\n" (except first), two blanks, "name":value.
void member(CrashText *t, const char *name, int first) {
    ct_lit(t, first ? "  \"" : ",\n  \"");
    ct_lit(t, name);
    ct_lit(t, "\":");
}

void header_field(CrashText *t, Field f, const u64 *v) {
    member(t, k_fields[f].name, 0);
    // There is no default case: a new kind without its own case would print a name with no value
    // and break the JSON.
    switch (k_fields[f].kind) {
    case F_U: ct_u64(t, v[f]); break;
    case F_I: ct_i64(t, (i64)v[f]); break;
    case F_H32: ct_qhex(t, v[f], 8); break;
    case F_H16: ct_qhex(t, v[f], 4); break;
    }
}

void sample_json(CrashText *t, const FreezeSample &s) {
    ct_lit(t, "{\"wall\":");
    ct_i64(t, s.wall);
    // Each name carries its leading comma, which works because "wall" has already been written as
    // the first member.
    const struct {
        const char *name;
        u64 v;
    } dec[] = {{",\"frame\":", s.frame},
               {",\"cyc\":", s.cycles},
               {",\"exc_re\":", s.reentry_blocks},
               {",\"dirty_insns\":", s.interp_insns}};
    for (const auto &d : dec) {
        ct_lit(t, d.name);
        ct_u64(t, d.v);
    }
    ct_lit(t, ",\"cur_fn\":");
    ct_qhex(t, s.cur_func, 8);
    ct_lit(t, ",\"store_pc\":");
    ct_qhex(t, s.store_pc, 8);
    ct_lit(t, ",\"i_stat\":");
    ct_qhex(t, s.i_stat, 8);
    ct_lit(t, ",\"sio_stat\":");
    ct_qhex(t, s.sio_stat, 4);
    ct_lit(t, ",\"sio_ctrl\":");
    ct_qhex(t, s.sio_ctrl, 4);
    const struct {
        const char *name;
        u64 v;
    } tail[] = {{",\"in_exc\":", s.in_exc},   {",\"mc_max\":", s.mc_max},
                {",\"t1_count\":", s.t1_count}, {",\"t1_irq_fired\":", s.t1_irq},
                {",\"tcp_ms\":", s.tcp_ms}};
    for (const auto &d : tail) {
        ct_lit(t, d.name);
        ct_u64(t, d.v);
    }
    ct_char(t, '}');
}

// The samples from the oldest kept to the newest, one per line, without the
// brackets; in the bounded form an element that does not fit ends the list.
void ring_elements(CrashText *t) {
    const int n = s_hb.count;
    // Until the ring is full the oldest sample is in slot 0; afterwards it is in the slot about to
    // be overwritten. With 64 samples and head = 5 the order is 5 to 63, then 0 to 4.
    const int from = n < k_ring ? 0 : s_hb.head;
    for (int i = 0; i < n; i++) {
        // Marking before the separator makes the comma part of the element, so dropping the
        // element leaves no trailing comma.
        const size_t mark = ct_mark(t);
        ct_lit(t, i ? ",\n" : "\n");
        sample_json(t, s_hb.ring[(from + i) % k_ring]);
        if (!ct_commit(t, mark)) break;
    }
}

// ---- stack walks of the emulation thread --------------------------------------------------

void walk_signal_handler(int, siginfo_t *, void *ucontext) {
    // The interrupted code may be about to read errno, so the handler must leave it unchanged.
    const int saved_errno = errno;
    const u32 req = s_walk.request.load(std::memory_order_acquire);
    // Equal numbers mean this request was already answered; a repeated signal then leaves the
    // buffer alone and posts nothing.
    if (req != s_walk.done.load(std::memory_order_relaxed)) {
        s_walk.n = backtrace(s_walk.frames, k_walk_frames + 16);
        // Zero matches no frame, so on other processors walk_capture falls back to dropping a
        // fixed number of frames.
        s_walk.pc = 0;
#if defined(__x86_64__)
        if (ucontext) s_walk.pc = (uintptr_t) static_cast<ucontext_t *>(ucontext)->uc_mcontext.gregs[REG_RIP];
#endif
        // The release store makes n, frames and pc visible to whoever sees the new number. It
        // precedes the post, since a waiter woken earlier could still read the old number and go
        // back to sleep.
        s_walk.done.store(req, std::memory_order_release);
        sem_post(&s_walk.answered);
    }
    errno = saved_errno;
}

void walk_install() {
    // The handler stays installed across test resets, so later starts return here.
    if (s_walk.ready.load()) return;
    void *warm[4];
    backtrace(warm, 4);  // loads the unwinder now: nothing may load inside the handler
    sem_init(&s_walk.answered, 0, 0);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = walk_signal_handler;
    // SA_SIGINFO delivers the context that holds the interrupted address. SA_RESTART lets system
    // calls that support it resume in the emulation thread instead of failing with EINTR.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // ready is set only once the handler exists: the default action of a real-time signal is to
    // end the process.
    if (sigaction(walk_signal(), &sa, nullptr) == 0) s_walk.ready.store(1);
}

// Asks the emulation thread for its stack; the frames (outside the handler)
// into frames, their count returned (0 when there is no answer in time).
int walk_capture(void **frames) {
    // A caller on the emulation thread gets an empty walk, as there is no other thread to
    // interrupt.
    if (!s_walk.ready.load() || !s_hb.have_main.load() || pthread_equal(pthread_self(), s_hb.main_thread)) return 0;
    // Drains posts left by answers that came after an earlier wait had timed out.
    while (sem_trywait(&s_walk.answered) == 0) {
    }
    // Load and store need not be one atomic step, because walks are requested only inside
    // dump_write, whose claim admits one thread at a time.
    const u32 req = s_walk.request.load() + 1;
    s_walk.request.store(req, std::memory_order_release);
    if (pthread_kill(s_hb.main_thread, walk_signal()) != 0) return 0;
    // The deadline is absolute, so retries after EINTR or an outdated post do not extend the 100
    // ms.
    const timespec deadline = host_deadline_after_ms(k_walk_wait_ms);
    for (;;) {
        if (sem_clockwait(&s_walk.answered, CLOCK_MONOTONIC, &deadline) != 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        // A post for an earlier request can still arrive after the drain; its number differs, so
        // the wait goes on.
        if (s_walk.done.load(std::memory_order_acquire) == req) break;
    }
    int n = s_walk.n;
    // Frames before the interrupted address belong to the signal delivery. If the walk reads
    // handler, trampoline, pc, caller, then from becomes 2 and the result starts at pc.
    int from = 0;
    while (from < n && (uintptr_t)s_walk.frames[from] != s_walk.pc) from++;
    if (from == n) from = n > 2 ? 2 : n;  // the handler and the signal trampoline
    int out = 0;
    // A null frame ends the walk early, and the caller's array limits it to 128.
    for (int i = from; i < n && out < k_walk_frames && s_walk.frames[i]; i++) frames[out++] = s_walk.frames[i];
    return out;
}

// One walk as a JSON array of frames named with dladdr.
void walk_json(CrashText *t) {
    void *frames[k_walk_frames];
    // A walk with no answer gives n = 0 and so an empty array, which keeps the surrounding JSON
    // valid.
    const int n = walk_capture(frames);
    ct_char(t, '[');
    for (int i = 0; i < n; i++) {
        const uintptr_t addr = (uintptr_t)frames[i];
        ct_lit(t, i ? ",{\"depth\":" : "{\"depth\":");
        ct_i64(t, i);
        ct_lit(t, ",\"addr\":");
        ct_qhex(t, addr, 16);
        Dl_info info;
        if (dladdr(frames[i], &info)) {
            // dladdr can succeed with a module but no symbol, so the two are tested separately.
            if (info.dli_sname && info.dli_saddr) {
                ct_lit(t, ",\"symbol\":");
                ct_json_str_plain(t, info.dli_sname, k_symbol_chars);
                ct_lit(t, ",\"displacement\":");
                // Distance from the start of the symbol: an address of 0x1234 in a symbol at
                // 0x1200 gives 52.
                ct_u64(t, addr - (uintptr_t)info.dli_saddr);
            }
            const char *module = info.dli_fname ? native_file_name(info.dli_fname) : "";
            if (module[0]) {
                ct_lit(t, ",\"module\":");
                ct_json_str(t, module, k_symbol_chars);
                ct_lit(t, ",\"rva\":");
                // Relative to the load base of the module, so the number stays comparable between
                // runs that load it elsewhere.
                ct_qhex(t, addr - (uintptr_t)info.dli_fbase, 0);
            }
        }
        ct_char(t, '}');
    }
    ct_char(t, ']');
}

// ---- the freeze dump ----------------------------------------------------------------------

typedef void (*DumpExporter)(CrashText *out, u32 cap);
// member names the data in the dump and cap_name names its limit under "caps"; the two can differ,
// as with "frame_history" and "frames".
struct ExporterRow {
    const char *member;
    const char *cap_name;
    u32 cap;
    DumpExporter fn;
};
// The row order decides the order of both the caps and the data members. The cap printed is the
// same number the exporter receives.
const ExporterRow k_exporters[] = {
    {"wtrace_all", "wtrace_all", 262144, debug_server_freeze_dump_wtrace_all_json},
    {"wtrace", "wtrace", 65536, debug_server_freeze_dump_wtrace_json},
    {"frame_history", "frames", 3600, debug_server_freeze_dump_frame_history_json},
    {"sio_pc_trace", "sio_pc", 65536, debug_server_freeze_dump_sio_pc_json},
    {"thread_trace", "thread", 65536, debug_server_freeze_dump_thread_trace_json},
    {"restore_trace", "restore", 65536, debug_server_freeze_dump_restore_trace_json},
    {"fn_entry", "fn_entry", 65536, debug_server_freeze_dump_fn_entry_json},
    {"dirty_block", "dirty_block", 262144, debug_server_freeze_dump_dirty_block_json},
};

// Writes the freeze dump unless one was written (or is being written).
void dump_write(int kind, const FreezeSample &cur) {
    // compare_exchange_strong needs a variable for the expected value and overwrites it on
    // failure, so a fresh 0 is used on each call.
    int free_claim = 0;
    if (!s_hb.dump_claim.compare_exchange_strong(free_claim, 1)) return;
    char name[128];
    CrashText n;
    // For the default backend and a wall time of 1700000000 the name is
    // psx_freeze_dump_psx-runtime_1700000000.json. It must fit 128 bytes.
    ct_init(&n, name, sizeof name);
    ct_lit(&n, "psx_freeze_dump_");
    ct_lit(&n, s_hb.backend);
    ct_char(&n, '_');
    ct_i64(&n, cur.wall);
    ct_lit(&n, ".json");
    AtomicFileFixed file;
    if (!ct_commit(&n, 0) || !atomic_fixed_begin(name, &file)) {
        // No file exists yet, so the claim is given back. A later stall may try again, but only
        // after the ticks have armed the dump anew; the fatal path does not retry.
        s_hb.dump_claim.store(0);
        return;
    }
    // Set only when a dump file has been opened, so a failed attempt does not change it.
    s_hb.last_wedge_kind.store(kind);

    CrashText t;
    ct_init_stream(&t, s_dump_cache, sizeof s_dump_cache, &file);
    ct_lit(&t, "{\n");
    member(&t, "backend", 1);
    ct_json_str(&t, s_hb.backend);
    u64 v[FIELD_COUNT];
    // All header values are gathered before any is written, so the slower export below does not
    // spread them out in time.
    header_values(cur, kind, v);
    for (Field f : k_dump_fields) header_field(&t, f, v);
    member(&t, "wedge_kind_name", 0);
    ct_json_str(&t, freeze_wedge_kind_name(kind));
    member(&t, "caps", 0);
    for (size_t i = 0; i < sizeof k_exporters / sizeof k_exporters[0]; i++) {
        ct_lit(&t, i ? ",\"" : "{\"");
        ct_lit(&t, k_exporters[i].cap_name);
        ct_lit(&t, "\":");
        ct_u64(&t, k_exporters[i].cap);
    }
    ct_char(&t, '}');
    member(&t, "heartbeat_ring", 0);
    ct_char(&t, '[');
    ring_elements(&t);
    // An empty ring prints as "[]" on one line; otherwise the bracket follows the last sample on
    // its own line.
    ct_lit(&t, s_hb.count ? "\n]" : "]");
    for (const ExporterRow &e : k_exporters) {
        member(&t, e.member, 0);
        // The exporter must write one complete JSON value, since only the name and colon have been
        // written so far.
        e.fn(&t, e.cap);
    }
    member(&t, "main_stack", 0);
    // A fatal dump takes neither branch below that walks the stack, so it does not signal or wait
    // for the emulation thread.
    const int off_thread = !s_hb.have_main.load() || !pthread_equal(pthread_self(), s_hb.main_thread);
    // In a hard freeze a single walk is taken; the kinds where frames still advance get several,
    // to show where the time goes.
    if (kind == FREEZE_HARD)
        walk_json(&t);
    else
        ct_lit(&t, "[]");
    member(&t, "main_stack_samples", 0);
    if (off_thread && (kind == FREEZE_REENTRY_STORM || kind == FREEZE_SLOW_FRAMES || kind == FREEZE_SPIN)) {
        // If the thread answers none of the eight requests, this loop takes about 8 * (100 + 2) =
        // 816 ms, during which no tick runs.
        for (int i = 0; i < k_walk_samples; i++) {
            ct_lit(&t, i ? ",\n" : "[\n");
            walk_json(&t);
            host_sleep_ms(2);
        }
        ct_lit(&t, "\n]");
    } else {
        ct_lit(&t, "[]");
    }
    ct_lit(&t, ",\n");
    freeze_regs_json(&t);
    ct_lit(&t, "\n}\n");
    // The file is committed only when everything was flushed. The claim is not released in either
    // case.
    if (ct_flush(&t)) atomic_fixed_commit(&file);
}

// ---- the heartbeat ------------------------------------------------------------------------

// The heartbeat file: header members (none written when they do not fit),
// the samples while they fit, the registers when 64 bytes remain.
void heartbeat_file_write(const FreezeSample &cur) {
    CrashText t;
    ct_init(&t, s_heartbeat_text, sizeof s_heartbeat_text);
    // Room is held back while the mandatory members are written, so that the closing text can
    // still follow them.
    ct_reserve(&t, 16);
    ct_lit(&t, "{\n");
    member(&t, "backend", 1);
    ct_json_str(&t, s_hb.backend);
    u64 v[FIELD_COUNT];
    // The kind passed is 0 because this file's field list does not include it.
    header_values(cur, 0, v);
    for (Field f : k_heartbeat_fields) header_field(&t, f, v);
    member(&t, "fatal", 0);
    if (const char *fatal = g_psx_fatal_reason.load())
        ct_json_str(&t, fatal);
    else
        ct_lit(&t, "null");
    // When the header does not fit, the function leaves without touching the file of the previous
    // tick.
    if (!ct_commit(&t, 0)) return;
    // Three bytes are exactly the final "\n}\n".
    ct_reserve(&t, 3);
    if (t.limit - t.len >= 32) {
        member(&t, "ring", 0);
        ct_char(&t, '[');
        // The larger reserve covers the list's closing "\n]" as well as the final three bytes; it
        // shrinks again once the samples are done.
        ct_reserve(&t, 16);
        ring_elements(&t);  // while they fit; the closing bracket has its room
        ct_reserve(&t, 3);
        ct_lit(&t, s_hb.count ? "\n]" : "]");
    }
    if (t.limit - t.len >= 64) {
        // The 64-byte test is only a quick refusal, as the scratchpad alone can take 2048 digits.
        // The commit decides, and the mark lies before the comma so both go together.
        const size_t mark = ct_mark(&t);
        ct_lit(&t, ",\n");
        freeze_regs_json(&t);
        ct_commit(&t, mark);
    }
    // Gives up the last reserve so that the closing brace may use it.
    ct_reserve(&t, 0);
    ct_lit(&t, "\n}\n");
    if (!t.overflow) atomic_write_file_fixed(k_heartbeat_name, t.buf, t.len);
}

void heartbeat_tick() {
    FreezeSample cur;
    take_sample(&cur);
    // The sample is stored before the comparison, so the current one sits at head - 1 once head
    // has advanced. The lookup below depends on that.
    s_hb.ring[s_hb.head] = cur;
    s_hb.head = (s_hb.head + 1) % k_ring;
    if (s_hb.count < k_ring) s_hb.count++;
    // Capped at 64 since only the threshold of 20 matters, which keeps it from growing without
    // limit.
    s_hb.counted = cur.frames_done ? (s_hb.counted < k_ring ? s_hb.counted + 1 : k_ring) : 0;
    if (s_hb.counted < k_compare_ticks) {
        s_hb.dump_armed.store(1);
    } else {
        // Adding the ring size keeps the index from going negative. With head = 5 the current
        // sample is in slot 4 and the old one in (5 - 20 + 64) % 64 = 49, which is 19 slots
        // earlier.
        const FreezeSample &old = s_hb.ring[(s_hb.head - k_compare_ticks + k_ring) % k_ring];
        const int kind = freeze_classify(old, cur);
        if (kind == FREEZE_HEALTHY) {
            s_hb.dump_armed.store(1);
        } else if (s_hb.dump_armed.exchange(0)) {
            // The exchange has already disarmed the dump, so a stall lasting many ticks makes one
            // attempt, even if that attempt fails.
            dump_write(kind, cur);
        }
    }
    heartbeat_file_write(cur);
    native_modules_refresh();  // a library loaded since: the crash handlers see it
    // Counted last, so a reader that sees the number rise knows a whole tick has finished.
    s_hb.ticks.fetch_add(1);
}

void *heartbeat_main(void *) {
    pthread_setname_np(pthread_self(), "psx-heartbeat");
    crash_trace_thread_enter();
    while (!s_hb.stop.load()) {
        heartbeat_tick();
        // The period is read again each round and starts after the tick, so ticks are spaced by
        // the period plus the work.
        const timespec deadline = host_deadline_after_ms(s_hb.period_ms.load());
        // A timeout or a post ends the wait; only an interruption by a signal repeats it, against
        // the same deadline.
        while (sem_clockwait(&s_hb.wake, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
    }
    return nullptr;
}

}  // namespace

// ---- interface ----------------------------------------------------------------------------

void freeze_heartbeat_start(const char *backend) {
    // Any started state, threaded or manual, makes a further call do nothing, even with another
    // backend name.
    if (s_hb.started.load()) return;
    if (backend && backend[0]) {
        const size_t n = std::strlen(backend);
        // At most 31 characters are kept, leaving one byte for the terminator.
        const size_t keep = n < sizeof s_hb.backend - 1 ? n : sizeof s_hb.backend - 1;
        std::memcpy(s_hb.backend, backend, keep);
        s_hb.backend[keep] = 0;
    }
    s_hb.main_tid = (pid_t)syscall(SYS_gettid);
    // Recorded before the heartbeat thread is created, as that thread compares itself with it and
    // signals it.
    s_hb.main_thread = pthread_self();
    s_hb.have_main.store(1);
    walk_install();
    // The semaphore is initialized once and kept over test resets.
    if (!s_hb.wake_ready) {
        sem_init(&s_hb.wake, 0, 0);
        s_hb.wake_ready = 1;
    }
    s_hb.stop.store(0);
    if (s_hb.period_ms.load() < 0) {
        // A negative period means no thread. State 2 tells the reset that there is nothing to
        // join.
        s_hb.started.store(2);  // ticked by the tests
        return;
    }
    // If the thread cannot be created, started stays 0 and a later call may try again.
    if (pthread_create(&s_hb.thread, nullptr, heartbeat_main, nullptr) == 0) s_hb.started.store(1);
}

void freeze_heartbeat_fatal_dump(const char *) {
    // The first fatal path wins, so nested or concurrent failures do not enter twice.
    if (s_hb.fatal_dumped.exchange(1)) return;
    // Disarming keeps the heartbeat from claiming the dump while the sample is taken. If a stall
    // dump already holds the claim, dump_write returns without writing.
    s_hb.dump_armed.store(0);
    FreezeSample cur;
    take_sample(&cur);
    dump_write(FREEZE_FATAL, cur);
}

const char *freeze_wedge_kind_name(int kind) {
    switch (kind) {
    case FREEZE_HARD: return "hard_freeze";
    case FREEZE_REENTRY_STORM: return "reentry_storm";
    case FREEZE_SLOW_FRAMES: return "slow_frames";
    case FREEZE_FATAL: return "fatal";
    case FREEZE_SPIN: return "spin_freeze";
    default: return "unknown";
    }
}

int freeze_classify(const FreezeSample &old, const FreezeSample &cur) {
    // A frame counter that moved backwards counts as frozen too. This also guarantees df is at
    // least 1, so the division below cannot divide by zero or use a wrapped difference.
    if (cur.frame < old.frame || cur.frame == old.frame) return FREEZE_HARD;
    const u64 df = cur.frame - old.frame;
    // The rate is per frame with integer division: over 10 frames, 200,010 blocks give 20,001 and
    // qualify, while 200,009 give 20,000 and do not. The first test skips a counter that was
    // reset.
    if (cur.reentry_blocks >= old.reentry_blocks && (cur.reentry_blocks - old.reentry_blocks) / df > 20000)
        return FREEZE_REENTRY_STORM;
    const int unchanged =
        cur.cur_func == old.cur_func && cur.store_pc == old.store_pc && cur.interp_insns == old.interp_insns;
    // Nine frames in about 1.9 seconds is under 5 per second. This is tested before the spin case,
    // so a slow run whose function also stands still is reported as slow.
    if (df < 10) return FREEZE_SLOW_FRAMES;
    // Frames advance at a fair rate here, so identical function, store address and instruction
    // count mean the guest code itself is not moving.
    return unchanged ? FREEZE_SPIN : FREEZE_HEALTHY;
}

void freeze_regs_json(CrashText *t) {
    // Read once, so the null checks and the values below refer to the same context. Without a
    // context every register prints as zero and the shape of the JSON is unchanged.
    const CPUState *cpu = debug_cpu_ptr;
    ct_lit(t, "  \"cpu\":{\"pc\":");
    ct_qhex(t, cpu ? cpu->pc : 0, 8);
    ct_lit(t, ",\"gpr\":[");
    for (int i = 0; i < 32; i++) {
        if (i) ct_char(t, ',');
        ct_qhex(t, cpu ? cpu->gpr[i] : 0, 8);
    }
    ct_lit(t, "]},\n  \"scratchpad\":\"");
    // 1024 bytes become 2048 hex digits; without a scratchpad the string is empty.
    if (const u8 *pad = memory_get_scratchpad_ptr())
        for (int i = 0; i < 1024; i++) ct_hex(t, pad[i], 2, 1);
    ct_char(t, '"');
}

// ---- test support -------------------------------------------------------------------------

void freeze_heartbeat_set_source_for_tests(FreezeSampleSource fn) { s_hb.source.store(fn); }

// Zero restores the default, and a negative value set before the start selects manual ticks.
void freeze_heartbeat_set_period_for_tests(int ms) { s_hb.period_ms.store(ms ? ms : k_default_period_ms); }

void freeze_heartbeat_tick_for_tests() { heartbeat_tick(); }

u64 freeze_heartbeat_ticks() { return s_hb.ticks.load(); }

void freeze_heartbeat_reset_for_tests() {
    // Only state 1 has a thread. stop is set before the post, so the woken thread finds it and
    // leaves its loop.
    if (s_hb.started.load() == 1) {
        s_hb.stop.store(1);
        sem_post(&s_hb.wake);
        pthread_join(s_hb.thread, nullptr);
    }
    s_hb.started.store(0);
    s_hb.stop.store(0);
    // Cleared after the join, when the heartbeat thread can no longer write samples.
    std::memset(s_hb.ring, 0, sizeof s_hb.ring);
    s_hb.head = s_hb.count = s_hb.counted = 0;
    s_hb.dump_armed.store(1);
    s_hb.dump_claim.store(0);
    s_hb.last_wedge_kind.store(0);
    s_hb.fatal_dumped.store(0);
    s_hb.period_ms.store(k_default_period_ms);
    s_hb.ticks.store(0);
    s_hb.source.store(nullptr);
    // sizeof includes the terminator, so the text ends correctly even after a longer name.
    std::memcpy(s_hb.backend, k_default_backend, sizeof k_default_backend);
    // Walks return empty until the next start names the emulation thread again.
    s_hb.have_main.store(0);
}
