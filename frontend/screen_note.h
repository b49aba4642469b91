// A short message over the game's picture for the player ("Saved to slot 3"):
// light text on a dark box at the top left of the picture, for two seconds of
// frames. The frame function shows the outcome of each save-state request here;
// the presenters draw the note's picture over every frame while it shows.
// The frame-rate readout (the DisplayPerf hotkey), while it is on, is a line of
// the same box above the note and stays until it is turned off.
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
// Brings the picture up to frame `now` (a note that ran out leaves it);
// whether anything shows: the note or the readout.
bool screen_note_update(u64 now);
// The picture: 0xFFRRGGBB rows of *w pixels, *h rows (5 x 7 glyphs, a column
// between them, a row between lines and a border of 2 pixels); the readout's
// line first, then the note's; empty when nothing shows.
const std::vector<u32> &screen_note_picture(int *w, int *h);

// The frame-rate readout: on or off, and its text (empty while off).
void screen_note_set_readout_on(bool on);
bool screen_note_readout_on();
std::string screen_note_readout_text();
// A new measurement: frames a second and speed as a share of the console's
// rate (1.0: full speed), shown as "60 FPS 100%".
void screen_note_set_readout(double fps, double speed);

// The line a save-state outcome shows, slots numbered 1 to 12 as their keys are.
std::string screen_note_slot_text(bool save, bool ok, u32 slot);

void screen_note_reset_for_tests();
