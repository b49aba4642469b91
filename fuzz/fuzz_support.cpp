// Scratch files of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

static std::string make_scratch_dir() {
    const char *tmp = std::getenv("TMPDIR");
    // /dev/shm is held in memory, which suits files rewritten for every input. Next comes a
    // non-empty TMPDIR, then /tmp.
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string tmpl = base + "/tolvane-fuzz-XXXXXX";
    // mkdtemp replaces the six X in place, hence the writable string.
    if (!mkdtemp(tmpl.data())) {
        std::perror("fuzz: cannot make a scratch directory");
        std::abort();
    }
    return tmpl;
}

static void remove_scratch_dir() {
    // With an error_code, a failed removal does not throw during exit.
    std::error_code ec;
    std::filesystem::remove_all(fuzz_scratch_dir(), ec);
}

const std::string &fuzz_scratch_dir() {
    // Never destroyed: the exit handler that removes the directory still needs it.
    static const std::string *dir = [] {
        const std::string *d = new std::string(make_scratch_dir());
        std::atexit(remove_scratch_dir);
        return d;
    }();
    return *dir;
}

std::string fuzz_write(const std::string &name, const uint8_t *data, size_t size) {
    const std::string path = fuzz_scratch_dir() + "/" + name;
    // O_TRUNC keeps the tail of a longer earlier input out of this one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    // write may take fewer bytes than asked, so the loop carries on from done.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += (size_t)n;
    }
    close(fd);
    return path;
}

FuzzSplit fuzz_split_at_nul(const uint8_t *data, size_t size) {
    const void *nul = size ? std::memchr(data, 0, size) : nullptr;
    if (!nul) return {data, size, data, size};
    // For the five bytes a, b, NUL, c, d, at is 2 and both parts are 2 long; a later NUL stays in
    // the second.
    const size_t at = (size_t)((const uint8_t *)nul - data);
    return {data, at, data + at + 1, size - at - 1};
}
