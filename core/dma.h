// DMA controller: seven channels' MADR/BCR/CHCR, DPCR and DICR at 0x1F801080.
// Channels: 0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 parallel port (not
// emulated), 6 ordering-table clear.
#pragma once

#include "core/psx_types.h"

inline constexpr int DMA_CHANNELS = 7;
inline constexpr int DMA_SNAPSHOT_BYTES = 236;
inline constexpr u32 DMA_TRACE_SIZE = 16384u;
inline constexpr u32 DMA_CDROM_HISTORY_SIZE = 8192u;
inline constexpr u32 CD_DMA_LOG_SIZE = 65536u;
inline constexpr u32 DMA_LINKED_LIST_MAX_NODES = 0x40001u;

// Start-up: registers, transfers and delayed completions cleared, DPCR
// 0x07654321; the trace and the CD-ROM DMA history are emptied (the CD read log
// is kept).
void dma_init();

// Registers (routed here by the memory map).
u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
// Byte and half-word stores: only the bits in mask change.
void dma_write_masked(u32 address, u32 value, u32 mask);
u32 dma_get_dicr();  // with the computed master flag in bit 31
u32 dma_get_dpcr();

// Time interface for the cycle module: when the DMA next needs servicing, the
// nearest completion that can reach interrupt line 3 (all channels, or only
// those DICR lets through, for the idle skip), and stepping by n cycles.
u32 dma_cycles_to_internal_event();
u32 dma_cycles_to_irq(u32 i_mask);
u32 dma_cycles_to_deliverable_irq(u32 i_mask);
void dma_advance(u32 cycles);

// 1 while a CD-ROM to RAM transfer is running (started and enabled).
int dma_cdrom_transfer_active();

// Set while a channel moves words; read by the memory map's store hooks.
extern i32 g_dma_exec_depth;
extern i32 g_dma_cur_ch;  // -1 when no channel is moving words
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
extern u32 g_dma_initiator_pc;

// Snapshot block (236 bytes, little-endian). The reader returns 1 after
// restoring, 0 (nothing changed) for a wrong size or a block this module could
// not have written.
int dma_snapshot_bytes();
void dma_snapshot_write(u8 *out);
int dma_snapshot_read(const u8 *in, int size);

// Diagnostics (debug server). Every ring record starts with its sequence
// number; a slot is valid while it holds the sequence sought. The rings are
// allocated on first use: until then the getters hand out a null pointer.
struct DmaTraceRecord {
    u64 seq;
    u32 frame;     // low 32 bits of the global frame counter
    u32 kind;      // 'S' start, 'W' DICR write, 'C' completion
    u32 ch;        // 0xFFFFFFFF for a DICR write
    u32 words;
    u32 reg_addr;  // reg_addr, value and mask: 'W' only
    u32 value;
    u32 mask;
    u32 madr, bcr, chcr;  // of the channel when recorded
    u32 dpcr;
    u32 dicr_before, dicr_after;  // with the computed bit 31
    u32 i_stat_before, i_stat_after;
    u32 func;  // guest function being executed
    u32 pc;    // last guest store pc
};

struct DmaCdromHistoryRecord {
    u64 seq;
    u32 frame_start, frame_end;
    u32 start_addr, final_addr;
    u32 requested_words, moved_words;
    u32 bcr, chcr, dpcr;
    u32 dicr_start, dicr_end;
    u32 i_stat_start, i_stat_end;
    u32 func, pc;
    i32 lba;
    u32 sector_size;
    u32 sector_read_pos_start, sector_read_pos_end;
    u32 mode;
    u32 sector_available_start, sector_available_end;
    u8 completed;    // 0 when cancelled
    u8 first_count;  // words held in first_words / last_words (at most 16)
    u8 last_count;
    u8 zero;
    u32 first_words[16];
    u32 last_words[16];  // oldest first
};

struct DmaDebugChannel {
    u32 madr, bcr, chcr;
    u32 active;  // asynchronous transfer in progress (channels 0, 1, 3)
    u32 total_words;
    u32 remaining_words;
    u32 cycles_accum;  // cycle credit
    u32 delayed_pending;
    u32 delayed_words;
    u32 delayed_cycles;
    u32 initiator_pc;
};

struct DmaDebugState {
    u32 dpcr;
    u32 dicr;  // computed bit 31
    u32 mdec_in_started;
    u32 mdec_out_started;
    u32 cdrom_start_addr;
    DmaDebugChannel ch[DMA_CHANNELS];
};

u64 dma_debug_get_trace(const DmaTraceRecord **out);
void dma_debug_clear_trace();
u64 dma_debug_get_cdrom_history(const DmaCdromHistoryRecord **out);
void dma_debug_clear_cdrom_history();
void dma_debug_get_state(DmaDebugState *out);
// CD read log: one entry per completed forward CD-ROM transfer below 0x1C0000
// whose LBA is known. An index not yet written or older than the newest 65,536
// sets *lba to 0xFFFFFFFF and fills nothing else.
u32 cd_dma_log_get_total();
void cd_dma_log_get_entry(u32 index, u32 *lba, u32 *address, u32 *bytes);

// The CD-ROM controller's state a transfer history record keeps.
struct DmaCdromState {
    i32 lba;  // of the last sector read
    u32 sector_size, sector_read_pos, sector_available;
    u32 mode;
};

// The devices behind the channels. The DMA controller names no device: the
// machine's assembly (frontend/machine.cpp) hands it this table at start-up, and
// a test may hand it recording fakes. The table is copied; an entry left null,
// like a table never set, is a channel with nothing attached: no data, no room,
// never ready, no notes. Channel 6 (the ordering-table clear) needs no device.
struct DmaDeviceOps {
    // Channels 0 and 1: the MDEC takes a word while write-ready and gives one
    // while read-ready; the debug notes mark each transfer's start and end.
    void (*mdec_dma_write_word)(u32 word);
    u32 (*mdec_dma_read_word)();
    int (*mdec_dma_write_ready)();
    int (*mdec_dma_read_ready)();
    void (*mdec_debug_dma_in_start)(u32 address, u32 words);
    void (*mdec_debug_dma_in_end)(u32 address, u32 words);
    void (*mdec_debug_dma_out_start)(u32 address, u32 words);
    void (*mdec_debug_dma_out_end)(u32 address, u32 words);
    // Channel 2: the GPU.
    void (*gpu_set_gp0_source)(u32 address);
    void (*gpu_write_gp0)(u32 word);
    u32 (*gpu_read_gpuread)();
    void (*gpu_ws_begin_linked_list)();
    // Words written to GP0 from now on arrive at this cycle (0: as they are
    // written); the cycle from which the GPU takes the next DMA block.
    void (*gpu_set_gp0_time)(u64 cycle);
    u64 (*gpu_dma_ready_at)();
    // Channel 4: the SPU; the audio trace's note of a transfer to it (word
    // count, start address in RAM).
    void (*spu_dma_write)(u32 word);
    u32 (*spu_dma_read)();
    void (*spu_dma_write_traced)(u32 words, u32 address);
    // Channel 3: the CD-ROM controller's data FIFO (a sector's words, whether
    // a word is there, the next word, the last Setloc's LBA or -1) and its
    // state for the transfer history.
    int (*cdrom_dma_sector_word_count)();
    int (*cdrom_dma_ready)();
    u32 (*cdrom_dma_read)();
    int (*cdrom_get_setloc_lba)();
    void (*cdrom_dma_state)(DmaCdromState *out);
    // Overlay capture of CD-ROM transfers into the code area: before the
    // first word, and once the transfer has completed.
    void (*overlay_capture_before_dma)(u32 address, u32 bytes);
    void (*overlay_capture_on_dma)(u32 address, u32 bytes, const u8 *ram);
};
void dma_set_device_ops(const DmaDeviceOps *ops);  // null: nothing attached
// The table in use (null entries replaced), so a test can put it back.
DmaDeviceOps dma_get_device_ops();
// Test support: dma_init, and the CD read log and the once-only warnings
// emptied as well (the device table stays).
void dma_reset_for_tests();
