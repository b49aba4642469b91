// Memory-card data-write watch: finds the guest store that puts a card byte, just
// read from the serial port, into memory.
#pragma once

#include "core/memory.h"
#include "core/psx_types.h"

inline constexpr u32 CARD_DATA_WRITES_RING = 4096;

struct CardDataWriteRecord {
    u64 seq;
    u64 cyc;        // guest cycle count
    u32 addr;       // RAM offset stored to
    u32 store_pc;   // guest pc of the store
    u32 func;       // guest function being executed
    u32 value;      // value stored
    u16 mc_state;   // card state when the byte was read
    u8 mc_idx;      // card data index when the byte was read
    u8 width;       // store width in bytes
    u8 slot;
    u8 reserved[3];
};
static_assert(sizeof(CardDataWriteRecord) == 40);

// Arming: the serial port arms the watch with each byte the guest reads from DATA
// during the card's data phase; a later arm replaces the earlier byte.
void card_data_writes_arm(u8 value, u16 state, u8 idx, u8 slot);

// The store check, called by the memory map after every RAM store of 1, 2 or 4
// bytes while g_card_data_writes_armed (core/memory.h) is set: when armed and
// the stored value's low byte is the armed byte, records the store, disarms and
// returns 1; else 0.
int card_data_writes_record(u32 offset, u32 value, int width);
inline int card_data_writes_check(u32 offset, u32 value, int width) {
    if (PSX_LIKELY(!g_card_data_writes_armed)) return 0;
    return card_data_writes_record(offset, value, width);
}

// Reading and clearing: min(total, 4,096); ring, total and next slot through the
// optional outputs.
u32 card_data_writes_get(const CardDataWriteRecord **ring_out, u64 *total_out, u32 *head_out);
void card_data_writes_reset();
