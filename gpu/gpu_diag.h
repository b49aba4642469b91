// GPU diagnostics: always-on records of what the guest sent to the GPU, read by
// the debug server's commands. A ring of every executed GP0 command with the
// guest context that issued it (storage allocated at the first record), the
// opcode histogram and category counters, the first 128 CPU-to-VRAM and first
// 32 VRAM-to-CPU transfers, an on-demand capture of shaded quads, and the
// texture-correction hit count. The co-simulation block and text of the
// register state live with the registers (gpu/gpu.h).
//
// Written by the GP0 processor (gpu/gpu.cpp) on the emulation thread; read on
// the same thread. No locks. Nothing is reset for the life of the process
// except by the test-support reset below.
#pragma once

#include "core/psx_types.h"

// One executed GP0 command.
struct __attribute__((packed)) Gp0RingEntry {
    u32 frame;        // low 32 bits of the host frame counter
    u32 seq;          // low 32 bits of the record's sequence number
    u32 source_addr;  // where the command's first word came from
    u32 last_store_pc;
    u32 function;     // guest function being executed
    u32 ra;
    u8 opcode;
    u8 word_count;  // the command's length, 255 when 256 or more
    u16 zero;
    u32 words[12];  // the first min(word_count, 12) words, the rest 0
    u32 stack_ra[6];  // opcode 0x80: candidate return addresses found on the guest stack
    u32 sp;           // opcode 0x80: the guest stack pointer
};
static_assert(sizeof(Gp0RingEntry) == 104);

// One shaded quad as drawn: final coordinates, 24-bit vertex colours.
struct GpuShadedQuadCapture {
    i32 x[4], y[4];
    u32 color[4];
};

// ---- recorders (the GP0 processor) --------------------------------------------------
void gpu_diag_count_write();
void gpu_diag_record_command(const u32 *words, int count, u32 source);  // also counts the opcode
void gpu_diag_upload_begin(int x, int y, int w, int h);
void gpu_diag_upload_word(u32 word);
void gpu_diag_download_begin(int x, int y, int w, int h);
void gpu_diag_download_result(u32 word, int read_ended);
void gpu_diag_shaded_quad(const i32 *x, const i32 *y, const u32 *color);

// ---- GP0 ring -------------------------------------------------------------------------
u64 gpu_gp0_ring_total();
int gpu_gp0_ring_capacity();
int gpu_gp0_ring_max_words();
// Frames of the oldest and newest records kept (0 and 0 without records).
void gpu_gp0_ring_frame_span(u32 *first, u32 *last);
// Copies, oldest first, up to max whole records of the frame; the count copied.
int gpu_gp0_ring_dump_frame(u32 frame, Gp0RingEntry *out, int max);

// ---- counters -------------------------------------------------------------------------
u32 gpu_get_opcode_count(u8 opcode);
u64 gpu_get_gp0_count();  // every GP0 word written
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy);

// ---- transfer histories (index valid: 1 and the outputs written; else 0) -------------
int gpu_get_a0_count();
int gpu_get_a0_history(int i, int *x, int *y, int *w, int *h, u32 *word0, u32 *word1, int *words);
int gpu_get_a0_extra(int i, u32 *function, u32 *r29, u32 *r31, u32 *r17, u32 stack[10]);
int gpu_get_a0_src(int i, u32 *r18, u32 *r4, u32 *r5, u32 *frame);
int gpu_get_c0_count();
int gpu_get_c0_history(int i, int *x, int *y, int *w, int *h, u32 *function, u32 *r29, u32 *r17, u32 *word0,
                       u32 *word1, int *words);

// ---- shaded-quad capture ----------------------------------------------------------------
void gpu_arm_shaded_quad_capture();
// Disarms; *out (when not null) gets the buffer; returns the entries held (0-32).
int gpu_get_shaded_quad_capture(GpuShadedQuadCapture **out);

// Triangles drawn with perspective weights (texture correction).
u32 gpu_texture_correction_hits();

// Test support: every record, counter and history back to the start of the run
// (ring storage released), and the GP0 ring limited to the first n slots (a
// power of two; 0 restores the full size).
void gpu_diag_reset_for_tests(u32 ring_slots);
