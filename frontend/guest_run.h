// The guest run: the one guest CPU context, the boot choices, the optional traces
// and the call that hands the main thread to the guest; afterwards the exit trace
// ("psx_cps_exit_trace.json" in the working directory) and the orderly shutdown.
#pragma once

#include <string>

#include "core/psx_types.h"

struct CPUState;
struct FntraceRecord;
struct StartupOptions;

// Runs the guest until its top-level dispatch returns, then writes the exit trace
// and shuts down; returns the process's exit code (0).
int guest_run(StartupOptions &o);
// The one guest context (static storage: exit handlers may still read guest
// memory, whose map reads the status register through it, after main returned).
CPUState *guest_context();

// Orderly shutdown: autocompile, memory cards, overlay capture, audio and
// controllers, debug server. Safe in a headless run and when called twice.
void shutdown_runtime();

// The exit trace: where the guest stopped, the last call-trace records (seq is
// the call tracer's sequence counter, ring its records or null) and 40 stack words.
std::string exit_trace_text(const CPUState &ctx, u64 seq, const FntraceRecord *ring);
void write_exit_trace(const CPUState &ctx);
inline constexpr const char *k_exit_trace_file = "psx_cps_exit_trace.json";

// How guest code runs: interpret-all (no translated BIOS linked, or forced).
bool guest_interpret_all();
// The bios_backend and bios_boot names of the start-up line, as configured in
// the BIOS HLE module; an interpreted BIOS is never called recompiled or LLE.
const char *bios_backend_text(bool interpreted);
const char *bios_boot_text(bool interpreted);
