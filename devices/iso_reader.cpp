// Disc image reader and ISO 9660 file system.
//
// Models the disc as the drive sees it: every file of a CUE sheet (or the one
// image file) laid end to end from LBA 0, no lead-in (callers add the 150-sector
// offset for absolute CD addresses). A sheet's track modes decide how each part of
// a file stores its sectors; a file without a track mode decides by its own bytes
// (devices/disc_file). WAVE files contribute their PCM samples as audio sectors;
// a sheet's PREGAP and POSTGAP are silence that no file stores. The CD-ROM
// controller drives one reader through the iso_ handle functions on the emulation
// thread; the text-image guard opens a reader of its own and uses the file-system
// calls.
//
// Invariants while open: at least one segment and one track; segments are
// contiguous from LBA 0; each image file stays open until Close. Reads use
// positioned reads, so a failed read never leaves a file in a bad state; a file
// cut short inside its last sector reads as zeros beyond its end.
// The disc is untrusted input: directory extents must lie inside the image and
// hold at most 512 KiB before anything is allocated for them, identifiers are
// clamped to their records, and a CUE sheet's values are checked by its reader
// before they place anything. Each directory is read once per opened disc: its
// listing is kept until Close.
#include "devices/iso_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "devices/disc_file.h"

namespace PS1 {

static constexpr u32 k_raw_sector = DISC_RAW_SECTOR;
static constexpr u32 k_user_sector = DISC_USER_SECTOR;
static constexpr u32 k_mode2_headerless_sector = 2336;

static std::string iso_upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// Where a track begins inside one file: the first of its indexes there.
struct TrackMark {
    size_t track;  // index into the sheet's tracks
    u32 frames;    // from the start of the file
    u32 lba;       // set while laying out
};

ISOReader::~ISOReader() { Close(); }

bool ISOReader::Fail(const std::string &why) {
    Close();
    m_error = why;
    return false;
}

bool ISOReader::Open(const std::string &path) {
    Close();
    m_error.clear();
    if (!LayOut(path)) return false;
    m_bin_path = m_segments.front().path;
    m_open = true;
    if (!ParseVolumeDescriptor()) {
        m_volume_id.clear();
        m_root = {};
    }
    return true;
}

// Opens the files and places every sector and track in the LBA space.
bool ISOReader::LayOut(const std::string &path) {
    CueSheet sheet;
    if (disc_is_cue_path(path)) {
        std::string err;
        if (!cue_read_sheet(path, &sheet, &err)) return Fail(err);
    } else {
        sheet.files.push_back({path, CueFileType::Binary});
    }

    // Each file's data: the whole file, or a WAVE file's samples.
    struct FileData {
        int fd;
        u64 size, offset, bytes;
    };
    std::vector<FileData> data;
    for (const CueFile &f : sheet.files) {
        std::string err;
        FileData d{};
        d.fd = disc_open_image_file(f.path, &d.size, &err);
        if (d.fd < 0) return Fail(err);
        m_fds.push_back(d.fd);
        d.bytes = d.size;
        if (f.type == CueFileType::Wave && !wav_pcm_extent(d.fd, d.size, f.path, &d.offset, &d.bytes, &err))
            return Fail(err);
        if (d.bytes == 0) return Fail(f.path + ": the file holds no sectors");
        data.push_back(d);
    }

    // The tracks' starts in each file, in sheet order.
    const std::vector<CueTrack> &tracks = sheet.tracks;
    std::vector<std::vector<TrackMark>> marks(sheet.files.size());
    for (size_t t = 0; t < tracks.size(); t++) {
        const CueTrack &tr = tracks[t];
        if (tr.has_index00 && tr.index00.file != tr.index01.file) {
            marks[tr.index00.file].push_back({t, tr.index00.frames, 0});
            marks[tr.index01.file].push_back({t, tr.index01.frames, 0});
        } else {
            const u32 first = tr.has_index00 ? std::min(tr.index00.frames, tr.index01.frames) : tr.index01.frames;
            marks[tr.index01.file].push_back({t, first, 0});
        }
    }
    for (size_t f = 0; f < marks.size(); f++)
        for (size_t i = 1; i < marks[f].size(); i++)
            if (marks[f][i].frames < marks[f][i - 1].frames)
                return Fail(path + ": track " + std::to_string(tracks[marks[f][i].track].number) +
                            " starts before track " + std::to_string(tracks[marks[f][i - 1].track].number) + " in " +
                            sheet.files[f].path);

    std::vector<u32> gap_start(tracks.size(), 0);
    std::vector<bool> started(tracks.size(), false);
    u64 lba = 0;
    const CueTrack *previous = nullptr;  // the last track begun in an earlier file
    auto add_silence = [&](u32 frames) {
        BinSegment gap;
        gap.start_lba = (u32)lba;
        gap.sector_count = frames;
        gap.raw = true;
        m_segments.push_back(gap);
        lba += frames;
    };
    for (size_t f = 0; f < sheet.files.size(); f++) {
        const CueFile &file = sheet.files[f];
        const FileData &d = data[f];
        std::vector<TrackMark> &fm = marks[f];
        const u64 file_lba = lba;
        u64 gaps = 0, byte = d.offset;
        const u64 end = d.offset + d.bytes;
        bool exhausted = false;

        // Pieces of one format: the stretch before the first mark continues the
        // previous track (or takes the first mark's mode), then one per mark.
        struct Piece {
            u32 frames;
            int mark;  // -1: no track begins here
            DiscSectorFormat format;
        };
        std::vector<Piece> pieces;
        if (fm.empty() || fm[0].frames > 0) {
            DiscSectorFormat format;
            if (previous) format = cue_mode_format(previous->mode);
            else if (!fm.empty()) format = cue_mode_format(tracks[fm[0].track].mode);
            else if (file.type == CueFileType::Wave) format = cue_mode_format(CueTrackMode::Audio);
            else format = disc_guess_format(d.fd, d.size);
            pieces.push_back({0, -1, format});
        }
        for (size_t i = 0; i < fm.size(); i++)
            pieces.push_back({fm[i].frames, (int)i, cue_mode_format(tracks[fm[i].track].mode)});

        for (size_t p = 0; p < pieces.size(); p++) {
            const Piece &piece = pieces[p];
            const CueTrack *track = piece.mark >= 0 ? &tracks[fm[piece.mark].track] : nullptr;
            const size_t t = piece.mark >= 0 ? fm[piece.mark].track : 0;
            if (track && !started[t]) {
                started[t] = true;
                gap_start[t] = (u32)(file_lba + piece.frames + gaps);
                if (track->pregap_frames && !exhausted) {
                    add_silence(track->pregap_frames);
                    gaps += track->pregap_frames;
                }
            }
            if (piece.mark >= 0) fm[piece.mark].lba = (u32)(file_lba + piece.frames + gaps);

            const bool last = p + 1 == pieces.size();
            const u64 wanted = last ? ~0ull : (u64)(pieces[p + 1].frames - piece.frames);
            const u32 size = piece.format.sector_bytes;
            const u64 available = end > byte ? end - byte : 0;
            const u64 count = std::min<u64>(wanted, (available + size - 1) / size);
            if (count > 0 && !exhausted) {
                BinSegment seg;
                seg.path = file.path;
                seg.fd = d.fd;
                seg.start_lba = (u32)lba;
                seg.sector_count = (u32)count;
                seg.raw = size != k_user_sector;
                seg.sector_bytes = size;
                seg.data_offset = piece.format.data_offset;
                seg.file_offset = byte;
                seg.file_bytes = available;
                m_segments.push_back(seg);
                lba += count;
                byte += count * size;
                if (byte > end && file.type == CueFileType::Binary)
                    m_warnings.push_back(file.path + ": " + std::to_string(d.bytes) + " bytes is not a whole number of " +
                                         std::to_string(size) + "-byte sectors; the last sector is read as far as the "
                                         "file goes and the rest as zeros");
            }
            if (!last && count < wanted) exhausted = true;
            if (track && track->postgap_frames && track->index01.file == f && !exhausted) {
                add_silence(track->postgap_frames);
                gaps += track->postgap_frames;
            }
            if (lba > 0xFFFFFFFFull) return Fail(path + ": the disc has more sectors than an LBA can name");
        }
        if (!fm.empty()) previous = &tracks[fm.back().track];
    }
    if (m_segments.empty()) return Fail(path + ": the disc holds no sectors");

    auto lba_of = [&](size_t t, const CuePosition &at) -> u32 {
        for (const TrackMark &m : marks[at.file])
            if (m.track == t) return m.lba + (at.frames - m.frames);
        return 0;
    };
    for (size_t t = 0; t < tracks.size(); t++) {
        const CueTrack &tr = tracks[t];
        CDTrack track;
        track.number = tr.number;
        track.audio = tr.mode == CueTrackMode::Audio;
        track.start_lba = lba_of(t, tr.index01);
        if (tr.pregap_frames) track.pregap_lba = gap_start[t];
        else if (tr.has_index00) track.pregap_lba = lba_of(t, tr.index00);
        else track.pregap_lba = track.start_lba;
        if (track.pregap_lba > track.start_lba) track.pregap_lba = track.start_lba;
        m_tracks.push_back(track);
    }
    if (m_tracks.empty()) m_tracks.push_back(CDTrack{1, false, 0, 0});
    return true;
}

void ISOReader::Close() {
    for (int fd : m_fds) ::close(fd);
    m_fds.clear();
    m_segments.clear();
    m_tracks.clear();
    m_warnings.clear();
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
    const u64 have = offset < seg.file_bytes ? seg.file_bytes - offset : 0;
    const size_t n = (size_t)std::min<u64>(len, have);
    if (n > 0 && !disc_read_at(seg.fd, seg.file_offset + offset, buffer, n)) return false;
    std::memset(buffer + n, 0, len - n);
    return true;
}

bool ISOReader::ReadSector(u32 lba, u8 *buffer) {
    if (!m_open || !buffer) return false;
    const BinSegment *seg = SegmentForLBA(lba);
    if (!seg) return false;
    if (seg->fd < 0) {
        std::memset(buffer, 0, k_user_sector);
        return true;
    }
    const u64 index = lba - seg->start_lba;
    return ReadAt(*seg, index * seg->sector_bytes + seg->data_offset, buffer, k_user_sector);
}

static u8 iso_bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

bool ISOReader::ReadRawSector(u32 lba, u8 *buffer) {
    if (!m_open || !buffer) return false;
    const BinSegment *seg = SegmentForLBA(lba);
    if (!seg || !seg->raw) return false;
    if (seg->fd < 0) {
        std::memset(buffer, 0, k_raw_sector);
        return true;
    }
    const u64 index = lba - seg->start_lba;
    if (seg->sector_bytes == k_raw_sector) return ReadAt(*seg, index * k_raw_sector, buffer, k_raw_sector);
    // A 2,336-byte Mode 2 sector lacks its sync pattern and header: make them.
    static const u8 k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    const u32 absolute = lba + 150;
    std::memcpy(buffer, k_sync, sizeof k_sync);
    buffer[12] = iso_bcd(absolute / 4500);
    buffer[13] = iso_bcd(absolute / 75 % 60);
    buffer[14] = iso_bcd(absolute % 75);
    buffer[15] = 2;
    return ReadAt(*seg, index * k_mode2_headerless_sector, buffer + 16, k_mode2_headerless_sector);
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

int ISOReader::TrackAtLBA(u32 lba) const {
    int found = 0;
    u32 found_start = 0;
    for (const CDTrack &t : m_tracks) {
        if (t.pregap_lba <= lba && lba < t.start_lba) return t.number;
        if (t.start_lba <= lba && (found == 0 || t.start_lba >= found_start)) {
            found = t.number;
            found_start = t.start_lba;
        }
    }
    return found;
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
    // The names are filled in, not assigned from literals: GCC 12 at -O3 reads the
    // literal assignment inlined here as an overlapping copy (a false -Wrestrict).
    if (id_len == 1 && id[0] == 0x00) {
        entry.name.assign(1, '.');
    } else if (id_len == 1 && id[0] == 0x01) {
        entry.name.assign(2, '.');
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
