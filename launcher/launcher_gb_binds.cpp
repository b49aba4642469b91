// The Game Boy binding store: 8 keys, loaded once and written back by replacing
// the file's own binding lines in place (or appending them), so other
// preferences keep their lines. An existing file that cannot be read is never
// rewritten. UI thread only.
#include "launcher/launcher_gb_binds.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"

// Keeps one key per button in a static table, which the first valid get or set, or a reset, fills
// from the defaults and then from the file. Later calls read memory, so an edit made to the file
// afterwards goes unseen until mui_gb_binds_init runs again. A set or reset changes the table
// first and then, when a path is given, writes all eight bindings back.
static const char *const kGbActionName[MUI_GB_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Runs parallel to the names above: index 6, "start", defaults to scancode 40.
static const i32 kGbDefaults[MUI_GB_BUTTONS] = {82, 81, 80, 79, 29, 27, 40, 42};

static struct {
    i32 binds[MUI_GB_BUTTONS];
    bool init;
} s_gb_binds;

static std::string key_of(int button) { return std::string("keyboard.") + kGbActionName[button] + ".0"; }

static void gb_load_prefs(const std::string &text) {
    for (const std::string &raw : launcher_split_lines(text, 255)) {
        const std::string line = launcher_skip_blanks(raw.c_str());
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && std::isspace((unsigned char)key.back())) key.pop_back();
        std::string value = launcher_skip_blanks(line.c_str() + eq + 1);
        while (!value.empty() && std::isspace((unsigned char)value.back())) value.pop_back();
        for (int b = 0; b < MUI_GB_BUTTONS; b++) {
            if (key != key_of(b)) continue;
            i32 code = 0;
            // "key:29" gives 29, and "key:" followed by anything but a whole number unbinds the
            // button. A value of any other form leaves the binding as it was.
            if (value.rfind("key:", 0) == 0) s_gb_binds.binds[b] = launcher_parse_int(value.substr(4), &code) ? code : 0;
            else if (value == "none") s_gb_binds.binds[b] = 0;
        }
    }
}

static void gb_write_prefs(const char *path) {
    std::vector<std::string> lines;
    // A missing file gives no lines, so all eight assignments are appended and the file is
    // created.
    if (launcher_read_lines(path, &lines) == LAUNCHER_FILE_UNREADABLE) return;
    // The longest line is "keyboard.select.0=key:" plus an 11-character number, 33 characters in
    // all.
    char text[64];
    for (int b = 0; b < MUI_GB_BUTTONS; b++) {
        const std::string key = key_of(b);
        if (s_gb_binds.binds[b]) std::snprintf(text, sizeof text, "%s=key:%d", key.c_str(), s_gb_binds.binds[b]);
        else std::snprintf(text, sizeof text, "%s=none", key.c_str());
        size_t at = 0;
        while (at < lines.size() && !launcher_line_assigns(lines[at], key.c_str(), false)) at++;
        if (at < lines.size()) lines[at] = text;
        else lines.emplace_back(text);
    }
    launcher_write_lines(path, lines);
}

static void ensure_init(const char *path) {
    if (!s_gb_binds.init) mui_gb_binds_init(path);
}

static void save(const char *path) {
    if (path && *path) gb_write_prefs(path);
}

void mui_gb_binds_init(const char *path) {
    // Defaults go in first because the file may name only some of the buttons.
    for (int b = 0; b < MUI_GB_BUTTONS; b++) s_gb_binds.binds[b] = kGbDefaults[b];
    std::string text;
    if (path && *path && launcher_file_read(path, &text) == LAUNCHER_FILE_READ) gb_load_prefs(text);
    s_gb_binds.init = true;
}

i32 mui_gb_binds_get(const char *path, int button) {
    if (button < 0 || button >= MUI_GB_BUTTONS) return 0;
    ensure_init(path);
    return s_gb_binds.binds[button];
}

void mui_gb_binds_set(const char *path, int button, i32 scancode) {
    if (button < 0 || button >= MUI_GB_BUTTONS) return;
    // Must come before the store: a first load afterwards would overwrite the new key, and the
    // save writes the other seven buttons too.
    ensure_init(path);
    s_gb_binds.binds[button] = scancode;
    save(path);
}

void mui_gb_binds_reset(const char *path) {
    ensure_init(path);
    for (int b = 0; b < MUI_GB_BUTTONS; b++) s_gb_binds.binds[b] = kGbDefaults[b];
    save(path);
}
