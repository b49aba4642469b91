// Instruction timing: the load-delay scoreboard, cycle-costed loads,
// multiply/divide and GTE latencies.
//
// Called by translated code (once or more per guest instruction), the
// interpreter and the dispatcher's vector-stub emulation, on the emulation
// thread only. Time is consumed through psx_charge_cycles (an inline add below
// the fast limit) or psx_advance_cycles.
//
// Scoreboard model: a load's latency does not stall at once. The load leaves
// its destination and latency pending; the next instruction's step turns them
// into shadow credit on that register (load_delay[rt]); later instructions
// that do not name the register spend the credit instead of a cycle, and the
// first one that names it ends the shadow. A load ends any outstanding shadow.
// Invariants: pending_load_reg is 0-32 and delay_index 0-31, so every index
// into load_delay (33 entries) stays in range; during a lockstep replay no
// time is charged here.
#include "core/psx_timing.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/env_switch.h"
#include "core/memory.h"

const u8 PSX_MULT_TAB24[33] = {
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,  // 0-11: operand >= 2^20
    10, 10, 10, 10, 10, 10, 10, 10, 10,              // 12-20: operand >= 2^11
    7,                                               // 21: operand < 2^11 (the 0x400 floor)
    7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,      // unreachable
};

const u8 PSX_GTE_LAT_M1[64] = {
    /* 0x00 */ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /* 0x10 */ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /* 0x20 */ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /* 0x30 */ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

// Latency columns of the region table.
enum LoadKind : int { LOAD_WORD = 0, LOAD_HALF = 1, LOAD_BYTE = 2, LOAD_LWC2 = 3 };

enum : u32 {
    SPAD_LO = 0x1F800000u,
    SPAD_HI = 0x1F8003FFu,
    IO_LO = 0x1F801000u,
    IO_HI = 0x1F801FFFu,
    EXP1_LO = 0x1F000000u,
    EXP1_HI = 0x1F7FFFFFu,
    EXP2_LO = 0x1F802000u,
    EXP2_HI = 0x1F803FFFu,
    EXP3_LO = 0x1FA00000u,
    EXP3_HI = 0x1FBFFFFFu,
    BIOS_LO = 0x1FC00000u,
    KSEG2_LO = 0xC0000000u,
    NO_LOAD = 32,
};

// Region latencies in cycles, [region][kind]. The rows of the devices on the
// external bus follow the memory-control registers (psx_timing_set_bus).
enum Region : int {
    REG_RAM,
    REG_SLOW_BUS,
    REG_IO,
    REG_GPU,
    REG_BIOS,
    REG_EXP1,
    REG_EXP2,
    REG_EXP3,
    REG_SPU,
    REG_CDROM,
    REG_COUNT
};
static u8 s_load_latency[REG_COUNT][4] = {
    {PSX_RAM_LOAD_LATENCY, PSX_RAM_LOAD_LATENCY, PSX_RAM_LOAD_LATENCY, PSX_RAM_LOAD_LATENCY - 1},  // RAM
    {2, 2, 2, 1},  // other addresses, and every I/O device with the wait model off
    {3, 3, 3, 2},  // the CPU's own I/O: memory control, serial ports, interrupts, DMA, timers, MDEC
    {5, 3, 3, 4},  // GPU: a word takes two cycles more
};
static bool s_bus_set = false;

// The delay/size word of each external-bus region, by word index from
// 0x1F801000, and COM_DELAY's.
static const u8 k_bus_delay_word[] = {4, 2, 7, 3, 5, 6};  // BIOS, EXP1, EXP2, EXP3, SPU, CD-ROM
static constexpr u32 COM_DELAY_WORD = 8;

static struct TimingState {
    int load_delay;  // -1 until decided
    int mmio_wait;
    int poll_proof_decided;
    long poll_proof;
    u8 *ram;
} s_tim = {-1, -1, 0, 0, nullptr};

int g_psx_load_at_once = 0;

// ---- switches -------------------------------------------------------------------------

// Follows the switches whenever one is decided or forgotten.
static void decide_load_at_once() {
    g_psx_load_at_once = s_tim.load_delay > 0 && s_tim.poll_proof_decided && s_tim.poll_proof <= 0;
}

int psx_load_delay_enabled() {
    if (PSX_UNLIKELY(s_tim.load_delay < 0)) {
        s_tim.load_delay = env_switch("PSX_LOAD_DELAY", 1);
        decide_load_at_once();
    }
    return s_tim.load_delay;
}

int psx_mmio_wait_enabled() {
    if (PSX_UNLIKELY(s_tim.mmio_wait < 0)) s_tim.mmio_wait = env_switch("PSX_MMIO_WAIT", 1);
    return s_tim.mmio_wait;
}

long psx_poll_proof_cycles() {
    if (PSX_UNLIKELY(!s_tim.poll_proof_decided)) {
        const char *v = std::getenv("PSX_POLL_PROOF");
        s_tim.poll_proof = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
        s_tim.poll_proof_decided = 1;
        decide_load_at_once();
    }
    return s_tim.poll_proof;
}

void psx_timing_reset_for_tests() {
    s_tim = TimingState{-1, -1, 0, 0, nullptr};
    decide_load_at_once();
}

// ---- regions ----------------------------------------------------------------------------

// The latency of a read of width bytes from a device on the external bus, from
// its delay/size word and COM_DELAY: one cycle for the value to reach the
// register (as for RAM) after the bus transactions. The first transaction
// waits the read delay, the floating period and the strobe delay; every
// further one (a byte on an 8-bit bus, a halfword on a 16-bit bus) the read
// delay, the floating period and the recovery period.
static constexpr u32 bus_read_cycles(u32 delay, u32 com, u32 width) {
    const u32 access = (delay >> 4) & 0xF;
    const u32 recovery = (delay & (1u << 8)) ? (com & 0xF) : 0;
    const u32 floating = (delay & (1u << 10)) ? ((com >> 8) & 0xF) : 0;
    const u32 strobe = (delay & (1u << 11)) ? ((com >> 12) & 0xF) : 0;
    u32 first = access + 3 + floating + strobe;
    if (first < strobe + 6) first = strobe + 6;
    u32 next = access + 2 + floating + recovery;
    if (next < strobe + 2) next = strobe + 2;
    const u32 bus_bytes = (delay & (1u << 12)) ? 2 : 1;
    const u32 transfers = width > bus_bytes ? width / bus_bytes : 1;
    return 1 + first + (transfers - 1) * next;
}

void psx_timing_set_bus(const u32 *mem_ctrl) {
    const u32 com = mem_ctrl[COM_DELAY_WORD];
    for (u32 i = 0; i < sizeof k_bus_delay_word; ++i) {
        const u32 delay = mem_ctrl[k_bus_delay_word[i]];
        u8 *row = s_load_latency[REG_BIOS + i];
        row[LOAD_WORD] = (u8)bus_read_cycles(delay, com, 4);
        row[LOAD_HALF] = (u8)bus_read_cycles(delay, com, 2);
        row[LOAD_BYTE] = (u8)bus_read_cycles(delay, com, 1);
        row[LOAD_LWC2] = (u8)(row[LOAD_WORD] - 1);
    }
    s_bus_set = true;
}

// The I/O area's regions by word (every boundary is word-aligned).
static constexpr Region io_region_of(u32 p) {
    if ((p >= 0x1F801000u && p <= 0x1F801023u) || (p >= 0x1F801040u && p <= 0x1F80105Fu) ||
        (p >= 0x1F801070u && p <= 0x1F801077u) || (p >= 0x1F801080u && p <= 0x1F80113Fu) ||
        (p >= 0x1F801820u && p <= 0x1F801827u))
        return REG_IO;
    if (p >= 0x1F801810u && p <= 0x1F801817u) return REG_GPU;
    if (p >= 0x1F801800u && p <= 0x1F80180Fu) return REG_CDROM;
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return REG_SPU;
    return REG_SLOW_BUS;
}

static constexpr auto k_io_regions = [] {
    std::array<u8, (IO_HI - IO_LO + 1) / 4> t{};
    for (u32 i = 0; i < t.size(); ++i) t[i] = (u8)io_region_of(IO_LO + 4 * i);
    return t;
}();

// Everything but RAM and the scratchpad. With the wait model off
// (PSX_MMIO_WAIT=0) every device, the external bus's too, reads as one region.
static inline Region bus_region(u32 addr) {
    if (addr >= KSEG2_LO || PSX_UNLIKELY(!psx_mmio_wait_enabled())) return REG_SLOW_BUS;
    const u32 p = addr & 0x1FFFFFFFu;
    if (p >= IO_LO && p <= IO_HI) return (Region)k_io_regions[(p - IO_LO) >> 2];
    if (p >= BIOS_LO) return REG_BIOS;
    if (p >= EXP1_LO && p <= EXP1_HI) return REG_EXP1;
    if (p >= EXP2_LO && p <= EXP2_HI) return REG_EXP2;
    if (p >= EXP3_LO && p <= EXP3_HI) return REG_EXP3;
    return REG_SLOW_BUS;
}

static inline u32 load_latency(u32 addr, LoadKind kind) {
    if (PSX_LIKELY((addr & 0x1F800000u) == 0)) return s_load_latency[REG_RAM][kind];
    if (PSX_UNLIKELY(!s_bus_set)) psx_timing_set_bus(memory_mem_ctrl_regs());
    return s_load_latency[bus_region(addr)][kind];
}

static inline bool is_scratchpad(u32 addr) {
    u32 p = addr & 0x1FFFFFFFu;
    return addr < KSEG2_LO && p >= SPAD_LO && p <= SPAD_HI;
}

// The cache-control registers in KSEG2 sit inside the CPU: a byte read costs
// nothing beyond its step, a half or word read one cycle more.
static inline bool is_on_chip(u32 addr) { return addr >= KSEG2_LO; }

// ---- reads ---------------------------------------------------------------------------------

static inline u8 *ram() {
    if (PSX_UNLIKELY(!s_tim.ram)) s_tim.ram = memory_get_ram_ptr();
    return s_tim.ram;
}

static inline u32 read_value(u32 addr, LoadKind kind) {
    switch (kind) {
    case LOAD_HALF:
        if (psx_direct_ram_ok(addr, 0x1FFFFEu)) {
            u16 v;
            std::memcpy(&v, ram() + (addr & 0x1FFFFFu), 2);
            return v;
        }
        return psx_read_half(addr);
    case LOAD_BYTE:
        if (psx_direct_ram_ok(addr, 0x1FFFFFu)) return ram()[addr & 0x1FFFFFu];
        return psx_read_byte(addr);
    default:
        if (psx_direct_ram_ok(addr, 0x1FFFFCu)) {
            u32 v;
            std::memcpy(&v, ram() + (addr & 0x1FFFFFu), 4);
            return v;
        }
        return psx_read_word(addr);
    }
}

// ---- cycle-costed loads ----------------------------------------------------------------

static inline void charge(u32 n) { psx_charge_cycles(n); }

static void charge_poll_proof(u32 addr) {
    long extra = psx_poll_proof_cycles();
    if (PSX_LIKELY(extra <= 0)) return;
    if (g_event_step_conservative && (addr & 0x1F800000u) != 0) return;
    charge((u32)extra);
}

// Scoreboard step and latency of a GPR load (no time during a lockstep
// replay; the value then comes from the replay through the memory map).
static inline void load_timing(CPUState *ctx, u32 addr, u32 rt, u32 names, LoadKind kind) {
    const bool charged =
        (addr & 0x1F800000u) == 0 && psx_charge_ram_load_at_once(ctx, s_load_latency[REG_RAM][kind]);
    const u32 prev = psx_load_step(ctx, rt, names, charged);

    if (charged) {  // a RAM load, all of it charged
        ctx->pending_load_latency = s_load_latency[REG_RAM][kind];
        ctx->pending_load_reg = (u8)rt;
        return;
    }
    if (is_scratchpad(addr) || is_on_chip(addr)) {
        ctx->pending_load_latency = 0;
        ctx->pending_load_reg = (u8)rt;
        if (kind != LOAD_BYTE && is_on_chip(addr) && !g_ls_replay_active) charge(1);
        return;
    }
    if (prev == NO_LOAD && !g_ls_replay_active) charge(2);
    u32 lat = load_latency(addr, kind);
    ctx->pending_load_latency = (i32)lat;
    ctx->pending_load_reg = (u8)rt;
    if (g_ls_replay_active) return;
    charge(lat);
    charge_poll_proof(addr);
}

static inline u32 cyc_load(CPUState *ctx, u32 addr, u32 rt, u32 names, LoadKind kind) {
    if (PSX_UNLIKELY(!psx_load_delay_enabled())) return read_value(addr, kind);
    load_timing(ctx, addr, rt & 31, names, kind);
    return read_value(addr, kind);
}

u32 psx_cyc_load_word(CPUState *ctx, u32 addr, u32 rt, u32 names) { return cyc_load(ctx, addr, rt, names, LOAD_WORD); }

u32 psx_cyc_load_half(CPUState *ctx, u32 addr, u32 rt, u32 names) { return cyc_load(ctx, addr, rt, names, LOAD_HALF); }

u32 psx_cyc_load_byte(CPUState *ctx, u32 addr, u32 rt, u32 names) { return cyc_load(ctx, addr, rt, names, LOAD_BYTE); }

void psx_cyc_load_word_timing_only(CPUState *ctx, u32 addr, u32 rt, u32 names) {
    if (psx_load_delay_enabled()) load_timing(ctx, addr, rt & 31, names, LOAD_WORD);
}

// LWC2 has no step of its own (the instruction's step came first) and no GPR
// destination: it only ends the shadow and charges its latency.
u32 psx_cyc_lwc2_read(CPUState *ctx, u32 addr) {
    if (PSX_UNLIKELY(!psx_load_delay_enabled())) return read_value(addr, LOAD_WORD);
    ctx->load_delay[ctx->delay_index] = 0;
    ctx->delay_index = 0;
    u32 lat = 0;
    if (!is_scratchpad(addr) && !is_on_chip(addr)) {
        if (ctx->last_load_reg == NO_LOAD && !g_ls_replay_active) charge(2);
        lat = load_latency(addr, LOAD_LWC2);
        if (!g_ls_replay_active) {
            charge(lat);
            charge_poll_proof(addr);
        }
    }
    ctx->pending_load_reg = NO_LOAD;
    ctx->pending_load_latency = (i32)lat;
    return read_value(addr, LOAD_WORD);
}

// ---- multiply / divide -------------------------------------------------------------------

u32 psx_mult_latency_u(u32 x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }

u32 psx_mult_latency_s(u32 x) { return psx_mult_latency_u(x ^ (u32)((i32)x >> 31)); }

void psx_muldiv_set(CPUState *ctx, u32 cycles) { ctx->muldiv_ready_cycle = psx_cycle_count + cycles; }

void psx_muldiv_stall(CPUState *ctx) {
    u64 now = psx_cycle_count;
    if (now >= ctx->muldiv_ready_cycle) return;
    if (ctx->muldiv_ready_cycle == now + 1) {
        ctx->muldiv_ready_cycle = now;  // a one-cycle wait is absorbed
        return;
    }
    u32 d = (u32)(ctx->muldiv_ready_cycle - now);
    u8 &credit = ctx->load_delay[ctx->delay_index];
    credit = d >= credit ? 0 : (u8)(credit - d);
    psx_advance_cycles(d);
}

// ---- GTE -------------------------------------------------------------------------------------

u32 psx_gte_cmd_latency(u32 cmd) { return PSX_GTE_LAT_M1[cmd & 0x3F]; }

static void gte_wait_idle(CPUState *ctx) {
    if (psx_cycle_count < ctx->gte_ready_cycle) psx_advance_cycles((u32)(ctx->gte_ready_cycle - psx_cycle_count));
}

void psx_gte_set(CPUState *ctx, u32 cycles) {
    gte_wait_idle(ctx);
    ctx->gte_ready_cycle = psx_cycle_count + cycles;
}

void psx_gte_stall(CPUState *ctx) { gte_wait_idle(ctx); }

void psx_gte_read(CPUState *ctx, u32 rt) {
    if (psx_cycle_count < ctx->gte_ready_cycle) {
        u32 left = (u32)(ctx->gte_ready_cycle - psx_cycle_count);
        ctx->pending_load_latency = (i32)left;
        psx_advance_cycles(left);
    } else {
        ctx->pending_load_latency = 0;
    }
    ctx->pending_load_reg = (u8)(rt & 31);
}
