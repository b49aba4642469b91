// Screen colour model: a table of all 32,768 console colours as 8-bit-per-channel
// colours for a modern display, imitating the phosphors, gamma, gain and black
// level of a television; and the plain 5-to-8-bit channel expansion every display
// readout uses.
#pragma once

#include "core/psx_types.h"

// Screen kinds; "raw", "crt", "composite" and "trinitron" name them.
enum ScreenKind : int {
    SCREEN_RAW = 0,
    SCREEN_CRT = 1,
    SCREEN_COMPOSITE = 2,
    SCREEN_TRINITRON = 3,
};

// The argument of color_lut_create: the kind, its adjustable strength (negative:
// the kind's default) and the output colour space (1 Display P3, else sRGB).
struct ColorLutParams {
    i32 kind;
    double strength;
    i32 target;
};

// A colour table: R, G, B bytes for every 15-bit colour (red bits 0-4, green 5-9,
// blue 10-14), then a flag byte, 1 for the plain pass-through table.
struct ColorLut {
    u8 rgb[32768 * 3];
    u8 passthrough;
};

// One 5-bit channel widened to 8 bits by bit replication: (c << 3) | (c >> 2).
inline constexpr u8 color_lut_expand5(u32 c) { return (u8)(((c & 31) << 3) | ((c & 31) >> 2)); }
// A 15-bit pixel as a readout word 0xFF000000 | R8 << 16 | G8 << 8 | B8 (bit 15 ignored).
inline constexpr u32 color_lut_argb555(u32 p) {
    return 0xFF000000u | (u32)color_lut_expand5(p) << 16 | (u32)color_lut_expand5(p >> 5) << 8 |
           (u32)color_lut_expand5(p >> 10);
}

// Tables: a new table (null when memory is exhausted; the caller owns it), freeing
// one (null allowed), its pass-through flag (0 for null), and one colour's bytes.
ColorLut *color_lut_create(const ColorLutParams *p);
void color_lut_destroy(ColorLut *table);
int color_lut_is_passthrough(const ColorLut *table);
void color_lut_map555(const ColorLut *table, u32 colour, u8 *r, u8 *g, u8 *b);

// The kind named exactly (case-sensitive) by one of the four names; false, and
// *kind untouched, for any other name or a null argument.
bool screen_kind_from_name(const char *name, i32 *kind);

// Colour science: the row-major RGB-to-XYZ matrix from the chromaticities x, y
// of red, green, blue and the white point; and a 3 x 3 inverse.
void rgb_to_xyz(double out[9], const double chroma[8]);
void mat_inverse(double out[9], const double in[9]);
