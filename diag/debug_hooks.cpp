// Hooks the runtime calls on its hot paths and the debug globals they keep:
// the frame counter, the registered guest context, the last entered
// translated functions with the per-frame call-entry profile and the two
// native stack guards, the dispatch-miss and BIOS-call rings with their
// tables of distinct targets, and the record buffer of one frame's reads.
//
// Emulation thread only, no locks, no allocation except each ring's storage
// at its first record; none of it depends on the server having been started.
// Crash reports and freeze dumps may read the rings from other threads
// without locks and take records as they find them.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/host_stack.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"
#include "diag/lazy_ring.h"
#include "exec/dispatch.h"
#include "exec/lockstep.h"

u64 g_frames_finished = 0;
CPUState *debug_cpu_ptr = nullptr;
Relaxed<u32> g_psx_last_fn_entry = 0;
u32 g_psx_recent_fn[64];
u32 g_psx_recent_fn_i = 0;
u32 g_capture_freeze_frame = 0;
u32 g_psx_recursion_func = 0;
u32 g_ce_trip_frame = 0;
u32 g_ce_trip_kb = 0;
u64 g_ce_trip_base = 0;
u64 g_ce_trip_dealloc = 0;
u64 g_ce_trip_sp = 0;

static constexpr u32 k_ce_ring = 512;
static constexpr u32 k_no_frame = 0xFFFFFFFFu;

struct CeRecord {
    u32 frame;    // k_no_frame: none
    u32 entries;  // translated-function entries in the frame
    u32 max_kb;   // deepest host stack use seen
    u32 max_func; // the function entered at that depth
};

struct MissUnique {
    u32 phys;
    u64 count;  // 0: free slot
};

struct BiosUnique {
    u32 table, index;
    u64 count;  // 0: free slot
};

// Counts key in an open-addressed table of N slots probed from start: the
// slot holding it, or the first free one (which then holds it and adds to
// unique). -1 when the table is full.
template <class Slot, u32 N, class Same>
int unique_note(Slot (&table)[N], u32 start, u32 *unique, Same same, const Slot &fresh) {
    for (u32 k = 0, slot = start & (N - 1); k < N; k++, slot = (slot + 1) & (N - 1)) {
        Slot &u = table[slot];
        if (u.count && same(u)) {
            u.count++;
            return (int)slot;
        }
        if (!u.count) {
            u = fresh;
            (*unique)++;
            return (int)slot;
        }
    }
    return -1;
}

static struct HooksState {
    CeRecord ce_ring[k_ce_ring];
    u64 ce_seq;
    CeRecord ce_open;
    LazyRing<UnknownDispatchRecord, UNKNOWN_DISPATCH_RING_SIZE> miss;
    MissUnique miss_unique[UNKNOWN_DISPATCH_UNIQUE_SLOTS];
    u32 miss_unique_count;
    LazyRing<BiosCallRecord, BIOSCALL_RING_SIZE> bios;
    BiosUnique bios_unique[BIOSCALL_UNIQUE_SLOTS];
    u32 bios_unique_count;
    DebugRecord *records;  // DEBUG_RECORD_CAP, allocated at the first record
    u32 record_count, record_overflow;
    u32 watch_low, watch_high;
} s_hooks = {{}, 0, {k_no_frame, 0, 0, 0}, {}, {}, 0, {}, {}, 0, nullptr, 0, 0, 0, 0};

// PSX_STACK_GUARD_KB, read at the first function entry: k_guard_unread until
// then, -1 when off.
static constexpr i64 k_guard_unread = -2;
static i64 s_guard_kb = k_guard_unread;

static i64 early_guard_kb() {
    if (s_guard_kb == k_guard_unread) {
        const char *v = std::getenv("PSX_STACK_GUARD_KB");
        const long long kb = v && *v ? std::strtoll(v, nullptr, 10) : 0;
        s_guard_kb = kb > 0 && kb < (LLONG_MAX >> 10) ? (i64)kb : -1;
    }
    return s_guard_kb;
}

// ---- context ----------------------------------------------------------------------------

void debug_server_set_cpu(CPUState *ctx) { debug_cpu_ptr = ctx; }
u32 debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
u32 debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

// ---- function entry and the call-entry profile ------------------------------------------

// Fills the trip record and ends the run.
PSX_NORETURN static PSX_COLD void stack_guard_trip(u32 func, u32 kb, uintptr_t base, uintptr_t limit, uintptr_t pos,
                                                   const char *reason) {
    g_ce_trip_frame = (u32)s_frame_count;
    g_ce_trip_kb = kb;
    g_ce_trip_base = base;
    g_ce_trip_dealloc = limit;
    g_ce_trip_sp = pos;
    g_psx_recursion_func = func;
    psx_fatal_halt(reason);
}

void debug_server_log_call_entry(u32 func) {
    if (g_ls_replay_active) return;
    g_psx_last_fn_entry = func;
    g_psx_recent_fn[g_psx_recent_fn_i & 63] = func;
    g_psx_recent_fn_i++;

    CeRecord &open = s_hooks.ce_open;
    const u32 frame = (u32)s_frame_count;
    if (open.frame == frame) {
        open.entries++;
    } else {
        if (open.frame != k_no_frame) s_hooks.ce_ring[s_hooks.ce_seq++ & (k_ce_ring - 1)] = open;
        open = CeRecord{frame, 1, 0, 0};
    }
    // The bounds are cached per thread; a position off this thread's stack
    // (a guest-thread fiber) uses nothing and never trips the guards.
    uintptr_t base = 0, limit = 0;
    host_stack_bounds(&base, &limit);
    const uintptr_t pos = (uintptr_t)__builtin_frame_address(0);
    const u64 used = pos >= limit && pos < base ? (u64)(base - pos) : 0;
    const u32 kb = (u32)(used >> 10);
    if (kb > open.max_kb) {
        open.max_kb = kb;
        open.max_func = func;
    }
    const i64 guard_kb = early_guard_kb();
    if (PSX_UNLIKELY(guard_kb > 0 && used > (u64)guard_kb << 10)) {
        stack_guard_trip(func, kb, base, limit, pos,
                         "PSX_STACK_GUARD_KB early trip — capture the leak structure (see native_stack run-length "
                         "cycle + ce_profile + xprobe)");
    }
    if (limit < base && limit < pos) {
        const uintptr_t reserve = base - limit;
        const uintptr_t margin = reserve < 524288 ? 131072 : reserve / 4;
        if (PSX_UNLIKELY(pos - limit < margin)) {
            stack_guard_trip(func, kb, base, limit, pos,
                             "native stack guard tripped — runaway guest recursion (direct func_X dispatch; "
                             "g_psx_dispatch_depth is blind to it — see recursion_func + recent_fn ring + the "
                             "dirty_block cycle)");
        }
    }
}

int ce_profile_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const CeRecord &open = s_hooks.ce_open;
    const int has_open = open.frame != k_no_frame;
    if (has_open) s_hooks.ce_ring[s_hooks.ce_seq & (k_ce_ring - 1)] = open;
    const u64 end = s_hooks.ce_seq + (u64)has_open;
    const u64 count = end < k_ce_ring ? end : k_ce_ring;

    JsonOut o;
    json_init(&o, buf, (size_t)size);
    json_rawf(&o,
              "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
              "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
              open.frame, open.entries, open.max_kb, g_ce_trip_frame, g_ce_trip_kb,
              (unsigned long long)g_ce_trip_base, (unsigned long long)g_ce_trip_dealloc,
              (unsigned long long)g_ce_trip_sp);
    for (u64 i = 0; i < count; i++) {
        if ((size_t)size - o.len < 96) break;
        const CeRecord &r = s_hooks.ce_ring[(end - count + i) & (k_ce_ring - 1)];
        json_rawf(&o, "%s{\"f\":%u,\"e\":%u,\"mkb\":%u,\"mf\":\"0x%08X\"}", i ? "," : "", r.frame, r.entries,
                  r.max_kb, r.max_func);
    }
    json_rawf(&o, "]}");
    return (int)o.len;
}

// ---- dispatch misses --------------------------------------------------------------------

// A physical target counted in the table of distinct targets, probed from
// slot (phys >> 2) mod 1,024.
static void miss_unique_note(u32 phys) {
    unique_note(s_hooks.miss_unique, phys >> 2, &s_hooks.miss_unique_count,
                [phys](const MissUnique &u) { return u.phys == phys; }, MissUnique{phys, 1});
}

void psx_unknown_dispatch_record(u32 target, u32 phys, u32 ra, u32 a0, u32 a1) {
    if (UnknownDispatchRecord *r = s_hooks.miss.append())
        *r = UnknownDispatchRecord{s_hooks.miss.seq - 1, target, phys, ra, a0, a1, (u32)s_frame_count};
    miss_unique_note(phys);
}

u64 crash_trace_unknown_seq_get() { return s_hooks.miss.seq; }
UnknownDispatchRecord crash_trace_unknown_get(u64 index) { return s_hooks.miss.at(index); }
u32 crash_trace_unknown_unique_count() { return s_hooks.miss_unique_count; }

int crash_trace_unknown_unique_get(u32 slot, u32 *phys, u64 *count) {
    if (slot >= UNKNOWN_DISPATCH_UNIQUE_SLOTS || !s_hooks.miss_unique[slot].count) return 0;
    if (phys) *phys = s_hooks.miss_unique[slot].phys;
    if (count) *count = s_hooks.miss_unique[slot].count;
    return 1;
}

void crash_trace_unknown_unique_rebuild() {
    std::memset(s_hooks.miss_unique, 0, sizeof s_hooks.miss_unique);
    s_hooks.miss_unique_count = 0;
    const u64 total = s_hooks.miss.seq, n = s_hooks.miss.retained();
    for (u64 seq = total - n; seq < total; seq++) miss_unique_note(s_hooks.miss.at(seq).phys);
}

// ---- BIOS calls -------------------------------------------------------------------------

int psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra) {
    const u64 seq = s_hooks.bios.seq;
    if (BiosCallRecord *r = s_hooks.bios.append())
        *r = BiosCallRecord{seq, table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                            (u32)s_frame_count, (u8)(psx_get_in_exception() != 0)};
    return unique_note(s_hooks.bios_unique, index * 0x9E3779B1u ^ (table >> 2), &s_hooks.bios_unique_count,
                       [table, index](const BiosUnique &u) { return u.table == table && u.index == index; },
                       BiosUnique{table, index, 1});
}

u64 bioscall_ring_total() { return s_hooks.bios.seq; }
BiosCallRecord bioscall_ring_get(u64 seq) { return s_hooks.bios.at(seq); }
u32 bioscall_unique_count() { return s_hooks.bios_unique_count; }

int bioscall_unique_get(u32 slot, u32 *table, u32 *index, u64 *count) {
    if (slot >= BIOSCALL_UNIQUE_SLOTS || !s_hooks.bios_unique[slot].count) return 0;
    const BiosUnique &u = s_hooks.bios_unique[slot];
    if (table) *table = u.table;
    if (index) *index = u.index;
    if (count) *count = u.count;
    return 1;
}

// ---- record buffer ----------------------------------------------------------------------

// Appends while the armed frame is the current one; counts what does not fit.
static void record(u8 kind, u32 addr, u32 value, u32 pc, u32 ra) {
    if (g_debug_record_frame < 0 || (u64)g_debug_record_frame != s_frame_count) return;
    if (s_hooks.record_count >= DEBUG_RECORD_CAP) {
        s_hooks.record_overflow++;
        return;
    }
    if (!s_hooks.records &&
        !(s_hooks.records = static_cast<DebugRecord *>(std::calloc(DEBUG_RECORD_CAP, sizeof(DebugRecord)))))
        return;
    s_hooks.records[s_hooks.record_count++] = DebugRecord{psx_get_cycle_count(), addr, value, pc, ra, kind};
}

void debug_record_arm(i64 frame) {
    g_debug_record_frame = frame < 0 ? -1 : frame;
    s_hooks.record_count = 0;
    s_hooks.record_overflow = 0;
}

u32 debug_record_count() { return s_hooks.record_count; }
u32 debug_record_overflow() { return s_hooks.record_overflow; }
const DebugRecord *debug_record_get(u32 index) {
    return index < s_hooks.record_count && s_hooks.records ? &s_hooks.records[index] : nullptr;
}

const char *debug_record_kind_name(int kind) {
    static const char *const k_names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind >= 0 && kind <= DEBUG_REC_RAMR ? k_names[kind] : "?";
}

void debug_server_record_mmio_read(u32 addr, u32 value, int) {
    record(DEBUG_REC_MMIOR, addr, value, g_debug_last_store_pc, debug_guest_ra());
}

void debug_server_trace_ram_read_watch(u32 addr, u32 value) {
    if (addr >= s_hooks.watch_low && addr < s_hooks.watch_high) record(DEBUG_REC_RAMR, addr, value, 0, 0);
}

void debug_read_watch_set(u32 low, u32 high, int on) {
    s_hooks.watch_low = low;
    s_hooks.watch_high = high;
    g_ram_read_watch_active = on != 0;
    memory_refresh_hook_flags();
}

void debug_hooks_reset_for_tests() {
    s_hooks.miss.release();
    s_hooks.ce_seq = 0;
    std::memset(s_hooks.ce_ring, 0, sizeof s_hooks.ce_ring);
    s_hooks.ce_open = CeRecord{k_no_frame, 0, 0, 0};
    std::memset(s_hooks.miss_unique, 0, sizeof s_hooks.miss_unique);
    s_hooks.miss_unique_count = 0;
    s_hooks.bios.release();
    std::memset(s_hooks.bios_unique, 0, sizeof s_hooks.bios_unique);
    s_hooks.bios_unique_count = 0;
    std::free(s_hooks.records);
    s_hooks.records = nullptr;
    debug_record_arm(-1);
    debug_read_watch_set(0, 0, 0);
    s_guard_kb = k_guard_unread;
    g_ce_trip_frame = g_ce_trip_kb = 0;
    g_ce_trip_base = g_ce_trip_dealloc = g_ce_trip_sp = 0;
    g_psx_last_fn_entry = 0;
    std::memset(g_psx_recent_fn, 0, sizeof g_psx_recent_fn);
    g_psx_recent_fn_i = 0;
    g_capture_freeze_frame = 0;
    g_psx_recursion_func = 0;
}
