// CD-ROM controller at 0x1F801800-0x1F801803 (index-banked).
#pragma once

#include "core/psx_types.h"

struct CdromDebugSnapshot;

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
