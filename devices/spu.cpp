// Sound processing unit. Models the SPU's register file (0x1F801C00-0x1F801DFF),
// its 512 KiB sound RAM with the transfer port and DMA channel 4, the 24 ADPCM
// voices (block decoding, pitch, 4-tap interpolation, ADSR envelope, volumes) and
// the ring of 44,100 Hz CD audio frames that the CD-ROM fills. Reverb, noise,
// pitch modulation, volume sweeps, the SPU interrupt and the capture buffers are
// not modelled: their registers are stored and read back (a volume register set
// to sweep keeps the level it had). The status register mirrors the control
// register's mode and shows a transfer busy until the guest cycle at which the
// words written so far would have reached sound RAM.
//
// Drivers, all on the emulation thread: the memory map (spu_read / spu_write for
// 16-bit accesses), the DMA engine (spu_dma_write / spu_dma_read), the CD-ROM's
// audio path (spu_cd_audio_push / spu_cd_audio_reset), the frontend's audio pump
// (spu_render, one output frame per 768 guest cycles), the save-state code and
// the debug server. The SPU is not stepped: time passes only inside spu_render.
//
// Invariants: every sound RAM address held in the state (voice current and repeat
// addresses, the transfer address) is below SPU_RAM_BYTES; a voice's sample index
// is 0-28 (28 = decode the next block before use); its envelope phase is 0-3 with
// the level in 0..0x7FFF and the counter in 0..0x7FFF. The snapshot reader keeps
// them. spu_render's mix is integer-only and allocates nothing; while the float
// shadow is on it also fills the shadow's tap and hands its output to
// spu_shadow_process, which may replace it (devices/spu_shadow).
#include "devices/spu.h"

#include <cstring>
#include <new>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/savestate.h"
#include "devices/audio_trace.h"
#include "devices/spu_shadow.h"
#include "diag/debug_server.h"

namespace {

// A halfword moves from the transfer FIFO to sound RAM in 24 cycles (a DMA word
// in 48); the FIFO holds 32 halfwords.
constexpr u64 SPU_HALFWORD_CYCLES = 24;
constexpr u32 SPU_FIFO_HALFWORDS = 32;

enum : u8 { ENV_ATTACK = 0, ENV_DECAY = 1, ENV_SUSTAIN = 2, ENV_RELEASE = 3 };

// Register file indices (register at 0x1F801C00 + 2k is entry k).
enum : u32 {
    REG_MAIN_VOL_L = 0xC0,
    REG_MAIN_VOL_R = 0xC1,
    REG_KON_LO = 0xC4,
    REG_KON_HI = 0xC5,
    REG_KOFF_LO = 0xC6,
    REG_KOFF_HI = 0xC7,
    REG_PMON_LO = 0xC8,
    REG_NON_LO = 0xCA,
    REG_EON_LO = 0xCC,
    REG_ENDX_LO = 0xCE,
    REG_ENDX_HI = 0xCF,
    REG_TRANSFER_ADDR = 0xD3,
    REG_TRANSFER_FIFO = 0xD4,
    REG_CONTROL = 0xD5,
    REG_STATUS = 0xD7,
    REG_CD_VOL_L = 0xD8,
    REG_CD_VOL_R = 0xD9,
};

// Per-voice registers: entry 8 * voice + one of these.
enum : u32 {
    VREG_VOL_L = 0,
    VREG_VOL_R = 1,
    VREG_PITCH = 2,
    VREG_START = 3,
    VREG_ADSR_LO = 4,
    VREG_ADSR_HI = 5,
    VREG_ENV = 6,
    VREG_REPEAT = 7,
};

struct SpuVoice {
    i32 active;
    u32 cur_addr;     // next block to decode
    u32 repeat_addr;
    // [0..2]: the previous block's last three samples, [3..30]: the current
    // block's 28 samples, so the four samples ending at index i are buf[i..i+3].
    i16 buf[31];
    u32 sample_idx;
    u32 pitch_counter;  // 12 fractional bits
    i16 hist0;          // newest decoded sample
    i16 hist1;          // second-newest
    u8 flags;           // of the current block: bit 0 loop end, 1 repeat, 2 loop start
    u8 env_phase;
    i32 env_level;
    i32 env_counter;
};

struct SpuState {
    u16 regs[256];
    // The volume each volume register stands for: its fixed level, kept while
    // the register is in sweep mode.
    i32 voice_vol[SPU_VOICES][2];
    i32 main_vol[2];
    // Transfers: halfwords waiting in the FIFO for manual-write mode, and the guest
    // cycle until which the status register reads busy (not saved: a restored
    // machine has no transfer in flight).
    u32 fifo_pending;
    u64 busy_until;
    alignas(64) u8 ram[SPU_RAM_BYTES];
    u32 transfer_addr;
    SpuVoice voices[SPU_VOICES];
    u32 kon_latch;
    u32 koff_latch;
    u32 endx_latch;
    u32 key_on_count;
    u32 peak;
    u32 last_peak;
    u64 rendered_frames;
    u64 nonzero_frames;
    alignas(64) i16 cd_ring[SPU_CD_RING_FRAMES * 2];
    u32 cd_read_pos;
    u32 cd_write_pos;
    u32 cd_frame_count;
    u64 cd_push_frames;
    u64 cd_overflow_frames;
    u64 cd_underflow_frames;
    int cd_ever_pushed;
    // Mixer scratch for one chunk: voice sums and the dry mix.
    i32 mix_l[SPU_RENDER_MAX_FRAMES];
    i32 mix_r[SPU_RENDER_MAX_FRAMES];
    i16 dry[SPU_RENDER_MAX_FRAMES * 2];
};

}  // namespace

static SpuState s_spu;

// The float shadow's tap: frames of the current render call (its pages stay
// untouched until the shadow is on).
static SpuShadowTapFrame s_tap[SPU_RENDER_MAX_FRAMES];
static int s_tap_count;

// SPU event ring: allocated by spu_init (its pages stay untouched until used).
static SpuEvent *s_events;
static u64 s_event_seq;
static u32 s_event_idx;

static_assert((SPU_EVENT_RING & (SPU_EVENT_RING - 1)) == 0);

// ADPCM prediction filters (filter 0-4) for sound RAM blocks.
static const i32 k_adpcm_filter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

const i16 spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7,
    8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24,
    25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111,
    116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199,
    205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512,
    525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761,
    779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
    1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
    2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
    3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
    4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
    6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
    7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
    10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
    12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
    15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
    16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
    19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
    20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
    22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
    22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

// ---- helpers ---------------------------------------------------------------------

static inline i32 clamp16(i32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

static inline i32 clamp16_64(i64 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : (i32)v); }

// Voice and main volume registers: in fixed mode bit 14 makes the value negative.
// A register in sweep mode keeps the level it had (spu_write); only a restored
// snapshot, which holds no level, counts sweep mode as its fixed part (at most
// 0x3FFF).
static inline i32 decode_volume(u16 reg) {
    if (reg & 0x8000) {
        i32 v = reg & 0x7FFF;
        return v > 0x3FFF ? 0x3FFF : v;
    }
    return (reg & 0x4000) ? (i32)reg - 0x8000 : (i32)reg;
}

static inline u16 voice_reg(int voice, u32 r) { return s_spu.regs[8 * voice + r]; }

static inline u32 voice_adsr(int voice) {
    return ((u32)voice_reg(voice, VREG_ADSR_HI) << 16) | voice_reg(voice, VREG_ADSR_LO);
}

static u32 active_mask() {
    u32 m = 0;
    for (int i = 0; i < SPU_VOICES; i++) m |= (s_spu.voices[i].active ? 1u : 0u) << i;
    return m;
}

static void record_event(u8 kind, int voice, u32 address) {
    if (!s_events) s_events = new (std::nothrow) SpuEvent[SPU_EVENT_RING];  // on first use
    if (!s_events) return;
    SpuEvent &e = s_events[s_event_idx];
    e.seq = s_event_seq++;
    e.frame = (u32)s_frame_count;
    e.kind = kind;
    e.voice = (u8)voice;
    e.pitch = voice_reg(voice, VREG_PITCH);
    e.address = address;
    e.adsr_lo = voice_reg(voice, VREG_ADSR_LO);
    e.adsr_hi = voice_reg(voice, VREG_ADSR_HI);
    e.vol_l = voice_reg(voice, VREG_VOL_L);
    e.vol_r = voice_reg(voice, VREG_VOL_R);
    e.zero = 0;
    s_event_idx = (s_event_idx + 1) & (SPU_EVENT_RING - 1);
}

// ---- keys ------------------------------------------------------------------------

static void key_on(u32 mask) {
    for (int i = 0; i < SPU_VOICES; i++) {
        if (!(mask & (1u << i))) continue;
        SpuVoice &v = s_spu.voices[i];
        std::memset(&v, 0, sizeof v);
        v.active = 1;
        v.sample_idx = 28;
        v.cur_addr = ((u32)voice_reg(i, VREG_START) * 8) & (SPU_RAM_BYTES - 1);
        v.repeat_addr = ((u32)voice_reg(i, VREG_REPEAT) * 8) & (SPU_RAM_BYTES - 1);
        v.env_phase = ENV_ATTACK;
        s_spu.endx_latch &= ~(1u << i);
        s_spu.key_on_count++;
        record_event(SPU_EVENT_KEY_ON, i, v.cur_addr);
    }
}

static void key_off(u32 mask) {
    for (int i = 0; i < SPU_VOICES; i++) {
        SpuVoice &v = s_spu.voices[i];
        if (!(mask & (1u << i)) || !v.active) continue;
        v.env_phase = ENV_RELEASE;
        v.env_counter = 0;
        record_event(SPU_EVENT_KEY_OFF, i, v.cur_addr);
    }
}

// ---- voices ----------------------------------------------------------------------

// Moves to the next 16-byte block: follows the previous block's loop end, then
// decodes 28 samples.
static void decode_block(SpuVoice &v, int voice) {
    if (v.flags & 1) {
        v.cur_addr = v.repeat_addr;
        if (!(v.flags & 2)) {
            record_event(SPU_EVENT_END_STOP, voice, v.repeat_addr);
            v.env_phase = ENV_RELEASE;
            v.env_counter = 0;
            v.env_level = 0;
        } else {
            record_event(SPU_EVENT_END_LOOP, voice, v.repeat_addr);
        }
    }
    u32 addr = v.cur_addr;
    if (addr + 16 > SPU_RAM_BYTES) addr = 0;
    const u8 *b = s_spu.ram + addr;
    int shift = b[0] & 0x0F;
    if (shift > 12) shift = 12;
    int filter = b[0] >> 4;
    i32 f0 = filter <= 4 ? k_adpcm_filter[filter][0] : 0;
    i32 f1 = filter <= 4 ? k_adpcm_filter[filter][1] : 0;
    u8 flags = b[1];

    v.buf[0] = v.buf[28];
    v.buf[1] = v.buf[29];
    v.buf[2] = v.buf[30];
    // The shifted nibbles first (independent of each other), then the prediction,
    // which is a serial chain through the history.
    i32 base[28];
    for (int k = 0; k < 14; k++) {
        u32 byte = b[2 + k];
        base[2 * k] = (i32)(i16)(u16)(byte << 12) >> shift;
        base[2 * k + 1] = (i32)(i16)(u16)((byte & 0xF0) << 8) >> shift;
    }
    i32 h0 = v.hist0, h1 = v.hist1;
    if (f0 == 0 && f1 == 0) {
        for (int j = 0; j < 28; j++) v.buf[3 + j] = (i16)base[j];
        h0 = base[27];
        h1 = base[26];
    } else {
        // base + (p >> 6) == (p + base * 64) >> 6: the sum is formed off the
        // history chain, and clamping is rare enough to branch on.
        for (int j = 0; j < 28; j++) {
            i32 s = (h0 * f0 + (h1 * f1 + 32 + base[j] * 64)) >> 6;
            if (PSX_UNLIKELY((u32)(s + 32768) > 0xFFFFu)) s = s < 0 ? -32768 : 32767;
            h1 = h0;
            h0 = s;
            v.buf[3 + j] = (i16)s;
        }
    }
    v.hist0 = (i16)h0;
    v.hist1 = (i16)h1;

    if (flags & 4) {
        v.repeat_addr = addr;
        s_spu.regs[8 * voice + VREG_REPEAT] = (u16)(addr / 8);
    }
    v.sample_idx = 0;
    v.cur_addr = (addr + 16) & (SPU_RAM_BYTES - 1);
    v.flags = flags;
    if (flags & 1) s_spu.endx_latch |= 1u << voice;
}

// Counter increment and level step for rate r with the given base step.
static inline void env_rate(int r, i32 base, i32 *inc, i32 *step) {
    int shift = r >> 2;
    if (r < 44) {
        *inc = 0x8000;
        *step = base * (1 << (11 - shift));
    } else {
        *inc = r < 48 ? 0x8000 : (0x8000 >> (shift - 11));
        *step = base;
    }
}

// Exponential increase above 0x5FFF runs four times slower.
static inline void env_slow_increase(int r, i32 *inc, i32 *step) {
    if (r < 40) {
        *step /= 4;
    } else if (r < 44) {
        *step /= 2;
        *inc = 0x4000;
    } else if (r < 48) {
        *inc = 0x2000;
    } else {
        *inc >>= 2;
    }
}

// How the envelope moves in a phase at a level: counter increment per frame and
// the level step applied when the counter's bit 15 comes up.
struct EnvMove {
    i32 inc;
    i32 step;
    int increase;
};

static EnvMove env_move(u8 phase, i32 level, u32 adsr) {
    EnvMove m;
    switch (phase) {
    case ENV_ATTACK: {
        int r = (adsr >> 8) & 0x7F;
        env_rate(r, 7 - (r & 3), &m.inc, &m.step);
        if ((adsr & 0x8000) && level > 0x5FFF) env_slow_increase(r, &m.inc, &m.step);
        if (m.inc == 0 && r != 0x7F) m.inc = 1;
        m.increase = 1;
        return m;
    }
    case ENV_DECAY: {
        int r = (int)((adsr >> 4) & 0x0F) * 4;
        env_rate(r, -8, &m.inc, &m.step);
        m.step = (m.step * level) >> 15;
        if (m.inc == 0) m.inc = 1;
        m.increase = 0;
        return m;
    }
    case ENV_SUSTAIN: {
        int r = (adsr >> 22) & 0x7F;
        int exponential = (adsr >> 31) & 1;
        m.increase = !(adsr & (1u << 30));
        if (m.increase) {
            env_rate(r, 7 - (r & 3), &m.inc, &m.step);
            if (exponential && level > 0x5FFF) env_slow_increase(r, &m.inc, &m.step);
        } else {
            env_rate(r, (r & 3) - 8, &m.inc, &m.step);
            if (exponential) m.step = (m.step * level) >> 15;
        }
        if (m.inc == 0 && r != 0x7F) m.inc = 1;
        return m;
    }
    default: {  // release
        int r = (int)((adsr >> 16) & 0x1F) * 4;
        env_rate(r, -8, &m.inc, &m.step);
        if (adsr & (1u << 21)) m.step = (m.step * level) >> 15;
        if (m.inc == 0 && r != 0x7C) m.inc = 1;
        m.increase = 0;
        return m;
    }
    }
}

// Plays up to n frames of one active voice, adding its output into mix_l and
// mix_r. Per frame: next block when the current one is used up, interpolation
// at the pitch counter's position, the envelope (its level before this frame's
// step scales the output), then the pitch step. The envelope's move is kept
// while its phase and level stay the same.
// With TAP, the first tap_n frames also go to the float shadow's tap.
template <bool TAP>
static void render_voice(SpuVoice &v, int voice, int n, i32 *mix_l, i32 *mix_r, SpuShadowTapFrame *tap, int tap_n) {
    const i32 vol_l = s_spu.voice_vol[voice][0];
    const i32 vol_r = s_spu.voice_vol[voice][1];
    // Pitches above 0x4000 play at 0x4000; pitch 0 holds the voice on its sample.
    u32 pitch_step = voice_reg(voice, VREG_PITCH);
    if (pitch_step > 0x4000) pitch_step = 0x4000;
    const u32 adsr = voice_adsr(voice);
    const i32 sustain_floor = (i32)(((adsr & 0x0F) + 1) * 0x800);
    const i16 *g = spu_gauss_table;

    // The voice's moving parts live in locals for the loop (the mix buffers
    // would otherwise force them back to memory on every store).
    u32 idx = v.sample_idx, pc = v.pitch_counter;
    i32 level = v.env_level, counter = v.env_counter;
    u8 phase = v.env_phase;
    int active = 1;

    u8 move_phase = 0xFF;
    i32 move_level = -1;
    EnvMove move = {0, 0, 0};
    for (int f = 0; f < n; f++) {
        if (PSX_UNLIKELY(idx >= 28)) {
            v.env_phase = phase;
            v.env_level = level;
            v.env_counter = counter;
            decode_block(v, voice);
            idx = 0;
            phase = v.env_phase;
            level = v.env_level;
            counter = v.env_counter;
        }
        u32 i = (pc >> 4) & 0xFF;
        const i16 *s = v.buf + idx;  // s[0] oldest .. s[3] newest
        i32 sum = g[255 - i] * s[0] + g[511 - i] * s[1] + g[256 + i] * s[2] + g[i] * s[3];
        // A 16-bit sample times a level of at most 0x7FFF, over 0x8000, stays
        // within 16 bits: no clamp is needed.
        i32 out = ((i32)(i16)(sum >> 15) * level) >> 15;
        if (TAP && f < tap_n) {
            SpuShadowTapVoice &t = tap[f].voices[voice];
            const i16 *block = v.buf + 3;
            t.samples[0] = block[idx > 0 ? idx - 1 : 0];
            t.samples[1] = block[idx];
            t.samples[2] = block[idx < 27 ? idx + 1 : 27];
            t.samples[3] = block[idx < 26 ? idx + 2 : 27];
            t.frac = (float)(pc & 0xFFF) * (1.0f / 4096.0f);
            t.envelope = (u16)level;
            t.vol_l = (i16)vol_l;
            t.vol_r = (i16)vol_r;
            t.valid = 1;
        }

        // Envelope.
        if (phase == ENV_ATTACK && level >= 0x7FFF) phase = ENV_DECAY;
        if (phase != move_phase || level != move_level) {
            move = env_move(phase, level, adsr);
            move_phase = phase;
            move_level = level;
        }
        counter += move.inc;
        if (counter & 0x8000) {
            counter = 0;
            level += move.step;
            level = move.increase ? (level > 0x7FFF ? 0x7FFF : level) : (level < 0 ? 0 : level);
        }
        if (phase == ENV_DECAY && level < sustain_floor) phase = ENV_SUSTAIN;
        else if (phase == ENV_RELEASE && level == 0) active = 0;

        // Pitch: whole samples of the counter advance the index, up to the block's end.
        pc += pitch_step;
        u32 adv = pc >> 12, room = 28 - idx;
        if (adv > room) adv = room;
        idx += adv;
        pc -= adv << 12;

        mix_l[f] += (out * vol_l) >> 14;
        mix_r[f] += (out * vol_r) >> 14;
        if (PSX_UNLIKELY(!active)) break;
    }
    v.sample_idx = idx;
    v.pitch_counter = pc;
    v.env_level = level;
    v.env_counter = counter;
    v.env_phase = phase;
    v.active = active;
}

// Renders n <= SPU_RENDER_MAX_FRAMES frames into out and the dry mix into
// s_spu.dry; returns the largest absolute sample. Voices do not affect one
// another within a chunk, so each is played over the whole chunk in turn (its
// loop and end events therefore come grouped by voice), then CD audio and the
// main volume are applied frame by frame. A non-null tap (cleared by the
// caller) takes the first tap_n frames.
template <bool TAP>
static u32 render_chunk(i16 *out, int n, SpuShadowTapFrame *tap, int tap_n) {
    u16 control = s_spu.regs[REG_CONTROL];
    if (!(control & 0x8000)) {
        std::memset(out, 0, (size_t)n * 4);
        std::memset(s_spu.dry, 0, (size_t)n * 4);
        return 0;
    }
    i32 *mix_l = s_spu.mix_l, *mix_r = s_spu.mix_r;
    std::memset(mix_l, 0, (size_t)n * sizeof *mix_l);
    std::memset(mix_r, 0, (size_t)n * sizeof *mix_r);
    for (int i = 0; i < SPU_VOICES; i++) {
        if (!s_spu.voices[i].active) continue;
        render_voice<TAP>(s_spu.voices[i], i, n, mix_l, mix_r, tap, tap_n);
    }
    for (int f = 0; TAP && f < tap_n; f++) {
        tap[f].main_vol_l = (i16)s_spu.main_vol[0];
        tap[f].main_vol_r = (i16)s_spu.main_vol[1];
        tap[f].spu_on = 1;
    }

    i64 main_l = s_spu.main_vol[0];
    i64 main_r = s_spu.main_vol[1];
    i32 cd_vol_l = (i16)s_spu.regs[REG_CD_VOL_L];
    i32 cd_vol_r = (i16)s_spu.regs[REG_CD_VOL_R];
    int cd_on = control & 1;
    u32 peak = 0;
    u64 nonzero = 0;
    for (int f = 0; f < n; f++) {
        i32 l = mix_l[f], r = mix_r[f];
        s_spu.dry[2 * f] = (i16)clamp16(l);
        s_spu.dry[2 * f + 1] = (i16)clamp16(r);
        if (cd_on) {
            if (s_spu.cd_frame_count) {
                const i16 *c = s_spu.cd_ring + (size_t)s_spu.cd_read_pos * 2;
                const i32 cl = (c[0] * cd_vol_l) >> 15, cr = (c[1] * cd_vol_r) >> 15;
                l += cl;
                r += cr;
                if (TAP && f < tap_n) {
                    tap[f].cd_l = cl;
                    tap[f].cd_r = cr;
                }
                s_spu.cd_read_pos = s_spu.cd_read_pos + 1 == SPU_CD_RING_FRAMES ? 0 : s_spu.cd_read_pos + 1;
                s_spu.cd_frame_count--;
            } else if (s_spu.cd_ever_pushed) {
                s_spu.cd_underflow_frames++;
            }
        }
        i32 ol = clamp16_64((l * main_l) >> 14);
        i32 or_ = clamp16_64((r * main_r) >> 14);
        out[2 * f] = (i16)ol;
        out[2 * f + 1] = (i16)or_;
        u32 al = (u32)(ol < 0 ? -ol : ol), ar = (u32)(or_ < 0 ? -or_ : or_);
        u32 m = al > ar ? al : ar;
        nonzero += (ol | or_) != 0;
        if (m > peak) peak = m;
    }
    s_spu.nonzero_frames += nonzero;
    return peak;
}

void spu_render(i16 *out, int frames) {
    if (!out || frames <= 0) return;
    // The shadow's tap takes the first chunk.
    const int tap_n = spu_shadow_enabled() ? (frames < SPU_RENDER_MAX_FRAMES ? frames : SPU_RENDER_MAX_FRAMES) : 0;
    if (tap_n) std::memset(s_tap, 0, (size_t)tap_n * sizeof *s_tap);
    s_tap_count = tap_n;
    u32 peak = 0;
    for (int done = 0; done < frames;) {
        int n = frames - done < SPU_RENDER_MAX_FRAMES ? frames - done : SPU_RENDER_MAX_FRAMES;
        u32 p = done == 0 && tap_n ? render_chunk<true>(out, n, s_tap, tap_n)
                                     : render_chunk<false>(out + 2 * done, n, nullptr, 0);
        if (p > peak) peak = p;
        audio_trace_pcm(AUDIO_TAP_SPU_DRY, s_spu.dry, n);
        done += n;
    }
    s_spu.rendered_frames += (u64)frames;
    s_spu.last_peak = peak;
    if (peak > s_spu.peak) s_spu.peak = peak;
    spu_shadow_process(out, frames);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, frames);
}

const SpuShadowTapFrame *spu_shadow_tap_buffer() { return s_tap; }

int spu_shadow_tap_count() { return s_tap_count; }

SpuShadowTapFrame *spu_shadow_tap_for_tests(int count) {
    s_tap_count = count < 0 ? 0 : count > SPU_RENDER_MAX_FRAMES ? SPU_RENDER_MAX_FRAMES : count;
    return s_tap;
}

// ---- registers and transfers -----------------------------------------------------

void spu_init() {
    std::memset(&s_spu, 0, sizeof s_spu);
    s_event_seq = 0;
    s_event_idx = 0;
    s_tap_count = 0;
    spu_shadow_reset();
}

// SPUSTAT: bits 0-5 the control register's mode bits, bit 7 its DMA bit (5), bit 8
// a DMA write and bit 9 a DMA read request by the transfer mode, bit 10 busy.
static u16 status_value() {
    const u16 control = s_spu.regs[REG_CONTROL];
    const u32 mode = (control >> 4) & 3;
    u16 st = (u16)(control & 0x3F);
    if (control & 0x20) st |= 0x80;
    if (mode == 2) st |= 0x100;
    if (mode == 3) st |= 0x200;
    if (psx_get_cycle_count() < s_spu.busy_until) st |= 0x400;
    return st;
}

// A transfer of n halfwords starts now or after the one in flight.
static void transfer_busy(u32 halfwords) {
    const u64 now = psx_get_cycle_count();
    s_spu.busy_until = (s_spu.busy_until > now ? s_spu.busy_until : now) + (u64)halfwords * SPU_HALFWORD_CYCLES;
}

static void recompute_volumes() {
    for (int v = 0; v < SPU_VOICES; v++)
        for (int side = 0; side < 2; side++) s_spu.voice_vol[v][side] = decode_volume(voice_reg(v, VREG_VOL_L + side));
    s_spu.main_vol[0] = decode_volume(s_spu.regs[REG_MAIN_VOL_L]);
    s_spu.main_vol[1] = decode_volume(s_spu.regs[REG_MAIN_VOL_R]);
}

// A volume register written in fixed mode sets its level; in sweep mode the
// level stays.
static void volume_written(i32 *level, u16 v) {
    if (!(v & 0x8000)) *level = decode_volume(v);
}

u16 spu_read(u32 addr) {
    u32 off = addr - 0x1F801C00u;
    if (addr < 0x1F801C00u || off >= 0x200) return 0;
    u32 k = off >> 1;
    switch (k) {
    case REG_STATUS: return status_value();
    case REG_ENDX_LO: return (u16)s_spu.endx_latch;
    case REG_ENDX_HI: return (u16)((s_spu.endx_latch >> 16) & 0xFF);
    default: break;
    }
    if (off < 0x180 && (k & 7) == VREG_ENV) return (u16)s_spu.voices[k >> 3].env_level;
    return s_spu.regs[k];
}

void spu_write(u32 addr, u32 value) {
    u32 off = addr - 0x1F801C00u;
    if (addr < 0x1F801C00u || off >= 0x200) return;
    u16 v = (u16)value;
    audio_trace_event(AUDIO_TRACE_SPU_REG_WRITE, (int)addr, v);
    u32 k = off >> 1;
    const u16 old = s_spu.regs[k];
    s_spu.regs[k] = v;
    if (off < 0x180 && (k & 7) == VREG_REPEAT) {
        s_spu.voices[k >> 3].repeat_addr = ((u32)v * 8) & 0x7FFF8;
        return;
    }
    if (off < 0x180 && (k & 7) <= VREG_VOL_R) {
        volume_written(&s_spu.voice_vol[k >> 3][k & 7], v);
        return;
    }
    switch (k) {
    case REG_MAIN_VOL_L:
    case REG_MAIN_VOL_R: volume_written(&s_spu.main_vol[k - REG_MAIN_VOL_L], v); break;
    case REG_CONTROL:
        // Entering manual-write mode sends what the FIFO holds.
        if (((v >> 4) & 3) == 1 && ((old >> 4) & 3) != 1 && s_spu.fifo_pending) {
            transfer_busy(s_spu.fifo_pending);
            s_spu.fifo_pending = 0;
        }
        break;
    case REG_KON_LO:
        s_spu.kon_latch = (s_spu.kon_latch & 0xFFFF0000u) | v;
        key_on(v);
        break;
    case REG_KON_HI:
        s_spu.kon_latch = (s_spu.kon_latch & 0xFFFFu) | ((u32)v << 16);
        key_on((u32)v << 16);
        break;
    case REG_KOFF_LO:
        s_spu.koff_latch = (s_spu.koff_latch & 0xFFFF0000u) | v;
        key_off(v);
        break;
    case REG_KOFF_HI:
        s_spu.koff_latch = (s_spu.koff_latch & 0xFFFFu) | ((u32)v << 16);
        key_off((u32)v << 16);
        break;
    case REG_TRANSFER_ADDR: s_spu.transfer_addr = ((u32)v * 8) & (SPU_RAM_BYTES - 1); break;
    case REG_TRANSFER_FIFO: {
        u32 a = s_spu.transfer_addr;
        if (a + 1 < SPU_RAM_BYTES) {
            s_spu.ram[a] = (u8)v;
            s_spu.ram[a + 1] = (u8)(v >> 8);
        }
        s_spu.transfer_addr = (a + 2) & (SPU_RAM_BYTES - 1);
        if (((s_spu.regs[REG_CONTROL] >> 4) & 3) == 1) transfer_busy(1);
        else if (s_spu.fifo_pending < SPU_FIFO_HALFWORDS) s_spu.fifo_pending++;
        break;
    }
    default: break;
    }
}

u32 spu_port_read(u32 addr, int width) {
    if (width == 4) return spu_read(addr) | (u32)spu_read(addr + 2) << 16;
    if (width == 2) return spu_read(addr);
    return (spu_read(addr & ~1u) >> (8 * (addr & 1))) & 0xFF;
}

void spu_port_write(u32 addr, u32 value, int width) {
    if (width == 4) {
        spu_write(addr, value & 0xFFFF);
        spu_write(addr + 2, value >> 16);
    } else if (width == 2 || !(addr & 1)) {
        spu_write(addr, value & 0xFFFF);
    }
}

void spu_dma_write(u32 word) {
    transfer_busy(2);
    u32 a = s_spu.transfer_addr;
    if (a + 3 < SPU_RAM_BYTES) {
        s_spu.ram[a] = (u8)word;
        s_spu.ram[a + 1] = (u8)(word >> 8);
        s_spu.ram[a + 2] = (u8)(word >> 16);
        s_spu.ram[a + 3] = (u8)(word >> 24);
    }
    s_spu.transfer_addr = (a + 4) & (SPU_RAM_BYTES - 1);
}

u32 spu_dma_read() {
    transfer_busy(2);
    u32 a = s_spu.transfer_addr;
    u32 w = 0;
    for (u32 i = 0; i < 4; i++) w |= (u32)s_spu.ram[(a + i) & (SPU_RAM_BYTES - 1)] << (8 * i);
    s_spu.transfer_addr = (a + 4) & (SPU_RAM_BYTES - 1);
    return w;
}

int spu_dma_ready() { return 1; }
u8 *spu_get_ram_ptr() { return s_spu.ram; }
u8 *spu_get_ram() { return s_spu.ram; }
int spu_get_ram_bytes() { return (int)SPU_RAM_BYTES; }

// ---- CD audio ring ---------------------------------------------------------------

void spu_cd_audio_push(const i16 *frames, int count) {
    if (!frames || count <= 0) return;
    const i16 *src = frames;
    u32 n = (u32)count;
    if (n > SPU_CD_RING_FRAMES) {
        s_spu.cd_overflow_frames += n - SPU_CD_RING_FRAMES;
        src += (size_t)(n - SPU_CD_RING_FRAMES) * 2;
        n = SPU_CD_RING_FRAMES;
    }
    if (s_spu.cd_frame_count + n > SPU_CD_RING_FRAMES) {
        u32 excess = s_spu.cd_frame_count + n - SPU_CD_RING_FRAMES;
        s_spu.cd_overflow_frames += excess;
        s_spu.cd_read_pos = (s_spu.cd_read_pos + excess) % SPU_CD_RING_FRAMES;
        s_spu.cd_frame_count -= excess;
    }
    u32 w = s_spu.cd_write_pos;
    u32 first = SPU_CD_RING_FRAMES - w < n ? SPU_CD_RING_FRAMES - w : n;
    std::memcpy(s_spu.cd_ring + (size_t)w * 2, src, (size_t)first * 4);
    std::memcpy(s_spu.cd_ring, src + (size_t)first * 2, (size_t)(n - first) * 4);
    s_spu.cd_write_pos = (w + n) % SPU_CD_RING_FRAMES;
    s_spu.cd_frame_count += n;
    s_spu.cd_push_frames += (u64)count;
    s_spu.cd_ever_pushed = 1;
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, count);
    audio_trace_event(AUDIO_TRACE_CD_PUSH, (int)(u32)psx_get_cycle_count(), s_spu.cd_frame_count);
}

void spu_cd_audio_reset() {
    std::memset(s_spu.cd_ring, 0, sizeof s_spu.cd_ring);
    s_spu.cd_read_pos = 0;
    s_spu.cd_write_pos = 0;
    s_spu.cd_frame_count = 0;
    s_spu.cd_push_frames = 0;
    s_spu.cd_overflow_frames = 0;
    s_spu.cd_underflow_frames = 0;
}

// ---- snapshot --------------------------------------------------------------------

static constexpr int SNAP_VOICE_BYTES = 100;
static constexpr int SNAP_TAIL = 512 + SPU_VOICES * SNAP_VOICE_BYTES;

template <typename T>
static inline void put(u8 *p, T v) {
    std::memcpy(p, &v, sizeof v);  // the host is little-endian, as the block is
}

template <typename T>
static inline T get(const u8 *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int spu_snapshot_bytes() { return SPU_SNAPSHOT_BYTES; }

void spu_snapshot_write(u8 *out) {
    if (!out) return;
    std::memset(out, 0, SPU_SNAPSHOT_BYTES);
    for (int k = 0; k < 256; k++) put<u16>(out + 2 * k, s_spu.regs[k]);
    for (int i = 0; i < SPU_VOICES; i++) {
        const SpuVoice &v = s_spu.voices[i];
        u8 *p = out + 512 + i * SNAP_VOICE_BYTES;
        put<i32>(p + 0, v.active);
        put<u32>(p + 4, v.cur_addr);
        put<u32>(p + 8, v.repeat_addr);
        for (int j = 0; j < 28; j++) put<i16>(p + 12 + 2 * j, v.buf[3 + j]);
        for (int j = 0; j < 3; j++) put<i16>(p + 68 + 2 * j, v.buf[j]);
        put<u32>(p + 76, v.sample_idx);
        put<u32>(p + 80, v.pitch_counter);
        put<i16>(p + 84, v.hist0);
        put<i16>(p + 86, v.hist1);
        p[88] = v.flags;
        put<u16>(p + 90, (u16)v.env_level);
        put<i32>(p + 92, v.env_counter);
        p[96] = v.env_phase;
    }
    put<u32>(out + SNAP_TAIL + 0, s_spu.transfer_addr);
    put<u32>(out + SNAP_TAIL + 4, s_spu.key_on_count);
    put<u32>(out + SNAP_TAIL + 8, s_spu.endx_latch);
    put<u32>(out + SNAP_TAIL + 12, s_spu.kon_latch);
    put<u32>(out + SNAP_TAIL + 16, s_spu.koff_latch);
}

// A block whose voice state could not have been written by this module (sample
// index past 28, unknown envelope phase, level or counter out of range) is
// refused; addresses are masked into sound RAM.
int spu_snapshot_read(const u8 *in, int size) {
    if (!in || size != SPU_SNAPSHOT_BYTES) return 0;
    SpuVoice voices[SPU_VOICES];
    std::memset(voices, 0, sizeof voices);
    for (int i = 0; i < SPU_VOICES; i++) {
        SpuVoice &v = voices[i];
        const u8 *p = in + 512 + i * SNAP_VOICE_BYTES;
        u32 idx = get<u32>(p + 76);
        u8 phase = p[96];
        i32 level = get<i16>(p + 90);
        i32 counter = get<i32>(p + 92);
        if (idx > 28 || phase > ENV_RELEASE || level < 0 || counter < 0 || counter > 0x7FFF) return 0;
        v.active = get<i32>(p + 0) != 0;
        v.cur_addr = get<u32>(p + 4) & (SPU_RAM_BYTES - 1);
        v.repeat_addr = get<u32>(p + 8) & (SPU_RAM_BYTES - 1);
        for (int j = 0; j < 28; j++) v.buf[3 + j] = get<i16>(p + 12 + 2 * j);
        for (int j = 0; j < 3; j++) v.buf[j] = get<i16>(p + 68 + 2 * j);
        v.sample_idx = idx;
        v.pitch_counter = get<u32>(p + 80);
        v.hist0 = get<i16>(p + 84);
        v.hist1 = get<i16>(p + 86);
        v.flags = p[88];
        v.env_level = level;
        v.env_counter = counter;
        v.env_phase = phase;
    }
    for (int k = 0; k < 256; k++) s_spu.regs[k] = get<u16>(in + 2 * k);
    recompute_volumes();
    s_spu.fifo_pending = 0;
    s_spu.busy_until = 0;
    std::memcpy(s_spu.voices, voices, sizeof voices);
    s_spu.transfer_addr = get<u32>(in + SNAP_TAIL + 0) & (SPU_RAM_BYTES - 1);
    s_spu.key_on_count = get<u32>(in + SNAP_TAIL + 4);
    s_spu.endx_latch = get<u32>(in + SNAP_TAIL + 8) & 0xFFFFFF;
    s_spu.kon_latch = get<u32>(in + SNAP_TAIL + 12);
    s_spu.koff_latch = get<u32>(in + SNAP_TAIL + 16);
    return 1;
}

// ---- diagnostics -----------------------------------------------------------------

void spu_debug_info(SpuDebugInfo *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->control = s_spu.regs[REG_CONTROL];
    out->active_mask = active_mask();
    out->main_vol_l = (u16)s_spu.main_vol[0];
    out->main_vol_r = (u16)s_spu.main_vol[1];
    out->cd_vol_l = s_spu.regs[REG_CD_VOL_L];
    out->cd_vol_r = s_spu.regs[REG_CD_VOL_R];
    out->key_on_count = s_spu.key_on_count;
    out->rendered_frames = s_spu.rendered_frames;
    out->nonzero_frames = s_spu.nonzero_frames;
    out->last_peak = s_spu.last_peak;
    out->peak = s_spu.peak;
    out->cd_fill = s_spu.cd_frame_count;
    out->cd_push_frames = s_spu.cd_push_frames;
    out->cd_overflow_frames = s_spu.cd_overflow_frames;
    out->cd_underflow_frames = s_spu.cd_underflow_frames;
}

void spu_get_voice_state(u32 voice, SpuVoiceState *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (voice >= (u32)SPU_VOICES) return;
    const SpuVoice &v = s_spu.voices[voice];
    out->active = v.active;
    for (u32 r = 0; r < 6; r++) out->regs[r] = voice_reg((int)voice, r);
    out->repeat_reg = voice_reg((int)voice, VREG_REPEAT);
    out->cur_addr = v.cur_addr;
    out->repeat_addr = v.repeat_addr;
    out->flags = v.flags;
    out->sample_idx = (u8)v.sample_idx;
    out->pitch_counter = (u16)v.pitch_counter;
    out->env_level = (u16)v.env_level;
    out->env_phase = v.env_phase;
}

static u32 reg_pair24(u32 lo) { return ((u32)s_spu.regs[lo] | ((u32)s_spu.regs[lo + 1] << 16)) & 0xFFFFFF; }

void spu_get_global_state(SpuGlobalState *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->control = s_spu.regs[REG_CONTROL];
    out->main_vol_l = s_spu.regs[REG_MAIN_VOL_L];
    out->main_vol_r = s_spu.regs[REG_MAIN_VOL_R];
    out->kon = s_spu.kon_latch & 0xFFFFFF;
    out->koff = s_spu.koff_latch & 0xFFFFFF;
    out->pmon = reg_pair24(REG_PMON_LO);
    out->non = reg_pair24(REG_NON_LO);
    out->eon = reg_pair24(REG_EON_LO);
    out->endx = s_spu.endx_latch & 0xFFFFFF;
    out->active_mask = active_mask();
}

u32 spu_ram_peek(u32 address, u8 *dst, u32 length) {
    if (!dst || address >= SPU_RAM_BYTES) return 0;
    u32 n = SPU_RAM_BYTES - address < length ? SPU_RAM_BYTES - address : length;
    std::memcpy(dst, s_spu.ram + address, n);
    return n;
}

u64 spu_event_total() { return s_event_seq; }

u32 spu_event_get(SpuEvent *out, u32 max) {
    u64 total = s_event_seq;
    if (!out || max == 0 || total == 0 || !s_events) return 0;
    u64 n = total < SPU_EVENT_RING ? total : SPU_EVENT_RING;
    if (n > max) n = max;
    for (u64 i = 0; i < n; i++) out[i] = s_events[(total - n + i) & (SPU_EVENT_RING - 1)];
    return (u32)n;
}

void spu_event_reset() {
    s_event_seq = 0;
    s_event_idx = 0;
}
