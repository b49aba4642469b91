// The save media chosen in the launcher: the two memory-card slots (path, on/off,
// what the host's inspect callback says about the card, new blank cards), the
// transfer-pak slots of consoles that have them, the battery save (import with a
// backup, clear), and the MSU-1 variant of a ROM made with an IPS patch. The
// launcher only stores paths and what the host's callbacks answer; files are
// written only by the new-card, battery-save and MSU-1 operations, each through
// a temporary file and a rename. Slots out of range (cards above 1, transfer
// paks outside 0..tpak_slots - 1) make every operation do nothing. UI thread
// only.
//
// This program's host offers two card slots and no transfer paks, battery save
// or MSU-1 patch, so those operations find nothing to act on.
#pragma once

#include "launcher/launcher_model.h"

// Largest battery save copied.
inline constexpr size_t LAUNCHER_SAVE_READ_MAX = 32u << 20;

// ---- memory cards -------------------------------------------------------------------------

// Asks the host's memory-card callback about a slot's file (slot 0..1, non-empty
// path): the used-block mask, formatted and inspected flags; an unanswered call
// leaves the slot uninspected.
void launcher_model_inspect_memcard(LauncherModel *model, int slot);

// Stores the path (null: none) and inspects the card afresh; a path longer than
// 511 characters is refused (nothing changes).
void launcher_model_set_memcard_path(LauncherModel *model, int slot, const char *path);
// Writes a blank formatted card to path and selects it (memcard_created = 1); a
// card that cannot be written, an empty or too long path change nothing.
void launcher_model_new_memcard(LauncherModel *model, int slot, const char *path);
void launcher_model_toggle_memcard(LauncherModel *model, int slot);

// ---- transfer paks ------------------------------------------------------------------------

// Asks the host's callback about a slot's cartridge and save (clears the slot's
// information first).
void launcher_model_inspect_tpak(LauncherModel *model, int slot);
// The cartridge path (switches the slot on when non-empty) and the save path,
// each followed by an inspection; clear empties both, sets the slot to automatic
// and clears its information.
void launcher_model_set_tpak_rom(LauncherModel *model, int slot, const char *path);
void launcher_model_set_tpak_save(LauncherModel *model, int slot, const char *path);
void launcher_model_clear_tpak(LauncherModel *model, int slot);
// The inspected record's fields, each text cut at its field's end.
LauncherTpakCart launcher_tpak_cart(const MirelLauncherCTpakInfo &info);
// tpak_enabled: 1 on, -1 off, 0 automatic (on while a cartridge is set).
int launcher_model_tpak_enabled(const LauncherModel *model, int slot);
void launcher_model_toggle_tpak(LauncherModel *model, int slot);

// ---- battery save ---------------------------------------------------------------------------

// Copies the chosen file over sram_path after copying the old save (when there
// is one) to sram_path + ".bak"; clear moves the save to that backup. A copy
// that fails leaves its target as it was, and a failed backup stops the
// operation before the save is replaced or removed.
void launcher_model_import_sram(LauncherModel *model, const char *path);
void launcher_model_clear_sram(LauncherModel *model);

// ---- MSU-1 patch ------------------------------------------------------------------------------

// While the offer stands: patches a copy of the ROM, writes it beside it as
// <name>.msu1<.ext> and switches to it; the ROM file itself is never written.
void launcher_model_apply_msu1_patch(LauncherModel *model);
void launcher_model_skip_msu1_patch(LauncherModel *model);
