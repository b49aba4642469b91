// Canonical paths for the shard cache: the absolute, symlink-free form of a
// path or of an open descriptor, and the "strictly inside the cache root" test.
// Names are case-sensitive here and "/" is the only separator, so canonical
// paths compare byte for byte. Any thread; no state.
#pragma once

#include <cstddef>

// The canonical form of an existing path (realpath). 1 when it fits out
// (size bytes with its NUL); else 0 and out is untouched.
int overlay_path_canonicalize(const char *path, char *out, size_t size);
// The canonical path of what an open descriptor refers to (readlink of
// /proc/self/fd/N). 1 when it fits out.
int overlay_path_canonicalize_handle(int fd, char *out, size_t size);
// 1 when the canonical path lies strictly under the canonical root: the root
// (its trailing separators ignored) followed by "/" and at least one more byte.
int overlay_path_strictly_under(const char *root, const char *path);
