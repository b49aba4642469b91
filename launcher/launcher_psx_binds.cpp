// The PlayStation binding store of the launcher, kept by the runtime's binding
// module: this file only maps the launcher's players and input order onto the
// module's and remembers whether the store has been loaded. UI thread only.
#include "launcher/launcher_psx_binds.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "devices/psx_keybinds.h"

// The launcher's input order, by the names the file uses.
static const char *const kPsxKbKeyName[MUI_PSX_INPUTS] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};

static bool s_psx_binds_init;

static const char *file_or_default(const char *path) { return path && *path ? path : "keybinds.ini"; }

// The module's row of a launcher input, found by name.
static int module_row(int input) {
    static const auto k_rows = [] {
        struct Rows {
            int row[MUI_PSX_INPUTS];
        } r{};
        for (int i = 0; i < MUI_PSX_INPUTS; i++)
            for (int row = 0; row < PSX_KEYBINDS_ROWS; row++)
                if (std::strcmp(psx_keybinds_button_name(row), kPsxKbKeyName[i]) == 0) r.row[i] = row;
        return r;
    }();
    return k_rows.row[input];
}

static bool in_range(int player, int input) {
    return player >= 0 && player < MUI_PSX_PLAYERS && input >= 0 && input < MUI_PSX_INPUTS;
}

static void ensure_init(const char *path) {
    if (!s_psx_binds_init) mui_psx_binds_init(path);
}

void mui_psx_binds_init(const char *path) {
    const char *file = file_or_default(path);
    psx_keybinds_reset_all();
    struct stat st;
    if (stat(file, &st) != 0 && errno == ENOENT) psx_keybinds_save_file(file);
    else psx_keybinds_load_file(file);
    s_psx_binds_init = true;
}

i32 mui_psx_binds_get(const char *path, int player, int input) {
    if (!in_range(player, input)) return 0;
    ensure_init(path);
    return psx_keybinds_get_button(player + 1, module_row(input));
}

void mui_psx_binds_set(const char *path, int player, int input, i32 scancode) {
    if (!in_range(player, input)) return;
    ensure_init(path);
    psx_keybinds_set_button(player + 1, module_row(input), scancode);
    psx_keybinds_save_file(file_or_default(path));
}

void mui_psx_binds_reset(const char *path, int player) {
    if (player < 0 || player >= MUI_PSX_PLAYERS) return;
    ensure_init(path);
    psx_keybinds_reset_player(player + 1);
    psx_keybinds_save_file(file_or_default(path));
}
