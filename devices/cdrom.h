// CD-ROM controller at 0x1F801800-0x1F801803 (index-banked).
#pragma once

#include "core/psx_types.h"

// The controller's state as the diagnostics copy it.
struct CdromDebugSnapshot {
    u64 trace_seq;
    u8 index, status, request, irq_enable, irq_flag, mode;
    u8 seek_minute, seek_second, seek_sector;
    u8 pending_command;  // second response still to come
    u8 queued_command, queued, queued_param_count;
    u8 zero0[3];
    i32 image_open;
    i32 param_count;
    i32 response_read_pos;
    i32 response_count;
    i32 data_read_pos;
    i32 data_available;
    i32 data_size;
    i32 reading;
    i32 read_minute, read_second, read_sector;
    u8 read_command, filter_file, filter_channel, muted;
    i32 read_delay;
    i32 second_response_armed;
    i32 second_response_delay;
    i32 second_response_stage;
    u32 i_stat;
    i32 last_lba;
    i32 last_sector_bytes;
    u32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_raw;
    u8 zero1[22];
    u64 int1_held;
    u64 int1_lost;
    u8 int1_held_now;
    u8 zero2[7];
};
static_assert(sizeof(CdromDebugSnapshot) == 152);

// Registers.
u8 cdrom_read(u32 addr);
void cdrom_write(u32 addr, u32 value);

// Time.
u32 cdrom_cycles_to_irq(u32 i_mask);
void cdrom_advance(u32 n);

// Data path for DMA channel 3.
int cdrom_dma_sector_word_count();
int cdrom_dma_ready();
u32 cdrom_dma_read();

// Queries and notifications.
int cdrom_get_setloc_lba();
CdromDebugSnapshot *cdrom_debug_snapshot(CdromDebugSnapshot *out);
void cdrom_notify_game_started();

// Snapshot block (4,921 bytes).
int cdrom_snapshot_bytes();
void cdrom_snapshot_write(u8 *out);
int cdrom_snapshot_read(const u8 *in, int size);
