// The start-up values the program settles before it builds the machine, and the
// rules that settle them: the command-line grammar, the layering of built-in
// defaults, game.toml, settings.toml, the environment and the command line, and
// the small text helpers start-up shares. Everything here is a pure function of
// its arguments (the environment is read through an EnvGet), so tests call it
// directly; tolvane_main runs it in order and pushes the results into the modules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "core/psx_types.h"
#include "frontend/host.h"

// Reads an environment variable (env_from_process in the program, a table in tests).
typedef const char *(*EnvGet)(const char *name);
const char *env_from_process(const char *name);

inline constexpr const char *k_default_bios_path = "bios/SCPH1001.BIN";
inline constexpr const char *k_default_window_title = "SLUS-04711 Recompiled";
inline constexpr const char *k_default_language = "en";

// Where a BIOS or disc path came from, as the skipped-file lines name it.
inline constexpr const char *k_origin_command_line = "the command line";
inline constexpr const char *k_origin_game_toml = "game.toml";
inline constexpr const char *k_origin_settings = "settings.toml";
inline constexpr const char *k_origin_launcher = "the launcher";

struct StartupOptions {
    // Command line.
    std::string bios_path = k_default_bios_path;
    bool bios_given = false;
    std::optional<std::string> game_toml_path;
    std::optional<std::string> cli_disc;
    std::optional<std::string> cli_state_dir;
    std::optional<std::string> cli_window_title;
    i32 cli_debug_port = -1;
    i32 cli_renderer = -1;
    bool force_launcher = false;
    bool no_launcher = false;
    bool headless = false;
    bool show_help = false;     // -h or --help: the usage text, nothing else
    bool show_version = false;  // --version: the build id, nothing else
    bool verbose = false;       // --verbose (or PSX_VERBOSE=1): the diagnostic lines too
    // Why the command line cannot be used (an unknown option, an option without
    // its value); empty when it can. Parsing stops at the first such fault.
    std::string usage_error;
    // Lines the command line asks start-up to write to standard error, in order.
    std::vector<std::string> cli_messages;
    // Where bios_path and disc_path came from, for the lines that say a file was
    // skipped: null for the built-in BIOS path and for no disc.
    const char *bios_origin = nullptr;
    const char *disc_origin = nullptr;

    // Settled values.
    std::filesystem::path disc_path;
    std::filesystem::path state_dir;
    std::filesystem::path card1_path, card2_path;
    bool card1_enabled = true, card2_enabled = true;
    std::string window_title = k_default_window_title;
    u16 debug_port = 4370;
    std::string p1_device = "keyboard", p2_device = "none";
    i32 p1_pad_mode = 0, p2_pad_mode = 0;
    i32 deadzone = -1;
    bool allow_hybrid = true;
    bool lock_mode = false, lock_device = false;
    i32 game_p1_pad_mode = 0, game_p2_pad_mode = 0;  // game.toml's modes, for lock_mode
    bool ws_offer = true;
    bool ws_offer_ultrawide = false;
    std::string language = k_default_language;
    std::vector<TolvaneV4::RuntimeConfig::LanguageOption> languages;
    std::string disc_speed;
    i32 instant_max_per_frame = 0;
    std::vector<TolvaneV4::RuntimeConfig::WarmCdRoute> warm_routes;
    bool bios_hle = false, bios_hle_keep_intro = false, fast_boot = false;
    u32 entry_pc = 0, load_address = 0;
    std::string exe_path;
    std::string game_name, game_id, game_region;
    i32 players = 1;
    u32 disc_crc = 0;
    bool has_disc_crc = false;
    bool skip_launcher = false;
    std::filesystem::path project_root;  // game.toml's, empty without one
    bool idle_skip_from_env = false;     // the idle-skip decision came from PSX_IDLE_SKIP
    HostSettings host;
};

// Command-line grammar: argv[1..argc-1] scanned once, left to right.
void startup_parse_command_line(int argc, const char *const *argv, StartupOptions &o);
// The text -h and --help print: every option, where files go, the two ways to run.
const char *startup_usage_text();
// PSX_HEADLESS on: headless and no launcher.
void startup_env_headless(StartupOptions &o, EnvGet env);
// Whether a game window can be seen: an X11 or Wayland display is named, or
// SDL_VIDEODRIVER names a driver that shows one without them (not "dummy",
// "offscreen", "x11" or "wayland").
bool startup_display_available(EnvGet env);

// game.toml: the values start-up copies from the record (names, ids, disc, runtime
// block, widescreen offer, controller, boot values). Needs the environment for
// the idle-skip override.
void startup_take_game_config(StartupOptions &o, const TolvaneV4::GameConfig &c, EnvGet env);
// settings.toml laid over the current values (each only when present).
void startup_take_user_settings(StartupOptions &o, const TolvaneV4::UserSettings &s);
// The display aspect limited to what the title offers; the log line, if any.
std::string startup_clamp_aspect(StartupOptions &o);

// The start-up line that says which renderer draws: the one requested
// (RendererKind, after the Vulkan fallback), whether the OpenGL pipeline came up
// on the window, and whether the run is headless.
std::string startup_renderer_line(i32 requested, bool gl_active, bool headless);
// PSX_LOW_LATENCY_INPUT, PSX_VSYNC, PSX_SMOOTH_60FPS, PSX_FRAME_INTERPOLATION(_FPS).
void startup_env_overrides(StartupOptions &o, EnvGet env);
// The state directory from --memcard-dir (card paths cleared), else the one the
// settings named, else the executable directory. A relative folder is taken
// against the working directory, as every command-line tool takes its paths.
void startup_state_dir(StartupOptions &o, const std::filesystem::path &exe_dir,
                       const std::filesystem::path &work_dir);
// --disc as the disc in use (made absolute), before the launcher opens so that
// it shows it; --bios already is the BIOS path. A disc the player then picks in
// the launcher replaces it (launcher_apply_record).
void startup_take_command_line_disc(StartupOptions &o);
// Whether the launcher step runs.
bool startup_launcher_wanted(const StartupOptions &o, EnvGet env);
// The command line's values, which win last.
void startup_command_line_last(StartupOptions &o, const std::filesystem::path &work_dir);
// Boot choices from PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO, and whether the
// BIOS shell is skipped (only for a game with a known entry address).
void startup_boot_env(StartupOptions &o, EnvGet env);
bool startup_boot_skip_shell(const StartupOptions &o);

// Disc speed text to the CD-ROM divisor: "instant" 0, "4x" 4, "2x" 2, else 1.
int disc_speed_divisor(const std::string &text);
// PSX_PARITY_WATCH: up to six comma-separated addresses over the built-in six;
// returns the count that counts.
int parity_watch_list(const char *text, u32 out[6]);

// Text helpers.
std::string trim_copy(const std::string &text);
u32 env_u32_or(const char *name, u32 fallback);
std::string quote_arg(const std::string &text);
// An environment switch: set, not empty and not beginning with '0'.
bool env_on(EnvGet env, const char *name);
