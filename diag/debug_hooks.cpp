// Hooks the runtime calls on its hot paths and the debug globals they keep:
// the frame counter, the registered guest context, the last entered
// translated functions with the per-frame call-entry profile, and the
// dispatch-miss ring with its table of distinct targets.
//
// Emulation thread only, no locks, no allocation except the miss ring's
// storage at the first miss; none of it depends on the server having been
// started. Crash reports and freeze dumps may read the rings from other
// threads without locks and take records as they find them. Hooks whose rings
// nothing reads yet have empty bodies.
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/host_stack.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"
#include "diag/lazy_ring.h"
#include "exec/lockstep.h"

u64 s_frame_count = 0;
CPUState *debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;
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

static struct HooksState {
    CeRecord ce_ring[k_ce_ring];
    u64 ce_seq;
    CeRecord ce_open;
    LazyRing<UnknownDispatchRecord, UNKNOWN_DISPATCH_RING_SIZE> miss;
    MissUnique miss_unique[UNKNOWN_DISPATCH_UNIQUE_SLOTS];
    u32 miss_unique_count;
} s_hooks = {{}, 0, {k_no_frame, 0, 0, 0}, {}, {}, 0};

// ---- context ----------------------------------------------------------------------------

void debug_server_set_cpu(CPUState *ctx) { debug_cpu_ptr = ctx; }
u32 debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
u32 debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

// ---- function entry and the call-entry profile ------------------------------------------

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
    const u32 kb = (u32)(host_stack_used((uintptr_t)__builtin_frame_address(0)) >> 10);
    if (kb > open.max_kb) {
        open.max_kb = kb;
        open.max_func = func;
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

void psx_unknown_dispatch_record(u32 target, u32 phys, u32 ra, u32 a0, u32 a1) {
    if (UnknownDispatchRecord *r = s_hooks.miss.append())
        *r = UnknownDispatchRecord{s_hooks.miss.seq - 1, target, phys, ra, a0, a1, (u32)s_frame_count};
    const u32 mask = UNKNOWN_DISPATCH_UNIQUE_SLOTS - 1;
    for (u32 k = 0, slot = (phys >> 2) & mask; k < UNKNOWN_DISPATCH_UNIQUE_SLOTS; k++, slot = (slot + 1) & mask) {
        MissUnique &u = s_hooks.miss_unique[slot];
        if (u.count && u.phys == phys) {
            u.count++;
            return;
        }
        if (!u.count) {
            u = MissUnique{phys, 1};
            s_hooks.miss_unique_count++;
            return;
        }
    }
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

// ---- hooks without a recording of their own ---------------------------------------------

void debug_server_trace_mmio_read(u32, u32, int) {}
void debug_server_trace_mmio_write(u32, u32, int) {}
void debug_server_trace_ram_read_watch(u32, u32) {}
void debug_server_trace_dispatch(u32) {}
void debug_server_log_probe(u32, const CPUState *) {}
void debug_server_wait_if_paused() {}
void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(int, u32, int) {}

void debug_hooks_reset_for_tests() {
    s_hooks.miss.release();
    s_hooks.ce_seq = 0;
    std::memset(s_hooks.ce_ring, 0, sizeof s_hooks.ce_ring);
    s_hooks.ce_open = CeRecord{k_no_frame, 0, 0, 0};
    std::memset(s_hooks.miss_unique, 0, sizeof s_hooks.miss_unique);
    s_hooks.miss_unique_count = 0;
    g_psx_last_fn_entry = 0;
    std::memset(g_psx_recent_fn, 0, sizeof g_psx_recent_fn);
    g_psx_recent_fn_i = 0;
    g_capture_freeze_frame = 0;
    g_psx_recursion_func = 0;
}
