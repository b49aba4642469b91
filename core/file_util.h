// File helpers shared by every module that writes files other programs or the
// player rely on (memory cards, settings, save states, reports).
#pragma once

#include <cstddef>
#include <string>

// Writes the bytes to a unique temporary file in the same directory, fsyncs it,
// renames it over path and fsyncs the directory. On failure the old file is
// untouched, the temporary is removed, and err (when given) holds a message that
// names the path, what failed and the system's reason. Returns 1 on success.
int atomic_write_file(const std::string &path, const void *data, size_t size, std::string *err = nullptr);

// Reads a whole file, refusing files larger than max_size. Returns 1 on success.
int read_file_bounded(const std::string &path, std::string *out, size_t max_size, std::string *err = nullptr);
