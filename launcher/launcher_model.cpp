// The launcher model's commit, the view setters, the constant tables and the
// console profile rows. The model's start is the entry's (launcher_ng_capi.cpp):
// it calls up into the media and save modules, which build on this one. Runs on
// the launcher's UI thread only; holds no state of its own besides the constant
// tables.
#include "launcher/launcher_model.h"

#include <cstring>

// ---- constant tables ---------------------------------------------------------------

const char *const kViewNames[LAUNCHER_VIEW_COUNT] = {"Dashboard", "Settings", "Controller", "Netplay", "Mods"};

// The position here is the bit number in a profile's hotkey_mask, so entries can't be reordered
// without changing the masks. For example 0x797 has bits 0, 1, 2, 4, 7, 8, 9 and 10 set, which
// leaves out "Pause (dimmed)", both window size keys and the three solar entries.
const char *const kHotkeyNames[LAUNCHER_HOTKEYS] = {
    "Fullscreen",  "Reset",       "Pause",           "Pause (dimmed)",  "Fast-forward",
    "Window bigger", "Window smaller", "Volume up",   "Volume down",     "FPS readout",
    "Toggle renderer", "Solar level up", "Solar level down", "Resume live solar",
};

const char *const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};

// Lines up with kButtonNames by position: entry 4 pairs button "A" with key "X", entry 7 pairs
// button "Y" with key "A". These are key names, not button names, though some letters occur in
// both tables.
const char *const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

const int kInterpFpsTable[6] = {0, 90, 120, 144, 165, 240};

// The fallback set for profiles whose screen_kind_names is null; gba, gbc and gb bring their own
// lists.
const char *const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};

// Each index equals its row position, 0 to 23. The psx profile row repeats the count 24 by hand,
// so the two must change together.
const LauncherPadButton kPsxPadButtons[LAUNCHER_INPUTS] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},           {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},          {"Square", 7},         {"L1", 8},             {"L2", 9},
    {"R1", 10},          {"R2", 11},            {"L3", 12},            {"R3", 13},            {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},    {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22},  {"R-Stick Right", 23},
};

// Input rows of the other consoles, in their binding stores' order.
static const LauncherPadButton k_generic_buttons[12] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// With no X and Y, L moves up to index 6, where the generic table has it at 8. An index therefore
// means something only together with its own profile's table.
static const LauncherPadButton k_gba_buttons[10] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"L", 6}, {"R", 7}, {"Start", 8},
    {"Select", 9},
};
// Shared by the nes, gbc and gb rows. Start is 6 here, against 8 for gba and 10 in the generic
// table.
static const LauncherPadButton k_eight_buttons[8] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
// Unlike the other tables this one starts with the face buttons, so index 0 is A and the D-pad
// begins at 4.
static const LauncherPadButton k_n64_buttons[18] = {
    {"A", 0},           {"B", 1},           {"Z", 2},            {"Start", 3},        {"D-Pad Up", 4},
    {"D-Pad Down", 5},  {"D-Pad Left", 6},  {"D-Pad Right", 7},  {"L", 8},            {"R", 9},
    {"C-Up", 10},       {"C-Down", 11},     {"C-Left", 12},      {"C-Right", 13},     {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};

// The last number replaces the genesis row's button_count of 12: mode 0 cuts it to 8, mode 1 keeps
// all 12.
static const LauncherPadMode k_genesis_pad_modes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

static const char *const k_gba_screen_kinds[5] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
static const char *const k_gb_screen_kinds[7] = {
    "DMG", "Game Boy Pocket", "Game Boy Light", "Black & White", "Amber (Phosphor)", "Super Game Boy",
    "Super Game Boy (No Border)",
};

// Panel lists carry no count in the profile, so the closing nullptr is the only thing that stops a
// walk over them; new panels go before it.
static const char *const k_panels_psx_dashboard[] = {"game", "controller", "save", nullptr};
static const char *const k_panels_common_dashboard[] = {"game", "controller", nullptr};
static const char *const k_panels_n64_dashboard[] = {"game", "controller", "tpak", nullptr};
static const char *const k_panels_psx_settings[] = {"video", "audio", "system", "hotkeys", nullptr};
static const char *const k_panels_vah_settings[] = {"video", "audio", "hotkeys", nullptr};
// Used by the rows whose hotkey_mask is 0, which is why it has no "hotkeys" panel. A row given a
// mask needs a list that includes that panel.
static const char *const k_panels_va_settings[] = {"video", "audio", nullptr};
static const char *const k_panels_gba_settings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
static const char *const k_panels_controller[] = {"controller_config", nullptr};

// Pattern lists have no terminator, unlike the panel lists; their length travels beside them
// through LIST. "*.bin" also occurs in the genesis and gba lists, so an extension alone does not
// tell the console.
static const char *const k_psx_patterns[] = {"*.cue", "*.iso", "*.pbp", "*.chd", "*.img", "*.bin"};
static const char *const k_snes_patterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
static const char *const k_n64_patterns[] = {"*.z64", "*.n64", "*.v64"};
static const char *const k_genesis_patterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
static const char *const k_gba_patterns[] = {"*.gba", "*.agb", "*.bin"};
static const char *const k_nes_patterns[] = {"*.nes"};
static const char *const k_gb_patterns[] = {"*.gb", "*.gbc", "*.sgb"};
static const char *const k_nds_patterns[] = {"*.nds", "*.srl"};

// The profile stores no count for renderer labels, so a replacement list must hold exactly two.
static const char *const k_nes_renderer_labels[2] = {"Accelerated", "Software"};

// Expands to two initializers, the pointer and its element count, and so fills two neighbouring
// profile fields: LIST(k_gb_patterns) gives the array and 3. It needs a real array, since sizeof
// on a pointer would give a wrong count.
#define LIST(a) a, (int)(sizeof(a) / sizeof((a)[0]))

// clang-format off
const LauncherSystemProfile k_launcher_profiles[LAUNCHER_PROFILE_COUNT] = {
    {"psx", "PLAYSTATION", "psx", "Disc", kPsxPadButtons, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga",
     5, 0, nullptr, 0, 0, 2, 2, nullptr, 0, 1, nullptr, 0x797,
     k_panels_psx_dashboard, k_panels_psx_settings, k_panels_controller, nullptr, 0,
     LIST(k_psx_patterns), "PlayStation disc (.cue preferred; .iso/.bin/.img/.pbp/.chd)", nullptr, 0,
     "brand_psx.tga", nullptr},
    {"snes", "SUPER NINTENDO", nullptr, "ROM", k_generic_buttons, 12, "pad.tga", nullptr, nullptr,
     2, 0, nullptr, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0x7FF,
     k_panels_common_dashboard, k_panels_vah_settings, k_panels_controller, nullptr, 0,
     LIST(k_snes_patterns), "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0, nullptr, nullptr},
    {"n64", "NINTENDO 64", "n64", "ROM", k_n64_buttons, 18, "pad_n64.tga", nullptr, nullptr,
     4, 2, nullptr, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0,
     k_panels_n64_dashboard, k_panels_va_settings, k_panels_controller, nullptr, 0,
     LIST(k_n64_patterns), "N64 ROM (.z64 .n64 .v64)", nullptr, 0, "", "wordmark_n64.tga"},
    {"genesis", "SEGA GENESIS", "genesis", "ROM", k_generic_buttons, 12, "pad_genesis.tga", nullptr, nullptr,
     2, 1, k_genesis_pad_modes, 2, 1, 1, 1, nullptr, 1, 0, nullptr, 0,
     k_panels_common_dashboard, k_panels_va_settings, k_panels_controller, nullptr, 0,
     LIST(k_genesis_patterns), "Sega Genesis ROM (.bin/.md/.gen/.smd)", nullptr, 0, "brand_genesis.tga", nullptr},
    {"gba", "GAME BOY ADVANCE", "gba", "ROM", k_gba_buttons, 10, "pad_gba.tga", nullptr, nullptr,
     1, 0, nullptr, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0x3F5,
     k_panels_common_dashboard, k_panels_gba_settings, k_panels_controller, LIST(k_gba_screen_kinds),
     LIST(k_gba_patterns), "Game Boy Advance ROM (.gba)", nullptr, 0, nullptr, nullptr},
    {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", k_eight_buttons, 8, "pad_nes.tga", nullptr, nullptr,
     2, 0, nullptr, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0,
     k_panels_common_dashboard, k_panels_va_settings, k_panels_controller, nullptr, 0,
     LIST(k_nes_patterns), "NES ROM (.nes)", k_nes_renderer_labels, 1, "brand_nes.tga", nullptr},
    {"gbc", "GAME BOY COLOR", "gbc", "ROM", k_eight_buttons, 8, "pad_gbc.tga", nullptr, nullptr,
     1, 0, nullptr, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0,
     k_panels_common_dashboard, k_panels_va_settings, k_panels_controller, LIST(k_gb_screen_kinds),
     LIST(k_gb_patterns), "Game Boy Color ROM (.gbc/.gb)", nullptr, 0, "brand_gbc.tga", nullptr},
    {"gb", "GAME BOY", "gb", "ROM", k_eight_buttons, 8, "pad_gb.tga", nullptr, nullptr,
     1, 0, nullptr, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0,
     k_panels_common_dashboard, k_panels_va_settings, k_panels_controller, LIST(k_gb_screen_kinds),
     LIST(k_gb_patterns), "Game Boy ROM (.gb/.gbc)", nullptr, 0, "brand_gb.tga", nullptr},
    {"nds", "NINTENDO DS", "nds", "ROM", k_generic_buttons, 12, "pad_nds.tga", nullptr, nullptr,
     1, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0,
     k_panels_common_dashboard, k_panels_va_settings, k_panels_controller, nullptr, 0,
     LIST(k_nds_patterns), "Nintendo DS ROM (.nds .srl)", nullptr, 1, "brand_nds.tga", nullptr},
    {"smsgg", "MASTER SYSTEM", nullptr, "ROM", k_generic_buttons, 12, "pad.tga", nullptr, nullptr,
     2, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0x7FF,
     k_panels_common_dashboard, k_panels_vah_settings, k_panels_controller, nullptr, 0,
     nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"vb", "VIRTUAL BOY", nullptr, "ROM", k_generic_buttons, 12, "pad.tga", nullptr, nullptr,
     2, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0x7FF,
     k_panels_common_dashboard, k_panels_vah_settings, k_panels_controller, nullptr, 0,
     nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr},
};
// clang-format on

#undef LIST

// ---- small helpers -------------------------------------------------------------------

void launcher_copy_text(char *dst, size_t size, const char *src) {
    // A size of 0 must stop here, because size - 1 below would wrap to a huge unsigned value.
    if (!dst || size == 0) return;
    // Reads no more than size - 1 bytes of the source. With size 4 and "abcdef", n is 3 and the
    // result is "abc". The cut counts bytes, so it can split a multi-byte character.
    size_t n = src ? strnlen(src, size - 1) : 0;
    // A null source still hands memcpy a valid pointer, with n at 0. The two ranges must not
    // overlap.
    std::memcpy(dst, src ? src : "", n);
    // n is at most size - 1, so the terminator stays in bounds. Bytes after it keep their old
    // content.
    dst[n] = '\0';
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The values the screens show on a grid of steps or as a percentage. Shown, one
// of them may differ from what the host gave (snapped to the grid or clamped);
// one the player left alone goes back exactly as given, so a launch without
// changes never moves a setting.
static i32 MirelLauncherCSettings::*const kSteppedFields[] = {
    &MirelLauncherCSettings::window_scale, &MirelLauncherCSettings::audio_rate,
    &MirelLauncherCSettings::volume,       &MirelLauncherCSettings::window_width,
    &MirelLauncherCSettings::supersampling, &MirelLauncherCSettings::screen_kind,
    &MirelLauncherCSettings::interp_fps,
};

// Compares values rather than tracking edits. If the host gave volume 37 and the screen first
// showed 35, a working value of 35 goes out as 37, while 40 goes out as 40. Moving away and back
// to 35 also yields 37.
void launcher_model_commit(const LauncherModel *m, MirelLauncherCSettings *out) {
    if (!m || !out) return;
    *out = m->settings;
    // Runs after the whole-block copy, which would otherwise overwrite the restored values. A new
    // setting shown snapped or clamped must be added to kSteppedFields, or its shown value goes
    // out instead of the given one.
    for (i32 MirelLauncherCSettings::*f : kSteppedFields)
        if (m->settings.*f == m->shown.*f) out->*f = m->given.*f;
    // Dead zones need their own loop because a member pointer to i32 can't name an array element.
    // Each player is compared alone, so changing one leaves the others as given.
    for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++)
        if (m->settings.deadzone_pct[p] == m->shown.deadzone_pct[p]) out->deadzone_pct[p] = m->given.deadzone_pct[p];
}

// The result points into the model, so it lives only as long as the model and its text follows
// later changes of the path.
const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->rom_path : ""; }

// The index is unsigned, so a negative int passed in becomes a large value and also gives "?".
const char *launcher_view_name(unsigned i) { return i < LAUNCHER_VIEW_COUNT ? kViewNames[i] : "?"; }
const char *launcher_hotkey_name(unsigned i) { return i < LAUNCHER_HOTKEYS ? kHotkeyNames[i] : "?"; }
const char *launcher_button_name(unsigned i) { return i < 12 ? kButtonNames[i] : "?"; }

void launcher_model_set_view(LauncherModel *m, unsigned view) {
    if (!m || view >= LAUNCHER_VIEW_COUNT) return;
    // Must come before the view is overwritten, since it needs the old one. Choosing Netplay while
    // already there keeps np_listed.
    if (m->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY) m->np_listed = 0;
    m->view = (int)view;
}

void launcher_model_open_config(LauncherModel *m, int player) {
    if (!m) return;
    m->view = LAUNCHER_VIEW_CONTROLLER;
    // Keeps current_player a valid index for the model's per-player arrays: -1 becomes 0, and a
    // number too high becomes the last player.
    m->current_player = clamp_int(player, 0, LAUNCHER_MAX_PLAYERS - 1);
}
