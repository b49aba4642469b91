// Pushing the settled start-up values into the modules, in the program's fixed
// order: game.toml's values into the setters of the widescreen layer, the serial
// port, the scheduler, the accelerators, overlay capture and the text patches;
// the renderer choice; and the machine's devices and services.
#pragma once

#include <filesystem>

#include "config/config_loader.h"

struct StartupOptions;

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
