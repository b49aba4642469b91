// CD-ROM controller at 0x1F801800-0x1F801803 (index-banked).
#pragma once

#include "core/psx_types.h"
#include "devices/cdrom_warm.h"  // warm CD routes, paced by this controller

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
// The ports the memory map maps over 0x1F801800-0x1F801803. The controller's
// bus is 8 bits wide and does not step the address: a half or word read is two
// or four byte reads of the same register, each landing in the next lane; a
// half store is lost, a word store passes the whole register.
u32 cdrom_port_read(u32 addr, int width);
void cdrom_port_write(u32 addr, u32 value, int width);

// Start-up: resets the controller and, for a non-null path, opens the disc image
// (kept for the whole run; a failed open leaves no disc and an open shell).
void cdrom_init(const char *path);
// Test support: the controller as at process start: no disc (an open image is
// closed), statistics, region, volume staging, the speed settings and the
// CD audio state back to their start values.
void cdrom_reset_for_tests();
// Console reset: the controller at its power-on state with the inserted disc,
// its region, the speed settings and the warm routes kept (none armed); the
// drive reads at its own speed until the game starts again.
void cdrom_reset();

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
// the instant budget (clamped to 1-4,096) and its reader; the divisor in force
// set directly.
void cdrom_set_game_speed(int divisor);
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate();
void cdrom_set_speed(int divisor);

// Load bursts: data sectors placed in the FIFO no more than 30 frames apart,
// with the pacing in force at the last one (a warm route's rate with divisor 0,
// else the instant budget and the divisor). The 128 newest are kept.
struct CdromBurst {
    u32 first_frame, last_frame;
    u64 first_tick, last_tick;  // host milliseconds
    u32 sectors;
    u32 rate;
    u32 divisor;
    u32 zero;
};
static_assert(sizeof(CdromBurst) == 40);
// Copies up to min(max, 128) bursts, newest first; the number copied.
int cdrom_get_bursts(CdromBurst *out, int max);
u32 cdrom_get_burst_total();  // bursts started so far

// Snapshot block (4,921 bytes). The reader returns 1 after restoring, 0 (nothing
// changed) for a wrong size or a block this module could not have written. A
// block of an earlier build (zeros where the head's flags and a waiting
// command's remaining time are kept) still loads.
int cdrom_snapshot_bytes();
void cdrom_snapshot_write(u8 *out);
int cdrom_snapshot_read(const u8 *in, int size);

// ---- diagnostics ------------------------------------------------------------------
// Four rings, written on the emulation thread as the controller works and read
// by the debug server on the same thread. Each record starts with its 64-bit
// sequence number (record n in slot n mod size), so a reader can tell a
// record from a reused slot. Storage is allocated at the first record; a ring
// never written costs nothing, and one whose allocation fails records nothing
// until an allocation succeeds.

// Trace ring (65,536 records): every register access, command, interrupt,
// sector and audio decision. Kinds: 'R'/'W' register read/write (address,
// value), 'C' command executed, 'Q' command queued, 'I' interrupt set (type),
// 'F' interrupt raised on line 2, 'f' interrupt set while masked (flag), 'N'
// start-up (1 when an image is open), 'S' sector taken (LBA), 's' sector not
// delivered as data, 'O' sector over unread data (read position), 'P' held
// INT1 replaced (last LBA), 'D' DMA word (with PSX_CD_DMA_TRACE), and the
// audio path's 'A', 'X' and 'a'.
struct CdromTraceRecord {
    u64 seq;
    u32 address;  // register accesses, else 0
    u32 value;
    u32 function;  // guest function being executed
    u32 last_store_pc;
    u32 frame;
    u32 i_stat;
    u8 kind, extra;
    u8 index, status, irq_enable, irq_flag;
    u8 param_count, response_read_pos, response_count;
    u8 data_available, request, mode;
    u8 pending_command, second_response_armed, reading, read_command;
    u32 data_read_pos, data_size;
    u32 second_response_delay, read_delay;
};
static_assert(sizeof(CdromTraceRecord) == 64);

// Command history (8,192 records): kind 'C' executed or 'Q' queued, the
// parameters, and the controller's state after the command.
struct CdromCommandRecord {
    u64 seq;
    u32 frame;
    u32 function;
    u32 last_store_pc;
    u32 i_stat;
    u8 kind, command, param_count;
    u8 params[16];
    u8 status, request, irq_enable, irq_flag, mode;
    u8 seek_minute, seek_second, seek_sector;
    u8 read_minute, read_second, read_sector;
    u8 read_command, reading, pending_command, second_response_armed;
    u8 queued_command, queued;
    u8 zero[4];
};
static_assert(sizeof(CdromCommandRecord) == 64);

// Sector history (8,192 records): every sector taken from the image.
struct CdromSectorRecord {
    u64 seq;
    i32 lba;
    i32 fifo_bytes;  // bytes placed in the data FIFO; 2,048 when not delivered as data
    u32 frame;
    u8 mode;         // mode register
    u8 raw_ok;       // the raw sector could be read
    u8 sector_mode;  // the sector's mode byte
    u8 xa_file, xa_channel, xa_submode, xa_coding;
    u8 delivered, to_audio, skipped;
    u16 preview_bytes;  // 128
    u8 preview[128];    // the FIFO contents when delivered, else the user data
};
static_assert(sizeof(CdromSectorRecord) == 160);

// Sector timing ring (4,096 records): one per sector that fell due in a read
// stream, updated when its INT1 is set ("armed") and reaches line 2 ("exposed").
enum : u8 {
    CDROM_TIMING_DATA = 0x01,
    CDROM_TIMING_DMA_REFILL = 0x02,
    CDROM_TIMING_HELD = 0x04,
    CDROM_TIMING_LOST = 0x08,
    CDROM_TIMING_ARMED = 0x10,
    CDROM_TIMING_EXPOSED = 0x20,
};
struct CdromTimingRecord {
    u64 seq;
    u64 scheduled_cycle;
    u64 handled_cycle;
    u64 armed_cycle;
    u64 exposed_cycle;
    u32 frame;
    i32 lba;
    u8 flags;
    u8 zero[7];
};
static_assert(sizeof(CdromTimingRecord) == 56);

// The ring's base (when out is not null; null before the first record) and
// its count of records ever written; the clears zero records and count.
u64 cdrom_debug_get_trace(const CdromTraceRecord **out);
void cdrom_debug_clear_trace();
u64 cdrom_debug_get_command_history(const CdromCommandRecord **out);
void cdrom_debug_clear_command_history();
u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out);
void cdrom_debug_clear_sector_history();
u64 cdrom_debug_get_timing(const CdromTimingRecord **out);

// The last sector taken from the image.
struct CdromLastSectorInfo {
    u32 data_available;
    u32 data_read_pos;
    u32 data_size;
    i32 last_lba;
    u32 last_sector_bytes;
    u32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_raw;
    u8 zero[2];
};
static_assert(sizeof(CdromLastSectorInfo) == 28);
// Fills out (when not null); copies min(length, bytes - offset) bytes of the
// last sector from offset to dst (when not null and offset < bytes); returns
// the bytes copied.
u32 cdrom_debug_copy_last_sector(u32 offset, u32 length, u8 *dst, CdromLastSectorInfo *out);

// Timing statistics since the last reset (at most the newest 4,096 sectors) and
// the delay probes, as comma-separated "key":value fields without braces;
// returns what the formatter returns (0 and nothing written for a null buffer
// or size <= 0). The reset zeroes the probes and stream starts and starts the
// window at the current timing record and cycle.
int cdrom_timing_stats_json(char *buf, int size);
void cdrom_timing_reset();
