// The launcher step of start-up: what the host hands to the launcher (the
// settings block the player edits and what this game offers), how the player's
// choices come back into the start-up values, and the rewritten settings.toml.
#pragma once

#include <string>
#include <vector>

#include "config/config_loader.h"
#include "core/psx_types.h"
#include "frontend/launcher_handoff.h"
#include "launcher/launcher_ng_capi.h"

struct StartupOptions;

// Runs the launcher; LAUNCHER_STEP_EXIT when the player closed it (the caller ends
// the run with code 0), else start-up goes on with the values it now has.
enum : int { LAUNCHER_STEP_CONTINUE = 0, LAUNCHER_STEP_EXIT = 1 };
int launcher_step(StartupOptions &o, const char *first_arg);

// The pieces of the hand-off.
int launcher_window_preset(i32 win_w);
i32 launcher_deadzone_percent(i32 deadzone);
i32 launcher_deadzone_from_percent(i32 percent);
std::string launcher_region_label(const std::string &region, const std::string &game_id);
std::string launcher_window_title(const std::string &game_name);
// The settings to write back, from the current values (no vsync, no low latency).
TolvaneV4::UserSettings launcher_settings_record(const StartupOptions &o);
// The settings block from that record. A text that does not fit its field is
// left out (with a line on standard error) rather than cut into another path.
void launcher_fill_settings_block(const TolvaneV4::UserSettings &rec, const StartupOptions &o,
                                  MirelLauncherCSettings *block);
// The configuration record: the PlayStation profile, then what this game offers;
// labels holds the language names it points to.
void launcher_fill_config(const StartupOptions &o, MirelLauncherCConfig *config, std::vector<const char *> *labels,
                          std::string *title, std::string *region);
// After a launch: the block and the chosen disc back into the record, and the
// record into the start-up values and host settings.
void launcher_read_back(const MirelLauncherCSettings &block, const char *result, size_t result_size,
                        TolvaneV4::UserSettings &rec, const StartupOptions &o);
void launcher_apply_record(const TolvaneV4::UserSettings &rec, StartupOptions &o);
