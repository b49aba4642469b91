// Local JSON-over-TCP debug server, and the hooks the runtime feeds it.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// The global frame counter, advanced once per vblank by the host frame function.
extern u64 s_frame_count;

// Life cycle: listener and I/O thread on 127.0.0.1:port (0 or less: the default
// 4370); stopped at shutdown (nothing when it never started).
inline constexpr int DEBUG_SERVER_DEFAULT_PORT = 4370;
void debug_server_init(int port);
void debug_server_shutdown();

// The one guest context, registered at creation.
extern CPUState *debug_cpu_ptr;
void debug_server_set_cpu(CPUState *ctx);
u32 debug_guest_ra();
u32 debug_guest_sp();

// Serves at most one pending request on the emulation thread.
void debug_server_poll();

// Hooks of translated code (C linkage): the entry of every function, and the
// probes at fixed BIOS kernel addresses.
extern "C" {
void debug_server_log_call_entry(u32 function_address);
void debug_server_log_probe(u32 pc, const CPUState *ctx);
}

// Hooks called by the runtime at the points it names.
void debug_server_trace_mmio_read(u32 addr, u32 value, int width);
void debug_server_trace_mmio_write(u32 addr, u32 value, int width);
void debug_server_trace_ram_read_watch(u32 offset, u32 value);
// Set while a RAM read watch is configured; after changing it call
// memory_refresh_hook_flags() (core/memory.h).
extern int g_ram_read_watch_active;
// The RAM and scratchpad store hook has no body; inline so the store path does
// not pay for a call and for reading the old value.
inline void debug_server_trace_write_check(u32, u32, u32, int) {}
void debug_server_trace_dispatch(u32 key);
void debug_server_wait_if_paused();
void debug_server_log_thread_event(int kind, CPUState *ctx, u32 from_tcb, u32 to_tcb, u32 pc);
void debug_server_log_restore_event(int kind, u32 pc, int code);

// Dispatch misses: a ring of recent misses and a table of unique targets.
void psx_unknown_dispatch_record(u32 target, u32 key, u32 ra, u32 a0, u32 a1);
