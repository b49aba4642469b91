// Rings of guest control flow kept by the debug server (see
// diag/flow_rings.h): state, start-up, appends and the kind names. The
// commands that read them are diag/debug_cmd_dispatch.cpp and
// diag/debug_cmd_threads.cpp; the freeze dump's exporters are
// diag/debug_freeze_export.cpp.
#include "diag/flow_rings.h"

#include <cerrno>
#include <cstdlib>

// Holds the one set of guest control-flow rings and hands it out by reference through flow_rings,
// so readers see the same object the appends write. Start-up resets the address filter before it
// looks at the environment, so text that does not parse leaves the full range, inactive. The name
// functions turn stored kind numbers into text for display. Nothing here takes a lock.
static FlowRings s_flow;

FlowRings &flow_rings() { return s_flow; }

// ---- start-up -----------------------------------------------------------------------------

static int parse_unsigned(const char **p, u32 *out) {
    char *end = nullptr;
    errno = 0;
    // strtoull accepts a sign and negates modulo 2^64, so a leading sign is refused here. In
    // "16-32" the '-' is consumed as the separator before the second number is parsed.
    if (**p == '-' || **p == '+') return 0;
    const unsigned long long v = std::strtoull(*p, &end, 0);
    // strtoull does not clear errno on success, which is why it is zeroed above; a stale value
    // would reject a good number.
    if (end == *p || errno || v > 0xFFFFFFFFull) return 0;
    *p = end;
    *out = (u32)v;
    return 1;
}

static const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

int fn_filter_parse(const char *text, u32 *lo, u32 *hi) {
    if (!text) return 0;
    const char *p = skip_blanks(text);
    u32 a = 0, b = 0;
    if (!parse_unsigned(&p, &a)) return 0;
    p = skip_blanks(p);
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return 0;
    p = skip_blanks(p + 1);
    // The bounds are stored only after every check, so a failed parse leaves the caller's values
    // alone. "0x10-32" gives 16 and 32, while "32,32" fails because the range must not be empty.
    // Text after the second number is not examined.
    if (!parse_unsigned(&p, &b) || a >= b) return 0;
    *lo = a;
    *hi = b;
    return 1;
}

void flow_fn_clear() {
    FlowRings &f = s_flow;
    f.fn_entry.clear();
    f.fn_exit.clear();
    f.stack_top = 0;
    f.unmatched_returns = f.stack_overflows = f.tail_calls = 0;
    f.direct_seen = f.direct_no_cpu = f.direct_filtered = 0;
}

void flow_rings_startup() {
    FlowRings &f = s_flow;
    flow_fn_clear();
    f.filter_lo = 0;
    f.filter_hi = 0xFFFFFFFFu;
    f.filter_active = 0;
    const char *env = std::getenv("PSX_FN_FILTER");
    u32 lo = 0, hi = 0;
    if (env && *env && fn_filter_parse(env, &lo, &hi)) {
        f.filter_lo = lo;
        f.filter_hi = hi;
        f.filter_active = 1;
    }
    // The restore and thread rings are not emptied here, so their records outlive a restart of the
    // server.
    f.evcb.clear();
    f.evcb_entry_count = f.evcb_exit_count = f.evcb_unwound_count = 0;
    f.evcb_pending_active = 0;
    f.started = 1;
}

// ---- appends ------------------------------------------------------------------------------

void flow_fn_entry_append(const FnEntryRecord &r) { lazy_ring_push(s_flow.fn_entry, r); }
void flow_fn_exit_append(const FnExitRecord &r) { lazy_ring_push(s_flow.fn_exit, r); }
void flow_restore_append(const RestoreTraceRecord &r) { lazy_ring_push(s_flow.restore, r); }
void flow_thread_append(const ThreadTraceRecord &r) { lazy_ring_push(s_flow.thread, r); }

void flow_evcb_append(const EvcbSnapshot &s) {
    // The ring holds at most 4096 snapshots, but the counts below go on rising past that.
    lazy_ring_push(s_flow.evcb, s);
    if (s.tag == 0)
        s_flow.evcb_entry_count++;
    else
        s_flow.evcb_exit_count++;
}

// ---- names --------------------------------------------------------------------------------

const char *thread_kind_name(u32 kind) {
    static const struct {
        u32 kind;
        const char *name;
    } k_names[] = {
        {1, "save"},
        {2, "restore"},
        {3, "change_enter"},
        {4, "invalid"},
        {5, "same"},
        {6, "inactive_current"},
        {7, "target_missing"},
        {8, "switch_to"},
        {9, "switch_back"},
        {10, "fiber_entry"},
        {11, "fiber_done"},
        {12, "fiber_return_restore"},
        {13, "fiber_dispatch_exit"},
        {20, "syscall3_enter"},
        {24, "syscall3_enter_in_exc"},
        {26, "fiber_dispatch_exit_in_exc"},
        {30, "inexc_switch_escape"},
        {31, "inexc_switch_defer"},
        {32, "deferred_switch_escape"},
        {33, "deferred_switch_stale"},
    };
    // The kinds have gaps (14 to 19, for example), so the table is searched rather than indexed.
    for (const auto &n : k_names)
        if (n.kind == kind) return n.name;
    return "unknown";
}

const char *restore_kind_name(u32 kind) {
    static const char *const k_names[] = {"restore_escape", "rfe_escape", "restore_resume", "rfe_resume"};
    // The range test runs first, since kind 0 would wrap to a huge index.
    return kind >= 1 && kind <= 4 ? k_names[kind - 1] : "unknown";
}

// ---- test support -------------------------------------------------------------------------

void flow_rings_reset_for_tests() {
    FlowRings &f = s_flow;
    // Storage is released before the assignment below replaces the ring objects.
    f.fn_entry.release();
    f.fn_exit.release();
    f.restore.release();
    f.thread.release();
    f.evcb.release();
    f = FlowRings{};
}
