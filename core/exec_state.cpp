// The execution state shared by the core and the layers that run guest code
// (exec_state.h).
#include "core/exec_state.h"

int g_psx_dispatch_depth = 0;
int g_psx_call_bail = 0;
Relaxed<int> g_exec_phase = 0;
u32 g_debug_current_func_addr = 0;
int g_call_unit_depth = 0;
int g_dirty_interp_active = 0;
int g_mixed_depth = 0;
int g_precise_mode = 0;
int g_fntrace_game_started = 0;
int g_ls_mode = PSX_LS_OFF;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
int s_ls_op_active = 0;
int g_ds_recording = 0;
int g_ram_read_watch_active = 0;
u64 s_frame_count = 0;
