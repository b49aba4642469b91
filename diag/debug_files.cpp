// Debug-server file outputs: the output-path rule and the PNG encoder.
//
// A path is walked one component at a time from the output folder's
// descriptor with O_NOFOLLOW, so no symbolic link is ever followed and ".."
// never appears; the file itself goes through the runtime's one atomic-file
// helper (temporary in the same folder, fsync, rename, fsync of the folder).
// The PNG encoder stores the pixels uncompressed: the zlib stream is a header,
// stored blocks of at most 65,535 bytes and the Adler-32.
#include "diag/debug_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/crc32.h"

// Output requests turn a relative path into a parent-folder descriptor plus a final name, and
// everything after that works on this pair, so the process's current directory no longer matters
// once the root is held. The root must be opened first, as each open or mkdir starts from a
// duplicate of it. A caller opens a file, writes through its stream, then ends with commit or
// discard. The PNG functions know nothing of paths and write to whatever stream they are given,
// leaving write errors on it for commit to find.
static int s_root_fd = -1;

// ---- the output folder ----------------------------------------------------------------

int debug_output_root_open(std::string *err) {
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (err) *err = std::string("working directory: cannot open: ") + std::strerror(errno);
        return 0;
    }
    // The old root is dropped only once the new descriptor exists, so a failed open leaves the
    // previous folder in use.
    debug_output_root_close();
    s_root_fd = fd;
    return 1;
}

void debug_output_root_close() {
    if (s_root_fd >= 0) close(s_root_fd);
    // Back to -1 so that a second close does nothing and open_parent refuses every path.
    s_root_fd = -1;
}

// ---- files ----------------------------------------------------------------------------

static int refuse(std::string *err, const char *path, const char *why) {
    if (err) *err = std::string(path) + ": " + why;
    return 0;
}

// The folder that holds path's last component, opened under the rule (folders
// walked without following links), and that component. -1 and err when refused.
static int open_parent(const char *path, std::string *name, std::string *err) {
    if (!path || !path[0]) {
        if (err) *err = "empty path";
        return -1;
    }
    // refuse returns 0, so the "- 1" turns it into this function's -1, because 0 is a valid
    // descriptor.
    if (s_root_fd < 0) return refuse(err, path, "no output folder (the debug server is not running)") - 1;
    if (path[0] == '/') return refuse(err, path, "absolute paths are refused (files go inside the output folder)") - 1;

    // Components: "." and empty ones (doubled slashes) are skipped, ".." is refused.
    std::vector<std::string> parts;
    // "a//./b.png" gives the parts "a" and "b.png". Only a component that is exactly ".." is
    // refused, so "..x" passes as an ordinary name.
    for (const char *p = path; *p;) {
        const char *slash = std::strchr(p, '/');
        const size_t n = slash ? (size_t)(slash - p) : std::strlen(p);
        std::string c(p, n);
        if (c == "..") return refuse(err, path, "\"..\" is refused (files go inside the output folder)") - 1;
        if (!c.empty() && c != ".") parts.push_back(c);
        p += n;
        if (*p == '/') p++;
    }
    if (parts.empty()) return refuse(err, path, "names the output folder itself") - 1;

    // The walk closes each folder as it leaves it, so it starts from a duplicate and the root
    // stays open. The caller owns the descriptor returned.
    int dir = fcntl(s_root_fd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return refuse(err, path, std::strerror(errno)) - 1;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may overwrite errno.
        const int e = errno;
        close(dir);
        if (next < 0) {
            std::string why = "folder \"" + parts[i] + "\": ";
            why += (e == ELOOP || e == ENOTDIR) ? "not a folder (symbolic links are refused)" : std::strerror(e);
            return refuse(err, path, why.c_str()) - 1;
        }
        dir = next;
    }
    *name = parts.back();
    return dir;
}

int debug_output_open(const char *path, DebugOutputFile *out, std::string *err) {
    *out = DebugOutputFile{};
    const size_t len = path ? std::strlen(path) : 0;
    // open_parent drops empty and "." components, so without this test "a/b/" would be written as
    // a file named b.
    if (len && (path[len - 1] == '/' || (len >= 2 && std::strcmp(path + len - 2, "/.") == 0) ||
                std::strcmp(path, ".") == 0))
        return refuse(err, path, "names a folder, not a file");
    std::string name;
    const int dir = open_parent(path, &name, err);
    if (dir < 0) return 0;
    struct stat st;
    // A name that does not exist yet makes fstatat fail and goes on to be created.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        close(dir);
        return refuse(err, path,
                      S_ISLNK(st.st_mode) ? "is a symbolic link (refused)" : "exists and is not a regular file");
    }
    // dir is handed over here: this function closes it on neither outcome.
    if (!atomic_file_begin(dir, name, path, &out->file, err)) return 0;
    // The stream gets its own descriptor, so fclose leaves file.fd open for the sync and rename in
    // commit.
    const int dup_fd = fcntl(out->file.fd, F_DUPFD_CLOEXEC, 0);
    out->fp = dup_fd >= 0 ? fdopen(dup_fd, "wb") : nullptr;
    if (!out->fp) {
        const int e = errno;
        if (dup_fd >= 0) close(dup_fd);
        atomic_file_discard(&out->file);
        return refuse(err, path, std::strerror(e));
    }
    return 1;
}

int debug_output_commit(DebugOutputFile *f, std::string *err) {
    int ok = f->fp != nullptr;
    // Buffered bytes must reach the descriptor before the helper syncs it. ferror also catches
    // earlier fwrite failures that the writer did not check, as in the PNG code.
    if (ok && (std::fflush(f->fp) != 0 || std::ferror(f->fp))) {
        ok = 0;
        if (err) *err = f->file.label + ": write failed: " + std::strerror(errno);
    }
    if (f->fp) std::fclose(f->fp);
    f->fp = nullptr;
    if (!ok) {
        atomic_file_discard(&f->file);
        return 0;
    }
    return atomic_file_commit(&f->file, err);
}

int debug_output_mkdir(const char *path, std::string *err) {
    std::string name;
    const int dir = open_parent(path, &name, err);
    if (dir < 0) return 0;
    // EEXIST is let through because the name may already be a folder; the open below settles
    // whether it is one, and not a file or a link.
    if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
        const int e = errno;
        close(dir);
        return refuse(err, path, std::strerror(e));
    }
    const int made = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    close(dir);
    if (made < 0)
        return refuse(err, path,
                      (e == ELOOP || e == ENOTDIR) ? "not a folder (symbolic links are refused)" : std::strerror(e));
    close(made);
    return 1;
}

void debug_output_discard(DebugOutputFile *f) {
    // The rename happens only in commit, so a file already at the destination keeps its content.
    if (f->fp) std::fclose(f->fp);
    f->fp = nullptr;
    atomic_file_discard(&f->file);
}

// ---- PNG ------------------------------------------------------------------------------

static const u8 k_png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A stored block's length field has 16 bits.
static constexpr size_t k_stored_block_max = 65535;

static void put_be32(u8 *p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

void png_chunk(FILE *f, const char *type, const u8 *data, u32 len) {
    u8 head[8];
    put_be32(head, len);
    std::memcpy(head + 4, type, 4);
    // The CRC starts from all ones and is complemented at the end. It covers the type and data but
    // not the length, hence head + 4.
    u32 crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
    if (len) crc = crc32_update(crc, data, len);
    u8 tail[4];
    put_be32(tail, ~crc);
    std::fwrite(head, 1, 8, f);
    if (len) std::fwrite(data, 1, len, f);
    std::fwrite(tail, 1, 4, f);
}

void png_chunk_ihdr(FILE *f, u32 width, u32 height) {
    u8 d[13];
    put_be32(d, width);
    put_be32(d + 4, height);
    d[8] = 8;   // bit depth
    d[9] = 2;   // truecolour
    d[10] = 0;  // deflate
    d[11] = 0;  // adaptive filtering
    d[12] = 0;  // no interlace
    png_chunk(f, "IHDR", d, 13);
}

void png_chunk_iend(FILE *f) { png_chunk(f, "IEND", nullptr, 0); }

u32 png_adler32(const u8 *data, size_t len) {
    u32 s1 = 1, s2 = 0;
    while (len) {
        // 5,552 is the longest run for which s2 cannot overflow 32 bits, even with every byte 255
        // and both sums at 65,520 beforehand. The single byte 0x61 gives s1 = s2 = 98, so
        // 0x00620062; empty input gives 1.
        const size_t run = len < 5552 ? len : 5552;
        for (size_t i = 0; i < run; i++) {
            s1 += data[i];
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
        data += run;
        len -= run;
    }
    return s2 << 16 | s1;
}

int png_write_rgb(FILE *f, const u8 *rgb, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Each row gains one filter byte. For 640 x 480, row is 1,921 and raw_size 922,080, which
    // needs 15 blocks; with 5 header bytes per block, 2 for the zlib header and 4 for the
    // Adler-32, stream_size is 922,161. The products fit in 64 bits even for the largest int
    // sides.
    const u64 row = (u64)width * 3 + 1;
    const u64 raw_size = row * (u64)height;
    const u64 blocks = (raw_size + k_stored_block_max - 1) / k_stored_block_max;
    const u64 stream_size = raw_size + 5 * blocks + 6;
    if (stream_size > 0x7FFFFFFFu) return 0;  // a chunk's length is at most 2^31 - 1

    // Write results are not checked here, so a return of 1 means the image was encoded, not that
    // it reached the disk.
    std::fwrite(k_png_signature, 1, sizeof k_png_signature, f);
    png_chunk_ihdr(f, (u32)width, (u32)height);

    u8 *raw = static_cast<u8 *>(std::malloc((size_t)raw_size));
    if (!raw) return 0;
    for (int y = 0; y < height; y++) {
        u8 *r = raw + (u64)y * row;
        r[0] = 0;  // filter type: none
        std::memcpy(r + 1, rgb + (u64)y * (u64)width * 3, (size_t)row - 1);
    }
    u8 *z = static_cast<u8 *>(std::malloc((size_t)stream_size));
    if (!z) {
        std::free(raw);
        return 0;
    }
    size_t o = 0;
    // Deflate with a 32 KiB window; the second byte makes 0x7801 a multiple of 31, as zlib
    // requires.
    z[o++] = 0x78;
    z[o++] = 0x01;
    for (u64 done = 0; done < raw_size;) {
        const size_t n = (size_t)(raw_size - done < k_stored_block_max ? raw_size - done : k_stored_block_max);
        z[o++] = done + n == raw_size ? 1 : 0;  // BFINAL, block type 00 (stored)
        // The length goes low byte first, then its complement. The last block of the 640 x 480
        // example holds 4,590 bytes (0x11EE), written EE 11 11 EE.
        z[o++] = (u8)n;
        z[o++] = (u8)(n >> 8);
        z[o++] = (u8)~n;
        z[o++] = (u8)(~n >> 8);
        std::memcpy(z + o, raw + done, n);
        o += n;
        done += n;
    }
    // The checksum is taken over the raw rows with their filter bytes, not over the block headers,
    // and is big-endian unlike the block lengths.
    put_be32(z + o, png_adler32(raw, (size_t)raw_size));
    o += 4;
    png_chunk(f, "IDAT", z, (u32)o);
    png_chunk_iend(f);
    std::free(z);
    std::free(raw);
    return 1;
}
