// Guest memory map: RAM, scratchpad, BIOS image and the I/O register window.
// The six psx_read_*/psx_write_* accessors are the only guest-bus entry points;
// bulk readers that must bypass timing and hooks use memory_get_ram_ptr().
#pragma once

#include "core/psx_types.h"

inline constexpr u32 PSX_PHYS_MASK = 0x1FFFFFFFu;  // guest address -> physical address
inline constexpr u32 PSX_RAM_SIZE = 0x200000u;
inline constexpr u32 PSX_SCRATCHPAD_SIZE = 0x400u;
inline constexpr u32 PSX_BIOS_SIZE = 0x80000u;
inline constexpr u32 PSX_IMASK_TRACE_SIZE = 4096u;
inline constexpr u32 PSX_D44_RING_SIZE = 32u;
inline constexpr u32 PSX_D44_WATCH_OFFSET = 0x79D44u;
inline constexpr u32 PSX_CACHE_CTRL_ADDR = 0xFFFE0130u;

// Start-up: clears RAM and scratchpad and loads the BIOS image. Exits the
// process with code 1 when the file cannot be opened or is short.
void memory_init(const char *bios_path);
u32 memory_get_bios_checksum();

// Guest accessors (installed in CPUState; also called directly by the runtime).
// The half and byte writers take the store's whole source register: RAM and the
// scratchpad keep its low 16 or 8 bits, while the I/O registers on the CPU's
// own bus latch the register shifted into the addressed lane.
extern "C" {
u32 psx_read_word(u32 addr);
u32 psx_read_half(u32 addr);
u32 psx_read_byte(u32 addr);
void psx_write_word(u32 addr, u32 value);
void psx_write_half(u32 addr, u32 value);
void psx_write_byte(u32 addr, u32 value);
u32 psx_guest_read_word(u32 addr);
u32 psx_guest_read_half(u32 addr);
u32 psx_guest_read_byte(u32 addr);
}

// The accessors' fast path tests one word instead of each hook's switch: any
// bit sends a read through the hooked path; a store takes it only for
// MEM_HOOK_STORE_WATCH, set while any store watcher is armed (lockstep,
// data-shard recording, the parity trace's write notes, the card data-write
// watch). Whoever changes g_ls_mode, g_ds_recording, g_ram_read_watch_active
// (core/exec_state.h), g_parity_write_notes or g_card_data_writes_armed calls
// memory_refresh_hook_flags(). The watchers themselves are g_core_hooks entries.
enum : u32 {
    MEM_HOOK_LOCKSTEP = 1,
    MEM_HOOK_DATA_SHARDS = 2,
    MEM_HOOK_READ_WATCH = 4,
    MEM_HOOK_STORE_WATCH = 8,
};
extern u32 g_mem_hooks_active;
void memory_refresh_hook_flags();
// The parity trace wants RAM store notes (armed, not frozen, a word watched);
// the card data-write watch is armed (diag/parity_trace, devices/card_data_writes).
extern int g_parity_write_notes;
extern u8 g_card_data_writes_armed;

// Set while a native overlay call has guest cycles it has not charged yet:
// every store calls it first, so devices see the store at its true cycle.
extern void (*g_overlay_flush_pending_cycles)();

// The frame whose I/O register reads the debug server records (-1: off; a
// u64 compare against s_frame_count, so -1 never matches).
extern i64 g_debug_record_frame;

// Direct views for bulk readers, save states and tests.
u8 *memory_get_ram_ptr();
u8 *memory_get_scratchpad_ptr();
const u8 *memory_get_bios_ptr();

// Cache isolation: the memory map reads SR bit 16 through this pointer.
void memory_set_sr_ptr(const u32 *sr);
u32 memory_get_sr();

void memory_clear_low_boot_scratch();

// Register files that have no behaviour of their own (save states read and write them).
u32 memory_get_cache_ctrl();
void memory_set_cache_ctrl(u32 v);
u32 memory_get_ram_size_reg();
void memory_set_ram_size_reg(u32 v);
u32 *memory_mem_ctrl_regs();  // 16 words at 0x1F801000

// The post-game-start store filters (kept for one particular game build) are
// off unless PSX_STORE_FILTERS is set or this setter turns them on.
void memory_set_store_filters(int on);
int memory_store_filters_enabled();

// I_MASK write trace.
struct ImaskTraceRecord {
    u32 old_mask;
    u32 new_mask;
    u32 func_addr;
    u32 store_pc;
    u8 width;
    u8 bit7_set;
    u8 bit7_cleared;
    u8 in_exception;
};
const ImaskTraceRecord *memory_get_imask_trace(u32 *index_out, u64 *count_out);
u64 memory_get_imask_bit7_set_count();
u64 memory_get_imask_bit7_clear_count();

// Word stores to RAM 0x79D44.
struct D44Record {
    u64 seq;
    u32 new_value;
    u32 old_value;
    u32 store_pc;
    u32 dma_depth;
    u32 dma_channel;
    u32 dma_madr;
    u32 dma_bcr;
    u32 frame;
};
const D44Record *memory_get_d44_ring(u64 *seq_out);

// Counters read by the diagnostics.
extern u64 g_mmio_access_count;
extern u64 g_shadow_mmio_hits;
extern u64 g_io_openbus_reads;
extern u64 g_io_openbus_writes;
extern u64 g_kseg2_ignored_reads;
extern u64 g_kseg2_ignored_writes;
extern u64 g_guest_store_count;
extern u64 g_vblank_ack_count;
extern "C" u32 g_debug_last_store_pc;  // set by translated code before every store

// ---- I/O ports ------------------------------------------------------------------
//
// The I/O window 0x1F801000-0x1F801FFF is a table of 16-byte slots. The core's
// own registers (memory control, RAM size, interrupt control) are in it from the
// start; every other module maps its register ranges at start-up
// (frontend/machine.cpp). Expansion 2 (0x1F802000-0x1F803FFF) reads 0xFFFFFFFF
// and ignores stores; a word nothing maps reads 0 and ignores stores, counted in
// g_io_openbus_reads/g_io_openbus_writes.
//
// A handler gets the physical address as accessed and the width (1, 2, 4); a
// write handler gets the store's whole source register. Each handler does its
// own lane handling (io_lane_of, io_bus_word below). A slot has one pair of
// handlers: ranges that share a slot share them.
inline constexpr u32 PSX_IO_PORTS_BASE = 0x1F801000u;
inline constexpr u32 PSX_IO_PORTS_SIZE = 0x1000u;
using IoReadFn = u32 (*)(u32 addr, int width);
using IoWriteFn = void (*)(u32 addr, u32 value, int width);

// Maps the words [base, base + size) (multiples of 4, inside the window). The
// sync arguments say what an access may do, for the device sync before it
// (PsxIoAccess of core/psx_cycles.h: the kind or'ed with the devices whose next
// event it can move): read_sync for a read, write_sync for a write.
void io_map_register(u32 base, u32 size, IoReadFn read, IoWriteFn write, int read_sync, int write_sync);
// What an access to the word at addr may do, as mapped (-1: nothing maps it);
// write selects the store's kind. Tests use it to put fakes in a device's place.
int io_port_sync(u32 addr, int write);
// Back to the core's own registers, every other word open bus; no I_STAT read
// hook; the scheduler's psx_devices_io_sync as the sync.
void io_map_reset();
// The sync run before every I/O access with what the access may do (null: the
// scheduler's psx_devices_io_sync).
void io_set_sync(void (*sync)(int access));
// Called before each I_STAT read (a device that counts something down on it);
// devices are the PSX_IO_DEV_* bits of the devices it can move.
void io_set_istat_read_hook(void (*hook)(), int devices);

// Open bus for the unmapped words inside a device's range: counted, 0.
u32 io_open_bus_read();
void io_open_bus_write();

// Lanes of the CPU's 32-bit bus: a half or byte access sits in the lane of its
// address within the word; a half or byte store drives the whole source
// register shifted into that lane.
inline u32 io_width_mask(int w) { return w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1; }
inline u32 io_lane_shift(u32 addr, int w) { return w == 2 ? (addr & 2) * 8 : (addr & 3) * 8; }
inline u32 io_lane_of(u32 word, u32 addr, int w) {
    return w == 4 ? word : (word >> io_lane_shift(addr, w)) & io_width_mask(w);
}
inline u32 io_bus_word(u32 addr, u32 value, int w) { return w == 4 ? value : value << io_lane_shift(addr, w); }

// Non-zero while the overlay loader runs a shadow call: every I/O access then
// adds one to g_shadow_mmio_hits.
extern int g_shadow_mmio_watch;

// Console reset: the memory control, RAM size and cache control registers back
// to the values the machine starts with. RAM, the scratchpad, the BIOS image
// and the device routing are kept (the interrupt registers are the interrupt
// module's).
void memory_reset();
// Test support: clear all module state (RAM, registers, counters, rings) without
// touching the BIOS image; load a BIOS image from memory.
void memory_reset_for_tests();
void memory_load_bios_for_tests(const u8 *image, size_t size);
