// Event ring: see event_ring.h. A record is a fixed set of stores into a
// preallocated slot; the dumps format each record through one shared text.
#include "diag/event_ring.h"

#include <cstdio>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/debug_files.h"
#include "diag/lazy_ring.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "overlay/overlay_loader.h"

namespace {

// Keeps the latest events of the emulated machine, stamped with the cycle count, execution mode,
// last store pc and interrupt registers of that moment. event_ring_record_aux gathers these from
// the state of other modules, so it has to run when the event happens and not later. Both dumps
// walk a window of retained sequences from old to new and format records through format_entry, one
// into a file and the other into a caller's buffer of limited size.
LazyRing<EventRingEntry, EVENT_RING_SIZE> s_ring;

// Indexed by kind, so the order has to follow the EVR_ kinds from 0 up to EVR_DEQ.
constexpr const char *k_kind_names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                        "ISTAT_CHANGE", "DMA_KICK", "DMA_DONE", "MODE",
                                        "DMA_SCHED", "ENQ",        "DEQ"};
constexpr const char *k_mode_names[] = {"UNKNOWN", "STATIC", "NATIVE_OVERLAY", "INTERP"};

// One record's text; returns its length (snprintf's, may exceed size).
int format_entry(char *out, size_t size, const EventRingEntry &e) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                         "\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, event_ring_kind_name(e.kind),
                         event_ring_mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, (unsigned)e.detail,
                         e.aux);
}

}  // namespace

const char *event_ring_kind_name(int kind) {
    return kind >= 1 && kind <= EVR_DEQ ? k_kind_names[kind] : k_kind_names[0];
}

const char *event_ring_mode_name(int mode) {
    return mode >= EVR_MODE_STATIC && mode <= EVR_MODE_INTERP ? k_mode_names[mode] : k_mode_names[0];
}

int event_ring_record_aux(int kind, int detail, u32 aux) {
    const u32 ovl = overlay_loader_native_inprogress();
    // A native overlay in progress takes precedence over the interpreter's flag.
    const int mode = ovl ? EVR_MODE_NATIVE_OVERLAY : dirty_ram_interp_is_active() ? EVR_MODE_INTERP : EVR_MODE_STATIC;
    const u64 seq = s_ring.seq;
    EventRingEntry *e = s_ring.append();
    // The caller gets the mode even when the record is dropped.
    if (!e) return mode;
    e->seq = seq;
    e->cycle = psx_get_cycle_count();
    e->pc = g_debug_last_store_pc;
    e->func = g_debug_current_func_addr;
    e->ovl = ovl;
    e->istat = i_stat;
    e->imask = i_mask;
    e->aux = aux;
    e->kind = (u16)kind;
    e->mode = (u8)mode;
    e->detail = (u8)detail;
    return mode;
}

int event_ring_record(int kind, int detail) { return event_ring_record_aux(kind, detail, 0); }

void event_ring_clear() { s_ring.clear(); }

u64 event_ring_total() { return s_ring.seq; }

int event_ring_dump_file(const char *path, std::string *err) {
    DebugOutputFile out;
    if (!debug_output_open(path && *path ? path : "event_ring.json", &out, err)) return -1;
    const u64 end = s_ring.seq;
    // With 70,000 events seen, the oldest one still held is 70,000 - 65,536 = 4,464.
    const u64 first = end > EVENT_RING_SIZE ? end - EVENT_RING_SIZE : 0;
    std::fputs("[\n", out.fp);
    char line[512];
    for (u64 n = first; n < end; ++n) {
        format_entry(line, sizeof line, s_ring.at(n));
        std::fprintf(out.fp, "%s%s", n == first ? "" : ",\n", line);
    }
    std::fputs(end == first ? "]\n" : "\n]\n", out.fp);
    if (!debug_output_commit(&out, err)) return -1;
    return (int)(end - first);
}

int event_ring_dump_json(char *buf, int size, int count) {
    if (!buf || size <= 0) return 0;
    const u64 end = s_ring.seq;
    u64 want = count <= 0 ? 256 : (u64)count;
    if (want > EVENT_RING_SIZE) want = EVENT_RING_SIZE;
    const u64 first = end > want ? end - want : 0;
    int len = std::snprintf(buf, (size_t)size, "{\"total\":%llu,\"events\":[", (unsigned long long)end);
    // When the header does not fit, snprintf has cut it and ended it with a null, so buf holds
    // size - 1 characters.
    if (len < 0 || len >= size) return size - 1;
    char line[512];
    // 600 bytes leave room for one line, at most 511 characters here, its comma and the closing
    // brackets. Since the walk goes from old to new, a small buffer loses the newest records.
    for (u64 n = first; n < end && size - len >= 600; ++n) {
        format_entry(line, sizeof line, s_ring.at(n));
        len += std::snprintf(buf + len, (size_t)(size - len), "%s%s", n == first ? "" : ",", line);
    }
    if (len < size - 1) len += std::snprintf(buf + len, (size_t)(size - len), "]}");
    // snprintf reports the length it wanted to write, so the sum is cut to what buf can hold.
    return len < size ? len : size - 1;
}

void event_ring_reset_for_tests() { s_ring.release(); }
