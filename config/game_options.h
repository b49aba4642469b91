// Persisted game options: up to 32 one- or two-byte values in guest RAM, named by
// game_options.toml, saved to a small values file at exit and read back at start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "config/config_loader.h"
#include "core/psx_types.h"

inline constexpr int GAME_OPTIONS_MAX = 32;
inline constexpr int GAME_OPTIONS_FORMAT_VERSION = 1;

// Arming (start-up, once): remembers the options and reads the values file. mins or
// maxs may be null (an open range on that side); a null name becomes "f".
void game_options_configure(const char *path, const u32 *addrs, const u8 *sizes, const char *const *names,
                            const i32 *mins, const i32 *maxs, int count);
// Arms from game_options.toml's records; a range beyond 32 bits is clamped to the
// i32 limits. Returns the number of options passed on.
int game_options_arm(const std::filesystem::path &values_file, const std::vector<TolvaneV4::GameOption> &options);

// Exit handler: writes the current RAM values (nothing on a first run with all zero).
void game_options_save_now();

// The loaded value for an armed option's address (physical match), else value.
u32 psx_game_option_store(u32 addr, u32 value);

// Debug server report; returns the length produced (size or more: cut).
int game_options_debug_json(char *buf, size_t size);

// Tests: back to the disarmed start-of-process state.
void game_options_reset_for_tests();
