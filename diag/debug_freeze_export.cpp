// Freeze-dump exporters of the debug server: the tails of its rings as JSON
// arrays inside a freeze dump (diag/freeze_heartbeat.cpp is the only caller).
// They may run in a signal handler (the fatal dump), so they format with the
// signal-safe text builder and read the rings without locks, skipping a slot
// whose stored sequence number is not the one sought.
//
// The write traces are those of diag/debug_trace.h, the frame history that of
// diag/frame_history.h, the function-entry, thread and restore rings those of
// diag/flow_rings.h. The serial-port pc trace is not kept and no dirty-block
// record is kept: their exporters write an empty array.
#include "diag/crash_text.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "diag/flow_rings.h"
#include "diag/frame_history.h"

static void empty_array(CrashText *out) {
    if (out) ct_lit(out, "[]");
}

// The sequences of the last min(total, ring size, cap) records, oldest first.
static u64 tail_first(u64 total, u64 size, u32 cap) {
    const u64 n = total < size ? total : size;
    return total - (n < cap ? n : cap);
}

static void hex_member(CrashText *t, const char *key, u32 v) {
    ct_lit(t, key);
    ct_qhex(t, v, 8);
}

// "[" and the retained records of the last min(total, ring size, cap)
// sequences, oldest first, each written by member (after "{\"seq\":N"), "]".
template <class T, u32 N, class Members>
static void ring_tail_json(CrashText *out, const LazyRing<T, N> &ring, u32 cap, Members member) {
    if (!out) return;
    const u64 total = ring.seq;
    int first = 1;
    ct_char(out, '[');
    for (u64 n = tail_first(total, N, cap); n < total; n++) {
        const T *r = ring.get(n);
        if (!r || r->seq != n) continue;
        ct_lit(out, first ? "{\"seq\":" : ",{\"seq\":");
        first = 0;
        ct_u64(out, r->seq);
        member(*r);
        ct_char(out, '}');
    }
    ct_char(out, ']');
}

static void num_member(CrashText *t, const char *key, u64 v) {
    ct_lit(t, key);
    ct_u64(t, v);
}

// The frame and width members that end a write-trace record.
template <class R>
static void frame_width(CrashText *t, const R &r) {
    num_member(t, ",\"frame\":", r.frame);
    num_member(t, ",\"w\":", r.width);
}

void debug_server_freeze_dump_wtrace_all_json(CrashText *out, u32 cap) {
    ring_tail_json(out, debug_traces().all, cap, [out](const WTraceAllRecord &r) {
        hex_member(out, ",\"addr\":", r.addr);
        hex_member(out, ",\"new\":", r.new_value);
        hex_member(out, ",\"pc\":", r.pc);
        hex_member(out, ",\"ra\":", r.ra);
        frame_width(out, r);
    });
}

void debug_server_freeze_dump_wtrace_json(CrashText *out, u32 cap) {
    ring_tail_json(out, debug_traces().wtrace, cap, [out](const WTraceRecord &r) {
        const struct {
            const char *key;
            u32 v;
        } hex[] = {{",\"addr\":", r.addr}, {",\"old\":", r.old_value}, {",\"new\":", r.new_value},
                   {",\"ra\":", r.ra},     {",\"func\":", r.func},    {",\"pc\":", r.pc},
                   {",\"cpu_pc\":", r.cpu_pc}, {",\"sp\":", r.sp},    {",\"v0\":", r.v0},
                   {",\"v1\":", r.v1},     {",\"a0\":", r.a0},        {",\"a1\":", r.a1},
                   {",\"a2\":", r.a2},     {",\"a3\":", r.a3},        {",\"t0\":", r.t0},
                   {",\"t1\":", r.t1}};
        for (const auto &h : hex) hex_member(out, h.key, h.v);
        frame_width(out, r);
    });
}

// The last min(count, 36,000, cap) frame numbers, oldest first, each shown
// while its slot holds it.
void debug_server_freeze_dump_frame_history_json(CrashText *out, u32 cap) {
    if (!out) return;
    const u64 count = frame_history_count();
    int first = 1;
    ct_char(out, '[');
    for (u64 f = tail_first(count, FRAME_HISTORY_SIZE, cap); f < count; f++) {
        const FrameRecord *r = frame_history_get(f);
        if (!r) continue;
        ct_lit(out, first ? "{\"frame\":" : ",{\"frame\":");
        first = 0;
        ct_u64(out, r->frame);
        ct_lit(out, ",\"verify\":");
        ct_i64(out, r->verify);
        hex_member(out, ",\"sr\":", r->sr);
        hex_member(out, ",\"cause\":", r->cause);
        hex_member(out, ",\"epc\":", r->epc);
        hex_member(out, ",\"i_stat\":", r->i_stat);
        hex_member(out, ",\"i_mask\":", r->i_mask);
        const struct {
            const char *key;
            u16 v;
        } halves[] = {{",\"pad\":", r->pad}, {",\"sio_stat\":", r->sio_stat}, {",\"sio_ctrl\":", r->sio_ctrl}};
        for (const auto &h : halves) {
            ct_lit(out, h.key);
            ct_qhex(out, h.v, 4);
        }
        ct_lit(out, ",\"dispatch_count\":");
        ct_u64(out, r->dispatch_count);
        ct_lit(out, ",\"total_dispatches\":");
        ct_u64(out, r->total_dispatches);
        const struct {
            const char *key;
            u32 v;
        } disp[] = {{",\"disp\":{\"x\":", r->disp_x}, {",\"y\":", r->disp_y}, {",\"w\":", r->disp_w},
                    {",\"h\":", r->disp_h},        {",\"off\":", r->disp_off}};
        for (const auto &d : disp) {
            ct_lit(out, d.key);
            ct_u64(out, d.v);
        }
        ct_lit(out, "},\"last_func\":");
        ct_json_str(out, r->last_func, sizeof r->last_func);
        ct_char(out, '}');
    }
    ct_char(out, ']');
}
void debug_server_freeze_dump_sio_pc_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_thread_trace_json(CrashText *out, u32 cap) {
    ring_tail_json(out, flow_rings().thread, cap, [out](const ThreadTraceRecord &r) {
        num_member(out, ",\"kind\":", r.kind);
        ct_lit(out, ",\"name\":");
        ct_json_str(out, thread_kind_name(r.kind));
        const struct {
            const char *key;
            u32 v;
        } hex[] = {{",\"current_tcb\":", r.current_tcb},
                   {",\"target_tcb\":", r.target_tcb},
                   {",\"current_state\":", r.current_state},
                   {",\"target_state\":", r.target_state},
                   {",\"target_pc\":", r.target_pc},
                   {",\"func\":", r.func},
                   {",\"store_pc\":", r.store_pc},
                   {",\"ra\":", r.ra},
                   {",\"sp\":", r.sp},
                   {",\"a0\":", r.a0},
                   {",\"a1\":", r.a1},
                   {",\"sr\":", r.sr},
                   {",\"epc\":", r.epc},
                   {",\"istat\":", r.istat},
                   {",\"imask\":", r.imask}};
        for (const auto &h : hex) hex_member(out, h.key, h.v);
        num_member(out, ",\"frame\":", r.frame);
        num_member(out, ",\"in_exc\":", r.in_exc);
    });
}

void debug_server_freeze_dump_restore_trace_json(CrashText *out, u32 cap) {
    ring_tail_json(out, flow_rings().restore, cap, [out](const RestoreTraceRecord &r) {
        num_member(out, ",\"kind\":", r.kind);
        ct_lit(out, ",\"name\":");
        ct_json_str(out, restore_kind_name(r.kind));
        num_member(out, ",\"jmp\":", r.jmp);
        hex_member(out, ",\"target\":", r.target);
        hex_member(out, ",\"cpu_pc\":", r.cpu_pc);
        hex_member(out, ",\"func\":", r.func);
        hex_member(out, ",\"store_pc\":", r.store_pc);
        num_member(out, ",\"byte_seq\":", r.byte_seq);
        const struct {
            const char *key;
            u32 v;
        } hex[] = {{",\"ra\":", r.ra},   {",\"sp\":", r.sp},       {",\"sr\":", r.sr},
                   {",\"epc\":", r.epc}, {",\"istat\":", r.istat}, {",\"imask\":", r.imask}};
        for (const auto &h : hex) hex_member(out, h.key, h.v);
        num_member(out, ",\"frame\":", r.frame);
        num_member(out, ",\"in_exc\":", r.in_exc);
    });
}

void debug_server_freeze_dump_fn_entry_json(CrashText *out, u32 cap) {
    ring_tail_json(out, flow_rings().fn_entry, cap, [out](const FnEntryRecord &r) {
        const struct {
            const char *key;
            u32 v;
        } hex[] = {{",\"func\":", r.func}, {",\"ra\":", r.ra}, {",\"a0\":", r.a0}, {",\"a1\":", r.a1},
                   {",\"a2\":", r.a2},     {",\"a3\":", r.a3}, {",\"t1\":", r.t1}};
        for (const auto &h : hex) hex_member(out, h.key, h.v);
        num_member(out, ",\"frame\":", r.frame);
    });
}
void debug_server_freeze_dump_dirty_block_json(CrashText *out, u32) { empty_array(out); }
