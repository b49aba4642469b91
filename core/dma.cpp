// DMA controller. Inert until the channels are built: registers read as 0 and
// nothing is ever scheduled.
#include "core/dma.h"

i32 g_dma_exec_depth = 0;
i32 g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;

u32 dma_read(u32) { return 0; }
void dma_write(u32, u32) {}
void dma_write_masked(u32, u32, u32) {}
u32 dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }
u32 dma_cycles_to_deliverable_irq(u32) { return 0xFFFFFFFFu; }
void dma_advance(u32) {}
