// Bounded JSON writer.
#include "diag/json_writer.h"

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

// Builds JSON text in a caller's buffer, cutting what does not fit and noting it in overflow while
// later calls go on harmlessly. A scalar or container first passes before_value, which settles the
// comma from after_key and the flag of the current level, and its text then goes through put.
// json_rawf formats straight into the buffer and leaves that bookkeeping untouched. json_init has
// to run first, since len, depth and the flags start from its zeros.
static void put(JsonOut *o, const char *s, size_t n) {
    if (o->cap == 0) {
        o->overflow = 1;
        return;
    }
    size_t room = o->cap - 1 - o->len;
    // One byte stays reserved for the terminator: with cap 8 and len 5, "true" is cut to "tr" and
    // the NUL lands in buf[7].
    if (n > room) {
        n = room;
        o->overflow = 1;
    }
    std::memcpy(o->buf + o->len, s, n);
    o->len += n;
    o->buf[o->len] = '\0';
}

static void puts_(JsonOut *o, const char *s) { put(o, s, std::strlen(s)); }

// Called before every value: a comma when this is not the first element.
static void before_value(JsonOut *o) {
    // The key already wrote the comma for this member, so its value must not add another.
    if (o->after_key) {
        o->after_key = 0;
        return;
    }
    if (o->depth > 0 && o->depth <= 32) {
        if (!o->first[o->depth - 1]) put(o, ",", 1);
        o->first[o->depth - 1] = 0;
    }
}

void json_init(JsonOut *o, char *buf, size_t cap) {
    std::memset(o, 0, sizeof *o);
    o->buf = buf;
    o->cap = cap;
    if (cap) buf[0] = '\0';
}

static void open_container(JsonOut *o, char c) {
    before_value(o);
    put(o, &c, 1);
    // Set before depth grows, so the new level's flag sits at the index before_value later reads
    // as depth - 1.
    if (o->depth < 32) o->first[o->depth] = 1;
    o->depth++;
}

static void close_container(JsonOut *o, char c) {
    if (o->depth > 0) o->depth--;
    put(o, &c, 1);
}

void json_obj_begin(JsonOut *o) { open_container(o, '{'); }
void json_obj_end(JsonOut *o) { close_container(o, '}'); }
void json_arr_begin(JsonOut *o) { open_container(o, '['); }
void json_arr_end(JsonOut *o) { close_container(o, ']'); }

static void write_string(JsonOut *o, const char *s) {
    put(o, "\"", 1);
    // Null is written as an empty string. Reading bytes as unsigned keeps those from 0x80 up out
    // of the control-character branch, so UTF-8 passes unchanged.
    for (const unsigned char *p = (const unsigned char *)(s ? s : ""); *p; ++p) {
        char esc[8];
        switch (*p) {
        case '"': puts_(o, "\\\""); break;
        case '\\': puts_(o, "\\\\"); break;
        case '\n': puts_(o, "\\n"); break;
        case '\r': puts_(o, "\\r"); break;
        case '\t': puts_(o, "\\t"); break;
        default:
            if (*p < 0x20) {
                std::snprintf(esc, sizeof esc, "\\u%04x", *p);
                puts_(o, esc);
            } else {
                put(o, (const char *)p, 1);
            }
        }
    }
    put(o, "\"", 1);
}

void json_key(JsonOut *o, const char *key) {
    before_value(o);
    write_string(o, key);
    put(o, ":", 1);
    o->after_key = 1;
}

void json_str(JsonOut *o, const char *s) {
    before_value(o);
    write_string(o, s);
}

static void scalar(JsonOut *o, const char *text) {
    before_value(o);
    puts_(o, text);
}

void json_u64(JsonOut *o, u64 v) {
    char t[32];
    std::snprintf(t, sizeof t, "%" PRIu64, v);
    scalar(o, t);
}

void json_i64(JsonOut *o, i64 v) {
    char t[32];
    std::snprintf(t, sizeof t, "%" PRId64, v);
    scalar(o, t);
}

void json_hex32(JsonOut *o, u32 v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08X", v);
    json_str(o, t);
}

void json_bool(JsonOut *o, int v) { scalar(o, v ? "true" : "false"); }

void json_double(JsonOut *o, double v) {
    char t[40];
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) {
        scalar(o, "null");
        return;
    }
    std::snprintf(t, sizeof t, "%.6g", v);
    scalar(o, t);
}

void json_null(JsonOut *o) { scalar(o, "null"); }

void json_rawf(JsonOut *o, const char *fmt, ...) {
    if (o->cap == 0 || o->len + 1 >= o->cap) {
        o->overflow = 1;
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    const size_t room = o->cap - o->len;
    const int n = std::vsnprintf(o->buf + o->len, room, fmt, ap);
    va_end(ap);
    if (n < 0) {
        o->buf[o->len] = '\0';
        return;
    }
    // vsnprintf returns the length it wanted: with 6 bytes of room and n = 6 only 5 characters
    // were stored, so len becomes cap - 1.
    if ((size_t)n >= room) {
        o->len = o->cap - 1;
        o->overflow = 1;
    } else {
        o->len += (size_t)n;
    }
}
