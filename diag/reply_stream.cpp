// Streamed list replies (see reply_stream.h).
#include "diag/reply_stream.h"

#include <cstdarg>
#include <cstdio>

#include "diag/debug_cmd.h"

// Gathers list entries within a byte budget, sends them with commas between, and formats text into
// strings. The budget is set at the start, each accepted entry is charged against it, and sending
// walks the entries in either order without changing them. Both printf-style functions share one
// helper that tries a stack buffer first.
void reply_stream_begin(ReplyStream *s, size_t reserve, ReplySeparator sep) {
    const size_t room = debug_reply_room();
    s->items.clear();
    // A reserve larger than the room gives 0 instead of wrapping to a huge size.
    s->room = room > reserve ? room - reserve : 0;
    s->sep = sep;
    s->full = false;
}

bool reply_stream_take(ReplyStream *s, std::string item) {
    // Stays refused even for a shorter entry, which would otherwise leave a gap in the list.
    if (s->full) return false;
    // A 10-byte entry costs 12 inline or 13 with line separators.
    const size_t cost = item.size() + 1 + (s->sep == REPLY_SEP_LINE ? 2 : 1);
    if (cost > s->room) {
        s->full = true;
        return false;
    }
    s->room -= cost;
    s->items.push_back(std::move(item));
    return true;
}

size_t reply_stream_count(const ReplyStream *s) { return s->items.size(); }

void reply_stream_send(const ReplyStream *s, bool oldest_first) {
    std::string line;
    const size_t n = s->items.size();
    for (size_t k = 0; k < n; k++) {
        const std::string &item = s->items[oldest_first ? n - 1 - k : k];
        const bool first = k == 0;
        if (first || s->sep == REPLY_SEP_LINE) {
            if (!first) debug_server_send_line(",");
            debug_server_send_bytes(item.data(), item.size());
        } else {
            line.clear();
            line.push_back(',');
            line.append(item);
            debug_server_send_bytes(line.data(), line.size());
        }
    }
}

static void vappend(std::string *out, const char *fmt, va_list ap) {
    va_list copy;
    // The first vsnprintf uses up its argument list, and longer text needs a second pass over ap.
    va_copy(copy, ap);
    char local[512];
    const int n = std::vsnprintf(local, sizeof local, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    if ((size_t)n < sizeof local) {
        out->append(local, (size_t)n);
        return;
    }
    const size_t at = out->size();
    // One extra byte holds the terminator, cut off again below: 512 characters need 513.
    out->resize(at + (size_t)n + 1);
    std::vsnprintf(&(*out)[at], (size_t)n + 1, fmt, ap);
    out->resize(at + (size_t)n);
}

void reply_appendf(std::string *out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend(out, fmt, ap);
    va_end(ap);
}

std::string reply_fmt(const char *fmt, ...) {
    std::string out;
    va_list ap;
    va_start(ap, fmt);
    vappend(&out, fmt, ap);
    va_end(ap);
    return out;
}
