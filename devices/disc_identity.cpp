// Disc identity: examines a disc image file on its own descriptor (not through the
// disc reader, but with its CUE reader and sector-format rules, devices/disc_file,
// so that both judge a disc alike) and answers in one record what it is. For a CUE
// sheet only the first BIN file, the data track, is examined. A path that is not
// a regular file is refused at once, never waited on. Called by the launch check, the
// launcher's disc-verify callback and start-up, on whatever thread they run; keeps
// no state between calls. At most 16 MiB of the image is held for the serial and id
// search; the optional CRC-32 streams the whole file through a 1 MiB buffer.
#include "devices/disc_identity.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "devices/crc32.h"
#include "devices/disc_file.h"
#include "devices/iso_reader.h"

namespace fs = std::filesystem;

namespace TolvaneV4 {

static constexpr const char *k_error_open = "Could not open the disc image or its CUE-referenced BIN file.";
static constexpr const char *k_error_no_header =
    "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
static constexpr const char *k_error_scan = "The ISO header is present, but the image could not be scanned.";

static constexpr u64 k_pvd_offset_raw = 16 * 2352 + 24;  // sector 16 of a raw image, Mode 2 Form 1 data
static constexpr u64 k_pvd_offset_user = 16 * 2048;
static constexpr u64 k_scan_limit = 16u * 1024 * 1024;
static constexpr size_t k_crc_piece = 1024 * 1024;
static constexpr size_t k_serial_max_collect = 33;

struct RegionPrefix {
    const char *prefix;
    const char *region;
};

static const RegionPrefix k_region_prefixes[] = {
    {"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},    {"SLES", "PAL"},
    {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"}, {"SLPS", "NTSC-J"}, {"SCPM", "NTSC-J"},
    {"SLPM", "NTSC-J"}, {"ESPM", "NTSC-J"},
};

static char disc_upper_char(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

static std::string disc_upper(std::string s) {
    for (char &c : s) c = disc_upper_char(c);
    return s;
}

static bool disc_is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool disc_is_digit(char c) { return c >= '0' && c <= '9'; }

static std::string region_from_serial(const std::string &serial) {
    if (serial.size() <= 3) return "";
    const std::string prefix = disc_upper(serial.substr(0, 4));
    for (const RegionPrefix &r : k_region_prefixes)
        if (prefix == r.prefix) return r.region;
    return "";
}

// The file to examine and how it stores its sectors: for a CUE sheet (".cue" in
// any case) its first BINARY file, read by the drive's own CUE reader, in the mode
// of the first track that begins in it; any other path is itself the image. An
// image or sheet the drive's reader refuses is refused here too, with its reason.
struct DiscChoice {
    fs::path file;
    bool have_mode = false;
    DiscSectorFormat format;
    std::string refused;  // why the sheet was refused; empty otherwise
};

static DiscChoice disc_choose_file(const fs::path &image) {
    DiscChoice choice;
    choice.file = image;
    // What the drive would refuse is refused here too, for the same reason.
    PS1::ISOReader drive;
    if (!drive.Open(image.string())) {
        choice.refused = drive.GetError();
        return choice;
    }
    drive.Close();
    if (!disc_is_cue_path(image.string())) return choice;
    CueSheet sheet;
    if (!cue_read_sheet(image.string(), &sheet, &choice.refused)) return choice;
    for (size_t f = 0; f < sheet.files.size(); f++) {
        if (sheet.files[f].type != CueFileType::Binary) continue;
        choice.file = sheet.files[f].path;
        for (const CueTrack &t : sheet.tracks)
            if (t.index01.file == f) {
                choice.have_mode = true;
                choice.format = cue_mode_format(t.mode);
                break;
            }
        return choice;
    }
    choice.refused = image.string() + ": the CUE sheet names no BINARY file";
    return choice;
}

static bool disc_read_descriptor(int fd, u64 size, u64 offset, u8 *descriptor) {
    return offset + 2048 <= size && disc_read_at(fd, offset, descriptor, 2048) && descriptor[0] == 1 &&
           std::memcmp(descriptor + 1, "CD001", 5) == 0 && descriptor[6] == 1;
}

// The boot serial from the first "cdrom:" path (any case) whose file name reads as
// four letters and five digits once only letters and digits are kept.
static std::string disc_find_serial(const std::vector<u8> &scan) {
    static const char k_tag[] = "cdrom:";
    const size_t len = scan.size();
    for (size_t p = 0; p + 6 < len; p++) {
        bool tag = true;
        for (size_t i = 0; i < 6 && tag; i++) tag = disc_upper_char((char)scan[p + i]) == disc_upper_char(k_tag[i]);
        if (!tag) continue;
        size_t q = p + 6;
        while (q < len && (scan[q] == '\\' || scan[q] == '/')) q++;
        std::string collected;
        while (q < len && collected.size() < k_serial_max_collect) {
            const char c = (char)scan[q];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            collected.push_back(c);
            q++;
        }
        const size_t last_sep = collected.find_last_of("\\/");
        if (last_sep != std::string::npos) collected.erase(0, last_sep + 1);
        std::string kept;
        for (char c : collected)
            if (disc_is_alpha(c) || disc_is_digit(c)) kept.push_back(disc_upper_char(c));
        if (kept.size() < 9) continue;
        bool shape = true;
        for (size_t i = 0; i < 4; i++) shape = shape && disc_is_alpha(kept[i]);
        for (size_t i = 4; i < 9; i++) shape = shape && disc_is_digit(kept[i]);
        if (shape) return kept.substr(0, 4) + "-" + kept.substr(4, 5);
    }
    return "";
}

static bool disc_contains(const std::vector<u8> &scan, const std::string &needle) {
    if (needle.empty()) return false;
    return std::search(scan.begin(), scan.end(),
                       std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != scan.end();
}

static bool disc_expected_id_found(const std::vector<u8> &scan, const std::string &expected_id,
                                   const std::string &serial) {
    const std::string wanted = disc_upper(expected_id);
    if (disc_contains(scan, wanted)) return true;
    if (wanted.size() == 10 && wanted[4] == '-') {
        const std::string file_form = wanted.substr(0, 4) + "_" + wanted.substr(5, 3) + "." + wanted.substr(8, 2);
        if (disc_contains(scan, file_form)) return true;
    }
    return !serial.empty() && serial == wanted;
}

DiscIdentity identify_disc(const fs::path &image, const std::string &expected_id, u32 expected_crc, bool check_crc,
                           bool compute_crc) {
    DiscIdentity id;
    id.expected_id_requested = !expected_id.empty();
    id.crc_check_requested = check_crc;

    const DiscChoice choice = disc_choose_file(image);
    std::string why = choice.refused;
    u64 size = 0;
    const int fd = why.empty() ? disc_open_image_file(choice.file.string(), &size, &why) : -1;
    if (fd < 0) {
        id.error = std::string(k_error_open) + "\n" + why;
        return id;
    }
    id.opened = true;

    // The descriptor where the sheet's track mode or the image's own bytes put it,
    // then at the two standard places.
    const DiscSectorFormat format = choice.have_mode ? choice.format : disc_guess_format(fd, size);
    std::vector<u8> descriptor(2048);
    bool found = disc_read_descriptor(fd, size, 16ull * format.sector_bytes + format.data_offset, descriptor.data());
    if (!found) found = disc_read_descriptor(fd, size, k_pvd_offset_raw, descriptor.data());
    if (!found) found = disc_read_descriptor(fd, size, k_pvd_offset_user, descriptor.data());
    if (!found) {
        ::close(fd);
        id.error = k_error_no_header;
        id.region = region_from_serial(expected_id);
        return id;
    }
    id.iso_header_found = true;
    id.volume_id.assign(reinterpret_cast<const char *>(descriptor.data() + 40), 32);
    while (!id.volume_id.empty() && (id.volume_id.back() == ' ' || id.volume_id.back() == '\t'))
        id.volume_id.pop_back();

    {
        std::vector<u8> scan((size_t)std::min(size, k_scan_limit), 0);
        if (disc_read_at(fd, 0, scan.data(), scan.size())) {
            id.serial = disc_find_serial(scan);
            if (id.expected_id_requested) id.expected_id_found = disc_expected_id_found(scan, expected_id, id.serial);
        } else {
            id.error = k_error_scan;
        }
    }
    id.region = region_from_serial(id.serial.empty() ? expected_id : id.serial);

    if (compute_crc) {
        std::vector<u8> piece(k_crc_piece);
        u32 crc = 0xFFFFFFFFu;
        for (u64 at = 0; at < size;) {
            const ssize_t got = pread(fd, piece.data(), piece.size(), (off_t)at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            crc = crc32_update(crc, piece.data(), (size_t)got);
            at += (u64)got;
        }
        id.image_crc32 = ~crc;
        id.crc_computed = true;
        if (check_crc) id.crc_matched = id.image_crc32 == expected_crc;
    }
    ::close(fd);
    return id;
}

}  // namespace TolvaneV4
