// Crash report and the common fatal-error path.
//
// Every run leaves "psx_last_run_report.json" in the working directory: at a
// normal exit (reason "atexit"), when a crash signal arrives (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT: reason "signal_N"), from psx_fatal_halt (the
// caller's reason), and where the dispatcher gives up on an address. The
// report is built in static buffers and written without allocation, so it can
// be written while the heap is damaged; each write goes to a temporary name
// renamed into place.
#pragma once

#include <signal.h>

#include <atomic>

#include "core/psx_types.h"

// ---- start-up and threads ---------------------------------------------------------------

// Installs the crash-signal handlers (on an alternate signal stack), the exit
// handler, and reads what the report needs of the program's image (its code
// section, the loaded modules). Called once by main, first; later calls do
// nothing.
void psx_crash_trace_install_handlers();
// Every thread the runtime starts calls this first: it gives the thread an
// alternate signal stack (released when the thread ends), so a stack overflow
// still leaves a report, and caches its stack bounds for the report. The
// installer does it for the thread that calls it.
void crash_trace_thread_enter();
// A run that ends before the machine was built (a start-up failure) leaves no
// run report: the exit handler then writes nothing.
void psx_crash_trace_skip_exit_report();

// The installed handlers: every crash signal (SA_SIGINFO form), and the exit
// handler.
void psx_signal_handler(int sig, siginfo_t *info, void *ucontext);
void psx_atexit_handler();

// ---- reports ----------------------------------------------------------------------------

// Who asked the process to exit ("sdl_window_close", "tcp_quit"); callers pass
// string literals (the pointer is kept). A null origin changes nothing. The
// report says "unknown" until one is named.
void psx_crash_trace_set_exit_origin(const char *origin);

// A host fault as a signal handler received it.
struct CrashFault {
    int sig;
    const siginfo_t *info;
    const void *ucontext;  // ucontext_t
};
// Writes the report (twice: complete without the native stack scan first,
// then with it). A null reason is written as "(unknown)". With a fault of
// SIGSEGV, SIGBUS, SIGILL or SIGFPE the report carries the fault's details
// ("seh"); with any fault the stack scan starts at the interrupted stack
// pointer, else in this routine. A thread that faults while writing a report
// leaves the first one; another thread waits until the writer is done.
void psx_crash_trace_dump(const char *reason, const CrashFault *fault);

// The build identifier: revision, "-dirty" when the tree had uncommitted
// changes, then the build date and time in parentheses.
const char *psx_build_id();

// ---- fatal halt -------------------------------------------------------------------------

// The first fatal reason (the pointer as given); null until a fatal path ran.
// psx_fatal_halt sets it on its first call, the signal handlers only while it
// is still null. The freeze heartbeat reads it.
extern std::atomic<const char *> g_psx_fatal_reason;

// Emulation cannot continue. The first call records reason ("(fatal)" for
// null) as the fatal reason, writes the report and the fatal freeze dump.
// Then, unless the debug server is listening, the process exits with status 1;
// while it listens, one "FATAL: ..." line goes to standard error and the
// server keeps answering for ever (post-mortem queries; "quit" ends the
// process through the exit handlers, which keep the fatal report). Never
// returns: reason may point into the caller's frame.
extern "C" PSX_NORETURN void psx_fatal_halt(const char *reason);

// ---- dispatch tail ----------------------------------------------------------------------

// The dispatch ring of the misaligned-dispatch and crash reports: none is
// kept, so both answer 0.
u64 crash_trace_dispatch_seq_get();
u32 crash_trace_dispatch_ring_get(int index);

// ---- test support -----------------------------------------------------------------------

// While a hook is set, psx_fatal_halt calls it instead of doing anything else.
// The hook must not return (tests throw or long-jump out of it).
typedef void (*PsxFatalHook)(const char *reason);
void psx_fatal_halt_set_test_hook(PsxFatalHook hook);
// A smaller report buffer (bytes, 0 restores 8 MiB), so the full-buffer paths
// run in tests.
void crash_trace_set_report_cap_for_tests(size_t bytes);
