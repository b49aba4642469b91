// DMA controller: seven channels' MADR/BCR/CHCR, DPCR and DICR at 0x1F801080.
#pragma once

#include "core/psx_types.h"

u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
// Byte and half-word stores: only the bits in mask change.
void dma_write_masked(u32 address, u32 value, u32 mask);

// Set while a channel moves words; read by the memory map's store hooks.
extern i32 g_dma_exec_depth;
extern i32 g_dma_cur_ch;
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
extern u32 g_dma_initiator_pc;
