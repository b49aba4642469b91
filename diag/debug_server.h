// Local JSON-over-TCP debug server, and the hooks and debug globals the runtime
// feeds it. Outside tools connect to 127.0.0.1 (same user only), send one
// request line and read the reply lines; commands run on the emulation thread
// inside debug_server_poll. The command side (table, scanners, replies, file
// outputs) is diag/debug_cmd.h.
#pragma once

#include "core/core_hooks.h"
#include "core/exec_state.h"
#include "core/memory.h"
#include "core/psx_types.h"
#include "core/relaxed.h"

struct CPUState;
struct sockaddr_in;

// Frames whose frame function has returned (the first shown frame and those
// after it), advanced at its end; read by the freeze watchdog.
extern u64 g_frames_finished;

// ---- life cycle (emulation thread) ----------------------------------------------------

// Listener on 127.0.0.1:port (0 or less: the default 4370), the I/O thread
// "psx-dbg-io" and the phase sampler; a socket or bind failure is printed and
// leaves the program running without the server. The working directory at this
// moment becomes the folder for the files commands write. A second init while
// running does nothing; init after shutdown starts again.
inline constexpr int DEBUG_SERVER_DEFAULT_PORT = 4370;
void debug_server_init(int port);
// Stops and joins both threads and closes the sockets (nothing when not started).
void debug_server_shutdown();
// Serves at most one pending request. Costs two flag tests when none is pending;
// returns at once when nested inside a running command.
void debug_server_poll();
// No pause state exists: returns at once.
inline void debug_server_wait_if_paused() {}

// The one guest context, registered at creation.
extern CPUState *debug_cpu_ptr;
void debug_server_set_cpu(CPUState *ctx);
u32 debug_guest_ra();
u32 debug_guest_sp();

// ---- status (any thread) --------------------------------------------------------------

// listening 1 while the listening socket is open; port as bound; last_error the
// errno of a failed socket()/bind()/listen(), else 0. Each pointer optional.
void debug_server_get_status(int *listening, int *port, int *last_error);
u64 debug_server_get_tcp_stall_ms();  // milliseconds spent sending replies
u64 debug_server_get_tcp_drops();     // always 0
int debug_server_is_connected();      // always 0: connections belong to the I/O thread

// ---- hooks of the runtime (emulation thread, no locks) --------------------------------

// Translated code: the entry of every function (the call-entry profile and the
// two native stack guards, which end the run through psx_fatal_halt), and the
// probes at fixed BIOS kernel addresses (empty).
extern "C" {
void debug_server_log_call_entry(u32 function_address);
inline void debug_server_log_probe(u32, const CPUState *) {}
}
// Hooks whose traces are not kept: empty, so their call sites cost nothing.
inline void debug_server_trace_dispatch(u32) {}
inline void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
inline void debug_server_log_restore_event(int, u32, int) {}
inline void debug_server_log_sio_write(u32, u32, int) {}
inline void debug_server_cyc_observe(u32) {}
inline void debug_server_log_call_entry_cpu(u32, CPUState *) {}

// ---- record buffer --------------------------------------------------------------------

// Every I/O register read, and with a RAM read watch the word reads of guest
// RAM in [low, high), during one armed frame: up to 400,000 records, then an
// overflow count. Storage is allocated at the first record.
enum : u8 { DEBUG_REC_RAMW = 0, DEBUG_REC_SPW = 1, DEBUG_REC_MMIOW = 2, DEBUG_REC_MMIOR = 3, DEBUG_REC_RAMR = 4 };
inline constexpr u32 DEBUG_RECORD_CAP = 400000;
struct DebugRecord {
    u64 cycle;
    u32 addr, value, pc, ra;
    u8 kind;
};
// The frame being recorded: g_debug_record_frame (core/memory.h).
// Arms the frame (negative: off) and empties the buffer.
void debug_record_arm(i64 frame);
u32 debug_record_count();
u32 debug_record_overflow();
const DebugRecord *debug_record_get(u32 index);  // null past the count
const char *debug_record_kind_name(int kind);    // "ramw".."ramr", "?"
// I/O register reads (memory map): kind "mmior" with the last store pc and the
// guest's ra. One compare inline while no frame is being recorded.
void debug_server_record_mmio_read(u32 addr, u32 value, int width);
inline void debug_server_trace_mmio_read(u32 addr, u32 value, int width) {
    if (PSX_UNLIKELY((u64)g_debug_record_frame == s_frame_count)) debug_server_record_mmio_read(addr, value, width);
}
// Word reads of guest RAM while g_ram_read_watch_active (memory map): kind
// "ramr" when low <= addr < high, pc and ra 0.
void debug_server_trace_ram_read_watch(u32 addr, u32 value);
// g_ram_read_watch_active (core/exec_state.h) is set while a RAM read watch is
// configured; after changing it call memory_refresh_hook_flags() (core/memory.h).
// The watched range (half-open; guest addresses as the reads give them) and the
// switch, refreshed into the memory map's hook word.
void debug_read_watch_set(u32 low, u32 high, int on);

// ---- input override (for the host; no caller yet) -----------------------------------

// Set by the input commands ("press", "set_input", "clear_input", "turbo"). The
// button override in the pad's own encoding, -1 when none; with a frame count
// each call counts one down, the call that reaches 0 still returns the override
// and clears it.
int debug_server_get_input_override();
// 1 and the four stick bytes (left X, left Y, right X, right Y) when the sticks
// are overridden; 0 and out untouched otherwise.
int debug_server_get_axis_override(u8 out[4]);
int debug_server_turbo_enabled();

// ---- BIOS calls -----------------------------------------------------------------------

// One BIOS call into a ring of 65,536 and a table of up to 2,048 distinct
// (table, index) pairs; returns the pair's table slot, -1 when the table is
// full (the call is still in the ring). Nothing in the runtime calls it yet.
struct BiosCallRecord {
    u64 seq;
    u32 table, index, func, a0, a1, a2, a3, ra, cur_func, frame;
    u8 in_exception;
};
inline constexpr u32 BIOSCALL_RING_SIZE = 65536;
inline constexpr u32 BIOSCALL_UNIQUE_SLOTS = 2048;
int psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
u64 bioscall_ring_total();
BiosCallRecord bioscall_ring_get(u64 seq);  // slot seq & 65535 (zeros before the first call)
u32 bioscall_unique_count();
// Slot i of the table: 1 and its pair and count when used.
int bioscall_unique_get(u32 slot, u32 *table, u32 *index, u64 *count);

// ---- debug globals --------------------------------------------------------------------

// Last entered translated function (also sampled by the phase sampler thread),
// and the ring of the last 64 with its running index.
extern Relaxed<u32> g_psx_last_fn_entry;
extern u32 g_psx_recent_fn[64];
extern u32 g_psx_recent_fn_i;
// The function being entered when a native stack guard tripped (0 until then).
extern u32 g_psx_recursion_func;
// Frame number stored by the "capture_freeze" command (nothing else reads it).
extern u32 g_capture_freeze_frame;
// Where a native stack guard tripped: frame, KiB used, stack base, deallocation
// limit and position (filled by the stack guards; 0 until one trips).
extern u32 g_ce_trip_frame;
extern u32 g_ce_trip_kb;
extern u64 g_ce_trip_base;
extern u64 g_ce_trip_dealloc;
extern u64 g_ce_trip_sp;

// Call-entry profile: per frame, translated-function entries and the deepest
// host stack use with its function (512 frames kept). Writes the JSON object
// into buf and returns its length (never more than size - 1).
int ce_profile_json(char *buf, int size);

// ---- dispatch misses ------------------------------------------------------------------

// Called for every dispatch to an address without translated code: a ring of
// the last 65,536 misses and a table of up to 1,024 distinct physical targets
// (further targets are left out of the table, not out of the ring).
void psx_unknown_dispatch_record(u32 target, u32 phys, u32 ra, u32 a0, u32 a1);
struct UnknownDispatchRecord {
    u64 seq;
    u32 target, phys, ra, a0, a1, frame;
};
inline constexpr u32 UNKNOWN_DISPATCH_RING_SIZE = 65536;
inline constexpr u32 UNKNOWN_DISPATCH_UNIQUE_SLOTS = 1024;
u64 crash_trace_unknown_seq_get();                     // misses so far
UnknownDispatchRecord crash_trace_unknown_get(u64 index);  // slot index & 65535 (zeros before the first miss)
u32 crash_trace_unknown_unique_count();
// Slot i of the table: 1 and its physical address and count when used.
int crash_trace_unknown_unique_get(u32 slot, u32 *phys, u64 *count);
// Empties the table and fills it again from the misses the ring still holds,
// so it counts that window only.
void crash_trace_unknown_unique_rebuild();

// ---- freeze-dump exporters (the freeze heartbeat's dump) -------------------------------

// Each writes one JSON array into out (nothing for a null out): the last
// entries of one ring, at most cap of them, oldest first, or "[]" when the
// ring holds nothing. The write-trace exporters read the ranged and
// all-writes traces (diag/debug_trace.h), the frame-history exporter the
// frame history (diag/frame_history.h), the thread, restore and function-entry
// exporters the rings of diag/flow_rings.h; the serial-port pc trace does not
// exist and no dirty-block record is kept: those write "[]".
struct CrashText;
void debug_server_freeze_dump_wtrace_all_json(CrashText *out, u32 cap);
void debug_server_freeze_dump_wtrace_json(CrashText *out, u32 cap);
void debug_server_freeze_dump_frame_history_json(CrashText *out, u32 cap);
void debug_server_freeze_dump_sio_pc_json(CrashText *out, u32 cap);
void debug_server_freeze_dump_thread_trace_json(CrashText *out, u32 cap);
void debug_server_freeze_dump_restore_trace_json(CrashText *out, u32 cap);
void debug_server_freeze_dump_fn_entry_json(CrashText *out, u32 cap);
void debug_server_freeze_dump_dirty_block_json(CrashText *out, u32 cap);

// ---- test support ---------------------------------------------------------------------

// Peer-owner lookup used for every accepted connection: fills the user id of the
// socket at peer connected to local (127.0.0.1:port); 0 when unknown. The
// default reads /proc/net/tcp; null restores it.
typedef int (*DebugPeerUidLookup)(const sockaddr_in *peer, const sockaddr_in *local, unsigned *uid);
void debug_server_set_peer_uid_lookup(DebugPeerUidLookup fn);
int debug_server_peer_uid_proc(const sockaddr_in *peer, const sockaddr_in *local, unsigned *uid);
// Shorter waits: the busy reply after busy_ms without an answer (30,000), and a
// client that sends no complete line within recv_ms (5,000) is closed. 0 keeps.
void debug_server_set_timeouts_for_tests(int busy_ms, int recv_ms);
// The next init binds an ephemeral port (read it with debug_server_get_status).
void debug_server_use_ephemeral_port_for_tests(int on);
// Hooks, rings and globals of this module back to their start values.
void debug_hooks_reset_for_tests();
