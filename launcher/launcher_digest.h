// The launcher's file utilities: the digests it checks ROM images against
// (CRC-32, SHA-256, SHA-1 and its hex form), the IPS patcher, and the writer of a
// blank memory-card image for a newly created card. Free functions without state;
// callable from any thread. The digests work on one whole buffer and allocate
// nothing.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

// ---- digests -------------------------------------------------------------------------

// CRC-32 (reflected 0xEDB88320, the runtime's one implementation); 0 for no bytes.
u32 mirelui_crc32_compute(const u8 *data, size_t length);
void mirelui_sha256_compute(const u8 *data, size_t length, u8 digest[32]);
void mirelui_sha1_compute(const u8 *data, size_t length, u8 digest[20]);
// 40 lowercase hexadecimal digits and a NUL.
void mirelui_sha1_hex(const u8 digest[20], char text[41]);

// ---- IPS patches ------------------------------------------------------------------------

// Applies an IPS patch to a copy of source (which may be null when source_length
// is 0). On success answers 1 and hands over a malloc'd buffer (the caller frees
// it) and its length; on a bad header, a record cut short, a patch without its
// "EOF" marker or an allocation failure answers 0 and leaves output and
// output_length untouched.
int ips_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **output,
              size_t *output_length);

// ---- blank memory cards -------------------------------------------------------------------

// Writes a blank formatted 131,072-byte card to path (the image memcard_format
// builds), replacing the file only when the whole image was written: 0, or -1
// for an absent or empty path or a failed write (the old file is then kept).
int mirelui_memcard_format_file(const char *path);
