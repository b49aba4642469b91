// File helpers shared by every module that writes files other programs or the
// player rely on (memory cards, settings, save states, reports).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Writes the bytes to a unique temporary file in the same directory, fsyncs it,
// renames it over path and fsyncs the directory. On failure the old file is
// untouched, the temporary is removed, and err (when given) holds a message that
// names the path, what failed and the system's reason. Returns 1 on success.
int atomic_write_file(const std::string &path, const void *data, size_t size, std::string *err = nullptr);

// The same replacement in steps, for writers that stream or that hold their
// folder open: begin creates a unique temporary next to name inside the folder
// dir_fd (which the record takes over and closes), opened O_EXCL, O_NOFOLLOW
// and close-on-exec; the caller writes to fd (or with atomic_file_write);
// commit fsyncs, renames over name and fsyncs the folder; discard removes the
// temporary. label names the file in messages. Each returns 1 on success.
struct AtomicFile {
    int dir_fd = -1;
    int fd = -1;
    std::string name;   // final name inside the folder
    std::string tmp;    // temporary name inside the folder
    std::string label;  // path for messages
};
int atomic_file_begin(int dir_fd, const std::string &name, const std::string &label, AtomicFile *f,
                      std::string *err = nullptr);
int atomic_file_write(AtomicFile *f, const void *data, size_t size, std::string *err = nullptr);
int atomic_file_commit(AtomicFile *f, std::string *err = nullptr);
void atomic_file_discard(AtomicFile *f);
// Removes from dir what interrupted atomic_write_file calls left behind: regular
// files of this user named "<name>.tmp.<pid>." plus six letters or digits (the
// temporary's name; "<pid>." is the writer's process id), whatever their age
// once that process no longer exists, and any not changed for a minute (also
// those named without a process id). A write still in progress in another
// live process keeps its file. Nothing else is touched. Returns the paths
// removed.
inline constexpr int k_atomic_write_leftover_age_s = 60;
std::vector<std::string> atomic_write_remove_leftovers(const std::string &dir);

// Allocation-free form, for code that may run in a signal handler or on every
// tick of a watchdog: only open/write/rename/close on fixed buffers, no locks.
// The temporary is the path with ".tmp" appended (created O_TRUNC, O_NOFOLLOW,
// close-on-exec), renamed over the path at commit: a reader, or a process that
// dies mid-write, never leaves a cut file under the final name. Nothing is
// forced to disk (no fsync), so it guards against the process ending, not
// against a power loss. Paths longer than ATOMIC_FIXED_PATH_CAP - 5 fail.
inline constexpr size_t ATOMIC_FIXED_PATH_CAP = 512;
struct AtomicFileFixed {
    int fd = -1;
    char path[ATOMIC_FIXED_PATH_CAP];
    char tmp[ATOMIC_FIXED_PATH_CAP];
};
int atomic_fixed_begin(const char *path, AtomicFileFixed *f);
int atomic_fixed_write(AtomicFileFixed *f, const void *data, size_t size);
int atomic_fixed_commit(AtomicFileFixed *f);
void atomic_fixed_discard(AtomicFileFixed *f);
int atomic_write_file_fixed(const char *path, const void *data, size_t size);

// Opens a file found by name for reading without ever waiting on it: open is
// non-blocking (a FIFO or a device in the file's place cannot stall the
// program), and anything but a regular file is refused. Every reader of a file
// found by name opens it here. The descriptor (close-on-exec), or -1 with why
// (when given): the system's reason when it cannot be opened, "Is a directory"
// or "not a regular file". exists (when given) tells a missing file (0) from
// one that is there but cannot be used (1). With say_skipped, a file that is
// there but cannot be used is also named on standard error ("tolvane: skipped
// <path>: <why>"), for readers that would otherwise pass over it silently.
int open_regular_file(const std::string &path, std::string *why = nullptr, bool say_skipped = true,
                      int *exists = nullptr);
// The same as a stdio stream ("rb"), or null.
FILE *fopen_regular_file(const std::string &path, std::string *why = nullptr, bool say_skipped = true,
                         int *exists = nullptr);

// Reads a whole file (opened as above), refusing files larger than max_size.
// Returns 1 on success; err, when given, names the path and the reason (without
// it, a file that is there but not regular is named on standard error).
int read_file_bounded(const std::string &path, std::string *out, size_t max_size, std::string *err = nullptr);
