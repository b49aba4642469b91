// Sound processing unit: registers at 0x1F801C00-0x1F801DFF and 512 KiB sound RAM.
#pragma once

#include "core/psx_types.h"

inline constexpr u32 SPU_RAM_BYTES = 524288u;

// Registers (16-bit).
u16 spu_read(u32 addr);
void spu_write(u32 addr, u32 value);

// DMA channel 4 and sound RAM.
void spu_dma_write(u32 word);
u8 *spu_get_ram_ptr();
int spu_get_ram_bytes();

// Snapshot block (2,932 bytes; sound RAM is its own save-state section).
int spu_snapshot_bytes();
void spu_snapshot_write(u8 *out);
int spu_snapshot_read(const u8 *in, int size);
