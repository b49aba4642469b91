// Game controllers as the launcher's controller screens see them: each poll lists
// the connected game controllers (at most 8), keeps each one open in one of
// eight slots while it stays connected, optionally reads its gyro, and closes the
// slots of controllers that are gone. UI thread only, with SDL's game-controller
// subsystem initialised.
#pragma once

inline constexpr int LAUNCHER_PAD_SLOTS = 8;

// One connected controller.
struct LauncherPadInfo {
    int instance;  // SDL joystick instance id
    char name[64];
    char guid[40];  // SDL GUID text
    int has_gyro;
    float gyro;  // latest gyro reading, third component
};

// Fills up to min(capacity, 8) entries (zeroed first) and returns how many;
// 0 for a null array or a capacity below 1. gyro: read each controller's gyro
// (enabling its sensor); otherwise sensors enabled earlier are disabled.
int launcher_input_poll(LauncherPadInfo *out, int capacity, int gyro);
// Closes every open controller (its gyro sensor disabled first).
void launcher_input_shutdown();
// How many slots hold an open controller (for tests).
int launcher_input_open_count();
