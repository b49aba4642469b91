// Streamed list replies: an opening line, the list's entries as lines of their
// own and a closing line. The entries are gathered newest first and sent oldest
// first, and only as many as fit the reply with room for the opening and
// closing text, so a long list loses its oldest entries, never its closing
// line; the count a reply reports is the number gathered. Emulation thread,
// inside a command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How entries are separated: a comma in front of each entry after the first
// on the entry's own line, or a comma as a line of its own.
enum ReplySeparator { REPLY_SEP_INLINE, REPLY_SEP_LINE };

struct ReplyStream {
    std::vector<std::string> items;  // newest first
    size_t room = 0;                 // bytes the entries may still take
    ReplySeparator sep = REPLY_SEP_INLINE;
    bool full = false;               // an entry did not fit: nothing more is taken
};

// reserve: the longest opening and closing text the caller will send.
void reply_stream_begin(ReplyStream *s, size_t reserve, ReplySeparator sep);
// Takes the next older entry (it may hold line breaks between JSON tokens);
// false when it does not fit, which ends the gathering.
bool reply_stream_take(ReplyStream *s, std::string item);
size_t reply_stream_count(const ReplyStream *s);
// The entries with their separators: oldest first, or in the order taken.
void reply_stream_send(const ReplyStream *s, bool oldest_first = true);

// printf into a std::string (any length).
std::string reply_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void reply_appendf(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
