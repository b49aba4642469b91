// Canonical paths: realpath for names, /proc/self/fd for open descriptors.
#include "overlay/overlay_path_canon.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Turns a path or descriptor into its absolute form in a private buffer and copies that out only
// when text and NUL both fit, so a failure leaves the caller's buffer alone.
static int copy_out(const char *text, size_t n, char *out, size_t size) {
    if (!out || n + 1 > size) return 0;
    std::memcpy(out, text, n);
    out[n] = 0;
    return 1;
}

int overlay_path_canonicalize(const char *path, char *out, size_t size) {
    if (!path || !path[0]) return 0;
    char *resolved = realpath(path, nullptr);
    if (!resolved) return 0;
    const int ok = copy_out(resolved, std::strlen(resolved), out, size);
    std::free(resolved);
    return ok;
}

int overlay_path_canonicalize_handle(int fd, char *out, size_t size) {
    if (fd < 0) return 0;
    char link[40], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target);
    // readlink adds no NUL and truncates silently, so a full buffer counts as cut off; pipes and
    // sockets read like "pipe:[123]" and fail the slash test.
    if (n <= 0 || n >= (ssize_t)sizeof target || target[0] != '/') return 0;
    return copy_out(target, (size_t)n, out, size);
}

int overlay_path_strictly_under(const char *root, const char *path) {
    if (!root || !path || root[0] != '/') return 0;
    size_t n = std::strlen(root);
    while (n > 0 && root[n - 1] == '/') n--;
    // With root "/cache" n is 6, so "/cache2/x" fails because path[6] is '2'.
    return std::strncmp(path, root, n) == 0 && path[n] == '/' && path[n + 1] != 0;
}
