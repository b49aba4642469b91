// Test-side ADPCM encoders: SPU sound RAM blocks from chosen nibbles or from PCM,
// and XA-ADPCM sectors from chosen nibbles. Written from the format description
// alone, so the decoders under test are checked against an independent writer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/psx_types.h"

namespace adpcm_test {

// One 16-byte SPU block: header (shift | filter << 4), flags, 28 nibbles (-8..7)
// packed low nibble first.
inline std::array<u8, 16> spu_block(int shift, int filter, u8 flags, const int (&nibbles)[28]) {
    std::array<u8, 16> b{};
    b[0] = (u8)((shift & 0xF) | ((filter & 0xF) << 4));
    b[1] = flags;
    for (int j = 0; j < 28; j++) b[2 + j / 2] |= (u8)((nibbles[j] & 0xF) << ((j & 1) * 4));
    return b;
}

inline std::array<u8, 16> spu_block_fill(int shift, int filter, u8 flags, int nibble) {
    int n[28];
    for (int &x : n) x = nibble;
    return spu_block(shift, filter, flags, n);
}

// Encodes PCM (a multiple of 28 samples) into SPU blocks, choosing per block the
// filter (0-3) and shift with the least squared error while tracking the
// decoder's history. flags_of(block index) gives each block's flag byte.
inline std::vector<u8> spu_encode(const std::vector<i16> &pcm, const std::function<u8(size_t)> &flags_of) {
    static const int k_f[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};
    std::vector<u8> out;
    int h0 = 0, h1 = 0;
    for (size_t blk = 0; blk * 28 < pcm.size(); blk++) {
        long best_err = -1;
        int best_nib[28] = {}, best_shift = 0, best_filter = 0, best_h0 = 0, best_h1 = 0;
        for (int f = 0; f < 4; f++) {
            for (int shift = 0; shift <= 12; shift++) {
                int a = h0, b = h1, nib[28];
                long err = 0;
                for (int j = 0; j < 28; j++) {
                    int pred = (a * k_f[f][0] + b * k_f[f][1] + 32) >> 6;
                    int target = pcm[blk * 28 + j];
                    int best_n = 0, best_s = 0;
                    long best_e = -1;
                    for (int n = -8; n <= 7; n++) {
                        int s = ((n * 4096) >> shift) + pred;
                        s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
                        long e = (long)(s - target) * (s - target);
                        if (best_e < 0 || e < best_e) best_e = e, best_n = n, best_s = s;
                    }
                    nib[j] = best_n;
                    err += best_e;
                    b = a;
                    a = best_s;
                }
                if (best_err < 0 || err < best_err) {
                    best_err = err;
                    std::memcpy(best_nib, nib, sizeof nib);
                    best_shift = shift;
                    best_filter = f;
                    best_h0 = a;
                    best_h1 = b;
                }
            }
        }
        h0 = best_h0;
        h1 = best_h1;
        auto b = spu_block(best_shift, best_filter, flags_of(blk), best_nib);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A raw 2,352-byte XA audio sector: 18 sound groups from raw offset 24. Every
// group gets the same unit parameters (range | filter << 4); nibble(group, unit,
// sample) gives each nibble (-8..7).
inline std::vector<u8> xa_sector(const std::array<u8, 8> &params, const std::function<int(int, int, int)> &nibble) {
    std::vector<u8> raw(2352, 0);
    for (int g = 0; g < 18; g++) {
        u8 *group = raw.data() + 24 + g * 128;
        for (int u = 0; u < 8; u++) {
            group[4 + u] = params[u];
            if (u < 4) group[u] = params[u];
            else group[8 + u] = params[u];
        }
        for (int u = 0; u < 8; u++)
            for (int j = 0; j < 28; j++)
                group[16 + u / 2 + 4 * j] |= (u8)((nibble(g, u, j) & 0xF) << ((u & 1) * 4));
    }
    return raw;
}

}  // namespace adpcm_test
