// CD-ROM controller. Inert until built: an idle drive with empty FIFOs.
#include "devices/cdrom.h"

u8 cdrom_read(u32 addr) {
    // Status register: parameter FIFO empty and not full, response/data empty.
    return (addr & 3) == 0 ? 0x18 : 0;
}
void cdrom_write(u32, u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
void cdrom_advance(u32) {}
int cdrom_dma_sector_word_count() { return 512; }
int cdrom_dma_ready() { return 0; }
u32 cdrom_dma_read() { return 0; }
int cdrom_get_setloc_lba() { return -1; }
CdromDebugSnapshot *cdrom_debug_snapshot(CdromDebugSnapshot *out) { return out; }
void cdrom_notify_game_started() {}
int cdrom_snapshot_bytes() { return 4921; }
void cdrom_snapshot_write(u8 *) {}
int cdrom_snapshot_read(const u8 *, int) { return 0; }
