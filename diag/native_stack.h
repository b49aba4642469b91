// What the crash report knows about the host process's own code: the loaded
// modules and their executable segments, the program's ".text" section, a
// memory probe that never faults, and the scan that looks for return
// addresses into the program's code among the words of a stack.
//
// The tables are filled outside signal handlers (at handler installation,
// then whenever the set of loaded libraries changes: the freeze heartbeat
// checks every tick, and a loader calls native_modules_refresh after dlopen);
// the lookups and the scan only read them, take no lock and never allocate,
// so a signal handler may use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/psx_types.h"

// ---- loaded modules ---------------------------------------------------------------------

// Takes a new snapshot of the loaded modules when libraries were loaded or
// unloaded since the last one (cheap otherwise). Not for signal handlers.
void native_modules_refresh();

struct NativeModule {
    uintptr_t base;    // lowest mapped address of the module's loadable segments
    uintptr_t end;     // one past the highest
    const char *path;  // full path ("" when the loader gave none)
};
// The module whose loadable segments span addr: 1 and *out, else 0.
int native_module_of(uintptr_t addr, NativeModule *out);
// 1 when addr lies in an executable loadable segment of a loaded module.
int native_addr_executable(uintptr_t addr);
// The text after the last '/' of a path.
const char *native_file_name(const char *path);

// ---- the program's code section ---------------------------------------------------------

// Reads the program's ".text" from its ELF section table (/proc/self/exe) and
// places it where the program is loaded. Call once at handler installation;
// 0 when there is no such section (or off x86-64, where the scan is not done).
int native_text_load();
// The program's image base and its ".text" [lo, hi); 0 (and zeros) when unknown.
int native_text_range(uintptr_t *image_base, uintptr_t *lo, uintptr_t *hi);

// ---- memory probe -----------------------------------------------------------------------

// Opens the probe's pipe (once; at handler installation).
void native_probe_open();
// 1 when the byte at addr can be read, found by handing it to the kernel
// (a write to a pipe fails with EFAULT instead of faulting); 0 when it cannot
// or the probe is not open. Callers that hold the module tables' snapshot of
// nothing else use it once per 4 KiB page.
int native_readable(uintptr_t addr);

// ---- the return-address scan ------------------------------------------------------------

// 1 when the bytes before v look like the end of a call instruction (x86-64):
// with b[-k] the byte k places before v, b[-5] = E8; or b[-3] = FF and b[-2]
// in D0..D7 or 10..17; or b[-6] = FF and b[-5] = 15; or b[-4] = FF and b[-3]
// in 50..57. The six bytes before v must be readable.
int native_call_precedes(const u8 *v);

inline constexpr int NATIVE_SCAN_MAX_FRAMES = 300000;
inline constexpr int NATIVE_SCAN_MAX_RUNS = 256;
inline constexpr int NATIVE_SCAN_MAX_HIST = 24;

// Frames found among stack words: a word inside [lo, hi) that follows a call
// is a frame, named by its distance from the image base (32 bits). Runs of
// equal neighbours are kept in order (256 at most), and the distinct values
// in first-seen order with their counts (24 at most); the scan ends after
// 300,000 frames.
struct NativeScan {
    uintptr_t lo, hi, image_base;
    int total_frames;
    int runs_emitted;
    u32 run_rva[NATIVE_SCAN_MAX_RUNS];
    int run_n[NATIVE_SCAN_MAX_RUNS];
    u32 open_rva;
    int open_n;  // length of the run being counted (0: none)
    int hist_count;
    u32 hist_rva[NATIVE_SCAN_MAX_HIST];
    u32 hist_n[NATIVE_SCAN_MAX_HIST];
};
// A scan looking for values in [lo, hi) (lo at least 7 bytes into the code,
// so the bytes before a value are code too).
void native_scan_begin(NativeScan *s, uintptr_t lo, uintptr_t hi, uintptr_t image_base);
// One stack word; 0 once the frame cap is reached (later words change nothing).
int native_scan_word(NativeScan *s, u64 v);
// Closes the last run.
void native_scan_end(NativeScan *s);
// Words from start (aligned down to 8) upward: stops before a word reaching
// past top when top is not 0, at the first page that cannot be read, or after
// max_bytes; then native_scan_end.
void native_scan_memory(NativeScan *s, uintptr_t start, uintptr_t top, size_t max_bytes);
