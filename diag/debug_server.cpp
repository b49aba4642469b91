// Debug server. Until the server is built, only the context pointer, the frame
// counter and the empty hooks exist.
#include "diag/debug_server.h"

#include "core/cpu_state.h"

u64 s_frame_count = 0;
CPUState *debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;

void debug_server_set_cpu(CPUState *ctx) { debug_cpu_ptr = ctx; }
u32 debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
u32 debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

void debug_server_init(int) {}
void debug_server_shutdown() {}
void debug_server_poll() {}
void debug_server_log_call_entry(u32) {}
void debug_server_trace_mmio_read(u32, u32, int) {}
void debug_server_trace_mmio_write(u32, u32, int) {}
void debug_server_trace_ram_read_watch(u32, u32) {}
void debug_server_trace_dispatch(u32) {}
void debug_server_log_probe(u32, const CPUState *) {}
void debug_server_wait_if_paused() {}
void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(int, u32, int) {}
void psx_unknown_dispatch_record(u32, u32, u32, u32, u32) {}
