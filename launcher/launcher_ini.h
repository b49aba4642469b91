// The text files the launcher's binding stores and hotkeys keep: reading one
// into lines, editing lines in place, rewriting it whole, the one-key INI writer
// (launcher_ini_kv_write), and the key names written into those files.
//
// Rules every writer here keeps: a file that exists but cannot be read whole is
// never replaced (an edit of it is dropped instead); the new text goes through a
// temporary file and a rename (atomic_write_file), so a failed write leaves the
// old file as it was; lines are written with a single line feed each. These are
// plain functions without state, called on the launcher's UI thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/psx_types.h"

// Largest binding or hotkey file read; a larger one counts as unreadable.
inline constexpr size_t LAUNCHER_INI_READ_MAX = 4u << 20;

// ---- reading and writing whole files ------------------------------------------------

enum : int { LAUNCHER_FILE_MISSING = 0, LAUNCHER_FILE_READ = 1, LAUNCHER_FILE_UNREADABLE = -1 };

// Reads the whole file into text: LAUNCHER_FILE_READ, LAUNCHER_FILE_MISSING when
// there is no such file (text empty), else LAUNCHER_FILE_UNREADABLE (a directory,
// no permission, too large, or a read cut short).
int launcher_file_read(const char *path, std::string *text);
// Splits text at line feeds; a carriage return just before a line feed goes with
// it; text after the last line feed is a line only when it is not empty. A line
// longer than max_line (0: no limit) keeps its first max_line bytes.
std::vector<std::string> launcher_split_lines(const std::string &text, size_t max_line = 0);
// launcher_file_read and launcher_split_lines in one: the file's status.
int launcher_read_lines(const char *path, std::vector<std::string> *lines, size_t max_line = 0);
// Writes every line followed by one line feed through atomic_write_file; 1 on
// success, 0 when the file could not be written (the old one is kept).
int launcher_write_lines(const char *path, const std::vector<std::string> &lines);
// The same for a ready text.
int launcher_write_text(const char *path, const std::string &text);

// ---- editing lines -------------------------------------------------------------------

// Text without the spaces and tabs at its start.
const char *launcher_skip_blanks(const char *text);
// Whether the line has anything besides spaces and tabs.
bool launcher_line_has_text(const std::string &line);
// Whether the line, after leading spaces and tabs, starts with key (ignoring case
// when asked) followed by optional spaces or tabs and "=".
bool launcher_line_assigns(const std::string &line, const char *key, bool ignore_case);
// Index just after the last line in [begin, end) that has text, else begin.
size_t launcher_after_last_text(const std::vector<std::string> &lines, size_t begin, size_t end);

// ---- the one-key writer --------------------------------------------------------------

// Sets key = value in [section] of the INI file at path, keeping every other line
// as it is: the key's last assignment in the section is replaced, else its first
// commented-out one ("# key = ..."), else the line goes after the section's last
// line with text; a missing section is appended (after an empty line unless the
// file already ends with one); a missing file is created with the header and the
// line. A null value is written as empty. Nothing happens for a null path,
// section or key, a section, key or value holding a line break, or a file that
// exists but cannot be read whole.
void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);

// Test seam: while non-zero, the size above which a file counts as unreadable.
void launcher_ini_set_read_limit_for_tests(size_t bytes);

// ---- key names in binding files --------------------------------------------------------

// Whether code is an SDL scancode a key-state array can be indexed with (1..511).
bool launcher_scancode_valid(i32 code);
// SDL's scancode name, or "None" for 0, an invalid code or a code without a name.
const char *launcher_scancode_file_name(i32 code);
// A name from a binding file: empty gives 0; else SDL's name lookup (ignoring
// case), else the short aliases ("enter", "return", "tab", "space", "lshift",
// "rshift", "lctrl", "rctrl", "backslash", "escape", "esc", "backspace", and with
// alt_aliases also "lalt" and "ralt"), else 0.
i32 launcher_scancode_from_name(const std::string &name, bool alt_aliases);
// Text with its white space (space, tab, line feed, vertical tab, form feed,
// carriage return) removed at both ends, and a lower-case copy.
std::string launcher_trim(const std::string &text);
std::string launcher_lower(std::string text);
// A whole decimal number with an optional sign; false for anything else.
bool launcher_parse_int(const std::string &text, i32 *out);
