// Signal-safe text building (see crash_text.h): plain loops over the caller's
// buffer; the stream form writes through the allocation-free atomic file.
#include "diag/crash_text.h"

#include <cstring>

// Builds text piece by piece in a caller's buffer, either as one bounded string or as a stream
// that empties the buffer into a file whenever it fills. The formatters for numbers, JSON strings
// and times all end in ct_mem, which appends a piece whole or sets overflow, after which later
// pieces are ignored. In the buffer form a caller notes len, appends a group and calls ct_commit
// with that mark, which also writes the terminator. In the stream form ct_flush must follow the
// last piece, or the buffered tail stays unwritten.
void ct_init(CrashText *t, char *buf, size_t size) {
    *t = CrashText{};
    t->buf = buf;
    t->size = size;
    t->limit = size ? size - 1 : 0;
    if (size) buf[0] = 0;
}

void ct_init_stream(CrashText *t, char *buf, size_t size, AtomicFileFixed *file) {
    ct_init(t, buf, size);
    t->file = file;
}

// Holds back room for a closing part: with size 100, reserving 10 lowers the limit from 99 to 89,
// and reserving 0 later opens it again.
void ct_reserve(CrashText *t, size_t bytes) {
    const size_t full = t->size ? t->size - 1 : 0;
    t->limit = bytes < full ? full - bytes : 0;
}

int ct_flush(CrashText *t) {
    if (!t->file || t->overflow) return !t->overflow;
    if (t->len && !atomic_fixed_write(t->file, t->buf, t->len)) t->overflow = 1;
    t->len = 0;
    return !t->overflow;
}

int ct_commit(CrashText *t, size_t mark) {
    const int kept = !t->overflow;
    // Only the buffer form can roll back and go on; in a stream, earlier bytes may already be in
    // the file, so overflow stays set.
    if (!kept && !t->file) {
        t->len = mark;
        t->overflow = 0;
    }
    if (!t->file && t->size) t->buf[t->len] = 0;
    return kept;
}

void ct_mem(CrashText *t, const char *s, size_t n) {
    if (t->overflow || n == 0) return;
    if (t->file) {
        if (t->len + n > t->limit && !ct_flush(t)) return;
        // Buffered text was flushed just above, so writing an oversized piece directly keeps the
        // order.
        if (n > t->limit) {
            if (!atomic_fixed_write(t->file, s, n)) t->overflow = 1;
            // The first test covers a limit lowered below len by ct_reserve, where the subtraction
            // would wrap.
            return;
        }
    } else if (t->len > t->limit || n > t->limit - t->len) {
        t->overflow = 1;
        return;
    }
    std::memcpy(t->buf + t->len, s, n);
    t->len += n;
}

void ct_lit(CrashText *t, const char *s) { ct_mem(t, s, std::strlen(s)); }

void ct_char(CrashText *t, char c) { ct_mem(t, &c, 1); }

void ct_u64(CrashText *t, u64 v) {
    char tmp[24];
    int n = 0;
    do {
        tmp[sizeof tmp - 1 - n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    ct_mem(t, tmp + sizeof tmp - n, (size_t)n);
}

void ct_i64(CrashText *t, i64 v) {
    if (v < 0) {
        ct_char(t, '-');
        // Negating as unsigned keeps the lowest i64 value defined.
        ct_u64(t, 0 - (u64)v);
    } else {
        ct_u64(t, (u64)v);
    }
}

void ct_hex(CrashText *t, u64 v, int min_digits, int lower) {
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    char tmp[16];
    int n = 0;
    do {
        tmp[sizeof tmp - 1 - n++] = digits[v & 15];
        v >>= 4;
    } while (v);
    // Padding must stay within the 16 bytes of tmp.
    if (min_digits > 16) min_digits = 16;
    while (n < min_digits) tmp[sizeof tmp - 1 - n++] = '0';
    ct_mem(t, tmp + sizeof tmp - n, (size_t)n);
}

void ct_qhex(CrashText *t, u64 v, int min_digits) {
    ct_lit(t, "\"0x");
    ct_hex(t, v, min_digits);
    ct_char(t, '"');
}

void ct_json_str(CrashText *t, const char *s, size_t max_out) {
    ct_char(t, '"');
    size_t out = 0;
    for (const unsigned char *p = (const unsigned char *)(s ? s : ""); *p; p++) {
        if (*p < 0x20) continue;
        const size_t need = (*p == '\\' || *p == '"') ? 2 : 1;
        // Stops before an escape pair that would not fit whole; max_out excludes the quotes, and 0
        // means no limit.
        if (max_out && out + need > max_out) break;
        if (need == 2) ct_char(t, '\\');
        ct_char(t, (char)*p);
        out += need;
    }
    ct_char(t, '"');
}

void ct_json_str_plain(CrashText *t, const char *s, size_t max_chars) {
    ct_char(t, '"');
    size_t out = 0;
    for (const unsigned char *p = (const unsigned char *)(s ? s : ""); *p && out < max_chars; p++, out++)
        ct_char(t, (*p < 0x20 || *p == '"' || *p == '\\') ? '_' : (char)*p);
    ct_char(t, '"');
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
static void civil_from_days(i64 z, i64 *y, unsigned *m, unsigned *d) {
    // Counts from 0000-03-01, so the leap day ends the year. Day 0 gives era 4, yoe 369, doy 306
    // and mp 10: 1970-01-01.
    z += 719468;
    const i64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (i64)yoe + era * 400 + (*m <= 2);
}

static void two_digits(CrashText *t, unsigned v) {
    ct_char(t, (char)('0' + v / 10 % 10));
    ct_char(t, (char)('0' + v % 10));
}

void ct_utc_time(CrashText *t, time_t secs) {
    if (secs < 0) return;
    const i64 days = (i64)secs / 86400;
    const unsigned rem = (unsigned)((i64)secs % 86400);
    i64 y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    ct_u64(t, (u64)y);
    ct_char(t, '-');
    two_digits(t, m);
    ct_char(t, '-');
    two_digits(t, d);
    ct_char(t, 'T');
    two_digits(t, rem / 3600);
    ct_char(t, ':');
    two_digits(t, rem / 60 % 60);
    ct_char(t, ':');
    two_digits(t, rem % 60);
    ct_char(t, 'Z');
}
