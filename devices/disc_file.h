// Disc image files as both of their readers see them: the drive's disc reader
// (devices/iso_reader) and the disc identity check (devices/disc_identity). One
// place opens a path without blocking, reads a CUE sheet, finds the PCM data of a
// WAVE file and decides the sector format of a file, so that the two never judge
// the same disc differently.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

inline constexpr u32 DISC_RAW_SECTOR = 2352;
inline constexpr u32 DISC_USER_SECTOR = 2048;
inline constexpr int DISC_MAX_TRACKS = 99;

// How a file stores its sectors: bytes per sector (2,048, 2,336 or 2,352) and
// where the 2,048 bytes of user data start inside each (0 for user-data sectors,
// 8 after a Mode 2 subheader of a 2,336-byte sector, 16 after the header of a
// raw Mode 1 sector, 24 after header and subheader of a raw Mode 2 sector).
struct DiscSectorFormat {
    u32 sector_bytes = DISC_USER_SECTOR;
    u32 data_offset = 0;
};

// ---- opening -------------------------------------------------------------------

// Opens a file for reading without ever blocking: a FIFO, a device, a socket or a
// directory is refused at once. Returns the descriptor (close-on-exec) and its
// size, or -1 with a message naming the path and the reason.
int disc_open_image_file(const std::string &path, u64 *size, std::string *err);

// Reads len bytes at offset; 1 when all arrived.
int disc_read_at(int fd, u64 offset, void *buffer, size_t len);

// ---- sector formats ------------------------------------------------------------

// A bare image (no CUE sheet): the 12-byte sync pattern at offset 0 makes it raw
// (Mode 1 or Mode 2 by sector 0's mode byte); otherwise an ISO 9660 volume
// descriptor at the 2,048-byte place makes it user data, one at a raw or 2,336-byte
// place makes it that; otherwise the size decides (a multiple of 2,352 is raw).
DiscSectorFormat disc_guess_format(int fd, u64 size);

// ---- CUE sheets ----------------------------------------------------------------

enum class CueFileType : u8 { Binary, Wave };
enum class CueTrackMode : u8 { Audio, Mode1_2048, Mode1_2352, Mode2_2336, Mode2_2352 };

struct CueFile {
    std::string path;  // joined to the sheet's directory unless absolute
    CueFileType type;
};

// A position on the sheet: frames (sectors) from the start of one of its files.
struct CuePosition {
    size_t file;
    u32 frames;
};

struct CueTrack {
    int number;
    CueTrackMode mode;
    CuePosition index01;
    bool has_index00;
    CuePosition index00;  // may lie in an earlier file than INDEX 01 ("gaps appended")
    u32 pregap_frames;    // PREGAP: silence not stored in any file, before the track
    u32 postgap_frames;   // POSTGAP: silence after it
};

struct CueSheet {
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;  // in sheet order; only tracks with an INDEX 01
};

// Reads a sheet. Keywords in any case; FILE names quoted or not, of type BINARY or
// WAVE; TRACK numbers 1 to 99, at most 99 tracks, of type AUDIO, MODE1/2048,
// MODE1/2352, MODE2/2336 or MODE2/2352; INDEX 00 and 01 (other indexes, REM,
// CATALOG, PERFORMER, TITLE, FLAGS and the like are skipped; an INDEX value
// outside minutes:seconds(0-59):frames(0-74) is ignored). False, with a message
// naming the sheet, its line and what is wrong, for a sheet that cannot be read,
// names no file, or breaks one of the rules above.
bool cue_read_sheet(const std::string &cue_path, CueSheet *sheet, std::string *err);

// The sector format of a track mode (AUDIO is raw, with Mode 2's data offset).
DiscSectorFormat cue_mode_format(CueTrackMode mode);

// A path that names a CUE sheet: ".cue" in any letter case.
bool disc_is_cue_path(const std::string &path);

// ---- WAVE files ----------------------------------------------------------------

// The PCM samples of a WAVE file: their byte offset and length (clipped to the
// file). Only 16-bit stereo 44,100 Hz PCM is CD audio; anything else is refused
// with a message naming the file and its format.
bool wav_pcm_extent(int fd, u64 size, const std::string &path, u64 *offset, u64 *bytes, std::string *err);
