// File helpers shared by every module that writes files other programs or the
// player rely on (memory cards, settings, save states, reports).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Writes the bytes to a unique temporary file in the same directory, fsyncs it,
// renames it over path and fsyncs the directory. On failure the old file is
// untouched, the temporary is removed, and err (when given) holds a message that
// names the path, what failed and the system's reason. Returns 1 on success.
int atomic_write_file(const std::string &path, const void *data, size_t size, std::string *err = nullptr);

// Removes from dir what interrupted atomic_write_file calls left behind: regular
// files of this user named "<name>.tmp." plus six letters or digits, not changed
// for a minute (a write still in progress in another process keeps its file).
// Nothing else is touched. Returns the paths removed.
inline constexpr int k_atomic_write_leftover_age_s = 60;
std::vector<std::string> atomic_write_remove_leftovers(const std::string &dir);

// Reads a whole file, refusing files larger than max_size. Returns 1 on success.
int read_file_bounded(const std::string &path, std::string *out, size_t max_size, std::string *err = nullptr);
