// The MDEC reference decoder for the tests (see the header for the readings of
// the reference's open points).
#include "support/mdec_reference.h"

namespace mdec_ref {
namespace {

// zigzag[x + y * 8]: the stream position of block position (x, y), as the
// reference tabulates it; zagzig is its inverse.
const u8 k_zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,  //
};

int zagzig(int k) {
    for (int i = 0; i < 64; ++i)
        if (k_zigzag[i] == k) return i;
    return -1;
}

i64 floor_div(i64 a, i64 b) {
    i64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

i64 minmax(i64 lo, i64 hi, i64 v) { return v < lo ? lo : v > hi ? hi : v; }

i32 signed10(u32 n) { return (n & 0x200) ? (i32)(n & 0x3FF) - 0x400 : (i32)(n & 0x3FF); }

// y_to_mono's clip: the low 9 bits as a signed number, saturated to 8 bits.
i32 clip9(i64 y) {
    i64 v = y & 0x1FF;
    if (v & 0x100) v -= 0x200;
    return (i32)minmax(-128, 127, v);
}

// real_idct_core: dst[x + y * 8] = sum over z of src[y + z * 8] * (scale[x +
// z * 8] / 8), twice; the sums of the first pass are kept whole, those of the
// second have 26 fraction bits (13 a pass), rounded off to the nearest.
void idct(const u16 *scale, i32 blk[64]) {
    i64 a[64], b[64];
    for (int i = 0; i < 64; ++i) a[i] = blk[i];
    i64 *src = a, *dst = b;
    for (int pass = 0; pass < 2; ++pass) {
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y) {
                i64 sum = 0;
                for (int z = 0; z < 8; ++z) sum += src[y + z * 8] * floor_div((i16)scale[x + z * 8], 8);
                dst[x + y * 8] = sum;
            }
        i64 *t = src;
        src = dst;
        dst = t;
    }
    for (int i = 0; i < 64; ++i) blk[i] = clip9(floor_div(src[i] + (1 << 25), 1 << 26));
}

// yuv_to_rgb for one pixel: signed channels.
void rgb(i32 y, i32 cr, i32 cb, i32 *r, i32 *g, i32 *b) {
    const i64 rd = floor_div(359 * (i64)cr + 0x80, 256);
    const i64 gd = floor_div(floor_div(-88 * (i64)cb, 32) * 32 + floor_div(-183 * (i64)cr, 8) * 8 + 0x80, 256);
    const i64 bd = floor_div(454 * (i64)cb + 0x80, 256);
    *r = clip9(y + rd);
    *g = clip9(y + gd);
    *b = clip9(y + bd);
}

u8 byte_of(i32 v, bool is_signed) { return (u8)(is_signed ? v : v ^ 0x80); }

}  // namespace

void decode_block(const Tables &t, const u16 *h, size_t *pos, size_t end, const u8 *quant, i32 out[64]) {
    (void)t;
    for (int i = 0; i < 64; ++i) out[i] = 0;
    // Padding before the first half-word is skipped (the last one, when nothing
    // else is left, is taken as it is).
    u32 n = h[(*pos)++];
    while (n == 0xFE00 && *pos < end) n = h[(*pos)++];
    const u32 q_scale = (n >> 10) & 0x3F;
    int k = 0;
    i64 val = (i64)signed10(n) * quant[0];
    for (;;) {
        if (q_scale == 0) val = (i64)signed10(n) * 2;
        val = minmax(-0x400, 0x3FF, val);
        if (q_scale > 0) out[zagzig(k)] = (i32)val;
        else out[k] = (i32)val;
        if (k == 63 || *pos >= end) break;  // a full block needs no end code
        n = h[(*pos)++];
        k += (int)((n >> 10) & 0x3F) + 1;
        if (k > 63) break;  // the end code, or a run past the block
        val = floor_div((i64)signed10(n) * quant[k] * q_scale + 4, 8);
    }
    idct(t.scale, out);
}

std::vector<u8> decode(const Tables &t, const std::vector<u16> &h, u32 depth, bool is_signed, bool bit15) {
    std::vector<u8> out;
    size_t pos = 0;
    const size_t end = h.size();
    if (depth <= 1) {
        while (pos < end) {
            i32 y[64];
            decode_block(t, h.data(), &pos, end, t.luma, y);
            for (int i = 0; i < 64; i += 2) {
                const u8 a = byte_of(y[i], is_signed), b = byte_of(y[i + 1], is_signed);
                if (depth == 0) {
                    out.push_back((u8)((a >> 4) | (b & 0xF0)));
                } else {
                    out.push_back(a);
                    out.push_back(b);
                }
            }
        }
        return out;
    }
    while (pos < end) {
        i32 blk[6][64];  // Cr, Cb, Y1, Y2, Y3, Y4
        int got = 0;
        for (; got < 6 && pos < end; ++got)
            decode_block(t, h.data(), &pos, end, got < 2 ? t.chroma : t.luma, blk[got]);
        if (got < 6) break;
        for (int q = 0; q < 4; ++q) {
            const int xx = (q & 1) * 8, yy = (q >> 1) * 8;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int c = (x + xx) / 2 + (y + yy) / 2 * 8;
                    i32 r, g, b;
                    rgb(blk[2 + q][x + y * 8], blk[0][c], blk[1][c], &r, &g, &b);
                    if (depth == 2) {
                        for (i32 v : {r, g, b}) out.push_back(byte_of(v, is_signed));
                        continue;
                    }
                    auto c5 = [](i32 v) {  // from the unsigned byte
                        const u32 u = (u32)(v + 128);
                        return (u + 4) / 8 > 31 ? 31u : (u + 4) / 8;
                    };
                    u32 px = c5(r) | c5(g) << 5 | c5(b) << 10;
                    if (is_signed) px ^= 0x4210;
                    if (bit15) px |= 0x8000;
                    out.push_back((u8)px);
                    out.push_back((u8)(px >> 8));
                }
        }
    }
    return out;
}

std::vector<u8> macroblock_rows(const std::vector<u8> &sent, u32 depth) {
    if (depth < 2) return sent;
    const size_t bpp = depth == 2 ? 3 : 2, block = 64 * bpp, mb = 4 * block;
    std::vector<u8> out(sent.size());
    for (size_t m = 0; m + mb <= sent.size(); m += mb)
        for (size_t y = 0; y < 16; ++y)
            for (size_t x = 0; x < 16; ++x) {
                const size_t from = m + (y / 8 * 2 + x / 8) * block + ((y % 8) * 8 + x % 8) * bpp;
                const size_t to = m + (y * 16 + x) * bpp;
                for (size_t k = 0; k < bpp; ++k) out[to + k] = sent[from + k];
            }
    return out;
}

}  // namespace mdec_ref
