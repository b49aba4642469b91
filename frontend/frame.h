// The host's per-frame work, run from inside guest execution at every guest
// vblank: frame counter, window events and hotkeys, pad sampling, load and movie
// tracking, audio, pacing, widescreen engagement and presentation.
#pragma once

#include "core/psx_types.h"

// The frame function (the GPU's vblank callback). Ends the process (exit code 0)
// when the window has been closed.
void sdl_vblank_present();

// Turbo and audio state the diagnostics read.
extern u64 g_turbo_loads_frames;        // frames run with turbo-load on
extern i32 g_turbo_audio_sink_active;   // audio rendered and discarded this frame

// Steps of the frame, each advancing its own state by one frame: turbo-load
// (on from the fourth consecutive frame with a disc load until six frames after
// it) and movie auto-skip (advanced: MDEC decoded since the previous frame; xa:
// an XA stream plays), which answers whether this frame skips.
bool frame_turbo_load_step(bool load);
bool frame_movie_skip_step(bool advanced, bool xa);

// Console reset: turbo loads and movie skips stop, the pacing starts afresh and
// widescreen waits for the game to start again (the frame count, the audio and
// the frame-rate report go on).
void frame_reset();

// Test support: every per-frame counter, flag and the pacer back to their
// start values.
void frame_reset_for_tests();
