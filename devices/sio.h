// Serial port 0 (controllers and memory cards) at 0x1F801040-0x1F80105F.
#pragma once

#include "core/psx_types.h"

// Registers. Reads return the register (callers keep the low 8 or 16 bits).
u32 sio_read(u32 addr);
void sio_write(u32 addr, u32 value);

// Time: sio_tick(0) only delivers what is already due; sio_advance steps by n.
int sio_tick(int cycles);
void sio_advance(u32 n);
u32 sio_cycles_to_irq(u32 i_mask);

// Progress, for the vblank hold-back during memory-card transfers.
int sio_get_seq();
int sio_card_protocol_active();

// Snapshot block (549 bytes).
int sio_snapshot_bytes();
void sio_snapshot_write(u8 *out);
int sio_snapshot_read(const u8 *in, int size);
