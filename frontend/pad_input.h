// Pad sampling: the host's keyboard and game controllers turned, once per frame,
// into what the serial port hands the guest for each of the two pad ports (the
// active-low button word, four stick bytes, and the wish for an analog or a
// digital pad), and the opening and closing of controllers as they come and go.
#pragma once

#include <SDL.h>

#include "core/psx_types.h"

// Per frame (emulation thread), after the event queue has been emptied: samples
// SDL's keyboard state and the controllers into the serial port. The _keys form
// takes the keyboard state array (indexed by scancode, SDL_NUM_SCANCODES long).
void sample_pad_into_sio();
void sample_pad_into_sio_keys(const u8 *keys);

// Controllers: (re)opens each player's controller and tells the serial port
// which pads are present. handle_event serves controller added and removed
// events (returns 1 when it took the event); close_controllers closes every
// controller this module opened (shutdown).
void refresh_player_devices();
int pad_input_handle_event(const SDL_Event *event);
void pad_input_close_controllers();

// Building blocks: the button word one controller presses (16 meaningful bits,
// the higher bits all set; with analog the stick axes press nothing), and two
// stick axes through the radial dead zone to two stick bytes (128 = centre).
int controller_pad_buttons(SDL_GameController *controller, int analog);
void axes_to_pad_pair(i16 x, i16 y, u8 *out_x, u8 *out_y);

// The any-input switch (PSX_DEV_INPUT, read once): player 1 also takes the
// keyboard and every controller. set_any_input overrides it (-1 re-reads).
int dev_any_input_enabled();
void pad_input_set_any_input(int on);
