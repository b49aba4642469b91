// Disc image reader: a CUE sheet with its BIN and WAVE files, or one image file,
// laid end to end in one LBA space; sectors as 2,048 bytes of user data or 2,352
// raw bytes; the track layout; and the ISO 9660 file system of the data track.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

namespace PS1 {

// A run of sectors of one format: a whole image file, the part of a file one
// track's mode covers, or silence that no file stores (a CUE PREGAP or POSTGAP).
struct BinSegment {
    std::string path;       // UTF-8; empty for silence
    int fd = -1;            // the reader's descriptor of the file; -1 for silence
    u32 start_lba = 0;      // disc LBA of the segment's first sector
    u32 sector_count = 0;
    bool raw = false;       // 2,352-byte raw sectors can be read (stored, or made from 2,336 bytes)
    u32 sector_bytes = 0;   // bytes per stored sector: 2,048, 2,336 or 2,352 (0 for silence)
    u32 data_offset = 0;    // where the 2,048 bytes of user data start in a stored sector
    u64 file_offset = 0;    // file byte of the first sector
    u64 file_bytes = 0;     // bytes the file holds from there (the last sector may be cut short)
};

// One track as the CUE sheet records it.
struct CDTrack {
    int number = 0;
    bool audio = false;
    u32 start_lba = 0;   // absolute LBA of INDEX 01
    u32 pregap_lba = 0;  // absolute LBA of INDEX 00, or start_lba without one
};

// One ISO 9660 directory entry ("." and ".." for the two special identifiers).
struct ISOFileEntry {
    std::string name;  // identifier up to its first ';'
    u32 lba = 0;
    u32 size = 0;
    bool is_directory = false;
};

// A directory extent: first sector and size in bytes.
struct ISODirectoryExtent {
    u32 lba = 0;
    u32 size = 0;
};

class ISOReader {
public:
    ISOReader() = default;
    ~ISOReader();
    ISOReader(const ISOReader &) = delete;
    ISOReader &operator=(const ISOReader &) = delete;

    // Opening and closing. When Open fails, GetError says why (the path and the
    // reason); warnings about an image that opened (a file cut short inside a
    // sector) are kept for the caller to show.
    bool Open(const std::string &path);
    void Close();
    bool IsOpen() const { return m_open; }
    const std::string &GetError() const { return m_error; }
    const std::vector<std::string> &GetWarnings() const { return m_warnings; }

    // Sector reads: 2,048 bytes of user data, or the 2,352-byte raw sector.
    bool ReadSector(u32 lba, u8 *buffer);
    bool ReadRawSector(u32 lba, u8 *buffer);

    // Layout queries; tracks are found by their CUE number.
    const BinSegment *SegmentForLBA(u32 lba) const;
    u32 GetSectorCount() const;
    int TrackCount() const { return (int)m_tracks.size(); }
    u32 TrackStartLBA(int track) const;
    u32 TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    // The track a position belongs to: the last track whose INDEX 01 is at or
    // before it, or the next track when the position lies in that track's pregap;
    // 0 when the position is before every track.
    int TrackAtLBA(u32 lba) const;
    std::string GetBinPath() const { return m_bin_path; }

    // ISO 9660 volume.
    bool ParseVolumeDescriptor();
    std::string GetVolumeID() const { return m_volume_id; }
    ISODirectoryExtent GetRootDirectory() const { return m_root; }
    static u32 Read733(const u8 *field);

    // ISO 9660 directories and files.
    bool ParseDirectoryRecord(const u8 *record, ISOFileEntry &entry);
    // A directory larger than this is refused with a message (an empty listing).
    static constexpr u32 k_max_directory_bytes = 512u * 1024;
    // Listings are kept per extent until Close, so each directory of a disc is
    // read (or refused) once however often it is looked up.
    std::vector<ISOFileEntry> ListFilesByLBA(u32 lba, u32 size);
    std::vector<ISOFileEntry> ListFiles(const std::string &directory);
    bool FindFile(const std::string &path, ISOFileEntry &entry);
    u64 ReadFile(const std::string &path, u8 *buffer, u64 max_bytes);
    u64 GetFileSize(const std::string &path);

private:
    const CDTrack *FindTrack(int track) const;  // first track with this CUE number
    // Reads len bytes of a segment's file at an offset from its first sector;
    // bytes past the end of the file read as zeros.
    bool ReadAt(const BinSegment &seg, u64 offset, u8 *buffer, size_t len);
    bool LayOut(const std::string &path);
    bool Fail(const std::string &why);
    std::vector<ISOFileEntry> ReadDirectory(u32 lba, u32 size);

    // A directory extent as listed once.
    struct DirectoryListing {
        ISODirectoryExtent extent;
        std::vector<ISOFileEntry> entries;
    };

    bool m_open = false;
    std::string m_error;
    std::vector<std::string> m_warnings;
    std::vector<int> m_fds;  // one per image file, owned
    std::string m_volume_id;
    std::string m_bin_path;
    ISODirectoryExtent m_root;
    std::vector<CDTrack> m_tracks;
    std::vector<BinSegment> m_segments;
    std::vector<DirectoryListing> m_listings;  // emptied by Close
};

}  // namespace PS1
