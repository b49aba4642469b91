// Sound processing unit: registers at 0x1F801C00-0x1F801DFF, 512 KiB sound RAM,
// 24 ADPCM voices rendered on demand, and the ring through which the CD-ROM hands
// decoded CD audio to the mixer.
#pragma once

#include "core/psx_types.h"

inline constexpr u32 SPU_RAM_BYTES = 524288u;
inline constexpr int SPU_VOICES = 24;
inline constexpr u32 SPU_CD_RING_FRAMES = 352800u;  // 8 s at 44,100 Hz
inline constexpr int SPU_SNAPSHOT_BYTES = 2932;
inline constexpr u32 SPU_EVENT_RING = 1048576u;
inline constexpr u32 SPU_CYCLES_PER_FRAME = 768u;  // one output frame per 768 CPU cycles
inline constexpr int SPU_RENDER_MAX_FRAMES = 2048;

// The 512-entry 4-tap interpolation table of the console's SPU.
extern const i16 spu_gauss_table[512];

// SPU event kinds.
enum : u8 { SPU_EVENT_KEY_ON = 1, SPU_EVENT_KEY_OFF = 2, SPU_EVENT_END_STOP = 3, SPU_EVENT_END_LOOP = 4 };

struct SpuEvent {
    u64 seq;
    u32 frame;  // global frame counter (low 32 bits)
    u8 kind;
    u8 voice;
    u16 pitch;
    u32 address;  // start (key on), current (key off), repeat (end, loop)
    u16 adsr_lo;
    u16 adsr_hi;
    u16 vol_l;
    u16 vol_r;
    u32 zero;
};
static_assert(sizeof(SpuEvent) == 32);

struct SpuDebugInfo {
    u32 control;
    u32 active_mask;
    u16 main_vol_l;  // decoded, negative as two's complement
    u16 main_vol_r;
    u16 cd_vol_l;    // raw
    u16 cd_vol_r;
    u32 key_on_count;
    u32 zero0;
    u64 rendered_frames;
    u64 nonzero_frames;
    u32 last_peak;
    u32 peak;
    u32 cd_fill;
    u32 zero1;
    u64 cd_push_frames;
    u64 cd_overflow_frames;
    u64 cd_underflow_frames;
};

struct SpuVoiceState {
    i32 active;
    u16 regs[6];  // volume left, volume right, pitch, start, ADSR low, ADSR high
    u16 repeat_reg;
    u16 zero;
    u32 cur_addr;
    u32 repeat_addr;
    u8 flags;
    u8 sample_idx;
    u16 pitch_counter;  // low 16 bits
    u16 env_level;
    u8 env_phase;
};

struct SpuGlobalState {
    u16 control;
    u16 main_vol_l;  // raw
    u16 main_vol_r;
    u16 zero;
    u32 kon;   // 24 bits each
    u32 koff;
    u32 pmon;
    u32 non;
    u32 eon;
    u32 endx;
    u32 active_mask;
};

// The float shadow's tap (devices/spu_shadow): what the integer mix used for
// each output frame of the current render call, its first 2,048 frames, filled
// while the shadow is on. Per voice: the block samples at the play index - 1,
// index, + 1 and + 2 (each kept within 0-27 of the current block), the pitch
// counter's fraction, the envelope level the output was scaled by, the decoded
// volumes, and 1 when the voice played; per frame: the decoded main volumes,
// 1 when the SPU was on, and the CD audio frame as the mix added it (after the
// CD volume, before the main volume).
struct SpuShadowTapVoice {
    i16 samples[4];
    float frac;
    u16 envelope;
    i16 vol_l;
    i16 vol_r;
    u8 valid;
    u8 zero;
};
static_assert(sizeof(SpuShadowTapVoice) == 20);

struct SpuShadowTapFrame {
    SpuShadowTapVoice voices[SPU_VOICES];
    i16 main_vol_l;
    i16 main_vol_r;
    u32 spu_on;
    i32 cd_l;
    i32 cd_r;
};
static_assert(sizeof(SpuShadowTapFrame) == 496);

const SpuShadowTapFrame *spu_shadow_tap_buffer();
int spu_shadow_tap_count();
// Test support: the tap to fill by hand, holding count frames (0-2,048).
SpuShadowTapFrame *spu_shadow_tap_for_tests(int count);

// Start-up: clears sound RAM, registers, voices, latches, statistics, the event
// ring and the CD ring, and resets the float shadow.
void spu_init();

// Registers (16-bit; the memory map routes the SPU window here).
u16 spu_read(u32 addr);
void spu_write(u32 addr, u32 value);
// The ports the memory map maps over 0x1F801C00-0x1F801FFF. The bus is 16 bits
// wide: a word is two halfword transactions; a byte read is its lane of the
// halfword; a byte store writes its whole halfword when it addresses the low
// byte and nothing when it addresses the high one.
u32 spu_port_read(u32 addr, int width);
void spu_port_write(u32 addr, u32 value, int width);

// DMA channel 4 and sound RAM.
void spu_dma_write(u32 word);
int spu_dma_ready();
// The next word of sound RAM at the transfer address, which advances by 4 (the
// SPU-to-RAM direction of DMA channel 4).
u32 spu_dma_read();
u8 *spu_get_ram_ptr();
u8 *spu_get_ram();
int spu_get_ram_bytes();

// Mixer: writes `frames` interleaved signed 16-bit stereo frames at 44,100 Hz.
void spu_render(i16 *out, int frames);

// CD audio ring, filled by the CD-ROM (44,100 Hz stereo frames).
void spu_cd_audio_push(const i16 *frames, int count);
void spu_cd_audio_reset();

// Snapshot block (2,932 bytes; sound RAM is its own save-state section).
int spu_snapshot_bytes();
void spu_snapshot_write(u8 *out);
int spu_snapshot_read(const u8 *in, int size);

// Diagnostics (debug server).
void spu_debug_info(SpuDebugInfo *out);
void spu_get_voice_state(u32 voice, SpuVoiceState *out);
void spu_get_global_state(SpuGlobalState *out);
u32 spu_ram_peek(u32 address, u8 *dst, u32 length);
u64 spu_event_total();
u32 spu_event_get(SpuEvent *out, u32 max);
void spu_event_reset();
