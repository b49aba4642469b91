// MDEC: the console's macroblock decoder for full-motion video.
//
// The guest writes a command word and its parameter words to MDEC0 (or feeds the
// parameters through DMA channel 0) and reads the decoded pixels back from MDEC0
// (or through DMA channel 1). MDEC1 is the control register (write) and the status
// word (read). Commands: 1 decode run-length coded macroblocks, 2 set the
// quantisation tables, 3 set the scale (IDCT) table; 0 and 4-7 do nothing.
//
// Runs on the emulation thread only, driven by the memory map's port accesses and
// by the DMA controller, which asks mdec_dma_write_ready / mdec_dma_read_ready
// before moving each word. A decode takes no guest time: it runs completely inside
// the write that delivers the command's last parameter word.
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

#include <cstdlib>
#include <cstring>

#include "core/savestate.h"
#include "diag/debug_server.h"

enum : u32 {
    INPUT_INITIAL_HALFWORDS = 256,
    OUTPUT_INITIAL_BYTES = 4096,
    OUTPUT_MAX_BYTES = 1u << 30,  // far above what a 65535-word decode can produce
    END_CODE = 0xFE00,
};

// Stream position -> block position: the zig-zag scan with rows and columns
// exchanged (the IDCT's first pass works along block rows).
static const u8 k_zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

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
    // The scale table, each entry >> 3, in the order sent: scale[u * 8 + x] is entry
    // T[x * 8 + u] of the transposed table the IDCT's dot products use.
    i16 scale[64];
    u8 output_bit15, output_signed, output_depth;
    u8 current_block;  // always 4
    u8 busy;           // collecting parameters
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

// A coefficient in the IDCT's input scale: the product, four fraction bits, rounded
// towards zero by half a step; a zero quantiser passes the value through doubled.
static inline i16 coefficient(i32 v, i32 q, i32 product) {
    i32 c = q == 0 ? v * 32 : product * 16 + (v < 0 ? 8 : v > 0 ? -8 : 0);
    return (i16)clamp(c, -0x4000, 0x3FFF);
}

// Two passes of 8-term dot products against the scale table T:
//   pass 1: t[x*8 + c] = low 16 bits of ((sum over u of blk[c*8 + u] * T[x*8 + u]) + 0x4000) >> 15
//   pass 2: blk[c*8 + x] = clamp8(sign9(((sum over u of t[c*8 + u] * T[x*8 + u]) + 0x4000) >> 15))
// Each dot product is computed as a sum of table columns weighted by the row's
// entries, reading T[x*8 + u] as R[u*8 + x] (the table as sent); integer sums are
// exact, so the order is free. t is kept transposed (tt[c*8 + x] = t[x*8 + c]) so
// that both passes write whole rows. `rows` has bit c set for every block row that
// may hold a nonzero entry: an all-zero row gives a zero row of tt, which adds
// nothing in pass 2.
static void idct_block(i16 *blk, const i16 *R, u32 rows) {
    i16 tt[64];
    u8 live[8];
    int n_live = 0;
    for (int c = 0; c < 8; ++c) {
        if (!((rows >> c) & 1)) continue;
        live[n_live++] = (u8)c;
        const i16 *row = blk + c * 8;
        i32 acc[8] = {};
        for (int u = 0; u < 8; ++u) {
            const i32 v = row[u];
            for (int x = 0; x < 8; ++x) acc[x] += v * R[u * 8 + x];
        }
        for (int x = 0; x < 8; ++x) tt[c * 8 + x] = (i16)((acc[x] + 0x4000) >> 15);
    }
    for (int c = 0; c < 8; ++c) {
        i32 acc[8] = {};
        for (int i = 0; i < n_live; ++i) {
            const int u = live[i];
            const i32 v = tt[u * 8 + c];
            for (int x = 0; x < 8; ++x) acc[x] += v * R[u * 8 + x];
        }
        for (int x = 0; x < 8; ++x) blk[c * 8 + x] = (i16)clamp8(sign9((acc[x] + 0x4000) >> 15));
    }
}

// Decodes one block from in[pos, end) (pos < end) into blk, which must be zero, and
// runs the IDCT on it. Returns the position after the block.
static u32 decode_rle_block(i16 *blk, const u8 *quant, const u16 *in, u32 pos, u32 end) {
    MdecState &m = s_mdec;
    m.decode_blocks++;

    // DC: end codes before it are filler; if only filler is left, the last one is
    // taken as the DC word.
    u32 h = in[pos++];
    while (h == END_CODE && pos < end) h = in[pos++];
    i32 q_scale = (i32)(h >> 10);
    i32 v = sign10(h);
    i32 q = quant[0];
    blk[0] = coefficient(v, q, v * q);
    u32 rows = 1;

    // AC: run-length pairs until the end code, the end of input, or position 63.
    u32 k = 0;
    while (pos < end && k != 63) {
        h = in[pos++];
        if (h == END_CODE) break;
        k += (h >> 10) + 1;
        if (k > 63) break;
        v = sign10(h);
        q = quant[k] * q_scale;
        const u32 at = k_zigzag_to_linear[k];
        blk[at] = coefficient(v, q, (v * q) >> 3);
        rows |= 1u << (at >> 3);
    }

    idct_block(blk, m.scale, rows);
    return pos;
}

// ---- colour conversion -------------------------------------------------------------

// Y plus a chroma term lies within [-355, 352]; both tables are indexed by that sum
// + 512. k_colour.byte: the channel saturated as a signed 9-bit value to [-128, 127],
// as an unsigned byte (bit 7 flipped); k_colour.c5: that byte as a 5-bit channel,
// min(31, (u + 4) >> 3).
struct ColourTables {
    u8 byte[1024];
    u8 c5[1024];
};

static constexpr ColourTables make_colour_tables() {
    ColourTables t{};
    for (int i = 0; i < 1024; ++i) {
        const i32 u = clamp8(sign9(i - 512)) + 128;
        t.byte[i] = (u8)u;
        t.c5[i] = (u8)((u + 4) >> 3 > 31 ? 31 : (u + 4) >> 3);
    }
    return t;
}

static constexpr ColourTables k_colour = make_colour_tables();

// Converts Cr, Cb, Y1-Y4 (blk[0..5]) into a 16x16 macroblock, row-major, at depth 2
// (R, G, B bytes) or 3 (15-bit half-words, low byte first). Returns the bytes written.
static u32 convert_macroblock(const i16 (*blk)[64], u8 *dst) {
    const MdecState &m = s_mdec;
    // Per chroma sample: the three chroma terms, offset by the tables' bias.
    i32 dr[64], dg[64], db[64];
    for (int i = 0; i < 64; ++i) {
        const i32 cr = blk[0][i], cb = blk[1][i];
        dr[i] = ((359 * cr + 0x80) >> 8) + 512;
        dg[i] = ((((-88 * cb) & ~0x1F) + ((-183 * cr) & ~0x07) + 0x80) >> 8) + 512;
        db[i] = ((454 * cb + 0x80) >> 8) + 512;
    }
    const int depth24 = m.output_depth == 2;
    const u32 bpp = depth24 ? 3 : 2;
    const u8 flip8 = m.output_signed ? 0x80 : 0;
    const u32 flip15 = (m.output_signed ? 0x4210u : 0) | (m.output_bit15 ? 0x8000u : 0);
    for (int quad = 0; quad < 4; ++quad) {
        const i16 *Y = blk[2 + quad];
        const int ox = (quad & 1) * 8, oy = (quad >> 1) * 8;
        for (int yy = 0; yy < 8; ++yy) {
            const int y = oy + yy;
            u8 *out = dst + (u32)(y * 16 + ox) * bpp;
            const int crow = (y >> 1) * 8 + (ox >> 1);
            const i16 *lum = Y + yy * 8;
            if (depth24) {
                for (int xx = 0; xx < 8; ++xx, out += 3) {
                    const int ci = crow + (xx >> 1);
                    out[0] = k_colour.byte[lum[xx] + dr[ci]] ^ flip8;
                    out[1] = k_colour.byte[lum[xx] + dg[ci]] ^ flip8;
                    out[2] = k_colour.byte[lum[xx] + db[ci]] ^ flip8;
                }
            } else {
                for (int xx = 0; xx < 8; ++xx, out += 2) {
                    const int ci = crow + (xx >> 1);
                    const u32 px = ((u32)k_colour.c5[lum[xx] + dr[ci]] | (u32)k_colour.c5[lum[xx] + dg[ci]] << 5 |
                                    (u32)k_colour.c5[lum[xx] + db[ci]] << 10) ^
                                   flip15;
                    out[0] = (u8)px;
                    out[1] = (u8)(px >> 8);
                }
            }
        }
    }
    return 256 * bpp;
}

static void execute_decode() {
    MdecState &m = s_mdec;
    g_mdec_decode_count++;
    m.decode_macroblocks = m.decode_blocks = m.decode_stop_reason = m.decode_input_pos = 0;
    m.decode_input_end = m.input_count;
    m.dma_out_words = m.dma_read_underflows = 0;
    m.output_size = m.output_pos = 0;

    const u16 *in = m.input;
    const u32 end = m.input_count;
    u32 pos = 0;
    alignas(16) i16 blk[6][64];

    if (m.output_depth <= 1) {
        // Greyscale: one block per 8x8 "macroblock", one byte per pixel at either depth.
        const u8 flip = m.output_signed ? 0 : 0x80;
        u8 bytes[64];
        while (pos < end) {
            std::memset(blk[0], 0, sizeof blk[0]);
            pos = decode_rle_block(blk[0], m.quant_luma, in, pos, end);
            for (int i = 0; i < 64; ++i) bytes[i] = (u8)clamp8(blk[0][i]) ^ flip;
            output_append(bytes, 64);
            m.decode_macroblocks++;
        }
        m.decode_stop_reason = 1;
        m.decode_input_pos = pos;
        trace(MDEC_TRACE_DECODE_DONE, m.output_size);
        return;
    }

    // Colour: Cr, Cb (colour table), Y1-Y4 (luminance table) per macroblock; input
    // that ends inside a macroblock loses it, and the reason says after which block.
    u32 stop = 1;
    u8 bytes[768];
    while (pos < end && stop == 1) {
        for (int b = 0; b < 6; ++b) {
            if (b > 0 && pos >= end) {
                stop = 2 + (u32)b;
                break;
            }
            std::memset(blk[b], 0, sizeof blk[b]);
            pos = decode_rle_block(blk[b], b < 2 ? m.quant_chroma : m.quant_luma, in, pos, end);
        }
        if (stop != 1) break;
        output_append(bytes, convert_macroblock(blk, bytes));
        m.decode_macroblocks++;
    }
    m.decode_stop_reason = stop;
    m.decode_input_pos = pos;
    trace(MDEC_TRACE_DECODE_DONE, m.output_size);
    s_mdec_last_color_decode_frame = (i64)s_frame_count;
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
        if (m.input_count < m.expected_halfwords) return;
        switch (m.command >> 29) {
        case 1: execute_decode(); break;
        case 2: set_quant_tables(); break;
        case 3: set_scale_table(); break;
        default: break;
        }
        finish_command();
        return;
    }

    m.command = word;
    m.current_block = 4;
    m.busy = 1;
    m.input_count = 0;
    m.output_bit15 = (word >> 25) & 1;
    m.output_signed = (word >> 26) & 1;
    m.output_depth = (word >> 27) & 3;
    switch (word >> 29) {
    case 1: m.expected_halfwords = 2 * (word & 0xFFFF); break;
    case 2: m.expected_halfwords = (word & 1) ? 64 : 32; break;
    case 3: m.expected_halfwords = 64; break;
    default: m.expected_halfwords = 0; break;
    }
    if (m.expected_halfwords == 0 || !input_reserve(m.expected_halfwords)) {
        finish_command();
        return;
    }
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
        m.output_depth = 3;
        m.current_block = 4;
        trace(MDEC_TRACE_RESET, value);
    }
    m.enable_dma_in = (value >> 30) & 1;
    m.enable_dma_out = (value >> 29) & 1;
    trace(MDEC_TRACE_CTRL_WRITE, value);
}

static u32 status_word() {
    const MdecState &m = s_mdec;
    const int missing = m.busy && m.input_count < m.expected_halfwords;
    u32 s = missing ? (((m.expected_halfwords + 1 - m.input_count) >> 1) - 1) & 0xFFFF : 0xFFFF;
    s |= (u32)(m.current_block & 7) << 16;
    s |= (u32)m.output_bit15 << 23 | (u32)m.output_signed << 24 | (u32)(m.output_depth & 3) << 25;
    if (m.output_pos < m.output_size) {
        s |= 1u << 30;
        if (m.busy) s |= 1u << 29;
        if (m.enable_dma_out) s |= 1u << 27;
    } else if (m.busy) {
        s |= 1u << 31 | 1u << 29;
        if (!missing) s |= 1u << 30;
        else if (m.enable_dma_in) s |= 1u << 28;
    } else {
        s |= 1u << 31;
        if (m.enable_dma_in) s |= 1u << 28;
    }
    return s;
}

// ---- public interface --------------------------------------------------------------

void mdec_init() {
    mdec_snapshot_register();
    MdecState &m = s_mdec;
    std::free(m.input);
    std::free(m.output);
    m = MdecState{};
    m.output_depth = 3;
    m.current_block = 4;
    std::memset(m.quant_luma, 1, sizeof m.quant_luma);
    std::memset(m.quant_chroma, 1, sizeof m.quant_chroma);
    if (s_mdec_trace) std::memset(s_mdec_trace, 0, MDEC_TRACE_SIZE * sizeof(MdecTraceEvent));
    s_mdec_trace_head = 0;
    s_mdec_trace_seq = 0;
}

u32 mdec_read(u32 address) {
    if ((address & 7) == 0) return mdec_dma_read_word();
    s_mdec.last_status = status_word();
    return s_mdec.last_status;
}

void mdec_write(u32 address, u32 value) {
    if ((address & 7) == 0) write_data(value);
    else write_control(value);
}

void mdec_dma_write_word(u32 word) { write_data(word); }

u32 mdec_dma_read_word() {
    MdecState &m = s_mdec;
    m.dma_out_words++;
    if (m.output_pos < m.output_size) {
        u32 w = 0;
        if (PSX_LIKELY(m.output_size - m.output_pos >= 4)) {
            std::memcpy(&w, m.output + m.output_pos, 4);  // little-endian host
            m.output_pos += 4;
        } else {
            for (u32 i = 0; m.output_pos < m.output_size; ++i) w |= (u32)m.output[m.output_pos++] << (8 * i);
        }
        if (m.output_pos == m.output_size) {
            trace(MDEC_TRACE_OUTPUT_DRAINED, m.output_size);
            m.output_size = m.output_pos = 0;
        }
        return w;
    }
    if (m.dma_read_underflows++ == 0) trace(MDEC_TRACE_READ_UNDERFLOW, m.dma_out_words);
    return 0;
}

int mdec_dma_write_ready() {
    const MdecState &m = s_mdec;
    if (m.output_pos < m.output_size) return 0;
    return m.busy ? m.input_count < m.expected_halfwords : 1;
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
//   i16); 316 the half-words received, then the pending output bytes.
// Not saved: the trace ring and the video-activity counters (diagnostics).

static const SnapshotProvider k_mdec_snapshot_provider = {mdec_snapshot_bytes, mdec_snapshot_write,
                                                          mdec_snapshot_read};

void mdec_snapshot_register() { savestate_register_provider(SAVESTATE_SECTION_MDEC, &k_mdec_snapshot_provider); }

enum : u32 { SNAP_FIXED = MDEC_SNAPSHOT_FIXED_BYTES, SNAP_U32S = 15 };

static u32 snap_pending() { return s_mdec.output_size - s_mdec.output_pos; }

int mdec_snapshot_bytes() {
    const u64 n = (u64)SNAP_FIXED + 2ull * s_mdec.input_count + snap_pending();
    return n <= MDEC_SNAPSHOT_MAX_BYTES ? (int)n : -1;
}

void mdec_snapshot_write(u8 *out) {
    const MdecState &m = s_mdec;
    const u32 words[SNAP_U32S] = {m.command,          m.expected_halfwords,
                                  m.input_count,      snap_pending(),
                                  (u32)m.output_bit15 | (u32)m.output_signed << 8 | (u32)m.output_depth << 16 |
                                      (u32)m.current_block << 24,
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
    if (m.input_count) std::memcpy(out + SNAP_FIXED, m.input, 2ull * m.input_count);
    if (snap_pending()) std::memcpy(out + SNAP_FIXED + 2ull * m.input_count, m.output + m.output_pos, snap_pending());
}

// Half-words a command word collects, as write_data counts them.
static u32 halfwords_of(u32 command) {
    switch (command >> 29) {
    case 1: return 2 * (command & 0xFFFF);
    case 2: return (command & 1) ? 64 : 32;
    case 3: return 64;
    default: return 0;
    }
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
    if (bit15 > 1 || is_signed > 1 || depth > 3 || block != 4 || busy > 1 || full != 0 || dma_in > 1 || dma_out > 1)
        return 0;
    if (busy ? (expected != halfwords_of(command) || expected == 0 || received >= expected)
             : (expected != 0 || received != 0))
        return 0;
    if ((u64)size != (u64)SNAP_FIXED + 2ull * received + pending) return 0;
    // Room first, so that a refusal changes nothing.
    if (busy && !input_reserve(expected)) return 0;
    MdecState &m = s_mdec;
    if (pending > m.output_cap) {
        void *p = std::realloc(m.output, pending);
        if (!p) return 0;
        m.output = static_cast<u8 *>(p);
        m.output_cap = pending;
    }
    m.command = command;
    m.expected_halfwords = expected;
    m.input_count = received;
    m.output_pos = 0;
    m.output_size = pending;
    m.output_bit15 = bit15;
    m.output_signed = is_signed;
    m.output_depth = depth;
    m.current_block = block;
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
    if (pending) std::memcpy(m.output, in + SNAP_FIXED + 2ull * received, pending);
    return 1;
}
