// Memory-card data-write watch. The serial port arms it with the byte the guest
// just read from DATA during a card read's data phase; the first RAM store whose
// low byte equals that byte is recorded (whatever its address) and disarms it.
//
// Fed by the serial port and by the memory map's store path; read and cleared by
// debug-server commands. Emulation thread only. Arming and disarming refresh the
// memory map's hook word, so its store path pays nothing while disarmed.
#include "devices/card_data_writes.h"

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dispatch.h"

static struct CardDataWritesState {
    CardDataWriteRecord ring[CARD_DATA_WRITES_RING];
    u32 head;
    u64 seq;
    u8 armed_value;
    u16 armed_state;
    u8 armed_idx;
    u8 armed_slot;
} s_cdw;

void card_data_writes_arm(u8 value, u16 state, u8 idx, u8 slot) {
    s_cdw.armed_value = value;
    s_cdw.armed_state = state;
    s_cdw.armed_idx = idx;
    s_cdw.armed_slot = slot;
    g_card_data_writes_armed = 1;
    memory_refresh_hook_flags();
}

int card_data_writes_record(u32 offset, u32 value, int width) {
    if (!g_card_data_writes_armed || (u8)value != s_cdw.armed_value) return 0;
    CardDataWriteRecord &r = s_cdw.ring[s_cdw.head];
    r = CardDataWriteRecord{};
    r.seq = s_cdw.seq++;
    r.cyc = psx_get_cycle_count();
    r.addr = offset;
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.value = value;
    r.mc_state = s_cdw.armed_state;
    r.mc_idx = s_cdw.armed_idx;
    r.width = (u8)width;
    r.slot = s_cdw.armed_slot;
    s_cdw.head = (s_cdw.head + 1) % CARD_DATA_WRITES_RING;
    g_card_data_writes_armed = 0;
    memory_refresh_hook_flags();
    return 1;
}

u32 card_data_writes_get(const CardDataWriteRecord **ring_out, u64 *total_out, u32 *head_out) {
    if (ring_out) *ring_out = s_cdw.ring;
    if (total_out) *total_out = s_cdw.seq;
    if (head_out) *head_out = s_cdw.head;
    return s_cdw.seq < CARD_DATA_WRITES_RING ? (u32)s_cdw.seq : CARD_DATA_WRITES_RING;
}

void card_data_writes_reset() {
    s_cdw = CardDataWritesState{};
    g_card_data_writes_armed = 0;
    memory_refresh_hook_flags();
}
