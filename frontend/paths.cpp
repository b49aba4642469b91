// Executable directory and path search. Runs on the main thread during start-up
// and keeps no state (beyond a test seam). Nothing here reports an error: a path that cannot be made
// absolute or an entry whose status cannot be read simply leads to the next
// source, and in the end to an empty result the caller judges.
#include "frontend/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

static struct PathsState {
    fs::path exe_dir_for_tests;
} s_paths;

void exe_dir_set_for_tests(const fs::path &dir) { s_paths.exe_dir_for_tests = dir; }

bool path_exists(const fs::path &p) {
    if (p.empty()) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec) return false;
    return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// The parent of the absolute form of a path text; empty when it cannot be made
// absolute.
static fs::path absolute_parent(const char *text) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(text), ec);
    if (ec) return {};
    return abs.parent_path();
}

fs::path exe_dir_from_sources(const char *self_path, size_t len, const char *appimage, const char *first_arg) {
    if (self_path && len >= 1 && len < EXE_PATH_BUFFER) {
        fs::path dir = fs::path(std::string(self_path, len)).parent_path();
        if (!dir.empty()) return dir;
    }
    if (appimage && *appimage) {
        fs::path dir = absolute_parent(appimage);
        if (!dir.empty()) return dir;
    }
    if (first_arg && *first_arg) {
        fs::path dir = absolute_parent(first_arg);
        if (!dir.empty()) return dir;
    }
    return fs::path(".");
}

fs::path exe_dir_from_argv(const char *first_arg) {
    if (!s_paths.exe_dir_for_tests.empty()) return s_paths.exe_dir_for_tests;
    char buf[EXE_PATH_BUFFER];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return exe_dir_from_sources(n > 0 ? buf : nullptr, n > 0 ? (size_t)n : 0, std::getenv("APPIMAGE"), first_arg);
}

fs::path find_upward(const fs::path &start, const fs::path &name) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) {
        dir = fs::current_path(ec);
        if (ec) return {};
    }
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (path_exists(dir / name)) return dir;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) return {};
        dir = parent;
    }
}

fs::path absolute_or_self(const fs::path &p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

fs::path resolve_existing_runtime_path(const char *name, const char *first_arg) {
    if (!name || !*name) return {};
    const fs::path p(name);
    if (path_exists(p)) return absolute_or_self(p);
    if (p.is_absolute()) return {};
    const fs::path exe_dir = exe_dir_from_argv(first_arg);
    if (path_exists(exe_dir / p)) return absolute_or_self(exe_dir / p);
    const fs::path found = find_upward(exe_dir, p);
    if (!found.empty()) return absolute_or_self(found / p);
    return {};
}

fs::path find_beside_program(const char *name, const char *first_arg) {
    if (!name || !*name) return {};
    const fs::path exe_dir = exe_dir_from_argv(first_arg);
    if (path_exists(exe_dir / name)) return absolute_or_self(exe_dir / name);
    const fs::path found = find_upward(exe_dir, name);
    return found.empty() ? fs::path() : absolute_or_self(found / name);
}
