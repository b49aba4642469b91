// Disc image reader and ISO 9660 file system.
//
// Models the disc as the drive sees it: every file of a CUE sheet (or the one
// image file) laid end to end from LBA 0, no lead-in (callers add the 150-sector
// offset for absolute CD addresses). A file whose size is a multiple of 2,352 holds
// raw sectors, any other file 2,048-byte user-data sectors. The CD-ROM controller
// drives one reader through the iso_ handle functions on the emulation thread; the
// text-image guard opens a reader of its own and uses the file-system calls.
//
// Invariants while open: at least one segment and one track; segments are
// contiguous from LBA 0; each segment's file stays open until Close. Reads use
// positioned reads, so a failed read never leaves a file in a bad state.
// The disc is untrusted input: directory extents must lie inside the image and
// hold at most 512 KiB before anything is allocated for them, identifiers are
// clamped to their records, and CUE INDEX values outside
// minutes:seconds(0-59):frames(0-74) are ignored. Each directory is read once
// per opened disc: its listing is kept until Close.
#include "devices/iso_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace PS1 {

static constexpr u32 k_raw_sector = 2352;
static constexpr u32 k_user_sector = 2048;
static constexpr u32 k_form1_data_offset = 24;  // sync 12, header 4, subheader 8

// A track as the CUE sheet lists it, before its file's LBA is known.
struct CueTrack {
    int number;
    bool audio;
    size_t file;  // index into the sheet's file list
    u32 index01;  // frames from the start of that file
    u32 index00;
    bool has_index00;
};

static std::string iso_upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

static bool iso_is_cue_path(const std::string &path) {
    if (path.size() <= 3) return false;
    return iso_upper(path.substr(path.size() - 4)) == ".CUE";
}

// Reads a CUE sheet into its file list (paths joined to the sheet's directory
// unless absolute) and the tracks it records. False when the sheet does not open
// or a quoted FILE name is not followed by BINARY.
static bool iso_parse_cue(const std::string &cue_path, std::vector<std::string> &files,
                          std::vector<CueTrack> &tracks) {
    std::ifstream in(cue_path);
    if (!in) return false;
    const fs::path dir = fs::path(cue_path).parent_path();
    int current_track = 0;
    bool current_audio = false;
    bool has_index00 = false;
    u32 index00 = 0;
    std::string line;
    while (std::getline(in, line)) {
        size_t file_pos = line.find("FILE");
        if (file_pos != std::string::npos) {
            size_t open_quote = line.find('"', file_pos);
            if (open_quote == std::string::npos) continue;
            size_t close_quote = line.find('"', open_quote + 1);
            if (close_quote == std::string::npos) continue;
            if (line.find("BINARY", close_quote) == std::string::npos) return false;
            fs::path name(line.substr(open_quote + 1, close_quote - open_quote - 1));
            files.push_back(name.is_absolute() ? name.string() : (dir / name).string());
            continue;
        }
        int number = 0;
        char type[32] = {};
        if (std::sscanf(line.c_str(), " TRACK %d %31s", &number, type) == 2) {
            current_track = number;
            current_audio = std::strstr(type, "AUDIO") != nullptr;
            has_index00 = false;
            continue;
        }
        int index = 0, mm = 0, ss = 0, ff = 0;
        if (std::sscanf(line.c_str(), " INDEX %d %d:%d:%d", &index, &mm, &ss, &ff) == 4) {
            if (current_track <= 0 || files.empty()) continue;
            if (mm < 0 || ss < 0 || ss >= 60 || ff < 0 || ff >= 75) continue;
            u64 frames = ((u64)mm * 60 + (u64)ss) * 75 + (u64)ff;
            if (frames > 0xFFFFFFFFull) continue;
            if (index == 0) {
                index00 = (u32)frames;
                has_index00 = true;
            } else if (index == 1) {
                tracks.push_back({current_track, current_audio, files.size() - 1, (u32)frames, index00, has_index00});
                current_track = -1;
            }
        }
    }
    return true;
}

ISOReader::~ISOReader() { Close(); }

bool ISOReader::Open(const std::string &path) {
    Close();
    std::error_code ec;
    if (!fs::exists(fs::path(path), ec)) return false;

    std::vector<std::string> files;
    std::vector<CueTrack> cue_tracks;
    if (iso_is_cue_path(path)) {
        if (!iso_parse_cue(path, files, cue_tracks) || files.empty()) return false;
    } else {
        files.push_back(path);
    }

    u64 next_lba = 0;
    for (const std::string &file : files) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Close();
            return false;
        }
        struct stat st;
        off_t size = -1;
        if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) size = lseek(fd, 0, SEEK_END);
        if (size < 1) {
            ::close(fd);
            Close();
            return false;
        }
        BinSegment seg;
        seg.path = file;
        seg.fd = fd;
        seg.raw = (u64)size % k_raw_sector == 0;
        u64 count = (u64)size / (seg.raw ? k_raw_sector : k_user_sector);
        seg.start_lba = (u32)next_lba;
        seg.sector_count = (u32)count;
        m_segments.push_back(std::move(seg));
        next_lba += count;
        if (next_lba > 0xFFFFFFFFull) {  // more sectors than an LBA can name
            Close();
            return false;
        }
    }

    for (const CueTrack &t : cue_tracks) {
        u32 file_start = m_segments[t.file].start_lba;
        CDTrack track;
        track.number = t.number;
        track.audio = t.audio;
        track.start_lba = file_start + t.index01;
        track.pregap_lba = t.has_index00 ? file_start + t.index00 : track.start_lba;
        m_tracks.push_back(track);
    }
    if (m_tracks.empty()) m_tracks.push_back(CDTrack{1, false, 0, 0});

    m_bin_path = m_segments.front().path;
    m_open = true;
    if (!ParseVolumeDescriptor()) {
        m_volume_id.clear();
        m_root = {};
    }
    return true;
}

void ISOReader::Close() {
    for (BinSegment &seg : m_segments)
        if (seg.fd >= 0) ::close(seg.fd);
    m_segments.clear();
    m_tracks.clear();
    m_bin_path.clear();
    m_volume_id.clear();
    m_root = {};
    m_listings.clear();
    m_open = false;
}

const BinSegment *ISOReader::SegmentForLBA(u32 lba) const {
    for (const BinSegment &seg : m_segments)
        if (lba >= seg.start_lba && lba - seg.start_lba < seg.sector_count) return &seg;
    return nullptr;
}

bool ISOReader::ReadAt(const BinSegment &seg, u64 offset, u8 *buffer, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(seg.fd, buffer + done, len - done, (off_t)(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += (size_t)n;
    }
    return true;
}

bool ISOReader::ReadSector(u32 lba, u8 *buffer) {
    if (!m_open || !buffer) return false;
    const BinSegment *seg = SegmentForLBA(lba);
    if (!seg) return false;
    u64 index = lba - seg->start_lba;
    u64 offset = seg->raw ? index * k_raw_sector + k_form1_data_offset : index * k_user_sector;
    return ReadAt(*seg, offset, buffer, k_user_sector);
}

bool ISOReader::ReadRawSector(u32 lba, u8 *buffer) {
    if (!m_open || !buffer) return false;
    const BinSegment *seg = SegmentForLBA(lba);
    if (!seg || !seg->raw) return false;
    return ReadAt(*seg, (u64)(lba - seg->start_lba) * k_raw_sector, buffer, k_raw_sector);
}

u32 ISOReader::GetSectorCount() const {
    if (!m_open || m_segments.empty()) return 0;
    return m_segments.back().start_lba + m_segments.back().sector_count;
}

const CDTrack *ISOReader::FindTrack(int track) const {
    for (const CDTrack &t : m_tracks)
        if (t.number == track) return &t;
    return nullptr;
}

u32 ISOReader::TrackStartLBA(int track) const {
    const CDTrack *t = FindTrack(track);
    return t ? t->start_lba : 0;
}

u32 ISOReader::TrackPregapLBA(int track) const {
    const CDTrack *t = FindTrack(track);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    const CDTrack *t = FindTrack(track);
    return t && t->audio;
}

// ---- ISO 9660 ---------------------------------------------------------------------

u32 ISOReader::Read733(const u8 *field) {
    return (u32)field[0] | ((u32)field[1] << 8) | ((u32)field[2] << 16) | ((u32)field[3] << 24);
}

bool ISOReader::ParseVolumeDescriptor() {
    u8 sector[k_user_sector];
    if (!m_open || !ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    m_volume_id.clear();
    for (int i = 40; i < 72; i++)
        if (sector[i] != 0x00 && sector[i] != 0x20) m_volume_id.push_back((char)sector[i]);
    m_root.lba = Read733(sector + 158);
    m_root.size = Read733(sector + 166);
    return true;
}

// The caller guarantees that record[0] bytes are readable; the identifier is
// clamped to them.
bool ISOReader::ParseDirectoryRecord(const u8 *record, ISOFileEntry &entry) {
    u32 record_len = record[0];
    if (record_len <= 32) return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_directory = (record[25] & 0x02) != 0;
    u32 id_len = std::min<u32>(record[32], record_len - 33);
    if (id_len == 0) return false;
    const u8 *id = record + 33;
    if (id_len == 1 && id[0] == 0x00) {
        entry.name = ".";
    } else if (id_len == 1 && id[0] == 0x01) {
        entry.name = "..";
    } else {
        const u8 *end = std::find(id, id + id_len, (u8)';');
        entry.name.assign(reinterpret_cast<const char *>(id), (size_t)(end - id));
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(u32 lba, u32 size) {
    if (!m_open || lba == 0 || size == 0) return {};
    for (const DirectoryListing &l : m_listings)
        if (l.extent.lba == lba && l.extent.size == size) return l.entries;
    std::vector<ISOFileEntry> entries = ReadDirectory(lba, size);
    m_listings.push_back({{lba, size}, entries});
    return entries;
}

// One directory extent read and walked; empty when it is refused or a read fails.
std::vector<ISOFileEntry> ISOReader::ReadDirectory(u32 lba, u32 size) {
    std::vector<ISOFileEntry> entries;
    if (size > k_max_directory_bytes) {
        std::fprintf(stderr,
                     "tolvane: %s: the directory at sector %u claims %u bytes, more than a directory may hold "
                     "(%u); it is not read\n",
                     m_bin_path.c_str(), lba, size, k_max_directory_bytes);
        return entries;
    }
    const u32 sectors = (size + k_user_sector - 1) / k_user_sector;
    // The extent must lie inside the image before a buffer is sized from it.
    const u32 total = GetSectorCount();
    if (lba >= total || sectors > total - lba) return entries;

    const size_t buffer_size = (size_t)sectors * k_user_sector;
    std::vector<u8> buffer(buffer_size, 0);
    for (u32 i = 0; i < sectors; i++)
        if (!m_open || !ReadSector(lba + i, buffer.data() + (size_t)i * k_user_sector)) return {};

    size_t offset = 0;
    while (offset < size) {
        u32 len = buffer[offset];
        if (len == 0) {
            if (offset % k_user_sector == 0) break;
            offset = (offset / k_user_sector + 1) * k_user_sector;
            if (offset >= size) break;
            len = buffer[offset];
            if (len == 0) break;
        }
        size_t next = offset + len;
        if (next > buffer_size) break;
        if (len >= 33) {
            ISOFileEntry entry;
            if (ParseDirectoryRecord(buffer.data() + offset, entry) && entry.name != "." && entry.name != "..")
                entries.push_back(std::move(entry));
        }
        offset = next;
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &directory) {
    if (!m_open) return {};
    if (directory.empty()) return ListFilesByLBA(m_root.lba, m_root.size);
    const std::string wanted = iso_upper(directory);
    for (const ISOFileEntry &e : ListFilesByLBA(m_root.lba, m_root.size))
        if (e.is_directory && iso_upper(e.name) == wanted)
            return ListFilesByLBA(e.lba, e.size ? e.size : k_user_sector);
    return {};
}

bool ISOReader::FindFile(const std::string &path, ISOFileEntry &entry) {
    if (!m_open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name;
    if (sep == std::string::npos) {
        listing = ListFiles("");
        name = path;
    } else {
        listing = ListFiles(path.substr(0, sep));
        name = path.substr(sep + 1);
    }
    const std::string wanted = iso_upper(name);
    for (const ISOFileEntry &e : listing) {
        if (iso_upper(e.name) == wanted) {
            entry = e;
            return true;
        }
    }
    return false;
}

u64 ISOReader::ReadFile(const std::string &path, u8 *buffer, u64 max_bytes) {
    ISOFileEntry entry;
    if (!buffer || !FindFile(path, entry)) return 0;
    const u64 wanted = std::min<u64>(max_bytes, entry.size);
    const u64 sectors = (wanted + k_user_sector - 1) / k_user_sector;
    u8 scratch[k_user_sector];
    u64 count = 0;
    for (u64 i = 0; i < sectors && m_open; i++) {
        u64 lba = (u64)entry.lba + i;
        if (lba > 0xFFFFFFFFull || !ReadSector((u32)lba, scratch)) break;
        u64 part = std::min<u64>(k_user_sector, wanted - count);
        std::memcpy(buffer + count, scratch, (size_t)part);
        count += part;
    }
    return count;
}

u64 ISOReader::GetFileSize(const std::string &path) {
    ISOFileEntry entry;
    return FindFile(path, entry) ? entry.size : 0;
}

}  // namespace PS1
