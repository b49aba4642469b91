// Bounded JSON writer shared by every *_json getter and report: writes into a
// caller's buffer, never past its size, and always leaves it NUL-terminated.
// Commas between members and elements are inserted automatically.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

struct JsonOut {
    char *buf;
    size_t cap;
    size_t len;       // bytes written (excluding the terminator)
    int overflow;     // set when something did not fit
    int depth;
    u8 first[32];     // per nesting level: no member written yet
    u8 after_key;
};

void json_init(JsonOut *o, char *buf, size_t cap);
void json_obj_begin(JsonOut *o);
void json_obj_end(JsonOut *o);
void json_arr_begin(JsonOut *o);
void json_arr_end(JsonOut *o);
void json_key(JsonOut *o, const char *key);
void json_str(JsonOut *o, const char *s);
void json_u64(JsonOut *o, u64 v);
void json_i64(JsonOut *o, i64 v);
void json_hex32(JsonOut *o, u32 v);  // "0x%08X"
void json_bool(JsonOut *o, int v);
void json_double(JsonOut *o, double v);
void json_null(JsonOut *o);
// Text appended verbatim, outside the comma bookkeeping: for output whose exact
// form a format string gives. Cut like everything else at the buffer's end.
void json_rawf(JsonOut *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Members of the current object.
inline void json_kv_str(JsonOut *o, const char *k, const char *v) { json_key(o, k); json_str(o, v); }
inline void json_kv_u64(JsonOut *o, const char *k, u64 v) { json_key(o, k); json_u64(o, v); }
inline void json_kv_i64(JsonOut *o, const char *k, i64 v) { json_key(o, k); json_i64(o, v); }
inline void json_kv_hex32(JsonOut *o, const char *k, u32 v) { json_key(o, k); json_hex32(o, v); }
inline void json_kv_bool(JsonOut *o, const char *k, int v) { json_key(o, k); json_bool(o, v); }
