// Files that debug-server commands write: the one output-path rule every such
// file goes through, and the server's own PNG encoder (stored deflate blocks,
// no compression library).
//
// Output paths come from the request, so they are outside input: a path must be
// relative, without "..", without a symbolic link anywhere on it (folders or
// the file itself), inside the output folder (the working directory when the
// server started, held open as a descriptor). Folders are not created. A file
// is written to a temporary name in its folder and renamed into place, so a
// reader never sees a partial file and a failed write leaves nothing behind.
// Emulation thread only (commands).
#pragma once

#include <cstdio>
#include <string>

#include "core/file_util.h"
#include "core/psx_types.h"

// ---- the output folder ----------------------------------------------------------------

// Holds the current working directory as the output folder (replacing one held
// before). 1 on success, else 0 and err.
int debug_output_root_open(std::string *err);
void debug_output_root_close();

// ---- files ----------------------------------------------------------------------------

struct DebugOutputFile {
    FILE *fp = nullptr;  // buffered writes to the temporary
    AtomicFile file;
};
// Opens path under the rule above; 1 and out->fp on success, else 0 and a reason
// in err (naming the path).
int debug_output_open(const char *path, DebugOutputFile *out, std::string *err);
// Flushes, syncs and renames into place; 0 and err when anything failed (the
// temporary is then removed). Either way the file is closed.
int debug_output_commit(DebugOutputFile *f, std::string *err);
void debug_output_discard(DebugOutputFile *f);
// Creates the folder path under the same rule (its parent must exist; an
// existing folder is fine). 1 on success, else 0 and err.
int debug_output_mkdir(const char *path, std::string *err);

// ---- PNG ------------------------------------------------------------------------------

// An 8-bit RGB image (rows top to bottom, width * 3 bytes each, packed) as a
// whole PNG file: signature, IHDR, one IDAT of stored deflate blocks, IEND.
// 0 when a working buffer cannot be had or the image is empty or too large for
// one chunk (by then the signature and IHDR may be written).
int png_write_rgb(FILE *f, const u8 *rgb, int width, int height);
// One chunk: length, type, data, CRC-32 of type and data (all big-endian).
void png_chunk(FILE *f, const char *type, const u8 *data, u32 len);
void png_chunk_ihdr(FILE *f, u32 width, u32 height);  // depth 8, truecolour
void png_chunk_iend(FILE *f);
// Adler-32 of the zlib stream (runs of 5,552 bytes between reductions).
u32 png_adler32(const u8 *data, size_t len);
