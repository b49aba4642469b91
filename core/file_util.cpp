// Atomic file replacement, the removal of what interrupted replacements left
// behind, and bounded reads (POSIX).
#include "core/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

static std::string describe(const std::string &path, const char *what, int e) {
    return path + ": " + what + ": " + std::strerror(e);
}

static std::string dir_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The temporary file's name: the target's name, this suffix, then six characters
// mkstemp chooses from letters and digits.
static const char k_temp_infix[] = ".tmp.";
static constexpr size_t k_temp_unique = 6;

int atomic_write_file(const std::string &path, const void *data, size_t size, std::string *err) {
    std::string tmpl = path + k_temp_infix + std::string(k_temp_unique, 'X');
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        if (err) *err = describe(path, "cannot create temporary file", errno);
        return 0;
    }
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            if (err) {
                char what[96];
                std::snprintf(what, sizeof what, "short write (wrote %zu of %zu bytes)", done, size);
                *err = describe(path, what, e);
            }
            close(fd);
            unlink(name.data());
            return 0;
        }
        done += (size_t)n;
    }
    // mkstemp creates 0600; give the file the usual permissions of a new file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    if (fsync(fd) != 0) {
        int e = errno;
        if (err) *err = describe(path, "fsync failed", e);
        close(fd);
        unlink(name.data());
        return 0;
    }
    close(fd);
    if (rename(name.data(), path.c_str()) != 0) {
        int e = errno;
        if (err) *err = describe(path, "cannot replace file", e);
        unlink(name.data());
        return 0;
    }
    int dfd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 1;
}

static bool is_leftover_name(const char *name) {
    const size_t n = std::strlen(name), infix = sizeof k_temp_infix - 1;
    if (n <= infix + k_temp_unique) return false;  // a name of its own before the suffix
    if (std::memcmp(name + n - k_temp_unique - infix, k_temp_infix, infix) != 0) return false;
    for (size_t i = n - k_temp_unique; i < n; i++) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::vector<std::string> atomic_write_remove_leftovers(const std::string &dir) {
    std::vector<std::string> removed;
    DIR *d = opendir(dir.c_str());
    if (!d) return removed;
    const int dfd = dirfd(d);
    const time_t now = time(nullptr);
    while (const dirent *e = readdir(d)) {
        if (!is_leftover_name(e->d_name)) continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            now - st.st_mtime < k_atomic_write_leftover_age_s)
            continue;
        if (unlinkat(dfd, e->d_name, 0) == 0) removed.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    return removed;
}

int read_file_bounded(const std::string &path, std::string *out, size_t max_size, std::string *err) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        if (err) *err = describe(path, "cannot open", errno);
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (err) *err = path + ": not a regular file";
        close(fd);
        return 0;
    }
    if ((unsigned long long)st.st_size > max_size) {
        if (err) *err = path + ": file too large (" + std::to_string((long long)st.st_size) + " bytes, limit " +
                        std::to_string(max_size) + ")";
        close(fd);
        return 0;
    }
    out->resize((size_t)st.st_size);
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = read(fd, out->data() + done, out->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    out->resize(done);
    close(fd);
    return 1;
}
