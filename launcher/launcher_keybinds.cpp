// The generic keyboard binding store: one table of two players' keys and the
// path of its file. Loading applies every recognised line over the table (a
// button the file does not name keeps its key); saving writes the whole file.
// UI thread only.
#include "launcher/launcher_keybinds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"

// Maps button names in the file to positions in a two-row scancode table and turns held keys into
// a pad word. mirelui_keybinds_init settles the file path first, then loads the file over s_kb or
// creates it from the current table. The getters, setters and the reset work on the same table in
// memory, so a change reaches the disk only when mirelui_keybinds_save is called. Position is the
// common index: the names, the defaults, both rows and the pad bits follow the same order.
struct KeybindButton {
    const char *name;
    int position;
};

// Each entry must sit at the index equal to its position: loading and saving go through position,
// while mirelui_keybinds_button_name indexes this array directly.
static const KeybindButton s_buttons[MIRELUI_KEYBIND_BUTTONS] = {
    {"a", 0},  {"b", 1},    {"x", 2},     {"y", 3},      {"l", 4},   {"r", 5},   {"start", 6}, {"select", 7},
    {"up", 8}, {"down", 9}, {"left", 10}, {"right", 11}, {"l2", 12}, {"r2", 13}, {"l3", 14},   {"r3", 15},
};

// Used by the reset only. The initialiser of s_kb repeats the same numbers, so a changed default
// has to be changed in both places.
static const i32 s_default_binds[MIRELUI_KEYBIND_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

static struct {
    i32 binds[2][MIRELUI_KEYBIND_BUTTONS];
    std::string ini_path;
} s_kb = {{{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}, {}}, {}};

static const char k_header[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player.\n"
    "\n";

static constexpr size_t k_line_max = 255;
static constexpr size_t k_path_max = 511;

static i32 *player_binds(int player) { return s_kb.binds[player == 2 ? 1 : 0]; }

static const char *file_path() { return s_kb.ini_path.empty() ? "keybinds.ini" : s_kb.ini_path.c_str(); }

static void load(const std::string &text) {
    // Null until a known section starts, so keys ahead of the first header or under an unknown one
    // are skipped.
    i32 *binds = nullptr;
    for (const std::string &raw : launcher_split_lines(text, k_line_max)) {
        const std::string line = launcher_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[player1]" the bracket is at 8, so 7 characters from index 1 give "player1".
            // Without a closing bracket the rest of the line is the name. Section names are
            // matched with case, unlike the keys below.
            const std::string name = line.substr(1, line.find(']') - 1);
            binds = name == "player1" ? s_kb.binds[0] : name == "player2" ? s_kb.binds[1] : nullptr;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !binds) continue;
        const std::string key = launcher_lower(launcher_trim(line.substr(0, eq)));
        const std::string value = launcher_trim(line.substr(eq + 1));
        for (const KeybindButton &b : s_buttons)
            if (key == b.name) binds[b.position] = launcher_scancode_from_name(value, false);
    }
}

void mirelui_keybinds_init(const char *path) {
    // The fallback name, kept when the path gives no usable directory.
    s_kb.ini_path = "keybinds.ini";
    if (path) {
        const char *slash = std::strrchr(path, '/');
        const char *back = std::strrchr(path, '\\');
        const char *sep = back > slash ? back : slash;
        if (sep) {
            // The length includes the separator: "/games/psx/a.cfg" gives 11 and so
            // "/games/psx/keybinds.ini". A directory of up to 497 characters passes the next test.
            const size_t dir = (size_t)(sep - path) + 1;
            if (dir + 14 <= k_path_max) s_kb.ini_path = std::string(path, dir) + "keybinds.ini";
        }
    }
    std::string text;
    const int status = launcher_file_read(s_kb.ini_path.c_str(), &text);
    // Only a missing file is created. On any status other than these two, the file and the table
    // both stay as they are, so a file that could not be read is not overwritten with the current
    // keys.
    if (status == LAUNCHER_FILE_MISSING) {
        mirelui_keybinds_save();
    } else if (status == LAUNCHER_FILE_READ) {
        load(text);
        std::printf("[Keybinds] Loaded %s\n", s_kb.ini_path.c_str());
    }
}

void mirelui_keybinds_save() {
    std::string text = k_header;
    char line[64];
    for (int player = 1; player <= 2; player++) {
        text += player == 1 ? "[player1]\n" : "[player2]\n";
        const i32 *binds = player_binds(player);
        for (const KeybindButton &b : s_buttons) {
            std::snprintf(line, sizeof line, "%-7s = %s\n", b.name, launcher_scancode_file_name(binds[b.position]));
            text += line;
        }
        text += "\n";
    }
    if (launcher_write_text(file_path(), text)) std::printf("[Keybinds] Wrote %s\n", file_path());
}

// The rows lie end to end, so player 2's keys begin at index 16: its start button, position 6, is
// entry 22.
const i32 *mirelui_keybinds_get() { return &s_kb.binds[0][0]; }

int mirelui_keybinds_button_count() { return MIRELUI_KEYBIND_BUTTONS; }

const char *mirelui_keybinds_button_name(int button) {
    return button >= 0 && button < MIRELUI_KEYBIND_BUTTONS ? s_buttons[button].name : "?";
}

i32 mirelui_keybinds_get_button(int player, int button) {
    return button >= 0 && button < MIRELUI_KEYBIND_BUTTONS ? player_binds(player)[button] : 0;
}

void mirelui_keybinds_set_button(int player, int button, i32 scancode) {
    if (button < 0 || button >= MIRELUI_KEYBIND_BUTTONS) return;
    // A scancode that is not valid unbinds the button instead of leaving its old key.
    player_binds(player)[button] = launcher_scancode_valid(scancode) ? scancode : 0;
}

void mirelui_keybinds_reset_player(int player) {
    i32 *binds = player_binds(player);
    for (int i = 0; i < MIRELUI_KEYBIND_BUTTONS; i++) binds[i] = player == 2 ? 0 : s_default_binds[i];
}

u16 mirelui_keybinds_read_player(const u8 *keys, int player) {
    // Pad bit of each button position, 0 for l2, r2, l3 and r3.
    static const u16 k_bits[MIRELUI_KEYBIND_BUTTONS] = {
        1u << 3, 1u << 11, 1u << 2, 1u << 10, 1u << 1, 1u << 0, 1u << 8, 1u << 9,
        1u << 7, 1u << 6,  1u << 5, 1u << 4,  0,       0,       0,       0,
    };
    if (!keys) return 0;
    const i32 *binds = player_binds(player);
    u16 word = 0;
    // Validity is tested before the scancode indexes keys, because loading stores the lookup's
    // result unchecked. Bits are combined, so a key bound to two buttons presses both. With a (1
    // << 3) and up (1 << 7) held, the word is 8 + 128 = 136.
    for (int i = 0; i < MIRELUI_KEYBIND_BUTTONS; i++)
        if (k_bits[i] && launcher_scancode_valid(binds[i]) && keys[binds[i]]) word |= k_bits[i];
    return word;
}
