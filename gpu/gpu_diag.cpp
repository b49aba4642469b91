// GPU diagnostics: the GP0 command ring, counters, transfer histories and the
// shaded-quad capture (see gpu/gpu_diag.h). The recorders run on every GP0
// command, so a record is one fixed-size store into a preallocated slot; only
// the rare copy command (0x80) scans the guest stack, and it reads the RAM
// image directly so the scan never touches a device.
#include "gpu/gpu_diag.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "diag/lazy_ring.h"
#include "exec/dispatch.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

// A power of two, so a running sequence number turns into a slot index with a simple mask.
constexpr u32 GP0_RING_SLOTS = 1u << 20;  // 104 MiB once allocated
// A longer command keeps just its first 12 words in the ring; the entry's word_count still tells
// how long it was, up to 255.
constexpr int GP0_RING_WORDS = 12;
constexpr int UPLOADS = 128;
constexpr int DOWNLOADS = 32;
constexpr int CAPTURED_WORDS = 4;
constexpr int STACK_WORDS = 10;
constexpr int SHADED_QUADS = 32;
// 2 MiB, and a power of two because ram_word wraps offsets by masking with RAM_BYTES - 1.
constexpr u32 RAM_BYTES = 0x200000;
constexpr int STACK_SCAN_WORDS = 256;
constexpr int STACK_CANDIDATES = 6;

// One GP0 image upload with the guest registers at its start. words counts every word received,
// while image holds only the first four, so words can exceed CAPTURED_WORDS.
struct UploadRecord {
    u16 x, y, w, h;
    u32 image[CAPTURED_WORDS];
    i32 words;
    u32 function;
    u32 r29, r31, r17, r18;
    u32 r4, r5;
    u32 frame;
    u32 stack[STACK_WORDS];
};

struct DownloadRecord {
    u16 x, y, w, h;
    u32 function;
    u32 r29, r17;
    u32 result[CAPTURED_WORDS];
    i32 words;
};

// Both histories fill once and then stop, so they hold the first 128 uploads and first 32
// downloads since the last reset, not the latest. A capture slot is the index of the record still
// receiving words, or -1 for none.
struct GpuDiag {
    u32 opcode_count[256];
    u64 write_count;
    u64 nop, fill, draw, copy, env;
    UploadRecord a0_history[UPLOADS];
    i32 a0_history_count;
    i32 a0_capture_slot;
    DownloadRecord c0_history_fwd[DOWNLOADS];
    i32 c0_history_count_fwd;
    i32 c0_capture_slot_fwd;
    i32 sq_cap_armed;
    i32 sq_cap_count;
    GpuShadedQuadCapture sq_cap_buf[SHADED_QUADS];
};

// Zero is a valid record index, so the capture slots must start at -1; otherwise a word arriving
// before any transfer began would be booked to record 0.
GpuDiag diag_start() {
    GpuDiag d{};
    d.a0_capture_slot = -1;
    d.c0_capture_slot_fwd = -1;
    return d;
}

}  // namespace

static LazyRing<Gp0RingEntry, GP0_RING_SLOTS> s_gp0_ring;
static GpuDiag s_diag = diag_start();

// The mask drops the segment bits as well as wrapping, so 0x80012340 reads offset 0x12340. Offsets
// must be multiples of 4: the mask bounds the first byte only, and an unaligned offset at the very
// top would read past the RAM image.
static inline u32 ram_word(const u8 *ram, u32 offset) {
    u32 w;
    std::memcpy(&w, ram + (offset & (RAM_BYTES - 1)), 4);
    return w;
}

// Return addresses a copy command's caller left on the guest stack: words in
// the translated image's range whose call site (8 bytes before) is a JAL or
// JALR; without any, the first words that merely look like code addresses.
static void scan_stack(Gp0RingEntry &e) {
    const u32 sp = debug_guest_sp();
    e.sp = sp;
    const u8 *ram = memory_get_ram_ptr();
    // A stack pointer with any of these bits set, such as 0x1F8003F0 in the scratchpad, lies
    // outside main RAM; the entry then keeps its sp but no return addresses.
    if (!ram || (sp & 0x1F800000u)) return;
    // With sp 0x801FFF00 the base is 0x1FFF00; after 64 words the scan reaches the top of RAM and
    // ram_word wraps it to offset 0.
    const u32 base = sp & 0x1FFFFCu;
    const auto plausible = [](u32 w) { return w >= 0x80010000u && w <= 0x8011FFFFu && (w & 3) == 0; };
    int n = 0;
    for (int k = 0; k < STACK_SCAN_WORDS && n < STACK_CANDIDATES; ++k) {
        const u32 w = ram_word(ram, base + 4u * (u32)k);
        if (!plausible(w)) continue;
        // A MIPS call returns past its delay slot, so the word 0x80012348 is checked against the
        // instruction at 0x80012340. Primary opcode 3 is JAL; primary 0 with function 9 is JALR.
        const u32 call = ram_word(ram, w - 8);
        const u32 primary = call >> 26;
        if (primary == 3 || (primary == 0 && (call & 0x3F) == 9)) e.stack_ra[n++] = w;
    }
    if (n > 0) return;
    for (int k = 0; k < STACK_SCAN_WORDS && n < STACK_CANDIDATES; ++k) {
        const u32 w = ram_word(ram, base + 4u * (u32)k);
        if (plausible(w)) e.stack_ra[n++] = w;
    }
}

// ---- recorders ------------------------------------------------------------------------

void gpu_diag_count_write() { s_diag.write_count++; }

// words[0] must be readable whatever count says. The counters are updated before a ring slot is
// requested, so they keep counting when append gives none.
void gpu_diag_record_command(const u32 *words, int count, u32 source) {
    const u32 op = words[0] >> 24;
    s_diag.opcode_count[op]++;
    // Opcodes 0x03-0x1F, 0xE0 and 0xE7-0xFF fall in no group and show up only in opcode_count.
    // Image transfers count as copies: 0xA0 lies in 0x80-0xDF.
    if (op <= 0x01) s_diag.nop++;
    else if (op == 0x02) s_diag.fill++;
    else if (op >= 0x20 && op < 0x80) s_diag.draw++;
    else if (op >= 0x80 && op < 0xE0) s_diag.copy++;
    else if (op >= 0xE1 && op <= 0xE6) s_diag.env++;

    const u64 seq = s_gp0_ring.seq;
    Gp0RingEntry *e = s_gp0_ring.append();
    if (!e) return;
    e->frame = (u32)s_frame_count;
    e->seq = (u32)seq;
    e->source_addr = source;
    e->last_store_pc = g_debug_last_store_pc;
    e->function = g_debug_current_func_addr;
    e->ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;  // debug_guest_ra, without the call
    e->opcode = (u8)op;
    // The length is squeezed into a byte: 300 is stored as 255, and a negative count as 1 although
    // no words are copied for it.
    e->word_count = (u8)(count >= 256 ? 255 : count < 0 ? 1 : count);
    e->zero = 0;
    const int n = count < 0 ? 0 : count > GP0_RING_WORDS ? GP0_RING_WORDS : count;
    std::memcpy(e->words, words, (size_t)n * 4);
    // Slots are reused once the ring wraps, so the unused tail is cleared to keep an older
    // command's words from showing through. A 3-word command copies 12 bytes and clears 36.
    std::memset(e->words + n, 0, (size_t)(GP0_RING_WORDS - n) * 4);
    std::memset(e->stack_ra, 0, sizeof e->stack_ra);
    e->sp = 0;
    if (op == 0x80) scan_stack(*e);
}

void gpu_diag_upload_begin(int x, int y, int w, int h) {
    // Closing the slot when the history is full keeps the words of a 129th upload from being added
    // to the last record.
    if (s_diag.a0_history_count >= UPLOADS) {
        s_diag.a0_capture_slot = -1;
        return;
    }
    const int i = s_diag.a0_history_count++;
    UploadRecord &u = s_diag.a0_history[i];
    u = UploadRecord{};
    u.x = (u16)x;
    u.y = (u16)y;
    u.w = (u16)w;
    u.h = (u16)h;
    u.function = g_debug_current_func_addr;
    u.frame = (u32)s_frame_count;
    if (const CPUState *c = debug_cpu_ptr) {
        u.r29 = c->gpr[29];
        u.r31 = c->gpr[31];
        u.r17 = c->gpr[17];
        u.r18 = c->gpr[18];
        u.r4 = c->gpr[4];
        u.r5 = c->gpr[5];
        const u8 *ram = memory_get_ram_ptr();
        // Unlike scan_stack, this copy stops at the top of RAM instead of wrapping. With r29 at
        // 0x801FFFF0, p is 0x1FFFF0 and four words fit; the other six stay 0. A scratchpad stack
        // pointer fails the bound at once and leaves all ten at 0.
        const u32 p = u.r29 & 0x1FFFFFFCu;
        for (int k = 0; ram && k < STACK_WORDS && p + 4u * (u32)k + 4 <= RAM_BYTES; ++k)
            u.stack[k] = ram_word(ram, p + 4u * (u32)k);
    }
    s_diag.a0_capture_slot = i;
}

// No call ends an upload: words go to the open record until the next gpu_diag_upload_begin moves
// or closes the slot.
void gpu_diag_upload_word(u32 word) {
    const int i = s_diag.a0_capture_slot;
    if (i < 0 || i >= UPLOADS) return;
    UploadRecord &u = s_diag.a0_history[i];
    if (u.words < CAPTURED_WORDS) u.image[u.words] = word;
    u.words++;
}

void gpu_diag_download_begin(int x, int y, int w, int h) {
    if (s_diag.c0_history_count_fwd >= DOWNLOADS) {
        s_diag.c0_capture_slot_fwd = -1;  // an unfinished earlier read counts no further
        return;
    }
    const int i = s_diag.c0_history_count_fwd++;
    DownloadRecord &d = s_diag.c0_history_fwd[i];
    d = DownloadRecord{};
    d.x = (u16)x;
    d.y = (u16)y;
    d.w = (u16)w;
    d.h = (u16)h;
    d.function = g_debug_current_func_addr;
    if (const CPUState *c = debug_cpu_ptr) {
        d.r29 = c->gpr[29];
        d.r17 = c->gpr[17];
    }
    s_diag.c0_capture_slot_fwd = i;
}

// The word is booked before read_ended closes the slot, so the final word of a read is counted
// too.
void gpu_diag_download_result(u32 word, int read_ended) {
    const int i = s_diag.c0_capture_slot_fwd;
    if (i >= 0 && i < DOWNLOADS) {
        DownloadRecord &d = s_diag.c0_history_fwd[i];
        if (d.words < CAPTURED_WORDS) d.result[d.words] = word;
        d.words++;
    }
    if (read_ended) s_diag.c0_capture_slot_fwd = -1;
}

// Records only between arming and collecting, and ignores quads after the 32nd. The top byte of
// each colour word, which is not part of the colour, is masked off.
void gpu_diag_shaded_quad(const i32 *x, const i32 *y, const u32 *color) {
    if (!s_diag.sq_cap_armed || s_diag.sq_cap_count >= SHADED_QUADS) return;
    GpuShadedQuadCapture &q = s_diag.sq_cap_buf[s_diag.sq_cap_count++];
    for (int k = 0; k < 4; ++k) {
        q.x[k] = x[k];
        q.y[k] = y[k];
        q.color[k] = color[k] & 0xFFFFFF;
    }
}

// ---- GP0 ring -------------------------------------------------------------------------

u64 gpu_gp0_ring_total() { return s_gp0_ring.seq; }
int gpu_gp0_ring_capacity() { return (int)s_gp0_ring.size(); }
int gpu_gp0_ring_max_words() { return GP0_RING_WORDS; }

// Slot of the oldest record kept.
static u32 oldest_slot() {
    // Until the ring has filled, the oldest record sits in slot 0. Afterwards it is the slot the
    // next append will overwrite: with 8 slots and seq 11, records 3 to 10 remain and the oldest
    // is in slot 3.
    return s_gp0_ring.seq >= s_gp0_ring.size() ? (u32)(s_gp0_ring.seq & s_gp0_ring.mask) : 0;
}

// Outputs are zeroed first, so an empty or unallocated ring reports 0 to 0. Either pointer may be
// null.
void gpu_gp0_ring_frame_span(u32 *first, u32 *last) {
    if (first) *first = 0;
    if (last) *last = 0;
    if (!s_gp0_ring.slots || s_gp0_ring.seq == 0) return;
    const u32 oldest = oldest_slot();
    // Continuing with 8 slots and seq 11: (3 + 8 - 1) & 7 gives slot 2, where record 10 lies.
    const u32 newest = (oldest + (u32)s_gp0_ring.retained() - 1) & s_gp0_ring.mask;
    if (first) *first = s_gp0_ring.slots[oldest].frame;
    if (last) *last = s_gp0_ring.slots[newest].frame;
}

// Walks the whole ring from oldest to newest, so out is in command order; if more than max entries
// match, the earliest ones are returned.
int gpu_gp0_ring_dump_frame(u32 frame, Gp0RingEntry *out, int max) {
    if (!out || max <= 0 || !s_gp0_ring.slots || s_gp0_ring.seq == 0) return 0;
    const u32 oldest = oldest_slot(), kept = (u32)s_gp0_ring.retained();
    int n = 0;
    for (u32 k = 0; k < kept && n < max; ++k) {
        const Gp0RingEntry &e = s_gp0_ring.slots[(oldest + k) & s_gp0_ring.mask];
        if (e.frame == frame) out[n++] = e;
    }
    return n;
}

// ---- counters -------------------------------------------------------------------------

u32 gpu_get_opcode_count(u8 opcode) { return s_diag.opcode_count[opcode]; }
u64 gpu_get_gp0_count() { return s_diag.write_count; }

// Mind the argument order: env comes before copy, the reverse of the fields in GpuDiag.
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy) {
    if (nop) *nop = s_diag.nop;
    if (fill) *fill = s_diag.fill;
    if (draw) *draw = s_diag.draw;
    if (env) *env = s_diag.env;
    if (copy) *copy = s_diag.copy;
}

// ---- histories ------------------------------------------------------------------------

template <class T>
static void put(T *out, T value) {
    // Lets callers pass null for values they don't want. T is deduced from both arguments, hence
    // the int casts on 16-bit fields at the calls.
    if (out) *out = value;
}

int gpu_get_a0_count() { return s_diag.a0_history_count; }

// Index 0 is the earliest upload. An index out of range returns 0 and leaves the outputs
// untouched; word0 and word1 read 0 if those words never arrived.
int gpu_get_a0_history(int i, int *x, int *y, int *w, int *h, u32 *word0, u32 *word1, int *words) {
    if (i < 0 || i >= s_diag.a0_history_count) return 0;
    const UploadRecord &u = s_diag.a0_history[i];
    put(x, (int)u.x);
    put(y, (int)u.y);
    put(w, (int)u.w);
    put(h, (int)u.h);
    put(word0, u.image[0]);
    put(word1, u.image[1]);
    put(words, (int)u.words);
    return 1;
}

// stack, when given, must have room for all ten words.
int gpu_get_a0_extra(int i, u32 *function, u32 *r29, u32 *r31, u32 *r17, u32 stack[10]) {
    if (i < 0 || i >= s_diag.a0_history_count) return 0;
    const UploadRecord &u = s_diag.a0_history[i];
    put(function, u.function);
    put(r29, u.r29);
    put(r31, u.r31);
    put(r17, u.r17);
    if (stack) std::memcpy(stack, u.stack, sizeof u.stack);
    return 1;
}

int gpu_get_a0_src(int i, u32 *r18, u32 *r4, u32 *r5, u32 *frame) {
    if (i < 0 || i >= s_diag.a0_history_count) return 0;
    const UploadRecord &u = s_diag.a0_history[i];
    put(r18, u.r18);
    put(r4, u.r4);
    put(r5, u.r5);
    put(frame, u.frame);
    return 1;
}

int gpu_get_c0_count() { return s_diag.c0_history_count_fwd; }

int gpu_get_c0_history(int i, int *x, int *y, int *w, int *h, u32 *function, u32 *r29, u32 *r17, u32 *word0,
                       u32 *word1, int *words) {
    if (i < 0 || i >= s_diag.c0_history_count_fwd) return 0;
    const DownloadRecord &d = s_diag.c0_history_fwd[i];
    put(x, (int)d.x);
    put(y, (int)d.y);
    put(w, (int)d.w);
    put(h, (int)d.h);
    put(function, d.function);
    put(r29, d.r29);
    put(r17, d.r17);
    put(word0, d.result[0]);
    put(word1, d.result[1]);
    put(words, (int)d.words);
    return 1;
}

// ---- shaded-quad capture ----------------------------------------------------------------

void gpu_arm_shaded_quad_capture() {
    // Rewinding the count makes new quads overwrite the previous capture from the first slot; the
    // buffer itself is not cleared.
    s_diag.sq_cap_armed = 1;
    s_diag.sq_cap_count = 0;
}

// Hands out the internal buffer, not a copy. Disarming first keeps the recorder from changing it
// until the next arming.
int gpu_get_shaded_quad_capture(GpuShadedQuadCapture **out) {
    s_diag.sq_cap_armed = 0;
    if (out) *out = s_diag.sq_cap_buf;
    return s_diag.sq_cap_count;
}

u32 gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

// s_diag is assigned in place, so a capture pointer obtained earlier still points at the buffer
// but finds it zeroed.
void gpu_diag_reset_for_tests(u32 ring_slots) {
    s_gp0_ring.release();
    s_gp0_ring.set_test_size(ring_slots);
    s_diag = diag_start();
}
