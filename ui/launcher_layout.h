// Layout arithmetic and small text decisions of the launcher's screens, kept free
// of ImGui so they can be checked as tables: how many cards or binding cells fit
// in a width, how tall the game panel's art is, a memory card's shown name and
// block mask, the setup wizard's console variant and the track-image warning.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

// Cards of 300 px with gap between them in width: trunc((width + gap) / (300 + gap)),
// at least 1 and, when max > 0, at most max.
int layout_card_columns(float width, float gap, int max);
// Binding-table columns: trunc(width / cell), at least 1, at most 4.
int layout_bind_columns(float width, float cell);
// Hotkey-table columns: trunc(width / 280), at least 1, at most 3.
int layout_hotkey_columns(float width);

// The game panel's art height for the available height: the rows below the art
// are reserved (disc 294, cartridge 198; a battery save adds 96, a password 96,
// an MSU-1 offer 198) and the rest is clamped to 248..368.
float layout_game_art_height(float avail_h, int media_kind, bool has_sram, bool has_password, bool msu1_offer);

// The card's name: the file name after the last '/' or '\', or "Memory Card %d"
// (slot + 1) for an empty path or one ending in a separator.
void layout_memcard_name(const char *path, int slot, char *out, size_t size);

// The used-block mask shown for a card slot and whether it is known: an
// inspected card's mask, 0 for a card just created, the profile probe's answer;
// otherwise unknown (mask 0, shown as "? / 15" with an empty strip).
bool layout_memcard_mask(LauncherModel *model, int slot, unsigned *mask);
// Set bits among the low 15.
int layout_memcard_used(unsigned mask);

enum LauncherWizardVariant {
    WIZARD_GENERIC = 0,
    WIZARD_PLAYSTATION = 1,
    WIZARD_GBA = 2,
    WIZARD_SNES = 3,
};
// By case-insensitive substrings of the system name, in this order:
// "PLAYSTATION"/"psx"/"ps1", "GAME BOY ADVANCE"/"gba", "SUPER NINTENDO"/"snes".
int layout_wizard_variant(const char *system_name);

// The extension (from the last '.') when the path names a single track image
// (".bin" or ".img", any case), else null.
const char *layout_track_image_ext(const char *path);
