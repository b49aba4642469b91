// Freeze-dump exporters of the debug server: the tails of its rings as JSON
// arrays inside a freeze dump (diag/freeze_heartbeat.cpp is the only caller).
// They may run in a signal handler (the fatal dump), so they format with the
// signal-safe text builder and read the rings without locks, skipping a slot
// whose stored sequence number is not the one sought.
//
// None of the rings they read is kept yet; until one is, its exporter writes
// an empty array.
#include "diag/crash_text.h"
#include "diag/debug_server.h"

static void empty_array(CrashText *out) {
    if (out) ct_lit(out, "[]");
}

void debug_server_freeze_dump_wtrace_all_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_wtrace_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_frame_history_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_sio_pc_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_thread_trace_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_restore_trace_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_fn_entry_json(CrashText *out, u32) { empty_array(out); }
void debug_server_freeze_dump_dirty_block_json(CrashText *out, u32) { empty_array(out); }
