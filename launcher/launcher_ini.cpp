// Line-level reading and rewriting of the launcher's binding and hotkey files,
// the one-key INI writer, and key-name conversion. No state besides a test-only
// read limit; UI thread only.
#include "launcher/launcher_ini.h"

#include <SDL.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file_util.h"

// Turns a small text file into a vector of lines, helps to edit single lines, and writes the whole
// file back. Reads go through launcher_file_read and launcher_split_lines, and writes through
// launcher_write_lines to atomic_write_file. launcher_ini_kv_write makes that round trip in one
// call, while the binding stores combine the same helpers themselves. Check a read's status before
// writing back, because an unreadable file can leave the vector empty just as a missing one does.
// The limit kept here replaces LAUNCHER_INI_READ_MAX while it is not 0.
static size_t s_read_limit_for_tests;

void launcher_ini_set_read_limit_for_tests(size_t bytes) { s_read_limit_for_tests = bytes; }

// ---- reading and writing whole files ------------------------------------------------

int launcher_file_read(const char *path, std::string *text) {
    text->clear();
    if (!path || !*path) return LAUNCHER_FILE_MISSING;
    struct stat st;
    // Only ENOENT counts as missing. Any other failure, such as a denied permission, must not look
    // like a file that may be created.
    if (stat(path, &st) != 0) return errno == ENOENT ? LAUNCHER_FILE_MISSING : LAUNCHER_FILE_UNREADABLE;
    const size_t limit = s_read_limit_for_tests ? s_read_limit_for_tests : LAUNCHER_INI_READ_MAX;
    if (!read_file_bounded(path, text, limit)) return LAUNCHER_FILE_UNREADABLE;
    // The bounded reader keeps what it got when a read fails part-way: only a
    // text as long as the file counts as the whole file.
    if (stat(path, &st) != 0 || (unsigned long long)st.st_size != text->size()) {
        // Drops the partial text, so a caller cannot mistake it for the file's contents.
        text->clear();
        return LAUNCHER_FILE_UNREADABLE;
    }
    return LAUNCHER_FILE_READ;
}

// "a\r\n\nb" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string> launcher_split_lines(const std::string &text, size_t max_line) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t stop = end;
        // A carriage return at the very end of a text without a final line feed is kept.
        if (lf != std::string::npos && stop > start && text[stop - 1] == '\r') stop--;
        // The excess is dropped, not carried into the next line, so code that writes the lines
        // back must read with max_line 0.
        if (max_line && stop - start > max_line) stop = start + max_line;
        lines.emplace_back(text, start, stop - start);
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}

int launcher_read_lines(const char *path, std::vector<std::string> *lines, size_t max_line) {
    std::string text;
    const int status = launcher_file_read(path, &text);
    *lines = launcher_split_lines(text, max_line);
    return status;
}

int launcher_write_text(const char *path, const std::string &text) {
    if (!path || !*path) return 0;
    return atomic_write_file(path, text.data(), text.size());
}

// Since split lines have lost their endings, a file with CR LF endings comes out with plain line
// feeds, and a last line without one gains it.
int launcher_write_lines(const char *path, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line;
        text += '\n';
    }
    return launcher_write_text(path, text);
}

// ---- editing lines -------------------------------------------------------------------

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char *launcher_skip_blanks(const char *text) {
    while (is_blank(*text)) text++;
    return text;
}

bool launcher_line_has_text(const std::string &line) { return *launcher_skip_blanks(line.c_str()) != '\0'; }

bool launcher_line_assigns(const std::string &line, const char *key, bool ignore_case) {
    const char *p = launcher_skip_blanks(line.c_str());
    const size_t n = std::strlen(key);
    // An empty key would otherwise match any line that starts with '='.
    if (n == 0) return false;
    if ((ignore_case ? strncasecmp(p, key, n) : std::strncmp(p, key, n)) != 0) return false;
    // Demanding '=' after the key stops a longer name from matching: for the key "a", the line "ab
    // = 1" has 'b' here and fails.
    return *launcher_skip_blanks(p + n) == '=';
}

size_t launcher_after_last_text(const std::vector<std::string> &lines, size_t begin, size_t end) {
    size_t at = begin;
    for (size_t i = begin; i < end; i++)
        if (launcher_line_has_text(lines[i])) at = i + 1;
    return at;
}

// ---- the one-key writer --------------------------------------------------------------

static bool has_line_break(const char *text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

// The header's name: after "[" up to the first "]" (or the end), not trimmed;
// false for a line that is no header.
static bool header_name(const std::string &line, std::string *name) {
    const char *p = launcher_skip_blanks(line.c_str());
    if (*p != '[') return false;
    p++;
    const char *close = std::strchr(p, ']');
    // Without a closing bracket, the rest of the line is the name.
    name->assign(p, close ? (size_t)(close - p) : std::strlen(p));
    return true;
}

// A line commented out with "#" that would assign key once uncommented.
static bool line_assigns_commented(const std::string &line, const char *key) {
    const char *p = launcher_skip_blanks(line.c_str());
    if (*p != '#') return false;
    // Only one '#' is skipped, so "## k = 1" does not count for the key "k".
    return launcher_line_assigns(launcher_skip_blanks(p + 1), key, true);
}

void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value) {
    if (!path || !*path || !section || !key) return;
    if (!value) value = "";
    // A line break inside any of the three would split the header or the assignment into several
    // lines and change the file's structure.
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return;

    char assignment[128];
    char header[96];
    std::snprintf(assignment, sizeof assignment, "%s = %s", key, value);
    std::snprintf(header, sizeof header, "[%s]", section);

    std::vector<std::string> lines;
    if (launcher_read_lines(path, &lines) == LAUNCHER_FILE_UNREADABLE) return;
    // Covers a missing file and one of zero length alike.
    if (lines.empty()) {
        launcher_write_lines(path, {header, assignment});
        return;
    }

    // The section starts after the first header of its name (ignoring case, at
    // full length) and runs to the next header of any name.
    size_t begin = SIZE_MAX;
    std::string name;
    for (size_t i = 0; i < lines.size() && begin == SIZE_MAX; i++)
        if (header_name(lines[i], &name) && strcasecmp(name.c_str(), section) == 0 &&
            name.size() == std::strlen(section))
            begin = i + 1;
    if (begin == SIZE_MAX) {
        if (!lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        lines.emplace_back(assignment);
        launcher_write_lines(path, lines);
        return;
    }

    // The scan reuses name as scratch space, since the wanted section has already been found.
    size_t end = begin;
    while (end < lines.size() && !header_name(lines[end], &name)) end++;
    // The last live assignment is the one a reader keeps, so it takes the value;
    // a commented-out one is brought back only when there is none.
    size_t live = SIZE_MAX, commented = SIZE_MAX;
    // live moves on with every match, while commented stays at the first. For "k = 1", "# k = 2",
    // "k = 3" the third line is the one replaced.
    for (size_t i = begin; i < end; i++) {
        if (launcher_line_assigns(lines[i], key, true)) live = i;
        else if (commented == SIZE_MAX && line_assigns_commented(lines[i], key)) commented = i;
    }
    if (live != SIZE_MAX) lines[live] = assignment;
    else if (commented != SIZE_MAX) lines[commented] = assignment;
    else lines.insert(lines.begin() + (ptrdiff_t)launcher_after_last_text(lines, begin, end), assignment);
    launcher_write_lines(path, lines);
}

// ---- key names in binding files --------------------------------------------------------

bool launcher_scancode_valid(i32 code) { return code > 0 && code < SDL_NUM_SCANCODES; }

const char *launcher_scancode_file_name(i32 code) {
    if (!launcher_scancode_valid(code)) return "None";
    const char *name = SDL_GetScancodeName((SDL_Scancode)code);
    // SDL returns an empty string, not null, for a scancode without a name.
    return name && *name ? name : "None";
}

// Strips everything isspace accepts, which is more than the spaces and tabs launcher_skip_blanks
// passes over.
std::string launcher_trim(const std::string &text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace((unsigned char)text[b])) b++;
    while (e > b && std::isspace((unsigned char)text[e - 1])) e--;
    return text.substr(b, e - b);
}

std::string launcher_lower(std::string text) {
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (char &c : text) c = (char)std::tolower((unsigned char)c);
    return text;
}

i32 launcher_scancode_from_name(const std::string &name, bool alt_aliases) {
    struct Alias {
        const char *name;
        i32 code;
        bool alt;
    };
    static const Alias k_aliases[] = {
        {"enter", 40, false},     {"return", 40, false}, {"tab", 43, false},  {"space", 44, false},
        {"lshift", 225, false},   {"rshift", 229, false}, {"lctrl", 224, false}, {"rctrl", 228, false},
        {"lalt", 226, true},      {"ralt", 230, true},    {"backslash", 49, false}, {"escape", 41, false},
        {"esc", 41, false},       {"backspace", 42, false},
    };
    if (name.empty()) return 0;
    // SDL's own names come first, and the aliases are tried only when that lookup fails: "lshift"
    // is no SDL name and gets 225 from the table.
    const i32 code = (i32)SDL_GetScancodeFromName(name.c_str());
    if (launcher_scancode_valid(code)) return code;
    // Cutting to 31 characters cannot create a false match, since the longest alias has 9.
    const std::string key = launcher_lower(name.substr(0, 31));
    for (const Alias &a : k_aliases)
        if ((alt_aliases || !a.alt) && key == a.name) return a.code;
    return 0;
}

bool launcher_parse_int(const std::string &text, i32 *out) {
    // strtol would skip leading white space by itself, so " 12" has to be refused here.
    if (text.empty() || std::isspace((unsigned char)text[0])) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number fail.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Refuses text without digits, trailing characters as in "12x", and values outside int: where
    // long has 64 bits, 3000000000 converts but exceeds INT_MAX. On failure out is left untouched.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    *out = (i32)v;
    return true;
}
