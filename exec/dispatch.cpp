// Dispatcher. Only its shared diagnostics exist until it is built.
#include "exec/dispatch.h"

u32 g_debug_current_func_addr = 0;
int g_psx_call_bail = 0;
