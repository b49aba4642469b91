// The Genesis binding store: keys and pad bindings of two players, loaded once
// from settings.ini and written back one player's section at a time, line by
// line in place, so other sections and lines of the shared file survive. An
// existing file that cannot be read is never rewritten. UI thread only.
#include "launcher/launcher_genesis_binds.h"

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"

// Keeps a scancode and a GenesisPad for every player and input in the static s_gen, indexed
// [player][input]. mui_genesis_binds_init fills it with defaults and lays the parsed file over
// them; ensure_init does this on the first valid call. Setters and the reset change the table,
// then gen_write_player writes that player's whole section back. In a GenesisPad, index is a
// button or axis number depending on kind, and direction has a meaning only for an axis.
struct GenesisPad {
    i32 kind;
    i32 index;
    i32 direction;
};

// The position is the input number that callers pass, and the name completes the file's keys, as
// in "key.Up" and "pad.Up". The default tables below follow the same order.
static const char *const kGenKeyName[MUI_GENESIS_INPUTS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                            "C",  "Start", "X",   "Y",     "Z", "Mode"};
static const i32 kGenDefaultKeyP1[MUI_GENESIS_INPUTS] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
static const i32 kGenDefaultKeyP2[MUI_GENESIS_INPUTS] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// Both players start with this one pad table; {1, 11, 0} is written to the file as "button:11".
static const GenesisPad kGenDefaultPad[MUI_GENESIS_INPUTS] = {
    {1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0}, {1, 1, 0}, {1, 0, 0},
    {1, 2, 0},  {1, 6, 0},  {1, 3, 0},  {1, 9, 0},  {1, 10, 0}, {1, 4, 0},
};

static struct {
    i32 key[2][MUI_GENESIS_INPUTS];
    GenesisPad pad[2][MUI_GENESIS_INPUTS];
    bool init;
} s_gen;

// There is no memory-only mode here: without a path, the setters still write to settings.ini in
// the working directory.
static const char *file_or_default(const char *path) { return path && *path ? path : "settings.ini"; }

static bool in_range(int player, int input) {
    return player >= 0 && player <= 1 && input >= 0 && input < MUI_GENESIS_INPUTS;
}

// Changes memory only, so a caller that wants the defaults kept has to write the player
// afterwards. The player must already be checked as 0 or 1.
static void set_player_defaults(int player) {
    for (int i = 0; i < MUI_GENESIS_INPUTS; i++) {
        s_gen.key[player][i] = (player == 0 ? kGenDefaultKeyP1 : kGenDefaultKeyP2)[i];
        s_gen.pad[player][i] = kGenDefaultPad[i];
    }
}

// Malformed text becomes 0; it does not keep the default that was there before.
static i32 number_or_zero(const std::string &text) {
    i32 v = 0;
    return launcher_parse_int(text, &v) ? v : 0;
}

static bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

static std::string trim_blanks(const std::string &text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) b++;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) e--;
    return text.substr(b, e - b);
}

static GenesisPad pad_from_text(const std::string &value) {
    if (starts_with(value, "button:")) return {GENESIS_PAD_BUTTON, number_or_zero(value.substr(7)), 0};
    if (starts_with(value, "axis:")) {
        const std::string rest = value.substr(5);
        const size_t colon = rest.find(':');
        // For "axis:2:-" rest is "2:-", so the index is read from "2". Without a second colon,
        // find returns npos and substr takes all of rest.
        const i32 index = number_or_zero(rest.substr(0, colon));
        const size_t last = value.rfind(':');
        // The sign is the character after the last colon: "axis:2:-" gives -1, while "axis:2"
        // finds '2' there and gives +1.
        return {GENESIS_PAD_AXIS, index, last + 1 < value.size() && value[last + 1] == '-' ? -1 : 1};
    }
    return {GENESIS_PAD_NONE, 0, 0};
}

static void gen_load_ini(const std::string &text) {
    // -1 means outside both players' sections, where assignments are skipped.
    int player = -1;
    for (const std::string &raw : launcher_split_lines(text, 511)) {
        std::string line = raw;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                                 line.back() == '\n'))
            line.pop_back();
        line.erase(0, (size_t)(launcher_skip_blanks(line.c_str()) - line.c_str()));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            // The name must match exactly, including case. Any other section sets -1, so its keys
            // cannot reach a player even if they have the same names.
            player = name == "input.p1" ? 0 : name == "input.p2" ? 1 : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos) continue;
        // Both sides are trimmed, so "key.A=4" and "key.A = 4" read the same.
        const std::string key = trim_blanks(line.substr(0, eq));
        const std::string value = trim_blanks(line.substr(eq + 1));
        for (int i = 0; i < MUI_GENESIS_INPUTS; i++) {
            if (key == std::string("key.") + kGenKeyName[i]) s_gen.key[player][i] = number_or_zero(value);
            else if (key == std::string("pad.") + kGenKeyName[i]) s_gen.pad[player][i] = pad_from_text(value);
        }
    }
}

// Writes the form that pad_from_text reads back; a kind that is neither button nor axis becomes
// "none".
static std::string pad_field(const GenesisPad &p) {
    char text[48];
    if (p.kind == GENESIS_PAD_BUTTON) std::snprintf(text, sizeof text, "button:%d", p.index);
    else if (p.kind == GENESIS_PAD_AXIS) std::snprintf(text, sizeof text, "axis:%d:%c", p.index, p.direction < 0 ? '-' : '+');
    else std::snprintf(text, sizeof text, "none");
    return text;
}

// The section's lines in place: each key's first line replaced, missing keys
// gathered after the section's last line with text; a missing section appended.
static void gen_write_player(const char *path, int player) {
    std::vector<std::string> lines;
    // Stopping here keeps an unreadable file from being replaced by one that holds only this
    // section. A missing file passes with no lines and is created below.
    if (launcher_read_lines(path, &lines) == LAUNCHER_FILE_UNREADABLE) return;

    // The two lists run parallel: entries 0 to 11 are the key lines and 12 to 23 the pad lines,
    // and values holds complete lines, such as "key.Start = 40".
    std::vector<std::string> keys, values;
    char text[64];
    for (int i = 0; i < MUI_GENESIS_INPUTS; i++) {
        keys.push_back(std::string("key.") + kGenKeyName[i]);
        std::snprintf(text, sizeof text, "%s = %d", keys.back().c_str(), s_gen.key[player][i]);
        values.push_back(text);
    }
    for (int i = 0; i < MUI_GENESIS_INPUTS; i++) {
        keys.push_back(std::string("pad.") + kGenKeyName[i]);
        values.push_back(keys.back() + " = " + pad_field(s_gen.pad[player][i]));
    }

    char header[32];
    std::snprintf(header, sizeof header, "[input.p%d]", player + 1);
    // One past the largest valid start marks "not found". With 5 lines, a header on the last one
    // gives begin 5, so 6 cannot be a real position.
    size_t begin = lines.size() + 1;
    for (size_t i = 0; i < lines.size() && begin > lines.size(); i++)
        if (starts_with(launcher_skip_blanks(lines[i].c_str()), header)) begin = i + 1;
    if (begin > lines.size()) {
        // Puts an empty line before the new section, unless the file is empty or already ends with
        // one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        lines.insert(lines.end(), values.begin(), values.end());
        launcher_write_lines(path, lines);
        return;
    }
    // The section ends at the next line that starts with '[', or at the end of the file, so equal
    // keys in other sections are not touched.
    size_t end = begin;
    while (end < lines.size() && *launcher_skip_blanks(lines[end].c_str()) != '[') end++;
    for (size_t k = 0; k < keys.size(); k++) {
        size_t at = begin;
        while (at < end && !launcher_line_assigns(lines[at], keys[k].c_str(), false)) at++;
        if (at < end) {
            lines[at] = values[k];
        } else {
            lines.insert(lines.begin() + (ptrdiff_t)launcher_after_last_text(lines, begin, end), values[k]);
            // The section has grown by one line. With a stale end and no blank line before the
            // next header, the next missing key would land above this one.
            end++;
        }
    }
    launcher_write_lines(path, lines);
}

static void ensure_init(const char *path) {
    if (!s_gen.init) mui_genesis_binds_init(path);
}

void mui_genesis_binds_init(const char *path) {
    set_player_defaults(0);
    set_player_defaults(1);
    std::string text;
    if (launcher_file_read(file_or_default(path), &text) == LAUNCHER_FILE_READ) gen_load_ini(text);
    s_gen.init = true;
}

i32 mui_genesis_binds_get_key(const char *path, int player, int input) {
    if (!in_range(player, input)) return 0;
    ensure_init(path);
    return s_gen.key[player][input];
}

void mui_genesis_binds_get_pad(const char *path, int player, int input, i32 *kind, i32 *index, i32 *direction) {
    // An input out of range leaves these zeros and does not trigger the first load.
    GenesisPad p = {0, 0, 0};
    if (in_range(player, input)) {
        ensure_init(path);
        p = s_gen.pad[player][input];
    }
    if (kind) *kind = p.kind;
    if (index) *index = p.index;
    if (direction) *direction = p.direction;
}

void mui_genesis_binds_set_key(const char *path, int player, int input, i32 scancode) {
    if (!in_range(player, input)) return;
    ensure_init(path);
    s_gen.key[player][input] = scancode;
    gen_write_player(file_or_default(path), player);
}

void mui_genesis_binds_set_pad(const char *path, int player, int input, i32 kind, i32 index, i32 direction) {
    if (!in_range(player, input)) return;
    ensure_init(path);
    // Direction is normalised before it is stored: an axis given 0 or 5 gets +1, one given -3 gets
    // -1, and other kinds get 0.
    s_gen.pad[player][input] = {kind, index, kind == GENESIS_PAD_AXIS ? (direction < 0 ? -1 : 1) : 0};
    gen_write_player(file_or_default(path), player);
}

void mui_genesis_binds_reset(const char *path, int player) {
    if (player < 0 || player > 1) return;
    // Loading first sets the init flag, so a later call cannot load the file over the defaults. It
    // also brings in the other player, whose bindings this reset leaves alone.
    ensure_init(path);
    set_player_defaults(player);
    gen_write_player(file_or_default(path), player);
}
