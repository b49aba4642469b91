// A short message over the game's picture for the player ("Saved to slot 3"):
// light text on a dark box at the top left of the picture, for two seconds of
// frames. The frame function shows the outcome of each save-state request here;
// the presenters draw the note's picture over every frame while it shows.
//
// Emulation thread only.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

inline constexpr u64 SCREEN_NOTE_FRAMES = 120;

// Shows text (upper-cased by the font) from frame `now` for SCREEN_NOTE_FRAMES
// frames, replacing the note before.
void screen_note_show(const std::string &text, u64 now);
// The text shown at frame `now`; empty when none.
std::string screen_note_text(u64 now);
// Changes with every note shown, so that a presenter knows to take its picture again.
u32 screen_note_generation();
// The note's picture: 0xFFRRGGBB rows of *w pixels, *h rows (5 x 7 glyphs, a
// column between them and a border of 2 pixels); empty without a note.
const std::vector<u32> &screen_note_picture(int *w, int *h);

// The line a save-state outcome shows, slots numbered 1 to 12 as their keys are.
std::string screen_note_slot_text(bool save, bool ok, u32 slot);

void screen_note_reset_for_tests();
