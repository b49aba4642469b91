// MDEC motion decoder at 0x1F801820 (MDEC0: command/parameters, output) and
// 0x1F801824 (MDEC1: control, status), fed by DMA channel 0, drained by channel 1.
#pragma once

#include "core/psx_types.h"

// Start-up: clears the decoder and its trace ring; quantisation tables become
// all 1.
void mdec_init();

// Save-state block (section 15): the decoder's registers, tables, the
// parameters being collected and the output not yet read; its size follows
// the last two (at most MDEC_SNAPSHOT_MAX_BYTES; -1 from the size query when
// more output is pending than that). A read accepts only a block this decoder
// could have written, of exactly the size its counts give, and changes nothing
// otherwise.
inline constexpr u32 MDEC_SNAPSHOT_FIXED_BYTES = 324;
inline constexpr u64 MDEC_SNAPSHOT_MAX_BYTES = MDEC_SNAPSHOT_FIXED_BYTES + 4ull * 0xFFFF + 256ull * 0xFFFF + 768;
int mdec_snapshot_bytes();
void mdec_snapshot_write(u8 *out);
int mdec_snapshot_read(const u8 *in, int size);

// Ports, dispatched by the memory map (address & 7: 0 = MDEC0, else MDEC1).
u32 mdec_read(u32 address);
void mdec_write(u32 address, u32 value);
// The ports the memory map maps over 0x1F801820-0x1F801827, on the CPU's 32-bit
// bus: a half or byte read is its lane of the word; a half or byte store
// latches the whole register shifted into its lane.
u32 mdec_port_read(u32 address, int width);
void mdec_port_write(u32 address, u32 value, int width);

// DMA channel 0 (input) and channel 1 (output): one word each, and whether a word
// may move now.
void mdec_dma_write_word(u32 word);
u32 mdec_dma_read_word();
int mdec_dma_write_ready();
int mdec_dma_read_ready();

// Video activity: decode commands executed, and whether a colour decode ran within
// the last `frames` frames.
extern u32 g_mdec_decode_count;
int mdec_get_decode_count();
int mdec_recently_active(u32 frames);

// Diagnostics read by the debug server.
inline constexpr u32 MDEC_TRACE_SIZE = 4096u;

enum MdecTraceKind : u32 {
    MDEC_TRACE_RESET = 1,
    MDEC_TRACE_CTRL_WRITE = 2,
    MDEC_TRACE_CMD_BEGIN = 3,
    MDEC_TRACE_CMD_DONE = 4,
    MDEC_TRACE_DECODE_DONE = 5,
    MDEC_TRACE_DMA_IN_START = 6,
    MDEC_TRACE_DMA_IN_END = 7,
    MDEC_TRACE_DMA_OUT_START = 8,
    MDEC_TRACE_DMA_OUT_END = 9,
    MDEC_TRACE_OUTPUT_DRAINED = 10,
    MDEC_TRACE_READ_UNDERFLOW = 11,
};

struct MdecTraceEvent {
    u64 seq;
    u32 frame;  // low 32 bits of the global frame counter
    u32 kind;   // MdecTraceKind
    u32 value;
    u32 command;
    u32 input_count;
    u32 expected_halfwords;
    u32 output_size;
    u32 output_pos;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 dma_read_underflows;
};

struct MdecDebugState {
    u32 command;
    u32 expected_halfwords;
    u32 input_count;
    u32 output_size;
    u32 output_pos;
    u32 output_depth;
    u32 output_signed;
    u32 output_bit15;
    u32 busy;
    u32 input_full;
    u32 enable_dma_in;
    u32 enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 decode_input_pos;
    u32 decode_input_end;
    u32 dma_in_words;
    u32 dma_out_words;
    u32 dma_read_underflows;
};

void mdec_debug_get_state(MdecDebugState *out);
u64 mdec_debug_get_event_total();
// Copies events with sequence numbers in [from, to) still in the ring, oldest first.
u32 mdec_debug_copy_events(u64 from, u64 to, MdecTraceEvent *out, u32 max);
void mdec_debug_clear();

// Called by the DMA controller at the start and end of each channel 0 / 1 transfer.
void mdec_debug_dma_in_start(u32 address, u32 words);
void mdec_debug_dma_in_end(u32 address, u32 words);
void mdec_debug_dma_out_start(u32 address, u32 words);
void mdec_debug_dma_out_end(u32 address, u32 words);
