// Keyboard binds. Models the keyboard as a pad: 24 rows per player (16 pad
// buttons and 8 analog-stick directions) for five players, each bound to one SDL
// scancode or 0 for unbound. Start-up reads "keybinds.ini" from the executable's
// directory once (or writes it from the built-in binds when it cannot be read);
// the pad sampler then turns SDL's keyboard state into a button word and stick
// bytes each frame for players 1 and 2. The launcher, which runs before the
// machine starts, edits the same binds and writes the same file through
// psx_keybinds_load_file / psx_keybinds_save_file, so both always agree on its
// text; the reader skips any comment line.
//
// The launcher's thread before the machine starts, then the emulation thread
// only. Invariant: every stored bind is 0 or a scancode below SDL_NUM_SCANCODES,
// and every read of the keyboard state checks the same bound, so no bind can
// index past SDL's key-state array.
#include "devices/psx_keybinds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_util.h"

namespace {

struct KeybindRow {
    const char *name;
    const char *label;
    u16 pad_bit;  // active low in the button word; 0 for stick directions
};

enum {
    ROW_UP = 0, ROW_DOWN, ROW_LEFT, ROW_RIGHT,
    ROW_LS_UP = 16, ROW_LS_DOWN, ROW_LS_LEFT, ROW_LS_RIGHT,
    ROW_RS_UP, ROW_RS_DOWN, ROW_RS_LEFT, ROW_RS_RIGHT,
};

struct KeybindsState {
    i32 binds[PSX_KEYBINDS_PLAYERS * PSX_KEYBINDS_ROWS];
    std::string ini_path;  // empty until derived
    // keybinds.ini exists but could not be read: the player's file is never
    // replaced (the binds in use are the defaults, in memory only).
    std::string unreadable;
};

}  // namespace

static const KeybindRow s_buttons[PSX_KEYBINDS_ROWS] = {
    {"up", "Up", 0x0010},
    {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},
    {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},
    {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},
    {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},
    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

// Player 1's built-in binds: arrows, X S Z A, Q W E R, T Y, Return, Right Shift,
// arrows again for the left stick, right stick unbound.
static const i32 s_default_binds[PSX_KEYBINDS_ROWS] = {
    82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0,
};

// Player 1 on its built-in binds, players 2..5 unbound.
static KeybindsState s_kb = {
    {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0},
    {},
    {},
};

struct KeyAlias {
    const char *name;
    i32 scancode;
};

static const KeyAlias k_key_aliases[] = {
    {"enter", 40}, {"return", 40}, {"tab", 43},    {"space", 44},     {"lshift", 225},
    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"lalt", 226},     {"ralt", 230},
    {"backslash", 49}, {"escape", 41}, {"esc", 41}, {"backspace", 42},
};

static const char k_header[] =
    "# Tolvane Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player (route a port to \"Keyboard\" in the launcher).\n"
    "\n";

static constexpr size_t k_line_max = 255;

static bool valid_scancode(i32 sc) { return sc > 0 && sc < SDL_NUM_SCANCODES; }

static i32 *player_binds(int player) {
    const int index = player >= 1 && player <= PSX_KEYBINDS_PLAYERS ? player - 1 : 0;
    return s_kb.binds + index * PSX_KEYBINDS_ROWS;
}

static bool held(const u8 *keys, i32 sc) { return valid_scancode(sc) && keys[sc]; }

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

static std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) b++;
    while (e > b && is_space(s[e - 1])) e--;
    return s.substr(b, e - b);
}

static std::string lower(std::string s) {
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

static i32 scancode_from_text(const std::string &value) {
    if (value.empty()) return 0;
    i32 sc = (i32)SDL_GetScancodeFromName(value.c_str());
    if (valid_scancode(sc)) return sc;
    std::string key = lower(value.substr(0, 31));
    for (const KeyAlias &a : k_key_aliases)
        if (key == a.name) return a.scancode;
    return 0;
}

static const char *scancode_text(i32 sc) {
    if (!valid_scancode(sc)) return "None";
    const char *n = SDL_GetScancodeName((SDL_Scancode)sc);
    return (n && *n) ? n : "None";
}

// Reads one line, keeping at most k_line_max characters of it. Returns false at
// the end of the file.
static bool read_line(std::FILE *f, std::string *out) {
    out->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (out->size() < k_line_max) out->push_back((char)c);
    }
    return any;
}

static void parse_file(std::FILE *f) {
    std::string line;
    i32 *binds = nullptr;
    while (read_line(f, &line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string section = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            binds = nullptr;
            for (int player = 1; player <= PSX_KEYBINDS_PLAYERS; player++)
                if (section == "player" + std::to_string(player)) binds = player_binds(player);
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos || !binds) continue;
        std::string key = lower(trim(t.substr(0, eq)));
        std::string value = trim(t.substr(eq + 1));
        for (int row = 0; row < PSX_KEYBINDS_ROWS; row++) {
            if (key == s_buttons[row].name) {
                binds[row] = scancode_from_text(value);
                break;
            }
        }
    }
}

static bool any_bound(const i32 *binds) {
    for (int row = 0; row < PSX_KEYBINDS_ROWS; row++)
        if (binds[row] != 0) return true;
    return false;
}

// Players 3..5 get a section only while bound, so the default file keeps the two
// sections the pad sampler plays.
static std::string file_text() {
    std::string text = k_header;
    char line[128];
    for (int player = 1; player <= PSX_KEYBINDS_PLAYERS; player++) {
        const i32 *binds = player_binds(player);
        if (player > 2 && !any_bound(binds)) continue;
        std::snprintf(line, sizeof line, "[player%d]\n", player);
        text += line;
        for (int row = 0; row < PSX_KEYBINDS_ROWS; row++) {
            std::snprintf(line, sizeof line, "%-9s = %s\n", s_buttons[row].name, scancode_text(binds[row]));
            text += line;
        }
        text += "\n";
    }
    return text;
}

static int write_file(const std::string &path) {
    std::string text = file_text();
    if (!atomic_write_file(path, text.data(), text.size())) return 0;
    std::printf("[Keybinds] Wrote %s\n", path.c_str());
    return 1;
}

void psx_keybinds_init(const char *dir) {
    if (!dir || !*dir) {
        s_kb.ini_path = "keybinds.ini";
    } else {
        s_kb.ini_path = dir;
        if (s_kb.ini_path.back() != '/') s_kb.ini_path += '/';
        s_kb.ini_path += "keybinds.ini";
    }
    s_kb.unreadable.clear();
    std::string why;
    int exists = 0;
    std::FILE *f = fopen_regular_file(s_kb.ini_path, &why, false, &exists);
    if (f) {
        parse_file(f);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (!failed) {
            std::printf("[Keybinds] Loaded %s\n", s_kb.ini_path.c_str());
            return;
        }
        psx_keybinds_reset_all();  // not half the player's binds: the defaults
        why = "read error";
    }
    if (!exists) {  // first use: the file with the current binds
        write_file(s_kb.ini_path);
        return;
    }
    s_kb.unreadable = why;
    std::fprintf(stderr,
                 "[Keybinds] cannot read %s (%s): using the default binds for this run; the file is left as it is\n",
                 s_kb.ini_path.c_str(), why.c_str());
}

int psx_keybinds_save() {
    const std::string path = s_kb.ini_path.empty() ? std::string("keybinds.ini") : s_kb.ini_path;
    if (!s_kb.unreadable.empty()) {
        std::fprintf(stderr, "[Keybinds] not saved: %s could not be read at start (%s) and is not replaced\n",
                     path.c_str(), s_kb.unreadable.c_str());
        return 0;
    }
    return write_file(path);
}

int psx_keybinds_load_file(const char *path) {
    if (!path || !*path) return 0;
    std::FILE *f = fopen_regular_file(path);
    if (!f) return 0;
    parse_file(f);
    std::fclose(f);
    std::printf("[Keybinds] Loaded %s\n", path);
    return 1;
}

int psx_keybinds_save_file(const char *path) { return path && *path ? write_file(path) : 0; }

// ---- per frame -------------------------------------------------------------------

int psx_keybinds_pad_word(const u8 *keys, int player) {
    if (!keys) return -1;
    const i32 *binds = player_binds(player);
    int word = -1;
    for (int row = 0; row < PSX_KEYBINDS_ROWS; row++)
        if (s_buttons[row].pad_bit && held(keys, binds[row])) word &= ~(int)s_buttons[row].pad_bit;
    return word;
}

void psx_keybinds_sticks(const u8 *keys, int player, u8 *bytes) {
    if (!keys || !bytes) return;
    const i32 *b = player_binds(player);
    if (held(keys, b[ROW_LS_LEFT])) bytes[0] = 0;
    if (held(keys, b[ROW_LS_RIGHT])) bytes[0] = 255;
    if (held(keys, b[ROW_LS_UP])) bytes[1] = 0;
    if (held(keys, b[ROW_LS_DOWN])) bytes[1] = 255;
    if (held(keys, b[ROW_RS_LEFT])) bytes[2] = 0;
    if (held(keys, b[ROW_RS_RIGHT])) bytes[2] = 255;
    if (held(keys, b[ROW_RS_UP])) bytes[3] = 0;
    if (held(keys, b[ROW_RS_DOWN])) bytes[3] = 255;
}

int psx_keybinds_dpad_active(const u8 *keys, int player) {
    if (!keys) return 0;
    const i32 *b = player_binds(player);
    for (int row = ROW_UP; row <= ROW_RIGHT; row++)
        if (held(keys, b[row])) return 1;
    return 0;
}

// ---- editing ---------------------------------------------------------------------

static bool valid_row(int row) { return row >= 0 && row < PSX_KEYBINDS_ROWS; }

const i32 *psx_keybinds_get() { return s_kb.binds; }

int psx_keybinds_button_count() { return PSX_KEYBINDS_ROWS; }

const char *psx_keybinds_button_name(int row) { return valid_row(row) ? s_buttons[row].name : "?"; }

const char *psx_keybinds_button_label(int row) { return valid_row(row) ? s_buttons[row].label : "?"; }

i32 psx_keybinds_get_button(int player, int row) { return valid_row(row) ? player_binds(player)[row] : 0; }

void psx_keybinds_set_button(int player, int row, i32 scancode) {
    if (!valid_row(row)) return;
    player_binds(player)[row] = valid_scancode(scancode) ? scancode : 0;
}

void psx_keybinds_reset_player(int player) {
    i32 *binds = player_binds(player);
    const bool first = binds == player_binds(1);
    for (int row = 0; row < PSX_KEYBINDS_ROWS; row++) binds[row] = first ? s_default_binds[row] : 0;
}

void psx_keybinds_reset_all() {
    for (int player = 1; player <= PSX_KEYBINDS_PLAYERS; player++) psx_keybinds_reset_player(player);
}
