// SHA-256 and SHA-1 as FIPS 180-4 defines them (64-byte blocks, big-endian words,
// the message closed by 0x80, zeros and its bit length), the CRC-32 through the
// runtime's one implementation, the IPS patcher and the blank-card writer.
//
// The block functions run straight over the caller's buffer; only the last one or
// two blocks (the padding) go through a 128-byte stack buffer. The rounds are
// written out with rotating variable names so no state is shuffled per round.
#include "launcher/launcher_digest.h"

#include <cstdlib>
#include <cstring>

#include "devices/crc32.h"
#include "devices/memcard.h"

u32 mirelui_crc32_compute(const u8 *data, size_t length) { return length ? crc32_compute(data, length) : 0; }

// ---- shared block framing ------------------------------------------------------------------

static inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }
static inline u32 rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

static inline u32 load_be32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

static inline void store_be32(u8 *p, u32 v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

typedef void (*BlockFn)(u32 *state, const u8 *blocks, size_t count);

// Runs the whole blocks of the message, then the padded tail: 0x80, zeros and
// the big-endian bit length in the last 8 bytes (one extra block when fewer than
// 9 bytes of the last one remain).
static void digest_message(BlockFn blocks, u32 *state, const u8 *data, size_t length) {
    const size_t whole = length / 64;
    if (whole) blocks(state, data, whole);
    u8 tail[128] = {};
    const size_t rest = length % 64;
    if (rest) std::memcpy(tail, data + whole * 64, rest);
    tail[rest] = 0x80;
    const size_t tail_len = rest < 56 ? 64 : 128;
    const u64 bits = (u64)length * 8;
    store_be32(tail + tail_len - 8, (u32)(bits >> 32));
    store_be32(tail + tail_len - 4, (u32)bits);
    blocks(state, tail, tail_len / 64);
}

// ---- SHA-256 ---------------------------------------------------------------------------------

static const u32 k_sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                        \
    do {                                                                                               \
        const u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) +           \
                       k_sha256_k[i] + w[i];                                                           \
        d += t1;                                                                                       \
        h = t1 + (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));                 \
    } while (0)

static void sha256_blocks(u32 *st, const u8 *p, size_t count) {
    for (; count; count--, p += 64) {
        u32 w[64];
        for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
        for (int i = 16; i < 64; i++) {
            const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        u32 a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
        for (int i = 0; i < 64; i += 8) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, i);
            SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
            SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
            SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
            SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
            SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
            SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
            SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
        st[0] += a, st[1] += b, st[2] += c, st[3] += d, st[4] += e, st[5] += f, st[6] += g, st[7] += h;
    }
}

#undef SHA256_ROUND

void mirelui_sha256_compute(const u8 *data, size_t length, u8 digest[32]) {
    u32 st[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    digest_message(sha256_blocks, st, data, length);
    for (int i = 0; i < 8; i++) store_be32(digest + 4 * i, st[i]);
}

// ---- SHA-1 -------------------------------------------------------------------------------------

// The schedule lives in a 16-word ring: word i is rebuilt from words i-3, i-8,
// i-14 and i-16 as the rounds reach it.
#define SHA1_W(i) (w[(i) & 15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_ROUND(a, b, c, d, e, fn, k, wi)         \
    do {                                             \
        e += rotl(a, 5) + (fn) + (k) + (wi);         \
        b = rotl(b, 30);                             \
    } while (0)
#define SHA1_CH(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_PARITY(b, c, d) (b ^ c ^ d)
#define SHA1_MAJ(b, c, d) ((b & c) | (d & (b | c)))

// Five rounds of one kind from round i, the names rotating back to where they began.
#define SHA1_FIVE(FN, k, i, WEXPR)                                       \
    do {                                                                 \
        SHA1_ROUND(a, b, c, d, e, FN(b, c, d), k, WEXPR((i) + 0));       \
        SHA1_ROUND(e, a, b, c, d, FN(a, b, c), k, WEXPR((i) + 1));       \
        SHA1_ROUND(d, e, a, b, c, FN(e, a, b), k, WEXPR((i) + 2));       \
        SHA1_ROUND(c, d, e, a, b, FN(d, e, a), k, WEXPR((i) + 3));       \
        SHA1_ROUND(b, c, d, e, a, FN(c, d, e), k, WEXPR((i) + 4));       \
    } while (0)
#define SHA1_W_FIRST(i) w[(i)]

static void sha1_blocks(u32 *st, const u8 *p, size_t count) {
    for (; count; count--, p += 64) {
        u32 w[16];
        for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
        u32 a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
        SHA1_FIVE(SHA1_CH, 0x5A827999u, 0, SHA1_W_FIRST);
        SHA1_FIVE(SHA1_CH, 0x5A827999u, 5, SHA1_W_FIRST);
        SHA1_FIVE(SHA1_CH, 0x5A827999u, 10, SHA1_W_FIRST);
        SHA1_ROUND(a, b, c, d, e, SHA1_CH(b, c, d), 0x5A827999u, w[15]);
        SHA1_ROUND(e, a, b, c, d, SHA1_CH(a, b, c), 0x5A827999u, SHA1_W(16));
        SHA1_ROUND(d, e, a, b, c, SHA1_CH(e, a, b), 0x5A827999u, SHA1_W(17));
        SHA1_ROUND(c, d, e, a, b, SHA1_CH(d, e, a), 0x5A827999u, SHA1_W(18));
        SHA1_ROUND(b, c, d, e, a, SHA1_CH(c, d, e), 0x5A827999u, SHA1_W(19));
        for (int i = 20; i < 40; i += 5) SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, i, SHA1_W);
        for (int i = 40; i < 60; i += 5) SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, i, SHA1_W);
        for (int i = 60; i < 80; i += 5) SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, i, SHA1_W);
        st[0] += a, st[1] += b, st[2] += c, st[3] += d, st[4] += e;
    }
}

#undef SHA1_W
#undef SHA1_ROUND
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ
#undef SHA1_FIVE
#undef SHA1_W_FIRST

void mirelui_sha1_compute(const u8 *data, size_t length, u8 digest[20]) {
    u32 st[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    digest_message(sha1_blocks, st, data, length);
    for (int i = 0; i < 5; i++) store_be32(digest + 4 * i, st[i]);
}

void mirelui_sha1_hex(const u8 digest[20], char text[41]) {
    static const char k_hex[] = "0123456789abcdef";
    for (int i = 0; i < 20; i++) {
        text[2 * i] = k_hex[digest[i] >> 4];
        text[2 * i + 1] = k_hex[digest[i] & 15];
    }
    text[40] = '\0';
}

// ---- IPS ---------------------------------------------------------------------------------------

// The output under construction: grows by doubling to cover a record's end and
// zero-fills up to it. Record ends stay below 2^25 (24-bit offset + 16-bit
// size), so neither the end nor the doubling can overflow.
struct IpsOutput {
    u8 *data;
    size_t length;
    size_t capacity;
};

static bool ips_reach(IpsOutput &out, size_t end) {
    if (end > out.capacity) {
        size_t cap = out.capacity ? out.capacity : 4096;
        while (cap < end) cap *= 2;
        u8 *grown = static_cast<u8 *>(std::realloc(out.data, cap));
        if (!grown) return false;
        out.data = grown;
        out.capacity = cap;
    }
    if (end > out.length) {
        std::memset(out.data + out.length, 0, end - out.length);
        out.length = end;
    }
    return true;
}

int ips_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **output,
              size_t *output_length) {
    if (!patch || patch_length < 8 || std::memcmp(patch, "PATCH", 5) != 0) return 0;
    if (!source && source_length > 0) return 0;
    if (!output || !output_length) return 0;
    IpsOutput out;
    out.capacity = source_length ? source_length : 4096;
    out.length = source_length;
    out.data = static_cast<u8 *>(std::malloc(out.capacity));
    if (!out.data) return 0;
    if (source_length) std::memcpy(out.data, source, source_length);

    size_t at = 5;
    bool ok = false;
    for (;;) {
        // Every pass starts with at least 3 bytes left.
        if (std::memcmp(patch + at, "EOF", 3) == 0) {
            ok = true;
            break;
        }
        if (patch_length - at < 5) break;
        const size_t offset = (size_t)patch[at] << 16 | (size_t)patch[at + 1] << 8 | patch[at + 2];
        const size_t size = (size_t)patch[at + 3] << 8 | patch[at + 4];
        if (size > 0) {
            if (patch_length - at - 5 < size) break;
            if (!ips_reach(out, offset + size)) break;
            std::memcpy(out.data + offset, patch + at + 5, size);
            at += 5 + size;
        } else {
            if (patch_length - at < 8) break;
            const size_t count = (size_t)patch[at + 5] << 8 | patch[at + 6];
            if (!ips_reach(out, offset + count)) break;
            std::memset(out.data + offset, patch[at + 7], count);
            at += 8;
        }
        if (patch_length - at < 3) break;  // cut short before its EOF marker
    }
    if (!ok) {
        std::free(out.data);
        return 0;
    }
    *output = out.data;
    *output_length = out.length;
    return 1;
}

// ---- blank memory cards ---------------------------------------------------------------------------

int mirelui_memcard_format_file(const char *path) { return memcard_format_file(path); }
