// Test-side helpers for GPU command streams: word builders, port writers, and a
// recording renderer table that logs every drawing-state and drawing call as
// text and then lets the software renderer draw it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/psx_types.h"

// Command word with an 8-bit-per-channel colour.
constexpr u32 gp_cmd(u32 op, u32 r, u32 g, u32 b) { return op << 24 | (b & 0xFF) << 16 | (g & 0xFF) << 8 | (r & 0xFF); }
// A colour word of a shaded primitive (no opcode).
constexpr u32 gp_col(u32 r, u32 g, u32 b) { return gp_cmd(0, r, g, b); }
// Vertex word (x, y as 11-bit fields).
constexpr u32 gp_xy(int x, int y) { return ((u32)x & 0x7FF) | ((u32)y & 0x7FF) << 16; }
// Texture word: u, v and the upper half (CLUT or texture page).
constexpr u32 gp_tex(int u, int v, u32 hi) { return (u32)(u & 0xFF) | (u32)(v & 0xFF) << 8 | hi << 16; }
// A 15-bit pixel from 5-bit channels.
constexpr u16 px15(int r, int g, int b) { return (u16)(r | g << 5 | b << 10); }
// The 24-bit colour (of shaded primitives and lines) whose channels reduce to a
// 15-bit pixel's: each 5-bit channel in the top bits of its byte.
constexpr u32 px24(u16 c) { return (u32)(c & 31) << 3 | (u32)((c >> 5) & 31) << 11 | (u32)((c >> 10) & 31) << 19; }

// A CPU-to-VRAM transfer of the w x h pixels px (rows packed) to (x, y): the
// command, its two words and the image words (an odd count ends in a zero half).
std::vector<u32> gp_upload(int x, int y, int w, int h, const std::vector<u16> &px);

// Writes words to GP0 / a word to GP1 directly (no memory map).
void gp0(std::initializer_list<u32> words);
void gp0(const std::vector<u32> &words);
void gp1(u32 word);

// Recording backend: the software table with the state and drawing operations
// replaced by recorders that log "name arg arg ..." and then draw in software.
// Installing it makes it the active table; gpu_recorder_uninstall restores software.
void gpu_recorder_install();
void gpu_recorder_uninstall();
std::vector<std::string> &gpu_recorded();
// Called on every recorded draw (after logging); null for none.
void gpu_recorder_on_draw(void (*fn)());
// Expected log line: name followed by the values in decimal.
std::string gp_call(const char *name, std::initializer_list<long long> values);
