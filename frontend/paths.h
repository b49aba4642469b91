// Where the program finds its own files whatever the working directory: the
// executable's directory, the nearest ancestor directory holding a named entry,
// and a runtime file resolved against the working directory, the executable's
// directory and its ancestors. An empty path is a failed search.
#pragma once

#include <cstddef>
#include <filesystem>

// Whether an entry exists: its status can be read and is a known file type.
bool path_exists(const std::filesystem::path &p);

// The absolute form of a path, or the path unchanged when it cannot be made absolute.
std::filesystem::path absolute_or_self(const std::filesystem::path &p);

// The executable's directory (never empty; "." as the last resort). first_arg is
// the process's argv[0] and may be null.
std::filesystem::path exe_dir_from_argv(const char *first_arg);
// Test seam: while not empty, exe_dir_from_argv answers this directory.
void exe_dir_set_for_tests(const std::filesystem::path &dir);
// The same choice from explicit sources: the executable's own path as the system
// reported it (len characters; used when 1 <= len < EXE_PATH_BUFFER), APPIMAGE and
// argv[0], each possibly null.
inline constexpr size_t EXE_PATH_BUFFER = 1040;
std::filesystem::path exe_dir_from_sources(const char *self_path, size_t len, const char *appimage,
                                           const char *first_arg);

// The nearest directory, from start (a directory, or a file's directory) towards
// the root, that holds name; empty when none does.
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &name);

// An existing runtime file: name as given (against the working directory), else
// for a relative name next to the executable or in its nearest ancestor holding
// it. Absolute result, or empty.
std::filesystem::path resolve_existing_runtime_path(const char *name, const char *first_arg);
// A file found by name only where the program's own files are: next to the
// executable or in its nearest ancestor holding it, never in the working
// directory (whose files anyone may have put there). Absolute, or empty.
std::filesystem::path find_beside_program(const char *name, const char *first_arg);
