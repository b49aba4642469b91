// The launcher's entry interface: the entry points the host calls, the start
// of the model from what the host hands over and the end of a run that hands the
// choices back. The records they take (configuration, settings block, callback
// records, palette) are in launcher_records.h. This module sits on top of the
// launcher: it starts the model, loads the bindings and runs the window's loop.
#pragma once

#include <cstddef>

#include "launcher/launcher_records.h"

// ---- entry points -------------------------------------------------------------

extern "C" {
// Runs the launcher window until the player launches (0; settings holds the
// choices and out_path the chosen ROM/disc, empty when none), quits (1), no window
// could be opened (2) or a relaunch is requested (3). title null means "Launcher";
// settings, config and rom_path may be null; reserved is ignored.
int mirel_launcher_run_window(const char *title, MirelLauncherCSettings *settings, const MirelLauncherCConfig *config,
                              const void *reserved, const char *rom_path, char *out_path, size_t out_size);
// The executable to start after a rebuild, kept from the last run that returned 3:
// copied into buf, 1; 0 for a null buf, a size of 0, no kept path or a buffer too
// small for the whole path (then buf is left empty).
int mirel_launcher_relaunch_exe(char *buf, size_t size);
// Non-zero: the launcher leaves SDL initialised when its window closes.
void mirel_launcher_set_preserve_sdl(int preserve);
}
int launcher_entry_preserve_sdl();  // the choice above, for the window's close

// Builds the model from the host's settings and configuration and the ROM/disc
// path the host knows; each may be null. It sets the ROM, the password, the
// memory cards, the transfer paks and the BIOS status through their modules.
void launcher_model_init(LauncherModel *model, const MirelLauncherCSettings *settings,
                         const MirelLauncherCConfig *config, const char *rom_path);

// The end of a run, once the window has closed with the model's result: a result
// other than launch (1) or relaunch (3) answers 1 and touches nothing; otherwise
// the settings are copied back, out_path receives the model's ROM/disc path (else
// rom_path, else an empty text) when out_size is non-zero, and a relaunch keeps
// the model's relaunch executable for mirel_launcher_relaunch_exe.
int launcher_entry_finish(const LauncherModel *model, int result, MirelLauncherCSettings *settings,
                          const char *rom_path, char *out_path, size_t out_size);
