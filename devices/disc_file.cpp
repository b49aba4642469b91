// Disc image files: the one opener, CUE reader, WAVE reader and sector-format
// guess behind both the drive's disc reader and the disc identity check.
//
// Callers: PS1::ISOReader::Open (emulation thread at start-up, or the text-image
// guard's own reader) and TolvaneV4::identify_disc (launcher or start-up). Keeps no
// state. Everything here reads outside input: a path is stat'ed before it is
// opened and opened non-blocking, so a FIFO or a device never stalls start-up;
// a sheet larger than k_cue_max_bytes is refused before it is read; every length
// read from a WAVE header is clipped to the file.
#include "devices/disc_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// One mebibyte, 1,048,576 bytes. A sheet of exactly that size is still read, since only a larger
// one is refused.
static constexpr u64 k_cue_max_bytes = 1u << 20;
// ISO 9660 puts its first volume descriptor at sector 16, so the byte offset to probe depends on
// the sector layout: 16 * 2,048 = 32,768 for user data, 16 * 2,352 + 24 = 37,656 for raw Mode 2.
static constexpr u32 k_pvd_lba = 16;
// Bounds the chunk walk, so a file made of a great many tiny chunks costs at most 64 header reads.
static constexpr int k_wav_max_chunks = 64;
static const u8 k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// ---- opening -------------------------------------------------------------------

static const char *disc_not_regular_reason(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a disc image file";
    if (S_ISDIR(mode)) return "is a directory, not a disc image file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a disc image file";
    if (S_ISSOCK(mode)) return "is a socket, not a disc image file";
    // Reached for whatever non-regular type the tests above do not name.
    return "is not a regular file";
}

// On success the caller owns the descriptor and must close it. Both size and err may be null; size
// is written only on success.
int disc_open_image_file(const std::string &path, u64 *size, std::string *err) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted. Testing the type
    // before open matters because merely opening some devices has side effects.
    if (stat(path.c_str(), &st) != 0) {
        if (err) *err = path + ": cannot open: " + std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (err) *err = path + ": " + disc_not_regular_reason(st.st_mode);
        return -1;
    }
    // Non-blocking in case the path was swapped for a FIFO after the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (err) *err = path + ": cannot open: " + std::strerror(errno);
        return -1;
    }
    // Judges the opened descriptor rather than the path, which may name something else by now. It
    // also refreshes st, so the size reported below belongs to the file that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (err) *err = path + ": " + disc_not_regular_reason(st.st_mode);
        ::close(fd);
        return -1;
    }
    // Non-blocking mode was needed only for the open itself; it is taken off so that later reads
    // are ordinary ones. If the flags cannot be fetched the descriptor is returned as it is.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = (u64)st.st_size;
    return fd;
}

// pread leaves the descriptor's file position alone, so callers can read offsets in any order. On
// failure the buffer may be partly filled. A length of 0 succeeds without reading.
int disc_read_at(int fd, u64 offset, void *buffer, size_t len) {
    u8 *out = static_cast<u8 *>(buffer);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = pread(fd, out + done, len - done, (off_t)(offset + done));
        if (n < 0) {
            // A signal interrupted the call before any byte arrived; done is unchanged, so the
            // same range is asked for again.
            if (errno == EINTR) continue;
            return 0;
        }
        // The end of the file came before len bytes did. This path does not set errno, which is
        // how cue_read_sheet tells a short file from a read error.
        if (n == 0) return 0;
        done += (size_t)n;
    }
    return 1;
}

// ---- sector formats ------------------------------------------------------------

static bool disc_descriptor_at(int fd, u64 size, u64 offset) {
    u8 head[6];
    // The whole 2,048-byte descriptor must fit in the file, although only its first six bytes are
    // compared.
    if (offset + DISC_USER_SECTOR > size || !disc_read_at(fd, offset, head, sizeof head)) return false;
    // Type 1 marks the primary volume descriptor; other descriptor types carry the same "CD001"
    // tag.
    return head[0] == 1 && std::memcmp(head + 1, "CD001", 5) == 0;
}

DiscSectorFormat disc_guess_format(int fd, u64 size) {
    u8 head[16];
    // Byte 15 of a raw sector, after 12 sync bytes and a 3-byte address, is the mode. Mode 1 data
    // starts at 16; any other value is taken as Mode 2, with data at 24.
    if (size >= sizeof head && disc_read_at(fd, 0, head, sizeof head) && std::memcmp(head, k_sync, 12) == 0)
        return {DISC_RAW_SECTOR, head[15] == 1 ? 16u : 24u};
    // Tried in order, the first hit winning. With the descriptor in sector 16 the four probes fall
    // at 32,768, 37,656, 37,648 and 37,384.
    static const DiscSectorFormat k_by_descriptor[] = {
        {DISC_USER_SECTOR, 0}, {DISC_RAW_SECTOR, 24}, {DISC_RAW_SECTOR, 16}, {2336, 8}};
    for (const DiscSectorFormat &f : k_by_descriptor)
        if (disc_descriptor_at(fd, size, (u64)k_pvd_lba * f.sector_bytes + f.data_offset)) return f;
    // No sync and no descriptor, so only the size is left to go by. A size that is a multiple of
    // both 2,352 and 2,048 counts as raw, and so does an empty file.
    if (size % DISC_RAW_SECTOR == 0) return {DISC_RAW_SECTOR, 24};
    return {DISC_USER_SECTOR, 0};
}

DiscSectorFormat cue_mode_format(CueTrackMode mode) {
    switch (mode) {
    case CueTrackMode::Mode1_2048: return {DISC_USER_SECTOR, 0};
    case CueTrackMode::Mode1_2352: return {DISC_RAW_SECTOR, 16};
    case CueTrackMode::Mode2_2336: return {2336, 8};
    // Both share the raw layout returned after the switch.
    case CueTrackMode::Audio:
    case CueTrackMode::Mode2_2352: break;
    }
    return {DISC_RAW_SECTOR, 24};
}

// ---- CUE sheets ----------------------------------------------------------------

static std::string disc_upper(std::string s) {
    // Only ASCII letters change, whatever the locale; the bytes of a UTF-8 name pass through
    // untouched.
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

bool disc_is_cue_path(const std::string &path) {
    // The length test keeps size() - 4 from wrapping below zero on short paths.
    return path.size() > 3 && disc_upper(path.substr(path.size() - 4)) == ".CUE";
}

// Line ends are not listed because cue_read_sheet has already cut the text at '\n' and dropped a
// trailing '\r'.
static bool cue_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

static std::string cue_trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && cue_space(s[a])) a++;
    while (b > a && cue_space(s[b - 1])) b--;
    return s.substr(a, b - a);
}

// The next white-space-delimited word at or after *pos; *pos moves past it.
static std::string cue_word(const std::string &s, size_t *pos) {
    size_t a = *pos;
    while (a < s.size() && cue_space(s[a])) a++;
    // With nothing but white space left, a and b both stop at the end and the word is empty;
    // callers treat that as a missing field.
    size_t b = a;
    while (b < s.size() && !cue_space(s[b])) b++;
    *pos = b;
    return s.substr(a, b - a);
}

static bool cue_number(const std::string &s, long *out) {
    // Nine digits give at most 999,999,999, which fits even a 32-bit long, so the sum below cannot
    // overflow. Signs are rejected as non-digits, so the result is never negative.
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// "mm:ss:ff" with seconds 0-59 and frames 0-74, as frames.
static bool cue_msf(const std::string &s, u32 *frames) {
    const size_t a = s.find(':'), b = a == std::string::npos ? a : s.find(':', a + 1);
    // Exactly two colons are required.
    if (b == std::string::npos || s.find(':', b + 1) != std::string::npos) return false;
    long mm, ss, ff;
    if (!cue_number(s.substr(0, a), &mm) || !cue_number(s.substr(a + 1, b - a - 1), &ss) ||
        !cue_number(s.substr(b + 1), &ff))
        return false;
    if (ss >= 60 || ff >= 75) return false;
    // 00:02:00 gives (0 * 60 + 2) * 75 + 0 = 150 frames. Minutes have no upper limit of their own,
    // so the sum is made in 64 bits and checked before it is narrowed.
    const u64 total = ((u64)mm * 60 + (u64)ss) * 75 + (u64)ff;
    if (total > 0xFFFFFFFFull) return false;
    *frames = (u32)total;
    return true;
}

static bool cue_track_mode(const std::string &type, CueTrackMode *mode) {
    static const struct {
        const char *name;
        CueTrackMode mode;
    } k_modes[] = {{"AUDIO", CueTrackMode::Audio},
                   {"MODE1/2048", CueTrackMode::Mode1_2048},
                   {"MODE1/2352", CueTrackMode::Mode1_2352},
                   {"MODE2/2336", CueTrackMode::Mode2_2336},
                   {"MODE2/2352", CueTrackMode::Mode2_2352}};
    const std::string upper = disc_upper(type);
    for (const auto &m : k_modes)
        if (upper == m.name) {
            *mode = m.mode;
            return true;
        }
    return false;
}

// A FILE line's name and type: a quoted name may hold spaces; an unquoted one is
// everything between the keyword and the last word, which is the type.
static bool cue_file_line(const std::string &rest_in, std::string *name, std::string *type, std::string *why) {
    const std::string rest = cue_trim(rest_in);
    if (!rest.empty() && rest[0] == '"') {
        // The search starts at 1 to step over the opening quote.
        const size_t close = rest.find('"', 1);
        if (close == std::string::npos) {
            *why = "the FILE name has no closing quote";
            return false;
        }
        *name = rest.substr(1, close - 1);
        size_t pos = close + 1;
        *type = cue_word(rest, &pos);
    } else {
        // Scans back to the start of the last word: My Game.bin BINARY splits into "My Game.bin"
        // and "BINARY". A lone word becomes the type and leaves the name empty, which is refused
        // below.
        size_t last = rest.size();
        while (last > 0 && !cue_space(rest[last - 1])) last--;
        *type = rest.substr(last);
        *name = cue_trim(rest.substr(0, last));
    }
    if (name->empty() || type->empty()) {
        *why = "a FILE line needs a file name and a type";
        return false;
    }
    return true;
}

bool cue_read_sheet(const std::string &cue_path, CueSheet *sheet, std::string *err) {
    *sheet = CueSheet{};
    u64 size = 0;
    const int fd = disc_open_image_file(cue_path, &size, err);
    if (fd < 0) return false;
    if (size > k_cue_max_bytes) {
        ::close(fd);
        *err = cue_path + ": " + std::to_string(size) + " bytes is too large for a CUE sheet (at most " +
               std::to_string(k_cue_max_bytes) + ")";
        return false;
    }
    std::string text((size_t)size, '\0');
    // Cleared first because reaching the end of the file leaves errno alone; a stale value would
    // otherwise be reported as the cause. It is saved before close, which may change it.
    errno = 0;
    const bool read_ok = size == 0 || disc_read_at(fd, 0, text.data(), text.size());
    const int read_errno = errno;
    ::close(fd);
    if (!read_ok) {
        *err = cue_path + ": cannot read the CUE sheet: " +
               (read_errno ? std::strerror(read_errno) : "the file ended early");
        return false;
    }
    // A UTF-8 byte order mark would otherwise stick to the first keyword and make that line go
    // unrecognised.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    const fs::path dir = fs::path(cue_path).parent_path();
    int track_lines = 0;
    bool have_track = false, track_done = false;  // a TRACK line seen / its INDEX 01 recorded
    CueTrack current{};
    size_t line_start = 0;
    for (int line_no = 1; line_start < text.size(); line_no++) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::string line = text.substr(line_start, line_end - line_start);
        // Steps over the newline. After a last line without one this lands past the end of the
        // text, which ends the loop.
        line_start = line_end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Every refusal inside the loop goes through here, so the caller gets an empty sheet
        // rather than a half-filled one.
        auto fail = [&](const std::string &why) {
            *err = cue_path + " line " + std::to_string(line_no) + ": " + why;
            *sheet = CueSheet{};
            return false;
        };

        size_t pos = 0;
        const std::string keyword = disc_upper(cue_word(line, &pos));
        if (keyword == "FILE") {
            std::string name, type, why;
            if (!cue_file_line(line.substr(pos), &name, &type, &why)) return fail(why);
            CueFile file;
            const std::string upper_type = disc_upper(type);
            if (upper_type == "BINARY") file.type = CueFileType::Binary;
            else if (upper_type == "WAVE") file.type = CueFileType::Wave;
            else return fail("file type " + type + " is not supported (BINARY or WAVE)");
            const fs::path named(name);
            // Relative names are resolved against the sheet's own directory, not the process's
            // working directory.
            file.path = named.is_absolute() ? named.string() : (dir / named).string();
            sheet->files.push_back(std::move(file));
        } else if (keyword == "TRACK") {
            const std::string number_text = cue_word(line, &pos), type = cue_word(line, &pos);
            long number = 0;
            if (!cue_number(number_text, &number) || type.empty())
                return fail("a TRACK line needs a track number and a type");
            if (number < 1 || number > DISC_MAX_TRACKS)
                return fail("track number " + number_text + " is outside 1 to 99");
            // Counts TRACK lines, including those that never get an INDEX 01 and so never reach
            // the track list.
            if (++track_lines > DISC_MAX_TRACKS) return fail("more than 99 tracks");
            CueTrackMode mode;
            if (!cue_track_mode(type, &mode)) return fail("track type " + type + " is not supported");
            // Starting afresh drops a previous track that had no INDEX 01, along with its INDEX 00
            // and PREGAP, so nothing leaks into this one.
            current = CueTrack{};
            current.number = (int)number;
            current.mode = mode;
            have_track = true;
            track_done = false;
        } else if (keyword == "INDEX") {
            const std::string index_text = cue_word(line, &pos), at = cue_word(line, &pos);
            long index = 0;
            u32 frames = 0;
            if (!cue_number(index_text, &index) || !cue_msf(at, &frames)) continue;
            // Ignores an index before any TRACK or FILE line, and whatever follows a track's INDEX
            // 01. The empty-files test also keeps size() - 1 below from wrapping.
            if (!have_track || track_done || sheet->files.empty()) continue;
            // A position belongs to the latest FILE line. A FILE line does not reset the current
            // track, so its INDEX 00 and INDEX 01 can lie in different files.
            const CuePosition where{sheet->files.size() - 1, frames};
            if (index == 0) {
                current.has_index00 = true;
                current.index00 = where;
            } else if (index == 1) {
                current.index01 = where;
                // The list receives a copy, so later changes to current would not reach it; what
                // follows INDEX 01 has to be written to the list's last element.
                sheet->tracks.push_back(current);
                track_done = true;
            }
        } else if (keyword == "PREGAP" || keyword == "POSTGAP") {
            u32 frames = 0;
            if (!have_track || !cue_msf(cue_word(line, &pos), &frames)) continue;
            // PREGAP counts only before INDEX 01, while the track is still being built; POSTGAP
            // only after it, on the recorded copy.
            if (keyword == "PREGAP" && !track_done) current.pregap_frames = frames;
            else if (keyword == "POSTGAP" && track_done) sheet->tracks.back().postgap_frames = frames;
        }
        // REM, CATALOG, PERFORMER, TITLE, SONGWRITER, FLAGS, ISRC, CDTEXTFILE and
        // anything else carry nothing the drive needs.
    }
    // Only a missing FILE line fails here; a sheet with files but no recorded track is accepted.
    if (sheet->files.empty()) {
        *err = cue_path + ": the CUE sheet names no file (no FILE line)";
        return false;
    }
    return true;
}

// ---- WAVE files ----------------------------------------------------------------

static u32 wav_le32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
static u32 wav_le16(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8); }

// The outputs are set as soon as a data chunk is met, before the format is judged, so they mean
// something only when the result is true.
bool wav_pcm_extent(int fd, u64 size, const std::string &path, u64 *offset, u64 *bytes, std::string *err) {
    u8 riff[12];
    if (size < sizeof riff || !disc_read_at(fd, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        *err = path + ": not a RIFF WAVE file";
        return false;
    }
    bool have_fmt = false, have_data = false;
    u32 format = 0, channels = 0, rate = 0, bits = 0;
    u64 pos = sizeof riff;
    // The two chunks may come in either order, and the walk stops once both are known.
    for (int chunk = 0; chunk < k_wav_max_chunks && pos + 8 <= size && !(have_fmt && have_data); chunk++) {
        u8 head[8];
        if (!disc_read_at(fd, pos, head, sizeof head)) break;
        // The 32-bit length is widened to 64 bits, so adding it to a file position cannot wrap.
        const u64 body = pos + 8, length = wav_le32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0 && length >= 16) {
            u8 fmt[40] = {};
            // The 40-byte form carries a sub-format; a shorter one needs only the 16 basic bytes.
            const size_t want = length >= 40 ? 40 : 16;
            if (body + want > size || !disc_read_at(fd, body, fmt, want)) break;
            format = wav_le16(fmt);
            channels = wav_le16(fmt + 2);
            rate = wav_le32(fmt + 4);
            bits = wav_le16(fmt + 14);
            if (format == 0xFFFE && want == 40) format = wav_le16(fmt + 24);  // extensible: the sub-format
            have_fmt = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            *offset = body;
            *bytes = body >= size ? 0 : (length < size - body ? length : size - body);
            have_data = true;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a length of 5 moves on
        // by 8 + 5 + 1 = 14 bytes.
        pos = body + length + (length & 1);
    }
    if (!have_fmt || !have_data) {
        *err = path + ": WAVE file without " + std::string(have_fmt ? "a data" : "a format") + " chunk";
        return false;
    }
    // An extensible header whose sub-format is 1 passes as well, because format was replaced
    // above.
    if (format != 1 || channels != 2 || rate != 44100 || bits != 16) {
        *err = path + ": WAVE format " + std::to_string(format) + ", " + std::to_string(channels) + " channel(s), " +
               std::to_string(rate) + " Hz, " + std::to_string(bits) +
               " bits; CD audio needs 16-bit stereo 44,100 Hz PCM (format 1)";
        return false;
    }
    return true;
}
