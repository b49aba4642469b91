// Start-up values and the rules that settle them. The command line is scanned
// once; then each source is laid over the values in the program's fixed order
// (built-in defaults, game.toml, settings.toml, the aspect clamp, the
// environment, the launcher, the command line), each only where it has a value.
//
// Main thread, during start-up. No function here touches a module or a file:
// the environment comes in through an EnvGet, and the callers push the settled
// values into the modules afterwards.
#include "frontend/startup_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/paths.h"
#include "gpu/gpu_render.h"

namespace fs = std::filesystem;

// Settles the start-up values by letting one source after another write into a shared
// StartupOptions, so the order of the calls decides which source wins. The command line is parsed
// into it first, but most of its values wait in cli_ fields until the late steps copy them over
// whatever the other sources left. Flags such as bios_given and cli_disc make the settings step
// leave alone what the player named. The pad modes from game.toml are also kept apart, because the
// settings step may have to put them back. The remaining functions answer questions about the
// settled values or convert text.
const char *env_from_process(const char *name) { return std::getenv(name); }

// ---- command line ---------------------------------------------------------------------

// A --debug-port value: a whole decimal number from 1 to 65535, else -1.
static i32 parse_port(const char *text) {
    if (!text || !*text) return -1;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good port look bad.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The end pointer must have reached the terminator, so "4370x" is refused, and so is "0" by
    // the range test. The result fits a u16, which startup_command_line_last relies on when it
    // casts.
    if (errno || end == text || *end != '\0' || v < 1 || v > 65535) return -1;
    return (i32)v;
}

// The options that take the next argument as their value.
static const char *const k_value_options[] = {"--bios",     "--game",         "--disc",        "--debug-port",
                                              "--memcard-dir", "--renderer", "--window-title"};

// Lets the parser check in one place that a value follows. An option whose branch reads argv[++i]
// must be listed in k_value_options, or it would step past the last argument unchecked.
static bool takes_value(const char *a) {
    for (const char *name : k_value_options)
        if (!std::strcmp(a, name)) return true;
    return false;
}

// A typographic dash (en or em dash, minus sign) where an option's hyphens
// belong: what a copied command line often carries instead of "--".
static bool starts_with_typographic_dash(const char *a) {
    // Each dash is three bytes long in UTF-8, hence the comparison of three bytes; strncmp stops
    // early at the end of a shorter argument.
    static const char *const k_dashes[] = {"\xE2\x80\x93", "\xE2\x80\x94", "\xE2\x88\x92"};
    for (const char *d : k_dashes)
        if (!std::strncmp(a, d, 3)) return true;
    return false;
}

// Help, version and usage errors end the scan at once, so later arguments stay unread. A bad port
// or renderer name only adds a message, and the scan goes on. A repeated option takes its last
// usable value. The argument after a value option is taken as it stands: "--bios --headless" names
// a file called "--headless".
void startup_parse_command_line(int argc, const char *const *argv, StartupOptions &o) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            o.show_help = true;
            return;
        }
        if (!std::strcmp(a, "--version")) {
            o.show_version = true;
            return;
        }
        if (takes_value(a) && i + 1 >= argc) {
            o.usage_error = std::string("option ") + a + " needs a value";
            return;
        }
        if (!std::strcmp(a, "--bios")) {
            o.bios_path = argv[++i];
            o.bios_given = true;
            o.bios_origin = k_origin_command_line;
        } else if (!std::strcmp(a, "--game")) {
            o.game_toml_path = argv[++i];
        } else if (!std::strcmp(a, "--disc")) {
            o.cli_disc = argv[++i];
        } else if (!std::strcmp(a, "--debug-port")) {
            const char *v = argv[++i];
            const i32 port = parse_port(v);
            // A refused port leaves cli_debug_port as it was, so the port from the other sources
            // stays in force.
            if (port < 0)
                o.cli_messages.push_back(std::string("tolvane: ignoring --debug-port ") + v +
                                         ": not a port number (1-65535)\n");
            else
                o.cli_debug_port = port;
        } else if (!std::strcmp(a, "--memcard-dir")) {
            o.cli_state_dir = argv[++i];
        } else if (!std::strcmp(a, "--renderer")) {
            const char *v = argv[++i];
            if (!std::strcmp(v, "software")) o.cli_renderer = 0;
            else if (!std::strcmp(v, "opengl")) o.cli_renderer = 1;
            else if (!std::strcmp(v, "vulkan")) o.cli_renderer = 2;
            else
                o.cli_messages.push_back(std::string("tolvane: ignoring --renderer ") + v +
                                         ": not software, opengl or vulkan\n");
        } else if (!std::strcmp(a, "--window-title")) {
            o.cli_window_title = argv[++i];
        } else if (!std::strcmp(a, "--launcher")) {
            o.force_launcher = true;
        } else if (!std::strcmp(a, "--no-launcher")) {
            o.no_launcher = true;
        } else if (!std::strcmp(a, "--verbose")) {
            o.verbose = true;
        } else if (!std::strcmp(a, "--headless")) {
            o.headless = true;
            o.no_launcher = true;
        } else if (a[0] == '-' || starts_with_typographic_dash(a)) {
            // Anything with a leading hyphen that no branch above matched ends up here, a lone "-"
            // included. The test must stay ahead of the positional branch, or a mistyped option
            // would be taken for a BIOS path.
            o.usage_error = std::string("unknown option '") + a + "'";
            if (a[0] != '-') o.usage_error += " (an option begins with two plain hyphens, \"--\")";
            return;
        } else if (!o.bios_given) {
            // A bare name counts only while no BIOS has been given. A later --bios still replaces
            // it, since that branch has no such test.
            o.bios_path = a;
            o.bios_given = true;
            o.bios_origin = k_origin_command_line;
        } else {
            o.cli_messages.push_back(
                std::string("tolvane: ignoring unexpected positional argument after BIOS selection: ") + a + "\n");
        }
    }
}

const char *startup_usage_text() {
    return "Usage: tolvane [options] [BIOS]\n"
           "\n"
           "Runs a PlayStation game with your console's BIOS image and your own disc image.\n"
           "Two ways to run it:\n"
           "  tolvane --bios SCPH1001.BIN --disc game.cue   your BIOS and your disc\n"
           "  ./run.sh                                      from the source tree, with no BIOS named:\n"
           "                                                builds and plays the demo\n"
           "Without --bios the BIOS comes from settings.toml, then bios.cfg, then a file dialog.\n"
           "Without --disc the disc comes from game.toml or settings.toml, then disc.cfg, then a\n"
           "dialog; when nothing names a disc and there is no game.toml, the BIOS runs alone.\n"
           "\n"
           "Options:\n"
           "  --bios FILE          BIOS image, a 524,288-byte dump of your console's BIOS\n"
           "                       (a bare FILE argument means the same)\n"
           "  --disc FILE          disc image: .cue (with its .bin), .bin or .iso\n"
           "  --game FILE          game.toml to use (default: the one next to the program or in\n"
           "                       a folder above it)\n"
           "  --memcard-dir DIR    folder for memory cards and save states (created when missing)\n"
           "  --renderer NAME      software, opengl or vulkan\n"
           "  --window-title TEXT  title of the game window\n"
           "  --headless           no window, sound, dialogs or launcher (also PSX_HEADLESS=1)\n"
           "  --launcher           open the launcher even when the settings skip it\n"
           "  --no-launcher        start the game without the launcher\n"
           "  --debug-port PORT    port of the debug server (started by PSX_DEBUG_SERVER=1)\n"
           "  --verbose            diagnostic lines too: the frame rate every second and the\n"
           "                       interpreter's counters at the end (also PSX_VERBOSE=1)\n"
           "  -h, --help           show this text\n"
           "  --version            show the build id\n"
           "\n"
           "Files:\n"
           "  next to the program  settings.toml (one that cannot be read is set aside as\n"
           "                       settings.toml.bad), input.ini, keybinds.ini, bios.cfg, disc.cfg\n"
           "  state folder         card1.mcd, card2.mcd and save states: --memcard-dir, else the\n"
           "                       settings' [memcard] dir, else next to the program; a relative\n"
           "                       folder is taken from the working directory\n"
           "  working directory    psx_cps_exit_trace.json, psx_last_run_report.json\n"
           "\n"
           "In the game window: Shift+F1..F12 save to a slot, F1..F12 load it, Alt+Enter switches\n"
           "to full screen, Tab runs fast while held.\n"
           "\n"
           "Exit status: 0 when the game ends or its window is closed, 1 when start-up fails\n"
           "(a named file that cannot be used, no BIOS, ...), 2 for a usage error.\n";
}

// The environment can only add to the command line here: PSX_HEADLESS=0 does not undo --headless.
void startup_env_headless(StartupOptions &o, EnvGet env) {
    if (env_on(env, "PSX_HEADLESS")) {
        o.headless = true;
        o.no_launcher = true;
    }
    if (env_on(env, "PSX_VERBOSE")) o.verbose = true;
}

// One non-empty display variable is enough. Otherwise SDL_VIDEODRIVER is read as a comma-separated
// list, and one driver outside k_no_window settles it: "x11,kmsdrm" fails on x11, moves past the
// comma and returns true on kmsdrm, while "dummy" alone returns false.
bool startup_display_available(EnvGet env) {
    const char *x11 = env("DISPLAY"), *wayland = env("WAYLAND_DISPLAY"), *drivers = env("SDL_VIDEODRIVER");
    if ((x11 && *x11) || (wayland && *wayland)) return true;
    // A driver that shows a window without X11 or Wayland (kmsdrm on a console,
    // say) counts; the ones that show nothing, or need the display just missing, do not.
    static const char *const k_no_window[] = {"dummy", "offscreen", "x11", "wayland", ""};
    for (const char *p = drivers ? drivers : ""; *p;) {
        const char *end = std::strchr(p, ',');
        const std::string driver(p, end ? (size_t)(end - p) : std::strlen(p));
        bool shows = true;
        // The empty string in k_no_window makes an empty list entry, as in "dummy,,x11", count as
        // showing nothing.
        for (const char *name : k_no_window) shows = shows && driver != name;
        if (shows) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// ---- game.toml ------------------------------------------------------------------------

void startup_take_game_config(StartupOptions &o, const TolvaneV4::GameConfig &c, EnvGet env) {
    // Fields without a has_ test are copied whatever the file said, so this has to run before
    // startup_take_user_settings; run afterwards, it would overwrite the player's choices.
    const TolvaneV4::RuntimeConfig &r = c.runtime;
    HostSettings &h = o.host;
    o.game_name = c.name;
    o.game_id = c.id;
    o.game_region = c.region;
    o.players = c.players;
    o.disc_crc = c.disc_crc;
    o.has_disc_crc = c.has_disc_crc;
    // Only the first listed disc is used. With an empty list, path and origin both stay as they
    // were, so the origin keeps matching the path.
    if (!c.discs.empty()) {
        o.disc_path = c.discs.front();
        o.disc_origin = k_origin_game_toml;
    }
    o.project_root = c.project_root;

    if (r.has_memcard_dir) o.state_dir = r.memcard_dir;
    if (r.has_window_title) o.window_title = r.window_title;
    o.debug_port = r.has_debug_port ? r.debug_port : 4370;
    o.language = r.language;
    o.languages = r.languages;
    if (r.has_disc_speed) o.disc_speed = r.disc_speed;
    o.instant_max_per_frame = r.has_instant_max_per_frame ? (i32)r.instant_max_per_frame : 0;
    o.warm_routes = r.warm_cd_routes;

    // Opt-in switches: game.toml can only turn them on.
    if (r.turbo_loads) h.turbo_loads = 1;
    if (r.turbo_audio_sink) h.turbo_audio_sink = 1;
    // A variable that is set decides alone, even when empty, and only a leading '1' means on.
    // PSX_IDLE_SKIP=yes therefore switches idle skipping off, although env_on would read the same
    // text as on.
    const char *idle = env("PSX_IDLE_SKIP");
    o.idle_skip_from_env = idle != nullptr;
    h.idle_skip = idle ? (idle[0] == '1') : (r.idle_skip ? 1 : 0);

    h.scale = (i32)r.supersampling;
    h.aa = r.antialiasing ? 1 : 0;
    h.texfilter = (i32)r.texture_filtering;
    h.renderer = (i32)r.renderer;
    h.screen = (i32)r.crt_filter;
    h.aspect_num = r.aspect_num;
    h.aspect_den = r.aspect_den;
    h.low_latency_input = r.low_latency_input ? 1 : 0;
    h.vsync = r.vsync;
    h.frame_interpolation = r.frame_interpolation ? 1 : 0;
    h.frame_interpolation_fps = r.frame_interpolation_fps;
    h.fmv_skip_total_table = r.fmv_skip_total_table;
    h.fmv_skip_movie_id = r.fmv_skip_movie_id;
    // Zero stands for "not given" here and leaves the earlier end total in place.
    if (r.fmv_skip_end_total != 0) h.fmv_skip_end_total = r.fmv_skip_end_total;
    h.fmv_skip_no_xa = r.fmv_skip_no_xa ? 1 : 0;
    h.fmv_skip_no_xa_hold = r.fmv_skip_no_xa_hold;
    h.ws_anchor_addr = c.sprite_anchor_addr;
    h.ws_hud_sprt = c.hud_sprt_squash ? 1 : 0;
    h.ws_native_wide = c.native_wide ? 1 : 0;
    o.ws_offer = c.offer;
    o.ws_offer_ultrawide = c.offer_ultrawide;
    h.audio_spu_hq = r.spu_hq ? 1 : 0;
    h.auto_skip_fmv = r.auto_skip_fmv ? 1 : 0;

    // The game's own modes are stored twice: the working copies may be changed by settings.toml,
    // and the game_ copies are what lock_mode restores from.
    o.game_p1_pad_mode = r.has_pad_modes ? r.p1_pad_mode : 0;
    o.game_p2_pad_mode = r.has_pad_modes ? r.p2_pad_mode : 0;
    o.p1_pad_mode = o.game_p1_pad_mode;
    o.p2_pad_mode = o.game_p2_pad_mode;
    o.allow_hybrid = r.allow_hybrid;
    o.lock_mode = r.lock_mode;
    o.lock_device = r.lock_device;
    // A deadzone of -1 marks that game.toml gave none, which keeps it apart from a real deadzone
    // of 0.
    o.deadzone = r.has_deadzone ? (i32)r.deadzone : -1;
    // The variable can only clear gl_fbo_present; unset or "0" leaves the value alone instead of
    // setting it to 1.
    if (env_on(env, "PSX_GL_FORCE_CPU_PRESENT")) h.gl_fbo_present = 0;

    o.bios_hle_keep_intro = r.bios_hle_keep_intro;
    o.bios_hle = r.bios_hle;
    o.fast_boot = r.fast_boot;
    o.entry_pc = c.entry_pc;
    o.load_address = c.load_address;
    o.exe_path = c.exe_path.string();
}

// ---- settings.toml --------------------------------------------------------------------

void startup_take_user_settings(StartupOptions &o, const TolvaneV4::UserSettings &s) {
    // The has_ flags separate an absent setting from one that is false, so the player can switch
    // off what game.toml switched on: turbo_loads set to 1 there goes back to 0 when the settings
    // hold turbo_loads = false.
    HostSettings &h = o.host;
    // Unlike the lines below, this one assigns in every case: without the setting, skip_launcher
    // becomes false.
    o.skip_launcher = s.has_skip_launcher && s.skip_launcher;
    if (s.has_renderer) h.renderer = (i32)s.renderer;
    if (s.has_supersampling) h.scale = (i32)s.supersampling;
    if (s.has_window_width) h.win_w = (i32)s.window_width;
    if (s.has_antialiasing) h.aa = s.antialiasing ? 1 : 0;
    if (s.has_texture_filtering) h.texfilter = (i32)s.texture_filtering;
    if (s.has_crt_filter) h.screen = (i32)s.crt_filter;
    if (s.has_auto_skip_fmv) h.auto_skip_fmv = s.auto_skip_fmv ? 1 : 0;
    if (s.has_turbo_loads) h.turbo_loads = s.turbo_loads ? 1 : 0;
    if (s.has_fast_boot) o.fast_boot = s.fast_boot;
    if (s.has_bios_hle) o.bios_hle = s.bios_hle;
    if (s.has_fullscreen) h.fullscreen = s.fullscreen ? 1 : 0;
    // Both halves of the ratio change together, since a numerator from one source with a
    // denominator from another would give a shape neither asked for.
    if (s.has_aspect_ratio) {
        h.aspect_num = s.aspect_num;
        h.aspect_den = s.aspect_den;
    }
    if (s.has_spu_hq) h.audio_spu_hq = s.spu_hq ? 1 : 0;
    if (s.has_volume) h.audio_volume = (i32)s.volume;
    if (s.has_sample_rate) h.audio_rate = (i32)s.sample_rate;

    // A BIOS named on the command line was stored in bios_path during parsing, so it has to be
    // protected here; no later step would put it back.
    if (s.has_bios_path && !o.bios_given) {
        o.bios_path = s.bios_path.string();
        o.bios_origin = k_origin_settings;
    }
    if (s.has_disc_path && !o.cli_disc) {
        o.disc_path = s.disc_path;
        o.disc_origin = k_origin_settings;
    }
    if (s.has_memcard_dir) o.state_dir = s.memcard_dir;
    if (s.has_card1) o.card1_path = s.card1;
    if (s.has_card2) o.card2_path = s.card2;
    if (s.has_enable1) o.card1_enabled = s.enable1;
    if (s.has_enable2) o.card2_enabled = s.enable2;

    if (s.has_language) o.language = s.language;
    if (s.has_p1_device) o.p1_device = s.p1_device;
    if (s.has_p2_device) o.p2_device = s.p2_device;
    if (s.has_p1_mode) o.p1_pad_mode = s.p1_mode;
    if (s.has_p2_mode) o.p2_pad_mode = s.p2_mode;
    if (s.has_deadzone) o.deadzone = (i32)s.deadzone;

    if (s.has_low_latency_input) h.low_latency_input = s.low_latency_input ? 1 : 0;
    if (s.has_vsync) h.vsync = s.vsync;
    if (s.has_frame_interpolation) h.frame_interpolation = s.frame_interpolation ? 1 : 0;
    if (s.has_frame_interpolation_fps) h.frame_interpolation_fps = s.frame_interpolation_fps;

    // This has to follow the pad mode assignments above. If the game locks mode 1 and the settings
    // ask for 2, p1_pad_mode becomes 2 for a moment and returns to 1 here.
    if (o.lock_mode) {
        o.p1_pad_mode = o.game_p1_pad_mode;
        o.p2_pad_mode = o.game_p2_pad_mode;
    }
}

// ---- aspect clamp and environment -----------------------------------------------------

std::string startup_clamp_aspect(StartupOptions &o) {
    // Changes the ratio at most once and returns the line to print, or an empty string when the
    // ratio may stay. A title without widescreen falls back to 4:3 from any other ratio; one that
    // offers widescreen but not ultrawide loses only 21:9.
    HostSettings &h = o.host;
    char line[160] = "";
    if (!o.ws_offer && !(h.aspect_num == 4 && h.aspect_den == 3)) {
        std::snprintf(line, sizeof line,
                      "tolvane: widescreen not offered for this title; clamping display aspect %d:%d -> 4:3\n",
                      h.aspect_num, h.aspect_den);
        h.aspect_num = 4;
        h.aspect_den = 3;
    } else if (!o.ws_offer_ultrawide && (i64)h.aspect_num * 9 == (i64)h.aspect_den * 21) {
        // The ratio was matched by cross-multiplying, so unreduced forms count too: 42:18 gives
        // 378 on both sides. 64:27 gives 576 against 567 and is left alone. The i64 casts keep the
        // products from overflowing.
        std::snprintf(line, sizeof line, "tolvane: 21:9 is not offered for this title; clamping to %s\n", "16:9");
        h.aspect_num = 16;
        h.aspect_den = 9;
    }
    return line;
}

// Each variable that is set replaces the value from the files, in either direction. atoi turns
// empty or non-numeric text into 0, so such a value switches the option off. vsync keeps its
// number, negative ones included, while the switches are reduced to 0 or 1.
void startup_env_overrides(StartupOptions &o, EnvGet env) {
    HostSettings &h = o.host;
    if (const char *v = env("PSX_LOW_LATENCY_INPUT")) h.low_latency_input = std::atoi(v) != 0;
    if (const char *v = env("PSX_VSYNC")) h.vsync = std::atoi(v);
    if (const char *v = env("PSX_SMOOTH_60FPS")) h.smooth_60fps = std::atoi(v) != 0;
    if (const char *v = env("PSX_FRAME_INTERPOLATION")) h.frame_interpolation = std::atoi(v) != 0;
    if (const char *v = env("PSX_FRAME_INTERPOLATION_FPS")) {
        const int fps = std::atoi(v);
        // Rates from 1 to 89 and negative ones are ignored: with 60, the rate from the files
        // stays. Zero is accepted, and so is text that atoi reads as zero.
        if (fps == 0 || fps >= 90) h.frame_interpolation_fps = fps;
    }
}

// ---- state directory, launcher and the command line's last word ------------------------

// A state folder named by the player: relative ones are taken against the
// working directory; the result in normal form.
static fs::path state_dir_path(const fs::path &named, const fs::path &work_dir) {
    // Normalizing works on the text alone and does not look at the disk: "old/../cards" under
    // /play becomes /play/cards whether or not "old" exists.
    return (named.is_relative() ? work_dir / named : named).lexically_normal();
}

void startup_state_dir(StartupOptions &o, const fs::path &exe_dir, const fs::path &work_dir) {
    // Naming a folder on the command line also drops the card paths from settings.toml, which
    // could otherwise point outside that folder.
    if (o.cli_state_dir) {
        o.state_dir = state_dir_path(*o.cli_state_dir, work_dir);
        o.card1_path.clear();
        o.card2_path.clear();
    }
    // A folder from the command line passes through state_dir_path a second time here, so work_dir
    // must be absolute. A relative "w" would turn "cards" into "w/cards" and then "w/w/cards".
    if (o.state_dir.empty()) o.state_dir = exe_dir;
    else o.state_dir = state_dir_path(o.state_dir, work_dir);
}

// --launcher is tested first and so beats every reason to skip, including the no_launcher that
// --headless sets. PSX_NO_LAUNCHER counts by being present at all: even PSX_NO_LAUNCHER=0 keeps
// the launcher closed.
bool startup_launcher_wanted(const StartupOptions &o, EnvGet env) {
    if (o.force_launcher) return true;
    return env("PSX_NO_LAUNCHER") == nullptr && !o.no_launcher && !o.skip_launcher;
}

void startup_take_command_line_disc(StartupOptions &o) {
    // An empty --disc value replaces nothing. It still made startup_take_user_settings pass over
    // its own disc, so a disc from game.toml remains in place.
    if (!o.cli_disc || o.cli_disc->empty()) return;
    o.disc_path = absolute_or_self(fs::path(*o.cli_disc));
    o.disc_origin = k_origin_command_line;
}

// Meant to run after the other sources, so that nothing overwrites these values. The state folder
// step is repeated for that reason, but without the fallback to the program's folder, which
// startup_state_dir has to supply. A port or renderer of -1 means the command line gave none.
void startup_command_line_last(StartupOptions &o, const fs::path &work_dir) {
    if (o.cli_debug_port >= 0) o.debug_port = (u16)o.cli_debug_port;
    if (o.cli_renderer != -1) o.host.renderer = o.cli_renderer;
    if (o.cli_window_title) o.window_title = *o.cli_window_title;
    if (o.cli_state_dir) {
        o.state_dir = state_dir_path(*o.cli_state_dir, work_dir);
        o.card1_path.clear();
        o.card2_path.clear();
    }
}

// Unlike PSX_HEADLESS, these work both ways: a set variable that is empty or begins with '0' turns
// the option off, and only an unset one leaves the configured value.
void startup_boot_env(StartupOptions &o, EnvGet env) {
    if (const char *v = env("PSX_BIOS_HLE")) o.bios_hle = v[0] != '\0' && v[0] != '0';
    if (const char *v = env("PSX_BIOS_HLE_KEEP_INTRO")) o.bios_hle_keep_intro = v[0] != '\0' && v[0] != '0';
}

// Skipping needs an entry point, so entry_pc 0 rules it out. With one, fast_boot is enough by
// itself, while bios_hle skips only if the intro is not to be kept.
bool startup_boot_skip_shell(const StartupOptions &o) {
    return o.entry_pc != 0 && ((o.bios_hle && !o.bios_hle_keep_intro) || o.fast_boot);
}

// ---- small conversions ----------------------------------------------------------------

int disc_speed_divisor(const std::string &text) {
    // "instant" gives 0, so the result must be tested before it is used to divide. Unknown or
    // empty text falls through to 1.
    if (text == "instant") return 0;
    if (text == "4x") return 4;
    if (text == "2x") return 2;
    return 1;
}

// The defaults are copied first, so entries beyond the returned count still hold default
// addresses. "0x10,,32" stores 16 and 32 and returns 2, leaving out[2] to out[5] as defaults.
// Reading stops after six entries, which is the size of out.
int parity_watch_list(const char *text, u32 out[6]) {
    static const u32 k_parity_watch_default[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                                  0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    std::memcpy(out, k_parity_watch_default, sizeof k_parity_watch_default);
    if (!text || !*text) return 6;
    int stored = 0;
    const char *p = text;
    while (*p && stored < 6) {
        const char *comma = std::strchr(p, ',');
        const size_t len = comma ? (size_t)(comma - p) : std::strlen(p);
        if (len > 0) {
            const std::string piece(p, len);
            // Base 0 picks the base from the prefix: "0x10" is 16, "010" is octal 8, and text that
            // is not a number is stored as 0.
            out[stored++] = (u32)std::strtoul(piece.c_str(), nullptr, 0);
        }
        if (!comma) break;
        p = comma + 1;
    }
    return stored;
}

// The b < e bounds make blank or empty text come out empty. The unsigned char casts are needed
// because isspace is undefined for negative char values, which bytes above 0x7F can be.
std::string trim_copy(const std::string &text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace((unsigned char)text[b])) b++;
    while (e > b && std::isspace((unsigned char)text[e - 1])) e--;
    return text.substr(b, e - b);
}

// The fallback covers only an unset or empty variable; text that is not a number gives 0.
u32 env_u32_or(const char *name, u32 fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    return (u32)std::strtoul(v, nullptr, 0);
}

std::string quote_arg(const std::string &text) { return "\"" + text + "\""; }

std::string startup_renderer_line(i32 requested, bool gl_active, bool headless) {
    // The request is checked before gl_active, so a software run is never reported as an OpenGL
    // one. Headless is asked only once OpenGL is known to be inactive, to choose which reason is
    // given.
    if (requested != RENDERER_OPENGL) return "tolvane: drawing with the software renderer\n";
    if (gl_active) return "tolvane: drawing with the OpenGL renderer\n";
    if (headless) return "tolvane: drawing with the software renderer (a headless run has no OpenGL)\n";
    return "tolvane: drawing with the software renderer: OpenGL 3.3 could not start on this display\n";
}

// Only the first character after the null check matters: "", "0" and "0x1" are off, while "1" and
// even "no" are on.
bool env_on(EnvGet env, const char *name) {
    const char *v = env(name);
    return v && v[0] != '\0' && v[0] != '0';
}
