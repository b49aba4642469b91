// Choosing the BIOS and disc images before the machine is built: the paths
// start-up settled, the remembered paths of an earlier run ("bios.cfg" and
// "disc.cfg" next to the executable), and finally the player, through an
// explanatory message and an open-file dialog. Every candidate passes a lenient
// launch check first (a BIOS of the wrong size and a disc image that cannot be
// opened are refused; the rest only warns).
#pragma once

#include <filesystem>
#include <string>

#include "core/psx_types.h"
#include "frontend/host_dialogs.h"

inline constexpr u32 BIOS_IMAGE_BYTES = 524288;
inline constexpr u32 BIOS_SCPH1001_CRC32 = 0x37157331u;

// Texts for the player: "caption: text" on standard error, and unless headless a
// message box with the information or warning icon.
void launcher_info(const std::string &caption, const std::string &text);
void launcher_warning(const std::string &caption, const std::string &text);

// Launch checks.
bool validate_bios_for_launch(const std::filesystem::path &path);
bool validate_disc_for_launch(const std::filesystem::path &path, const std::string &expected_id);

// The game's name in every prompt ("Tolvane" until game.toml names the game).
void picker_set_game_name(const std::string &name);
const std::string &picker_game_name();

// Remembered paths: one line in a file of the executable directory.
std::filesystem::path sidecar_cfg_path(const char *first_arg, const char *file_name);
std::filesystem::path read_cached_path(const char *first_arg, const char *file_name);
void write_cached_path(const char *first_arg, const char *file_name, const std::filesystem::path &path);

// The open-file dialog (nothing shown when headless); false when nothing was chosen.
bool pick_runtime_file(const std::string &title, const HostFileFilter *filters, int count,
                       std::filesystem::path *out);
// Test seam: while set, the dialog is replaced by this function (same contract).
typedef bool (*RuntimePickerFn)(const std::string &title, std::filesystem::path *out);
void pick_runtime_file_set_for_tests(RuntimePickerFn fn);

// Where the runtime looks for a configured BIOS path, without asking anyone:
// the path as given when it exists, else for a relative path the nearest
// ancestor of the executable's directory holding it (or "tolvane-v4/" + it),
// else the path itself.
std::filesystem::path bios_runtime_candidate(const std::string &bios_path, const char *first_arg);

// The images to run, or an empty path.
std::filesystem::path resolve_bios_for_runtime(const std::string &bios_path, const char *first_arg);
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path &configured_disc, const char *cli_disc,
                                               const std::string &expected_id, const char *first_arg);
