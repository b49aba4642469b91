// Summary of the first completed memory-card sector reads, for the debug server.
#pragma once

#include "core/psx_types.h"

inline constexpr int CARD_READ_SUMMARY_MAX = 32;

struct CardReadSummaryRecord {
    u64 seq;
    u64 cyc;             // guest cycle count at the end of the read
    u32 current_func;    // guest function being executed
    u32 last_store_pc;   // guest pc of the last store
    u16 sector;
    u8 slot;
    u8 cmd;
    u8 checksum;         // checksum sent
    u8 data_idx;         // data index at the end
    u8 reserved0[2];
    u32 dest_ram;        // destination in guest RAM when known, else 0
    u8 data_peek[16];    // first 16 bytes of the sector
    u8 reserved1[4];
};
static_assert(sizeof(CardReadSummaryRecord) == 56);

// Recording: one record per completed read until 32 exist (data may be null).
void card_read_summary_record(int slot, u8 cmd, u16 sector, u8 checksum, int data_idx, const u8 *data);
void card_read_summary_set_dest(u32 addr);

// Reading and clearing: record count, records through the optional output.
int card_read_summary_get(const CardReadSummaryRecord **ring_out);
void card_read_summary_reset();
