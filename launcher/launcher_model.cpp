// The launcher model's start (launcher_model_init), its commit, the view setters,
// the constant tables and the console profile rows. Runs on the launcher's UI
// thread only; holds no state of its own besides the constant tables.
#include "launcher/launcher_model.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_media.h"
#include "launcher/launcher_saves.h"

// ---- constant tables ---------------------------------------------------------------

const char *const kViewNames[LAUNCHER_VIEW_COUNT] = {"Dashboard", "Settings", "Controller", "Netplay", "Mods"};

const char *const kHotkeyNames[LAUNCHER_HOTKEYS] = {
    "Fullscreen",  "Reset",       "Pause",           "Pause (dimmed)",  "Fast-forward",
    "Window bigger", "Window smaller", "Volume up",   "Volume down",     "FPS readout",
    "Toggle renderer", "Solar level up", "Solar level down", "Resume live solar",
};

const char *const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};

const char *const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

const int kInterpFpsTable[6] = {0, 90, 120, 144, 165, 240};

const char *const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};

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
static const LauncherPadButton k_gba_buttons[10] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"L", 6}, {"R", 7}, {"Start", 8},
    {"Select", 9},
};
static const LauncherPadButton k_eight_buttons[8] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
static const LauncherPadButton k_n64_buttons[18] = {
    {"A", 0},           {"B", 1},           {"Z", 2},            {"Start", 3},        {"D-Pad Up", 4},
    {"D-Pad Down", 5},  {"D-Pad Left", 6},  {"D-Pad Right", 7},  {"L", 8},            {"R", 9},
    {"C-Up", 10},       {"C-Down", 11},     {"C-Left", 12},      {"C-Right", 13},     {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};

static const LauncherPadMode k_genesis_pad_modes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

static const char *const k_gba_screen_kinds[5] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
static const char *const k_gb_screen_kinds[7] = {
    "DMG", "Game Boy Pocket", "Game Boy Light", "Black & White", "Amber (Phosphor)", "Super Game Boy",
    "Super Game Boy (No Border)",
};

static const char *const k_panels_psx_dashboard[] = {"game", "controller", "save", nullptr};
static const char *const k_panels_common_dashboard[] = {"game", "controller", nullptr};
static const char *const k_panels_n64_dashboard[] = {"game", "controller", "tpak", nullptr};
static const char *const k_panels_psx_settings[] = {"video", "audio", "system", "hotkeys", nullptr};
static const char *const k_panels_vah_settings[] = {"video", "audio", "hotkeys", nullptr};
static const char *const k_panels_va_settings[] = {"video", "audio", nullptr};
static const char *const k_panels_gba_settings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
static const char *const k_panels_controller[] = {"controller_config", nullptr};

static const char *const k_psx_patterns[] = {"*.cue", "*.iso", "*.pbp", "*.chd", "*.img", "*.bin"};
static const char *const k_snes_patterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
static const char *const k_n64_patterns[] = {"*.z64", "*.n64", "*.v64"};
static const char *const k_genesis_patterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
static const char *const k_gba_patterns[] = {"*.gba", "*.agb", "*.bin"};
static const char *const k_nes_patterns[] = {"*.nes"};
static const char *const k_gb_patterns[] = {"*.gb", "*.gbc", "*.sgb"};
static const char *const k_nds_patterns[] = {"*.nds", "*.srl"};

static const char *const k_nes_renderer_labels[2] = {"Accelerated", "Software"};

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

enum { PROFILE_PSX = 0, PROFILE_SNES = 1 };

// ---- small helpers -------------------------------------------------------------------

void launcher_copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
static float clamp_float(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
static u8 flag(int v) { return v != 0 ? 1 : 0; }

// A host list with a null array counts as empty.
static int list_count(const void *names, int count) { return names && count > 0 ? count : 0; }

// ---- the profile ----------------------------------------------------------------------

// The names each row answers to, in the order the match walks them.
static const LauncherSystemProfile *profile_by_name(const char *name) {
    struct Alias {
        int row;
        const char *name;
    };
    static const Alias k_aliases[] = {
        {0, "PLAYSTATION"}, {1, "SUPER NINTENDO"}, {2, "NINTENDO 64"},   {3, "SEGA GENESIS"},
        {3, "GENESIS"},     {4, "GAME BOY ADVANCE"}, {5, "NINTENDO ENTERTAINMENT SYSTEM"}, {5, "NINTENDO"},
        {6, "GAME BOY COLOR"}, {7, "GAME BOY"},    {8, "NINTENDO DS"},   {9, "MASTER SYSTEM"},
        {10, "VIRTUAL BOY"},
    };
    if (!name || !*name) return nullptr;
    for (const Alias &a : k_aliases)
        if (strcasecmp(name, a.name) == 0) return &k_launcher_profiles[a.row];
    return nullptr;
}

static const LauncherSystemProfile *choose_profile(const MirelLauncherCConfig *config, const LauncherModel *m) {
    if (!config) return &k_launcher_profiles[PROFILE_SNES];
    if (const LauncherSystemProfile *p = profile_by_name(config->system_name)) return p;
    const bool any = m->controllers_offered || m->window_size_offered || m->renderer_offered || m->bios_required ||
                     m->supersampling_offered;
    return &k_launcher_profiles[any ? PROFILE_PSX : PROFILE_SNES];
}

static bool profile_has_mode(const LauncherSystemProfile *p, int mode) {
    for (int i = 0; i < p->pad_mode_count; i++)
        if (p->pad_modes[i].mode == mode) return true;
    return false;
}

// ---- the start, step by step ------------------------------------------------------------

static void copy_config(LauncherModel *m, const MirelLauncherCConfig *c) {
    m->title = c->title;
    m->region = c->region;
    m->system_name = c->system_name;
    m->widescreen_offered = flag(c->widescreen_offered);
    m->msu1_offered = flag(c->msu1_offered);
    m->msu1_patch_hint = c->msu1_patch_hint;
    m->msu1_patch_path = c->msu1_patch_path;
    m->has_sram = flag(c->sram_path != nullptr);
    m->sram_path = c->sram_path;
    m->solar_offered = flag(c->solar_offered);
    m->integer_scale_offered = flag(c->integer_scale_offered);
    m->hdpack_offered = flag(c->hdpack_offered);
    m->password_path = c->password_path;
    m->password_label = c->password_label;
    m->zapper_offered = flag(c->zapper_offered);
    m->disc_verify = c->disc_verify;
    m->memcard_inspect = c->memcard_inspect;
    m->bios_status = c->bios_status;
    m->persist_paths = c->persist_paths;
    m->user_data = c->user_data;
    m->prepare_disc = c->prepare_disc;
    m->prepare_disc_progress = c->prepare_disc_progress;
    m->rebuild = c->rebuild;
    m->prepare_label = c->prepare_label;
    m->prepare_description = c->prepare_description;
    m->prepare_step_title = c->prepare_step_title;
    m->prepare_status_text = c->prepare_status_text;
    m->prepare_done_text = c->prepare_done_text;
    m->rebuild_status_text = c->rebuild_status_text;
    m->rebuild_done_text = c->rebuild_done_text;
    m->prepare_in_wizard = flag(c->prepare_in_wizard);
    m->rebuild_after_prepare = flag(c->rebuild_after_prepare);
    m->relaunch_after_rebuild = flag(c->relaunch_after_rebuild);
    m->setup_needs_build = flag(c->setup_needs_build);
    m->toolchain_offered = flag(c->toolchain_offered);
    m->toolchain_present = c->toolchain_present;
    m->toolchain_ensure = c->toolchain_ensure;
    m->boxart_path = c->boxart_path;
    m->tpak_slots = clamp_int(c->tpak_slots, 0, 4);
    m->tpak_inspect = c->tpak_inspect;
    m->audio_device_names = c->audio_device_names;
    m->audio_device_count = list_count(c->audio_device_names, c->audio_device_count);
    m->renderer_names = c->renderer_names;
    m->renderer_count = list_count(c->renderer_names, c->renderer_count);
    m->hide_binding_rows = flag(c->hide_binding_rows);
    m->mouse_offered = flag(c->mouse_offered);
    m->gyro_offered = flag(c->gyro_offered);
    m->sharp_filter_offered = flag(c->sharp_filter_offered);
    m->affine_filter_offered = flag(c->affine_filter_offered);
    m->netplay_enabled = flag(c->netplay_offered && c->netplay);
    m->netplay = c->netplay;
    m->mods = c->mods;
    m->view_mode_names = c->view_mode_names;
    m->view_mode_count = list_count(c->view_mode_names, c->view_mode_count);
    m->adaptive_view_offered = flag(c->adaptive_view_offered);
    m->display_layout_names = c->display_layout_names;
    m->display_layout_count = list_count(c->display_layout_names, c->display_layout_count);
    m->max_players = c->max_players == 0 ? 2 : clamp_int(c->max_players, 1, LAUNCHER_MAX_PLAYERS);
    m->expected_crc32 = c->expected_crc32;
    m->has_expected_crc32 = flag(c->has_expected_crc32);
    m->expected_sha256 = c->expected_sha256;
    m->expected_sha256_count = c->expected_sha256 ? c->expected_sha256_count : 0;
    m->expected_sha1 = c->expected_sha1;
    m->expected_sha1_count = c->expected_sha1 ? c->expected_sha1_count : 0;
    m->controllers_offered = flag(c->controllers_offered);
    m->pad_modes_offered = flag(c->pad_modes_offered);
    m->hybrid_mode_offered = flag(c->hybrid_mode_offered);
    m->default_pad_mode = clamp_int(c->default_pad_mode, 0, 2);
    m->hide_controller_panel = flag(c->hide_controller_panel);
    m->aspect_mask = c->aspect_mask;
    m->window_size_offered = flag(c->window_size_offered);
    m->renderer_offered = flag(c->renderer_offered);
    m->supersampling_offered = flag(c->supersampling_offered);
    m->antialiasing_offered = flag(c->antialiasing_offered);
    m->texture_filter_offered = flag(c->texture_filter_offered);
    m->screen_model_offered = flag(c->screen_model_offered);
    m->frame_interp_offered = flag(c->frame_interp_offered);
    m->spu_hq_offered = flag(c->spu_hq_offered);
    m->skip_fmv_offered = flag(c->skip_fmv_offered);
    m->reserved1 = flag(c->reserved1);
    m->perspective_offered = flag(c->perspective_offered);
    m->bios_required = flag(c->bios_required);
    m->deadzone_offered = flag(c->deadzone_offered);
    m->media_noun = c->media_noun;
    m->language_names = c->language_names;
    m->language_count = list_count(c->language_names, c->language_count);
}

static void init_netplay_view(LauncherModel *m) {
    MirelLauncherCSettings &s = m->settings;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (!s.player_name[0] && np && np->get_player_name)
        launcher_copy_text(s.player_name, np->get_player_name(np->user_data));
    launcher_copy_text(m->np_name_edit, s.player_name);
    if (np && np->get_lobby_url) launcher_copy_text(m->np_lobby_url, np->get_lobby_url(np->user_data));
    if (s.player_name[0]) std::snprintf(m->np_host_name, sizeof m->np_host_name, "%s's Lobby", s.player_name);

    launcher_copy_text(m->np_host_port, "7777");
    launcher_copy_text(m->np_advertised_ip, "Detecting...");
    launcher_copy_text(m->np_join_host, "127.0.0.1");
    launcher_copy_text(m->np_join_port, "7777");
    m->np_selected = -1;
    m->np_input_delay = 2;
    m->np_host_size = clamp_int(m->max_players, 2, 8);
    m->np_lan_only = 1;
}

// A player's pad mode at start: the profile's list decides when it has one;
// otherwise hybrid only where offered, and a keyboard player plays the d-pad.
static void init_pad_modes(LauncherModel *m) {
    if (!m->controllers_offered) return;
    const LauncherSystemProfile *p = m->profile;
    MirelLauncherCSettings &s = m->settings;
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; i++) {
        const bool keyboard = s.player_source[i] == 1;
        if (!m->pad_modes_offered) {
            s.pad_mode[i] = keyboard && p->pad_mode_count == 0 ? 2 : m->default_pad_mode;
        } else if (p->pad_mode_count > 0) {
            if (!profile_has_mode(p, s.pad_mode[i])) s.pad_mode[i] = p->pad_modes[0].mode;
        } else if (keyboard) {
            s.pad_mode[i] = 2;
        } else if (s.pad_mode[i] <= 0) {
            s.pad_mode[i] = m->hybrid_mode_offered ? 0 : 1;
        } else if (s.pad_mode[i] > 2) {
            s.pad_mode[i] = 2;
        }
    }
}

static void init_tpaks(LauncherModel *m) {
    for (int slot = 0; slot < m->tpak_slots; slot++) launcher_model_inspect_tpak(m, slot);
}

static void init_aspect(LauncherModel *m) {
    MirelLauncherCSettings &s = m->settings;
    if (m->view_mode_count > 0) {
        s.aspect = clamp_int(s.aspect, 0, m->view_mode_count - 1);
    } else if (m->aspect_mask != 0) {
        if (s.aspect < 1) {
            s.aspect = 0;
        } else {
            const int wanted = std::min(s.aspect, 2);
            if (m->aspect_mask & (1 << wanted)) s.aspect = wanted;
            else s.aspect = (m->aspect_mask & 2) && s.aspect != 1 ? 1 : 0;
        }
    }
}

static bool interp_fps_known(int fps) {
    for (int v : kInterpFpsTable)
        if (v == fps) return true;
    return false;
}

static void init_offered_ranges(LauncherModel *m) {
    MirelLauncherCSettings &s = m->settings;
    s.display_layout = m->display_layout_count > 0 ? clamp_int(s.display_layout, 0, m->display_layout_count - 1) : 0;
    if (m->window_size_offered && s.window_width != 960 && s.window_width != 1280 && s.window_width != 1600 &&
        s.window_width != 1920)
        s.window_width = 960;
    if (m->renderer_offered) s.renderer = s.renderer != 0;
    if (m->supersampling_offered) s.supersampling = clamp_int(s.supersampling, 1, 4);
    if (m->screen_model_offered) {
        const int n = m->profile->screen_kind_names && m->profile->screen_kind_count > 0
                          ? m->profile->screen_kind_count
                          : 4;
        s.screen_kind = clamp_int(s.screen_kind, 0, n - 1);
    }
    if (m->texture_filter_offered) s.texture_filter = s.texture_filter != 0;
    if (m->frame_interp_offered && !interp_fps_known(s.interp_fps)) s.interp_fps = 0;
    if (m->language_count > 0) s.language = clamp_int(s.language, 0, m->language_count - 1);
    if (m->deadzone_offered) {
        const int v = s.deadzone_pct[0] < 0 ? 0 : s.deadzone_pct[0] / 5 * 5;
        s.deadzone_pct[0] = s.deadzone_pct[1] = clamp_int(v, 0, 50);
    }
}

static void init_pointer_and_motion(LauncherModel *m) {
    MirelLauncherCSettings &s = m->settings;
    if (m->mouse_offered) {
        if (!(s.mouse_sensitivity > 0.0f)) {
            s.player_source[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else {
            s.mouse_sensitivity = clamp_float(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (m->gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity > 0.0f ? clamp_float(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : clamp_int(s.ws_cells, 1, 16);
}

static void init_runtime_state(LauncherModel *m) {
    m->view = LAUNCHER_VIEW_DASHBOARD;
    m->result = LAUNCHER_MODEL_RUNNING;
    m->current_player = 0;
    m->setup_open = 0;
    m->toolchain_step_done = 1;
    m->toolchain_auto_download = 1;
    m->toolchain_ready = 0;
    m->toolchain_zip[0] = '\0';
    m->job_running = 0;
    m->job_anim = 0.0f;
    m->job_progress = -1.0f;
    m->job_title[0] = m->job_status[0] = m->job_error[0] = '\0';
    m->build_done = 0;
    m->relaunch_exe[0] = '\0';
}

static void init_netplay_autostart(LauncherModel *m, const MirelLauncherCConfig *c) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (!c || !c->netplay_autostart || !m->netplay_enabled || !np->in_lobby || !np->in_lobby(np->user_data)) return;
    m->np_listed = 1;
    m->view = LAUNCHER_VIEW_NETPLAY;
    launcher_copy_text(m->np_lan_endpoint, c->netplay_join_address);
    m->np_direct = flag(m->np_lan_endpoint[0] != '\0');
}

static void init_setup_wizard(LauncherModel *m, const MirelLauncherCConfig *c) {
    m->setup_open = flag(!m->has_rom || std::strcmp(m->rom_size_text, "--") == 0 ||
                         (m->bios_required && !m->bios_ok) || (c && c->force_setup));
    if (m->setup_open) {
        if (m->toolchain_offered) {
            const u8 present = flag(m->toolchain_present && m->toolchain_present());
            m->toolchain_ready = m->toolchain_step_done = present;
        } else {
            m->toolchain_ready = 1;
            m->toolchain_step_done = 1;
        }
    } else {
        m->toolchain_step_done = 1;
        m->toolchain_ready = flag(!m->toolchain_offered);
    }
}

static void seed_display_texts(LauncherModel *m) {
    const int n = std::min(m->profile->button_count, LAUNCHER_INPUTS);
    for (int i = 0; i < n; i++) {
        launcher_copy_text(m->key_labels[0][i], i < 12 ? kP1Defaults[i] : "(unbound)");
        launcher_copy_text(m->key_labels[1][i], "(unbound)");
        launcher_copy_text(m->pad_labels[0][i], "(unbound)");
        launcher_copy_text(m->pad_labels[1][i], "(unbound)");
    }
    for (auto &text : m->hotkey_texts) text[0] = '\0';
}

void launcher_model_init(LauncherModel *m, const MirelLauncherCSettings *settings, const MirelLauncherCConfig *c,
                         const char *rom_path) {
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    if (c) copy_config(m, c);
    else m->max_players = 2;
    if (!m->title) m->title = "Unknown Game";
    if (!m->region) m->region = "";
    if (!m->media_noun) m->media_noun = "ROM";

    if (settings) m->settings = *settings;
    MirelLauncherCSettings &s = m->settings;
    if (m->sharp_filter_offered) {
        s.linear_filter = s.linear_filter != 0;
        if (s.linear_filter) s.sharp_filter = 0;
    }
    std::memset(&s.netplay_session, 0, sizeof s.netplay_session);
    init_netplay_view(m);
    if (!m->adaptive_view_offered) s.adaptive_view = 0;
    // Both memory-card switches are kept as the host wrote them: forcing them on
    // here would undo a card the player switched off.

    m->profile = choose_profile(c, m);
    m->max_players = std::max(1, std::min(m->profile->player_limit, m->max_players));
    init_pad_modes(m);
    init_tpaks(m);
    init_aspect(m);
    init_offered_ranges(m);
    init_pointer_and_motion(m);
    if (settings) m->given = *settings;
    else m->given = m->settings;
    m->shown = m->settings;

    launcher_model_set_rom(m, rom_path);
    launcher_model_password_reload(m);
    for (int slot = 0; slot < 2; slot++)
        if (s.memcard_path[slot][0]) launcher_model_inspect_memcard(m, slot);

    init_runtime_state(m);
    if (!m->toolchain_offered) {
        m->toolchain_present = nullptr;
        m->toolchain_ensure = nullptr;
    }
    launcher_model_refresh_bios_status(m);
    init_netplay_autostart(m, c);
    init_setup_wizard(m, c);
    seed_display_texts(m);
}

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

void launcher_model_commit(const LauncherModel *m, MirelLauncherCSettings *out) {
    if (!m || !out) return;
    *out = m->settings;
    for (i32 MirelLauncherCSettings::*f : kSteppedFields)
        if (m->settings.*f == m->shown.*f) out->*f = m->given.*f;
    for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++)
        if (m->settings.deadzone_pct[p] == m->shown.deadzone_pct[p]) out->deadzone_pct[p] = m->given.deadzone_pct[p];
}

const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->rom_path : ""; }

const char *launcher_view_name(unsigned i) { return i < LAUNCHER_VIEW_COUNT ? kViewNames[i] : "?"; }
const char *launcher_hotkey_name(unsigned i) { return i < LAUNCHER_HOTKEYS ? kHotkeyNames[i] : "?"; }
const char *launcher_button_name(unsigned i) { return i < 12 ? kButtonNames[i] : "?"; }

void launcher_model_set_view(LauncherModel *m, unsigned view) {
    if (!m || view >= LAUNCHER_VIEW_COUNT) return;
    if (m->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY) m->np_listed = 0;
    m->view = (int)view;
}

void launcher_model_open_config(LauncherModel *m, int player) {
    if (!m) return;
    m->view = LAUNCHER_VIEW_CONTROLLER;
    m->current_player = clamp_int(player, 0, LAUNCHER_MAX_PLAYERS - 1);
}

void launcher_model_inspect_memcard(LauncherModel *m, int slot) {
    if (!m || slot < 0 || slot > 1 || !m->memcard_inspect || !m->settings.memcard_path[slot][0]) return;
    MirelLauncherCMemcard card;
    std::memset(&card, 0, sizeof card);
    if (!m->memcard_inspect(m->settings.memcard_path[slot], &card)) return;
    u16 mask = 0;
    for (int i = 0; i < 15; i++)
        if (card.block_used[i]) mask |= (u16)(1u << i);
    m->memcard_blocks[slot] = mask;
    m->memcard_formatted[slot] = flag(card.formatted);
    m->memcard_inspected[slot] = 1;
}
