// Lockstep record/replay. Inert: the mode stays off.
#include "exec/lockstep.h"

int g_ls_mode = PSX_LS_OFF;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
int s_ls_op_active = 0;

u32 ls_read_hook(u32, int, u32 value) { return value; }
void ls_write_hook(u32, int, u32) {}
void ls_func_enter(u32, CPUState *) {}
void ls_func_exit(u32, CPUState *, int) {}
void ls_note_exception_entry() {}

void ls_suppress_begin() { g_ls_suppress_record++; }
void ls_suppress_end() {
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}
