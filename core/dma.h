// DMA controller: seven channels' MADR/BCR/CHCR, DPCR and DICR at 0x1F801080.
#pragma once

#include "core/psx_types.h"

u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
// Byte and half-word stores: only the bits in mask change.
void dma_write_masked(u32 address, u32 value, u32 mask);

// Time interface for the cycle module: when the DMA next needs servicing, the
// nearest interrupt a masked-in channel can deliver (idle skip), and stepping
// by n cycles.
u32 dma_cycles_to_internal_event();
u32 dma_cycles_to_deliverable_irq(u32 i_mask);
void dma_advance(u32 cycles);

// Set while a channel moves words; read by the memory map's store hooks.
extern i32 g_dma_exec_depth;
extern i32 g_dma_cur_ch;
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
extern u32 g_dma_initiator_pc;
