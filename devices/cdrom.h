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

// Start-up: resets the controller and, for a non-null path, opens the disc image
// (kept for the whole run; a failed open leaves no disc and an open shell).
void cdrom_init(const char *path);
// Test support: the controller as at process start: no disc (an open image is
// closed), statistics, region, volume staging, the speed settings and the
// CD audio state back to their start values.
void cdrom_reset_for_tests();

// Time.
u32 cdrom_cycles_to_irq(u32 i_mask);
void cdrom_advance(u32 n);
void cdrom_tick();  // one millisecond

// Data path for DMA channel 3.
int cdrom_dma_sector_word_count();
int cdrom_dma_ready();
u32 cdrom_dma_read();

// Queries and notifications.
int cdrom_get_setloc_lba();
int cdrom_load_in_progress();  // reading, or a data sector within the last 30 frames
int cdrom_data_read_active();  // reading and no XA stream playing
u64 cdrom_get_dataready_fires();
CdromDebugSnapshot *cdrom_debug_snapshot(CdromDebugSnapshot *out);
void cdrom_notify_game_started();
// Forced re-insert (a host hotkey): the read and CD audio stop, the CD audio ring
// empties, the held INT1 and the response FIFO are dropped and INT3 is set with
// no response bytes; a queued command stays queued.
void debug_force_cd_reinsert();

// Disc speed: the divisor in force (1 native, 2, 4, or 0 for a fixed number of
// sectors per video frame), the configured one that game start puts in force,
// and that number of sectors per frame.
extern i32 g_disc_speed_divisor;
extern i32 g_game_divisor;
extern i32 g_instant_max_per_frame;
// Start-up setters of the same: the configured divisor (0 instant, 1, 2 or 4),
// the instant budget (clamped to 1-4,096) and its reader.
void cdrom_set_game_speed(int divisor);
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate();
// Warm CD routes: a known sequence of sectors streamed ahead when the guest
// reads arm_lba (rate: sectors per frame).
void cdrom_register_warm_route(int arm_lba, const i32 *lbas, unsigned entries, int rate);

// Snapshot block (4,921 bytes). The reader returns 1 after restoring, 0 (nothing
// changed) for a wrong size or a block this module could not have written.
int cdrom_snapshot_bytes();
void cdrom_snapshot_write(u8 *out);
int cdrom_snapshot_read(const u8 *in, int size);
