// Whole-machine snapshot files: writing and reading one file, and the
// one-shot snapshot taken at game start when a capture path has been set.
#pragma once

#include <cstddef>
#include <string>

#include "core/psx_types.h"

struct CPUState;

// One file. Save writes the machine with ctx as its CPU context, replacing
// path only with a complete file (a failed save leaves an existing file as it
// was); 1 on success. Load applies a file written for this BIOS and game only
// when all of it is valid (otherwise the machine is unchanged); 1 when every
// section was restored.
int boot_state_save(const CPUState *ctx, u32 bios_checksum, u32 entry_pc, const char *path);
int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *ctx);
// The same load reading the file into a buffer the caller keeps from load to
// load.
int boot_state_load_with(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *ctx, std::string *buffer);
// The writing half of a save: an encoded image replaces path (the same
// messages, the same result).
int boot_state_write_image(const char *path, const void *image, size_t size);

// Game-start capture: armed with a path (at most 511 characters; a longer one
// leaves the capture off), it saves once, at the first game start after.
void boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc);
void boot_state_trigger_capture(const CPUState *ctx);

// Test support: capture off.
void boot_state_reset_for_tests();
