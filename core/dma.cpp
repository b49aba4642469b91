// DMA controller: moves words between guest RAM and the MDEC (channels 0 and
// 1), the GPU (2), the CD-ROM controller (3) and the SPU (4), and builds
// ordering tables (6). The parallel port (5) is not emulated.
//
// The devices register with it: the machine's assembly hands it a table of
// their DMA operations (dma_set_device_ops), and the event ring is reached
// through the core's hooks. Until then every device channel has nothing
// attached; the ordering-table clear needs no device.
//
// Driven from two sides on the emulation thread, no locks: the memory map
// routes register accesses here (after bringing the devices up to the current
// cycle), and the cycle module steps the module with dma_advance and asks for
// the distance to its next event. GPU and SPU transfers and the ordering-table
// clear move every word inside the CHCR store that starts them and complete
// after a modelled delay; the MDEC and CD-ROM transfers move words over time,
// one per cycle of credit (14 cycles per MDEC output word), while the device
// has data or room.
//
// Invariants:
// - every word written into guest RAM goes through psx_write_word and every
//   word read through psx_read_word, so dirty-code tracking, watches and
//   overlay capture see DMA; g_dma_exec_depth is non-zero meanwhile;
// - transfer addresses are masked with 0x1FFFFC after every step: a transfer
//   never leaves the 2 MiB of RAM, it wraps;
// - DICR bit 31 is never stored; it is computed on every read;
// - guest-written values never end the process: channel 5 completes without
//   moving data, over-long block transfers wrap, a linked list that never ends
//   stops after DMA_LINKED_LIST_MAX_NODES nodes.
#include "core/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/core_hooks.h"
#include "core/dirty_ram.h"
#include "core/event_kinds.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/savestate.h"

i32 g_dma_exec_depth = 0;
i32 g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;

constexpr u32 DMA_BASE = 0x1F801080u;
constexpr u32 DMA_DPCR_ADDR = 0x1F8010F0u;
constexpr u32 DMA_DICR_ADDR = 0x1F8010F4u;
constexpr u32 DMA_LAST = 0x1F8010FFu;
constexpr u32 DPCR_RESET = 0x07654321u;
constexpr u32 CHCR_TO_DEVICE = 1u << 0;
constexpr u32 CHCR_STEP_BACK = 1u << 1;
constexpr u32 CHCR_START = 1u << 24;
constexpr u32 CHCR_TRIGGER = 1u << 28;
// Channel 6 keeps only its start, trigger and snoop bits; it always steps down.
constexpr u32 OTC_CHCR_WRITABLE = (1u << 24) | (1u << 28) | (1u << 30);
constexpr u32 OTC_CHCR_FIXED = CHCR_STEP_BACK;
constexpr u32 DICR_FORCE = 1u << 15;
constexpr u32 DICR_MASTER_ENABLE = 1u << 23;
constexpr u32 DICR_MASTER_FLAG = 1u << 31;
constexpr u32 DICR_FLAGS = 0x7F000000u;
constexpr u32 DICR_WRITABLE = 0x00FF807Fu;  // bits 0-6, 15, 16-23
constexpr u32 DICR_STORABLE = 0x7FFF807Fu;  // what a stored DICR can ever hold
constexpr u32 ADDR_MASK = 0x1FFFFCu;
constexpr u32 RAM_BYTES = 0x200000u;
constexpr u32 CAPTURE_LIMIT = 0x1C0000u;
constexpr u32 LONG_TRANSFER_WORDS = 0x80000u;
constexpr u32 MDEC_OUT_WORD_CYCLES = 14;
constexpr u32 SPU_WORD_CYCLES = 48;
constexpr u32 LIST_END = 0xFFFFFFu;
constexpr u32 NO_EVENT = 0xFFFFFFFFu;
constexpr u32 NO_CHANNEL = 0xFFFFFFFFu;

enum : int { CH_MDEC_IN = 0, CH_MDEC_OUT = 1, CH_GPU = 2, CH_CDROM = 3, CH_SPU = 4, CH_PIO = 5, CH_OTC = 6 };

struct DmaChannel {
    u32 madr, bcr, chcr;
};

// A paced transfer (MDEC in, MDEC out, CD-ROM).
struct AsyncTransfer {
    u8 active;
    u8 started;  // MDEC only: set when the transfer is set up
    u32 total;
    u32 remaining;
    u32 credit;  // cycles not yet spent on words
};

struct DelayedCompletion {
    u8 pending;
    u32 words;
    u32 cycles;  // remaining
};

// Everything a save state holds, and dma_init resets.
struct DmaMachine {
    DmaChannel channels[DMA_CHANNELS];
    u32 dpcr = DPCR_RESET;
    u32 dicr;  // bit 31 never stored
    AsyncTransfer mdec_in, mdec_out, cdrom;
    u32 cdrom_start;  // MADR & 0x1FFFFC when the CD-ROM transfer started
    DelayedCompletion delayed_complete[DMA_CHANNELS];
};

// A transfer that gives the bus back between its blocks, nodes or chopped
// pieces: until it ends, every cycle the CPU works costs it `rate` / 65,536
// cycles more, the share of the time the channel holds the bus.
struct BusShare {
    u64 until;      // the transfer's end
    u32 rate;       // stall per CPU cycle, 16.16
    u32 frac;       // stall not yet whole, 1/65,536 cycles
    u64 unstepped;  // stall handed to the cycle module and not yet stepped
    i32 ch;         // the channel, -1 for none
};

struct CdLogEntry {
    i32 lba;
    u32 address;
    u32 bytes;
};

static struct DmaState {
    DmaMachine m;
    DmaTraceRecord *dma_trace;  // DMA_TRACE_SIZE records, allocated on first use
    u64 dma_trace_seq;
    DmaCdromHistoryRecord *cdrom_dma_history;  // DMA_CDROM_HISTORY_SIZE records
    u64 cdrom_dma_history_seq;
    DmaCdromHistoryRecord cd_open;  // the CD-ROM transfer being recorded
    u8 cd_open_active;
    u8 cd_last_head;  // next slot of cd_open.last_words
    CdLogEntry *cd_dma_log;  // CD_DMA_LOG_SIZE entries
    u16 cd_dma_log_head;
    u32 cd_dma_log_total;
    u8 warned_pio;
    u8 warned_long[DMA_CHANNELS];
    u8 warned_list;
    BusShare bus;
} s_dma;

// The guest pc of the store that started each channel.
static u32 s_dma_ch_initiator_pc[DMA_CHANNELS];

// ---- device sides ----------------------------------------------------------------

// Nothing attached: reads give 0, a device is never ready (a sector holds no
// words), the GPU never asks for a block later, and notes go nowhere.
static void none_word(u32) {}
static u32 none_read() { return 0; }
static int none_ready() { return 0; }
static void none_note(u32, u32) {}
static void none_begin() {}
static void none_time(u64) {}
static u64 none_ready_at() { return 0; }
static int none_lba() { return -1; }
static void none_cd_state(DmaCdromState *) {}
static void none_capture(u32, u32, const u8 *) {}

// The table with every entry it leaves null set to nothing attached.
static constexpr DmaDeviceOps attached(DmaDeviceOps d) {
    auto fill = [](auto &entry, auto none) {
        if (!entry) entry = none;
    };
    fill(d.mdec_dma_write_word, none_word);
    fill(d.mdec_dma_read_word, none_read);
    fill(d.mdec_dma_write_ready, none_ready);
    fill(d.mdec_dma_read_ready, none_ready);
    fill(d.mdec_debug_dma_in_start, none_note);
    fill(d.mdec_debug_dma_in_end, none_note);
    fill(d.mdec_debug_dma_out_start, none_note);
    fill(d.mdec_debug_dma_out_end, none_note);
    fill(d.gpu_set_gp0_source, none_word);
    fill(d.gpu_write_gp0, none_word);
    fill(d.gpu_read_gpuread, none_read);
    fill(d.gpu_ws_begin_linked_list, none_begin);
    fill(d.gpu_set_gp0_time, none_time);
    fill(d.gpu_dma_ready_at, none_ready_at);
    fill(d.spu_dma_write, none_word);
    fill(d.spu_dma_read, none_read);
    fill(d.spu_dma_write_traced, none_note);
    fill(d.cdrom_dma_sector_word_count, none_ready);
    fill(d.cdrom_dma_ready, none_ready);
    fill(d.cdrom_dma_read, none_read);
    fill(d.cdrom_get_setloc_lba, none_lba);
    fill(d.cdrom_dma_state, none_cd_state);
    fill(d.overlay_capture_before_dma, none_note);
    fill(d.overlay_capture_on_dma, none_capture);
    return d;
}

// The table in use; no entry is ever null.
constinit static DmaDeviceOps s_dev = attached(DmaDeviceOps{});

void dma_set_device_ops(const DmaDeviceOps *ops) { s_dev = attached(ops ? *ops : DmaDeviceOps{}); }

DmaDeviceOps dma_get_device_ops() { return s_dev; }

// ---- small helpers ---------------------------------------------------------------

static inline u32 dicr_value(u32 stored) {
    int master = (stored & DICR_FORCE) || ((stored & DICR_MASTER_ENABLE) && (stored & DICR_FLAGS));
    return stored | (master ? DICR_MASTER_FLAG : 0);
}

static inline u32 dicr_now() { return dicr_value(s_dma.m.dicr); }

static inline int channel_enabled(int n) { return (s_dma.m.dpcr >> (4 * n + 3)) & 1; }

static inline u32 step_of(u32 chcr) { return (chcr & CHCR_STEP_BACK) ? (u32)-4 : 4u; }

static inline u32 sat_add(u32 a, u32 b) { return a > NO_EVENT - b ? NO_EVENT : a + b; }

static inline u32 block_words(u32 bcr) {
    u32 bs = bcr & 0xFFFF, ba = bcr >> 16;
    return (bs ? bs : 0x10000u) * (ba ? ba : 1u);
}

static inline u32 frame_now() { return (u32)s_frame_count; }

static inline void put32(u8 *p, u32 v) { std::memcpy(p, &v, 4); }

static inline u32 get32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The transfer context the memory map's store diagnostics read; leaving puts
// back what was there before.
struct DmaContext {
    i32 ch;
    u32 madr, bcr, initiator_pc;
};

static DmaContext context_enter(int n) {
    DmaContext saved{g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc};
    g_dma_exec_depth++;
    g_dma_cur_ch = n;
    g_dma_cur_madr = s_dma.m.channels[n].madr;
    g_dma_cur_bcr = s_dma.m.channels[n].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[n];
    return saved;
}

static void context_leave(const DmaContext &saved) {
    g_dma_exec_depth--;
    g_dma_cur_ch = saved.ch;
    g_dma_cur_madr = saved.madr;
    g_dma_cur_bcr = saved.bcr;
    g_dma_initiator_pc = saved.initiator_pc;
}

// ---- trace ring ------------------------------------------------------------------

static void trace_record(u32 kind, u32 ch, u32 words, u32 reg_addr, u32 value, u32 mask, u32 dicr_before,
                         u32 i_stat_before) {
    if (!s_dma.dma_trace) {
        s_dma.dma_trace = new (std::nothrow) DmaTraceRecord[DMA_TRACE_SIZE]();
        if (!s_dma.dma_trace) return;
    }
    DmaTraceRecord &r = s_dma.dma_trace[s_dma.dma_trace_seq & (DMA_TRACE_SIZE - 1)];
    DmaChannel c = ch < DMA_CHANNELS ? s_dma.m.channels[ch] : DmaChannel{};
    r = DmaTraceRecord{s_dma.dma_trace_seq, frame_now(), kind,        ch,          words,
                       reg_addr,            value,       mask,        c.madr,      c.bcr,
                       c.chcr,              s_dma.m.dpcr, dicr_before, dicr_now(), i_stat_before,
                       i_stat,              g_debug_current_func_addr, g_debug_last_store_pc};
    s_dma.dma_trace_seq++;
}

u64 dma_debug_get_trace(const DmaTraceRecord **out) {
    if (out) *out = s_dma.dma_trace;
    return s_dma.dma_trace_seq;
}

void dma_debug_clear_trace() {
    if (s_dma.dma_trace) std::memset(s_dma.dma_trace, 0, DMA_TRACE_SIZE * sizeof(DmaTraceRecord));
    s_dma.dma_trace_seq = 0;
}

// ---- CD-ROM DMA history and CD read log --------------------------------------------

static DmaCdromState cd_state() {
    DmaCdromState st{};
    s_dev.cdrom_dma_state(&st);
    return st;
}

static void cd_history_open(u32 start, u32 words) {
    const DmaChannel &c = s_dma.m.channels[CH_CDROM];
    DmaCdromState snap = cd_state();
    DmaCdromHistoryRecord &h = s_dma.cd_open;
    std::memset(&h, 0, sizeof h);
    h.frame_start = frame_now();
    h.start_addr = start;
    h.requested_words = words;
    h.bcr = c.bcr;
    h.chcr = c.chcr;
    h.dpcr = s_dma.m.dpcr;
    h.dicr_start = dicr_now();
    h.i_stat_start = i_stat;
    h.func = g_debug_current_func_addr;
    h.pc = s_dma_ch_initiator_pc[CH_CDROM];
    h.lba = snap.lba;
    h.sector_size = snap.sector_size;
    h.sector_read_pos_start = snap.sector_read_pos;
    h.mode = snap.mode;
    h.sector_available_start = snap.sector_available;
    s_dma.cd_last_head = 0;
    s_dma.cd_open_active = 1;
}

static void cd_history_note_word(u32 word) {
    if (!s_dma.cd_open_active) return;
    DmaCdromHistoryRecord &h = s_dma.cd_open;
    h.moved_words++;
    if (h.first_count < 16) h.first_words[h.first_count++] = word;
    h.last_words[s_dma.cd_last_head] = word;
    s_dma.cd_last_head = (u8)((s_dma.cd_last_head + 1) & 15);
    if (h.last_count < 16) h.last_count++;
}

static void cd_history_commit(int completed) {
    if (!s_dma.cd_open_active) return;
    s_dma.cd_open_active = 0;
    if (!s_dma.cdrom_dma_history) {
        s_dma.cdrom_dma_history = new (std::nothrow) DmaCdromHistoryRecord[DMA_CDROM_HISTORY_SIZE]();
        if (!s_dma.cdrom_dma_history) return;
    }
    DmaCdromState snap = cd_state();
    DmaCdromHistoryRecord &h = s_dma.cd_open;
    h.seq = s_dma.cdrom_dma_history_seq;
    h.frame_end = frame_now();
    h.final_addr = s_dma.m.channels[CH_CDROM].madr & ADDR_MASK;
    h.dicr_end = dicr_now();
    h.i_stat_end = i_stat;
    h.sector_read_pos_end = snap.sector_read_pos;
    h.sector_available_end = snap.sector_available;
    h.completed = (u8)(completed != 0);
    // The last words were kept in a ring of 16: store them oldest first.
    u32 ordered[16];
    u32 first = h.last_count < 16 ? 0 : s_dma.cd_last_head;
    for (u32 i = 0; i < h.last_count; ++i) ordered[i] = h.last_words[(first + i) & 15];
    std::memcpy(h.last_words, ordered, h.last_count * sizeof(u32));
    s_dma.cdrom_dma_history[h.seq & (DMA_CDROM_HISTORY_SIZE - 1)] = h;
    s_dma.cdrom_dma_history_seq++;
}

u64 dma_debug_get_cdrom_history(const DmaCdromHistoryRecord **out) {
    if (out) *out = s_dma.cdrom_dma_history;
    return s_dma.cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history() {
    if (s_dma.cdrom_dma_history)
        std::memset(s_dma.cdrom_dma_history, 0, DMA_CDROM_HISTORY_SIZE * sizeof(DmaCdromHistoryRecord));
    s_dma.cdrom_dma_history_seq = 0;
}

static void cd_log_append(i32 lba, u32 address, u32 bytes) {
    if (!s_dma.cd_dma_log) {
        s_dma.cd_dma_log = new (std::nothrow) CdLogEntry[CD_DMA_LOG_SIZE]();
        if (!s_dma.cd_dma_log) return;
    }
    s_dma.cd_dma_log[s_dma.cd_dma_log_head] = CdLogEntry{lba, address, bytes};
    s_dma.cd_dma_log_head = (u16)(s_dma.cd_dma_log_head + 1);
    s_dma.cd_dma_log_total++;
}

u32 cd_dma_log_get_total() { return s_dma.cd_dma_log_total; }

void cd_dma_log_get_entry(u32 index, u32 *lba, u32 *address, u32 *bytes) {
    u32 total = s_dma.cd_dma_log_total;
    if (!s_dma.cd_dma_log || index >= total || total - index > CD_DMA_LOG_SIZE) {
        if (lba) *lba = 0xFFFFFFFFu;
        return;
    }
    const CdLogEntry &e = s_dma.cd_dma_log[index & (CD_DMA_LOG_SIZE - 1)];
    if (lba) *lba = (u32)e.lba;
    if (address) *address = e.address;
    if (bytes) *bytes = e.bytes;
}

// ---- completion ------------------------------------------------------------------

// One record in the global event ring, when a diagnostics layer keeps one.
static inline void event_note(int kind, int detail, u32 aux) { core_event_record(kind, detail, aux); }

static void complete_transfer(int n, u32 words) {
    u32 dicr_before = dicr_now(), i_stat_before = i_stat;
    DmaChannel &c = s_dma.m.channels[n];
    c.chcr &= ~(CHCR_START | CHCR_TRIGGER);
    u32 d = s_dma.m.dicr;
    if ((d & (1u << (16 + n))) && (d & DICR_MASTER_ENABLE)) {
        s_dma.m.dicr |= 1u << (24 + n);
        if (!(d & (DICR_FORCE | DICR_FLAGS))) psx_irq_raise(PSX_IRQ_DMA, (int)((s_dma.m.dicr >> 24) & 0x7F));
    }
    trace_record('C', (u32)n, words, 0, 0, 0, dicr_before, i_stat_before);
    event_note(EVR_DMA_DONE, n, c.chcr);
    event_note(EVR_DEQ, n + 1, c.chcr);
}

static void schedule_completion(int n, u32 words, u32 cycles) {
    s_dma.m.delayed_complete[n] = DelayedCompletion{1, words, cycles};
    event_note(EVR_DMA_SCHED, n, s_dma.m.channels[n].chcr);
}

// ---- channel start -----------------------------------------------------------------

// The word count the trace shows (and the length guard judges).
static u32 trace_word_count(int n, const DmaChannel &c) {
    u32 bs = c.bcr & 0xFFFF, mode = (c.chcr >> 9) & 3;
    if (n == CH_CDROM && bs == 0) return (u32)std::max(0, s_dev.cdrom_dma_sector_word_count());
    if (mode == 1) return block_words(c.bcr);
    return bs ? bs : 0x10000u;
}

// ---- bus time ----------------------------------------------------------------------
//
// The controller reads and writes RAM in hyper-page mode: a word a cycle, plus
// a cycle to open the row at the start of every 16 words. It takes the bus
// START_LATENCY cycles after the CHCR store. In sync mode 0 it keeps the bus to
// the end (burst), or, with chopping (CHCR bit 8), hands it to the CPU for
// 2^n clocks (bits 20-22) after every 2^m words (bits 16-18). In sync mode 1 it
// gives the bus up after each block and in sync mode 2 after each list node,
// until the device asks for more (the GPU: once it can take a block). While it
// holds the bus the CPU waits: a burst stalls the CPU for the whole transfer,
// the other modes slow it by the share of the time they hold the bus.
constexpr u32 START_LATENCY = 20;
constexpr u32 ROW_WORDS = 16;
constexpr u32 BLOCK_GAP = 9;  // bus released between two blocks
constexpr u32 CHOP_GAP = 6;   // beyond the CPU window between two chopped pieces
constexpr u32 NODE_CHAIN = 3; // taking up the next node's address
constexpr u32 NODE_GAP = 9;   // bus released between two list nodes
constexpr u32 CHCR_CHOP = 1u << 8;
constexpr u32 BUS_SHARE_SERVICE = 256;  // service period while a transfer shares the bus

static inline u64 words_hold(u64 k) { return k + (k + ROW_WORDS - 1) / ROW_WORDS; }

// A transfer's time line: the cycle it has reached and the cycles it held the bus.
struct BusTime {
    u64 begin, t, held;
};

static BusTime bus_begin() {
    const u64 now = psx_cycle_count;
    return BusTime{now, now + START_LATENCY, 0};
}

static void bus_hold(BusTime &bt, u64 cycles) {
    bt.t += cycles;
    bt.held += cycles;
}

// The CPU pays n stall cycles at the next service; they are not CPU work.
static void stall_cpu(u64 n) {
    const u32 c = (u32)std::min<u64>(n, 0xFFFFFFFFu);
    if (!c) return;
    s_dma.bus.unstepped += c;
    psx_cycles_stall(c);
}

// Ends a timed transfer: a burst has held the bus throughout, so the CPU
// resumes when it is complete; otherwise the channel completes at the end of
// its time line and shares the bus until then.
static void bus_end(int n, u32 words, const BusTime &bt, bool burst) {
    const u64 span = bt.t - bt.begin;
    if (burst || span <= bt.held) {
        stall_cpu(span);
        complete_transfer(n, words);
        return;
    }
    schedule_completion(n, words, (u32)std::min<u64>(span, NO_EVENT));
    BusShare &b = s_dma.bus;
    b.until = bt.t;
    b.rate = (u32)std::min<u64>((bt.held << 16) / (span - bt.held), 0xFFFFFFFFu);
    b.frac = 0;
    b.ch = n;
}

// The CPU worked `cycles` up to now: while a transfer shares the bus, it owes
// the channel's share of them.
static void bus_account(u32 cycles) {
    BusShare &b = s_dma.bus;
    const u32 skip = (u32)std::min<u64>(cycles, b.unstepped);
    b.unstepped -= skip;
    if (!b.rate) return;
    const u64 now = psx_cycle_count, from = now > cycles ? now - cycles : 0;
    if (from >= b.until) {
        b.rate = 0;
        b.ch = -1;
        return;
    }
    const u64 work = std::min<u64>(cycles - skip, b.until - from);
    const u64 owed = work * b.rate + b.frac;
    b.frac = (u32)(owed & 0xFFFF);
    stall_cpu(owed >> 16);
}

static void bus_share_stop(int n) {
    if (s_dma.bus.ch != n) return;
    s_dma.bus.rate = 0;
    s_dma.bus.ch = -1;
}

// ---- GPU ---------------------------------------------------------------------------

// RAM to GP0, one word at a time from addr, arriving at cycle `at`; returns
// the address after the last.
static u32 gpu_send(u32 addr, u32 step, u32 count, u64 at) {
    s_dev.gpu_set_gp0_time(at);
    for (u32 i = 0; i < count; ++i) {
        s_dev.gpu_set_gp0_source(addr);
        s_dev.gpu_write_gp0(psx_read_word(addr));
        addr = (addr + step) & ADDR_MASK;
    }
    return addr;
}

// The next block or node goes when the GPU asks for it.
static void gpu_wait_request(BusTime &bt) { bt.t = std::max(bt.t, s_dev.gpu_dma_ready_at()); }

static void gpu_linked_list(DmaChannel &c, u32 addr) {
    s_dev.gpu_ws_begin_linked_list();
    BusTime bt = bus_begin();
    u32 counted = 0;
    for (u32 nodes = 0;; ++nodes) {
        if (nodes == DMA_LINKED_LIST_MAX_NODES) {
            if (!s_dma.warned_list) {
                s_dma.warned_list = 1;
                std::fprintf(stderr,
                             "tolvane: DMA ch2: linked list has no end marker after %u nodes; stopped at 0x%06X\n",
                             DMA_LINKED_LIST_MAX_NODES, addr);
            }
            c.madr = addr;
            break;
        }
        if (nodes) bt.t += NODE_GAP;
        gpu_wait_request(bt);
        u32 header = psx_read_word(addr);
        counted += 1 + (header >> 24);
        bus_hold(bt, words_hold(1 + (header >> 24)) + NODE_CHAIN);
        gpu_send((addr + 4) & ADDR_MASK, 4, header >> 24, bt.t);
        if ((header & LIST_END) == LIST_END) {
            c.madr = LIST_END;
            break;
        }
        addr = header & ADDR_MASK;
    }
    s_dev.gpu_set_gp0_time(0);
    bus_end(CH_GPU, counted, bt, false);
}

// RAM to GP0 in sync mode 0: one burst, or chopped pieces with CPU windows.
static u32 gpu_burst(const DmaChannel &c, u32 a, u32 step, u32 count, BusTime &bt) {
    if (!(c.chcr & CHCR_CHOP)) {
        bus_hold(bt, words_hold(count));
        return gpu_send(a, step, count, bt.t);
    }
    const u32 piece = 1u << ((c.chcr >> 16) & 7), window = 1u << ((c.chcr >> 20) & 7);
    for (u32 done = 0; done < count;) {
        if (done) bt.t += window + CHOP_GAP;
        const u32 k = std::min(piece, count - done);
        bus_hold(bt, words_hold(k));
        a = gpu_send(a, step, k, bt.t);
        done += k;
    }
    return a;
}

static void start_gpu(DmaChannel &c, u32 a, u32 step) {
    u32 bs = c.bcr & 0xFFFF, ba = c.bcr >> 16, mode = (c.chcr >> 9) & 3;
    if (c.chcr & CHCR_TO_DEVICE) {
        if (mode == 2) {
            gpu_linked_list(c, a);
            return;
        }
        u32 count = mode == 1 ? bs * ba : (bs ? bs : 0x10000u);
        if (count == 0) {
            c.madr = a;
            complete_transfer(CH_GPU, 0);
            return;
        }
        BusTime bt = bus_begin();
        if (mode == 1) {
            for (u32 b = 0; b < ba; ++b) {
                if (b) bt.t += BLOCK_GAP;
                gpu_wait_request(bt);
                bus_hold(bt, words_hold(bs));
                a = gpu_send(a, step, bs, bt.t);
            }
        } else {
            a = gpu_burst(c, a, step, count, bt);
        }
        s_dev.gpu_set_gp0_time(0);
        c.madr = a;
        bus_end(CH_GPU, count, bt, mode != 1 && !(c.chcr & CHCR_CHOP));
        return;
    }
    if (mode != 1) {
        complete_transfer(CH_GPU, 0);
        return;
    }
    u32 count = bs * ba;
    if (count == 0) {
        c.madr = a;
        complete_transfer(CH_GPU, 0);
        return;
    }
    u32 addr = a;
    for (u32 i = 0; i < count; ++i) {
        psx_write_word(addr, s_dev.gpu_read_gpuread());
        addr = (addr + step) & ADDR_MASK;
    }
    c.madr = addr;
    // Blocks go as the GPU reads them out of VRAM: the last one no sooner than
    // the GPU has read its last pixel.
    BusTime bt = bus_begin();
    for (u32 b = 0; b < ba; ++b) {
        if (b) bt.t += BLOCK_GAP;
        bus_hold(bt, words_hold(bs));
    }
    bt.t = std::max(bt.t, s_dev.gpu_dma_ready_at() + words_hold(bs));
    bus_end(CH_GPU, count, bt, false);
}

static void start_spu(DmaChannel &c, u32 a, u32 step) {
    u32 bs = c.bcr & 0xFFFF, mode = (c.chcr >> 9) & 3;
    u32 count = mode == 1 ? block_words(c.bcr) : (bs ? bs : 0x10000u);
    u64 delay = (u64)count * SPU_WORD_CYCLES;
    u32 addr = a;
    if (c.chcr & CHCR_TO_DEVICE) {
        for (u32 i = 0; i < count; ++i) {
            s_dev.spu_dma_write(psx_read_word(addr));
            addr = (addr + step) & ADDR_MASK;
        }
        s_dev.spu_dma_write_traced(count, a);
    } else {
        for (u32 i = 0; i < count; ++i) {
            psx_write_word(addr, s_dev.spu_dma_read());
            addr = (addr + step) & ADDR_MASK;
        }
    }
    c.madr = addr;
    schedule_completion(CH_SPU, count, delay > NO_EVENT ? NO_EVENT : (u32)delay);
}

// One burst that writes RAM only: the CPU waits for it.
static void start_otc(const DmaChannel &c, u32 a) {
    u32 bs = c.bcr & 0xFFFF, count = bs ? bs : 0x10000u;
    u32 addr = a;
    for (u32 i = 0; i < count; ++i) {
        psx_write_word(addr, i + 1 == count ? LIST_END : (addr - 4) & 0xFFFFFFu);
        addr = (addr - 4) & ADDR_MASK;
    }
    BusTime bt = bus_begin();
    bus_hold(bt, words_hold(count));
    bus_end(CH_OTC, count, bt, true);
}

static void start_async(int n, AsyncTransfer &t, u32 words) {
    t = AsyncTransfer{1, (u8)(n != CH_CDROM), words, words, 0};
}

static void start_cdrom(DmaChannel &c, u32 a) {
    if (c.chcr & CHCR_TO_DEVICE) {
        c.chcr &= ~(CHCR_START | CHCR_TRIGGER);
        return;
    }
    AsyncTransfer &t = s_dma.m.cdrom;
    if (t.active) return;
    u32 bs = c.bcr & 0xFFFF, ba = c.bcr >> 16, mode = (c.chcr >> 9) & 3;
    u32 words = bs == 0 ? (u32)std::max(0, s_dev.cdrom_dma_sector_word_count()) : mode == 1 ? bs * (ba ? ba : 1u) : bs;
    start_async(CH_CDROM, t, words);
    s_dma.m.cdrom_start = a;
    cd_history_open(a, words);
    if (words == 0) {
        cd_history_commit(1);
        t = AsyncTransfer{};
        s_dma.m.cdrom_start = 0;
        complete_transfer(CH_CDROM, 0);
    }
}

static void start_mdec(int n, const DmaChannel &c, u32 a) {
    AsyncTransfer &t = n == CH_MDEC_IN ? s_dma.m.mdec_in : s_dma.m.mdec_out;
    if (t.active) return;
    u32 bs = c.bcr & 0xFFFF, mode = (c.chcr >> 9) & 3;
    u32 words = mode == 1 ? block_words(c.bcr) : (bs ? bs : 0x10000u);
    start_async(n, t, words);
    if (n == CH_MDEC_IN) s_dev.mdec_debug_dma_in_start(a, words);
    else s_dev.mdec_debug_dma_out_start(a, words);
}

static void try_execute(int n) {
    DmaChannel &c = s_dma.m.channels[n];
    if (!(c.chcr & CHCR_START) || !channel_enabled(n)) return;
    // The ordering-table clear has no device to ask for data: it runs only on
    // the manual trigger.
    if (n == CH_OTC && !(c.chcr & CHCR_TRIGGER)) return;
    c.chcr &= ~CHCR_TRIGGER;

    u32 words = trace_word_count(n, c);
    u32 dicr_before = dicr_now();
    trace_record('S', (u32)n, words, 0, 0, 0, dicr_before, i_stat);
    event_note(EVR_DMA_KICK, n, c.chcr);
    event_note(EVR_ENQ, n + 1, words);

    // Longer than RAM: the console would run it; the addresses wrap.
    u32 mode = (c.chcr >> 9) & 3;
    if ((mode == 1 || (n == CH_CDROM && (c.bcr & 0xFFFF) == 0)) && words > LONG_TRANSFER_WORDS &&
        !s_dma.warned_long[n]) {
        s_dma.warned_long[n] = 1;
        std::fprintf(stderr,
                     "tolvane: DMA ch%d transfer of 0x%X words is longer than RAM (MADR=0x%08X BCR=0x%08X "
                     "CHCR=0x%08X); addresses wrap\n",
                     n, words, c.madr, c.bcr, c.chcr);
    }

    s_dma_ch_initiator_pc[n] = g_debug_last_store_pc;
    DmaContext saved = context_enter(n);
    u32 a = c.madr & ADDR_MASK, step = step_of(c.chcr);
    switch (n) {
    case CH_MDEC_IN:
    case CH_MDEC_OUT: start_mdec(n, c, a); break;
    case CH_GPU: start_gpu(c, a, step); break;
    case CH_CDROM: start_cdrom(c, a); break;
    case CH_SPU: start_spu(c, a, step); break;
    case CH_PIO:
        if (!s_dma.warned_pio) {
            s_dma.warned_pio = 1;
            std::fprintf(stderr,
                         "tolvane: DMA ch5 started but the parallel port is not emulated (CHCR=0x%08X); "
                         "completing without moving data\n",
                         c.chcr);
        }
        complete_transfer(CH_PIO, 0);
        break;
    default: start_otc(c, a); break;
    }
    context_leave(saved);
}

static void cancel(int n) {
    if (n == CH_MDEC_IN) s_dma.m.mdec_in = AsyncTransfer{};
    if (n == CH_MDEC_OUT) s_dma.m.mdec_out = AsyncTransfer{};
    if (n == CH_CDROM) {
        cd_history_commit(0);
        s_dma.m.cdrom = AsyncTransfer{};
        s_dma.m.cdrom_start = 0;
    }
    s_dma.m.delayed_complete[n] = DelayedCompletion{};
    bus_share_stop(n);
}

// Channels whose DPCR enable bit a write turned on and whose CHCR was started
// while it was off start now (a transfer already under way is left to run).
static void start_enabled_by_dpcr(u32 dpcr_before) {
    const DmaMachine &m = s_dma.m;
    for (int n = 0; n < DMA_CHANNELS; ++n) {
        const u32 bit = 1u << (4 * n + 3);
        if ((dpcr_before & bit) || !(m.dpcr & bit) || !(m.channels[n].chcr & CHCR_START)) continue;
        const int under_way = (n == CH_MDEC_IN && m.mdec_in.active) || (n == CH_MDEC_OUT && m.mdec_out.active) ||
                              (n == CH_CDROM && m.cdrom.active) || m.delayed_complete[n].pending;
        if (!under_way) try_execute(n);
    }
}

// ---- registers ---------------------------------------------------------------------

static void dicr_write(u32 w, u32 mask) {
    u32 before = dicr_now(), i_stat_before = i_stat;
    u32 d = (s_dma.m.dicr & ~(mask & DICR_WRITABLE)) | (w & mask & DICR_WRITABLE);
    d &= ~(w & mask & DICR_FLAGS);
    s_dma.m.dicr = d;
    u32 after = dicr_now();
    if (!(before & DICR_MASTER_FLAG) && (after & DICR_MASTER_FLAG))
        psx_irq_raise(PSX_IRQ_DMA, (int)((d >> 24) & 0x7F));
    trace_record('W', NO_CHANNEL, 0, DMA_DICR_ADDR, w, mask, before, i_stat_before);
}

// Register index of an address: channel * 3 + (0 MADR, 1 BCR, 2 CHCR); -1 the
// unused fourth word of a channel; -2 DPCR; -3 DICR; -4 anything else.
enum : int { REG_NONE = -1, REG_DPCR = -2, REG_DICR = -3, REG_OPENBUS = -4 };

static int decode(u32 address) {
    u32 p = address & 0x1FFFFFFFu;
    if (p < DMA_BASE || p > DMA_LAST || (p & 3)) return REG_OPENBUS;
    if (p == DMA_DPCR_ADDR) return REG_DPCR;
    if (p == DMA_DICR_ADDR) return REG_DICR;
    u32 off = p - DMA_BASE, ch = off >> 4, r = (off & 0xF) >> 2;
    if (ch >= DMA_CHANNELS) return REG_OPENBUS;
    if (r == 3) return REG_NONE;
    return (int)(ch * 3 + r);
}

u32 dma_read(u32 address) {
    int r = decode(address);
    switch (r) {
    case REG_DPCR: return s_dma.m.dpcr;
    case REG_DICR: return dicr_now();
    case REG_NONE: return 0;
    case REG_OPENBUS: g_io_openbus_reads++; return 0;
    default: break;
    }
    const DmaChannel &c = s_dma.m.channels[r / 3];
    return r % 3 == 0 ? c.madr : r % 3 == 1 ? c.bcr : c.chcr;
}

void dma_write_masked(u32 address, u32 value, u32 mask) {
    int r = decode(address);
    switch (r) {
    case REG_DPCR: {
        const u32 before = s_dma.m.dpcr;
        s_dma.m.dpcr = (before & ~mask) | (value & mask);
        start_enabled_by_dpcr(before);
        return;
    }
    case REG_DICR: dicr_write(value, mask); return;
    case REG_NONE: return;
    case REG_OPENBUS: g_io_openbus_writes++; return;
    default: break;
    }
    int n = r / 3;
    DmaChannel &c = s_dma.m.channels[n];
    u32 &reg = r % 3 == 0 ? c.madr : r % 3 == 1 ? c.bcr : c.chcr;
    reg = (reg & ~mask) | (value & mask);
    if (n == CH_OTC && r % 3 == 2) reg = (reg & OTC_CHCR_WRITABLE) | OTC_CHCR_FIXED;
    if (r % 3 == 0) reg &= 0xFFFFFFu;  // the address register keeps 24 bits
    if (r % 3 != 2 || !(mask & CHCR_START)) return;
    if (c.chcr & CHCR_START) try_execute(n);
    else cancel(n);
}

void dma_write(u32 address, u32 value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

u32 dma_get_dicr() { return dicr_now(); }
u32 dma_get_dpcr() { return s_dma.m.dpcr; }

int dma_cdrom_transfer_active() {
    const DmaChannel &c = s_dma.m.channels[CH_CDROM];
    return s_dma.m.cdrom.active && (c.chcr & CHCR_START) && !(c.chcr & CHCR_TO_DEVICE) && channel_enabled(CH_CDROM);
}

// ---- progress ----------------------------------------------------------------------

// Whether an asynchronous transfer may progress now: active, its channel
// started and enabled in DPCR.
static int async_runnable(int n, const AsyncTransfer &t) {
    return t.active && (s_dma.m.channels[n].chcr & CHCR_START) && channel_enabled(n);
}

static void finish_async(int n, AsyncTransfer &t) {
    u32 total = t.total;
    t = AsyncTransfer{};
    s_dma.m.delayed_complete[n] = DelayedCompletion{};
    complete_transfer(n, total);
}

// MDEC input (channel 0) reads RAM into the decoder at one word a cycle; MDEC
// output (channel 1) writes its words into RAM at 14 cycles a word. Credit
// accrues only while the decoder can take or give a word; a transfer set the
// wrong way round ends at its next step without moving anything.
PSX_HOT static void advance_mdec(int n, u32 cycles) {
    const int in = n == CH_MDEC_IN;
    AsyncTransfer &t = in ? s_dma.m.mdec_in : s_dma.m.mdec_out;
    DmaChannel &c = s_dma.m.channels[n];
    if (!async_runnable(n, t)) return;
    u32 addr = c.madr & ADDR_MASK, step = step_of(c.chcr);
    auto end = [&] {
        if (in) s_dev.mdec_debug_dma_in_end(addr, t.total);
        else s_dev.mdec_debug_dma_out_end(addr, t.total);
        finish_async(n, t);
    };
    auto ready = [in] { return in ? s_dev.mdec_dma_write_ready() : s_dev.mdec_dma_read_ready(); };
    if (((c.chcr & CHCR_TO_DEVICE) != 0) != (in != 0)) {
        end();
        return;
    }
    if (!ready()) return;
    t.credit = sat_add(t.credit, cycles);
    const u32 cost = in ? 1 : MDEC_OUT_WORD_CYCLES, affordable = t.credit / cost;
    u32 moved = 0;
    DmaContext saved = context_enter(n);
    while (moved < affordable && t.remaining && ready()) {
        if (in) s_dev.mdec_dma_write_word(psx_read_word(addr));
        else psx_write_word(addr, s_dev.mdec_dma_read_word());
        addr = (addr + step) & ADDR_MASK;
        moved++;
        t.remaining--;
    }
    context_leave(saved);
    c.madr = addr;
    t.credit -= moved * cost;
    if (t.remaining == 0) end();
}

static void advance_cdrom(u32 cycles) {
    AsyncTransfer &t = s_dma.m.cdrom;
    DmaChannel &c = s_dma.m.channels[CH_CDROM];
    if (!dma_cdrom_transfer_active() || !s_dev.cdrom_dma_ready()) return;
    t.credit = sat_add(t.credit, cycles);
    DmaContext saved = context_enter(CH_CDROM);
    u32 addr = c.madr & ADDR_MASK, step = step_of(c.chcr);
    if (t.remaining == t.total && t.credit && addr < CAPTURE_LIMIT)
        s_dev.overlay_capture_before_dma(addr, (u32)std::min<u64>((u64)t.total * 4, RAM_BYTES - addr));
    u32 moved = 0;
    while (moved < t.credit && t.remaining && s_dev.cdrom_dma_ready()) {
        u32 w = s_dev.cdrom_dma_read();
        psx_write_word(addr, w);
        dirty_ram_mark_executable_range(addr, 4);
        cd_history_note_word(w);
        addr = (addr + step) & ADDR_MASK;
        moved++;
        t.remaining--;
    }
    if (moved) {
        t.credit -= moved;
        c.madr = addr;
    }
    if (t.remaining == 0) {
        cd_history_commit(1);
        u32 start = s_dma.m.cdrom_start;
        if (t.total && !(c.chcr & CHCR_STEP_BACK) && start < CAPTURE_LIMIT) {
            u32 len = (u32)std::min<u64>((u64)t.total * 4, RAM_BYTES - start);
            int lba = s_dev.cdrom_get_setloc_lba();
            if (lba >= 0) cd_log_append(lba, start, len);
            s_dev.overlay_capture_on_dma(start, len, memory_get_ram_ptr() + start);
        }
        s_dma.m.cdrom_start = 0;
        finish_async(CH_CDROM, t);
    }
    context_leave(saved);
}

PSX_HOT void dma_advance(u32 cycles) {
    if (cycles == 0) return;
    g_dma_exec_depth++;
    advance_mdec(CH_MDEC_IN, cycles);
    advance_mdec(CH_MDEC_OUT, cycles);
    advance_cdrom(cycles);
    for (int n = 0; n < DMA_CHANNELS; ++n) {
        DelayedCompletion &d = s_dma.m.delayed_complete[n];
        if (!d.pending) continue;
        if (cycles >= d.cycles) {
            u32 words = d.words;
            d = DelayedCompletion{};
            complete_transfer(n, words);
        } else {
            d.cycles -= cycles;
        }
    }
    bus_account(cycles);
    g_dma_exec_depth--;
}

// ---- event distances ---------------------------------------------------------------

// Cycles until the nearest completion among the channels in `channels` (bit n
// for channel n): a paced transfer counts one cycle per remaining word.
static u32 cycles_to_completion(u32 channels) {
    u32 best = NO_EVENT;
    const AsyncTransfer *async[3] = {&s_dma.m.mdec_in, &s_dma.m.mdec_out, &s_dma.m.cdrom};
    const int async_ch[3] = {CH_MDEC_IN, CH_MDEC_OUT, CH_CDROM};
    for (int i = 0; i < 3; ++i) {
        const AsyncTransfer &t = *async[i];
        if (!t.active || !((channels >> async_ch[i]) & 1)) continue;
        best = std::min(best, t.credit >= t.remaining ? 0u : t.remaining - t.credit);
    }
    for (int n = 0; n < DMA_CHANNELS; ++n) {
        const DelayedCompletion &d = s_dma.m.delayed_complete[n];
        if (d.pending && ((channels >> n) & 1)) best = std::min(best, d.cycles);
    }
    return best;
}

u32 dma_cycles_to_irq(u32 i_mask_value) {
    if (!(i_mask_value & (1u << PSX_IRQ_DMA))) return NO_EVENT;
    return cycles_to_completion(0x7F);
}

u32 dma_cycles_to_deliverable_irq(u32 i_mask_value) {
    if (!(i_mask_value & (1u << PSX_IRQ_DMA)) || !(s_dma.m.dicr & DICR_MASTER_ENABLE)) return NO_EVENT;
    return cycles_to_completion((s_dma.m.dicr >> 16) & 0x7F);
}

u32 dma_cycles_to_internal_event() {
    u32 best = NO_EVENT;
    const AsyncTransfer &in = s_dma.m.mdec_in, &out = s_dma.m.mdec_out;
    if (async_runnable(CH_MDEC_IN, in)) {
        if (!(s_dma.m.channels[CH_MDEC_IN].chcr & CHCR_TO_DEVICE) || s_dev.mdec_dma_write_ready()) best = 1;
    }
    if (async_runnable(CH_MDEC_OUT, out)) {
        if (s_dma.m.channels[CH_MDEC_OUT].chcr & CHCR_TO_DEVICE) best = 1;
        else if (s_dev.mdec_dma_read_ready())
            best = std::min(best, out.credit >= MDEC_OUT_WORD_CYCLES - 1 ? 1u : MDEC_OUT_WORD_CYCLES - out.credit);
    }
    // A CD-ROM transfer whose direction bit is set never progresses, so it
    // asks for no service.
    if (dma_cdrom_transfer_active() && s_dev.cdrom_dma_ready()) best = 1;
    for (const DelayedCompletion &d : s_dma.m.delayed_complete)
        if (d.pending) best = std::min(best, d.cycles);
    // While a transfer shares the bus, the CPU pays its stall in small steps.
    if (s_dma.bus.rate) best = std::min(best, BUS_SHARE_SERVICE);
    return best;
}

// ---- start-up and snapshot ---------------------------------------------------------

void dma_init() {
    s_dma.m = DmaMachine{};
    s_dma.m.channels[CH_OTC].chcr = OTC_CHCR_FIXED;
    s_dma.bus = BusShare{0, 0, 0, 0, -1};
    std::memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    s_dma.cd_open_active = 0;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
}

void dma_reset_for_tests() {
    dma_init();
    s_dma.cd_dma_log_head = 0;
    s_dma.cd_dma_log_total = 0;
    std::memset(s_dma.warned_long, 0, sizeof s_dma.warned_long);
    s_dma.warned_pio = 0;
    s_dma.warned_list = 0;
}

int dma_snapshot_bytes() { return DMA_SNAPSHOT_BYTES; }

enum : int {
    SNAP_DPCR = 84,
    SNAP_DICR = 88,
    SNAP_MDEC_IN = 92,
    SNAP_MDEC_OUT = 112,
    SNAP_CDROM = 132,
    SNAP_DELAYED = 152,
};

// One paced transfer's 20 bytes: active, started, 2 zero, total, remaining,
// credit; then 4 bytes that hold the CD-ROM start address or 0.
static void put_async(u8 *p, const AsyncTransfer &t, u32 extra) {
    p[0] = t.active;
    p[1] = t.started;
    put32(p + 4, t.total);
    put32(p + 8, t.remaining);
    put32(p + 12, t.credit);
    put32(p + 16, extra);
}

void dma_snapshot_write(u8 *out) {
    if (!out) return;
    std::memset(out, 0, DMA_SNAPSHOT_BYTES);
    for (int n = 0; n < DMA_CHANNELS; ++n) {
        put32(out + 12 * n + 0, s_dma.m.channels[n].madr);
        put32(out + 12 * n + 4, s_dma.m.channels[n].bcr);
        put32(out + 12 * n + 8, s_dma.m.channels[n].chcr);
    }
    put32(out + SNAP_DPCR, s_dma.m.dpcr);
    put32(out + SNAP_DICR, s_dma.m.dicr);
    put_async(out + SNAP_MDEC_IN, s_dma.m.mdec_in, 0);
    put_async(out + SNAP_MDEC_OUT, s_dma.m.mdec_out, 0);
    put_async(out + SNAP_CDROM, s_dma.m.cdrom, s_dma.m.cdrom_start);
    for (int n = 0; n < DMA_CHANNELS; ++n) {
        u8 *p = out + SNAP_DELAYED + 12 * n;
        p[0] = s_dma.m.delayed_complete[n].pending;
        put32(p + 4, s_dma.m.delayed_complete[n].words);
        put32(p + 8, s_dma.m.delayed_complete[n].cycles);
    }
}

// Reads a paced transfer; 0 when the bytes could not have come from
// put_async (flags other than 0/1, padding set, more remaining than total).
static int get_async(const u8 *p, int may_start, AsyncTransfer *t) {
    if (p[0] > 1 || p[1] > (may_start ? 1 : 0) || p[2] || p[3]) return 0;
    *t = AsyncTransfer{p[0], p[1], get32(p + 4), get32(p + 8), get32(p + 12)};
    return t->remaining <= t->total;
}

int dma_snapshot_read(const u8 *in, int size) {
    if (!in || size != DMA_SNAPSHOT_BYTES) return 0;
    DmaMachine m{};
    for (int n = 0; n < DMA_CHANNELS; ++n)
        m.channels[n] = DmaChannel{get32(in + 12 * n), get32(in + 12 * n + 4), get32(in + 12 * n + 8)};
    m.channels[CH_OTC].chcr = (m.channels[CH_OTC].chcr & OTC_CHCR_WRITABLE) | OTC_CHCR_FIXED;
    m.dpcr = get32(in + SNAP_DPCR);
    m.dicr = get32(in + SNAP_DICR);
    if (m.dicr & ~DICR_STORABLE) return 0;
    if (!get_async(in + SNAP_MDEC_IN, 1, &m.mdec_in) || get32(in + SNAP_MDEC_IN + 16)) return 0;
    if (!get_async(in + SNAP_MDEC_OUT, 1, &m.mdec_out) || get32(in + SNAP_MDEC_OUT + 16)) return 0;
    if (!get_async(in + SNAP_CDROM, 0, &m.cdrom)) return 0;
    m.cdrom_start = get32(in + SNAP_CDROM + 16);
    if (m.cdrom_start & ~ADDR_MASK) return 0;
    for (int n = 0; n < DMA_CHANNELS; ++n) {
        const u8 *p = in + SNAP_DELAYED + 12 * n;
        if (p[0] > 1 || p[1] || p[2] || p[3]) return 0;
        m.delayed_complete[n] = DelayedCompletion{p[0], get32(p + 4), get32(p + 8)};
    }
    s_dma.m = m;
    s_dma.bus = BusShare{0, 0, 0, 0, -1};
    return 1;
}

void dma_debug_get_state(DmaDebugState *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->dpcr = s_dma.m.dpcr;
    out->dicr = dicr_now();
    out->mdec_in_started = s_dma.m.mdec_in.started;
    out->mdec_out_started = s_dma.m.mdec_out.started;
    out->cdrom_start_addr = s_dma.m.cdrom_start;
    for (int n = 0; n < DMA_CHANNELS; ++n) {
        DmaDebugChannel &d = out->ch[n];
        const DmaChannel &c = s_dma.m.channels[n];
        d.madr = c.madr;
        d.bcr = c.bcr;
        d.chcr = c.chcr;
        const AsyncTransfer *t = n == CH_MDEC_IN    ? &s_dma.m.mdec_in
                                 : n == CH_MDEC_OUT ? &s_dma.m.mdec_out
                                 : n == CH_CDROM    ? &s_dma.m.cdrom
                                                    : nullptr;
        if (t) {
            d.active = t->active;
            d.total_words = t->total;
            d.remaining_words = t->remaining;
            d.cycles_accum = t->credit;
        }
        const DelayedCompletion &dc = s_dma.m.delayed_complete[n];
        d.delayed_pending = dc.pending;
        d.delayed_words = dc.words;
        d.delayed_cycles = dc.cycles;
        d.initiator_pc = s_dma_ch_initiator_pc[n];
    }
}
