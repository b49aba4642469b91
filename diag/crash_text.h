// Text building for code that may run inside a signal handler: the crash
// report, the freeze dump and the heartbeat file. Everything formats into a
// caller's fixed buffer by hand (no printf family, no locale, no allocation,
// no locks), so it is safe while the heap is damaged or a lock is held by the
// interrupted code. The JSON writer (diag/json_writer.h) serves everything
// that never runs in a handler.
//
// Two forms:
// - bounded: the text stays below a limit (the buffer size less one, so the
//   terminating zero always fits, less an optional reserve for closing text).
//   Appends are grouped into pieces: a piece that does not fit whole is taken
//   back, so a full buffer loses whole members, never half of one.
// - stream: the buffer is a write cache in front of a file; it is written out
//   whenever it fills. A failed write marks the text failed and drops the rest.
#pragma once

#include <cstddef>
#include <ctime>

#include "core/file_util.h"
#include "core/psx_types.h"

struct CrashText {
    char *buf = nullptr;
    size_t size = 0;   // bytes of buf
    size_t limit = 0;  // the text ends before this offset
    size_t len = 0;
    int overflow = 0;  // bounded: the current piece did not fit; stream: a write failed
    AtomicFileFixed *file = nullptr;  // stream form only
};

// ---- set-up -----------------------------------------------------------------------------

void ct_init(CrashText *t, char *buf, size_t size);
void ct_init_stream(CrashText *t, char *buf, size_t size, AtomicFileFixed *file);
// Bounded form: keeps bytes free at the end for closing text (0 gives them back).
void ct_reserve(CrashText *t, size_t bytes);
// Stream form: writes out what the cache holds; 0 once a write has failed.
int ct_flush(CrashText *t);

// ---- pieces (bounded form) --------------------------------------------------------------

// A piece starts at the current length; ct_commit keeps it when everything fit
// (1) or takes it back (0). The text is zero-terminated after either.
inline size_t ct_mark(const CrashText *t) { return t->len; }
int ct_commit(CrashText *t, size_t mark);

// ---- appends ----------------------------------------------------------------------------

void ct_mem(CrashText *t, const char *s, size_t n);
void ct_lit(CrashText *t, const char *s);
void ct_char(CrashText *t, char c);
void ct_u64(CrashText *t, u64 v);
void ct_i64(CrashText *t, i64 v);
// Hexadecimal digits without a prefix, at least min_digits (zeros in front).
void ct_hex(CrashText *t, u64 v, int min_digits, int lower = 0);
// A JSON string "0x..." of upper-case digits: ct_qhex(t, v, 8) is "0x%08X",
// ct_qhex(t, v, 0) is "0x%llX".
void ct_qhex(CrashText *t, u64 v, int min_digits);
// A JSON string of s: backslash and double quote get a backslash in front,
// bytes below 0x20 are dropped; the escaped text stops before max_out bytes
// (0: no cut) without splitting an escape.
void ct_json_str(CrashText *t, const char *s, size_t max_out = 0);
// A JSON string of s with double quotes, backslashes and bytes below 0x20
// turned into '_', at most max_chars characters (symbol names).
void ct_json_str_plain(CrashText *t, const char *s, size_t max_chars);
// "%Y-%m-%dT%H:%M:%SZ" of seconds since the epoch, in UTC (no time-zone
// lookup); nothing for a time before 1970.
void ct_utc_time(CrashText *t, time_t secs);
