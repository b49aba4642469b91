// The macroblock decoder as the hardware reference writes it (rl_decode_block,
// real_idct_core, y_to_mono, yuv_to_rgb), for the MDEC tests' expected bytes:
// slow, literal, and written apart from the decoder. Where the reference leaves
// the integer arithmetic open, it is read as the console computes it: divisions
// round down (the AC term's "+4)/8" and the scale entries' "/8"); the IDCT
// keeps the first pass's sums whole and rounds the second pass's once, to the
// nearest with halves up, and the result goes through y_to_mono's clip (9
// bits, then 8) before the mono output and the colour conversion alike; the
// colour terms are 359 Cr, (-88 Cb and ~1Fh) + (-183 Cr and ~7) and 454 Cb in
// 1/256 steps, +80h, rounded down, and each channel is clipped the same way;
// 15-bit channels are min(31, (u + 4) / 8) of the unsigned byte u; 4-bit
// pixels are the top four bits of the byte, two a byte, the first in the low
// half.
#pragma once

#include <vector>

#include "core/psx_types.h"

namespace mdec_ref {

struct Tables {
    u8 luma[64];    // quantisation, Y blocks
    u8 chroma[64];  // quantisation, Cr and Cb blocks
    u16 scale[64];  // the scale table as sent
};

// One block from the half-words at *pos (advanced past it; no further than end):
// dequantised, placed (zig-zag, or in stream order at quantiser scale 0),
// transformed and clipped to [-128, 127].
void decode_block(const Tables &t, const u16 *h, size_t *pos, size_t end, const u8 *quant, i32 out[64]);

// MDEC(1) over the whole half-word stream at depth 0-3: the bytes in the order
// the decoder sends them (8 x 8 blocks; Y1-Y4 of each colour macroblock), an
// incomplete colour macroblock left out.
std::vector<u8> decode(const Tables &t, const std::vector<u16> &h, u32 depth, bool is_signed, bool bit15);

// Colour output as DMA channel 1 leaves it in RAM: every macroblock's four blocks
// as 16 x 16 pixels, row by row (depth 2 or 3; other output is returned as it is).
std::vector<u8> macroblock_rows(const std::vector<u8> &sent, u32 depth);

}  // namespace mdec_ref
