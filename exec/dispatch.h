// Dispatcher: maps guest addresses to translated functions, the interpreter or
// the high-level BIOS.
#pragma once

#include "core/psx_types.h"

// Key of the BIOS function being entered (diagnostics, traces).
extern "C" u32 g_debug_current_func_addr;

// Call bail: set when a guest call ends somewhere other than its return point;
// nested dispatch loops and interpreter runs then return to the outermost loop.
extern int g_psx_call_bail;
