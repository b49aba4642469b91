// The NES binding store: the keys, light-gun flags and camera keys held in one
// record, loaded once from keybinds.ini and written back one key at a time
// through the INI writer. UI thread only.
#include "launcher/launcher_nes_binds.h"

#include <cstdio>
#include <string>

#include "launcher/launcher_ini.h"

// Holds both players' keys, the light-gun flags and the camera keys as scancodes in one static
// record, with key names used only in the file. The first load puts defaults in the record and
// lets the file's sections override them; it then either adds the camera keys the file lacks or,
// when there is no file, writes a complete one. Getters answer from the record, and setters change
// it and then write just the entries they touched. As the record is loaded once, the path given to
// later calls only decides where writes go.
static const char *const kNesKbKeyName[MUI_NES_INPUTS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Both default tables follow the order of kNesKbKeyName: entry 0 is "up", entry 4 is "a".
static const i32 kNesDefaultsP1[MUI_NES_INPUTS] = {82, 81, 80, 79, 29, 27, 40, 49};
static const i32 kNesDefaultsP2[MUI_NES_INPUTS] = {26, 22, 4, 7, 14, 15, 49, 229};

static const char *const kNesCameraKeyName[MUI_NES_CAMERA_KEYS] = {
    "look_up",  "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in",  "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle",
};
// Same order as kNesCameraKeyName, whose positions are the indexes callers pass: entry 0, 96,
// belongs to "look_up" and entry 11, 98, to "toggle".
static const i32 kNesCameraDefaults[MUI_NES_CAMERA_KEYS] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

static struct {
    i32 binds[2][MUI_NES_INPUTS];
    i32 camera_binds[MUI_NES_CAMERA_KEYS];
    // Marks the camera keys found in the file during the last load, so that mui_nes_binds_init can
    // write just the absent ones.
    bool camera_seen[MUI_NES_CAMERA_KEYS];
    int zapper_mouse;
    int zapper_crosshair;
    bool init;
} s_nes_binds;

// The new file's order of a player's keys: a, b, select, start, up, down, left, right.
static const int k_new_file_order[MUI_NES_INPUTS] = {4, 5, 7, 6, 0, 1, 2, 3};

static const char *file_or_default(const char *path) { return path && *path ? path : "keybinds.ini"; }

static const i32 *player_defaults(int player) { return player == 0 ? kNesDefaultsP1 : kNesDefaultsP2; }

static void set_defaults() {
    for (int p = 0; p < 2; p++)
        for (int i = 0; i < MUI_NES_INPUTS; i++) s_nes_binds.binds[p][i] = player_defaults(p)[i];
    for (int i = 0; i < MUI_NES_CAMERA_KEYS; i++) {
        s_nes_binds.camera_binds[i] = kNesCameraDefaults[i];
        // Cleared on each load, or a key seen in an earlier file would count as present in this
        // one.
        s_nes_binds.camera_seen[i] = false;
    }
    s_nes_binds.zapper_mouse = s_nes_binds.zapper_crosshair = 1;
}

static bool flag_value(const std::string &value) {
    const std::string v = launcher_lower(value);
    // Any other text, an empty value included, turns the flag off; it does not keep the default.
    return v == "true" || v == "1" || v == "yes";
}

// Overrides the record entry by entry: what the text does not name keeps its default, and a key
// given twice takes its last value. Lines before the first header, or under one not listed here,
// are ignored, which is how the gamepad sections pass through unread.
static void nes_kb_load_ini(const std::string &text) {
    enum { NONE, PLAYER1, PLAYER2, ZAPPER, CAMERA } section = NONE;
    for (const std::string &raw : launcher_split_lines(text, 255)) {
        const std::string line = launcher_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Without a closing bracket find gives npos, and npos - 1 is still larger than any
            // line, so the rest of the line becomes the name. Section names must match exactly in
            // case, whereas key names are lowered first.
            const std::string name = line.substr(1, line.find(']') - 1);
            section = name == "player1" ? PLAYER1
                      : name == "player2" ? PLAYER2
                      : name == "zapper"  ? ZAPPER
                      : name == "camera"  ? CAMERA
                                          : NONE;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = launcher_lower(launcher_trim(line.substr(0, eq)));
        const std::string value = launcher_trim(line.substr(eq + 1));
        if (section == PLAYER1 || section == PLAYER2) {
            for (int i = 0; i < MUI_NES_INPUTS; i++)
                if (key == kNesKbKeyName[i])
                    s_nes_binds.binds[section == PLAYER2][i] = launcher_scancode_from_name(value, false);
        } else if (section == CAMERA) {
            for (int i = 0; i < MUI_NES_CAMERA_KEYS; i++) {
                if (key != kNesCameraKeyName[i]) continue;
                s_nes_binds.camera_binds[i] = launcher_scancode_from_name(value, false);
                // Set whenever the key's line is present, whatever its value, so a line the player
                // edited is not replaced by the default.
                s_nes_binds.camera_seen[i] = true;
            }
        } else if (section == ZAPPER) {
            if (key == "mouse") s_nes_binds.zapper_mouse = flag_value(value);
            else if (key == "crosshair") s_nes_binds.zapper_crosshair = flag_value(value);
        }
    }
}

static void append_line(std::string &text, const char *key, const char *value) {
    text += key;
    text += " = ";
    text += value;
    text += '\n';
}

// Writes from the record, which mui_nes_binds_init has just filled with defaults. The gamepad
// sections are fixed text, as the record holds no gamepad bindings.
static void write_new_file(const char *path) {
    std::string text =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    for (int p = 0; p < 2; p++) {
        text += p == 0 ? "[player1]\n" : "[player2]\n";
        // Maps file position to record index: 4 comes first, so "a" leads, and 7 before 6 puts
        // "select" ahead of "start".
        for (int i : k_new_file_order)
            append_line(text, kNesKbKeyName[i], launcher_scancode_file_name(s_nes_binds.binds[p][i]));
        text += '\n';
    }
    text += "[zapper]\n"
            "# Mouse as the Zapper light gun (default on for Zapper games):\n"
            "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    append_line(text, "mouse", s_nes_binds.zapper_mouse ? "true" : "false");
    text += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    append_line(text, "crosshair", s_nes_binds.zapper_crosshair ? "true" : "false");
    text += "\n"
            "[camera]\n"
            "# Optional 3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < MUI_NES_CAMERA_KEYS; i++)
        append_line(text, kNesCameraKeyName[i], launcher_scancode_file_name(s_nes_binds.camera_binds[i]));
    text += "\n"
            "# Gamepad bindings (SDL game-controller button names).\n"
            "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
            "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
            "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
            "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
            "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
            "\n";
    for (int pad = 1; pad <= 2; pad++) {
        text += pad == 1 ? "[gamepad1]\n" : "[gamepad2]\n";
        text += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
                "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    }
    launcher_write_text(path, text);
}

static void ensure_init(const char *path) {
    if (!s_nes_binds.init) mui_nes_binds_init(path);
}

// Writes what the record holds, so callers must update the entry before calling.
static void write_player_key(const char *path, int player, int input) {
    launcher_ini_kv_write(path, player == 0 ? "player1" : "player2", kNesKbKeyName[input],
                          launcher_scancode_file_name(s_nes_binds.binds[player][input]));
}

static void write_camera_key(const char *path, int index) {
    launcher_ini_kv_write(path, "camera", kNesCameraKeyName[index],
                          launcher_scancode_file_name(s_nes_binds.camera_binds[index]));
}

void mui_nes_binds_init(const char *path) {
    const char *file = file_or_default(path);
    // Defaults must precede the load, because nes_kb_load_ini touches only what it finds.
    set_defaults();
    std::string text;
    const int status = launcher_file_read(file, &text);
    if (status == LAUNCHER_FILE_READ) {
        nes_kb_load_ini(text);
        // An unseen key still holds its default here, so that is what gets added to the file.
        for (int i = 0; i < MUI_NES_CAMERA_KEYS; i++)
            if (!s_nes_binds.camera_seen[i]) write_camera_key(file, i);
    } else if (status == LAUNCHER_FILE_MISSING) {
        write_new_file(file);
    }
    // Set last, whatever the read gave. The writes above use write_camera_key and write_new_file,
    // which do not call ensure_init, so the load cannot start itself again.
    s_nes_binds.init = true;
}

i32 mui_nes_binds_get(const char *path, int player, int input) {
    if (player < 0 || player > 1 || input < 0 || input >= MUI_NES_INPUTS) return 0;
    ensure_init(path);
    return s_nes_binds.binds[player][input];
}

void mui_nes_binds_set(const char *path, int player, int input, i32 scancode) {
    if (player < 0 || player > 1 || input < 0 || input >= MUI_NES_INPUTS) return;
    ensure_init(path);
    // An invalid scancode is stored as 0, the same value the getter returns for an out-of-range
    // player or input.
    s_nes_binds.binds[player][input] = launcher_scancode_valid(scancode) ? scancode : 0;
    write_player_key(file_or_default(path), player, input);
}

void mui_nes_binds_reset(const char *path, int player) {
    if (player < 0 || player > 1) return;
    ensure_init(path);
    for (int i = 0; i < MUI_NES_INPUTS; i++) {
        // The record entry changes before write_player_key reads it; the file is updated once per
        // key, eight times in all.
        s_nes_binds.binds[player][i] = player_defaults(player)[i];
        write_player_key(file_or_default(path), player, i);
    }
}

void mui_nes_zapper_get(const char *path, int *mouse, int *crosshair) {
    ensure_init(path);
    if (mouse) *mouse = s_nes_binds.zapper_mouse;
    if (crosshair) *crosshair = s_nes_binds.zapper_crosshair;
}

void mui_nes_zapper_set(const char *path, int mouse, int crosshair) {
    // Any nonzero argument is stored as 1. If the store has not been loaded yet, its first load
    // sets both flags to 1 again and then takes them from the file's "zapper" section.
    s_nes_binds.zapper_mouse = mouse != 0;
    s_nes_binds.zapper_crosshair = crosshair != 0;
    const char *file = file_or_default(path);
    launcher_ini_kv_write(file, "zapper", "mouse", s_nes_binds.zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(file, "zapper", "crosshair", s_nes_binds.zapper_crosshair ? "true" : "false");
}

i32 mui_nes_camera_bind_get(const char *path, int index) {
    if (index < 0 || index >= MUI_NES_CAMERA_KEYS) return 0;
    ensure_init(path);
    return s_nes_binds.camera_binds[index];
}

void mui_nes_camera_bind_set(const char *path, int index, i32 scancode) {
    if (index < 0 || index >= MUI_NES_CAMERA_KEYS) return;
    ensure_init(path);
    // Same rule as for the player keys: an invalid scancode becomes 0 in the record, and the file
    // gets the name of the stored value.
    s_nes_binds.camera_binds[index] = launcher_scancode_valid(scancode) ? scancode : 0;
    write_camera_key(file_or_default(path), index);
}

void mui_nes_camera_bind_reset(const char *path) {
    ensure_init(path);
    for (int i = 0; i < MUI_NES_CAMERA_KEYS; i++) {
        // Each index gets its default and is written at once, so the file ends with all twelve
        // camera lines at their defaults.
        s_nes_binds.camera_binds[i] = kNesCameraDefaults[i];
        write_camera_key(file_or_default(path), i);
    }
}
