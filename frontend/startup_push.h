// Pushing the settled start-up values into the modules, in the program's fixed
// order: game.toml's values into the setters of the widescreen layer, the serial
// port, the scheduler, the accelerators, overlay capture and the text patches;
// the renderer choice; and the machine's devices and services.
#pragma once

#include <filesystem>

#include <string>

#include "config/config_loader.h"
#include "frontend/startup_options.h"

// game.toml into the modules (after startup_take_game_config). Throws
// std::runtime_error when the overlay capture store cannot be set.
void push_game_config(const TolvaneV4::GameConfig &c, const StartupOptions &o,
                      const std::filesystem::path &exe_dir);
// Renderer backend, gpu_init and the presentation settings (after memory_init);
// the renderer and scale in effect are written back into o.host.
void startup_choose_renderer(StartupOptions &o);
// The machine's devices in order, the memory cards with their exit handlers, the
// debug server (opt-in), the freeze heartbeat and the game's entry address.
void push_devices(const StartupOptions &o);

// ---- overlay capture store and autocompile command ------------------------------------

// The capture store: PSX_OVERLAY_CAPTURES (the file) or PSX_OVERLAY_CAPTURE_ROOT
// (a folder, joined with the sanitised game id) from the environment, else from
// the first ".tolvane.env"/".env" file that sets one (project root, then
// exe_dir and up to seven of its parents); a relative value is taken from the
// project root (environment) or the file's folder. Default and fallback (its
// folder cannot be created): exe_dir/"overlay_captures.json".
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path &project_root,
                                                   const std::filesystem::path &exe_dir, const std::string &game_id,
                                                   EnvGet env);
// A word for sh: single-quoted, each ' written as '\''.
std::string sh_single_quote(const std::string &word);
// The shipped toolchain's command line under folder toolchain, every path one
// quoted word.
std::string overlay_toolchain_command(const std::filesystem::path &toolchain, const std::filesystem::path &store,
                                      const std::filesystem::path &game_toml, const std::filesystem::path &exe_dir,
                                      bool cps);
// The autocompile command for the resolved backend (empty: none), with the
// environment's override and off switch; prints the lines that say why.
std::string choose_overlay_autocompile_command(const TolvaneV4::RuntimeConfig &r, int backend,
                                               const std::filesystem::path &exe_dir,
                                               const std::filesystem::path &store,
                                               const std::filesystem::path &game_toml, EnvGet env);
