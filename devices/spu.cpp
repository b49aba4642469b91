// SPU. Inert until built: registers read as 0; sound RAM exists.
#include "devices/spu.h"

static u8 s_spu_ram[SPU_RAM_BYTES];

u16 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
void spu_dma_write(u32) {}
u8 *spu_get_ram_ptr() { return s_spu_ram; }
int spu_get_ram_bytes() { return (int)SPU_RAM_BYTES; }
int spu_snapshot_bytes() { return 2932; }
void spu_snapshot_write(u8 *) {}
int spu_snapshot_read(const u8 *, int) { return 0; }
