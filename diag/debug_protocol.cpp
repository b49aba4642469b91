// Debug-server request dialect: the argument scanners, the JSON string escaper,
// the reply buffer and the run of one request through the command table.
//
// Emulation thread only, except the scanners, which are pure and also serve
// the I/O thread's ping test. The reply buffer is written only while a command
// runs (g_debug_in_command) and read by the I/O thread only after the hand-off
// has passed it over (diag/debug_server.cpp); it grows from 64 KiB by doubling
// up to a cap of 64 MiB, and a line that would pass the cap is dropped.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_cmd.h"
#include "exec/lockstep.h"

// Turns one request line into a handler call and collects the lines the handler sends as its
// reply. A run starts with debug_reply_reset, then this flag is raised, debug_request_run finds
// the handler by name, and the flag drops again; text sent while it is 0 is discarded. Handlers
// read their arguments from the raw line through the scanners, without building a parsed object.
// The senders end in debug_server_send_bytes, which appends to s_reply. A handler may also defer
// its reply and finish it later with a ticket, valid only until the next reset.
int g_debug_in_command = 0;

static constexpr size_t k_reply_initial = 65536;
static constexpr size_t k_reply_cap = 64u << 20;
static constexpr size_t k_fmt_local = 65536;

static struct ReplyState {
    // Owned here through realloc and free; null until the first line or debug_reply_reserve.
    char *buf;
    // len leaves out the closing NUL, so the next line overwrites it.
    size_t len, cap;
    size_t cap_limit;
    int closed;    // handed to the client already: later lines are dropped
    u64 command;   // number of the command the reply belongs to
    int deferred;  // the command's reply is finished later (debug_reply_finish_deferred)
} s_reply = {nullptr, 0, 0, k_reply_cap, 0, 0, 0};

// ---- scanners -------------------------------------------------------------------------

// The text just after the first "key" (in double quotes) and the blanks and
// colons that follow it; null when the key does not occur.
static const char *value_after_key(const char *line, const char *key) {
    if (!line || !key) return nullptr;
    const size_t kl = std::strlen(key);
    for (const char *p = std::strchr(line, '"'); p; p = std::strchr(p + 1, '"')) {
        // strncmp stops at the line's NUL, so p[1 + kl] is read only once the whole key has
        // matched and stays inside the string.
        if (std::strncmp(p + 1, key, kl) == 0 && p[1 + kl] == '"') {
            const char *v = p + 2 + kl;
            while (*v == ' ' || *v == '\t' || *v == ':') v++;
            return v;
        }
    }
    return nullptr;
}

int json_get_int(const char *line, const char *key, int def) {
    const char *v = value_after_key(line, key);
    if (!v) return def;
    if (*v == '"') v++;
    if (!((*v >= '0' && *v <= '9') || *v == '-')) return def;
    char *end = nullptr;
    // Base 0 takes prefixes: 0x10 gives 16 and 010 gives 8. Values past the int range are clamped
    // below instead of refused.
    const long long n = std::strtoll(v, &end, 0);
    if (end == v) return def;
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return (int)n;
}

// Returns the value's full length even when out had to cut it, so a result of cap or more means
// truncation; -1 means the key is absent. A bare decimal is rewritten in hex because the address
// parsers read hex: 4096 becomes "0x1000", while a quoted "4096" stays as it is and is later read
// as 0x4096.
int json_get_str(const char *line, const char *key, char *out, size_t cap) {
    if (cap) out[0] = '\0';
    const char *v = value_after_key(line, key);
    if (!v) return -1;
    const char *start = v, *end = v;
    // Holds the longest case: "0x", 16 hex digits and the NUL, 19 bytes.
    char number[24];
    if (*v == '"') {
        start = end = v + 1;
        while (*end && *end != '"') end++;
    } else if (*v != ',') {
        while (*end && *end != '}' && *end != ' ' && *end != '\t' && *end != ',') end++;
        bool digits = end > start;
        for (const char *p = start; p < end && digits; p++) digits = *p >= '0' && *p <= '9';
        if (digits) {
            const unsigned long long n = std::strtoull(start, nullptr, 10);  // saturates
            std::snprintf(number, sizeof number, "0x%llX", n);
            start = number;
            end = number + std::strlen(number);
        }
    }
    const size_t len = (size_t)(end - start);
    if (cap) {
        const size_t n = len < cap - 1 ? len : cap - 1;
        std::memcpy(out, start, n);
        out[n] = '\0';
    }
    // Clamped so that a huge length cannot turn negative and look like a missing key.
    return len > (size_t)INT_MAX ? INT_MAX : (int)len;
}

// The lenient address reader: it sends no error, ignores text after the hex digits and saturates
// at 0xFFFFFFFF. On 0 *out is untouched.
int json_get_addr(const char *line, const char *key, u32 *out) {
    char text[64];
    if (json_get_str(line, key, text) < 0) return 0;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return 0;
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)v;
    return 1;
}

// The number at v (an optional opening quote, then a sign and digits with the
// base prefixes); 1 and *out, 0 when it is not a number, -1 when it is one
// outside the 64-bit range.
static int scan_i64(const char *v, i64 *out) {
    if (*v == '"') v++;
    // strtoll would skip blanks by itself; asking for a digit right after the sign refuses them.
    const char *digits = v + (*v == '-' || *v == '+');
    if (!(*digits >= '0' && *digits <= '9')) return 0;
    // strtoll leaves errno alone on success, so an old ERANGE would otherwise be taken for this
    // number's.
    errno = 0;
    char *end = nullptr;
    const long long n = std::strtoll(v, &end, 0);
    if (end == v) return 0;
    if (errno == ERANGE) return -1;
    // The number must end at a delimiter. With base 0, "08" parses as 0 and stops at the 8, so it
    // is refused here, as is "12x".
    if (*end && *end != '"' && *end != ',' && *end != '}' && *end != ' ' && *end != '\t') return 0;
    *out = n;
    return 1;
}

// On 0 the error reply has already been sent and the caller has only to return. def is stored
// without a check against lo and hi.
int debug_arg_int(int id, const char *line, const char *key, i64 def, i64 lo, i64 hi, i64 *out) {
    const char *v = value_after_key(line, key);
    if (!v) {
        *out = def;
        return 1;
    }
    i64 n = 0;
    const int got = scan_i64(v, &n);
    char message[160];
    if (got == 0) {
        std::snprintf(message, sizeof message, "%s: not a number", key);
    } else if (got < 0 || n < lo || n > hi) {
        std::snprintf(message, sizeof message, "%s: out of range (%lld to %lld)", key, (long long)lo, (long long)hi);
    } else {
        *out = n;
        return 1;
    }
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string(message, escaped);
    debug_reply_error(id, escaped);
    return 0;
}

// Returns 1 with *out set, 0 after sending an error, and -1 for an absent key, with nothing sent,
// so the caller picks the default.
int debug_arg_addr(int id, const char *line, const char *key, u32 *out) {
    char text[64];
    const int len = json_get_str(line, key, text);
    if (len < 0) return -1;
    const char *p = text + ((text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0);
    const size_t n = std::strlen(p), zeros = std::strspn(p, "0");
    // Text that filled the buffer was cut and would name another address, so it is refused.
    // Leading zeros do not count towards the 8 digits of a 32-bit value: 0000000080010000 passes,
    // 100000000 does not.
    if ((size_t)len < sizeof text && n > 0 && std::strspn(p, "0123456789abcdefABCDEF") == n && n - zeros <= 8) {
        *out = (u32)std::strtoull(p, nullptr, 16);
        return 1;
    }
    char message[160];
    std::snprintf(message, sizeof message, "%s: not a number", key);
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string(message, escaped);
    debug_reply_error(id, escaped);
    return 0;
}

void debug_reply_error_because(int id, const char *message, const std::string &why) {
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string((std::string(message) + ": " + why).c_str(), escaped);
    debug_reply_error(id, escaped);
}

// ---- reply text -----------------------------------------------------------------------

void json_escape_string(const char *in, char *out) {
    static const char k_hex[] = "0123456789ABCDEF";
    size_t o = 0;
    // Read as unsigned, so bytes from 0x80 up do not fall into the control-character branch.
    for (const unsigned char *p = (const unsigned char *)(in ? in : ""); *p; p++) {
        char esc[6];
        size_t n = 0;
        if (*p == '"' || *p == '\\') {
            esc[n++] = '\\';
            esc[n++] = (char)*p;
        } else if (*p < 0x20) {
            const char u[6] = {'\\', 'u', '0', '0', k_hex[*p >> 4], k_hex[*p & 15]};
            std::memcpy(esc, u, 6);
            n = 6;
        } else {
            esc[n++] = (char)*p;
        }
        // An escape goes in whole or not at all, so the cut never leaves a lone backslash. out
        // must hold JSON_ESCAPE_CAP bytes.
        if (o + n > JSON_ESCAPE_CAP - 1) break;
        std::memcpy(out + o, esc, n);
        o += n;
    }
    out[o] = '\0';
}

void debug_server_send_bytes(const char *text, size_t len) {
    if (!g_debug_in_command || s_reply.closed) return;
    // Two more bytes for the newline and the NUL.
    const size_t need = s_reply.len + len + 2;
    if (need > s_reply.cap_limit) return;
    if (need > s_reply.cap) {
        size_t cap = s_reply.cap ? s_reply.cap : k_reply_initial;
        while (cap < need) cap *= 2;
        // Still at least need, which was checked against the limit above.
        if (cap > s_reply.cap_limit) cap = s_reply.cap_limit;
        // Kept apart from s_reply.buf, so a failed realloc loses this line but not the earlier
        // ones.
        char *grown = static_cast<char *>(std::realloc(s_reply.buf, cap));
        if (!grown) return;
        s_reply.buf = grown;
        s_reply.cap = cap;
    }
    std::memcpy(s_reply.buf + s_reply.len, text, len);
    s_reply.len += len;
    s_reply.buf[s_reply.len++] = '\n';
    s_reply.buf[s_reply.len] = '\0';
}

void debug_server_send_line(const char *text) { debug_server_send_bytes(text, std::strlen(text)); }

// The longest text debug_server_send_bytes still accepts, by the same sum: with an empty reply and
// the 64 MiB cap, 67,108,862 bytes.
size_t debug_reply_room() { return s_reply.cap_limit > s_reply.len + 2 ? s_reply.cap_limit - s_reply.len - 2 : 0; }

void debug_server_send_fmt(const char *fmt, ...) {
    if (!g_debug_in_command || s_reply.closed) return;
    static char s_local[k_fmt_local];  // emulation thread only; commands do not nest
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_local, sizeof s_local, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n < sizeof s_local) {
        debug_server_send_bytes(s_local, (size_t)n);
        return;
    }
    // vsnprintf reported the full length without the NUL, so a text of 65,536 bytes or more is
    // formatted again in an exact heap block. The first pass used up ap, hence the second
    // va_start.
    char *big = static_cast<char *>(std::malloc((size_t)n + 1));
    if (!big) return;
    va_start(ap, fmt);
    std::vsnprintf(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    debug_server_send_bytes(big, (size_t)n);
    std::free(big);
}

// message goes between the quotes as it is; callers escape text that may hold quotes or control
// characters.
void debug_reply_error(int id, const char *message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}

void debug_reply_json_value(int id, const char *key, int size, DebugJsonProvider provider, void *user) {
    char head[160];
    const int hl = std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"%s\":", id, key);
    if (hl < 0 || (size_t)hl >= sizeof head || size <= 0) return;
    // The 8 spare bytes leave room for "null" and the closing brace even when size is 1.
    char *buf = static_cast<char *>(std::malloc((size_t)hl + (size_t)size + 8));
    if (!buf) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    std::memcpy(buf, head, (size_t)hl);
    char *value = buf + hl;
    value[0] = '\0';
    int n = provider(value, size, user);
    if (n > size - 1) n = size - 1;  // some providers return the length before cutting
    if (n <= 0) {
        // A provider that wrote nothing or failed gives null, which keeps the reply valid JSON.
        std::memcpy(value, "null", 4);
        n = 4;
    }
    // May overwrite the provider's NUL; the send below goes by length.
    value[n] = '}';
    debug_server_send_bytes(buf, (size_t)hl + (size_t)n + 1);
    std::free(buf);
}

const char *debug_reply_data(size_t *len) {
    *len = s_reply.len;
    return s_reply.buf ? s_reply.buf : "";
}

void debug_reply_reset() {
    s_reply.len = 0;
    s_reply.closed = 0;
    // A new number makes tickets from earlier commands stale. The buffer keeps its capacity.
    s_reply.command++;
    s_reply.deferred = 0;
    if (s_reply.buf) s_reply.buf[0] = '\0';
}

void debug_reply_close() { s_reply.closed = 1; }

u64 debug_reply_defer() {
    s_reply.deferred = 1;
    return s_reply.command;
}

int debug_reply_is_deferred() { return s_reply.deferred; }

// May run after the handler has returned, when the flag is 0 and the line would be dropped, so the
// flag is raised for this one send and then restored.
void debug_reply_finish_deferred(u64 ticket, const char *line) {
    if (!s_reply.deferred || ticket != s_reply.command) return;  // another command has run since
    const int was = g_debug_in_command;
    g_debug_in_command = 1;
    debug_server_send_line(line);
    g_debug_in_command = was;
    // If the handler finishes its own reply before returning, debug_server_deferred_ready finds no
    // deferred number and does nothing; debug_server_poll then sees this 0 and hands the reply
    // over as an ordinary one.
    s_reply.deferred = 0;
    debug_server_deferred_ready();
}

// debug_server_init calls this before it starts the I/O thread and serves nothing if it fails.
// Later calls change nothing.
int debug_reply_reserve() {
    if (s_reply.buf) return 1;
    s_reply.buf = static_cast<char *>(std::malloc(k_reply_initial));
    if (!s_reply.buf) return 0;
    s_reply.cap = k_reply_initial;
    s_reply.len = 0;
    s_reply.buf[0] = '\0';
    return 1;
}

void debug_reply_set_cap_for_tests(size_t bytes) {
    s_reply.cap_limit = bytes ? bytes : k_reply_cap;
    std::free(s_reply.buf);  // grows again from 64 KiB under the new cap
    // The command number survives, while clearing deferred makes an outstanding ticket finish
    // nothing.
    s_reply = ReplyState{nullptr, 0, 0, s_reply.cap_limit, 0, s_reply.command, 0};
}

// ---- requests -------------------------------------------------------------------------

void debug_request_name(const char *line, char *out) {
    // A line without a "cmd" key is itself the name, less trailing blanks and carriage return, so
    // a bare ping works as well as the JSON form.
    if (json_get_str(line, "cmd", out, DEBUG_COMMAND_NAME_CAP) >= 0) return;
    size_t n = std::strlen(line);
    if (n > DEBUG_COMMAND_NAME_CAP - 1) n = DEBUG_COMMAND_NAME_CAP - 1;
    while (n && (line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t')) n--;
    std::memcpy(out, line, n);
    out[n] = '\0';
}

void debug_request_run(const char *line) {
    if (!line || !line[0]) return;
    char name[DEBUG_COMMAND_NAME_CAP];
    debug_request_name(line, name);
    const int id = json_get_int(line, "id", 0);
    const DebugCommandHandler handler = debug_command_find(name);
    if (!handler) {
        char escaped[JSON_ESCAPE_CAP];
        json_escape_string(name, escaped);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"unknown command '%s'\"}", id, escaped);
        return;
    }
    // The handler runs between this pair; a return added between them would skip the end call.
    ls_suppress_begin();
    handler(id, line);
    ls_suppress_end();
}

// Follows the order debug_server_poll uses, without the hand-off, and returns a copy that later
// commands cannot change.
std::string debug_request_exec_for_tests(const char *line) {
    debug_reply_reset();
    g_debug_in_command = 1;
    debug_request_run(line);
    g_debug_in_command = 0;
    size_t n;
    const char *data = debug_reply_data(&n);
    return std::string(data, n);
}
