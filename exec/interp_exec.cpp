// Instruction executor: runs R3000A instructions of guest code that has no
// usable translation, with the same cost and effects as the translated code's
// template, so an instruction takes the same guest time either way; and the
// interpreter's runs, the loop that steps it from a dispatch target until the
// run must leave (the interpreter dispatch decides where runs start and keeps
// their records).
//
// Called on the emulation thread by the interpreter dispatch, the precise
// slicer and lockstep replays. Per instruction, in this order: the
// executed-code bitmaps (word-aligned addresses in the first 2 MiB of physical
// memory only, so ROM and RAM mirrors never set a bit), the instruction-cache
// lookup, the scoreboard step with the registers the role tables name (the GPR
// loads take it inside their cycle-costed read), then the operation. Branches
// and jumps run their delay slot themselves.
//
// Invariants: r0 reads 0 after every instruction (each register write forces
// it back); no overflow or alignment exception is ever raised; a word that is
// no operation, or an instruction of a coprocessor that is absent or not
// enabled, raises the console's exception (Reserved Instruction, Coprocessor
// Unusable), which enters the guest's handler like a system call or, without
// one, stops the run with a crash report (core/traps.h); an instruction the
// executor cannot run (a control transfer in a delay slot) is recorded and
// skipped, never executed.
// Everything here is straight-line code over plain data: no allocation, no
// locks, nothing with a destructor (interrupt delivery and the scheduler leave
// these frames by long jumps).
//
// The run loop executes a branch's delay slot itself, with the same steps as
// any instruction, and completes the branch after it. It does per stretch of
// straight-line code what does not change within it, with the same effects as
// doing it per instruction:
// - the executed-code bitmap words of the current page are found once;
// - the cache is looked up at a line start and after every arrival that is not
//   sequential: within a line that hit or was just filled, the following words
//   hit (a fill tags all four words of a line, the later ones valid), and hits
//   cost nothing; uncached KSEG1 code is looked up at every instruction;
// - load shadows are looked at only where one may be outstanding: the run
//   keeps the set of load_delay entries that may be non-zero (such an entry is
//   only made by a step or a load that finds a pending load), and works it out
//   again from the entries after every arrival that is not sequential; while
//   the set is empty and no load is pending a step is just one cycle.
#include "exec/interp_exec.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "core/traps.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/guest_abi.h"
#include "exec/lockstep.h"
#include "exec/precise_slice.h"
#include "exec/ws_sites.h"
#include "gpu/widescreen.h"
#include "overlay/overlay_loader.h"

int g_unsupported_seen = 0;
u32 g_unsupported_pc = 0;
u32 g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
u64 g_dirty_ram_aborts = 0;

static struct ExecState {
    const u8 *ram = nullptr;   // guest RAM, cached on first use
    const u8 *bios = nullptr;  // the BIOS image
} s_ex;

enum : u32 {
    RAM_OFFSET_MASK = PSX_RAM_SIZE - 1,
    PAGE_MASK = ~0xFFFu,
    NO_PAGE = 1,  // never a page address: every next address tests its page
    KSEG1 = 0xA0000000u,
    KSEG2 = 0xC0000000u,
    BIOS_LO = 0x1FC00000u,
    BIOS_HI = 0x1FC7FFFFu,
    LOW_CODE_LIMIT = 0x10000u,
    SHELL_ENTRY = 0x30000u,
    WORD_UNMAPPED = 0xFFFFFFFFu,
    WORD_FILLER = 0xFFFFFFFDu,
    RESYNC = 1,  // low bit of *next: the instruction may have let other code run
    POLL_MASK = 4095,
};

void interp_exec_reset_for_tests() {
    g_unsupported_seen = 0;
    g_unsupported_pc = g_unsupported_insn = 0;
    g_unsupported_reason = nullptr;
    g_dirty_ram_aborts = 0;
}

static inline u32 phys(u32 a) { return a & PSX_PHYS_MASK; }

// ---- fetching -------------------------------------------------------------------------

const u8 *exec_code_page(u32 a) {
    if (a >= KSEG2) return nullptr;
    if ((a & 0x1F800000u) == 0) {
        if (PSX_UNLIKELY(!s_ex.ram)) s_ex.ram = memory_get_ram_ptr();
        return s_ex.ram + (a & RAM_OFFSET_MASK & PAGE_MASK);
    }
    u32 p = phys(a);
    if (p < BIOS_LO || p > BIOS_HI) return nullptr;
    if (PSX_UNLIKELY(!s_ex.bios)) s_ex.bios = memory_get_bios_ptr();
    return s_ex.bios + ((p - BIOS_LO) & PAGE_MASK);
}

static inline u32 load32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The word at a guest address: RAM (any mirror) inline, else the BIOS image,
// else 0.
static inline u32 fetch(u32 addr) {
    if (PSX_LIKELY(addr < KSEG2 && (addr & 0x1F800000u) == 0)) {
        if (PSX_UNLIKELY(!s_ex.ram)) s_ex.ram = memory_get_ram_ptr();
        return load32(s_ex.ram + (addr & RAM_OFFSET_MASK & ~3u));
    }
    const u8 *page = exec_code_page(addr);
    return page ? load32(page + (addr & 0xFFCu)) : 0;
}

// ---- fields ------------------------------------------------------------------------

static inline u32 f_rs(u32 w) { return (w >> 21) & 31; }
static inline u32 f_rt(u32 w) { return (w >> 16) & 31; }
static inline u32 f_rd(u32 w) { return (w >> 11) & 31; }
static inline u32 f_sa(u32 w) { return (w >> 6) & 31; }
static inline u32 f_simm(u32 w) { return (u32)(i32)(i16)(w & 0xFFFF); }
static inline u32 f_imm(u32 w) { return w & 0xFFFF; }
static inline u32 f_code(u32 w) { return (w >> 6) & 0xFFFFF; }
static inline u32 branch_target(u32 pc, u32 w) { return pc + 4 + (f_simm(w) << 2); }
static inline u32 jump_target(u32 pc, u32 w) { return ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); }

// A register write: r0 is forced back to 0 afterwards.
static inline void set_reg(CPUState *ctx, u32 r, u32 v) {
    ctx->gpr[r] = v;
    ctx->gpr[0] = 0;
}

// ---- per-instruction steps ------------------------------------------------------------

// The executed-code bits of a page: its bitmap words and its page bit. A page
// outside the first 2 MiB of physical memory gets words that are all set, so
// nothing is ever marked for it.
struct ExecBits {
    u32 *words;
    u32 *page_word;
    u32 page_bit;
};

static u32 s_no_bits[32] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                            0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                            0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                            0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                            0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                            0xFFFFFFFFu, 0xFFFFFFFFu};
static u32 s_no_page_word = 1;  // never cleared: a run there never stops for it

static inline ExecBits exec_bits(u32 page) {
    if (page & 0x1FE00000u) return ExecBits{s_no_bits, &s_no_page_word, 1};
    u32 p = page & RAM_OFFSET_MASK;
    return ExecBits{&g_dirty_ram_exec_pc_bitmap[p >> 7], &g_dirty_ram_exec_page_bitmap[p >> 17],
                    1u << ((p >> 12) & 31)};
}

__attribute__((always_inline)) static inline void mark_executed(const ExecBits &b, u32 pc) {
    const u32 i = (pc >> 2) & 1023;
    const u32 v = b.words[i >> 5];
    if (PSX_LIKELY((v >> (i & 31)) & 1)) return;
    b.words[i >> 5] = v | (1u << (i & 31));
    *b.page_word |= b.page_bit;
}

// Marks the words from..to (inclusive, one page) as executed; nothing when
// from is past to.
static inline void mark_executed_range(const ExecBits &b, u32 from, u32 to) {
    if (from > to) return;
    const u32 i = (from >> 2) & 1023, j = (to >> 2) & 1023;
    const u32 lo = ~0u << (i & 31), hi = ~0u >> (31 - (j & 31));
    if ((i >> 5) == (j >> 5)) {
        b.words[i >> 5] |= lo & hi;
        return;
    }
    b.words[i >> 5] |= lo;
    for (u32 k = (i >> 5) + 1; k < (j >> 5); ++k) b.words[k] = ~0u;
    b.words[j >> 5] |= hi;
}

// A run marks its straight-line stretches when they end rather than word by
// word. The stretch's first word is kept here too, for the instructions that
// let other code run before the stretch ends (a system call may switch guest
// threads, BREAK never comes back): they mark what ran before them first.
static u32 s_stretch_from;

static void mark_stretch_before(u32 pc) {
    if ((s_stretch_from & PAGE_MASK) == (pc & PAGE_MASK)) mark_executed_range(exec_bits(pc & PAGE_MASK), s_stretch_from, pc);
}

// The instruction-cache lookup at pc. The answer says whether the following
// words of its line may skip theirs (cached code, or no cache to look up). A
// miss ends the load shadow at delay_index, so its register leaves *live.
__attribute__((always_inline)) static inline int icache_step(CPUState *ctx, u32 pc, u32 *live) {
    if (PSX_UNLIKELY(g_ls_replay_active)) return 1;
    const int on = g_psx_icache_active;
    if (PSX_LIKELY(on > 0)) {
        if (PSX_UNLIKELY(g_psx_icache_tv[(pc >> 2) & (PSX_ICACHE_TAGS - 1)] != pc)) {
            *live &= ~(1u << ctx->delay_index);
            if (pc >= PSX_ICACHE_UNCACHED_FROM) {
                psx_icache_uncached_fetch(ctx);
                return 0;
            }
            psx_icache_fetch_miss(ctx, pc);
        }
        return pc < KSEG1;
    }
    if (on < 0) psx_icache_fetch(ctx, pc);  // first fetch decides the switch
    return pc < KSEG1 || g_psx_icache_active <= 0;
}

// The registers 0-31 whose load_delay entry is non-zero (shadow credit is
// live on them; entry 0 holds the credit of a load that followed a load into
// the same register).
static inline u32 shadow_mask(const CPUState *ctx) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_loadu_si128((const __m128i *)ctx->load_delay);
    const __m128i hi = _mm_loadu_si128((const __m128i *)(ctx->load_delay + 16));
    const u32 zeros = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(lo, zero)) |
                      ((u32)_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero)) << 16);
    return ~zeros;
#else
    u32 m = 0;
    for (u32 r = 0; r < 32; ++r) m |= (u32)(ctx->load_delay[r] != 0) << r;
    return m;
#endif
}

// One cycle, as psx_charge_cycles(1) charges it: a plain increment below the
// fast limit (count + 1 cannot overflow there), else the full advance. The
// fast limit stays 0 in conservative mode, so that needs no test of its own.
static inline void charge_one() {
    if (PSX_LIKELY(psx_cycle_count < g_psx_cycle_fast_limit)) psx_cycle_count++;
    else psx_advance_cycles(1);
}

// The GPR loads of Size bytes: a direct read of guest RAM whose time is
// charged at once in line, anything else through the cycle-costed load.
template <u32 Size>
__attribute__((always_inline)) static inline u32 load_gpr(CPUState *ctx, u32 addr, u32 rt, u32 names) {
    u32 v;
    if (PSX_LIKELY(s_ex.ram != nullptr) && PSX_LIKELY(psx_cyc_load_ram(ctx, s_ex.ram, addr, rt, names, Size, &v)))
        return v;
    if (Size == 4) return psx_cyc_load_word(ctx, addr, rt, names);
    if (Size == 2) return psx_cyc_load_half(ctx, addr, rt, names);
    return psx_cyc_load_byte(ctx, addr, rt, names);
}

// ---- decoded words -------------------------------------------------------------------

// The registers each word of RAM and of the BIOS image names, as its
// scoreboard step needs them, decoded the first time a run's step looks and
// kept beside the word they came from, 4 KiB pages of them found once per page
// like the host bytes. An entry is used only while its word matches the one
// fetched: code stored by the guest, loaded by DMA or written by the host is
// decoded again, so no writer needs to tell the cache. A zeroed entry is word
// 0's (SLL r0, r0, 0 names only r0, which steps leave out).
struct Decoded {
    u32 word;
    u32 names;  // psx_register_mask without bit 0
};
static Decoded s_decoded[(PSX_RAM_SIZE + PSX_BIOS_SIZE) / 4];
static int s_decoded_off;  // runs derive the names at every step instead
static_assert((psx_register_mask(0) & ~1u) == 0, "a zeroed entry must be word 0's decode");

void interp_exec_set_decoded_cache(int on) { s_decoded_off = !on; }

// The entries of the page at a guest address, where exec_code_page has host
// bytes; null elsewhere and while the cache is off.
static inline Decoded *decoded_page(u32 page) {
    if (PSX_UNLIKELY(s_decoded_off) || page >= KSEG2) return nullptr;
    if ((page & 0x1F800000u) == 0) return &s_decoded[(page & RAM_OFFSET_MASK & PAGE_MASK) >> 2];
    const u32 p = phys(page);
    if (p < BIOS_LO || p > BIOS_HI) return nullptr;
    return &s_decoded[(PSX_RAM_SIZE + ((p - BIOS_LO) & PAGE_MASK)) >> 2];
}

__attribute__((always_inline)) static inline u32 decoded_names(Decoded *page, u32 pc, u32 w) {
    Decoded &d = page[(pc >> 2) & 1023];
    if (PSX_UNLIKELY(d.word != w)) d = Decoded{w, psx_register_mask(w) & ~1u};
    return d.names;
}

// The scoreboard step of an instruction that is not a GPR load: spend one
// cycle of load shadow or charge one cycle (none during a lockstep replay),
// end the shadow of the registers the instruction names (its register mask
// from the role tables), then record the previous instruction's load as shadow
// credit: psx_scoreboard_step, with the entries that are 0 already left alone.
// *live is a superset of the registers 0-31 whose entry is non-zero. While it
// is empty and no load is pending, there is no credit to spend and no named
// entry to clear: the step is one cycle. dec: the decoded entries of pc's
// page, or null to derive the names from the word.
__attribute__((always_inline)) static inline void step(CPUState *ctx, u32 pc, u32 w, u32 op, u32 *live,
                                                       Decoded *dec) {
    u8 *ld = ctx->load_delay;
    const u32 pending = ctx->pending_load_reg;
    const u8 latency = (u8)ctx->pending_load_latency;
    if (PSX_LIKELY((*live | (pending != 32)) == 0)) {
        if (PSX_LIKELY(!g_ls_replay_active)) charge_one();
        // Written only when they change: a byte store may alias anything, so
        // the compiler would reload the run's state after it.
        if (PSX_UNLIKELY(ld[32] != latency)) ld[32] = latency;
        if (PSX_UNLIKELY(ctx->last_load_reg != 32)) ctx->last_load_reg = 32;
        return;
    }
    const u32 di = ctx->delay_index;
    const u32 credit = ld[di];
    if (credit) {
        ld[di] = (u8)(credit - 1);
        if (credit == 1) *live &= ~(1u << di);
    } else if (PSX_LIKELY(!g_ls_replay_active)) {
        charge_one();
    }
    u32 names;
    if (dec) {
        // Entries outside *live are 0 already, and the pending load's entry is
        // rewritten below: only named registers in *live need clearing.
        names = decoded_names(dec, pc, w);
        for (u32 m = names & *live; m; m &= m - 1) ld[__builtin_ctz(m)] = 0;
    } else {
        // The registers the role entry names. A field that names r0 (or no
        // field) clears the pending load's entry instead, which the step
        // rewrites below.
        const u32 roles = op == 0 ? special_roles[w & 63] : op_roles[op];
        const u32 a = (roles & PSX_ROLE_RS) ? f_rs(w) : 0;
        const u32 b = (roles & PSX_ROLE_RT) ? f_rt(w) : 0;
        const u32 c = (roles & PSX_ROLE_RD) ? f_rd(w) : 0;
        ld[a ? a : pending] = 0;
        ld[b ? b : pending] = 0;
        ld[c ? c : pending] = 0;
        names = ((1u << a) | (1u << b) | (1u << c)) & ~1u;
        if ((roles & PSX_ROLE_RA) || (op == 1 && (f_rt(w) & 0x1E) == 0x10)) {  // JAL, BLTZAL, BGEZAL
            ld[31] = 0;
            names |= 1u << 31;
        }
    }
    u32 l = *live & ~names;
    ld[pending] = latency;
    if (pending != 32) {
        if (latency) l |= 1u << pending;
        ctx->delay_index = (u8)(di | (pending & 31));
        ctx->pending_load_reg = 32;
    }
    *live = l;
    ctx->last_load_reg = (u8)pending;
}

static PSX_NOINLINE int unsupported(u32 pc, u32 word, const char *reason) {
    g_dirty_ram_aborts++;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

static inline int exec_core(CPUState *ctx, u32 pc, u32 w, u32 *next, int slot);

// A delay slot's result when it redirected pc (a SYSCALL that entered the
// exception vector, or came back elsewhere): where it sent pc wins over the
// branch.
enum : int { SLOT_REDIRECT = 3 };

// The delay slot at address; SLOT_REDIRECT when it redirected pc.
static PSX_NOINLINE int delay_slot(CPUState *ctx, u32 address) {
    u32 w = fetch(address);
    u32 op = w >> 26;
    if ((op - 1u) < 7u || (op == 0 && ((w & 63) == 8 || (w & 63) == 9))) {
        unsupported(address, w, "control-transfer in delay slot");
        return 0;
    }
    u32 ignored;
    const int r = exec_core(ctx, address, w, &ignored, 1);
    g_dirty_ram_insns_run++;
    return r;
}

// ---- calls ----------------------------------------------------------------------------

// JAL and JALR (link in r31 or another register) after their delay slot: a
// translated function or a shard runs natively and interpretation continues
// at the link when it comes back; otherwise the callee is interpreted in the
// same run (a dirty page, or anything in interpret-all mode) or runs through a
// nested dispatch. An unsupported instruction met by nested runs does not stay
// flagged for this one.
static PSX_NOINLINE int call_handoff(CPUState *ctx, u32 target, u32 link, int is_jal, int check_contract,
                                     u32 *next) {
    if (g_precise_mode || g_ls_replay_active) {
        ctx->pc = target;
        return 1;
    }
    const int seen = g_unsupported_seen;  // the delay slot's own verdict
    const u32 sp = ctx->gpr[29];
    ctx->pc = 0;
    int ran = interp_enter_compiled(ctx, target);
    if (!ran) ran = overlay_loader_call_native(ctx, target);
    if (ran) {
        g_unsupported_seen = seen;
        if (g_psx_call_bail || ctx->pc) return 1;  // the native code left for another address
        if (check_contract && psx_call_contract(ctx, link, sp)) return 1;
        if (dirty_ram_pump_boundary(ctx, link, DIRTY_PUMP_NATIVE_CALL)) return 1;
        ctx->pc = 0;
        *next = link;
        return seen;
    }
    if (psx_interpret_all_active()) {  // calls continue flat, never on the host stack
        ctx->pc = target;
        return 1;
    }
    u32 p = target & PSX_PHYS_MASK;
    if (p >= LOW_CODE_LIMIT && dirty_ram_is_dirty(p)) {
        u32 w = is_jal ? fetch_word(p) : 0;
        if (!is_jal || (w != WORD_UNMAPPED && w != WORD_FILLER && dirty_ram_word_looks_decodable(w))) {
            ctx->pc = target;
            return 1;
        }
    }
    int r = dispatch_nonlocal_call(ctx, target, link, next);
    g_unsupported_seen = seen;
    return r | seen;
}

// ---- control transfers -------------------------------------------------------------

// A branch or jump returns TRANSFER_PENDING when its delay slot is left to the
// run loop (Deferred), with where control goes and, for calls, the link and
// the hand-off to make after the slot.
enum : int { TRANSFER_PENDING = 2 };
enum : u32 { SPECIAL = 64 };  // SPECIAL's function codes follow the primary opcodes
struct Transfer {
    u32 target;
    u32 link;  // 0: a plain transfer
    int is_jal;
    int check_contract;
};

template <bool Deferred>
__attribute__((always_inline)) static inline int transfer_to(CPUState *ctx, u32 pc, u32 target, Transfer *t) {
    if (Deferred) {
        *t = Transfer{target, 0, 0, 0};
        return TRANSFER_PENDING;
    }
    if (delay_slot(ctx, pc + 4) != SLOT_REDIRECT) ctx->pc = target;
    return 1;
}

template <bool Deferred>
__attribute__((always_inline)) static inline int call_to(CPUState *ctx, u32 pc, u32 target, int is_jal,
                                                          int check_contract, u32 *next, Transfer *t) {
    if (Deferred) {
        *t = Transfer{target, pc + 8, is_jal, check_contract};
        return TRANSFER_PENDING;
    }
    if (delay_slot(ctx, pc + 4) == SLOT_REDIRECT) return 1;
    return call_handoff(ctx, target, pc + 8, is_jal, check_contract, next);
}

// ---- groups ---------------------------------------------------------------------------

// Every rt decodes, as on the console: bit 0 selects BGEZ over BLTZ, and rt
// 0x10/0x11 (BLTZAL, BGEZAL) link r31, taken or not. The test reads rs before
// the link is written.
template <bool Deferred>
__attribute__((always_inline)) static inline int exec_regimm(CPUState *ctx, u32 pc, u32 w, Transfer *tr) {
    const i32 v = (i32)ctx->gpr[f_rs(w)];
    const u32 rt = f_rt(w);
    const int taken = (rt & 1) ? v >= 0 : v < 0;
    if ((rt & 0x1E) == 0x10) set_reg(ctx, 31, pc + 8);
    return transfer_to<Deferred>(ctx, pc, taken ? branch_target(pc, w) : pc + 8, tr);
}

// A guest fault raised by the instruction at pc: the handler's vector is in pc
// (a control transfer, or SLOT_REDIRECT from a delay slot); without a handler
// the call does not return.
static PSX_NOINLINE int raise_reserved(CPUState *ctx, u32 pc, u32 w, int slot, const char *what) {
    psx_reserved_instruction(ctx, w, pc, slot, what);
    return slot ? SLOT_REDIRECT : 1;
}

static PSX_NOINLINE int raise_unusable(CPUState *ctx, u32 pc, u32 w, int slot, u32 cop) {
    psx_coprocessor_unusable(ctx, cop, w, pc, slot);
    return slot ? SLOT_REDIRECT : 1;
}

// Coprocessors 1 and 3 are absent: their instructions raise Coprocessor
// Unusable while SR does not enable them, and do nothing when it does (no
// coprocessor answers).
static inline int exec_absent_cop(CPUState *ctx, u32 pc, u32 w, int slot, u32 cop) {
    if (!(ctx->cop0[PSX_COP0_SR] & (PSX_SR_CU0 << cop))) return raise_unusable(ctx, pc, w, slot, cop);
    return 0;
}

// COP0: MFC0, MTC0 and RFE are its operations. CFC0 and CTC0 (its control
// registers do not exist), the other commands (the TLB ones) and undefined
// forms are reserved instructions; its conditional branches (BC0F, BC0T) are
// not supported by the CPU and raise Coprocessor Unusable, as LWC0 and SWC0 do.
static inline int exec_cop0(CPUState *ctx, u32 pc, u32 w, int slot) {
    const u32 rs = f_rs(w), rt = f_rt(w), rd = f_rd(w);
    if (rs == 0) {  // MFC0: the next step records rt like a load with no latency
        ctx->pending_load_latency = 0;
        ctx->pending_load_reg = (u8)rt;
        if (rd == PSX_COP0_CAUSE) ctx->cop0[rd] = psx_cause_with_ip2(ctx->cop0[rd]);
        set_reg(ctx, rt, ctx->cop0[rd]);
        return 0;
    }
    if (rs == 4) {  // MTC0: of Cause only the software interrupt bits are writable
        if (rd == PSX_COP0_CAUSE)
            ctx->cop0[rd] = (ctx->cop0[rd] & ~PSX_CAUSE_SW) | (ctx->gpr[rt] & PSX_CAUSE_SW);
        else
            ctx->cop0[rd] = ctx->gpr[rt];
        return 0;
    }
    if ((rs & 16) && (w & 63) == 16) {  // RFE: pop the mode stack, bits 4 and 5 kept
        u32 &sr = ctx->cop0[PSX_COP0_SR];
        sr = (sr & 0xFFFFFFF0u) | ((sr >> 2) & 0xFu);
        psx_rfe_mark_escape();
        return 0;
    }
    if (rs == 8) return raise_unusable(ctx, pc, w, slot, 0);
    return raise_reserved(ctx, pc, w, slot, "COP0 op");
}

// COP2, the GTE: usable while SR.CU2 is set.
static inline int exec_cop2(CPUState *ctx, u32 pc, u32 w, int slot) {
    if (PSX_UNLIKELY(!(ctx->cop0[PSX_COP0_SR] & (PSX_SR_CU0 << 2)))) return raise_unusable(ctx, pc, w, slot, 2);
    if (w & (1u << 25)) {  // command
        gte_execute(ctx, w & 0x1FFFFFFu);
        return 0;
    }
    const u32 rt = f_rt(w), rd = f_rd(w);
    switch (f_rs(w)) {
    case 0:  // MFC2
        psx_gte_read(ctx, rt);
        set_reg(ctx, rt, gte_read_data(ctx, rd));
        return 0;
    case 2:  // CFC2
        psx_gte_read(ctx, rt);
        set_reg(ctx, rt, gte_read_ctrl(ctx, rd));
        return 0;
    case 4:  // MTC2
        psx_gte_stall(ctx);
        gte_write_data(ctx, rd, ctx->gpr[rt]);
        return 0;
    case 6:  // CTC2
        psx_gte_stall(ctx);
        gte_write_ctrl(ctx, rd, ctx->gpr[rt]);
        return 0;
    default: return raise_reserved(ctx, pc, w, slot, "COP2 op");
    }
}

// HI and LO from a multiply or divide, ready after cycles.
static inline void set_hilo(CPUState *ctx, PsxHiLo v, u32 cycles) {
    ctx->hi = v.hi;
    ctx->lo = v.lo;
    psx_muldiv_set(ctx, cycles);
}

// ---- one instruction ------------------------------------------------------------------

// The instruction's scoreboard step and operation (*next already pc + 4). A
// branch or jump runs its delay slot and completes, or with Deferred leaves
// both to the caller (TRANSFER_PENDING). slot: the instruction is a delay
// slot, whose redirection of pc (SLOT_REDIRECT) overrides its branch.
template <bool Deferred>
__attribute__((always_inline)) static inline int exec_op(CPUState *ctx, u32 pc, u32 w, u32 *next, u32 *live,
                                                          Transfer *tr, int slot, Decoded *dec) {
    const u32 op = w >> 26;
    if ((op - 32u) >= 7u) {
        step(ctx, pc, w, op, live, dec);
    } else if (ctx->pending_load_reg != 32) {  // a GPR load steps in its read, recording the pending load
        *live |= (1u << (ctx->pending_load_reg & 31)) | 1u;  // there, or in entry 0 for the same target
    }

    // Widescreen sites: one test per instruction while nothing is configured.
    if (PSX_UNLIKELY((g_ws_site_ops >> op) & 1) && (op != 0 || ((g_ws_site_functs >> (w & 63)) & 1)) &&
        !ws_site_known_none(pc, w)) {
        const int h = ws_site_exec(ctx, pc, w);
        if (h == WS_SITE_DONE) return 0;
        if (h != WS_SITE_NONE)
            return transfer_to<Deferred>(ctx, pc, h == WS_SITE_TAKEN ? branch_target(pc, w) : pc + 8, tr);
    }

    u32 *r = ctx->gpr;
    const u32 rs = f_rs(w), rt = f_rt(w), rd = f_rd(w);
    // One switch over the primary opcodes and, above them, SPECIAL's
    // function codes: one dispatch per instruction.
    switch (op ? op : SPECIAL + (w & 63)) {
    case SPECIAL + 0: set_reg(ctx, rd, r[rt] << f_sa(w)); return 0;                   // SLL
    case SPECIAL + 2: set_reg(ctx, rd, r[rt] >> f_sa(w)); return 0;                   // SRL
    case SPECIAL + 3: set_reg(ctx, rd, (u32)((i32)r[rt] >> f_sa(w))); return 0;       // SRA
    case SPECIAL + 4: set_reg(ctx, rd, r[rt] << (r[rs] & 31)); return 0;              // SLLV
    case SPECIAL + 6: set_reg(ctx, rd, r[rt] >> (r[rs] & 31)); return 0;              // SRLV
    case SPECIAL + 7: set_reg(ctx, rd, (u32)((i32)r[rt] >> (r[rs] & 31))); return 0;  // SRAV
    case SPECIAL + 8: return transfer_to<Deferred>(ctx, pc, r[rs], tr);               // JR
    case SPECIAL + 9: {  // JALR: the link goes to rd; with rd = 0 it is a plain jump
        u32 t = r[rs];
        if (rd == 0) return transfer_to<Deferred>(ctx, pc, t, tr);
        set_reg(ctx, rd, pc + 8);
        return call_to<Deferred>(ctx, pc, t, 0, rd == 31, next, tr);
    }
    case SPECIAL + 12:  // SYSCALL (other guest threads may run before it returns)
        if (Deferred && !slot) mark_stretch_before(pc);
        ctx->pc = pc;
        psx_syscall_at(ctx, slot);
        *next = (pc + 4) | RESYNC;
        return ctx->pc == 0 ? 0 : slot ? SLOT_REDIRECT : 1;
    case SPECIAL + 13:  // BREAK: does not return
        if (Deferred && !slot) mark_stretch_before(pc);
        psx_break(ctx, f_code(w), pc);
    case SPECIAL + 15: return 0;                                                    // SYNC
    case SPECIAL + 16: psx_muldiv_stall(ctx); set_reg(ctx, rd, ctx->hi); return 0;  // MFHI
    case SPECIAL + 17: ctx->hi = r[rs]; return 0;                                   // MTHI
    case SPECIAL + 18: psx_muldiv_stall(ctx); set_reg(ctx, rd, ctx->lo); return 0;  // MFLO
    case SPECIAL + 19: ctx->lo = r[rs]; return 0;                                   // MTLO
    case SPECIAL + 24: set_hilo(ctx, psx_mult(r[rs], r[rt]), psx_mult_latency_s(r[rs])); return 0;   // MULT
    case SPECIAL + 25: set_hilo(ctx, psx_multu(r[rs], r[rt]), psx_mult_latency_u(r[rs])); return 0;  // MULTU
    case SPECIAL + 26: set_hilo(ctx, psx_div(r[rs], r[rt]), PSX_DIV_LATENCY); return 0;              // DIV
    case SPECIAL + 27: set_hilo(ctx, psx_divu(r[rs], r[rt]), PSX_DIV_LATENCY); return 0;             // DIVU
    case SPECIAL + 32:                                                       // ADD (no overflow trap)
    case SPECIAL + 33: set_reg(ctx, rd, r[rs] + r[rt]); return 0;            // ADDU
    case SPECIAL + 34:                                                       // SUB (no overflow trap)
    case SPECIAL + 35: set_reg(ctx, rd, r[rs] - r[rt]); return 0;            // SUBU
    case SPECIAL + 36: set_reg(ctx, rd, r[rs] & r[rt]); return 0;            // AND
    case SPECIAL + 37: set_reg(ctx, rd, r[rs] | r[rt]); return 0;            // OR
    case SPECIAL + 38: set_reg(ctx, rd, r[rs] ^ r[rt]); return 0;            // XOR
    case SPECIAL + 39: set_reg(ctx, rd, ~(r[rs] | r[rt])); return 0;         // NOR
    case SPECIAL + 42: set_reg(ctx, rd, (i32)r[rs] < (i32)r[rt]); return 0;  // SLT
    case SPECIAL + 43: set_reg(ctx, rd, r[rs] < r[rt]); return 0;            // SLTU
    case 1: return exec_regimm<Deferred>(ctx, pc, w, tr);
    case 2: return transfer_to<Deferred>(ctx, pc, jump_target(pc, w), tr);  // J
    case 3:                                                                // JAL
        set_reg(ctx, 31, pc + 8);
        return call_to<Deferred>(ctx, pc, jump_target(pc, w), 1, 1, next, tr);
    case 4: return transfer_to<Deferred>(ctx, pc, r[rs] == r[rt] ? branch_target(pc, w) : pc + 8, tr);  // BEQ
    case 5: return transfer_to<Deferred>(ctx, pc, r[rs] != r[rt] ? branch_target(pc, w) : pc + 8, tr);  // BNE
    case 6: return transfer_to<Deferred>(ctx, pc, (i32)r[rs] <= 0 ? branch_target(pc, w) : pc + 8, tr);  // BLEZ
    case 7: return transfer_to<Deferred>(ctx, pc, (i32)r[rs] > 0 ? branch_target(pc, w) : pc + 8, tr);   // BGTZ
    case 8:                                                              // ADDI (no overflow trap)
    case 9: set_reg(ctx, rt, r[rs] + f_simm(w)); return 0;               // ADDIU
    case 10: set_reg(ctx, rt, (i32)r[rs] < (i32)f_simm(w)); return 0;    // SLTI
    case 11: set_reg(ctx, rt, r[rs] < f_simm(w)); return 0;              // SLTIU
    case 12: set_reg(ctx, rt, r[rs] & f_imm(w)); return 0;               // ANDI
    case 13: set_reg(ctx, rt, r[rs] | f_imm(w)); return 0;               // ORI
    case 14: set_reg(ctx, rt, r[rs] ^ f_imm(w)); return 0;               // XORI
    case 15: set_reg(ctx, rt, f_imm(w) << 16); return 0;                 // LUI
    case 16: return exec_cop0(ctx, pc, w, slot);
    case 17: return exec_absent_cop(ctx, pc, w, slot, 1);  // COP1
    case 18: return exec_cop2(ctx, pc, w, slot);
    case 19: return exec_absent_cop(ctx, pc, w, slot, 3);  // COP3
    case 32:  // LB
        set_reg(ctx, rt, (u32)(i32)(i8)load_gpr<1>(ctx, r[rs] + f_simm(w), rt, 1u << rs));
        return 0;
    case 33:  // LH
        set_reg(ctx, rt, (u32)(i32)(i16)load_gpr<2>(ctx, r[rs] + f_simm(w), rt, 1u << rs));
        return 0;
    case 34:  // LWL
        set_reg(ctx, rt, psx_lwl_access(ctx, r[rs] + f_simm(w), r[rt], rt, 1u << rs));
        return 0;
    case 35:  // LW
        set_reg(ctx, rt, load_gpr<4>(ctx, r[rs] + f_simm(w), rt, 1u << rs));
        return 0;
    case 36:  // LBU
        set_reg(ctx, rt, load_gpr<1>(ctx, r[rs] + f_simm(w), rt, 1u << rs) & 0xFFu);
        return 0;
    case 37:  // LHU
        set_reg(ctx, rt, load_gpr<2>(ctx, r[rs] + f_simm(w), rt, 1u << rs) & 0xFFFFu);
        return 0;
    case 38:  // LWR
        set_reg(ctx, rt, psx_lwr_access(ctx, r[rs] + f_simm(w), r[rt], rt, 1u << rs));
        return 0;
    case 40:  // SB (the whole register goes on the bus; the memory map keeps what the target latches)
        g_debug_last_store_pc = pc;
        ctx->write_byte(r[rs] + f_simm(w), r[rt]);
        return 0;
    case 41:  // SH
        g_debug_last_store_pc = pc;
        ctx->write_half(r[rs] + f_simm(w), r[rt]);
        return 0;
    case 42:  // SWL
        g_debug_last_store_pc = pc;
        psx_swl_access(ctx, r[rs] + f_simm(w), r[rt]);
        return 0;
    case 43:  // SW
        g_debug_last_store_pc = pc;
        ctx->write_word(r[rs] + f_simm(w), r[rt]);
        return 0;
    case 46:  // SWR
        g_debug_last_store_pc = pc;
        psx_swr_access(ctx, r[rs] + f_simm(w), r[rt]);
        return 0;
    case 48:  // LWC0
    case 56:  // SWC0
        return raise_unusable(ctx, pc, w, slot, 0);
    case 49:  // LWC1
    case 57:  // SWC1
        return exec_absent_cop(ctx, pc, w, slot, 1);
    case 51:  // LWC3
    case 59:  // SWC3
        return exec_absent_cop(ctx, pc, w, slot, 3);
    case 50: {  // LWC2
        if (PSX_UNLIKELY(!(ctx->cop0[PSX_COP0_SR] & (PSX_SR_CU0 << 2)))) return raise_unusable(ctx, pc, w, slot, 2);
        u32 a = r[rs] + f_simm(w);
        psx_gte_stall(ctx);
        gte_write_data(ctx, rt, psx_cyc_lwc2_read(ctx, a));
        return 0;
    }
    case 58: {  // SWC2
        if (PSX_UNLIKELY(!(ctx->cop0[PSX_COP0_SR] & (PSX_SR_CU0 << 2)))) return raise_unusable(ctx, pc, w, slot, 2);
        u32 a = r[rs] + f_simm(w);
        psx_gte_stall(ctx);
        g_debug_last_store_pc = pc;
        ctx->write_word(a, gte_read_data(ctx, rt));
        gte_precision_store_word(a, rt);
        return 0;
    }
    default: return raise_reserved(ctx, pc, w, slot, op ? "primary opcode" : "SPECIAL funct");
    }
}


// One instruction with every per-instruction step (the slicer's, the
// replays' and the delay slots' road).
__attribute__((always_inline)) static inline int exec_core(CPUState *ctx, u32 pc, u32 w, u32 *next, int slot) {
    if (!(pc & 3)) mark_executed(exec_bits(pc & PAGE_MASK), pc);
    *next = pc + 4;
    u32 live = ~0u;  // the full step
    (void)icache_step(ctx, pc, &live);
    return exec_op<false>(ctx, pc, w, next, &live, nullptr, slot, nullptr);
}

int exec_one_fetched(CPUState *ctx, u32 pc, u32 w, u32 *next) {
    int r = exec_core(ctx, pc, w, next, 0);
    *next &= ~(u32)RESYNC;
    return r;
}

// ---- runs ------------------------------------------------------------------------------

// Instructions that may complete in line before one of the sequential stop
// conditions can hold: the rest of the page, the distance to ret, the count
// left to the instruction guard. Never 0.
static inline u64 seq_budget(u32 c, u32 page_key, u32 ret, u64 n) {
    if ((c & PAGE_MASK) != page_key) return 1;
    u32 to_end = page_key + 0x1000u - c;
    u64 b = to_end >> 2;
    if (ret && ret - c - 4 < to_end) b = (ret - c) >> 2 < b ? (ret - c) >> 2 : b;
    if (DIRTY_RAM_INSN_GUARD - n < b) b = DIRTY_RAM_INSN_GUARD - n;
    return b ? b : 1;
}

// 1 when a taken branch to another word of the running page may skip the
// transfer's tests of its target: the page runs here (page_key), lies above
// the low code and holds neither the return address nor, while boot
// addresses are watched, the shell or game entry.
static inline int page_runs_through(const ExecRun *run, u32 page, u32 page_key, u32 ret, int low) {
    const u32 p = phys(page);
    if (run->watch_boot && (p == (SHELL_ENTRY & PAGE_MASK) || (run->game_entry && p == (run->game_entry & PAGE_MASK))))
        return 0;
    return page == page_key && !low && p >= LOW_CODE_LIMIT && (ret == 0 || (ret & PAGE_MASK) != page);
}

// Below this count a budget to the end of a page cannot pass the guard.
inline constexpr u64 GUARD_PAGE_MARGIN = DIRTY_RAM_INSN_GUARD - 0x1000u / 4u;

// The interrupt check at a control transfer to c (nonzero; pc holds c): its
// quiet case in line, anything else through the boundary pump, whose quick
// check then finds the same answer.
static inline int pump_transfer(CPUState *ctx, u32 c) {
    if (PSX_LIKELY(psx_interrupts_quick_check(c))) {
        g_dirty_last_pump_insns = g_dirty_ram_insns_run;
        return g_psx_call_bail != 0;
    }
    return dirty_ram_pump_boundary(ctx, c, DIRTY_PUMP_TRANSFER);
}

// Interpret-all: control transfers the dispatcher must see before game start
// (the shell entry while the high-level BIOS hook may skip it, the game entry
// so that game start is marked).
static inline int boot_leave(const ExecRun *run, u32 c) {
    if (!run->watch_boot) return 0;
    u32 p = phys(c);
    return (p == SHELL_ENTRY && g_psx_bios_hle_hook) || (run->game_entry && p == run->game_entry);
}

PSX_HOT int exec_run(CPUState *ctx, ExecRun *run) {
    const u32 ret = run->ret;
    const int all = run->all;
    const int low = phys(run->target) < LOW_CODE_LIMIT;
    u32 c = run->target;
    u64 n = 0;

    const u8 *host = exec_code_page(c);
    u32 cur_page = c & PAGE_MASK;
    u32 page_key = (all || dirty_ram_is_dirty(phys(c))) ? cur_page : NO_PAGE;
    ExecBits bits = exec_bits(cur_page);
    Decoded *dec = decoded_page(cur_page);
    int through = page_runs_through(run, cur_page, page_key, ret, low);
    int line_ok = 0;
    u32 live = shadow_mask(ctx);
    // The run goes in stretches of instructions that complete in line; n and
    // g_dirty_ram_insns_run are brought up to date when a stretch ends, before
    // anything that reads them can run.
    u64 budget = seq_budget(c, page_key, ret, n);
    u64 stretch = budget;
    int end = EXEC_RUN_LEFT;
    Transfer tr = {};  // what a branch left for after its delay slot
    // The executed-code marks of a stretch go in when it ends. Its page bit is
    // set when it starts, as its first word's mark would set it, so a store
    // into the page clears the page; the stretch ends after any instruction
    // that cleared it, and that instruction and those before it stay
    // unmarked, as a store clears marks made before it.
    u32 mark_from = c;
    s_stretch_from = c;
    *bits.page_word |= bits.page_bit;

    for (;;) {
        const u32 w = load32(host + (c & 0xFFCu));
        if (!line_ok || (c & 0xFu) == 0) line_ok = icache_step(ctx, c, &live);
        u32 next = c + 4;
        int r = exec_op<true>(ctx, c, w, &next, &live, &tr, 0, dec);
        if (PSX_LIKELY(r == 0)) {
            --budget;
            if (PSX_LIKELY(next == c + 4) && PSX_LIKELY(budget != 0) && PSX_LIKELY(*bits.page_word & bits.page_bit)) {
                c = next;
                continue;
            }
        }
        const u64 done = stretch - budget;
        n += done;
        g_dirty_ram_insns_run += done;
        // A system call marked what ran up to it before it ran.
        if ((*bits.page_word & bits.page_bit) && (w & 0xFC00003Fu) != 12u) mark_executed_range(bits, mark_from, c);
        if (r == 0) {
            if (next != c + 4) {  // other code ran (a native call came back, a system call)
                next &= ~(u32)RESYNC;
                line_ok = 0;
                live = shadow_mask(ctx);
                through = 0;  // the page's state is asked again at the next transfer
            }
        } else if (r == TRANSFER_PENDING) {
            // The delay slot, in line after the branch; then the transfer,
            // unless the slot redirected pc (an exception it raised).
            const u32 d = c + 4;
            const int same_page = (d & PAGE_MASK) == cur_page;
            const u32 dw = same_page ? load32(host + (d & 0xFFCu)) : fetch(d);
            const u32 dop = dw >> 26;
            int dr = 0;
            if ((dop - 1u) < 7u || (dop == 0 && ((dw & 63) == 8 || (dw & 63) == 9))) {
                unsupported(d, dw, "control-transfer in delay slot");
            } else {
                mark_executed(same_page ? bits : exec_bits(d & PAGE_MASK), d);
                if (!line_ok || (d & 0xFu) == 0) line_ok = icache_step(ctx, d, &live);
                u32 dnext = d + 4;
                Transfer none = {};  // not a transfer: never written
                dr = exec_op<true>(ctx, d, dw, &dnext, &live, &none, 1, same_page ? dec : decoded_page(d & PAGE_MASK));
                g_dirty_ram_insns_run++;
            }
            if (PSX_UNLIKELY(dr == SLOT_REDIRECT)) {
                r = 1;
            } else if (tr.link) {
                u32 after = next;  // a local of its own keeps next out of memory in the loop
                r = call_handoff(ctx, tr.target, tr.link, tr.is_jal, tr.check_contract, &after);
                next = after;
            } else {
                ctx->pc = tr.target;
                r = 1;
            }
            if (r == 0) {  // the call ran natively and came back: continue at its link
                g_dirty_ram_insns_run++;
                ++n;
                line_ok = 0;
                live = shadow_mask(ctx);
                through = 0;
            }
        }
        if (r == 0) {
            // A sequential stop condition may hold.
            c = next;
            if (PSX_UNLIKELY(c == ret) && ret) {
                dirty_ram_pump_boundary(ctx, c, DIRTY_PUMP_RETURN);
                break;
            }
            if ((c & PAGE_MASK) != page_key) {
                const u8 *h = nullptr;
                if (all) {
                    h = exec_code_page(c);
                } else if (dirty_ram_is_dirty(phys(c))) {
                    h = (c & PAGE_MASK) == cur_page ? host : exec_code_page(c);  // a clean entry page stays unmarked
                }
                if (!h) {  // hand back
                    dirty_ram_pump_boundary(ctx, c, DIRTY_PUMP_HANDBACK);
                    break;
                }
                if ((c & PAGE_MASK) != cur_page) {
                    cur_page = page_key = c & PAGE_MASK;
                    host = h;
                    bits = exec_bits(cur_page);
                    dec = decoded_page(cur_page);
                    through = page_runs_through(run, cur_page, page_key, ret, low);
                }
            }
            if (n == DIRTY_RAM_INSN_GUARD) {
                run->at = c;
                end = EXEC_RUN_GUARD;
                break;
            }
            budget = stretch = seq_budget(c, page_key, ret, n);
            mark_from = s_stretch_from = c;
            *bits.page_word |= bits.page_bit;
            continue;
        }

        if (PSX_UNLIKELY(g_unsupported_seen)) {
            end = n ? EXEC_RUN_UNSUPPORTED : EXEC_RUN_NOTHING;
            break;
        }
        g_dirty_ram_insns_run++;
        ++n;

        // Control transfer: the instruction set pc.
        if (g_psx_call_bail) {
            end = EXEC_RUN_LEFT_NO_CHAIN;
            break;
        }
        if (PSX_UNLIKELY(g_rfe_escape_pending)) psx_rfe_escape_check(ctx);
        c = ctx->pc;
        if (c == 0) break;
        // A taken branch inside the running page with nothing pending: the
        // answers of the tests below are known, the stretch runs to the page's end.
        if (PSX_LIKELY(through) && PSX_LIKELY((c & (PAGE_MASK | 3u)) == cur_page) &&
            PSX_LIKELY((g_exec_pending | (u32)g_idle_skip_enabled | (i_stat & i_mask)) == 0) &&
            PSX_LIKELY((n & POLL_MASK) != 0 && n < GUARD_PAGE_MARGIN) && PSX_LIKELY(psx_interrupts_quick_check_quiet(c))) {
            g_dirty_last_pump_insns = g_dirty_ram_insns_run;
            line_ok = 0;
            live = shadow_mask(ctx);
            budget = stretch = (cur_page + 0x1000u - c) >> 2;
            mark_from = s_stretch_from = c;
            *bits.page_word |= bits.page_bit;
            continue;
        }
        if (pump_transfer(ctx, c)) break;
        if (c == ret || phys(c) < LOW_CODE_LIMIT || low || (c & 3)) break;
        const u8 *h;
        if (all) {
            if (PSX_UNLIKELY(boot_leave(run, c))) break;
            h = (c & PAGE_MASK) == cur_page ? host : exec_code_page(c);
        } else {
            h = dirty_ram_is_dirty(phys(c)) ? ((c & PAGE_MASK) == cur_page ? host : exec_code_page(c)) : nullptr;
        }
        if (!h) break;
        if (PSX_UNLIKELY(overlay_loader_is_candidate(c)) && overlay_loader_dispatch(ctx, c)) {
            g_dirty_ram_native_handoffs++;
            end = EXEC_RUN_LEFT_NO_CHAIN;
            break;
        }
        if (PSX_UNLIKELY((n & POLL_MASK) == 0)) {
            debug_server_poll();
            debug_server_wait_if_paused();
        }
        if (PSX_UNLIKELY(n == DIRTY_RAM_INSN_GUARD)) {
            run->at = c;
            end = EXEC_RUN_GUARD;
            break;
        }
        if ((c & PAGE_MASK) != cur_page) {
            cur_page = c & PAGE_MASK;
            host = h;
            bits = exec_bits(cur_page);
            dec = decoded_page(cur_page);
        }
        page_key = cur_page;
        through = page_runs_through(run, cur_page, page_key, ret, low);
        line_ok = 0;
        live = shadow_mask(ctx);
        budget = stretch = seq_budget(c, page_key, ret, n);
        mark_from = s_stretch_from = c;
        *bits.page_word |= bits.page_bit;
    }
    run->n = n;
    return end;
}
