// What a disc image is, before it is used: does it open, does it hold an ISO 9660
// data track, its volume identifier, boot serial and region, whether the game's
// expected id occurs on it, and on request the CRC-32 of the whole image.
#pragma once

#include <filesystem>
#include <string>

#include "core/psx_types.h"

namespace TolvaneV4 {

struct DiscIdentity {
    bool opened = false;              // the image (for a CUE sheet, its first BIN) opened
    bool iso_header_found = false;    // a primary volume descriptor at a standard place
    std::string volume_id;            // trailing spaces and tabs removed
    std::string serial;               // "XXXX-NNNNN" or empty
    std::string region;               // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_id_requested = false;
    bool expected_id_found = false;
    bool crc_computed = false;
    u32 image_crc32 = 0;
    bool crc_check_requested = false;
    bool crc_matched = false;
    std::string error;                // empty, or why the image could not be examined
};

// Identification of one image; problems are reported in the record's error text.
DiscIdentity identify_disc(const std::filesystem::path &image, const std::string &expected_id, u32 expected_crc,
                           bool check_crc, bool compute_crc);

}  // namespace TolvaneV4
