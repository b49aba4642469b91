// CRC-32 (the reflected 0xEDB88320 checksum of zlib, PNG and IEEE 802.3) shared by
// the whole runtime: disc images, the BIOS check, overlay and shard data.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

// Raw register step: no preset, no final inversion. Chain pieces by starting at
// 0xFFFFFFFF, passing the value through each call and inverting the result.
u32 crc32_update(u32 crc, const u8 *data, size_t len);

// The complete checksum of one buffer: ~crc32_update(0xFFFFFFFF, data, size).
u32 crc32_compute(const u8 *data, size_t size);
