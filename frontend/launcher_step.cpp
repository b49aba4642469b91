// The launcher step, once at start-up on the main thread, before the BIOS and
// disc are resolved. The three records live only for this step; the launcher's
// window and its graphics context are its own and gone when it returns. Texts
// travel in fixed 512-byte fields: one that does not fit is not handed over at
// all, so a cut-off path can never come back as the player's choice.
#include "frontend/launcher_step.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "frontend/paths.h"
#include "frontend/startup_options.h"

namespace fs = std::filesystem;

// Stands in wherever a stored dead zone is negative, meaning unset; the percentage shown and the
// settings record both fall back to it.
static constexpr i32 k_default_deadzone = 12000;
// Room for the disc path the launcher returns, terminator included, so a path of up to 1023 bytes
// can come back.
static constexpr size_t k_result_bytes = 1024;

// Maps a window width to a preset from 1 to 4. Widths from 640 to 1279 divide by 320 and round
// down, so 640 gives 2 and both 960 and 1279 give 3. Anything narrower, zero and negative widths
// included, gives 1.
int launcher_window_preset(i32 win_w) {
    if (win_w >= 1280) return 4;
    if (win_w >= 640) return win_w / 320;
    return 1;
}

// Both ways to the nearest: a percentage taken back and shown again is the same
// percentage.
i32 launcher_deadzone_percent(i32 deadzone) {
    // A negative value counts as the default. Adding half the divisor before dividing rounds to
    // the nearest: 12000 gives (2400000 + 32767) / 65534 = 37, and the full 32767 gives 100.
    const i64 d = deadzone < 0 ? k_default_deadzone : deadzone;
    return (i32)((d * 200 + 32767) / (2 * 32767));
}

// Clamps to 0..100 first, so the result stays within 0..32767. 37 gives (2424758 + 100) / 200 =
// 12124, which shows as 37 again but is not the 12000 it may have started from; launcher_read_back
// therefore converts only a percentage that changed.
i32 launcher_deadzone_from_percent(i32 percent) {
    const i64 p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    return (i32)((p * 2 * 32767 + 100) / 200);
}

// A region that is already known wins. Otherwise the label comes from the serial's prefix in any
// letter case, so "slus-00001" gives "(USA)"; an id under three characters or with an unlisted
// prefix gives an empty label, which launcher_fill_config hands over as null.
std::string launcher_region_label(const std::string &region, const std::string &game_id) {
    if (!region.empty()) return region;
    if (game_id.size() < 3) return {};
    std::string up = game_id;
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char &c : up) c = (char)std::toupper((unsigned char)c);
    const std::string f4 = up.substr(0, 4), f3 = up.substr(0, 3);
    if (f4 == "SCUS" || f4 == "SLUS" || f3 == "LSP") return "(USA)";
    if (f4 == "SCES" || f4 == "SLES") return "(Europe)";
    if (f4 == "SCPS" || f4 == "SLPS" || f4 == "SLPM") return "(Japan)";
    return {};
}

std::string launcher_window_title(const std::string &game_name) {
    // The three escaped bytes are an em dash in UTF-8.
    return (game_name.empty() ? std::string("PSX") : game_name) + " \xE2\x80\x94 Launcher";
}

static bool is_16_9(i32 num, i32 den) { return num == 16 && den == 9; }
// Cross-multiplied in 64 bits, so equal ratios such as 7:3 and 42:18 count too and large terms
// cannot overflow. The 16:9 test above accepts just the literal pair.
static bool is_21_9(i32 num, i32 den) { return (i64)num * 9 == (i64)den * 21; }

// Each has_ flag marks its value as present. Values that always exist are flagged unconditionally,
// while the BIOS, disc and card paths are flagged only when non-empty, so an unset path stays
// absent from the record.
TolvaneV4::UserSettings launcher_settings_record(const StartupOptions &o) {
    const HostSettings &h = o.host;
    TolvaneV4::UserSettings s;
    s.has_renderer = true, s.renderer = (u32)h.renderer;
    s.has_supersampling = true, s.supersampling = (u32)h.scale;
    s.has_window_width = true, s.window_width = (u32)h.win_w;
    s.has_antialiasing = true, s.antialiasing = h.aa != 0;
    s.has_texture_filtering = true, s.texture_filtering = (u32)h.texfilter;
    s.has_crt_filter = true, s.crt_filter = (u32)h.screen;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = h.auto_skip_fmv != 0;
    s.has_turbo_loads = true, s.turbo_loads = h.turbo_loads != 0;
    s.has_fast_boot = true, s.fast_boot = o.fast_boot;
    s.has_bios_hle = true, s.bios_hle = o.bios_hle;
    s.has_fullscreen = true, s.fullscreen = h.fullscreen != 0;
    s.has_frame_interpolation = true, s.frame_interpolation = h.frame_interpolation != 0;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = h.frame_interpolation_fps;
    s.has_skip_launcher = true, s.skip_launcher = o.skip_launcher;
    s.has_aspect_ratio = true, s.aspect_num = h.aspect_num, s.aspect_den = h.aspect_den;
    s.has_spu_hq = true, s.spu_hq = h.audio_spu_hq != 0;
    s.has_volume = true, s.volume = (u32)h.audio_volume;
    s.has_sample_rate = true, s.sample_rate = (u32)h.audio_rate;
    if (!o.bios_path.empty()) s.has_bios_path = true, s.bios_path = o.bios_path;
    if (!o.disc_path.empty()) s.has_disc_path = true, s.disc_path = o.disc_path;
    s.has_memcard_dir = true, s.memcard_dir = o.state_dir;
    if (!o.card1_path.empty()) s.has_card1 = true, s.card1 = o.card1_path;
    if (!o.card2_path.empty()) s.has_card2 = true, s.card2 = o.card2_path;
    s.has_enable1 = true, s.enable1 = o.card1_enabled;
    s.has_enable2 = true, s.enable2 = o.card2_enabled;
    s.has_language = true, s.language = o.language;
    s.has_p1_device = true, s.p1_device = o.p1_device;
    s.has_p2_device = true, s.p2_device = o.p2_device;
    s.has_p1_mode = true, s.p1_mode = o.p1_pad_mode;
    s.has_p2_mode = true, s.p2_mode = o.p2_pad_mode;
    s.has_deadzone = true, s.deadzone = (u32)(o.deadzone < 0 ? k_default_deadzone : o.deadzone);
    return s;
}

// Any text other than the two fixed words counts as a controller, which is how a GUID gets kind 2.
static i32 device_kind(const std::string &device) {
    if (device == "keyboard") return 1;
    if (device == "none") return 0;
    return 2;
}

// Copies text into a launcher field when it fits with its terminator; else the
// field stays empty and the player is told.
static void put_text_field(char (&field)[LAUNCHER_TEXT_FIELD], const std::string &text, const char *what) {
    // Clearing first supplies the terminator and leaves the field empty on refusal.
    std::memset(field, 0, sizeof field);
    // Equality is refused as well, since the terminator needs the last byte: 511 bytes fit, 512 do
    // not.
    if (text.size() >= sizeof field) {
        std::fprintf(stderr, "tolvane: %s of %zu bytes does not fit the launcher's field (at most %d); not shown there\n",
                     what, text.size(), LAUNCHER_TEXT_FIELD - 1);
        return;
    }
    std::memcpy(field, text.data(), text.size());
}

static std::string get_text_field(const char (&field)[LAUNCHER_TEXT_FIELD]) {
    // The bounded length keeps the read inside the field even if no terminator came back.
    return std::string(field, strnlen(field, sizeof field));
}

// Most values come from the record, but the texts, card switches and language list come from the
// options. Both must describe the same state, so the record should be freshly built from these
// options, as launcher_step does.
void launcher_fill_settings_block(const TolvaneV4::UserSettings &rec, const StartupOptions &o,
                                  MirelLauncherCSettings *b) {
    std::memset(b, 0, sizeof *b);
    const bool wide = is_16_9(rec.aspect_num, rec.aspect_den);
    b->header = LAUNCHER_SETTINGS_LAYOUT;
    // The preset is derived for display; the exact width travels separately in window_width, and
    // that is the one read back.
    b->window_scale = launcher_window_preset((i32)rec.window_width);
    b->fullscreen = rec.fullscreen;
    b->linear_filter = rec.texture_filtering != 0;
    b->widescreen = b->widescreen_copy = wide;
    b->host_flag = 1;
    b->audio_rate = (i32)rec.sample_rate;
    b->volume = (i32)rec.volume;
    b->player_source[0] = device_kind(rec.p1_device);
    b->player_source[1] = device_kind(rec.p2_device);
    b->deadzone_pct[0] = b->deadzone_pct[1] = launcher_deadzone_percent((i32)rec.deadzone);
    b->skip_launcher = rec.skip_launcher;
    b->pad_mode[0] = rec.p1_mode;
    b->pad_mode[1] = rec.p2_mode;
    b->aspect = is_21_9(rec.aspect_num, rec.aspect_den) ? 2 : wide ? 1 : 0;
    b->window_width = (i32)rec.window_width;
    b->renderer = (i32)rec.renderer;
    b->supersampling = (i32)rec.supersampling;
    b->antialiasing = rec.antialiasing;
    b->texture_filter = (i32)rec.texture_filtering;
    b->screen_kind = (i32)rec.crt_filter;
    b->frame_interp = rec.frame_interpolation;
    b->interp_fps = rec.frame_interpolation_fps;
    b->spu_hq = rec.spu_hq;
    b->skip_fmv = rec.auto_skip_fmv;
    b->turbo_loads = rec.turbo_loads;
    // The block carries an index into the language list, not a code. A code that is not listed
    // shows the first entry.
    b->language = 0;
    for (size_t i = 0; i < o.languages.size(); i++)
        if (o.languages[i].code == rec.language) {
            b->language = (i32)i;
            break;
        }
    put_text_field(b->bios_path, o.bios_path, "BIOS path");
    // With no card chosen, the default file in the state directory is shown. After a launch that
    // path comes back as a non-empty field and so becomes the explicit card path.
    put_text_field(b->memcard_path[0], (o.card1_path.empty() ? o.state_dir / "card1.mcd" : o.card1_path).string(),
                   "memory card 1 path");
    put_text_field(b->memcard_path[1], (o.card2_path.empty() ? o.state_dir / "card2.mcd" : o.card2_path).string(),
                   "memory card 2 path");
    b->memcard_enabled[0] = o.card1_enabled;
    b->memcard_enabled[1] = o.card2_enabled;
}

// The record receives pointers, not copies: into title, region, labels and the label strings
// inside the options. All of them must stay alive and unmodified until the launcher returns.
void launcher_fill_config(const StartupOptions &o, MirelLauncherCConfig *c, std::vector<const char *> *labels,
                          std::string *title, std::string *region) {
    std::memset(c, 0, sizeof *c);
    // Must come before the game's own values, because the profile also sets the pad mode, hybrid
    // and aspect fields that are overwritten below.
    launcher_profile_apply(c, "psx");
    *title = o.game_name;
    *region = launcher_region_label(o.game_region, o.game_id);
    c->title = title->empty() ? nullptr : title->c_str();
    c->region = region->empty() ? nullptr : region->c_str();
    c->widescreen_offered = o.ws_offer;
    c->max_players = o.players;
    c->pad_modes_offered = !o.lock_mode;
    c->hybrid_mode_offered = o.allow_hybrid;
    c->default_pad_mode = o.p1_pad_mode;
    c->hide_controller_panel = o.lock_device;
    // Bit 1 is 4:3 and is always offered, 2 is 16:9 and 4 is 21:9; a game offering both wide
    // shapes gives 7.
    c->aspect_mask = 1 | (o.ws_offer ? 2 : 0) | (o.ws_offer_ultrawide ? 4 : 0);
    labels->clear();
    for (const auto &lang : o.languages) labels->push_back(lang.label.c_str());
    if (!labels->empty()) {
        // Taken after the last push_back, since a growing vector moves its storage.
        c->language_names = labels->data();
        c->language_count = (i32)labels->size();
    }
}

void launcher_read_back(const MirelLauncherCSettings &b, const char *result, size_t result_size,
                        TolvaneV4::UserSettings &rec, const StartupOptions &o) {
    // A length equal to the buffer size means no terminator was found, so the text may be cut off
    // and is ignored. A null or empty result leaves the record's disc alone.
    const size_t result_len = result ? strnlen(result, result_size) : 0;
    if (result_len > 0 && result_len < result_size) {
        rec.has_disc_path = true;
        rec.disc_path = std::string(result, result_len);
    }
    rec.fullscreen = b.fullscreen != 0;
    // Only kinds 1 and 0 have a fixed text. Any other kind leaves the device text as it is,
    // because the block has no room for a GUID.
    if (b.player_source[0] == 1) rec.p1_device = "keyboard";
    else if (b.player_source[0] == 0) rec.p1_device = "none";
    if (b.player_source[1] == 1) rec.p2_device = "keyboard";
    else if (b.player_source[1] == 0) rec.p2_device = "none";
    // The dead zone travels as a percentage: one that comes back as it went keeps
    // the exact value it stood for.
    if (b.deadzone_pct[0] != launcher_deadzone_percent((i32)rec.deadzone))
        rec.deadzone = (u32)launcher_deadzone_from_percent(b.deadzone_pct[0]);
    // A volume or sample rate outside its range is dropped and the record's earlier value stays.
    if (b.volume >= 0 && b.volume <= 100) rec.volume = (u32)b.volume;
    if (b.audio_rate >= 8000 && b.audio_rate <= 192000) rec.sample_rate = (u32)b.audio_rate;
    rec.skip_launcher = b.skip_launcher != 0;
    rec.p1_mode = b.pad_mode[0];
    rec.p2_mode = b.pad_mode[1];
    if (b.aspect == 1) rec.aspect_num = 16, rec.aspect_den = 9;
    else if (b.aspect == 2) rec.aspect_num = 21, rec.aspect_den = 9;
    else rec.aspect_num = 4, rec.aspect_den = 3;
    rec.window_width = (u32)b.window_width;
    rec.renderer = (u32)b.renderer;
    rec.supersampling = (u32)b.supersampling;
    rec.antialiasing = b.antialiasing != 0;
    rec.texture_filtering = b.texture_filter != 0;
    rec.crt_filter = (u32)b.screen_kind;
    rec.frame_interpolation = b.frame_interp != 0;
    rec.frame_interpolation_fps = b.interp_fps;
    rec.spu_hq = b.spu_hq != 0;
    rec.auto_skip_fmv = b.skip_fmv != 0;
    rec.turbo_loads = b.turbo_loads != 0;
    // The index is checked against the list before use; with an empty list the language code stays
    // unchanged.
    if (b.language >= 0 && (size_t)b.language < o.languages.size())
        rec.language = o.languages[(size_t)b.language].code;
    const std::string bios = get_text_field(b.bios_path);
    // An empty field means no change, not a cleared path. This is what preserves a path that was
    // too long for put_text_field to show.
    if (!bios.empty()) rec.has_bios_path = true, rec.bios_path = bios;
    const std::string card1 = get_text_field(b.memcard_path[0]), card2 = get_text_field(b.memcard_path[1]);
    if (!card1.empty()) rec.has_card1 = true, rec.card1 = card1;
    if (!card2.empty()) rec.has_card2 = true, rec.card2 = card2;
    rec.enable1 = b.memcard_enabled[0] != 0;
    rec.enable2 = b.memcard_enabled[1] != 0;
}

void launcher_apply_record(const TolvaneV4::UserSettings &rec, StartupOptions &o) {
    HostSettings &h = o.host;
    h.renderer = (i32)rec.renderer;
    h.scale = (i32)rec.supersampling;
    h.aa = rec.antialiasing;
    h.texfilter = (i32)rec.texture_filtering;
    h.screen = (i32)rec.crt_filter;
    h.auto_skip_fmv = rec.auto_skip_fmv;
    h.turbo_loads = rec.turbo_loads;
    h.fullscreen = rec.fullscreen;
    h.frame_interpolation = rec.frame_interpolation;
    h.frame_interpolation_fps = rec.frame_interpolation_fps;
    h.aspect_num = rec.aspect_num;
    h.aspect_den = rec.aspect_den;
    h.audio_spu_hq = rec.spu_hq;
    h.audio_volume = (i32)rec.volume;
    h.audio_rate = (i32)rec.sample_rate;
    // Compared first, so that the origin changes to the launcher only when the player really
    // picked another BIOS.
    if (rec.has_bios_path && rec.bios_path.string() != o.bios_path) {
        o.bios_path = rec.bios_path.string();
        o.bios_origin = k_origin_launcher;
    }
    // The player's pick boots, whatever --disc named.
    if (rec.has_disc_path && rec.disc_path != o.disc_path) {
        o.disc_path = rec.disc_path;
        o.disc_origin = k_origin_launcher;
        // Without this the command-line disc would remain set beside the new choice.
        o.cli_disc.reset();
    }
    o.card1_enabled = rec.enable1;
    o.card2_enabled = rec.enable2;
    if (rec.has_card1) o.card1_path = rec.card1;
    if (rec.has_card2) o.card2_path = rec.card2;
    if (rec.has_language) o.language = rec.language;
    o.p1_device = rec.p1_device;
    o.p2_device = rec.p2_device;
    o.p1_pad_mode = rec.p1_mode;
    o.p2_pad_mode = rec.p2_mode;
    o.deadzone = (i32)rec.deadzone;
    h.win_w = (i32)rec.window_width;
}

int launcher_step(StartupOptions &o, const char *first_arg) {
    // Without video or controller support there is no launcher, and start-up continues with its
    // options untouched.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return LAUNCHER_STEP_CONTINUE;

    TolvaneV4::UserSettings rec = launcher_settings_record(o);
    MirelLauncherCSettings block;
    launcher_fill_settings_block(rec, o, &block);
    MirelLauncherCConfig config;
    std::vector<const char *> labels;
    std::string title, region;
    launcher_fill_config(o, &config, &labels, &title, &region);

    // The callbacks read these globals while the window runs, so they must be set before it opens.
    // The first argument is kept as a bare pointer and has to outlive the run.
    g_lnch_expected_serial = o.game_id;
    g_lnch_expected_crc = o.disc_crc;
    g_lnch_has_crc = o.has_disc_crc;
    g_lnch_first_arg = first_arg;

    // The launcher's bindings and hotkeys live where the runtime reads them:
    // beside the executable, whatever the working directory.
    const fs::path exe_dir = exe_dir_from_argv(first_arg);
    // Named strings, because the configuration keeps pointers to their text until the launcher
    // returns.
    const std::string keybinds = (exe_dir / "keybinds.ini").string();
    const std::string config_ini = (exe_dir / "config.ini").string();
    config.disc_verify = ae_disc_verify;
    config.memcard_inspect = ae_memcard_inspect;
    config.bios_status = ae_bios_status;
    config.keybinds_path = keybinds.c_str();
    config.config_ini_path = config_ini.c_str();
    const std::string window_title = launcher_window_title(o.game_name);
    const std::string disc = o.disc_path.string();
    char result[k_result_bytes] = {};
    // The block goes in with the current settings and comes out with the player's edits; the
    // chosen disc arrives in result.
    const i32 r = mirel_launcher_run_window(window_title.c_str(), &block, &config, exe_dir.string().c_str(),
                                            disc.c_str(), result, sizeof result);
    if (r == LAUNCHER_RESULT_CLOSED) {
        std::printf("tolvane: launcher closed; exiting.\n");
        return LAUNCHER_STEP_EXIT;
    }
    // Any result other than a launch discards the edits: neither the options nor settings.toml
    // change.
    if (r != LAUNCHER_RESULT_LAUNCH) return LAUNCHER_STEP_CONTINUE;
    // The order matters: the block updates the record first, then that same record feeds both the
    // running options and the saved file, so the two agree.
    launcher_read_back(block, result, sizeof result, rec, o);
    launcher_apply_record(rec, o);
    TolvaneV4::save_user_settings(exe_dir / "settings.toml", rec);
    return LAUNCHER_STEP_CONTINUE;
}
