// Memory-card images: the two cards behind the controller ports, held in memory
// for the whole run and backed by one file each.
//
// Driven by: main at start-up (memcard_init_slots) and at exit (memcard_flush_all),
// the card protocol of the serial port (sector access and a flush after every
// saved sector), save-state slots (memcard_flush and, on their writer, memcard_wait_writes), the launcher
// (memcard_summary_path) and debug-server commands. Emulation thread only, except
// the exit flush, which runs after the guest stopped, and the writer thread.
//
// The writer thread: a flush hands a copy of the card's image to it and returns,
// so the emulation thread never waits on the disk; the writer replaces the file
// with the newest image it was given (a newer image replaces one still waiting).
// memcard_flush_all waits until every image handed over is written. The writer
// shares only s_writer with the rest, under s_writer.lock, held for copies and
// flags, never across a file write. A forked child starts a writer of its own.
//
// Invariants (a player's saves are precious):
// - A card file is never rewritten in place: every flush goes through
//   atomic_write_file (temporary file in the same directory, fsync, rename, fsync
//   of the directory), so a crash at any moment leaves the old or the new card.
// - An existing file is never replaced by a fresh card: a card is created only
//   when nothing exists at its path. A file that exists but cannot be read, is
//   not a regular file or has any size but 131,072 bytes is left untouched, the
//   port has no card, and a message says why.
// - A card whose path is a symbolic link is written through to the link's target,
//   so the link stays a link.
// - A failed write is reported once per episode (until a write succeeds again) and
//   retried by the next flush and at exit.
#include "devices/memcard.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/file_util.h"
#include "diag/crash_trace.h"

struct MemcardCard {
    u8 image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];  // file the flushes replace; empty when the port has none
    i32 present;
    i32 dirty;  // changed since it was last handed to the writer
    char problem[MEMCARD_PROBLEM_MAX];  // why an enabled port has no card; empty otherwise
};

static struct MemcardState {
    MemcardCard cards[2];
} s_memcard;

// The writer thread and what it shares with the emulation thread.
struct MemcardWriter {
    pthread_mutex_t lock;
    pthread_cond_t work;  // an image waits
    pthread_cond_t done;  // the writer finished one
    i32 started;          // a writer runs in this process
    i32 unavailable;      // no thread or no buffers: flushes write at once
    u8 *waiting[2];       // the image of each card to write next
    u8 *writing;          // the image being written
    i32 has_waiting[2];
    char waiting_path[2][MEMCARD_PATH_MAX];
    i32 busy_port;        // -1, or the card being written
    i32 failing[2];       // the card's last write failed; its message was printed
    i32 stop;             // test support: the writer ends once nothing waits
    pthread_t thread;
};

static MemcardWriter s_writer = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
                                 0, 0, {nullptr, nullptr}, nullptr, {0, 0}, {}, -1, {0, 0}, 0, {}};

static bool port_ok(int port) { return port == 0 || port == 1; }

// ---- formatting ---------------------------------------------------------------

static u8 frame_checksum(const u8 *frame) {
    u8 x = 0;
    for (u32 i = 0; i < MEMCARD_SECTOR_SIZE - 1; ++i) x ^= frame[i];
    return x;
}

void memcard_format(u8 *buf) {
    std::memset(buf, 0xFF, MEMCARD_SIZE);
    u8 *header = buf;
    std::memset(header, 0, MEMCARD_SECTOR_SIZE);
    header[0] = 'M';
    header[1] = 'C';
    header[127] = frame_checksum(header);
    for (u32 f = 1; f <= 15; ++f) {  // directory: every block free, no next block
        u8 *d = buf + f * MEMCARD_SECTOR_SIZE;
        std::memset(d, 0, MEMCARD_SECTOR_SIZE);
        d[0] = 0xA0;
        d[8] = d[9] = 0xFF;
        d[127] = frame_checksum(d);
    }
    for (u32 f = 16; f <= 35; ++f) {  // broken-sector list: no entries
        u8 *b = buf + f * MEMCARD_SECTOR_SIZE;
        std::memset(b, 0, MEMCARD_SECTOR_SIZE);
        std::memset(b, 0xFF, 4);
        b[8] = b[9] = 0xFF;
        b[127] = frame_checksum(b);
    }
    std::memset(buf + 36 * MEMCARD_SECTOR_SIZE, 0, 27 * MEMCARD_SECTOR_SIZE);
    std::memcpy(buf + 63 * MEMCARD_SECTOR_SIZE, header, MEMCARD_SECTOR_SIZE);
}

int memcard_format_file(const char *path) {
    if (!path || !*path) return -1;
    std::unique_ptr<u8[]> image(new (std::nothrow) u8[MEMCARD_SIZE]);
    if (!image) return -1;
    memcard_format(image.get());
    std::string err;
    if (!atomic_write_file(path, image.get(), MEMCARD_SIZE, &err)) {
        std::fprintf(stderr, "tolvane: cannot write a formatted memory card: %s\n", err.c_str());
        return -1;
    }
    return 0;
}

// ---- start-up -----------------------------------------------------------------

// Callers have checked that the path fits.
static void set_path(MemcardCard &c, const char *path) {
    size_t n = std::strlen(path);
    if (n >= sizeof c.path) n = 0;
    std::memcpy(c.path, path, n);
    c.path[n] = '\0';
}

// An enabled port ends up without a card: the reason is printed and kept for
// memcard_problem.
static void no_card(int port, const std::string &why) {
    std::fprintf(stderr, "tolvane: memory card %d: %s; port %d has no card\n", port + 1, why.c_str(), port + 1);
    std::snprintf(s_memcard.cards[port].problem, MEMCARD_PROBLEM_MAX, "%s", why.c_str());
}

static void refuse(int port, const char *path, const std::string &why) {
    no_card(port, std::string(path) + ": " + why + "; the file is left as it is");
}

static void load_or_create(int port, const char *path) {
    MemcardCard &c = s_memcard.cards[port];
    struct stat lst;
    if (lstat(path, &lst) != 0) {
        if (errno != ENOENT) {
            refuse(port, path, std::string("cannot be examined: ") + std::strerror(errno));
            return;
        }
        memcard_format(c.image);
        std::string err;
        if (!atomic_write_file(path, c.image, MEMCARD_SIZE, &err)) {
            no_card(port, "cannot create a new card: " + err);
            std::memset(c.image, 0, MEMCARD_SIZE);
            return;
        }
        set_path(c, path);
        c.present = 1;
        return;
    }

    const char *target = path;
    char resolved[PATH_MAX];
    if (S_ISLNK(lst.st_mode)) {
        if (!realpath(path, resolved)) {
            refuse(port, path, std::string("is a link that cannot be followed: ") + std::strerror(errno));
            return;
        }
        if (std::strlen(resolved) >= (size_t)MEMCARD_PATH_MAX) {
            refuse(port, path, "is a link to a path longer than 511 bytes");
            return;
        }
        target = resolved;
    }
    struct stat st;
    if (stat(target, &st) != 0) {
        refuse(port, path, std::string("cannot be examined: ") + std::strerror(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(port, path, "is not a regular file");
        return;
    }
    if ((unsigned long long)st.st_size != MEMCARD_SIZE) {
        refuse(port, path, "is " + std::to_string((long long)st.st_size) + " bytes, a card image is 131072");
        return;
    }
    std::string data, err;
    if (!read_file_bounded(target, &data, MEMCARD_SIZE, &err)) {
        refuse(port, path, "cannot be read (" + err + ")");
        return;
    }
    if (data.size() != MEMCARD_SIZE) {
        refuse(port, path, "short read (" + std::to_string(data.size()) + " of 131072 bytes)");
        return;
    }
    std::memcpy(c.image, data.data(), MEMCARD_SIZE);
    set_path(c, target);
    c.present = 1;
}

static void writer_wait_idle();

void memcard_init_slots(const char *dir, const MemcardSlotConfig *slots) {
    writer_wait_idle();  // images of the cards being replaced reach their files first
    pthread_mutex_lock(&s_writer.lock);
    s_writer.failing[0] = s_writer.failing[1] = 0;
    pthread_mutex_unlock(&s_writer.lock);
    std::memset(&s_memcard, 0, sizeof s_memcard);
    bool have_dir = dir && *dir;
    if (have_dir && mkdir(dir, 0777) != 0 && errno != EEXIST)
        std::fprintf(stderr, "tolvane: memory cards: cannot create directory %s: %s\n", dir, std::strerror(errno));
    for (int port = 0; port < 2; ++port) {
        if (slots && !slots[port].enabled) continue;
        char name[MEMCARD_PATH_MAX];
        const char *path;
        if (slots && slots[port].path && *slots[port].path) {
            path = slots[port].path;
            if (std::strlen(path) >= (size_t)MEMCARD_PATH_MAX) {
                no_card(port, "path of " + std::to_string(std::strlen(path)) + " bytes refused (at most " +
                                  std::to_string(MEMCARD_PATH_MAX - 1) + ")");
                continue;
            }
        } else if (have_dir) {
            int n = std::snprintf(name, sizeof name, "%s/card%d.mcd", dir, port + 1);
            if (n < 0 || n >= (int)sizeof name) {
                no_card(port, "state directory path too long (card path would be " + std::to_string(n) +
                                  " bytes, at most " + std::to_string(MEMCARD_PATH_MAX - 1) + ")");
                continue;
            }
            path = name;
        } else {
            continue;
        }
        load_or_create(port, path);
    }
}

void memcard_init(const char *dir) { memcard_init_slots(dir, nullptr); }

// ---- sector access ------------------------------------------------------------

int memcard_is_present(int port) { return port_ok(port) ? s_memcard.cards[port].present : 0; }

const char *memcard_problem(int port) { return port_ok(port) ? s_memcard.cards[port].problem : ""; }

int memcard_read_sector(int port, u32 sector, u8 *out) {
    if (!port_ok(port) || !s_memcard.cards[port].present || sector >= MEMCARD_SECTORS) return -1;
    std::memcpy(out, s_memcard.cards[port].image + sector * MEMCARD_SECTOR_SIZE, MEMCARD_SECTOR_SIZE);
    return 0;
}

int memcard_write_sector(int port, u32 sector, const u8 *in) {
    if (!port_ok(port) || !s_memcard.cards[port].present || sector >= MEMCARD_SECTORS) return -1;
    MemcardCard &c = s_memcard.cards[port];
    std::memcpy(c.image + sector * MEMCARD_SECTOR_SIZE, in, MEMCARD_SECTOR_SIZE);
    c.dirty = 1;
    return 0;
}

// ---- persistence --------------------------------------------------------------

// Writes one card image to its file and reports a change of state: the first
// failure of an episode, and the success that ends one. Returns the new failing
// flag. Runs on the writer thread (or, without one, on the caller's).
static i32 write_card_file(int port, const char *path, const u8 *image, i32 was_failing) {
    std::string err;
    if (atomic_write_file(path, image, MEMCARD_SIZE, &err)) {
        if (was_failing)
            std::fprintf(stderr, "tolvane: memory card %d: %s written after earlier failures\n", port + 1, path);
        return 0;
    }
    if (!was_failing)
        std::fprintf(stderr,
                     "tolvane: memory card %d: cannot save: %s; the card is kept in memory and the write is retried at "
                     "the next save and at exit\n",
                     port + 1, err.c_str());
    return 1;
}

static void *writer_main(void *) {
    crash_trace_thread_enter();
    pthread_mutex_lock(&s_writer.lock);
    for (;;) {
        while (!s_writer.stop && !s_writer.has_waiting[0] && !s_writer.has_waiting[1])
            pthread_cond_wait(&s_writer.work, &s_writer.lock);
        if (!s_writer.has_waiting[0] && !s_writer.has_waiting[1]) break;  // stopped with nothing to write
        const int port = s_writer.has_waiting[0] ? 0 : 1;
        u8 *image = s_writer.waiting[port];
        s_writer.waiting[port] = s_writer.writing;
        s_writer.writing = image;
        s_writer.has_waiting[port] = 0;
        s_writer.busy_port = port;
        char path[MEMCARD_PATH_MAX];
        std::memcpy(path, s_writer.waiting_path[port], sizeof path);
        const i32 was_failing = s_writer.failing[port];
        pthread_mutex_unlock(&s_writer.lock);

        const i32 failing = write_card_file(port, path, image, was_failing);

        pthread_mutex_lock(&s_writer.lock);
        s_writer.failing[port] = failing;
        s_writer.busy_port = -1;
        pthread_cond_broadcast(&s_writer.done);
    }
    pthread_mutex_unlock(&s_writer.lock);
    return nullptr;
}

// Around a fork the lock is held, so the child gets it in a known state; the
// child has no writer thread (and writes nothing its parent handed over).
static void writer_before_fork() { pthread_mutex_lock(&s_writer.lock); }
static void writer_after_fork_parent() { pthread_mutex_unlock(&s_writer.lock); }
static void writer_after_fork_child() {
    s_writer.lock = PTHREAD_MUTEX_INITIALIZER;
    s_writer.work = PTHREAD_COND_INITIALIZER;
    s_writer.done = PTHREAD_COND_INITIALIZER;
    s_writer.started = 0;
    s_writer.has_waiting[0] = s_writer.has_waiting[1] = 0;
    s_writer.busy_port = -1;
}

// Starts the writer on first use; false when the process cannot have one. Called
// with the lock held.
static bool writer_ready() {
    if (s_writer.started) return true;
    if (s_writer.unavailable) return false;
    static bool fork_hooks = false;
    if (!fork_hooks) {
        pthread_atfork(writer_before_fork, writer_after_fork_parent, writer_after_fork_child);
        fork_hooks = true;
    }
    for (u8 **buffer : {&s_writer.waiting[0], &s_writer.waiting[1], &s_writer.writing})
        if (!*buffer) *buffer = new (std::nothrow) u8[MEMCARD_SIZE];
    int rc = -1;
    if (s_writer.waiting[0] && s_writer.waiting[1] && s_writer.writing)
        rc = pthread_create(&s_writer.thread, nullptr, writer_main, nullptr);  // joined only by tests
    if (rc != 0) {
        std::fprintf(stderr, "tolvane: memory cards: no writer thread (%s); saves are written at once\n",
                     rc > 0 ? std::strerror(rc) : "out of memory");
        s_writer.unavailable = 1;
        return false;
    }
    s_writer.started = 1;
    return true;
}

void memcard_stop_writer_for_tests() {
    pthread_mutex_lock(&s_writer.lock);
    const bool running = s_writer.started;
    s_writer.stop = 1;
    pthread_cond_broadcast(&s_writer.work);
    pthread_mutex_unlock(&s_writer.lock);
    if (running) pthread_join(s_writer.thread, nullptr);
    pthread_mutex_lock(&s_writer.lock);
    s_writer.started = 0;
    s_writer.stop = 0;
    pthread_mutex_unlock(&s_writer.lock);
}

static void writer_wait_idle() {
    pthread_mutex_lock(&s_writer.lock);
    while (s_writer.started && (s_writer.has_waiting[0] || s_writer.has_waiting[1] || s_writer.busy_port >= 0))
        pthread_cond_wait(&s_writer.done, &s_writer.lock);
    pthread_mutex_unlock(&s_writer.lock);
}

void memcard_flush(int port) {
    if (!port_ok(port)) return;
    MemcardCard &c = s_memcard.cards[port];
    if (!c.path[0]) return;
    pthread_mutex_lock(&s_writer.lock);
    if (!c.dirty && !s_writer.failing[port]) {
        pthread_mutex_unlock(&s_writer.lock);
        return;
    }
    c.dirty = 0;
    if (writer_ready()) {
        std::memcpy(s_writer.waiting[port], c.image, MEMCARD_SIZE);
        std::memcpy(s_writer.waiting_path[port], c.path, sizeof c.path);
        s_writer.has_waiting[port] = 1;
        pthread_cond_signal(&s_writer.work);
        pthread_mutex_unlock(&s_writer.lock);
        return;
    }
    const i32 was_failing = s_writer.failing[port];
    pthread_mutex_unlock(&s_writer.lock);
    const i32 failing = write_card_file(port, c.path, c.image, was_failing);
    pthread_mutex_lock(&s_writer.lock);
    s_writer.failing[port] = failing;
    pthread_mutex_unlock(&s_writer.lock);
}

void memcard_flush_all() {
    memcard_flush(0);
    memcard_flush(1);
    writer_wait_idle();
}

void memcard_wait_writes() { writer_wait_idle(); }

// ---- launcher summary ---------------------------------------------------------

int memcard_summary_path(const char *path, MemcardSummary *summary) {
    if (!summary) return -1;
    std::memset(summary, 0, sizeof *summary);
    summary->slot_count = 15;
    if (!path || !*path) return 0;
    FILE *f = fopen_regular_file(path);
    if (!f) return 0;
    summary->present = 1;
    std::unique_ptr<u8[]> buf(new (std::nothrow) u8[MEMCARD_SIZE]);
    if (!buf) {
        std::fclose(f);
        return 0;
    }
    size_t n = std::fread(buf.get(), 1, MEMCARD_SIZE, f);
    std::fclose(f);
    summary->bytes_read = (i64)n;
    if (n == MEMCARD_SIZE && buf[0] == 'M' && buf[1] == 'C') {
        summary->valid = 1;
        for (u32 frame = 1; frame <= 15; ++frame) {
            if ((buf[frame * MEMCARD_SECTOR_SIZE] & 0xF0) == 0x50) {
                summary->in_use[frame - 1] = 1;
                summary->used++;
            }
        }
    }
    struct stat st;
    if (stat(path, &st) == 0) summary->mtime = (i64)st.st_mtime;
    return 0;
}

// ---- debug accessors ----------------------------------------------------------

int memcard_debug_info(int port, char *path_out, u8 *magic_out, int *present_out, int *dirty_out) {
    if (!port_ok(port)) return -1;
    const MemcardCard &c = s_memcard.cards[port];
    if (path_out) std::memcpy(path_out, c.path, MEMCARD_PATH_MAX);
    if (magic_out) {
        magic_out[0] = c.image[0];
        magic_out[1] = c.image[1];
    }
    if (present_out) *present_out = c.present;
    if (dirty_out) {
        pthread_mutex_lock(&s_writer.lock);
        *dirty_out = c.dirty || s_writer.has_waiting[port] || s_writer.busy_port == port || s_writer.failing[port];
        pthread_mutex_unlock(&s_writer.lock);
    }
    return 0;
}

u32 memcard_debug_read_buffer(int port, u32 offset, u32 len, u8 *dst) {
    if (!port_ok(port) || !s_memcard.cards[port].present || !dst || len == 0 || offset >= MEMCARD_SIZE) return 0;
    u32 n = len < MEMCARD_SIZE - offset ? len : MEMCARD_SIZE - offset;
    std::memcpy(dst, s_memcard.cards[port].image + offset, n);
    return n;
}
