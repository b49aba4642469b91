// Binding dispatch: which store serves the active profile, the display texts the
// screens show for it, and the hotkeys of config.ini. State: the two file paths
// kept by launcher_binds_load. UI thread only.
//
// After every change the changed player's texts are read back from the store, so
// a text always shows what the store holds (a player the store does not keep
// shows "(unbound)").
#include "launcher/launcher_binds.h"

#include <SDL.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/launcher_gb_binds.h"
#include "launcher/launcher_genesis_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_keybinds.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_nes_binds.h"
#include "launcher/launcher_psx_binds.h"

// Both paths start empty, and an empty string means "use the default name" in binds_path and
// config_path. launcher_binds_load fills them before it touches a store, since the store calls
// build their file name from them.
std::string g_launcher_keybinds_path;
std::string g_launcher_config_path;

// Indexed by hotkey number, in step with kHotkeyDef and the model's hotkey_texts, so an entry
// added or moved here must be added or moved there too. These spellings are the ones written to
// config.ini; reading ignores case.
const char *const kHotkeyKey[LAUNCHER_HOTKEYS] = {
    "Fullscreen",   "Reset",    "Pause",      "PauseDimmed",    "Turbo",         "WindowBigger", "WindowSmaller",
    "VolumeUp",     "VolumeDown", "DisplayPerf", "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",
};

// Texts shown while config.ini gives no value for a hotkey. Index 3 pairs "PauseDimmed" with "P",
// and index 9 pairs "DisplayPerf" with "F". An empty default is shown as an empty text, not as
// "(unbound)".
const char *const kHotkeyDef[LAUNCHER_HOTKEYS] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "", "", "F", "R", "", "", "",
};

// Display row -> generic store button: up, down, left, right, a, b, x, y, l, r,
// start, select; for "gba" up, down, left, right, a, b, l, r, start, select.
static const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Leaves out store buttons 2 and 3, which are x and y, so the rows after b shift up: row 6 is l
// and maps to button 4, where the 12-row table reaches the same button at row 8.
static const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

enum Store { STORE_PSX, STORE_N64, STORE_NES, STORE_GENESIS, STORE_GB, STORE_GENERIC };

// A missing profile, a missing id and an unlisted id all end up at the generic store. "gba" is
// among these, which is why is_gba has to tell its row layout apart afterwards.
static Store store_of(const LauncherModel *m) {
    const char *id = m->profile ? m->profile->id : nullptr;
    if (!id) return STORE_GENERIC;
    if (std::strcmp(id, "psx") == 0) return STORE_PSX;
    if (std::strcmp(id, "n64") == 0) return STORE_N64;
    if (std::strcmp(id, "nes") == 0) return STORE_NES;
    if (std::strcmp(id, "genesis") == 0) return STORE_GENESIS;
    if (std::strcmp(id, "gb") == 0 || std::strcmp(id, "gbc") == 0) return STORE_GB;
    return STORE_GENERIC;
}

static bool is_gba(const LauncherModel *m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "gba"); }

static int generic_rows(const LauncherModel *m) { return is_gba(m) ? 10 : 12; }

// The row is not checked here. It must be below generic_rows for the same profile, or the shorter
// table is read past its end.
static int generic_button(const LauncherModel *m, int row) { return is_gba(m) ? kGbaKbIndex[row] : kKbIndexSnes[row]; }

// The binding file of a store: the host's, else the store's own default.
static const char *binds_path(const char *fallback) {
    return g_launcher_keybinds_path.empty() ? fallback : g_launcher_keybinds_path.c_str();
}

static const char *config_path() { return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str(); }

// N64 bindings belong to a device, not to a player: input source 2 selects device 1, anything else
// device 0. If players 1 and 3 both have source 2, editing one changes both. The player must
// already be within 1..LAUNCHER_MAX_PLAYERS, because it indexes the settings directly.
static int n64_device(const LauncherModel *m, int player) { return m->settings.player_source[player - 1] == 2 ? 1 : 0; }

// ---- labels ------------------------------------------------------------------------------

static void set_text(char (&dst)[LAUNCHER_LABEL], const char *text) { launcher_copy_text(dst, text); }

// A code that fails the validity check is not passed to SDL, and a valid scancode without a name
// gives an empty string. Both cases read "(unbound)", so a row is not left blank.
static void key_label(char (&dst)[LAUNCHER_LABEL], i32 code) {
    const char *name = launcher_scancode_valid(code) ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
    set_text(dst, name && *name ? name : "(unbound)");
}

// An axis is shown by its SDL name and a sign, so the left stick's horizontal axis with direction
// -1 reads "leftx-". Direction 0 counts as positive. A kind that is neither button nor axis means
// nothing is bound.
static void genesis_pad_label(char (&dst)[LAUNCHER_LABEL], int kind, int index, int direction) {
    if (kind == GENESIS_PAD_BUTTON) {
        const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)index);
        set_text(dst, name && *name ? name : "(unbound)");
    } else if (kind == GENESIS_PAD_AXIS) {
        const char *name = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)index);
        char text[LAUNCHER_LABEL];
        std::snprintf(text, sizeof text, "%s%c", name && *name ? name : "axis", direction >= 0 ? '+' : '-');
        set_text(dst, text);
    } else {
        set_text(dst, "(unbound)");
    }
}

static void genesis_label_of(LauncherModel *m, int player, int input) {
    i32 kind = 0, index = 0, direction = 0;
    mui_genesis_binds_get_pad(binds_path("settings.ini"), player - 1, input, &kind, &index, &direction);
    genesis_pad_label(m->pad_labels[player - 1][input], kind, index, direction);
}

// The display texts of one player (1..8) from the active store.
static void reload_player_display(LauncherModel *m, int player) {
    // Players count from 1 in this interface but from 0 in the label arrays and in most of the
    // stores, hence the repeated player - 1. The generic store's calls take the number from 1.
    char (*keys)[LAUNCHER_LABEL] = m->key_labels[player - 1];
    switch (store_of(m)) {
    case STORE_PSX:
        for (int i = 0; i < MUI_PSX_INPUTS; i++) key_label(keys[i], mui_psx_binds_get(binds_path("keybinds.ini"), player - 1, i));
        break;
    case STORE_NES:
        for (int i = 0; i < MUI_NES_INPUTS; i++) key_label(keys[i], mui_nes_binds_get(binds_path("keybinds.ini"), player - 1, i));
        break;
    case STORE_GENESIS:
        for (int i = 0; i < MUI_GENESIS_INPUTS; i++) {
            key_label(keys[i], mui_genesis_binds_get_key(binds_path("settings.ini"), player - 1, i));
            genesis_label_of(m, player, i);
        }
        break;
    case STORE_GB:
        // This store's getter takes no player number, so without the break a refresh of all
        // players would copy player 1's keys into the texts of the others.
        if (player != 1) break;
        for (int i = 0; i < MUI_GB_BUTTONS; i++) key_label(keys[i], mui_gb_binds_get(binds_path("runtime_prefs.ini"), i));
        break;
    case STORE_N64: {
        const int device = n64_device(m, player);
        for (int i = 0; i < MUI_N64_INPUTS; i++) {
            char text[32];
            i32 kind = 0, value = -1;
            // Each N64 input has two binding slots. Slot 0 goes to the ordinary key texts and slot
            // 1 to key_labels_slot1. The store formats the text itself, because a binding may be
            // something other than a key.
            mui_n64_binds_get(binds_path("input.cfg"), device, i, 0, &kind, &value);
            mui_n64_binds_label(kind, value, text, sizeof text);
            set_text(keys[i], text);
            mui_n64_binds_get(binds_path("input.cfg"), device, i, 1, &kind, &value);
            mui_n64_binds_label(kind, value, text, sizeof text);
            set_text(m->key_labels_slot1[player - 1][i], text);
        }
        break;
    }
    case STORE_GENERIC:
        if (player > 2) break;
        for (int row = 0; row < generic_rows(m); row++)
            key_label(keys[row], mirelui_keybinds_get_button(player, generic_button(m, row)));
        break;
    }
}

void launcher_binds_refresh(LauncherModel *m) {
    if (!m) return;
    for (int player = 1; player <= LAUNCHER_MAX_PLAYERS; player++) reload_player_display(m, player);
}

// Camera keys exist only in the NES store; with another profile the camera texts are left
// untouched.
void launcher_binds_refresh_camera(LauncherModel *m) {
    if (!m || store_of(m) != STORE_NES) return;
    for (int i = 0; i < LAUNCHER_CAMERA_KEYS; i++)
        key_label(m->camera_labels[i], mui_nes_camera_bind_get(binds_path("keybinds.ini"), i));
}

// ---- hotkeys ---------------------------------------------------------------------------

static std::string trim_blanks_right(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    return text;
}

static void load_hotkeys(LauncherModel *m) {
    // The defaults go in first, so a file that cannot be read, or one that names only some
    // hotkeys, still leaves a text in each row.
    for (int i = 0; i < LAUNCHER_HOTKEYS; i++) set_text(m->hotkey_texts[i], kHotkeyDef[i]);
    std::string text;
    if (launcher_file_read(config_path(), &text) != LAUNCHER_FILE_READ) return;
    // Entries ahead of the first section header are ignored, as are those under a section other
    // than KeyMap.
    bool active = false;
    for (const std::string &raw : launcher_split_lines(text)) {
        const std::string line = trim_blanks_right(launcher_skip_blanks(raw.c_str()));
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // For "[KeyMap]" the bracket is found at 7, so 6 characters are taken from position 1.
            // Without a closing bracket the count becomes huge and substr stops at the end of the
            // line, so "[KeyMap" is accepted as well.
            const std::string name = line.substr(1, line.find(']') - 1);
            active = name.size() == 6 && strcasecmp(name.c_str(), "KeyMap") == 0;
            continue;
        }
        // Splits at the first equals sign, so later ones stay part of the value.
        const size_t eq = line.find('=');
        if (!active || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = launcher_skip_blanks(line.c_str() + eq + 1);
        // Drops a trailing comment and the blanks before it: "Turbo = Tab  # fast" gives the key
        // "Turbo" and the value "Tab". Without a '#', find returns npos and the whole value is
        // kept.
        value = trim_blanks_right(value.substr(0, value.find('#')));
        // When a key appears more than once, the last line wins. An empty value also replaces the
        // default.
        for (int i = 0; i < LAUNCHER_HOTKEYS; i++)
            if (key.size() == std::strlen(kHotkeyKey[i]) && strcasecmp(key.c_str(), kHotkeyKey[i]) == 0)
                set_text(m->hotkey_texts[i], value.c_str());
    }
}

// Builds the text in the form the defaults use, with modifiers in the fixed order Ctrl, Alt,
// Shift. The KMOD masks cover the left and right keys alike, so R with the right Ctrl key held
// gives "Ctrl+R". Keycode 0 or a key without a name gives an empty text, which the caller treats
// as clearing the hotkey.
static std::string hotkey_text(i32 keycode, int modifiers) {
    if (keycode == 0) return "";
    const char *name = SDL_GetKeyName((SDL_Keycode)keycode);
    if (!name || !*name) return "";
    std::string text;
    if (modifiers & KMOD_CTRL) text += "Ctrl+";
    if (modifiers & KMOD_ALT) text += "Alt+";
    if (modifiers & KMOD_SHIFT) text += "Shift+";
    text += name;
    return text.substr(0, 63);
}

void launcher_binds_set_hotkey(LauncherModel *m, int hotkey, i32 keycode, int modifiers) {
    if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEYS) return;
    const std::string text = hotkey_text(keycode, modifiers);
    launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[hotkey], text.c_str());
    // The file receives the empty string for a cleared hotkey; "(unbound)" is for display only and
    // must not be written as if it were a key name.
    set_text(m->hotkey_texts[hotkey], text.empty() ? "(unbound)" : text.c_str());
}

// ---- loading ---------------------------------------------------------------------------

void launcher_binds_load(LauncherModel *m, const char *config, const char *binds) {
    if (!m) return;
    // Null is turned into an empty string, since assigning a null pointer to a std::string is
    // undefined. Both paths must be set before the switch below, which already opens stores
    // through binds_path.
    g_launcher_config_path = config ? config : "";
    g_launcher_keybinds_path = binds ? binds : "";
    switch (store_of(m)) {
    case STORE_PSX: mui_psx_binds_init(binds_path("keybinds.ini")); break;
    case STORE_N64: mui_n64_binds_init(binds_path("input.cfg")); break;
    case STORE_NES: {
        mui_nes_binds_init(binds_path("keybinds.ini"));
        // Both options start as on, which is what the model gets if the store leaves them
        // unchanged.
        int mouse = 1, crosshair = 1;
        mui_nes_zapper_get(binds_path("keybinds.ini"), &mouse, &crosshair);
        m->zapper_mouse = mouse != 0;
        m->zapper_crosshair = crosshair != 0;
        break;
    }
    case STORE_GENESIS: mui_genesis_binds_init(binds_path("settings.ini")); break;
    case STORE_GB: mui_gb_binds_init(binds_path("runtime_prefs.ini")); break;
    case STORE_GENERIC: mirelui_keybinds_init(nullptr); break;
    }
    // The texts are read from the store, so this has to follow its initialisation above.
    launcher_binds_refresh(m);
    launcher_binds_refresh_camera(m);
    load_hotkeys(m);
}

// ---- bindings ---------------------------------------------------------------------------

int launcher_binds_wants_pad_capture(const LauncherModel *m, int player) {
    // Tests the same source value as n64_device, so pad capture is asked for exactly when this
    // player's edits go to device 1.
    return m && store_of(m) == STORE_N64 && player >= 1 && player <= LAUNCHER_MAX_PLAYERS &&
                   m->settings.player_source[player - 1] == 2
               ? 1
               : 0;
}

// Player and input are checked here, but slot, kind and value are handed to the store as they
// come. The device written follows from the player's current input source.
void launcher_binds_set_field(LauncherModel *m, int player, int input, int slot, int kind, i32 value) {
    if (!m || store_of(m) != STORE_N64 || player < 1 || player > LAUNCHER_MAX_PLAYERS || input < 0 ||
        input >= MUI_N64_INPUTS)
        return;
    mui_n64_binds_set(binds_path("input.cfg"), n64_device(m, player), input, slot, kind, value);
    launcher_binds_refresh(m);  // one device serves several players
}

void launcher_binds_set_button(LauncherModel *m, int player, int input, i32 scancode) {
    if (!m) return;
    const Store store = store_of(m);
    if (store == STORE_N64) {
        // A plain key press replaces slot 0 only. The called function does its own range checks
        // and refreshes the texts, so nothing below is needed for N64.
        launcher_binds_set_field(m, player, input, 0, N64_BIND_KEY, scancode);
        return;
    }
    // Computed before the player is checked, so it may be out of range here; each case tests
    // player before using it.
    const int p = player - 1;
    switch (store) {
    case STORE_PSX:
        if (player < 1 || player > LAUNCHER_MAX_PLAYERS || input < 0 || input >= MUI_PSX_INPUTS) return;
        mui_psx_binds_set(binds_path("keybinds.ini"), p, input, scancode);
        break;
    case STORE_NES:
        if (player < 1 || player > 2 || input < 0 || input >= MUI_NES_INPUTS) return;
        mui_nes_binds_set(binds_path("keybinds.ini"), p, input, scancode);
        break;
    case STORE_GENESIS:
        if (player < 1 || player > 2 || input < 0 || input >= MUI_GENESIS_INPUTS) return;
        mui_genesis_binds_set_key(binds_path("settings.ini"), p, input, scancode);
        break;
    case STORE_GB:
        if (player != 1 || input < 0 || input >= MUI_GB_BUTTONS) return;
        mui_gb_binds_set(binds_path("runtime_prefs.ini"), input, scancode);
        break;
    default:
        // The row limit depends on the profile, 10 for "gba" and 12 otherwise, and keeps
        // generic_button inside its table.
        if (player < 1 || player > 2 || input < 0 || input >= generic_rows(m)) return;
        mirelui_keybinds_set_button(player, generic_button(m, input), scancode);
        // The generic store is changed and saved in two steps; the setters of the other stores are
        // given the file path with each call.
        mirelui_keybinds_save();
        break;
    }
    reload_player_display(m, player);
}

void launcher_binds_set_pad_button(LauncherModel *m, int player, int input, int kind, int index, int direction) {
    if (!m || store_of(m) != STORE_GENESIS || player < 1 || player > 2 || input < 0 || input >= MUI_GENESIS_INPUTS)
        return;
    mui_genesis_binds_set_pad(binds_path("settings.ini"), player - 1, input, kind, index, direction);
    // Only this one pad label can have changed, so the player's key texts are not reloaded.
    genesis_label_of(m, player, input);
}

void launcher_binds_reset_player(LauncherModel *m, int player) {
    if (!m) return;
    switch (store_of(m)) {
    case STORE_N64:
        if (player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
        mui_n64_binds_reset_device(binds_path("input.cfg"), n64_device(m, player));
        // Resetting a device affects each player who uses it, so all texts are refreshed and the
        // single-player reload at the end is skipped.
        launcher_binds_refresh(m);
        return;
    case STORE_PSX:
        if (player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
        mui_psx_binds_reset(binds_path("keybinds.ini"), player - 1);
        break;
    case STORE_NES:
        if (player < 1 || player > 2) return;
        mui_nes_binds_reset(binds_path("keybinds.ini"), player - 1);
        break;
    case STORE_GENESIS:
        if (player < 1 || player > 2) return;
        mui_genesis_binds_reset(binds_path("settings.ini"), player - 1);
        break;
    case STORE_GB:
        if (player != 1) return;
        mui_gb_binds_reset(binds_path("runtime_prefs.ini"));
        break;
    case STORE_GENERIC:
        if (player < 1 || player > 2) return;
        mirelui_keybinds_reset_player(player);
        mirelui_keybinds_save();
        break;
    }
    reload_player_display(m, player);
}

void launcher_binds_set_camera(LauncherModel *m, int index, i32 scancode) {
    if (!m || store_of(m) != STORE_NES || index < 0 || index >= LAUNCHER_CAMERA_KEYS) return;
    mui_nes_camera_bind_set(binds_path("keybinds.ini"), index, scancode);
    // Reads the binding back instead of formatting the scancode passed in, so the label shows what
    // the store kept.
    key_label(m->camera_labels[index], mui_nes_camera_bind_get(binds_path("keybinds.ini"), index));
}

void launcher_binds_reset_camera(LauncherModel *m) {
    if (!m || store_of(m) != STORE_NES) return;
    mui_nes_camera_bind_reset(binds_path("keybinds.ini"));
    launcher_binds_refresh_camera(m);
}

// Takes no model, so the zapper flags that launcher_binds_load put there are not updated; the
// caller has to keep them in step.
void launcher_binds_set_zapper(int mouse, int crosshair) { mui_nes_zapper_set(binds_path("keybinds.ini"), mouse, crosshair); }
