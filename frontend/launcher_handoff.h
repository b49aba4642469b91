// What the host hands the launcher besides its settings: the console profile of
// the configuration record (launcher_profile_apply), and the callbacks the
// launcher calls from inside its loop for what it shows: the disc verdict
// (ae_disc_verify), a memory card's summary (ae_memcard_inspect) and the status
// of the BIOS the runtime will use (ae_bios_status). Main thread only: the
// callbacks run on it from inside mirel_launcher_run_window.
#pragma once

#include <string>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"

// What the callbacks compare against, set by the launcher step before the
// launcher runs: game.toml's id and disc CRC-32, and argv[0] for finding the
// BIOS the way start-up does.
extern std::string g_lnch_expected_serial;
extern u32 g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern const char *g_lnch_first_arg;

// ASCII letters compared without case, every other byte exactly; false when
// either text is null.
bool lps_streq_ci(const char *a, const char *b);

// Fills the console profile of config for the system named: its id, display
// name and media noun, and for "psx" (also "ps1", "playstation") the features
// this program's launcher offers. A name of no row leaves the id null, the
// display name as it was and the media noun "ROM".
void launcher_profile_apply(MirelLauncherCConfig *config, const char *system_name);

// The disc-verify callback: 1 after filling verify (serial, region, whether an
// ISO 9660 header was found, the verdict 1 good, 2 warning, 3 bad); 0 for a null
// or empty path or a null record.
int ae_disc_verify(const char *path, MirelLauncherCDiscVerify *verify);
// The memory-card callback: 1 after filling card (formatted, used blocks, the
// fifteen in-use flags; a missing or foreign file reads as unformatted and
// empty); 0 for a null or empty path, a null record or a failed summary.
int ae_memcard_inspect(const char *path, MirelLauncherCMemcard *card);
// The BIOS callback: the path resolved as start-up resolves it (as given, else
// upward from the executable's directory; no dialog). ok for a regular file of
// 524,288 bytes, known when its CRC-32 is the validated image's; the message
// says what is wrong, or that an unknown image will still be tried. 0 only for
// a null record.
int ae_bios_status(const char *path, MirelLauncherCBiosStatus *status, LauncherModel *model);
