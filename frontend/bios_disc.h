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
#include "devices/disc_identity.h"
#include "frontend/host_dialogs.h"

inline constexpr u32 BIOS_IMAGE_BYTES = 524288;
inline constexpr u32 BIOS_SCPH1001_CRC32 = 0x37157331u;

// Texts for the player: "caption: text" on standard error, and unless headless a
// message box with the information or warning icon.
void launcher_info(const std::string &caption, const std::string &text);
void launcher_warning(const std::string &caption, const std::string &text);

// Launch checks.
bool validate_bios_for_launch(const std::filesystem::path &path);
// The same checks without a word to the player, for the launcher. A BIOS image:
// 0 with its CRC-32 when it can be used; 1 when it is not 524,288 bytes; 2 when
// it cannot be opened or read (why says so).
int check_bios_image(const std::filesystem::path &path, u32 *crc, std::string *why);
// A disc image: what identified it, whether it is refused (it cannot be opened)
// and what the launch would warn about (no ISO 9660 volume, not the expected
// game, or with a CRC-32 asked for, an image that does not match it).
struct DiscCheck {
    TolvaneV4::DiscIdentity id;
    bool refused = false;
    bool warned = false;
    std::string message;  // the reason given with a refusal or a warning (may be empty)
    bool crc_differs = false;
};
DiscCheck check_disc_image(const std::filesystem::path &path, const std::string &expected_id, u32 expected_crc = 0,
                           bool check_crc = false);
bool validate_disc_for_launch(const std::filesystem::path &path, const std::string &expected_id);
// What makes a file unusable, or "" when it can be used: the system's reason
// when it cannot be opened or read, "Is a directory", "not a regular file",
// "size 1000 bytes, a BIOS image is 524,288", or (for a disc) the identity
// check's reason when its image (a CUE sheet's BIN) cannot be opened. No box.
std::string bios_image_problem(const std::filesystem::path &path);
std::string disc_image_problem(const std::filesystem::path &path);
// A boot ROM this build made itself (the demo's): its CRC-32 is accepted without
// the checksum warning. Set once by the program before start-up.
void bios_set_own_rom_crc32(u32 crc);
// Whether a BIOS image (by CRC-32) is one this build knows: SCPH1001.BIN or
// its own boot ROM.
bool bios_image_known(u32 crc);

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
// Test support: the game name, the dialog stand-in and the own boot ROM as at start.
void bios_disc_reset_for_tests();

// The BIOS file a path names: as given when it exists, else (relative) found
// upward from the executable directory, else the path unchanged.
std::filesystem::path bios_candidate(const std::string &bios_path, const char *first_arg);
// The images to run, or an empty path. origin says where the configured path
// came from (null: the built-in BIOS path, no configured disc); a named file
// that is skipped, and a remembered one, get a line that says why.
std::filesystem::path resolve_bios_for_runtime(const std::string &bios_path, const char *origin,
                                               const char *first_arg);
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path &configured_disc, const char *origin,
                                               const char *cli_disc, const std::string &expected_id,
                                               const char *first_arg);
