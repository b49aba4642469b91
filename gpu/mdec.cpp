// MDEC: the console's macroblock decoder for full-motion video.
//
// The guest writes a command word and its parameter words to MDEC0 (or feeds the
// parameters through DMA channel 0) and reads the decoded pixels back from MDEC0
// (or through DMA channel 1). MDEC1 is the control register (write) and the status
// word (read). Commands: 1 decode run-length coded macroblocks, 2 set the
// quantisation tables, 3 set the scale (IDCT) table; 0 and 4-7 do nothing.
//
// The decoder sends its output as 8 x 8 blocks (greyscale ones, or Y1-Y4 of each
// colour macroblock with their chroma), and reads of MDEC0 take it so; DMA
// channel 1 puts every colour macroblock into RAM as 16 x 16 pixels row by row,
// and since that is how nearly all output leaves, the output is held in that
// order and port reads pick their bytes out of it.
//
// Runs on the emulation thread only, driven by the memory map's port accesses and
// by the DMA controller, which asks mdec_dma_write_ready / mdec_dma_read_ready
// before moving each word. A decode takes no guest time: each macroblock is
// decoded inside the write that completes its input, so its output can be read
// while the rest of the input still arrives, as on the console; what is left at
// the command's last parameter word is decoded inside that write.
//
// Invariants:
// - while busy, input_count < expected_halfwords <= input_cap (a command whose
//   input buffer cannot be grown is finished at once);
// - output_pos <= output_size <= output_cap; output is pending while
//   output_pos < output_size;
// - every read of the input is bounded by input_count and every block position by
//   64, whatever the stream holds;
// - the input and output buffers only grow (by doubling) and are reused across
//   decodes and resets, so a decode allocates only when it needs more room than
//   any before it;
// - the trace ring holds the event with sequence number s at index s % size.
#include "gpu/mdec.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define TOLVANE_MDEC_SSE2 1
#else
#define TOLVANE_MDEC_SSE2 0
#endif

#include "core/memory.h"
#include "core/savestate.h"
#include "diag/debug_server.h"

enum : u32 {
    INPUT_INITIAL_HALFWORDS = 256,
    OUTPUT_INITIAL_BYTES = 4096,
    OUTPUT_MAX_BYTES = 1u << 30,  // far above what a 65535-word decode can produce
    END_CODE = 0xFE00,
};

// Stream position -> block position (row-major 8 x 8, column = horizontal
// frequency): the zig-zag scan. Blocks with quantiser scale 0 are stored in stream
// order instead.
static const u8 k_zigzag_to_linear[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

static constexpr struct StreamOrder {
    u8 at[64];
    constexpr StreamOrder() : at() {
        for (int k = 0; k < 64; ++k) at[k] = (u8)k;
    }
} k_stream_order_table;
static constexpr const u8 *k_stream_order = k_stream_order_table.at;

static struct MdecState {
    u32 command;
    u32 expected_halfwords;  // 2 per parameter word
    u32 input_count;         // half-words received
    u16 *input;
    u32 input_cap;  // half-words
    u8 *output;
    u32 output_size, output_pos, output_cap;  // bytes
    u8 quant_luma[64];
    u8 quant_chroma[64];
    // The scale table, each entry >> 3 (its upper 13 bits), in the order sent: row z
    // (entries z * 8 .. z * 8 + 7) is frequency z's basis.
    i16 scale[64];
    u8 output_bit15, output_signed, output_depth;
    u8 pending_depth;  // the depth the pending output was decoded at
    u8 busy;           // collecting parameters
    // The decode being collected: its macroblocks are decoded as their input
    // completes. Where the scan of the input stands: inside a block (and at
    // which stream position) and how many blocks of the current macroblock are
    // complete; whether this decode has replaced the output of the one before.
    u8 scan_in_block, scan_k, scan_blocks;
    u8 fresh_output;
    u8 input_full;     // never set
    u8 enable_dma_in, enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks, decode_blocks, decode_stop_reason;
    u32 decode_input_pos, decode_input_end;
    u32 dma_in_words, dma_out_words, dma_read_underflows;
} s_mdec;

u32 g_mdec_decode_count = 0;
static i64 s_mdec_last_color_decode_frame = -1000;

static MdecTraceEvent *s_mdec_trace;  // MDEC_TRACE_SIZE entries, allocated on first use
static u32 s_mdec_trace_head;
static u64 s_mdec_trace_seq;

// ---- trace ring ------------------------------------------------------------------

static void trace(u32 kind, u32 value) {
    if (PSX_UNLIKELY(!s_mdec_trace)) {
        s_mdec_trace = static_cast<MdecTraceEvent *>(std::calloc(MDEC_TRACE_SIZE, sizeof(MdecTraceEvent)));
        if (!s_mdec_trace) return;
    }
    const MdecState &m = s_mdec;
    MdecTraceEvent &e = s_mdec_trace[s_mdec_trace_head];
    e.seq = s_mdec_trace_seq++;
    e.frame = (u32)s_frame_count;
    e.kind = kind;
    e.value = value;
    e.command = m.command;
    e.input_count = m.input_count;
    e.expected_halfwords = m.expected_halfwords;
    e.output_size = m.output_size;
    e.output_pos = m.output_pos;
    e.decode_macroblocks = m.decode_macroblocks;
    e.decode_blocks = m.decode_blocks;
    e.decode_stop_reason = m.decode_stop_reason;
    e.dma_read_underflows = m.dma_read_underflows;
    s_mdec_trace_head = (s_mdec_trace_head + 1) & (MDEC_TRACE_SIZE - 1);
}

// ---- buffers -----------------------------------------------------------------------

static int input_reserve(u32 halfwords) {
    MdecState &m = s_mdec;
    if (m.input_cap >= halfwords) return 1;
    u32 cap = m.input_cap ? m.input_cap : INPUT_INITIAL_HALFWORDS;
    while (cap < halfwords) cap *= 2;  // halfwords <= 2 * 0xFFFF
    void *p = std::realloc(m.input, (size_t)cap * sizeof(u16));
    if (!p) return 0;
    m.input = static_cast<u16 *>(p);
    m.input_cap = cap;
    return 1;
}

// Appends n bytes; what does not fit after a failed growth is dropped.
static void output_append(const u8 *src, u32 n) {
    MdecState &m = s_mdec;
    if (PSX_UNLIKELY(m.output_cap - m.output_size < n)) {
        u64 need = (u64)m.output_size + n;
        u32 cap = m.output_cap ? m.output_cap : OUTPUT_INITIAL_BYTES;
        while (cap < need && cap < OUTPUT_MAX_BYTES) cap *= 2;
        void *p = cap > m.output_cap ? std::realloc(m.output, cap) : nullptr;
        if (p) {
            m.output = static_cast<u8 *>(p);
            m.output_cap = cap;
        }
        if (m.output_cap - m.output_size < n) n = m.output_cap - m.output_size;
    }
    if (n) std::memcpy(m.output + m.output_size, src, n);
    m.output_size += n;
}

// ---- block decoding ----------------------------------------------------------------

static constexpr i32 sign10(u32 h) { return (i32)((h & 0x3FF) ^ 0x200) - 0x200; }
static constexpr i32 sign9(i32 v) { return (i32)(((u32)v & 0x1FF) ^ 0x100) - 0x100; }
static constexpr i32 clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }
static constexpr i32 clamp8(i32 v) { return clamp(v, -128, 127); }

// A dequantised coefficient saturated to the signed 11-bit range. The DC term is
// the value v times its quantiser q; an AC term also carries the block's scale s,
// in eighths rounded to nearest ((v q s + 4) >> 3); with scale 0 every term is
// 2 v.
static inline i16 saturate11(i32 c) { return (i16)clamp(c, -0x400, 0x3FF); }

// The inverse DCT with the scale table T (each entry the sent value >> 3, its
// upper 13 bits; row z is frequency z's basis), as the console computes it:
// the first pass keeps its sums whole, the second rounds once, to nearest with
// halves up ((sum + 2^25) >> 26), and its result is taken as a signed 9-bit
// number and saturated to [-128, 127] before any colour conversion. `live`
// has bit z set for every row z of the pass's input that may hold a nonzero
// entry; an all-zero row adds nothing. Bounds: 11-bit inputs give first-pass
// sums below 2^25, second-pass sums below 2^40.

// Pass 1: column y of blk becomes row y of t.
static void idct_columns(const i16 *blk, i32 *t, const i16 *T, u32 live) {
    for (int y = 0; y < 8; ++y) {
        i32 acc[8] = {};
        for (u32 bits = live; bits; bits &= bits - 1) {
            const int z = std::countr_zero(bits);
            const i32 v = blk[z * 8 + y];
            const i16 *row = T + z * 8;
            for (int x = 0; x < 8; ++x) acc[x] += v * row[x];
        }
        for (int x = 0; x < 8; ++x) t[y * 8 + x] = acc[x];
    }
}

// Pass 2: column y of t becomes row y of the block, rounded and clipped. The
// sums need 41 bits; each entry of t is split into its top and its low 12
// bits, t = 4096 h + l, so that both halves add up in 32 bits (|h| <= 2^13, l
// < 2^12, entries of T at most 2^12 in size): sum = 4096 H + L, and (sum + 2^25)
// >> 26 = (H + ((L + 2^25) >> 12)) >> 14.
static void idct_rows(const i32 *t, i16 *blk, const i16 *T, u32 live) {
#if TOLVANE_MDEC_SSE2
    // Rows z of T two at a time, interleaved per column, for pmaddwd: pair p
    // gives (T[2p][x], T[2p+1][x]) for x 0-3 and 4-7. Halves of t fit 16 bits.
    __m128i pl[4], ph[4];
    for (int p = 0; p < 4; ++p) {
        const __m128i a = _mm_loadu_si128((const __m128i *)(T + 16 * p)),
                      b = _mm_loadu_si128((const __m128i *)(T + 16 * p + 8));
        pl[p] = _mm_unpacklo_epi16(a, b);
        ph[p] = _mm_unpackhi_epi16(a, b);
    }
    const __m128i round = _mm_set1_epi32(1 << 25), lo8 = _mm_set1_epi16(-128), hi8 = _mm_set1_epi16(127);
    for (int y = 0; y < 8; ++y) {
        __m128i h0 = _mm_setzero_si128(), h1 = h0, l0 = h0, l1 = h0;
        for (int p = 0; p < 4; ++p) {
            if (!((live >> (2 * p)) & 3)) continue;
            const i32 a = t[2 * p * 8 + y], b = t[(2 * p + 1) * 8 + y];
            const __m128i hv = _mm_set1_epi32((i32)(((u32)(a >> 12) & 0xFFFF) | (u32)(b >> 12) << 16));
            const __m128i lv = _mm_set1_epi32((i32)((u32)(a & 0xFFF) | (u32)(b & 0xFFF) << 16));
            h0 = _mm_add_epi32(h0, _mm_madd_epi16(hv, pl[p]));
            h1 = _mm_add_epi32(h1, _mm_madd_epi16(hv, ph[p]));
            l0 = _mm_add_epi32(l0, _mm_madd_epi16(lv, pl[p]));
            l1 = _mm_add_epi32(l1, _mm_madd_epi16(lv, ph[p]));
        }
        __m128i r0 = _mm_srai_epi32(_mm_add_epi32(h0, _mm_srai_epi32(_mm_add_epi32(l0, round), 12)), 14);
        __m128i r1 = _mm_srai_epi32(_mm_add_epi32(h1, _mm_srai_epi32(_mm_add_epi32(l1, round), 12)), 14);
        r0 = _mm_srai_epi32(_mm_slli_epi32(r0, 23), 23);  // the low 9 bits, signed
        r1 = _mm_srai_epi32(_mm_slli_epi32(r1, 23), 23);
        const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(r0, r1), lo8), hi8);
        _mm_storeu_si128((__m128i *)(blk + y * 8), v);
    }
#else
    for (int y = 0; y < 8; ++y) {
        i32 hi[8] = {}, lo[8] = {};
        for (u32 bits = live; bits; bits &= bits - 1) {
            const int z = std::countr_zero(bits);
            const i32 v = t[z * 8 + y], h = v >> 12, l = v & 0xFFF;
            const i16 *row = T + z * 8;
            for (int x = 0; x < 8; ++x) {
                hi[x] += h * row[x];
                lo[x] += l * row[x];
            }
        }
        for (int x = 0; x < 8; ++x)
            blk[y * 8 + x] = (i16)clamp8(sign9((hi[x] + ((lo[x] + (1 << 25)) >> 12)) >> 14));
    }
#endif
}

// Decodes one block from in[pos, end) (pos < end) into blk, which must be zero, and
// transforms it (values in [-128, 127]). Returns the position after the block.
static u32 decode_rle_block(i16 *blk, const u8 *quant, const u16 *in, u32 pos, u32 end) {
    MdecState &m = s_mdec;
    m.decode_blocks++;

    // DC: end codes before it are filler; if only filler is left, the last one is
    // taken as the DC word.
    u32 h = in[pos++];
    while (h == END_CODE && pos < end) h = in[pos++];
    const i32 q_scale = (i32)(h >> 10);
    const u8 *order = q_scale ? k_zigzag_to_linear : k_stream_order;
    i32 v = sign10(h);
    blk[0] = saturate11(q_scale ? v * quant[0] : 2 * v);
    u32 rows = 1, cols = 1;  // rows and columns of blk that may hold a nonzero term

    // AC: run-length pairs until the end code, the end of input, or position 63 (a
    // full block needs no end code; one that follows is skipped as filler).
    u32 k = 0;
    while (pos < end && k != 63) {
        h = in[pos++];
        if (h == END_CODE) break;
        k += (h >> 10) + 1;
        if (k > 63) break;
        v = sign10(h);
        const u32 at = order[k];
        blk[at] = saturate11(q_scale ? (v * quant[k] * q_scale + 4) >> 3 : 2 * v);
        rows |= 1u << (at >> 3);
        cols |= 1u << (at & 7);
    }

    // Pass 1 turns column y of blk into row y of t: an all-zero column gives a zero
    // row, which pass 2 skips.
    alignas(16) i32 t[64];
    idct_columns(blk, t, m.scale, rows);
    idct_rows(t, blk, m.scale, cols);
    return pos;
}

// ---- output ----------------------------------------------------------------------

// Bytes of one 8 x 8 block of output by depth (4-bit, 8-bit, 24-bit, 15-bit).
static constexpr u32 k_block_bytes[4] = {32, 64, 192, 128};

// A signed 8-bit output value as the byte sent (unsigned: offset by 128).
static inline u8 out8(i32 v, u8 flip) { return (u8)((u8)v ^ flip); }

// A greyscale block (values in [-128, 127]): at depth 0 two pixels a byte, their
// top four bits, the first in the low half.
static u32 convert_mono(const i16 *blk, u8 *dst) {
    const MdecState &m = s_mdec;
    const u8 flip = m.output_signed ? 0 : 0x80;
    if (m.output_depth == 0) {
        for (int i = 0; i < 64; i += 2) dst[i / 2] = (u8)(out8(blk[i], flip) >> 4 | (out8(blk[i + 1], flip) & 0xF0));
        return 32;
    }
    for (int i = 0; i < 64; ++i) dst[i] = out8(blk[i], flip);
    return 64;
}

// The chroma terms of the colour conversion, in 1/256 steps: R = Y + (359 Cr +
// 0x80) >> 8; G = Y + (((-88 Cb) & ~0x1F) + ((-183 Cr) & ~0x07) + 0x80) >> 8;
// B = Y + (454 Cb + 0x80) >> 8.
static inline i32 term_r(i32 cr) { return (359 * cr + 0x80) >> 8; }
static inline i32 term_g(i32 cb, i32 cr) { return (((-88 * cb) & ~0x1F) + ((-183 * cr) & ~0x07) + 0x80) >> 8; }
static inline i32 term_b(i32 cb) { return (454 * cb + 0x80) >> 8; }

// One 8 x 8 block of a colour macroblock: luminance block Y (Y1-Y4, quadrant q)
// with the chroma of its quadrant (all in [-128, 127]), converted to RGB with
// the terms above, each channel taken as a signed 9-bit number, saturated to
// [-128, 127] and offset by 128 (the unsigned byte u); then 24-bit bytes R, G,
// B (u, or u ^ 0x80 signed), or a 15-bit half-word of min(31, (u + 4) >> 3) a
// channel (^ 0x4210 signed, bit 15 when asked), low byte first; rows pitch
// bytes apart from dst. The sums stay within 16 bits.
static void convert_colour_block(const i16 *Y, const i16 *cr, const i16 *cb, int q, u8 *dst, u32 pitch) {
    const MdecState &m = s_mdec;
    const u8 flip8 = m.output_signed ? 0x80 : 0;
    const u16 flip15 = (u16)((m.output_signed ? 0x4210u : 0) | (m.output_bit15 ? 0x8000u : 0));
    const int ox = (q & 1) * 4, oy = (q >> 1) * 4;
    alignas(16) i16 dr[4][8], dg[4][8], db[4][8];  // per chroma row, each term twice (two pixels)
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const int c = (oy + j) * 8 + ox + i;
            dr[j][2 * i] = dr[j][2 * i + 1] = (i16)term_r(cr[c]);
            dg[j][2 * i] = dg[j][2 * i + 1] = (i16)term_g(cb[c], cr[c]);
            db[j][2 * i] = db[j][2 * i + 1] = (i16)term_b(cb[c]);
        }
    const bool rgb24 = m.output_depth == 2;
    for (int y = 0; y < 8; ++y) {
        u8 *out = dst + (u32)y * pitch;
        const i16 *lum = Y + y * 8;
        const i16 *terms[3] = {dr[y >> 1], dg[y >> 1], db[y >> 1]};
#if TOLVANE_MDEC_SSE2
        const __m128i l = _mm_load_si128((const __m128i *)lum), lo = _mm_set1_epi16(-128), hi = _mm_set1_epi16(127),
                      bias = _mm_set1_epi16(128);
        __m128i ch[3];  // unsigned channels of the row's pixels
        for (int k = 0; k < 3; ++k) {
            const __m128i sum = _mm_add_epi16(l, _mm_load_si128((const __m128i *)terms[k]));
            const __m128i s9 = _mm_srai_epi16(_mm_slli_epi16(sum, 7), 7);  // the low 9 bits, signed
            ch[k] = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(s9, lo), hi), bias);
        }
        if (!rgb24) {
            const __m128i four = _mm_set1_epi16(4), c31 = _mm_set1_epi16(31);
            __m128i px = _mm_set1_epi16((short)flip15);
            for (int k = 0; k < 3; ++k)
                px = _mm_xor_si128(px, _mm_slli_epi16(_mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(ch[k], four), 3), c31),
                                                      5 * k));
            _mm_storeu_si128((__m128i *)out, px);
            continue;
        }
        // Pixels as words R | G << 8 | B << 16, stored 4 bytes at a time 3 apart (the
        // last one byte by byte, not to pass the row).
        const __m128i f8 = _mm_set1_epi8((char)flip8), zero = _mm_setzero_si128();
        const __m128i r8 = _mm_xor_si128(_mm_packus_epi16(ch[0], zero), f8),
                      g8 = _mm_xor_si128(_mm_packus_epi16(ch[1], zero), f8),
                      b8 = _mm_xor_si128(_mm_packus_epi16(ch[2], zero), f8);
        const __m128i rg = _mm_unpacklo_epi8(r8, g8), b0 = _mm_unpacklo_epi8(b8, zero);
        alignas(16) u32 word[8];
        _mm_store_si128((__m128i *)word, _mm_unpacklo_epi16(rg, b0));
        _mm_store_si128((__m128i *)(word + 4), _mm_unpackhi_epi16(rg, b0));
        for (int x = 0; x < 7; ++x) std::memcpy(out + 3 * x, &word[x], 4);
        for (int k = 0; k < 3; ++k) out[21 + k] = (u8)(word[7] >> (8 * k));
#else
        for (int x = 0; x < 8; ++x) {
            u32 u[3];  // unsigned channels
            for (int k = 0; k < 3; ++k) u[k] = (u32)(clamp8(sign9(lum[x] + terms[k][x])) + 128);
            if (rgb24) {
                for (int k = 0; k < 3; ++k) out[3 * x + k] = (u8)(u[k] ^ flip8);
                continue;
            }
            u32 px = 0;
            for (int k = 0; k < 3; ++k) px |= std::min(31u, (u[k] + 4) >> 3) << (5 * k);
            px ^= flip15;
            out[2 * x] = (u8)px;
            out[2 * x + 1] = (u8)(px >> 8);
        }
#endif
    }
}

// The output of the decode being collected replaces what an earlier decode
// left unread, at its first byte or when it ends without any.
static void take_output() {
    MdecState &m = s_mdec;
    if (m.fresh_output) return;
    m.fresh_output = 1;
    m.output_size = m.output_pos = 0;
    m.dma_out_words = m.dma_read_underflows = 0;
    m.pending_depth = m.output_depth;
}

// Decodes the greyscale block or the colour macroblock (Cr, Cb with the colour
// table, Y1-Y4 with the luminance table, sent out as four 8 x 8 blocks, Y1-Y4
// with their chroma) whose input starts at pos < end, and appends its output.
// Returns the position after it. Colour input that ends inside the macroblock
// loses it: *stop then says after which block (3-7).
static u32 decode_macroblock(u32 pos, u32 end, u32 *stop) {
    MdecState &m = s_mdec;
    const u16 *in = m.input;
    alignas(16) i16 blk[6][64];
    if (m.output_depth <= 1) {
        u8 bytes[64];
        std::memset(blk[0], 0, sizeof blk[0]);
        pos = decode_rle_block(blk[0], m.quant_luma, in, pos, end);
        const u32 n = convert_mono(blk[0], bytes);
        take_output();
        output_append(bytes, n);
        m.decode_macroblocks++;
        return pos;
    }
    for (int b = 0; b < 6; ++b) {
        if (b > 0 && pos >= end) {
            *stop = 2 + (u32)b;
            return pos;
        }
        std::memset(blk[b], 0, sizeof blk[b]);
        pos = decode_rle_block(blk[b], b < 2 ? m.quant_chroma : m.quant_luma, in, pos, end);
    }
    u8 bytes[4 * 192];
    const u32 bpp = m.output_depth == 2 ? 3 : 2;
    for (int q = 0; q < 4; ++q)
        convert_colour_block(blk[2 + q], blk[0], blk[1], q, bytes + ((q >> 1) * 128 + (q & 1) * 8) * bpp, 16 * bpp);
    take_output();
    output_append(bytes, 256 * bpp);
    m.decode_macroblocks++;
    s_mdec_last_color_decode_frame = (i64)s_frame_count;
    return pos;
}

// A decode command was accepted (it has parameters).
static void begin_decode() {
    MdecState &m = s_mdec;
    g_mdec_decode_count++;
    m.decode_macroblocks = m.decode_blocks = m.decode_stop_reason = m.decode_input_pos = m.decode_input_end = 0;
    m.scan_in_block = m.scan_k = m.scan_blocks = 0;
    m.fresh_output = 0;
}

// One more half-word of a decode's input (already in the buffer): follows the
// block structure, and decodes each macroblock as soon as its input is
// complete, as the console does. The filler before a block is skipped; a
// block ends at its end code or where its run passes or reaches position 63.
static void scan_halfword(u16 h) {
    MdecState &m = s_mdec;
    if (!m.scan_in_block) {
        if (h != END_CODE) m.scan_in_block = 1, m.scan_k = 0;
        return;
    }
    if (h != END_CODE) {
        m.scan_k = (u8)(m.scan_k + (h >> 10) + 1);  // at most 62 + 64
        if (m.scan_k < 63) return;
    }
    m.scan_in_block = 0;
    if (++m.scan_blocks < (m.output_depth >= 2 ? 6 : 1)) return;
    m.scan_blocks = 0;
    u32 stop = 1;
    m.decode_input_pos = decode_macroblock(m.decode_input_pos, m.input_count, &stop);
}

// The decode's last parameter arrived: what is left of its input is decoded
// (filler at the end reads as one more block: see decode_rle_block).
static void finish_decode() {
    MdecState &m = s_mdec;
    const u32 end = m.input_count;
    u32 pos = m.decode_input_pos, stop = 1;
    while (pos < end && stop == 1) pos = decode_macroblock(pos, end, &stop);
    take_output();
    m.decode_stop_reason = stop;
    m.decode_input_pos = pos;
    m.decode_input_end = end;
    trace(MDEC_TRACE_DECODE_DONE, m.output_size);
    if (m.output_depth >= 2) s_mdec_last_color_decode_frame = (i64)s_frame_count;
}

// ---- commands ----------------------------------------------------------------------

static void set_quant_tables() {
    MdecState &m = s_mdec;
    auto byte_at = [&](u32 i) { return (u8)(m.input[i >> 1] >> ((i & 1) * 8)); };
    for (u32 i = 0; i < 64; ++i) m.quant_luma[i] = byte_at(i);
    if (m.command & 1)
        for (u32 i = 0; i < 64; ++i) m.quant_chroma[i] = byte_at(64 + i);
    else
        std::memcpy(m.quant_chroma, m.quant_luma, 64);
}

static void set_scale_table() {
    MdecState &m = s_mdec;
    for (u32 j = 0; j < 64; ++j) m.scale[j] = (i16)((i16)m.input[j] >> 3);
}

// Half-words a command word collects after it: the data words of a decode (two
// half-words each), a quantisation table or two, the scale table; 0 for a
// command that collects none.
static u32 halfwords_of(u32 command) {
    switch (command >> 29) {
    case 1: return 2 * (command & 0xFFFF);
    case 2: return (command & 1) ? 64 : 32;
    case 3: return 64;
    default: return 0;
    }
}

static void finish_command() {
    MdecState &m = s_mdec;
    m.expected_halfwords = m.input_count = 0;
    m.busy = 0;
    trace(MDEC_TRACE_CMD_DONE, m.command);
}

static void write_data(u32 word) {
    MdecState &m = s_mdec;
    if (m.busy && m.input_count < m.expected_halfwords) {
        m.input[m.input_count++] = (u16)word;
        if (m.input_count < m.expected_halfwords) m.input[m.input_count++] = (u16)(word >> 16);
        if (m.input_count < m.expected_halfwords) {
            if ((m.command >> 29) == 1) {
                scan_halfword((u16)word);
                scan_halfword((u16)(word >> 16));
            }
            return;
        }
        switch (m.command >> 29) {
        case 1: finish_decode(); break;
        case 2: set_quant_tables(); break;
        case 3: set_scale_table(); break;
        default: break;
        }
        finish_command();
        return;
    }

    m.command = word;
    m.busy = 1;
    m.input_count = 0;
    m.output_bit15 = (word >> 25) & 1;
    m.output_signed = (word >> 26) & 1;
    m.output_depth = (word >> 27) & 3;
    m.expected_halfwords = halfwords_of(word);
    if (m.expected_halfwords == 0 || !input_reserve(m.expected_halfwords)) {
        finish_command();
        return;
    }
    if ((word >> 29) == 1) begin_decode();
    trace(MDEC_TRACE_CMD_BEGIN, word);
}

static void write_control(u32 value) {
    MdecState &m = s_mdec;
    if (value & 0x80000000u) {
        // Drop the command and any output; keep the buffers and the tables.
        MdecState keep = m;
        m = MdecState{};
        m.input = keep.input;
        m.input_cap = keep.input_cap;
        m.output = keep.output;
        m.output_cap = keep.output_cap;
        std::memcpy(m.quant_luma, keep.quant_luma, sizeof m.quant_luma);
        std::memcpy(m.quant_chroma, keep.quant_chroma, sizeof m.quant_chroma);
        std::memcpy(m.scale, keep.scale, sizeof m.scale);
        trace(MDEC_TRACE_RESET, value);
    }
    m.enable_dma_in = (value >> 30) & 1;
    m.enable_dma_out = (value >> 29) & 1;
    trace(MDEC_TRACE_CTRL_WRITE, value);
}

// Status block numbers of a colour macroblock's input, in the order it comes:
// Cr, Cb, Y1-Y4.
static const u8 k_input_block[6] = {4, 5, 0, 1, 2, 3};

static u32 status_word() {
    const MdecState &m = s_mdec;
    const int missing = m.busy && m.input_count < m.expected_halfwords;
    const int pending = m.output_pos < m.output_size;
    // Bits 0-15: the parameter words still missing minus one (0xFFFF once all
    // came); a command without parameters shows its bits 0-15; 0 after a reset.
    u32 s = missing                              ? (((m.expected_halfwords + 1 - m.input_count) >> 1) - 1) & 0xFFFF
            : ((m.command >> 29) - 1u < 3u) ? 0xFFFFu
                                                 : m.command & 0xFFFF;
    // The block: while colour output is pending, the number of 8 x 8 blocks the
    // decoder has sent of its macroblock (Y1 sent: 1; all four: 0); while a
    // colour decode collects input, the block it is receiving; else 4.
    u32 block = 4;
    if (pending && m.pending_depth >= 2)
        block = (m.output_pos % (4 * k_block_bytes[m.pending_depth]) / k_block_bytes[m.pending_depth] + 1) & 3;
    else if (missing && (m.command >> 29) == 1 && m.output_depth >= 2)
        block = k_input_block[m.scan_blocks];
    s |= block << 16;
    s |= (u32)m.output_bit15 << 23 | (u32)m.output_signed << 24 | (u32)(m.output_depth & 3) << 25;
    if (pending) {
        if (!m.busy) s |= 1u << 30;  // the last word was received
        if (m.enable_dma_out) s |= 1u << 27;
    } else {
        s |= 1u << 31;
    }
    if (m.busy) {
        s |= 1u << 29;
        if (!missing) s |= 1u << 30;
        else if (m.enable_dma_in) s |= 1u << 28;
    } else if (!pending && m.enable_dma_in) {
        s |= 1u << 28;
    }
    return s;
}

// ---- public interface --------------------------------------------------------------

void mdec_init() {
    MdecState &m = s_mdec;
    std::free(m.input);
    std::free(m.output);
    m = MdecState{};
    std::memset(m.quant_luma, 1, sizeof m.quant_luma);
    std::memset(m.quant_chroma, 1, sizeof m.quant_chroma);
    if (s_mdec_trace) std::memset(s_mdec_trace, 0, MDEC_TRACE_SIZE * sizeof(MdecTraceEvent));
    s_mdec_trace_head = 0;
    s_mdec_trace_seq = 0;
    s_mdec_last_color_decode_frame = -1000;
}

// The next output word, first byte lowest (bytes past the end read as 0), from
// byte offset `at` of the output; drains the output after its last byte.
static u32 read_output_word(u32 at) {
    MdecState &m = s_mdec;
    m.dma_out_words++;
    u32 w = 0;
    if (PSX_LIKELY(at + 4 <= m.output_size)) {
        std::memcpy(&w, m.output + at, 4);  // little-endian host
    } else {
        for (u32 i = 0; at + i < m.output_size; ++i) w |= (u32)m.output[at + i] << (8 * i);
    }
    m.output_pos = std::min(m.output_pos + 4, m.output_size);
    if (m.output_pos == m.output_size) {
        trace(MDEC_TRACE_OUTPUT_DRAINED, m.output_size);
        m.output_size = m.output_pos = 0;
    }
    return w;
}

static u32 read_underflow() {
    MdecState &m = s_mdec;
    m.dma_out_words++;
    if (m.dma_read_underflows++ == 0) trace(MDEC_TRACE_READ_UNDERFLOW, m.dma_out_words);
    return 0;
}

// Colour output is held as DMA channel 1 leaves it, every macroblock as 16 x 16
// pixels row by row; the decoder sends 8 x 8 blocks Y1-Y4. Where in the output
// the byte at offset pos of the decoder's order lies (rows of a block are 8 *
// bytes-per-pixel long, a multiple of 4, so no word straddles two rows).
static u32 block_to_macroblock_order(u32 pos) {
    const MdecState &m = s_mdec;
    if (m.pending_depth < 2) return pos;
    const u32 bpp = m.pending_depth == 2 ? 3 : 2, row_bytes = 8 * bpp, block_bytes = 64 * bpp;
    const u32 o = pos % (4 * block_bytes), block = o / block_bytes, in_block = o % block_bytes;
    const u32 row = (block >> 1) * 8 + in_block / row_bytes, col = (block & 1) * row_bytes + in_block % row_bytes;
    return pos - o + row * 2 * row_bytes + col;
}

u32 mdec_read(u32 address) {
    if ((address & 7) == 0)
        return s_mdec.output_pos < s_mdec.output_size ? read_output_word(block_to_macroblock_order(s_mdec.output_pos))
                                                      : read_underflow();
    s_mdec.last_status = status_word();
    return s_mdec.last_status;
}

void mdec_write(u32 address, u32 value) {
    if ((address & 7) == 0) write_data(value);
    else write_control(value);
}

u32 mdec_port_read(u32 address, int width) {
    return width == 4 ? mdec_read(address) : io_lane_of(mdec_read(address & ~3u), address, width);
}

void mdec_port_write(u32 address, u32 value, int width) {
    mdec_write(address & ~3u, io_bus_word(address, value, width));
}

void mdec_dma_write_word(u32 word) { write_data(word); }

u32 mdec_dma_read_word() {
    const MdecState &m = s_mdec;
    if (m.output_pos >= m.output_size) return read_underflow();
    return read_output_word(m.output_pos);
}

int mdec_dma_write_ready() {
    const MdecState &m = s_mdec;
    if (m.busy) return m.input_count < m.expected_halfwords;
    return m.output_pos >= m.output_size;
}

int mdec_dma_read_ready() { return s_mdec.output_pos < s_mdec.output_size; }

int mdec_get_decode_count() { return (int)g_mdec_decode_count; }

int mdec_recently_active(u32 frames) {
    return (u64)s_frame_count - (u64)s_mdec_last_color_decode_frame <= (u64)frames;
}

void mdec_debug_get_state(MdecDebugState *out) {
    if (!out) return;
    const MdecState &m = s_mdec;
    *out = MdecDebugState{
        m.command,           m.expected_halfwords, m.input_count,        m.output_size,
        m.output_pos,        m.output_depth,       m.output_signed,      m.output_bit15,
        m.busy,              m.input_full,         m.enable_dma_in,      m.enable_dma_out,
        m.last_status,       m.decode_macroblocks, m.decode_blocks,      m.decode_stop_reason,
        m.decode_input_pos,  m.decode_input_end,   m.dma_in_words,       m.dma_out_words,
        m.dma_read_underflows,
    };
}

u64 mdec_debug_get_event_total() { return s_mdec_trace_seq; }

u32 mdec_debug_copy_events(u64 from, u64 to, MdecTraceEvent *out, u32 max) {
    if (!out || max == 0 || !s_mdec_trace) return 0;
    const u64 total = s_mdec_trace_seq;
    u64 lo = total > MDEC_TRACE_SIZE ? total - MDEC_TRACE_SIZE : 0;
    if (from > lo) lo = from;
    const u64 hi = to < total ? to : total;
    u32 n = 0;
    for (u64 s = lo; s < hi && n < max; ++s) out[n++] = s_mdec_trace[s & (MDEC_TRACE_SIZE - 1)];
    return n;
}

void mdec_debug_clear() {
    if (s_mdec_trace) std::memset(s_mdec_trace, 0, MDEC_TRACE_SIZE * sizeof(MdecTraceEvent));
    s_mdec_trace_head = 0;
    s_mdec_trace_seq = 0;
    s_mdec_last_color_decode_frame = -1000;
}

void mdec_debug_dma_in_start(u32, u32 words) { trace(MDEC_TRACE_DMA_IN_START, words); }

void mdec_debug_dma_in_end(u32, u32 words) {
    s_mdec.dma_in_words += words;
    trace(MDEC_TRACE_DMA_IN_END, words);
}

void mdec_debug_dma_out_start(u32, u32 words) { trace(MDEC_TRACE_DMA_OUT_START, words); }

void mdec_debug_dma_out_end(u32, u32 words) { trace(MDEC_TRACE_DMA_OUT_END, words); }

// ---- snapshot block ------------------------------------------------------------------
//
// The decoder's registers, its tables, the parameters of the command being
// collected and the output not yet read, so that a save state taken while a
// movie plays resumes DMA channels 0 and 1 against the decoder they worked
// with. Little-endian:
//   0 command, 4 expected half-words, 8 half-words received, 12 output bytes
//   pending (u32 each); 16 output bit 15, signed, depth, current block; 20
//   busy, input full, DMA-in and DMA-out requests (u8 each); 24 last status;
//   28 macroblocks, blocks, stop reason, input position and end of the last
//   decode; 48 DMA words in and out, read underflows (u32 each); 60 luminance
//   and 124 colour quantisation tables (64 bytes each); 188 scale table (64 x
//   i16); 316 the depth the pending output was decoded at and 320 the bytes of
//   the current macroblock already read (u32 each); 324 the half-words
//   received, then the output from the start of the current macroblock (a
//   colour macroblock is read through MDEC0 in another order than it is held,
//   so the part already read is kept with the rest).
// Not saved: the trace ring and the video-activity counters (diagnostics).

enum : u32 {
    SNAP_FIXED = MDEC_SNAPSHOT_FIXED_BYTES,
    SNAP_U32S = 15,
    // Byte 19 (once the block number, always 4): 0x14 in blocks whose decode
    // position of a decode being collected counts its macroblocks already
    // decoded; 4 in blocks of builds that decoded only at the last parameter.
    SNAP_MARK_OLD = 4,
    SNAP_MARK_SCAN = 0x14,
};

static u32 snap_pending() { return s_mdec.output_size - s_mdec.output_pos; }

// Bytes of a whole macroblock at a depth whose output is reordered on reads
// (15 and 24 bits), else 0.
static u32 snap_macroblock_bytes(u32 depth) { return depth >= 2 ? 4 * k_block_bytes[depth] : 0; }

// Bytes of the current macroblock already read: saved with the rest.
static u32 snap_phase() {
    const u32 mb = snap_macroblock_bytes(s_mdec.pending_depth);
    return mb && snap_pending() ? s_mdec.output_pos % mb : 0;
}

int mdec_snapshot_bytes() {
    const u64 n = (u64)SNAP_FIXED + 2ull * s_mdec.input_count + snap_phase() + snap_pending();
    return n <= MDEC_SNAPSHOT_MAX_BYTES ? (int)n : -1;
}

void mdec_snapshot_write(u8 *out) {
    const MdecState &m = s_mdec;
    const u32 words[SNAP_U32S] = {m.command,          m.expected_halfwords,
                                  m.input_count,      snap_pending(),
                                  (u32)m.output_bit15 | (u32)m.output_signed << 8 | (u32)m.output_depth << 16 |
                                      (u32)SNAP_MARK_SCAN << 24,
                                  (u32)m.busy | (u32)m.input_full << 8 | (u32)m.enable_dma_in << 16 |
                                      (u32)m.enable_dma_out << 24,
                                  m.last_status,      m.decode_macroblocks,
                                  m.decode_blocks,    m.decode_stop_reason,
                                  m.decode_input_pos, m.decode_input_end,
                                  m.dma_in_words,     m.dma_out_words,
                                  m.dma_read_underflows};
    std::memcpy(out, words, sizeof words);  // little-endian host
    std::memcpy(out + 60, m.quant_luma, 64);
    std::memcpy(out + 124, m.quant_chroma, 64);
    std::memcpy(out + 188, m.scale, 128);
    const u32 phase = snap_phase(), depth = m.pending_depth;
    std::memcpy(out + 316, &depth, 4);
    std::memcpy(out + 320, &phase, 4);
    if (m.input_count) std::memcpy(out + SNAP_FIXED, m.input, 2ull * m.input_count);
    if (phase + snap_pending())
        std::memcpy(out + SNAP_FIXED + 2ull * m.input_count, m.output + m.output_pos - phase, phase + snap_pending());
}

int mdec_snapshot_read(const u8 *in, int size) {
    if (!in || size < (int)SNAP_FIXED) return 0;
    u32 w[SNAP_U32S];
    std::memcpy(w, in, sizeof w);
    const u32 command = w[0], expected = w[1], received = w[2], pending = w[3];
    const u8 bit15 = (u8)w[4], is_signed = (u8)(w[4] >> 8), depth = (u8)(w[4] >> 16), block = (u8)(w[4] >> 24);
    const u8 busy = (u8)w[5], full = (u8)(w[5] >> 8), dma_in = (u8)(w[5] >> 16), dma_out = (u8)(w[5] >> 24);
    // Only a decoder this one could have been in: flags 0 or 1, a command
    // being collected exactly when busy, and the size the counts give.
    if (bit15 > 1 || is_signed > 1 || depth > 3 || (block != SNAP_MARK_OLD && block != SNAP_MARK_SCAN) || busy > 1 ||
        full != 0 || dma_in > 1 || dma_out > 1)
        return 0;
    if (busy ? (expected != halfwords_of(command) || expected == 0 || received >= expected)
             : (expected != 0 || received != 0))
        return 0;
    const int collecting = busy && (command >> 29) == 1;
    if (collecting && block == SNAP_MARK_SCAN && w[10] > received) return 0;
    u32 pending_depth, phase;
    std::memcpy(&pending_depth, in + 316, 4);
    std::memcpy(&phase, in + 320, 4);
    if (pending_depth > 3) return 0;
    const u32 mb = snap_macroblock_bytes(pending_depth);
    if (phase && (!pending || !mb || phase >= mb || phase % 4)) return 0;
    if ((u64)size != (u64)SNAP_FIXED + 2ull * received + phase + pending) return 0;
    // Room first, so that a refusal changes nothing.
    if (busy && !input_reserve(expected)) return 0;
    MdecState &m = s_mdec;
    if (phase + pending > m.output_cap) {
        void *p = std::realloc(m.output, phase + pending);
        if (!p) return 0;
        m.output = static_cast<u8 *>(p);
        m.output_cap = phase + pending;
    }
    m.command = command;
    m.expected_halfwords = expected;
    m.input_count = received;
    m.output_pos = phase;
    m.output_size = phase + pending;
    m.pending_depth = (u8)pending_depth;
    m.output_bit15 = bit15;
    m.output_signed = is_signed;
    m.output_depth = depth;
    m.busy = busy;
    m.input_full = full;
    m.enable_dma_in = dma_in;
    m.enable_dma_out = dma_out;
    m.last_status = w[6];
    m.decode_macroblocks = w[7];
    m.decode_blocks = w[8];
    m.decode_stop_reason = w[9];
    m.decode_input_pos = w[10];
    m.decode_input_end = w[11];
    m.dma_in_words = w[12];
    m.dma_out_words = w[13];
    m.dma_read_underflows = w[14];
    std::memcpy(m.quant_luma, in + 60, 64);
    std::memcpy(m.quant_chroma, in + 124, 64);
    std::memcpy(m.scale, in + 188, 128);
    if (received) std::memcpy(m.input, in + SNAP_FIXED, 2ull * received);
    if (phase + pending) std::memcpy(m.output, in + SNAP_FIXED + 2ull * received, phase + pending);
    // A decode being collected: where its input scan stands is found again
    // from the input not yet decoded.
    m.scan_in_block = m.scan_k = m.scan_blocks = 0;
    m.fresh_output = 0;
    if (collecting) {
        if (block == SNAP_MARK_OLD) {
            m.decode_macroblocks = m.decode_blocks = m.decode_stop_reason = m.decode_input_pos = 0;
            m.decode_input_end = 0;
        }
        m.fresh_output = m.decode_macroblocks != 0;
        for (u32 i = m.decode_input_pos; i < received; ++i) scan_halfword(m.input[i]);
    }
    return 1;
}
