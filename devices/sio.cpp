// Serial port. Inert until built: no controller answers, nothing is scheduled.
#include "devices/sio.h"

u32 sio_read(u32 addr) {
    // JOY_STAT: TX ready (bits 0 and 2); the receive FIFO reads as empty (0xFF).
    switch (addr & 0x1F) {
    case 0x00: return 0xFF;
    case 0x04: return 0x5;
    default: return 0;
    }
}
void sio_write(u32, u32) {}
int sio_tick(int) { return 0; }
void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int sio_get_seq() { return 0; }
int sio_card_protocol_active() { return 0; }
int sio_snapshot_bytes() { return 549; }
void sio_snapshot_write(u8 *) {}
int sio_snapshot_read(const u8 *, int) { return 0; }
