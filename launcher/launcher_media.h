// Media verification, BIOS status, the launch and setup-finish conditions, the
// password file and the path sidecars ("rom.cfg", "disc.cfg", "bios.cfg") that
// let the host find the same files on its next start. Cartridge profiles verify
// by the configuration's digests; the disc profile by the host's disc-verify
// callback. UI thread only; every operation works on the LauncherModel.
#pragma once

#include "launcher/launcher_model.h"

// Longest sidecar path the directory writer accepts; a longer one is skipped.
inline constexpr size_t LAUNCHER_SIDECAR_PATH_MAX = 1099;
// Largest cartridge image read whole for its digests.
inline constexpr size_t LAUNCHER_ROM_READ_MAX = 512u << 20;

// ---- the ROM or disc -------------------------------------------------------------

// Sets the path (null or empty: none) and computes the size text, the digests or
// the disc verdict and the MSU-1 offer afresh.
void launcher_model_set_rom(LauncherModel *model, const char *path);
// 1 when a ROM is set, at least one digest check is configured and all matched.
int launcher_model_rom_verified(const LauncherModel *model);

// ---- launch and setup conditions ---------------------------------------------------

int launcher_model_can_launch(const LauncherModel *model);
int launcher_model_can_finish_setup(const LauncherModel *model);
void launcher_model_finish_setup(LauncherModel *model);

// ---- BIOS ---------------------------------------------------------------------------

// bios_ok, bios_known and bios_message afresh from the BIOS path and the host's
// status callback. With a BIOS required and none chosen, nothing is ok unless the
// host's callback says so: this program carries no BIOS of its own.
void launcher_model_refresh_bios_status(LauncherModel *model);
// Stores the path (at most 511 characters), refreshes the status and writes the
// sidecars; answers the sidecar writer's result.
int launcher_model_set_bios_path(LauncherModel *model, const char *path);

// ---- sidecars ------------------------------------------------------------------------

// Writes (or removes, where there is no path) the three sidecars in the working
// directory, the executable's directory and the relaunch executable's directory;
// answers the host's persist_paths result, or 0.
int lm_persist_setup_sidecars(LauncherModel *model);
// One sidecar: dir + "/" + name holding "value\n", removed for an empty value;
// nothing for an empty name or a path longer than LAUNCHER_SIDECAR_PATH_MAX.
void lm_write_sidecar_in_dir(const char *dir, const char *name, const char *value);
// Test seam: while not empty, the directory taken as the executable's.
void launcher_media_set_exe_dir_for_tests(const char *dir);

// ---- password ---------------------------------------------------------------------------

void launcher_model_password_reload(LauncherModel *model);
void launcher_model_password_commit(LauncherModel *model, const char *text);
