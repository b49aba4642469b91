// Atomic file replacement and bounded reads (POSIX). Both may run on any thread
// (the memory-card writer replaces card files beside the emulation thread's
// saves): nothing here changes process-wide state after the first call.
#include "core/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The process's file-creation mask, read once (reading it means setting it, which
// must not race with files other threads create).
static mode_t process_umask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

int atomic_write_file(const std::string &path, const void *data, size_t size, std::string *err) {
    const mode_t mask = process_umask();
    std::string tmpl = path + ".tmp.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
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
    // mkostemp creates 0600; give the file the usual permissions of a new file.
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
    int dfd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 1;
}

int read_file_bounded(const std::string &path, std::string *out, size_t max_size, std::string *err) {
    // Non-blocking: a FIFO in a file's place is refused below, never waited on.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
