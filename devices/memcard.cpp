// Memory-card images: the two cards behind the controller ports, held in memory
// for the whole run and backed by one file each.
//
// Driven by: main at start-up (memcard_init_slots) and at exit (memcard_flush_all),
// the card protocol of the serial port (sector access and a flush after every
// saved sector), the launcher (memcard_summary_path) and debug-server commands.
// Emulation thread only, except the exit flush, which runs after the guest stopped.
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
// - A failed write keeps the image dirty; it is reported once per episode (until a
//   write succeeds again) and retried by the next flush and at exit.
#include "devices/memcard.h"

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

struct MemcardCard {
    u8 image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];  // file the flushes replace; empty when the port has none
    i32 present;
    i32 dirty;
    i32 write_failing;  // the last write failed; its message was printed
    char problem[MEMCARD_PROBLEM_MAX];  // why an enabled port has no card; empty otherwise
};

static struct MemcardState {
    MemcardCard cards[2];
} s_memcard;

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

void memcard_init_slots(const char *dir, const MemcardSlotConfig *slots) {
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

void memcard_flush(int port) {
    if (!port_ok(port)) return;
    MemcardCard &c = s_memcard.cards[port];
    if (!c.dirty || !c.path[0]) return;
    std::string err;
    if (atomic_write_file(c.path, c.image, MEMCARD_SIZE, &err)) {
        c.dirty = 0;
        if (c.write_failing)
            std::fprintf(stderr, "tolvane: memory card %d: %s written after earlier failures\n", port + 1, c.path);
        c.write_failing = 0;
        return;
    }
    if (!c.write_failing)
        std::fprintf(stderr,
                     "tolvane: memory card %d: cannot save: %s; the card is kept in memory and the write is retried at "
                     "the next save and at exit\n",
                     port + 1, err.c_str());
    c.write_failing = 1;
}

void memcard_flush_all() {
    memcard_flush(0);
    memcard_flush(1);
}

// ---- launcher summary ---------------------------------------------------------

int memcard_summary_path(const char *path, MemcardSummary *summary) {
    if (!summary) return -1;
    std::memset(summary, 0, sizeof *summary);
    summary->slot_count = 15;
    if (!path || !*path) return 0;
    FILE *f = std::fopen(path, "rb");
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
    if (dirty_out) *dirty_out = c.dirty;
    return 0;
}

u32 memcard_debug_read_buffer(int port, u32 offset, u32 len, u8 *dst) {
    if (!port_ok(port) || !s_memcard.cards[port].present || !dst || len == 0 || offset >= MEMCARD_SIZE) return 0;
    u32 n = len < MEMCARD_SIZE - offset ? len : MEMCARD_SIZE - offset;
    std::memcpy(dst, s_memcard.cards[port].image + offset, n);
    return n;
}
