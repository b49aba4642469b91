// Guest memory map: owns RAM (2 MiB), the scratchpad (1 KiB) and the BIOS image
// (512 KiB), decodes every guest address and routes I/O register accesses
// through its port table. Registers with it: each device's register ranges
// (io_map_register), the I_STAT read hook and the device sync, at start-up in
// frontend/machine.cpp; the core's own registers are in the table from the start.
//
// Runs on the emulation thread only. Invariants:
// - every I/O register access is preceded by the device sync
//   (psx_devices_io_sync) with what the access may do, as its word was mapped
//   with, so devices are exact at the cycle of the access wherever its value or
//   effect depends on them;
// - every RAM store feeds the side effects below in their fixed order, before the
//   bytes land (store watchers, dirty-code tracking, kernel bless, text guard,
//   interpreter bitmaps, overlay watch pages);
// - multi-byte accesses never index past the host arrays: an unaligned access
//   that runs off the end of a region wraps within that region.
// The common case (no lockstep, no data-shard recording, no read watch; aligned
// RAM) is a mask, two compares and a load.
//
// Registered with it at start-up (g_core_hooks, frontend/machine.cpp): the store
// watchers (lockstep, data-shard recording, the parity trace, the card
// data-write watch) and the debug server's read hooks. Each is armed through a
// switch this module or core/exec_state.h keeps, summed up in g_mem_hooks_active,
// so an access with nothing armed calls none of them.
#include "core/memory.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/env_switch.h"
#include "core/exec_state.h"
#include "core/file_util.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_timing.h"
#include "core/timers.h"

u64 g_mmio_access_count = 0;
u64 g_shadow_mmio_hits = 0;
u64 g_io_openbus_reads = 0;
u64 g_io_openbus_writes = 0;
u64 g_kseg2_ignored_reads = 0;
u64 g_kseg2_ignored_writes = 0;
u64 g_guest_store_count = 0;
u64 g_vblank_ack_count = 0;
u32 g_debug_last_store_pc = 0;

static struct MemoryState {
    alignas(64) u8 ram[PSX_RAM_SIZE];
    alignas(64) u8 scratchpad[PSX_SCRATCHPAD_SIZE];
    alignas(64) u8 bios[PSX_BIOS_SIZE];
    u32 mem_ctrl[16];
    u32 ram_size_reg;
    u32 cache_ctrl;
    const u32 *sr_ptr;
    u32 bios_checksum;
    int store_filters;  // -1 until PSX_STORE_FILTERS is read
    ImaskTraceRecord *imask_trace;  // allocated on the first I_MASK store
    u32 imask_trace_idx;
    u64 imask_trace_count;
    u64 imask_bit7_set_count;
    u64 imask_bit7_clear_count;
    D44Record d44_ring[PSX_D44_RING_SIZE];
    u64 d44_seq;
} s_mem = {{}, {}, {}, {}, 0, 0, nullptr, 0, -1, nullptr, 0, 0, 0, 0, {}, 0};

// Memory control as the BIOS leaves it (expansion bases, the delay/size words of
// expansion 1, expansion 3, BIOS ROM, SPU, CD-ROM and expansion 2, COM_DELAY).
// The BIOS writes these first thing; a program started without it finds them so.
static const u32 k_mem_ctrl_booted[9] = {0x1F000000, 0x1F802000, 0x0013243F, 0x00003022, 0x0013243F,
                                         0x200931E1, 0x00020843, 0x00070777, 0x00031125};

static void mem_ctrl_boot_values() {
    std::memset(s_mem.mem_ctrl, 0, sizeof s_mem.mem_ctrl);
    std::memcpy(s_mem.mem_ctrl, k_mem_ctrl_booted, sizeof k_mem_ctrl_booted);
    psx_timing_set_bus(s_mem.mem_ctrl);
}

enum : u32 {
    RAM_MASK = PSX_RAM_SIZE - 1,
    SPAD_MASK = PSX_SCRATCHPAD_SIZE - 1,
    BIOS_MASK = PSX_BIOS_SIZE - 1,
    KSEG2_START = 0xC0000000u,
    EXP1_LO = 0x1F000000u,
    EXP1_HI = 0x1F7FFFFFu,
    SPAD_LO = 0x1F800000u,
    SPAD_HI = 0x1F8003FFu,
    IO_LO = 0x1F801000u,
    IO_HI = 0x1F803FFFu,
    EXP2_LO = 0x1F802000u,
    EXP3_LO = 0x1FA00000u,
    EXP3_HI = 0x1FBFFFFFu,
    BIOS_LO = 0x1FC00000u,
    BIOS_HI = 0x1FC7FFFFu,
    SR_ISOLATE_CACHE = 1u << 16,
};

// ---- plain byte access -------------------------------------------------------

static inline u32 load_le(const u8 *base, u32 mask, u32 off, int w) {
    if (PSX_LIKELY((off & (u32)(w - 1)) == 0)) {
        if (w == 4) {
            u32 v;
            std::memcpy(&v, base + off, 4);
            return v;
        }
        if (w == 2) {
            u16 v;
            std::memcpy(&v, base + off, 2);
            return v;
        }
        return base[off];
    }
    u32 v = 0;
    for (int i = 0; i < w; ++i) v |= (u32)base[(off + (u32)i) & mask] << (8 * i);
    return v;
}

static inline void store_le(u8 *base, u32 mask, u32 off, int w, u32 v) {
    if (PSX_LIKELY((off & (u32)(w - 1)) == 0)) {
        if (w == 4) std::memcpy(base + off, &v, 4);
        else if (w == 2) {
            u16 h = (u16)v;
            std::memcpy(base + off, &h, 2);
        } else base[off] = (u8)v;
        return;
    }
    for (int i = 0; i < w; ++i) base[(off + (u32)i) & mask] = (u8)(v >> (8 * i));
}

static inline u32 width_mask(int w) { return w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1; }


// ---- I/O registers -------------------------------------------------------------

static u32 openbus_read() {
    g_io_openbus_reads++;
    return 0;
}

static void openbus_write() { g_io_openbus_writes++; }

u32 io_open_bus_read() { return openbus_read(); }
void io_open_bus_write() { openbus_write(); }

// Memory control: sixteen words; the delay/size words reach the access timing.
static u32 mem_ctrl_read(u32 p, int w) { return io_lane_of(s_mem.mem_ctrl[(p - IO_LO) >> 2], p, w); }

static void mem_ctrl_write(u32 p, u32 v, int w) {
    s_mem.mem_ctrl[(p - IO_LO) >> 2] = io_bus_word(p, v, w);
    if (p >= 0x1F801008 && p <= 0x1F801023) psx_timing_set_bus(s_mem.mem_ctrl);
}

// RAM size: one word at 0x1F801060; the rest of its slot is open bus.
static u32 ram_size_read(u32 p, int w) {
    if (w == 4) return p == 0x1F801060 ? s_mem.ram_size_reg : openbus_read();
    return p <= 0x1F801063 ? io_lane_of(s_mem.ram_size_reg, p, w) : openbus_read();
}

static void ram_size_write(u32 p, u32 v, int w) {
    if (w == 4 ? p == 0x1F801060 : p <= 0x1F801063) s_mem.ram_size_reg = io_bus_word(p, v, w);
    else openbus_write();
}

static void imask_store(u32 v, int w) {
    u32 old = i_mask;
    i_mask = v & 0x7FF;
    if (!s_mem.imask_trace) {
        s_mem.imask_trace = new (std::nothrow) ImaskTraceRecord[PSX_IMASK_TRACE_SIZE]();
    }
    u8 set7 = !(old & 0x80) && (i_mask & 0x80);
    u8 clr7 = (old & 0x80) && !(i_mask & 0x80);
    s_mem.imask_bit7_set_count += set7;
    s_mem.imask_bit7_clear_count += clr7;
    if (s_mem.imask_trace) {
        s_mem.imask_trace[s_mem.imask_trace_idx] =
            ImaskTraceRecord{old, i_mask, g_debug_current_func_addr, g_debug_last_store_pc, (u8)(w * 8), set7,
                             clr7, (u8)(psx_get_in_exception() != 0)};
        s_mem.imask_trace_idx = (s_mem.imask_trace_idx + 1) % PSX_IMASK_TRACE_SIZE;
        s_mem.imask_trace_count++;
    }
}

// Acknowledge: each of bits 0-10 written as 0 is cleared (a half or byte
// store writes the whole shifted word, so the lanes it does not address write 0).
static void istat_ack(u32 written) {
    u32 clear = ~written & 0x7FF;
    if ((clear & 1) && (i_stat & 1)) g_vblank_ack_count++;
    i_stat &= ~clear;
}

static void (*s_istat_read_hook)() = nullptr;

// Interrupt control: I_STAT at 0x1F801070, I_MASK at 0x1F801074.
static u32 irq_read(u32 p, int w) {
    if (p <= 0x1F801073) {
        if (s_istat_read_hook) s_istat_read_hook();
        return io_lane_of(i_stat, p, w);
    }
    return io_lane_of(i_mask, p, w);
}

static void irq_write(u32 p, u32 v, int w) {
    const u32 bus = io_bus_word(p, v, w);
    if (p <= 0x1F801073) istat_ack(bus);
    else imask_store(bus, w);
}

// The DMA register word at p: each channel's control word at +8 answers at +0xC too.
static inline u32 dma_register(u32 p) {
    p &= ~3u;
    return (p <= 0x1F8010EF && (p & 0xC) == 0xC) ? p - 4 : p;
}

// A DMA channel's block-control word (0x1F8010x4) takes half and byte stores
// in their lanes; every other DMA register latches the whole bus word.
static inline bool dma_lane_register(u32 p) { return p <= 0x1F8010EF && (p & 0xC) == 4; }

static u32 dma_port_read(u32 p, int w) { return io_lane_of(dma_read(dma_register(p)), p, w); }

static void dma_port_write(u32 p, u32 v, int w) {
    const u32 bus = io_bus_word(p, v, w);
    if (w != 4 && dma_lane_register(p)) {
        const u32 lanes = io_width_mask(w) << io_lane_shift(p, w);
        dma_write_masked(p & ~3u, bus & lanes, lanes);
    } else {
        dma_write(dma_register(p), bus);
    }
}

static u32 timers_port_read(u32 p, int w) { return io_lane_of(timers_read(p & ~3u), p, w); }
static void timers_port_write(u32 p, u32 v, int w) { timers_write(p & ~3u, io_bus_word(p, v, w)); }

// The port table: one entry per 16-byte slot of the window, the sync kinds per
// word. A word no range maps keeps IO_NO_REGISTER in both.
struct IoSlot {
    IoReadFn read;
    IoWriteFn write;
    u16 read_sync[4];
    u16 write_sync[4];
};
static_assert(sizeof(IoSlot) == 32);
enum : u16 { IO_NO_REGISTER = 0xFFFF };
using IoSlots = std::array<IoSlot, PSX_IO_PORTS_SIZE / 16>;

static constexpr void map_words(IoSlots &t, u32 base, u32 size, IoReadFn read, IoWriteFn write, int read_sync,
                                int write_sync) {
    for (u32 a = base; a < base + size; a += 4) {
        IoSlot &slot = t[(a - IO_LO) >> 4];
        slot.read = read;
        slot.write = write;
        slot.read_sync[(a >> 2) & 3] = (u16)read_sync;
        slot.write_sync[(a >> 2) & 3] = (u16)write_sync;
    }
}

// The core's own registers. Reads of memory control, RAM size and DMA have no
// side effect; the interrupt registers change only at device events and
// register writes; a root counter's count and target read without a side
// effect, its mode read acknowledges the reached flags. A write may move any
// device's next event unless it names the ones it can move.
static constexpr IoSlots core_ports() {
    IoSlots t{};
    for (IoSlot &slot : t)
        slot = IoSlot{nullptr,
                      nullptr,
                      {IO_NO_REGISTER, IO_NO_REGISTER, IO_NO_REGISTER, IO_NO_REGISTER},
                      {IO_NO_REGISTER, IO_NO_REGISTER, IO_NO_REGISTER, IO_NO_REGISTER}};
    map_words(t, 0x1F801000, 0x40, mem_ctrl_read, mem_ctrl_write, PSX_IO_READ, PSX_IO_CHANGES);
    map_words(t, 0x1F801060, 0x10, ram_size_read, ram_size_write, PSX_IO_READ, PSX_IO_CHANGES);
    map_words(t, 0x1F801070, 8, irq_read, irq_write, PSX_IO_READ_EVENTS, PSX_IO_CHANGES | PSX_IO_DEV_VBLANK);
    map_words(t, 0x1F801080, 0x80, dma_port_read, dma_port_write, PSX_IO_READ, PSX_IO_CHANGES);
    map_words(t, 0x1F801100, 0x30, timers_port_read, timers_port_write, PSX_IO_READ,
              PSX_IO_CHANGES | PSX_IO_DEV_TIMERS);
    for (u32 mode = 0x1F801104; mode < 0x1F801130; mode += 0x10)
        map_words(t, mode, 4, timers_port_read, timers_port_write, PSX_IO_CHANGES | PSX_IO_DEV_TIMERS,
                  PSX_IO_CHANGES | PSX_IO_DEV_TIMERS);
    return t;
}

alignas(64) constinit static IoSlots s_ports = core_ports();
static void (*s_io_sync)(int access) = psx_devices_io_sync;

void io_map_register(u32 base, u32 size, IoReadFn read, IoWriteFn write, int read_sync, int write_sync) {
    if ((base | size) & 3 || base < IO_LO || size > PSX_IO_PORTS_SIZE || base - IO_LO > PSX_IO_PORTS_SIZE - size ||
        !read || !write || (u32)read_sync >= IO_NO_REGISTER || (u32)write_sync >= IO_NO_REGISTER) {
        std::fprintf(stderr, "FATAL: bad I/O port range 0x%08X+0x%X\n", base, size);
        std::abort();
    }
    map_words(s_ports, base, size, read, write, read_sync, write_sync);
}

int io_port_sync(u32 addr, int write) {
    const u32 p = addr & PSX_PHYS_MASK;
    if (p < IO_LO || p >= EXP2_LO) return -1;
    const IoSlot &slot = s_ports[(p - IO_LO) >> 4];
    const u16 sync = write ? slot.write_sync[(p >> 2) & 3] : slot.read_sync[(p >> 2) & 3];
    return sync == IO_NO_REGISTER ? -1 : sync;
}

void io_map_reset() {
    s_ports = core_ports();
    s_istat_read_hook = nullptr;
    s_io_sync = psx_devices_io_sync;
}

void io_set_sync(void (*sync)(int access)) { s_io_sync = sync ? sync : psx_devices_io_sync; }

void io_set_istat_read_hook(void (*hook)(), int devices) {
    s_istat_read_hook = hook;
    s_ports[(0x1F801070 - IO_LO) >> 4].read_sync[0] = (u16)(PSX_IO_READ_EVENTS | devices);
}

int g_shadow_mmio_watch = 0;

static inline void io_enter(int access) {
    s_io_sync(access);
    g_mmio_access_count++;
    g_shadow_mmio_hits += (u64)(i64)g_shadow_mmio_watch;
}

// Every I/O access first brings the devices to its cycle as far as what it may
// do requires (the slot's sync kind for the word).
static inline u32 io_read(u32 p, int w) {
    if (p >= EXP2_LO) {
        io_enter(PSX_IO_CHANGES);
        return 0xFFFFFFFFu;  // nothing answers on expansion 2: the bus floats high
    }
    const IoSlot &slot = s_ports[(p - IO_LO) >> 4];
    const u32 sync = slot.read_sync[(p >> 2) & 3];
    if (sync == IO_NO_REGISTER) {
        io_enter(PSX_IO_CHANGES);
        return openbus_read();
    }
    io_enter((int)sync);
    // The interrupt registers, which every wait loop reads beside one device
    // register, by a direct call: the indirect one then keeps a single target.
    if (slot.read == irq_read) return irq_read(p, w);
    return slot.read(p, w);
}

// v is the whole source register of the store. Kept out of line so that the
// RAM store path stays small.
static PSX_NOINLINE void io_write(u32 p, u32 v, int w) {
    if (p >= EXP2_LO) {
        io_enter(PSX_IO_CHANGES);
        return;  // expansion 2 ignores stores
    }
    const IoSlot &slot = s_ports[(p - IO_LO) >> 4];
    const u32 sync = slot.write_sync[(p >> 2) & 3];
    if (sync == IO_NO_REGISTER) {
        io_enter(PSX_IO_CHANGES);
        openbus_write();
        return;
    }
    io_enter((int)sync);
    if (slot.write == irq_write) irq_write(p, v, w);
    else slot.write(p, v, w);
}

// ---- decode --------------------------------------------------------------------

// The frame the debug server records (-1: off; compared as u64, so -1 never matches).
i64 g_debug_record_frame = -1;

// The debug server's record of the armed frame's I/O register reads: one
// compare while no frame is armed.
static inline void record_io_read(u32 p, u32 v, int w) {
    if (PSX_UNLIKELY((u64)g_debug_record_frame == s_frame_count) && g_core_hooks.debug_server_record_mmio_read)
        g_core_hooks.debug_server_record_mmio_read(p, v, w);
}

// Everything but aligned RAM: KSEG2, expansion 1, scratchpad, I/O, BIOS, unmapped.
static PSX_NOINLINE u32 read_decode(u32 addr, int w) {
    if (addr >= KSEG2_START) {
        // Cache control answers at its own word address only, in every width.
        if (addr == PSX_CACHE_CTRL_ADDR) return s_mem.cache_ctrl & width_mask(w);
        g_kseg2_ignored_reads++;
        return 0;
    }
    if ((addr & 0x1F800000u) == 0) return load_le(s_mem.ram, RAM_MASK, addr & RAM_MASK, w);
    u32 p = addr & 0x1FFFFFFF;
    // Nothing answers on expansion 1 or 3: the bus floats high.
    if ((p >= EXP1_LO && p <= EXP1_HI) || (p >= EXP3_LO && p <= EXP3_HI)) return 0xFFFFFFFFu;
    if (p >= SPAD_LO && p <= SPAD_HI) return load_le(s_mem.scratchpad, SPAD_MASK, p - SPAD_LO, w);
    if (p >= IO_LO && p <= IO_HI) {
        u32 v = io_read(p, w);
        record_io_read(p, v, w);
        return v;
    }
    if (p >= BIOS_LO && p <= BIOS_HI) return load_le(s_mem.bios, BIOS_MASK, p - BIOS_LO, w);
    return 0;
}

static inline u32 read_raw(u32 addr, int w) {
    if (PSX_LIKELY(addr < KSEG2_START && (addr & 0x1F800000u) == 0 && (addr & (u32)(w - 1)) == 0))
        return load_le(s_mem.ram, RAM_MASK, addr & RAM_MASK, w);
    return read_decode(addr, w);
}

// Reads with a RAM read watch on: the watch sees RAM word reads.
static u32 read_watched(u32 addr, int w) {
    u32 v = read_raw(addr, w);
    if (w == 4 && g_ram_read_watch_active && addr < KSEG2_START && (addr & 0x1F800000u) == 0 &&
        g_core_hooks.debug_server_trace_ram_read_watch)
        g_core_hooks.debug_server_trace_ram_read_watch(addr, v);
    return v;
}

static PSX_NOINLINE u32 read_hooked(u32 addr, int w) {
    if (g_ls_mode == PSX_LS_REPLAY && g_core_hooks.ls_read_hook) return g_core_hooks.ls_read_hook(addr, w, 0);
    if (g_ds_recording && w != 1 && g_dma_exec_depth == 0 && !psx_get_in_exception() && g_core_hooks.ds_note_read)
        g_core_hooks.ds_note_read(addr, w);
    if (g_ls_mode == PSX_LS_RECORD && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth == 0) {
        s_ls_op_active = 1;
        u32 v = read_watched(addr, w);
        s_ls_op_active = 0;
        if (!psx_get_in_exception() && g_core_hooks.ls_read_hook) g_core_hooks.ls_read_hook(addr, w, v);
        return v;
    }
    return read_watched(addr, w);
}

u32 g_mem_hooks_active = 0;
int g_parity_write_notes = 0;
u8 g_card_data_writes_armed = 0;
void (*g_overlay_flush_pending_cycles)() = nullptr;

void memory_refresh_hook_flags() {
    const u32 ls = g_ls_mode != 0, ds = g_ds_recording != 0;
    const u32 store_watch = ls | ds | (g_parity_write_notes != 0) | (g_card_data_writes_armed != 0);
    g_mem_hooks_active = ls * MEM_HOOK_LOCKSTEP | ds * MEM_HOOK_DATA_SHARDS |
                         (g_ram_read_watch_active != 0) * MEM_HOOK_READ_WATCH | store_watch * MEM_HOOK_STORE_WATCH;
}

static inline int hooks_active() { return (int)g_mem_hooks_active; }

u32 psx_read_word(u32 addr) {
    // One test for the common case: no hooks, aligned RAM in KUSEG 0-0x3FFFFFFF,
    // KSEG0 or KSEG1. Bit 30 set (KSEG2, and the rarely used upper KUSEG mirrors)
    // takes the full decode.
    if (PSX_LIKELY(((addr & 0x5F800003u) | g_mem_hooks_active) == 0)) {
        u32 v;
        std::memcpy(&v, s_mem.ram + (addr & RAM_MASK), 4);
        return v;
    }
    if (PSX_UNLIKELY(hooks_active())) return read_hooked(addr, 4);
    return read_decode(addr, 4);
}

u32 psx_read_half(u32 addr) {
    if (PSX_UNLIKELY(hooks_active())) return read_hooked(addr, 2);
    return read_raw(addr, 2);
}

u32 psx_read_byte(u32 addr) {
    if (PSX_UNLIKELY(hooks_active())) return read_hooked(addr, 1);
    return read_raw(addr, 1);
}

u32 psx_guest_read_word(u32 addr) { return psx_read_word(addr); }
u32 psx_guest_read_half(u32 addr) { return psx_read_half(addr); }
u32 psx_guest_read_byte(u32 addr) { return psx_read_byte(addr); }

// ---- stores --------------------------------------------------------------------

int memory_store_filters_enabled() {
    if (s_mem.store_filters < 0) s_mem.store_filters = env_switch("PSX_STORE_FILTERS", 0);
    return s_mem.store_filters;
}

void memory_set_store_filters(int on) { s_mem.store_filters = on ? 1 : 0; }

static u32 ram_word(u32 o) { return load_le(s_mem.ram, RAM_MASK, o, 4); }

// Word-store filters for one game build, applied after game start.
static int store_filtered(u32 o, u32 v) {
    u32 pc = g_debug_last_store_pc;
    if (o < 16 && pc == 0xBFC10A00) return 1;
    if (o == 0) {
        static const u32 k_zero_store_pcs[] = {0x80012434, 0x800125AC, 0xBFC04E90, 0xBFC04EF0, 0xBFC05164,
                                               0xBFC0D634, 0xBFC3EEB4, 0xBFC405E4, 0xBFC40788, 0xBFC41C50};
        for (u32 k : k_zero_store_pcs)
            if (pc == k) return 1;
    }
    if (pc == 0xBFC117E4 && v == 0x2000 && o > 3 && o + 8 + 4 <= PSX_RAM_SIZE) {
        u32 spec_word = ram_word(o + 4);
        if (ram_word(o - 4) == 0xF0000011 && ram_word(o) == 0x4000 && ram_word(o + 8) == 0x2000 &&
            (spec_word == 0x0004 || spec_word == 0x0100 || spec_word == 0x0200 || spec_word == 0x2000 ||
             spec_word == 0x8000))
            return 1;
    }
    return 0;
}

static void d44_record(u32 old_value, u32 new_value) {
    D44Record &r = s_mem.d44_ring[s_mem.d44_seq % PSX_D44_RING_SIZE];
    r = D44Record{s_mem.d44_seq,     new_value,       old_value,      g_debug_last_store_pc, (u32)g_dma_exec_depth,
                  (u32)g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, (u32)s_frame_count};
    s_mem.d44_seq++;
}

// The store watchers that see RAM stores once they have passed the filters.
static PSX_NOINLINE void ram_store_watchers(u32 o, u32 v, int w) {
    if (g_parity_write_notes && g_core_hooks.parity_trace_note_write_body) {
        u32 pc = (g_dma_exec_depth && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
        g_core_hooks.parity_trace_note_write_body(o, (u32)w, pc);
    }
    if (g_card_data_writes_armed && g_core_hooks.card_data_writes_record) g_core_hooks.card_data_writes_record(o, v, w);
}

template <bool Watched>
static void ram_store(u32 o, u32 v, int w) {
    v &= width_mask(w);
    if (w == 4) {
        if (PSX_UNLIKELY(g_fntrace_game_started) && memory_store_filters_enabled() && store_filtered(o, v)) return;
        if (PSX_UNLIKELY(o == PSX_D44_WATCH_OFFSET)) d44_record(ram_word(o), v);
    }
    if (Watched) ram_store_watchers(o, v, w);
    dirty_ram_note_store(o, w, v);
    u32 page = o >> 12;
    u32 &exec_word = g_dirty_ram_exec_page_bitmap[page >> 5];
    if (PSX_UNLIKELY(exec_word & (1u << (page & 31)))) {
        exec_word &= ~(1u << (page & 31));
        std::memset(&g_dirty_ram_exec_pc_bitmap[page * 32], 0, 128);
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[page * 32], 0, 128);
    }
    overlay_watch_note_store(o, w);
    store_le(s_mem.ram, RAM_MASK, o, w, v);
}

// The store after KSEG2 and isolation have been ruled out.
template <bool Watched>
static void store_raw(u32 addr, u32 v, int w) {
    if ((addr & 0x1F800000u) == 0) {
        ram_store<Watched>(addr & RAM_MASK, v, w);
        return;
    }
    u32 p = addr & 0x1FFFFFFF;
    if (p >= SPAD_LO && p <= SPAD_HI) {
        store_le(s_mem.scratchpad, SPAD_MASK, p - SPAD_LO, w, v & width_mask(w));
    } else if (p >= IO_LO && p <= IO_HI) {
        io_write(p, v, w);
    }
    // Expansion 1 and 3, the BIOS image and unmapped addresses ignore stores.
}

static inline int cache_isolated() { return s_mem.sr_ptr && (*s_mem.sr_ptr & SR_ISOLATE_CACHE); }

// Steps 5-6 of a store: count, forget precise vertices, then the width's order of
// the cache-control, KSEG2 and isolation rules. Watched: a store watcher is armed.
template <bool Watched>
static void store_body(u32 addr, u32 v, int w) {
    g_guest_store_count++;
    gte_precision_invalidate_word(addr);
    if (w == 4) {
        if (addr >= KSEG2_START) {
            if (addr == PSX_CACHE_CTRL_ADDR) s_mem.cache_ctrl = v;
            else g_kseg2_ignored_writes++;
            return;
        }
        if (cache_isolated()) return;
    } else {
        if (cache_isolated()) return;
        if (addr >= KSEG2_START) {
            // Cache control latches the whole source register from a half or
            // byte store at its word address; other addresses are ignored.
            if (addr == PSX_CACHE_CTRL_ADDR) s_mem.cache_ctrl = v;
            else g_kseg2_ignored_writes++;
            return;
        }
    }
    store_raw<Watched>(addr, v, w);
}

// A store while a store watcher is armed: lockstep and data-shard recording
// see it first, then the store runs with the RAM store watchers.
static PSX_NOINLINE void store_hooked(u32 addr, u32 v, int w) {
    const CoreHooks &h = g_core_hooks;
    if (g_ls_mode == PSX_LS_REPLAY && h.ls_write_hook) {
        h.ls_write_hook(addr, w, v & width_mask(w));
        return;
    }
    if (g_ds_recording && w != 1) {
        if (g_dma_exec_depth) {
            if (h.ds_note_dma_write) h.ds_note_dma_write();
        } else if (!psx_get_in_exception() && h.ds_note_write) {
            h.ds_note_write(addr, w);
        }
    }
    if (g_ls_mode == PSX_LS_RECORD && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth == 0) {
        if (!psx_get_in_exception() && h.ls_write_hook) h.ls_write_hook(addr, w, v & width_mask(w));
        s_ls_op_active = 1;
        store_body<true>(addr, v, w);
        s_ls_op_active = 0;
        return;
    }
    store_body<true>(addr, v, w);
}

static inline void store(u32 addr, u32 v, int w) {
    if (PSX_UNLIKELY(g_overlay_flush_pending_cycles != nullptr)) g_overlay_flush_pending_cycles();
    if (PSX_UNLIKELY(g_mem_hooks_active & MEM_HOOK_STORE_WATCH)) {
        store_hooked(addr, v, w);
        return;
    }
    store_body<false>(addr, v, w);
}

void psx_write_word(u32 addr, u32 value) { store(addr, value, 4); }
void psx_write_half(u32 addr, u32 value) { store(addr, value, 2); }
void psx_write_byte(u32 addr, u32 value) { store(addr, value, 1); }

// ---- set-up and views -------------------------------------------------------------

void memory_init(const char *bios_path) {
    std::memset(s_mem.ram, 0, sizeof s_mem.ram);
    std::memset(s_mem.scratchpad, 0, sizeof s_mem.scratchpad);
    mem_ctrl_boot_values();
    FILE *f = fopen_regular_file(bios_path);
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path);
        std::exit(1);
    }
    size_t got = std::fread(s_mem.bios, 1, PSX_BIOS_SIZE, f);
    std::fclose(f);
    if (got < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got, (int)PSX_BIOS_SIZE);
        std::exit(1);
    }
    u32 sum = 0;
    for (u32 i = 0; i < PSX_BIOS_SIZE; i += 4) sum += load_le(s_mem.bios, BIOS_MASK, i, 4);
    s_mem.bios_checksum = sum;
}

u32 memory_get_bios_checksum() { return s_mem.bios_checksum; }
u8 *memory_get_ram_ptr() { return s_mem.ram; }
u8 *memory_get_scratchpad_ptr() { return s_mem.scratchpad; }
const u8 *memory_get_bios_ptr() { return s_mem.bios; }
void memory_set_sr_ptr(const u32 *sr) { s_mem.sr_ptr = sr; }
u32 memory_get_sr() { return s_mem.sr_ptr ? *s_mem.sr_ptr : 0; }
void memory_clear_low_boot_scratch() { std::memset(s_mem.ram, 0, 16); }
u32 memory_get_cache_ctrl() { return s_mem.cache_ctrl; }
void memory_set_cache_ctrl(u32 v) { s_mem.cache_ctrl = v; }
u32 memory_get_ram_size_reg() { return s_mem.ram_size_reg; }
void memory_set_ram_size_reg(u32 v) { s_mem.ram_size_reg = v; }
u32 *memory_mem_ctrl_regs() { return s_mem.mem_ctrl; }

const ImaskTraceRecord *memory_get_imask_trace(u32 *index_out, u64 *count_out) {
    if (index_out) *index_out = s_mem.imask_trace_idx;
    if (count_out) *count_out = s_mem.imask_trace_count;
    return s_mem.imask_trace;
}

u64 memory_get_imask_bit7_set_count() { return s_mem.imask_bit7_set_count; }
u64 memory_get_imask_bit7_clear_count() { return s_mem.imask_bit7_clear_count; }

const D44Record *memory_get_d44_ring(u64 *seq_out) {
    if (seq_out) *seq_out = s_mem.d44_seq;
    return s_mem.d44_ring;
}

void memory_reset() {
    mem_ctrl_boot_values();
    s_mem.ram_size_reg = 0;
    s_mem.cache_ctrl = 0;
}

void memory_reset_for_tests() {
    std::memset(s_mem.ram, 0, sizeof s_mem.ram);
    std::memset(s_mem.scratchpad, 0, sizeof s_mem.scratchpad);
    memory_reset();
    s_mem.sr_ptr = nullptr;
    s_mem.store_filters = -1;
    if (s_mem.imask_trace) std::memset(s_mem.imask_trace, 0, sizeof(ImaskTraceRecord) * PSX_IMASK_TRACE_SIZE);
    s_mem.imask_trace_idx = 0;
    s_mem.imask_trace_count = s_mem.imask_bit7_set_count = s_mem.imask_bit7_clear_count = 0;
    std::memset(s_mem.d44_ring, 0, sizeof s_mem.d44_ring);
    s_mem.d44_seq = 0;
    i_stat = i_mask = 0;
    memory_refresh_hook_flags();
    g_mmio_access_count = g_shadow_mmio_hits = g_io_openbus_reads = g_io_openbus_writes = 0;
    g_kseg2_ignored_reads = g_kseg2_ignored_writes = g_guest_store_count = g_vblank_ack_count = 0;
    g_debug_last_store_pc = 0;
}

void memory_load_bios_for_tests(const u8 *image, size_t size) {
    std::memset(s_mem.bios, 0, sizeof s_mem.bios);
    std::memcpy(s_mem.bios, image, size < PSX_BIOS_SIZE ? size : PSX_BIOS_SIZE);
    u32 sum = 0;
    for (u32 i = 0; i < PSX_BIOS_SIZE; i += 4) sum += load_le(s_mem.bios, BIOS_MASK, i, 4);
    s_mem.bios_checksum = sum;
}
