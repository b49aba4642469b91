// Test-side helpers for disc images: a scratch directory per test, running the
// disc-image builder (tools/mkdisc.py) and other programs, and hand-made ISO 9660
// structures for images no writer would produce.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

// A fresh, empty directory for the running test under the build tree's testwork/
// (removed and re-made each run, kept afterwards for a look).
std::string test_scratch_dir();

// Runs a program found on PATH; returns its exit status (-1 when it could not be
// started) and, when asked, its standard output and error together.
int run_program(const std::vector<std::string> &argv, std::string *output = nullptr);

// Runs tools/mkdisc.py with the given arguments; true on success, else output
// holds what it printed.
bool run_mkdisc(const std::vector<std::string> &args, std::string *output = nullptr);

void write_bytes(const std::string &path, const std::vector<u8> &bytes);
void write_text(const std::string &path, const std::string &text);
std::vector<u8> read_bytes(const std::string &path);

// The first 16 bytes of a raw sector: the sync pattern and the header (the BCD
// position of lba + 150 and the mode byte).
std::vector<u8> raw_sector_head(u32 lba, u8 mode);
// A WAVE file holding the given sample bytes in the given format (an extra chunk
// before the format chunk, as some writers put one).
std::vector<u8> wav_file(const std::vector<u8> &pcm, u16 channels = 2, u32 rate = 44100, u16 bits = 16);

// Hand-made ISO 9660 pieces in a 2,048-byte-sector image.
std::vector<u8> iso_blank_image(u32 sectors);
void iso_put_pvd(std::vector<u8> &image, const std::string &volume_id, u32 root_lba, u32 root_size);
// A directory record at a byte offset of the image; returns its length. A record
// length of 0 computes the usual one; id_len_override replaces the identifier length.
u32 iso_put_record(std::vector<u8> &image, size_t offset, u32 lba, u32 size, bool is_dir, const std::string &ident,
                   u32 record_len = 0, int id_len_override = -1);
