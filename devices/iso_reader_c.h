// Handle-based access to a disc image for the CD-ROM controller: open once at
// start-up, read sectors by LBA, ask about tracks. A null handle means no disc.
#pragma once

#include "core/psx_types.h"

struct IsoHandle;  // opaque: one open disc image

extern "C" {

// Opening and closing (a handle lives until iso_close).
IsoHandle *iso_open(const char *path);
void iso_close(IsoHandle *handle);
// What the last iso_open had to say: why it failed, or warnings about the image
// it opened, one per line; empty when there is nothing.
const char *iso_last_open_messages(void);

// Sector reads: 1 on success. iso_read_raw_sector needs a buffer of 2,352 bytes
// and a raw (2,352-byte-sector) image.
int iso_read_sector(IsoHandle *handle, u32 lba, u8 *buffer);
int iso_read_raw_sector(IsoHandle *handle, u32 lba, u8 *buffer, int buffer_size);

// Layout: sector count, and tracks by their CUE number.
u32 iso_sector_count(IsoHandle *handle);
int iso_track_count(IsoHandle *handle);
u32 iso_track_start_lba(IsoHandle *handle, int track);
u32 iso_track_pregap_lba(IsoHandle *handle, int track);
int iso_track_is_audio(IsoHandle *handle, int track);
// The track a position belongs to (INDEX 01 at or before it, or the pregap it
// lies in); 0 for a null handle or a position before every track.
int iso_track_at_lba(IsoHandle *handle, u32 lba);
}
