// Parity trace: see parity_trace.h.
#include "diag/parity_trace.h"

#include <cstring>

#include "diag/lazy_ring.h"
#include "exec/fntrace.h"

namespace {

// The pc, cycle and frame belong to the store itself, but tcb is the thread seen at the latest
// recorded event. All zeros means no store has been noted since the last configuration or reset.
struct LastWriter {
    u32 pc;
    u64 cycle;
    u32 frame;
    u32 tcb;
};

struct ParityState {
    int frozen = 0;
    u32 tcb = 0, trigger = 0, epc_off = 0x88, state_off = 0;
    u32 watch[PARITY_WATCH_MAX] = {};
    int count = 0;
    LastWriter writer[PARITY_WATCH_MAX] = {};
    u32 last_tcb = 0;
    LazyRing<ParityEvent, PARITY_RING_SIZE> events;
    LazyRing<ParityEvent, PARITY_RING_SIZE> reads;
};
ParityState s_pt;

// Reduces an address to its physical part, so mirrors compare equal: 0x80010000 and 0xA0010000
// both become 0x00010000.
constexpr u32 k_phys = 0x1FFFFFFFu;
// Indexed by the PARITY_ kind values, so the order must match that enum.
constexpr const char *k_kind_names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};

// The store path tests only this derived flag. Every change to the armed flag, the frozen state or
// the watch count must be followed by this call, or write notes keep their old setting.
void refresh_flags() {
    g_parity_write_notes = g_parity_trace_armed && !s_pt.frozen && s_pt.count > 0;
    memory_refresh_hook_flags();
}

// Whether the watched word at slot i overlaps [lo, hi) (physical).
bool overlaps(int i, u32 lo, u32 hi) {
    if (!s_pt.watch[i]) return false;
    // Both ranges are half-open. A 2-byte store at 0xA0010002 covers 0x10002 to 0x10004 and so
    // overlaps a word watched at 0x80010000; a store at 0x10004 does not.
    const u32 a = s_pt.watch[i] & k_phys;
    return a < hi && lo < a + 4;
}

void copy_writers(ParityEvent *e) {
    for (int i = 0; i < PARITY_WATCH_MAX; i++) {
        e->wwpc[i] = s_pt.writer[i].pc;
        e->wwcy[i] = s_pt.writer[i].cycle;
        e->wwf[i] = s_pt.writer[i].frame;
        e->wwt[i] = s_pt.writer[i].tcb;
    }
}

}  // namespace

void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watch, int count) {
    s_pt.tcb = tcb;
    s_pt.trigger = trigger;
    s_pt.epc_off = epc_off;
    s_pt.state_off = state_off;
    s_pt.count = count < 0 ? 0 : count > PARITY_WATCH_MAX ? PARITY_WATCH_MAX : count;
    // Slots past count, and all slots when watch is null, become 0, which overlaps treats as
    // unused.
    for (int i = 0; i < PARITY_WATCH_MAX; i++) s_pt.watch[i] = watch && i < s_pt.count ? watch[i] : 0;
    std::memset(s_pt.writer, 0, sizeof s_pt.writer);
    s_pt.reads.seq = 0;
    refresh_flags();
}

void parity_trace_arm(int on) {
    g_parity_trace_armed = on != 0;
    refresh_flags();
}

// The configuration and the armed flag survive, so an armed trace resumes recording at once.
void parity_trace_reset() {
    s_pt.events.clear();
    s_pt.reads.clear();
    s_pt.frozen = 0;
    std::memset(s_pt.writer, 0, sizeof s_pt.writer);
    s_pt.last_tcb = 0;
    refresh_flags();
}

int parity_trace_is_frozen() { return s_pt.frozen; }
u64 parity_trace_total() { return s_pt.events.seq; }
u64 parity_trace_reads_total() { return s_pt.reads.seq; }

void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, ParityReadFn read, void *user) {
    if (!g_parity_trace_armed || s_pt.frozen || !read) return;
    // With no process table the second read is skipped and the current TCB counts as 0, which a
    // watched TCB then filters out.
    const u32 process = read(user, 0x108);
    const u32 cur_tcb = process ? read(user, process) : 0;
    // Set before the filter below, so write notes can also name threads whose events are dropped.
    s_pt.last_tcb = cur_tcb;
    if (s_pt.tcb && cur_tcb != s_pt.tcb) return;
    // append advances the count, so the record's number is taken first.
    const u64 seq = s_pt.events.seq;
    ParityEvent *e = s_pt.events.append();
    if (!e) return;
    // The slot may hold an old record once the ring has wrapped; every field is assigned here, so
    // nothing stale remains.
    e->seq = seq;
    e->frame = parity_host_frame();
    e->kind = (u32)kind;
    e->cycle = parity_host_cycle();
    e->cur_tcb = cur_tcb;
    e->pc = pc;
    e->ra = ra;
    e->sp = sp;
    e->target = target;
    e->epc = s_pt.tcb ? read(user, s_pt.tcb + s_pt.epc_off) : 0;
    e->state = s_pt.tcb ? read(user, s_pt.tcb + s_pt.state_off) : 0;
    for (int i = 0; i < PARITY_WATCH_MAX; i++) e->w[i] = i < s_pt.count && s_pt.watch[i] ? read(user, s_pt.watch[i]) : 0;
    copy_writers(e);
    // Tested after the record is filled, so the triggering event is the newest one kept. Targets
    // are compared exactly, without the physical mask, and an event dropped by the thread filter
    // cannot trigger.
    if (s_pt.trigger && target == s_pt.trigger) {
        s_pt.frozen = 1;
        e->kind = PARITY_TRIGGER;
        refresh_flags();
    }
}

void parity_trace_note_write_body(u32 addr, u32 size, u32 pc) {
    if (!g_parity_write_notes) return;
    const u32 lo = addr & k_phys, hi = lo + (size ? size : 1);
    for (int i = 0; i < s_pt.count; i++) {
        if (!overlaps(i, lo, hi)) continue;
        // The loop goes on after a match because one store can touch several watched words, or the
        // same word may be watched twice.
        s_pt.writer[i] = LastWriter{pc, parity_host_cycle(), parity_host_frame(), s_pt.last_tcb};
    }
}

void parity_trace_note_read(u32 addr, u32 value, u32 pc) {
    const u32 lo = addr & k_phys;
    for (int i = 0; i < s_pt.count; i++) {
        if (!overlaps(i, lo, lo + 4)) continue;
        const u64 seq = s_pt.reads.seq;
        ParityEvent *e = s_pt.reads.append();
        if (!e) return;
        *e = ParityEvent{};
        e->seq = seq;
        e->frame = parity_host_frame();
        e->cycle = parity_host_cycle();
        e->pc = pc;
        // Read records reuse the event layout: epc holds the guest address as passed, and target
        // the value read. Only slot i of the watch arrays is filled, for the first watched word
        // that overlaps; kind stays 0.
        e->epc = addr;
        e->target = value;
        e->w[i] = value;
        e->wwpc[i] = s_pt.writer[i].pc;
        e->wwcy[i] = s_pt.writer[i].cycle;
        e->wwf[i] = s_pt.writer[i].frame;
        e->wwt[i] = s_pt.writer[i].tcb;
        return;
    }
}

u32 parity_trace_get(ParityEvent *out, u32 count) { return s_pt.events.copy_newest(out, count); }
u32 parity_trace_reads_get(ParityEvent *out, u32 count) { return s_pt.reads.copy_newest(out, count); }

// kind is unsigned, so this one upper bound covers every value outside the table.
const char *parity_kind_str(u32 kind) { return kind <= PARITY_TRIGGER ? k_kind_names[kind] : "?"; }

// Unlike parity_trace_reset this also drops the configuration, disarms the trace and frees both
// rings; the next record allocates storage again.
void parity_trace_reset_for_tests() {
    s_pt.events.release();
    s_pt.reads.release();
    s_pt.frozen = 0;
    s_pt.tcb = s_pt.trigger = s_pt.state_off = 0;
    s_pt.epc_off = 0x88;
    std::memset(s_pt.watch, 0, sizeof s_pt.watch);
    s_pt.count = 0;
    std::memset(s_pt.writer, 0, sizeof s_pt.writer);
    s_pt.last_tcb = 0;
    g_parity_trace_armed = 0;
    refresh_flags();
}
