// Memory-card read summary: one record per completed sector read, kept for the
// first 32 reads after start or the last reset, then it stops filling.
//
// Fed by the card protocol of the serial port at the last byte of each read; read
// and cleared by debug-server commands. Emulation thread only.
#include "devices/card_read_summary.h"

#include <cstring>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dispatch.h"

static struct CardReadSummaryState {
    CardReadSummaryRecord ring[CARD_READ_SUMMARY_MAX];
    int count;
    u64 seq;
} s_crs;

void card_read_summary_record(int slot, u8 cmd, u16 sector, u8 checksum, int data_idx, const u8 *data) {
    if (s_crs.count >= CARD_READ_SUMMARY_MAX) return;
    CardReadSummaryRecord &r = s_crs.ring[s_crs.count++];
    r = CardReadSummaryRecord{};
    r.seq = s_crs.seq++;
    r.cyc = psx_get_cycle_count();
    r.current_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.sector = sector;
    r.slot = (u8)slot;
    r.cmd = cmd;
    r.checksum = checksum;
    r.data_idx = (u8)data_idx;
    if (data) std::memcpy(r.data_peek, data, sizeof r.data_peek);
}

void card_read_summary_set_dest(u32 addr) {
    if (s_crs.count > 0) s_crs.ring[s_crs.count - 1].dest_ram = addr;
}

int card_read_summary_get(const CardReadSummaryRecord **ring_out) {
    if (ring_out) *ring_out = s_crs.ring;
    return s_crs.count;
}

void card_read_summary_reset() { s_crs = CardReadSummaryState{}; }
