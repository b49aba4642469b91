// Lockstep record and replay of guest memory traffic, the shadow pass that
// the overlay loader's shadow comparison drives, and the compare windows the
// debug server sets. See exec/lockstep.h.
#include "exec/lockstep.h"

#include "core/interrupts.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"


namespace {

enum : u8 { ACCESS_READ = 0, ACCESS_WRITE = 1 };
// Says which half of a shadow pass is open, separately from g_ls_mode, so an end call that does
// not match the open half is refused and changes nothing.
enum : int { OWNER_NONE = 0, OWNER_RECORDING = 1, OWNER_REPLAYING = 2 };
enum : int { MISMATCH_READ_ADDR = 1, MISMATCH_WRITE_ADDR = 2, MISMATCH_WRITE_VALUE = 3 };

// Loads and stores share one list in execution order, so a replay that swaps a load and a store is
// caught even when both addresses are right.
struct Access {
    u8 kind;
    u8 width;
    u32 addr;
    u32 value;
};

// The function compare's counters, by their report keys.
struct FuncCounters {
    u64 skipped_conflict, skipped_irq, skipped_disabled, skipped_unhandled, skipped_overflow, segments_checked;
};

}  // namespace

static Access s_ls_trace[LS_TRACE_CAP];

static struct LockstepState {
    u32 trace_n = 0;
    // Next entry to replay. It moves on only when an access matches in kind, width and address,
    // and never passes trace_n.
    u32 trace_idx = 0;
    // Stays set after the record ends, which blocks replay of a truncated trace until a new record
    // begins.
    int overflow = 0;
    int mismatch = 0;
    // Set when a replay makes an access after the last recorded one.
    int replay_done = 0;
    int m_kind = 0;
    u32 m_addr = 0, m_exp = 0, m_act = 0;
    int shadow_owner = OWNER_NONE;
    int shadow_saw_exception = 0;
    // Compare windows.
    int frame_lo = 0, frame_hi = 0;
    int func_frame_lo = 0, func_frame_hi = 0;
    int record_only = 0, func_record_only = 0;
    // The function latch.
    int func_active = 0;
    // Kept unmasked, so the exit must pass the same address form as the entry did.
    u32 func_entry = 0;
    int func_frame = 0;
    FuncCounters func{};
} s_ls;

static void set_mode(int mode) {
    g_ls_mode = mode;
    memory_refresh_hook_flags();
}

// ---- record and replay ---------------------------------------------------------------------

static void record(u8 kind, int width, u32 addr, u32 value) {
    // Once 65536 entries are stored, later accesses are dropped while the guest code runs on; the
    // failure surfaces in ls_shadow_record_end.
    if (s_ls.trace_n >= LS_TRACE_CAP) {
        s_ls.overflow = 1;
        return;
    }
    s_ls_trace[s_ls.trace_n++] = Access{kind, (u8)width, addr, value};
}

// Only the first mismatch of a replay is kept.
static void mismatch(int kind, u32 addr, u32 expected, u32 actual) {
    if (!s_ls.mismatch) {
        s_ls.m_kind = kind;
        s_ls.m_addr = addr;
        s_ls.m_exp = expected;
        s_ls.m_act = actual;
    }
    s_ls.mismatch = 1;
}

u32 ls_read_hook(u32 addr, int width, u32 value) {
    if (g_ls_mode == PSX_LS_RECORD) {
        record(ACCESS_READ, width, addr, value);
        return value;
    }
    if (g_ls_mode != PSX_LS_REPLAY) return value;
    // Tested before indexing: with a full trace, trace_n is 65536 and that index lies outside the
    // array.
    if (s_ls.trace_idx >= s_ls.trace_n) {
        s_ls.replay_done = 1;
        return 0;
    }
    const Access &e = s_ls_trace[s_ls.trace_idx];
    if (e.kind == ACCESS_READ && e.width == width && e.addr == addr) {
        s_ls.trace_idx++;
        return e.value;
    }
    // A wrong kind or width lands here too, so both reported addresses can be equal: a halfword
    // read at 0x1000 against a recorded word read at 0x1000 reports 0x1000 twice. The entry is not
    // consumed, and the next access is compared with it again.
    mismatch(MISMATCH_READ_ADDR, addr, addr, e.addr);
    return 0;
}

void ls_write_hook(u32 addr, int width, u32 value) {
    if (g_ls_mode == PSX_LS_RECORD) {
        record(ACCESS_WRITE, width, addr, value);
        return;
    }
    if (g_ls_mode != PSX_LS_REPLAY) return;
    if (s_ls.trace_idx >= s_ls.trace_n) {
        s_ls.replay_done = 1;
        return;
    }
    const Access &e = s_ls_trace[s_ls.trace_idx];
    if (e.kind == ACCESS_WRITE && e.width == width && e.addr == addr) {
        s_ls.trace_idx++;
        // The entry is already consumed, so a wrong value alone leaves the replay in step with the
        // record, and the reported index can end at the full count.
        if (e.value != value) mismatch(MISMATCH_WRITE_VALUE, addr, value, e.value);
        return;
    }
    mismatch(MISMATCH_WRITE_ADDR, addr, addr, e.addr);
}

// ---- the shadow pass -----------------------------------------------------------------------

int ls_shadow_record_begin() {
    if (s_ls.shadow_owner != OWNER_NONE || g_ls_mode != PSX_LS_OFF || g_ls_replay_active || s_ls.func_active)
        return 0;
    s_ls.trace_n = s_ls.trace_idx = 0;
    s_ls.overflow = 0;
    s_ls.mismatch = s_ls.replay_done = 0;
    s_ls.m_kind = 0;
    s_ls.m_addr = s_ls.m_exp = s_ls.m_act = 0;
    s_ls.shadow_saw_exception = 0;
    s_ls.shadow_owner = OWNER_RECORDING;
    // The mode goes on last, after the old trace and results are cleared, so the first hooked
    // access lands in entry 0.
    set_mode(PSX_LS_RECORD);
    return 1;
}

int ls_shadow_record_end(u32 *count, int *saw_exception) {
    if (s_ls.shadow_owner != OWNER_RECORDING) return 0;
    set_mode(PSX_LS_OFF);
    s_ls.shadow_owner = OWNER_NONE;
    if (count) *count = s_ls.trace_n;
    if (saw_exception) *saw_exception = s_ls.shadow_saw_exception;
    // The out-values are filled even on overflow; the count is then 65536.
    return s_ls.overflow ? 0 : 1;
}

int ls_shadow_replay_begin() {
    if (s_ls.shadow_owner != OWNER_NONE || g_ls_mode != PSX_LS_OFF || g_ls_replay_active || s_ls.overflow) return 0;
    // Only the position is rewound. The entries and trace_n stay, so one record can be replayed
    // more than once.
    s_ls.trace_idx = 0;
    s_ls.mismatch = s_ls.replay_done = 0;
    s_ls.m_kind = 0;
    s_ls.m_addr = s_ls.m_exp = s_ls.m_act = 0;
    s_ls.shadow_owner = OWNER_REPLAYING;
    g_ls_replay_active = 1;
    set_mode(PSX_LS_REPLAY);
    return 1;
}

int ls_shadow_replay_end(u32 *index, int *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual) {
    if (s_ls.shadow_owner != OWNER_REPLAYING) return 0;
    // The count test catches a replay that stops early: with 5 recorded accesses and 4 matching
    // ones there is no mismatch and no overrun, but 4 != 5 gives 0.
    const int ok = !s_ls.mismatch && !s_ls.replay_done && s_ls.trace_idx == s_ls.trace_n;
    set_mode(PSX_LS_OFF);
    g_ls_replay_active = 0;
    s_ls.shadow_owner = OWNER_NONE;
    if (index) *index = s_ls.trace_idx;
    if (kind) *kind = s_ls.m_kind;
    if (pc) *pc = 0;
    if (addr) *addr = s_ls.m_addr;
    if (expected) *expected = s_ls.m_exp;
    if (actual) *actual = s_ls.m_act;
    return ok;
}

// Works in any state, without an owner check, and leaves the trace and its overflow flag as they
// were.
void ls_shadow_abort() {
    set_mode(PSX_LS_OFF);
    g_ls_replay_active = 0;
    s_ls.shadow_owner = OWNER_NONE;
    s_ls.shadow_saw_exception = 0;
}

void ls_note_exception_entry() {
    // Exceptions during a replay are not noted; the flag describes the recorded run alone.
    if (s_ls.shadow_owner == OWNER_RECORDING) s_ls.shadow_saw_exception = 1;
}

void ls_suppress_begin() { g_ls_suppress_record++; }
void ls_suppress_end() {
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// ---- compare windows -----------------------------------------------------------------------

void ls_set_window(int lo, int hi) {
    s_ls.frame_lo = lo;
    s_ls.frame_hi = hi;
}

void ls_func_set_window(int lo, int hi) {
    s_ls.func_frame_lo = lo;
    s_ls.func_frame_hi = hi;
}

void ls_set_record_only(int v) { s_ls.record_only = v; }
void ls_func_set_record_only(int v) { s_ls.func_record_only = v; }

void ls_func_enter(u32 entry, CPUState *ctx) {
    if (s_ls.func_frame_hi == 0 || !ctx) return;
    FuncCounters &f = s_ls.func;
    if (g_ls_mode != PSX_LS_OFF || g_ls_replay_active || s_ls.func_active) {
        f.skipped_conflict++;
        return;
    }
    if (psx_get_in_exception()) {
        f.skipped_irq++;
        return;
    }
    const u32 frame = (u32)s_frame_count;
    // Compared as 64-bit signed values so that a negative bound works: with lo = -1, frame 5 is
    // inside, whereas an unsigned compare would turn -1 into 4294967295.
    if ((i64)frame < s_ls.func_frame_lo || (i64)frame > s_ls.func_frame_hi) {
        f.skipped_disabled++;
        return;
    }
    const u32 p = entry & PSX_PHYS_MASK;
    // Entries outside physical 0x10000 to 0x1FFFFF are neither latched nor counted.
    if (p < 0x10000u || p > 0x1FFFFFu) return;
    s_ls.func_entry = entry;
    s_ls.func_frame = (int)frame;
    s_ls.func_active = 1;
}

void ls_func_exit(u32 entry, CPUState *, int) {
    // An entry refused because a shadow pass was running sets no latch. Returning here keeps its
    // exit from switching off that pass's mode.
    if (!s_ls.func_active) return;
    set_mode(PSX_LS_OFF);
    s_ls.func_active = 0;
    // The matching exit counts as unhandled because no segment was compared.
    if (entry == s_ls.func_entry) s_ls.func.skipped_unhandled++;
    else s_ls.func.skipped_conflict++;
}

// ---- reports -------------------------------------------------------------------------------

// No compare is made: nothing was found, every address is zero and the trace
// is empty; the windows and the counters are reported as they stand.
static void report_head(JsonOut *o, const char *site_key) {
    // Expects the caller to have opened the object, and leaves it open for the keys that follow.
    json_kv_i64(o, "found", 0);
    json_kv_str(o, "kind", "none");
    json_kv_i64(o, "frame", 0);
    json_kv_hex32(o, site_key, 0);
    for (const char *k : {"pc", "addr", "interp_expected", "compiled_actual"}) json_kv_hex32(o, k, 0);
    json_kv_i64(o, "reg", 0);
}

static void report_window(JsonOut *o, int lo, int hi) {
    json_key(o, "window");
    json_arr_begin(o);
    json_i64(o, lo);
    json_i64(o, hi);
    json_arr_end(o);
}

// Closes the object the report function opened, so it must come last.
static void report_tail(JsonOut *o) {
    json_kv_i64(o, "div_idx", 0);
    json_key(o, "trace");
    json_arr_begin(o);
    json_arr_end(o);
    json_obj_end(o);
}

int ls_get_diverge_json(char *buf, size_t size) {
    JsonOut o;
    json_init(&o, buf, size);
    json_obj_begin(&o);
    report_head(&o, "block");
    json_kv_u64(&o, "blocks_checked", 0);
    report_window(&o, s_ls.frame_lo, s_ls.frame_hi);
    report_tail(&o);
    return (int)o.len;
}

int ls_get_func_json(char *buf, size_t size) {
    const FuncCounters &f = s_ls.func;
    JsonOut o;
    json_init(&o, buf, size);
    json_obj_begin(&o);
    report_head(&o, "entry");
    json_kv_u64(&o, "segments_checked", f.segments_checked);
    json_kv_u64(&o, "skipped_irq", f.skipped_irq);
    json_kv_u64(&o, "skipped_overflow", f.skipped_overflow);
    json_kv_u64(&o, "skipped_unhandled", f.skipped_unhandled);
    json_kv_u64(&o, "skipped_conflict", f.skipped_conflict);
    json_kv_u64(&o, "skipped_disabled", f.skipped_disabled);
    report_window(&o, s_ls.func_frame_lo, s_ls.func_frame_hi);
    for (const char *k : {"trace_ops", "replay_ops", "steps"}) json_kv_u64(&o, k, 0);
    report_tail(&o);
    return (int)o.len;
}

void lockstep_reset_for_tests() {
    // The trace array is not wiped; trace_n = 0 already puts its old entries out of reach.
    s_ls = LockstepState{};
    g_ls_replay_active = 0;
    g_ls_suppress_record = 0;
    s_ls_op_active = 0;
    set_mode(PSX_LS_OFF);
}
