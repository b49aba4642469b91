// Players, input sources, pad modes, dead zones, mouse and gyro settings, and the
// start and cancel of a binding capture (a key or gamepad input for a binding, a
// hotkey or a camera key; the UI loop feeds the captured input to the binding
// stores). Player numbers are 0-based and clamped to 0..7. UI thread only.
//
// Keyboard rule: a keyboard player plays the d-pad (pad mode 2) when controllers
// and pad modes are offered and the profile has no pad-mode list; every operation
// that changes a source applies it to that player.
#pragma once

#include "launcher/launcher_model.h"

// ---- sources ------------------------------------------------------------------------------

int launcher_model_cycle_player_src(LauncherModel *model, int player);  // the new source
// source: negative none, 0 none, 1 keyboard, 2 (or above) gamepad with its SDL
// instance id, name (null: "Gamepad") and GUID text.
void launcher_model_set_source(LauncherModel *model, int player, int source, int instance, const char *name,
                               const char *guid);
const char *launcher_model_player_src_label(const LauncherModel *model, int player);

// ---- pad modes and dead zones ---------------------------------------------------------------

void launcher_model_set_pad_mode(LauncherModel *model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel *model, int player);
void launcher_model_deadzone_delta(LauncherModel *model, int player, int delta);

// ---- mouse and gyro ---------------------------------------------------------------------------

void launcher_model_set_mouse_source(LauncherModel *model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel *model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel *model);
void launcher_model_toggle_mouse_invert_y(LauncherModel *model);
void launcher_model_set_mouse_bind(LauncherModel *model, int mouse_button, int pad_input);
void launcher_model_set_gyro_sensitivity(LauncherModel *model, float value);

// ---- capture ---------------------------------------------------------------------------------

// Start a capture for an input of the profile: 0 when started, else the number of
// bindable inputs (nothing changes). The slot form captures into the gamepad
// slot of a two-slot profile when slot is 1.
int launcher_model_begin_capture(LauncherModel *model, int input);
int launcher_model_begin_capture_slot(LauncherModel *model, int input, int slot);
int launcher_model_begin_pad_capture(LauncherModel *model, int input);  // answers the input count
void launcher_model_cancel_capture(LauncherModel *model);
void launcher_model_begin_hk_capture(LauncherModel *model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *model);
void launcher_model_begin_camera_capture(LauncherModel *model, int key);
void launcher_model_cancel_camera_capture(LauncherModel *model);
