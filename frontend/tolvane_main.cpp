// The program's spine. On the main thread it parses the command line, settles
// every start-up value (built-in defaults, game.toml, settings.toml, the
// launcher, the command line and the environment), resolves the BIOS and disc,
// builds the machine and hands the thread to the guest. There is no host loop of
// its own: everything after psx_scheduler_run's call happens inside guest
// execution.
//
// -h/--help and --version print their text and end the run with 0; a command
// line that cannot be used ends it with 2, before anything else happens.
// Start-up failures end the run with exit code 1 and a message on standard error
// that says what is wrong (closing the launcher ends it with 0); they leave no
// run report, as no machine ran. A file the command line names is used or the
// run ends: it is never dropped for another file, or for no file, in silence.
// The start-up values live in static storage for the whole process: module
// setters and the exit handlers may still refer to texts in them after main has
// returned.
#include "frontend/tolvane_main.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "config/config_loader.h"
#include "config/game_options.h"
#include "config/text_xlate.h"
#include "core/file_util.h"
#include "core/memory.h"
#include "diag/crash_trace.h"
#include "frontend/bios_disc.h"
#include "frontend/guest_run.h"
#include "frontend/host.h"
#include "frontend/host_window.h"
#include "frontend/launcher_step.h"
#include "frontend/machine.h"
#include "frontend/paths.h"
#include "frontend/quit_signal.h"
#include "frontend/startup_options.h"
#include "frontend/startup_push.h"

namespace fs = std::filesystem;

const char *g_active_config_path = nullptr;

static struct MainState {
    StartupOptions options;
} s_main;

// game.toml: --game as given when absolute, else found like any runtime file (and
// kept as given when not found); without --game the one next to the program or
// in a folder above it, never one that happens to lie in the working directory.
static void locate_game_toml(StartupOptions &o, const char *first_arg) {
    if (!o.game_toml_path) {
        const fs::path found = find_beside_program("game.toml", first_arg);
        if (!found.empty()) o.game_toml_path = found.string();
    } else if (!fs::path(*o.game_toml_path).is_absolute()) {
        const fs::path found = resolve_existing_runtime_path(o.game_toml_path->c_str(), first_arg);
        if (!found.empty()) o.game_toml_path = found.string();
    }
    g_active_config_path = o.game_toml_path ? o.game_toml_path->c_str() : nullptr;
}

// game.toml read, taken into the start-up values and pushed into the modules.
static bool load_game(StartupOptions &o, const fs::path &exe_dir) {
    const std::string &path = *o.game_toml_path;
    try {
        const TolvaneV4::GameConfig cfg = TolvaneV4::load_game_config(path);
        startup_take_game_config(o, cfg, env_from_process);
        push_game_config(cfg, o, exe_dir);
        std::printf("tolvane: loaded game config %s (%s, %s)\n", path.c_str(), o.game_name.c_str(),
                    o.game_id.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvane: failed to load --game %s: %s\n", path.c_str(), e.what());
        return false;
    }
    if (!o.game_name.empty()) picker_set_game_name(o.game_name);
    return true;
}

// settings.toml next to the executable; a file that cannot be read or parsed is
// set aside as ".bad" with a warning that says why, and the run goes on without it.
static void load_settings(StartupOptions &o, const fs::path &exe_dir) {
    const fs::path path = exe_dir / "settings.toml";
    TolvaneV4::UserSettings s = TolvaneV4::load_user_settings(path);
    if (s.load_failed) {
        std::string warning;
        TolvaneV4::set_aside_broken_settings(path, s, &warning);
        launcher_warning(TolvaneV4::k_settings_ignored_caption, warning);
        s = TolvaneV4::UserSettings{};
    }
    startup_take_user_settings(o, s);
}

// The writable-state directory; false when --memcard-dir cannot be created.
static bool settle_state_dir(StartupOptions &o, const fs::path &exe_dir, const fs::path &work_dir) {
    startup_state_dir(o, exe_dir, work_dir);
    if (!o.cli_state_dir) return true;
    std::error_code ec;
    fs::create_directories(o.state_dir, ec);
    if (ec) {
        std::fprintf(stderr, "tolvane: cannot create --memcard-dir %s: %s\n", o.state_dir.string().c_str(),
                     ec.message().c_str());
        return false;
    }
    std::printf("tolvane: CLI writable-state directory = %s\n", o.state_dir.string().c_str());
    return true;
}

// game_options.toml beside game.toml; a broken one only loses the persistence.
static void arm_game_options(const StartupOptions &o) {
    try {
        const fs::path file = fs::path(*o.game_toml_path).parent_path() / "game_options.toml";
        const std::vector<TolvaneV4::GameOption> options = TolvaneV4::load_game_options(file);
        if (options.empty()) return;
        const fs::path values = TolvaneV4::game_options_values_path(o.state_dir, o.game_id);
        const int n = game_options_arm(values, options);
        std::printf("tolvane: game options persistence armed (%d field(s)) -> %s\n", n, values.string().c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvane: game_options.toml ignored: %s\n", e.what());
    }
}

// A start-up failure: no machine ran, so no run report is written.
static int startup_failed() {
    psx_crash_trace_skip_exit_report();
    return 1;
}

// A path as the player wrote it, with its absolute form when that differs.
static std::string shown_path(const std::string &given, const fs::path &used) {
    const std::string abs = absolute_or_self(used).lexically_normal().string();
    return abs == given ? given : given + " (" + abs + ")";
}

// The BIOS and disc the command line named must be usable; false (after saying
// what is wrong and what to do) when one is not.
static bool command_line_files_usable(const StartupOptions &o, const char *first_arg) {
    if (o.bios_given) {
        const fs::path bios = bios_candidate(o.bios_path, first_arg);
        const std::string why = bios_image_problem(bios);
        if (!why.empty()) {
            std::fprintf(stderr,
                         "tolvane: cannot use the BIOS image %s: %s\n"
                         "tolvane: name your console's BIOS image, a 524,288-byte file such as SCPH1001.BIN, with "
                         "--bios.\n",
                         shown_path(o.bios_path, bios).c_str(), why.c_str());
            return false;
        }
    }
    if (o.cli_disc && !o.cli_disc->empty()) {
        const std::string why = disc_image_problem(*o.cli_disc);
        if (!why.empty()) {
            std::fprintf(stderr,
                         "tolvane: cannot use the disc image %s: %s\n"
                         "tolvane: name a disc image (.cue with its .bin, .bin or .iso) with --disc, or leave --disc "
                         "out.\n",
                         shown_path(*o.cli_disc, *o.cli_disc).c_str(), why.c_str());
            return false;
        }
    }
    return true;
}

// What interrupted writes of an earlier run left in every folder the program
// writes: beside the settings (the executable's directory), the save-state
// slots and the cards (the state directory, and each card's own directory and
// its link target's), the working directory (reports, and the debug server's
// output folder) and game.toml's folder (the game's option values).
static void remove_interrupted_writes(const StartupOptions &o, const fs::path &exe_dir, const fs::path &work_dir) {
    std::vector<fs::path> dirs = {exe_dir, o.state_dir, work_dir};
    if (o.game_toml_path) {
        std::error_code ec;
        const fs::path game = fs::absolute(*o.game_toml_path, ec);
        if (!ec) dirs.push_back(game.parent_path());
    }
    for (const fs::path &card : {o.card1_path, o.card2_path}) {
        if (card.empty()) continue;
        std::error_code ec;
        dirs.push_back(card.parent_path().empty() ? fs::path(".") : card.parent_path());
        const fs::path target = fs::canonical(card, ec);
        if (!ec) dirs.push_back(target.parent_path());
    }
    std::vector<fs::path> seen;
    for (const fs::path &dir : dirs) {
        std::error_code ec;
        const fs::path key = fs::weakly_canonical(dir, ec);
        if (ec || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        for (const std::string &path : atomic_write_remove_leftovers(dir.string()))
            std::printf("tolvane: removed %s, left by a write that was interrupted\n", path.c_str());
    }
}

int tolvane_main(int argc, char **argv) {
    machine_assemble();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    StartupOptions &o = s_main.options;
    o = StartupOptions{};
    startup_parse_command_line(argc, argv, o);
    if (o.show_help) {
        std::fputs(startup_usage_text(), stdout);
        return 0;
    }
    if (o.show_version) {
        std::printf("tolvane %s\n", psx_build_id());
        return 0;
    }
    if (!o.usage_error.empty()) {
        std::fprintf(stderr, "tolvane: %s\nTry 'tolvane --help' for the options.\n", o.usage_error.c_str());
        return 2;
    }

    startup_env_headless(o, env_from_process);
    g_verbose = o.verbose ? 1 : 0;
    if (g_verbose) std::fprintf(stderr, "tolvane: main() entered\n");
    psx_crash_trace_install_handlers();
    quit_signal_install();
    const char *first_arg = argc > 0 ? argv[0] : nullptr;
    for (const std::string &line : o.cli_messages) std::fputs(line.c_str(), stderr);
    if (!startup_display_available(env_from_process)) {
        if (!o.headless)
            std::fprintf(stderr, "tolvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running headless, "
                                 "without a window, sound, dialogs or the launcher\n");
        else if (o.force_launcher)
            std::fprintf(stderr, "tolvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the launcher "
                                 "cannot open; starting without it\n");
        o.headless = true;
        o.no_launcher = true;
        o.force_launcher = false;
    }
    g_headless = o.headless ? 1 : 0;
    if (!command_line_files_usable(o, first_arg)) return startup_failed();
    locate_game_toml(o, first_arg);
    const fs::path exe_dir = exe_dir_from_argv(first_arg);
    std::error_code ec;
    const fs::path work_dir = fs::current_path(ec);

    if (o.game_toml_path && !load_game(o, exe_dir)) return startup_failed();
    load_settings(o, exe_dir);
    const std::string clamp = startup_clamp_aspect(o);
    if (!clamp.empty()) std::fputs(clamp.c_str(), stdout);
    startup_env_overrides(o, env_from_process);
    if (!settle_state_dir(o, exe_dir, work_dir)) return startup_failed();
    if (o.game_toml_path) arm_game_options(o);
    startup_take_command_line_disc(o);
    if (startup_launcher_wanted(o, env_from_process) && launcher_step(o, first_arg) == LAUNCHER_STEP_EXIT) {
        psx_crash_trace_skip_exit_report();  // the player closed the launcher: nothing else is written
        return 0;
    }
    text_xlate_set_language(o.language.c_str());
    startup_command_line_last(o, work_dir);

    const fs::path bios = resolve_bios_for_runtime(o.bios_path, o.bios_origin, first_arg);
    if (bios.empty()) {
        std::fprintf(stderr, "tolvane: no BIOS selected; exiting.\n");
        return startup_failed();
    }
    if (o.game_toml_path || o.cli_disc || !o.disc_path.empty()) {
        o.disc_path = resolve_disc_for_runtime(o.disc_path, o.disc_origin, o.cli_disc ? o.cli_disc->c_str() : nullptr,
                                               o.game_id, first_arg);
        if (o.disc_path.empty() && (o.game_toml_path || (o.cli_disc && !o.cli_disc->empty()))) {
            std::fprintf(stderr, "tolvane: no disc image selected; exiting.\n");
            return startup_failed();
        }
    }

    remove_interrupted_writes(o, exe_dir, work_dir);
    std::printf("tolvane runtime: loading BIOS from %s\n", bios.string().c_str());
    memory_init(bios.c_str());
    startup_choose_renderer(o);
    host_settings_publish(o.host);
    push_devices(o);

    if (g_headless) {
        std::printf("tolvane: headless frontend enabled\n");
    } else {
        const int rc = host_window_init(o, first_arg);
        if (rc != 0) return rc;
    }
    std::fputs(startup_renderer_line(o.host.renderer, g_gl_active != 0, g_headless != 0).c_str(), stdout);
    return guest_run(o);
}
