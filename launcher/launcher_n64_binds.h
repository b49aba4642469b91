// The N64 profile's binding store: two binding sets (device 0 the keyboard "kb",
// device 1 every gamepad "pad"), each mapping the 18 inputs of the N64 pad (A, B,
// Z, START, the d-pad, L, R, the C buttons and the stick's four directions) to
// two slots of {kind, value}, kept in input.cfg as "<dev>.<input>.<slot>=<field>"
// lines. Every operation takes the file path (null or empty: "input.cfg"). UI
// thread only.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

inline constexpr int MUI_N64_INPUTS = 18;

// Binding kinds; a kind-0 binding holds the value -1.
enum : int { N64_BIND_NONE = 0, N64_BIND_KEY = 1, N64_BIND_BUTTON = 2, N64_BIND_AXIS_POS = 3, N64_BIND_AXIS_NEG = 4,
             N64_BIND_JOYBTN = 5, N64_BIND_JOYAXIS_POS = 6, N64_BIND_JOYAXIS_NEG = 7 };

// Defaults, then the file when it can be read; a missing file is not created.
void mui_n64_binds_init(const char *path);
// Kind 0 and value -1 first; then, for device and slot 0 or 1 and input 0..17,
// the binding (loading the store on first use).
void mui_n64_binds_get(const char *path, int device, int input, int slot, i32 *kind, i32 *value);
// Store one binding, or one device's 18 defaults, and rewrite the file;
// out-of-range arguments change nothing.
void mui_n64_binds_set(const char *path, int device, int input, int slot, i32 kind, i32 value);
void mui_n64_binds_reset_device(const char *path, int device);
// The display text of a binding (nothing without a buffer).
void mui_n64_binds_label(i32 kind, i32 value, char *buffer, size_t size);
