// Atomic file replacement (also in an allocation-free form for signal handlers
// and watchdog ticks), the removal of what interrupted replacements left behind,
// and bounded reads (POSIX). All may run on any thread (the memory-card
// writer replaces card files beside the emulation thread's saves): nothing here
// changes process-wide state after the first call.
#include "core/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/psx_types.h"

static std::string describe(const std::string &path, const char *what, int e) {
    return path + ": " + what + ": " + std::strerror(e);
}

static std::string dir_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

static std::string base_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file's name: the target's name, this infix, the writer's
// process id and a dot, then six letters or digits. (Names without the process
// id come from earlier versions.)
static const char k_temp_infix[] = ".tmp.";
static constexpr size_t k_temp_unique = 6;

// Six characters that make a temporary's name unique with high probability;
// O_EXCL settles the rest.
static std::string temp_suffix(unsigned attempt) {
    static std::atomic<u64> s_counter{0};
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    u64 x = (u64)getpid() * 0x9E3779B97F4A7C15ull ^ (u64)ts.tv_nsec * 0xBF58476D1CE4E5B9ull ^
            (s_counter.fetch_add(1) + attempt) * 0x94D049BB133111EBull;
    static const char k_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (size_t i = 0; i < k_temp_unique; i++) {
        x ^= x >> 31;
        x *= 0xD6E8FEB86659FD93ull;
        out += k_chars[(x >> 33) % 62];
    }
    return out;
}

static void close_fd(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

int atomic_file_begin(int dir_fd, const std::string &name, const std::string &label, AtomicFile *f,
                      std::string *err) {
    *f = AtomicFile{};
    f->dir_fd = dir_fd;
    f->name = name;
    f->label = label;
    int e = EEXIST;
    for (unsigned attempt = 0; attempt < 100 && e == EEXIST; attempt++) {
        f->tmp = name + k_temp_infix + std::to_string((long)getpid()) + "." + temp_suffix(attempt);
        f->fd = openat(dir_fd, f->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        e = f->fd < 0 ? errno : 0;
    }
    if (f->fd < 0) {
        if (err) *err = describe(label, "cannot create temporary file", e);
        close_fd(&f->dir_fd);
        return 0;
    }
    return 1;
}

// Writes all bytes, retrying after signals; 0, or the errno of the failure
// with *done the bytes written before it.
static int write_all(int fd, const void *data, size_t size, size_t *done) {
    const char *p = static_cast<const char *>(data);
    *done = 0;
    while (*done < size) {
        ssize_t n = write(fd, p + *done, size - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        *done += (size_t)n;
    }
    return 0;
}

int atomic_file_write(AtomicFile *f, const void *data, size_t size, std::string *err) {
    size_t done = 0;
    const int e = write_all(f->fd, data, size, &done);
    if (e) {
        if (err) {
            char what[96];
            std::snprintf(what, sizeof what, "short write (wrote %zu of %zu bytes)", done, size);
            *err = describe(f->label, what, e);
        }
        atomic_file_discard(f);
        return 0;
    }
    return 1;
}

int atomic_file_commit(AtomicFile *f, std::string *err) {
    if (fsync(f->fd) != 0) {
        int e = errno;
        if (err) *err = describe(f->label, "fsync failed", e);
        atomic_file_discard(f);
        return 0;
    }
    close_fd(&f->fd);
    if (renameat(f->dir_fd, f->tmp.c_str(), f->dir_fd, f->name.c_str()) != 0) {
        int e = errno;
        if (err) *err = describe(f->label, "cannot replace file", e);
        atomic_file_discard(f);
        return 0;
    }
    fsync(f->dir_fd);
    close_fd(&f->dir_fd);
    return 1;
}

void atomic_file_discard(AtomicFile *f) {
    close_fd(&f->fd);
    if (f->dir_fd >= 0 && !f->tmp.empty()) unlinkat(f->dir_fd, f->tmp.c_str(), 0);
    close_fd(&f->dir_fd);
}

int atomic_write_file(const std::string &path, const void *data, size_t size, std::string *err) {
    int dir_fd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        if (err) *err = describe(path, "cannot create temporary file", errno);
        return 0;
    }
    AtomicFile f;
    return atomic_file_begin(dir_fd, base_of(path), path, &f, err) && atomic_file_write(&f, data, size, err) &&
           atomic_file_commit(&f, err);
}

// ---- allocation-free form ----------------------------------------------------------------

int atomic_fixed_begin(const char *path, AtomicFileFixed *f) {
    f->fd = -1;
    f->path[0] = f->tmp[0] = 0;
    const size_t n = std::strlen(path);
    if (n == 0 || n + 5 > sizeof f->tmp) return 0;
    std::memcpy(f->path, path, n + 1);
    std::memcpy(f->tmp, path, n);
    std::memcpy(f->tmp + n, ".tmp", 5);
    f->fd = open(f->tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    return f->fd >= 0;
}

int atomic_fixed_write(AtomicFileFixed *f, const void *data, size_t size) {
    size_t done = 0;
    if (f->fd >= 0 && write_all(f->fd, data, size, &done) == 0) return 1;
    atomic_fixed_discard(f);
    return 0;
}

int atomic_fixed_commit(AtomicFileFixed *f) {
    if (f->fd < 0) return 0;
    const int closed = close(f->fd) == 0;
    f->fd = -1;
    if (closed && rename(f->tmp, f->path) == 0) return 1;
    unlink(f->tmp);
    return 0;
}

void atomic_fixed_discard(AtomicFileFixed *f) {
    if (f->fd < 0) return;
    close(f->fd);
    f->fd = -1;
    unlink(f->tmp);
}

int atomic_write_file_fixed(const char *path, const void *data, size_t size) {
    AtomicFileFixed f;
    return atomic_fixed_begin(path, &f) && atomic_fixed_write(&f, data, size) && atomic_fixed_commit(&f);
}

// A temporary's name: 0 when it is none; else 1, with *pid its writer's process
// id (0 for a name without one).
static int leftover_name(const char *name, long *pid) {
    const size_t n = std::strlen(name), infix = sizeof k_temp_infix - 1;
    *pid = 0;
    if (n <= infix + k_temp_unique) return 0;
    for (size_t i = n - k_temp_unique; i < n; i++) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
    }
    const size_t before = n - k_temp_unique;  // the suffix starts here
    if (std::memcmp(name + before - infix, k_temp_infix, infix) == 0) return 1;  // no process id
    // ".tmp.<pid>.<suffix>": digits between the infix and a dot.
    if (name[before - 1] != '.') return 0;
    size_t start = before - 1;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') start--;
    const size_t digits = before - 1 - start;
    if (digits == 0 || digits > 9 || start <= infix) return 0;
    if (std::memcmp(name + start - infix, k_temp_infix, infix) != 0) return 0;
    long id = 0;
    for (size_t i = start; i < before - 1; i++) id = id * 10 + (name[i] - '0');
    if (id <= 0) return 0;
    *pid = id;
    return 1;
}

// Whether the process that wrote a temporary is gone (an id of 0: unknown).
static bool writer_gone(long pid) {
    if (pid <= 0 || pid == (long)getpid()) return false;
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

std::vector<std::string> atomic_write_remove_leftovers(const std::string &dir) {
    std::vector<std::string> removed;
    DIR *d = opendir(dir.c_str());
    if (!d) return removed;
    const int dfd = dirfd(d);
    const time_t now = time(nullptr);
    while (const dirent *e = readdir(d)) {
        long pid = 0;
        if (!leftover_name(e->d_name, &pid)) continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (!writer_gone(pid) && now - st.st_mtime < k_atomic_write_leftover_age_s) continue;
        if (unlinkat(dfd, e->d_name, 0) == 0) removed.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    return removed;
}

int open_regular_file(const std::string &path, std::string *why, bool say_skipped, int *exists) {
    std::string reason;
    int there = 1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0) {
        const int e = errno;
        there = e != ENOENT && e != ENOTDIR;
        reason = std::strerror(e);
    } else if (fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        reason = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    }
    if (exists) *exists = there;
    if (reason.empty()) return fd;
    if (fd >= 0) close(fd);
    if (say_skipped && there) std::fprintf(stderr, "tolvane: skipped %s: %s\n", path.c_str(), reason.c_str());
    if (why) *why = reason;
    return -1;
}

FILE *fopen_regular_file(const std::string &path, std::string *why, bool say_skipped, int *exists) {
    const int fd = open_regular_file(path, why, say_skipped, exists);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        if (why) *why = std::strerror(errno);
        close(fd);
    }
    return f;
}

int read_file_bounded(const std::string &path, std::string *out, size_t max_size, std::string *err) {
    std::string why;
    int exists = 0;
    // A caller that takes no reason leaves it to the open to say what was skipped.
    const int fd = open_regular_file(path, &why, err == nullptr, &exists);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        const bool opened = why == "not a regular file" || why == std::strerror(EISDIR);
        if (err) *err = path + (opened ? ": not a regular file" : ": cannot open: " + why);
        if (fd >= 0) close(fd);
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
        if (n < 0) {  // a read error part-way is a failure, not a shorter file
            if (err) *err = describe(path, "cannot read", errno);
            close(fd);
            out->clear();
            return 0;
        }
        if (n == 0) break;  // the file shrank since fstat: what it holds now
        done += (size_t)n;
    }
    out->resize(done);
    close(fd);
    return 1;
}
