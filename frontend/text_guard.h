// The text-image guard: the game executable's code as translated, registered with
// the machine core so native game code runs only while guest RAM still holds it.
#pragma once

#include <string>

#include "core/psx_types.h"

// Executable header skipped in front of the text, and the largest text taken (a
// program larger than guest RAM is no executable of this console).
inline constexpr u32 TEXT_GUARD_HEADER_BYTES = 2048;
inline constexpr u32 TEXT_GUARD_MAX_TEXT = 0x200000;

// Registers the text image from the local executable (exe_path, may be empty), or
// else from the boot executable on the disc image (disc_path, may be empty), at
// load_address. Writes what it armed, or a warning that nothing was.
void arm_text_image_guard(const std::string &exe_path, u32 load_address, const std::string &disc_path);
