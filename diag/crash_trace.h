// Crash reports and the common fatal-error path.
#pragma once

#include "core/psx_types.h"

// Process start: crash handlers and the exit handler that writes the run report
// when the process ends without a fatal halt.
void psx_crash_trace_install_handlers();
// A run that ends before the machine was built (a start-up failure) leaves no
// run report: the exit handler then writes nothing.
void psx_crash_trace_skip_exit_report();

// Records the reason (null becomes "(fatal)"), writes the run report and stops
// the process with status 1. Never returns.
extern "C" PSX_NORETURN void psx_fatal_halt(const char *reason);

// Writes "psx_last_run_report.json" in the working directory. exc_info is the
// host fault's details (a siginfo_t) or null.
void psx_crash_trace_dump(const char *reason, const void *exc_info);

// Why the process is ending ("sdl_window_close", "fatal_halt", ...).
void psx_set_exit_origin(const char *origin);
const char *psx_get_exit_origin();

// Dispatch tail for misaligned-dispatch reports (none is kept).
u64 crash_trace_dispatch_seq_get();
u32 crash_trace_dispatch_ring_get(int index);

// Test seam: while a hook is set, psx_fatal_halt calls it instead of ending the
// process. The hook must not return (tests throw or long-jump out of it).
typedef void (*PsxFatalHook)(const char *reason);
void psx_fatal_halt_set_test_hook(PsxFatalHook hook);
