// The launcher's entry points and the model's start (launcher_model_init): the
// console profile chosen for the host's configuration, the settings block
// checked against what is offered, then the ROM, password, memory cards,
// transfer paks and BIOS status through their modules. The only state kept
// across calls is the relaunch executable and the SDL shutdown choice;
// both belong to the thread that calls mirel_launcher_run_window, which runs the
// whole launcher (window, model, UI loop) and only its worker jobs elsewhere.
#include "launcher/launcher_ng_capi.h"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl2.h"
#include "launcher/launcher_saves.h"
#include "ui/launcher_backend.h"

// Runs one launcher session from the host's call to its result code. The host's configuration and
// settings are copied into a model, the settings are brought within what the profile and
// configuration allow, and the UI loop then works on that model alone. When it ends,
// launcher_entry_finish hands settings and path back only for a launch or relaunch. The record
// here outlives the session: the relaunch path is cleared at the start of each run and can be
// fetched afterwards, while the SDL choice has to be made before the run it should affect.
static struct {
    char relaunch_exe[512];
    int preserve_sdl;
} s_entry;

// ---- small helpers -------------------------------------------------------------------

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// A NaN fails both comparisons and comes back unchanged, so the callers' own "greater than 0" test
// is what keeps one out of the settings.
static float clamp_float(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
// Compares instead of casting: a host value of 256 cast to u8 would become 0, while this gives 1.
static u8 flag(int v) { return v != 0 ? 1 : 0; }

// A host list with a null array counts as empty.
static int list_count(const void *names, int count) { return names && count > 0 ? count : 0; }

// Row numbers in k_launcher_profiles, used when no system name decides.
enum { PROFILE_PSX = 0, PROFILE_SNES = 1 };

// ---- the profile ----------------------------------------------------------------------

// The names each row answers to, in the order the match walks them.
static const LauncherSystemProfile *profile_by_name(const char *name) {
    // The row is an index into k_launcher_profiles, so reordering that table means changing these
    // numbers too.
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
    // The whole name must match, ignoring case, so "nintendo" finds row 5 and cannot catch
    // "Nintendo 64", which is row 2.
    for (const Alias &a : k_aliases)
        if (strcasecmp(name, a.name) == 0) return &k_launcher_profiles[a.row];
    return nullptr;
}

// A recognised system name wins. Without one, a single offered feature from the list below is
// enough to select the PlayStation row, and none of them gives the SNES row. The flags are read
// from the model, so copy_config must have run first.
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
    // Strings, lists and callbacks are taken over as pointers, not copied, so the host must keep
    // them alive for as long as the model is used.
    m->title = c->title;
    m->region = c->region;
    m->system_name = c->system_name;
    m->widescreen_offered = flag(c->widescreen_offered);
    m->msu1_offered = flag(c->msu1_offered);
    m->msu1_patch_hint = c->msu1_patch_hint;
    m->msu1_patch_path = c->msu1_patch_path;
    // Only a null path means no SRAM; an empty string still sets the flag.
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
    // Bounds the slot numbers that init_tpaks later passes on to 0..3.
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
    // Enabled only when the callbacks exist as well, so code that has checked this flag may use
    // m->netplay without a null test. The pointer itself is kept even when netplay is not offered,
    // and init_netplay_view still asks it for a name and lobby address.
    m->netplay_enabled = flag(c->netplay_offered && c->netplay);
    m->netplay = c->netplay;
    m->mods = c->mods;
    m->view_mode_names = c->view_mode_names;
    m->view_mode_count = list_count(c->view_mode_names, c->view_mode_count);
    m->adaptive_view_offered = flag(c->adaptive_view_offered);
    m->display_layout_names = c->display_layout_names;
    m->display_layout_count = list_count(c->display_layout_names, c->display_layout_count);
    // Zero means the host did not say and gives 2; a negative count becomes 1. launcher_model_init
    // lowers the result further to the profile's limit.
    m->max_players = c->max_players == 0 ? 2 : clamp_int(c->max_players, 1, LAUNCHER_MAX_PLAYERS);
    m->expected_crc32 = c->expected_crc32;
    m->has_expected_crc32 = flag(c->has_expected_crc32);
    m->expected_sha256 = c->expected_sha256;
    // Without the array the count is forced to 0, so a loop over the count never reaches a null
    // pointer.
    m->expected_sha256_count = c->expected_sha256 ? c->expected_sha256_count : 0;
    m->expected_sha1 = c->expected_sha1;
    m->expected_sha1_count = c->expected_sha1 ? c->expected_sha1_count : 0;
    m->controllers_offered = flag(c->controllers_offered);
    m->pad_modes_offered = flag(c->pad_modes_offered);
    m->hybrid_mode_offered = flag(c->hybrid_mode_offered);
    m->default_pad_mode = clamp_int(c->default_pad_mode, 0, 2);
    m->hide_controller_panel = flag(c->hide_controller_panel);
    // Kept as a bit mask, not a flag: init_aspect tests bit 1 and bit 2 separately.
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
    // The name saved in the settings wins; the callback is asked only when that is empty.
    if (!s.player_name[0] && np && np->get_player_name)
        launcher_copy_text(s.player_name, np->get_player_name(np->user_data));
    launcher_copy_text(m->np_name_edit, s.player_name);
    if (np && np->get_lobby_url) launcher_copy_text(m->np_lobby_url, np->get_lobby_url(np->user_data));
    // With no name the lobby title stays empty, as the model was zeroed before.
    if (s.player_name[0]) std::snprintf(m->np_host_name, sizeof m->np_host_name, "%s's Lobby", s.player_name);

    launcher_copy_text(m->np_host_port, "7777");
    launcher_copy_text(m->np_advertised_ip, "Detecting...");
    launcher_copy_text(m->np_join_host, "127.0.0.1");
    launcher_copy_text(m->np_join_port, "7777");
    m->np_selected = -1;
    m->np_input_delay = 2;
    // At least 2 even for a one-player game, and at most 8.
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
            // With no choice offered, the saved mode is overwritten by the host's default, except
            // that a keyboard player gets 2 when the profile lists no modes.
            s.pad_mode[i] = keyboard && p->pad_mode_count == 0 ? 2 : m->default_pad_mode;
        } else if (p->pad_mode_count > 0) {
            // A saved mode the profile lists is kept; any other is replaced by the first listed
            // one.
            if (!profile_has_mode(p, s.pad_mode[i])) s.pad_mode[i] = p->pad_modes[0].mode;
        } else if (keyboard) {
            s.pad_mode[i] = 2;
        } else if (s.pad_mode[i] <= 0) {
            // A saved 0 survives only where hybrid is offered; elsewhere 0 and negative values
            // become 1.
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
    // A list of view modes takes precedence and makes the aspect an index into it. Otherwise the
    // mask decides, and with neither the saved aspect is left as it is.
    if (m->view_mode_count > 0) {
        s.aspect = clamp_int(s.aspect, 0, m->view_mode_count - 1);
    } else if (m->aspect_mask != 0) {
        if (s.aspect < 1) {
            s.aspect = 0;
        } else {
            // Values above 2 count as 2. If that bit is missing, the choice falls back to 1 when
            // bit 1 is offered, else to 0: aspect 2 with mask 2 becomes 1, while aspect 1 with
            // mask 4 becomes 0.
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

// Brings saved values into the offered ranges before they are shown. Apart from the display
// layout, which is reset to 0 without a list, a setting that is not offered is left alone, so the
// host gets its own value back.
static void init_offered_ranges(LauncherModel *m) {
    MirelLauncherCSettings &s = m->settings;
    s.display_layout = m->display_layout_count > 0 ? clamp_int(s.display_layout, 0, m->display_layout_count - 1) : 0;
    if (m->window_size_offered && s.window_width != 960 && s.window_width != 1280 && s.window_width != 1600 &&
        s.window_width != 1920)
        s.window_width = 960;
    if (m->renderer_offered) s.renderer = s.renderer != 0;
    if (m->supersampling_offered) s.supersampling = clamp_int(s.supersampling, 1, 4);
    if (m->screen_model_offered) {
        // A profile without its own screen names is treated as having four kinds.
        const int n = m->profile->screen_kind_names && m->profile->screen_kind_count > 0
                          ? m->profile->screen_kind_count
                          : 4;
        s.screen_kind = clamp_int(s.screen_kind, 0, n - 1);
    }
    if (m->texture_filter_offered) s.texture_filter = s.texture_filter != 0;
    if (m->frame_interp_offered && !interp_fps_known(s.interp_fps)) s.interp_fps = 0;
    if (m->language_count > 0) s.language = clamp_int(s.language, 0, m->language_count - 1);
    if (m->deadzone_offered) {
        // Rounds down to a step of 5 and caps at 50: 17 becomes 15, and 63 becomes 60 and then 50.
        // Both entries take the first one's value, so a different second value is dropped.
        const int v = s.deadzone_pct[0] < 0 ? 0 : s.deadzone_pct[0] / 5 * 5;
        s.deadzone_pct[0] = s.deadzone_pct[1] = clamp_int(v, 0, 50);
    }
}

static void init_pointer_and_motion(LauncherModel *m) {
    MirelLauncherCSettings &s = m->settings;
    if (m->mouse_offered) {
        // Written as a negated test so that NaN is caught along with 0 and negatives. Such a
        // sensitivity is taken as a mouse never set up, and the whole group gets its defaults,
        // player 0's input source included; a positive one is only clamped and the other mouse
        // settings are kept.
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
    // Zero stands for unset and gives 8; other values are clamped, so -3 becomes 1 and 40 becomes
    // 16.
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : clamp_int(s.ws_cells, 1, 16);
}

// Must run before init_netplay_autostart and init_setup_wizard, which replace the view and
// toolchain values set here.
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
    // The enabled flag guarantees that np is not null, so it has to be tested before np->in_lobby.
    // The netplay view then opens only if the host reports that it is already in a lobby.
    if (!c || !c->netplay_autostart || !m->netplay_enabled || !np->in_lobby || !np->in_lobby(np->user_data)) return;
    m->np_listed = 1;
    m->view = LAUNCHER_VIEW_NETPLAY;
    launcher_copy_text(m->np_lan_endpoint, c->netplay_join_address);
    // A join address means a direct connection; an empty one leaves the flag at 0.
    m->np_direct = flag(m->np_lan_endpoint[0] != '\0');
}

static void init_setup_wizard(LauncherModel *m, const MirelLauncherCConfig *c) {
    // Opens the wizard when there is no ROM, when its size text is "--", when a required BIOS is
    // not accepted, or when the host forces it. These fields come from launcher_model_set_rom and
    // launcher_model_refresh_bios_status, so both must have run.
    m->setup_open = flag(!m->has_rom || std::strcmp(m->rom_size_text, "--") == 0 ||
                         (m->bios_required && !m->bios_ok) || (c && c->force_setup));
    if (m->setup_open) {
        if (m->toolchain_offered) {
            // The host is asked about the toolchain only when the wizard opens. A missing callback
            // counts as absent, which leaves the toolchain step still to be done.
            const u8 present = flag(m->toolchain_present && m->toolchain_present());
            m->toolchain_ready = m->toolchain_step_done = present;
        } else {
            m->toolchain_ready = 1;
            m->toolchain_step_done = 1;
        }
    } else {
        m->toolchain_step_done = 1;
        // With the wizard closed, an offered toolchain is marked not ready without asking the
        // host.
        m->toolchain_ready = flag(!m->toolchain_offered);
    }
}

static void seed_display_texts(LauncherModel *m) {
    // Bounded by both the profile's button count and the size of the label arrays.
    const int n = std::min(m->profile->button_count, LAUNCHER_INPUTS);
    for (int i = 0; i < n; i++) {
        // Only the first twelve inputs of player 0's keyboard have default texts. In a window run
        // launcher_binds_load comes after this, so these labels are what stands before bindings
        // are loaded.
        launcher_copy_text(m->key_labels[0][i], i < 12 ? kP1Defaults[i] : "(unbound)");
        launcher_copy_text(m->key_labels[1][i], "(unbound)");
        launcher_copy_text(m->pad_labels[0][i], "(unbound)");
        launcher_copy_text(m->pad_labels[1][i], "(unbound)");
    }
    for (auto &text : m->hotkey_texts) text[0] = '\0';
}

// Builds the model in a fixed order: configuration, settings, profile, the checks that depend on
// the profile, then the media, and last the wizard, which depends on the media results. A null
// configuration or settings block is allowed.
void launcher_model_init(LauncherModel *m, const MirelLauncherCSettings *settings, const MirelLauncherCConfig *c,
                         const char *rom_path) {
    if (!m) return;
    // Every field not set below starts as zero or null, and the clearing is only valid while
    // LauncherModel stays plain data without constructors of its own.
    std::memset(m, 0, sizeof *m);
    if (c) copy_config(m, c);
    else m->max_players = 2;
    if (!m->title) m->title = "Unknown Game";
    if (!m->region) m->region = "";
    if (!m->media_noun) m->media_noun = "ROM";

    // Work goes on in a copy, so the corrections below do not reach the host's block until
    // launcher_model_commit.
    if (settings) m->settings = *settings;
    MirelLauncherCSettings &s = m->settings;
    if (m->sharp_filter_offered) {
        s.linear_filter = s.linear_filter != 0;
        // The two filters exclude each other, and linear wins when both were saved as on.
        if (s.linear_filter) s.sharp_filter = 0;
    }
    // Session data left in the host's block from an earlier game must not carry over into this
    // run.
    std::memset(&s.netplay_session, 0, sizeof s.netplay_session);
    init_netplay_view(m);
    if (!m->adaptive_view_offered) s.adaptive_view = 0;
    // Both memory-card switches are kept as the host wrote them: forcing them on
    // here would undo a card the player switched off.

    m->profile = choose_profile(c, m);
    // The profile's limit can only lower the count, and the result is at least 1 even if that
    // limit is 0.
    m->max_players = std::max(1, std::min(m->profile->player_limit, m->max_players));
    init_pad_modes(m);
    init_tpaks(m);
    init_aspect(m);
    init_offered_ranges(m);
    init_pointer_and_motion(m);
    // "given" keeps the host's block exactly as received, while "shown" below holds it after the
    // corrections; the two can therefore differ before the player has touched anything. Without a
    // host block both hold the corrected values. Both are taken before the ROM and memory cards
    // are loaded.
    if (settings) m->given = *settings;
    else m->given = m->settings;
    m->shown = m->settings;

    launcher_model_set_rom(m, rom_path);
    launcher_model_password_reload(m);
    for (int slot = 0; slot < 2; slot++)
        if (s.memcard_path[slot][0]) launcher_model_inspect_memcard(m, slot);

    init_runtime_state(m);
    // Removing the callbacks means that a later null test on them is enough, without checking the
    // offered flag again.
    if (!m->toolchain_offered) {
        m->toolchain_present = nullptr;
        m->toolchain_ensure = nullptr;
    }
    launcher_model_refresh_bios_status(m);
    init_netplay_autostart(m, c);
    init_setup_wizard(m, c);
    seed_display_texts(m);
}

// ---- entry points --------------------------------------------------------------------

int mirel_launcher_run_window(const char *title, MirelLauncherCSettings *settings, const MirelLauncherCConfig *config,
                              const void *, const char *rom_path, char *out_path, size_t out_size) {
    // Clears the path of an earlier run, so mirel_launcher_relaunch_exe cannot report it after
    // this one.
    s_entry.relaunch_exe[0] = '\0';
    launcher_boot_timing_mark("mui:run_window:enter");
    const LauncherTheme theme = launcher_theme_for_system(config ? config->system_id : nullptr);
    // The fonts take about as long to rasterise as the window takes to open:
    // they are prepared meanwhile, for the pixel ratio the window will have
    // (the forced scale, else 1; a different one rebuilds them on the first
    // frame). A video driver without windows would only waste the work.
    const char *driver = SDL_GetCurrentVideoDriver();
    // A null driver means SDL video is not initialised yet, not that there will be no window, so
    // the fonts are prepared in that case too.
    if (!driver || (std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0)) {
        const float forced = launcher_platform_forced_scale();
        launcher_backend_prepare_fonts(theme, forced > 0.0f ? forced : 1.0f);
    }
    LauncherPlatform platform;
    // Passed on before the window opens, so the choice already holds if opening fails.
    launcher_platform_set_quit_sdl(!s_entry.preserve_sdl);
    if (!launcher_platform_open(&platform, title ? title : "Launcher", 1100, 880)) {
        // No UI loop will take up the prepared fonts, so they are dropped before returning.
        launcher_backend_discard_fonts();
        return LAUNCHER_RESULT_NO_WINDOW;
    }
    // The model is large (every binding text of eight players): it lives on the heap.
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings, config, rom_path);
    // Must follow launcher_model_init, which zeroes the whole model and would wipe loaded
    // bindings.
    launcher_binds_load(model.get(), config ? config->config_ini_path : nullptr,
                        config ? config->keybinds_path : nullptr);
    launcher_boot_timing_mark("mui:model+binds_ready");
    const int result = launcher_backend_run(&platform, model.get(), &theme);
    // Jobs run on other threads, so they have to end before the platform closes and before the
    // model is freed on return.
    launcher_jobs_wait();
    launcher_platform_close(&platform);
    // The model is still alive here: the result, including the relaunch path copied into s_entry,
    // is worked out before its destructor runs.
    return launcher_entry_finish(model.get(), result, settings, rom_path, out_path, out_size);
}

int launcher_entry_finish(const LauncherModel *model, int result, MirelLauncherCSettings *settings,
                          const char *rom_path, char *out_path, size_t out_size) {
    // Any other result ends here, before the commit, so a closed launcher leaves the host's
    // settings and path buffer unchanged.
    if (result != LAUNCHER_MODEL_LAUNCH && result != LAUNCHER_MODEL_RELAUNCH) return LAUNCHER_RESULT_CLOSED;
    launcher_model_commit(model, settings);
    if (out_path && out_size) {
        // The path in the model comes first, then the one the host passed in, then an empty
        // string.
        const char *chosen = model && model->rom_path[0] ? model->rom_path : rom_path ? rom_path : "";
        // A path that does not fit is not handed back cut short: the host would
        // take the shorter text for the player's choice.
        if (std::strlen(chosen) >= out_size) {
            std::fprintf(stderr, "launcher: chosen path of %zu bytes does not fit the host's %zu-byte buffer; not returned\n",
                         std::strlen(chosen), out_size);
            chosen = "";
        }
        std::snprintf(out_path, out_size, "%s", chosen);
    }
    if (result == LAUNCHER_MODEL_LAUNCH) return LAUNCHER_RESULT_LAUNCH;
    // Copied out because the model is gone once the host asks. With no path set the record stays
    // empty, and mirel_launcher_relaunch_exe then returns 0.
    if (model && model->relaunch_exe[0]) launcher_copy_text(s_entry.relaunch_exe, model->relaunch_exe);
    return LAUNCHER_RESULT_RELAUNCH;
}

// Returns 1 only when the full path was copied. With nothing stored the buffer is not touched,
// whereas a path that is too long empties it. Reading does not clear the record, so a second call
// gives the same answer until the next run.
int mirel_launcher_relaunch_exe(char *buf, size_t size) {
    if (!buf || size == 0 || !s_entry.relaunch_exe[0]) return 0;
    // A cut path would start another program: one that does not fit is not given.
    if (std::strlen(s_entry.relaunch_exe) >= size) {
        buf[0] = '\0';
        return 0;
    }
    std::snprintf(buf, size, "%s", s_entry.relaunch_exe);
    return 1;
}

// Read when mirel_launcher_run_window sets up the platform, so a call made later affects only the
// next run. The value stays in force for all following runs.
void mirel_launcher_set_preserve_sdl(int preserve) { s_entry.preserve_sdl = preserve != 0; }

int launcher_entry_preserve_sdl() { return s_entry.preserve_sdl; }
