// Widescreen sites in the instruction executor: the hooked forms of the
// instructions the widescreen layer widens, the code windows they are
// recognised in, and the per-address caches of those analyses. See ws_sites.h.
//
// Diagnostics of the backdrop path read guest memory and the GPU status
// without bus side effects (no device sync, no poll counting): a diagnostic
// never changes the run.
#include "exec/ws_sites.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"

namespace {

constexpr u32 CACHE_SIZE = 8192;
constexpr u32 RAM_END = 0x200000u;
constexpr u32 WINDOW_BEFORE = 512;
constexpr int CULL_WINDOW_WORDS = 257;
constexpr int BACKDROP_WINDOW_WORDS = 258;
static_assert(CULL_WINDOW_WORDS <= BACKDROP_WINDOW_WORDS, "the one window holds either analysis' words");
constexpr int BACKDROP_RECORDS = 32;

struct CacheEntry {
    u32 pc;
    u32 gen;
    u32 epoch;  // the configuration the answer was found under (cull immediates)
    u32 word;
    u8 valid;
    u8 answer;
    i16 count;
};

struct BackdropRecord {
    u32 addr;
    u8 kind;
    i16 count;
};

}  // namespace

static struct WsSitesState {
    CacheEntry cull[CACHE_SIZE];
    CacheEntry left_edge[CACHE_SIZE];
    CacheEntry backdrop[CACHE_SIZE];
    u32 window[BACKDROP_WINDOW_WORDS];  // the RAM words an analysis looks at (one at a time)
    bool dynamic_none;  // the last "none" came from a recognised site whose hook is off this frame
} s_sites;

WsNoSiteEntry g_ws_no_site[WS_NO_SITE_ENTRIES];

void ws_sites_reset_for_tests() {
    std::memset(&s_sites, 0, sizeof s_sites);
    std::memset(g_ws_no_site, 0, sizeof g_ws_no_site);
}

static const u8 *s_ram;  // guest RAM, cached on first use

static inline u32 ram_word(u32 p) {
    if (PSX_UNLIKELY(!s_ram)) s_ram = memory_get_ram_ptr();
    u32 v;
    std::memcpy(&v, s_ram + (p & (RAM_END - 4)), 4);
    return v;
}

// The window of RAM words around physical address a: from a - 512 (0 when a is
// at most 512) for at most max_words words, never past the end of RAM. Returns
// the word count and the start in *start.
static int gather_window(u32 a, u32 *out, int max_words, u32 *start) {
    const u32 w = a > WINDOW_BEFORE ? (a - WINDOW_BEFORE) & ~3u : 0;
    int n = 0;
    for (u32 p = w; n < max_words && p + 4 <= RAM_END; p += 4) out[n++] = ram_word(p);
    *start = w;
    return n;
}

// The cache entry of pc when it is still valid, else null (and *slot the entry to rewrite).
static inline CacheEntry *cache_hit(CacheEntry *cache, u32 pc, u32 word, CacheEntry **slot) {
    CacheEntry *e = &cache[(pc >> 2) & (CACHE_SIZE - 1)];
    *slot = e;
    return e->valid && e->pc == pc && e->gen == g_dirty_ram_code_gen && e->epoch == g_ws_site_epoch && e->word == word
               ? e
               : nullptr;
}

static inline void cache_fill(CacheEntry *e, u32 pc, u32 word, u8 answer, i16 count) {
    *e = CacheEntry{pc, g_dirty_ram_code_gen, g_ws_site_epoch, word, 1, answer, count};
}

// The screen-cull answer of pc from its cache: the function around pc tests
// the screen, and with left_edge also the BLTZ at pc is a left-edge test.
static int cull_answer(CacheEntry *cache, u32 pc, bool left_edge) {
    const u32 p = pc & PSX_PHYS_MASK;
    if (p >= RAM_END) return 0;
    const u32 word = ram_word(p);
    CacheEntry *slot;
    if (CacheEntry *e = cache_hit(cache, pc, word, &slot)) return e->answer;
    u32 start;
    u32 *window = s_sites.window;
    const int n = gather_window(p, window, CULL_WINDOW_WORDS, &start);
    const u8 a = (u8)(psx_ws_func_has_screen_cull(window, n) &&
                      (!left_edge || psx_ws_cull_bltz_at(window, n, (i32)((p - start) >> 2))));
    cache_fill(slot, pc, word, a, 0);
    return a;
}

int ws_cull_site(u32 pc) { return cull_answer(s_sites.cull, pc, false); }
int ws_left_edge_site(u32 pc) { return cull_answer(s_sites.left_edge, pc, true); }

// ---- background column idiom --------------------------------------------------------------

static inline u32 op_of(u32 w) { return w >> 26; }
static inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
static inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
static inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
static inline u32 funct_of(u32 w) { return w & 63; }
static inline bool special(u32 w, u32 f) { return op_of(w) == 0 && funct_of(w) == f; }

// Step 1: LUI h, 0x6666; ORI h, h, 0x6667; LH/LHU o, 374(base) among the 32 words before i.
static bool idiom_setup(const u32 *words, i32 i, u32 h, u32 o) {
    bool lui = false, ori = false, load = false;
    for (i32 j = i > 32 ? i - 32 : 0; j < i; ++j) {
        const u32 w = words[j];
        if (op_of(w) == 15 && rt_of(w) == h && (w & 0xFFFF) == 0x6666) lui = true;
        if (op_of(w) == 13 && rs_of(w) == h && rt_of(w) == h && (w & 0xFFFF) == 0x6667) ori = true;
        if ((op_of(w) == 33 || op_of(w) == 37) && rt_of(w) == o && (w & 0xFFFF) == 374) load = true;
    }
    return lui && ori && load;
}

// Steps 2-3 after the MULT at i: the tail's move (address E) and its ADDI/ADDIU
// (address D, immediate imm). False when the idiom is not complete.
static bool idiom_tail(const u32 *words, i32 n, i32 i, u32 start, u32 *e_addr, u32 *d_addr, i32 *imm) {
    i32 t = -1, sra = -1;
    u32 v = 0;
    for (i32 j = i + 1; j <= i + 16 && j < n && sra < 0; ++j) {
        const u32 w = words[j];
        const u32 op = op_of(w);
        if ((op >= 1 && op <= 7) || special(w, 8) || special(w, 9)) return false;
        if (special(w, 0x10)) t = (i32)rd_of(w);
        else if (special(w, 3) && ((w >> 6) & 31) == 5 && t >= 0 && rt_of(w) == (u32)t) {
            v = rd_of(w);
            sra = j;
        }
    }
    if (sra < 0) return false;
    bool moved = false, added = false;
    i32 f = -1;
    for (i32 j = sra + 1; j <= sra + 8 && j < n && !(moved && added); ++j) {
        const u32 w = words[j];
        const bool addu = special(w, 0x21), orr = special(w, 0x25), subu = special(w, 0x23);
        if ((addu || orr) && !moved &&
            ((rs_of(w) == 0 && rt_of(w) == v) || (rt_of(w) == 0 && rs_of(w) == v))) {
            moved = true;
            *e_addr = start + 4 * (u32)j;
            f = (i32)rd_of(w);
        }
        if ((addu || subu) && (rs_of(w) == v || rt_of(w) == v)) {
            v = rd_of(w);
            continue;
        }
        if ((op_of(w) == 8 || op_of(w) == 9) && !added && (rs_of(w) == v || (moved && rs_of(w) == (u32)f))) {
            added = true;
            *d_addr = start + 4 * (u32)j;
            *imm = (i16)(w & 0xFFFF);
        }
    }
    return moved && added;
}

int psx_ws_backdrop_kind_at(const u32 *words, i32 n, u32 window_start, u32 pc, i32 *count_out) {
    BackdropRecord rec[BACKDROP_RECORDS];
    int nrec = 0;
    auto add = [&](u32 addr, int kind, i32 count) {
        for (int r = 0; r < nrec; ++r)
            if (rec[r].addr == addr) return;
        if (nrec < BACKDROP_RECORDS) rec[nrec++] = BackdropRecord{addr, (u8)kind, (i16)count};
    };
    for (i32 i = 0; i < n; ++i) {
        const u32 w = words[i];
        if (!special(w, 0x18) || rs_of(w) == rt_of(w)) continue;
        const u32 pairs[2][2] = {{rs_of(w), rt_of(w)}, {rt_of(w), rs_of(w)}};
        for (const auto &hp : pairs) {
            if (!idiom_setup(words, i, hp[0], hp[1])) continue;
            u32 e_addr = 0, d_addr = 0;
            i32 imm = 0;
            if (idiom_tail(words, n, i, window_start, &e_addr, &d_addr, &imm) && imm != 0) {
                const i32 c = imm < 0 ? -imm : imm;
                add(e_addr, imm <= 0 ? 2 : 1, c);
                add(d_addr, imm <= 0 ? 1 : 2, c);
            }
            break;
        }
    }
    const u32 p = pc & PSX_PHYS_MASK;
    for (int r = 0; r < nrec; ++r)
        if (rec[r].addr == p) {
            if (count_out) *count_out = rec[r].count;
            return rec[r].kind;
        }
    if (count_out) *count_out = 0;
    return 0;
}

int ws_backdrop_site(u32 pc, i32 *count_out) {
    const u32 p = pc & PSX_PHYS_MASK;
    *count_out = 0;
    if (p >= RAM_END) return 0;
    const u32 word = ram_word(p);
    CacheEntry *slot;
    if (CacheEntry *e = cache_hit(s_sites.backdrop, pc, word, &slot)) {
        *count_out = e->count;
        return e->answer;
    }
    u32 start;
    const int n = gather_window(p, s_sites.window, BACKDROP_WINDOW_WORDS, &start);
    i32 count = 0;
    const int kind = psx_ws_backdrop_kind_at(s_sites.window, n, start, p, &count);
    cache_fill(slot, pc, word, (u8)kind, (i16)count);
    *count_out = count;
    return kind;
}

// ---- the hooked forms -------------------------------------------------------------------

static inline void set_reg(CPUState *ctx, u32 r, u32 v) {
    ctx->gpr[r] = v;
    ctx->gpr[0] = 0;
}

// A guest word read for diagnostics: RAM or scratchpad, else 0.
static u32 diag_word(u32 addr) {
    const u32 p = addr & PSX_PHYS_MASK;
    u32 v = 0;
    if (p < 0x800000u) std::memcpy(&v, memory_get_ram_ptr() + (p & (RAM_END - 4)), 4);
    else if (p >= 0x1F800000u && p + 4 <= 0x1F800000u + PSX_SCRATCHPAD_SIZE)
        std::memcpy(&v, memory_get_scratchpad_ptr() + ((p - 0x1F800000u) & ~3u), 4);
    return v;
}

// The backdrop replacement at a recognised ADDI/ADDIU/ADDU/OR of kind k, count c.
static int backdrop_replace(CPUState *ctx, u32 pc, u32 w, int k, i32 c) {
    const u32 *r = ctx->gpr;
    u32 value, dest;
    if (op_of(w) == 8 || op_of(w) == 9) {
        value = r[rs_of(w)] + (u32)(i32)(i16)(w & 0xFFFF);
        dest = rt_of(w);
    } else {
        value = rt_of(w) ? r[rt_of(w)] : r[rs_of(w)];
        dest = rd_of(w);
    }
    g_ws_bd_from_interp = 1;
    const i32 result = psx_ws_backdrop_value((i32)value, k == 2, c);
    set_reg(ctx, dest, (u32)result);
    const u32 status = gpu_peek_gpustat();
    const u32 r16 = r[16], r20 = r[20], r23 = r[23];
    const u32 cnt = (diag_word((r16 + 3) & ~3u) >> (8 * ((r16 - 1) & 3))) & 0xFF;
    psx_ws_backdrop_ring_note((i32)pc, k, c, (i32)value, result, (i16)(r23 & 0xFFFF), (i32)(status >> 16), (i32)cnt,
                              (i32)r20, (i32)r16);
    if (((r23 - 1) & 0xFFFF) < 256) {
        g_ws_backdrop_lo = r20;
        g_ws_backdrop_hi = r20 + diag_word(r20 + 4 * r23) + 1024;
    }
    return WS_SITE_DONE;
}

// The cached kind first: nearly every instruction is none, and then the
// preload condition need not be worked out.
static int try_backdrop(CPUState *ctx, u32 pc, u32 w) {
    if (!((g_ws_site_functs >> 33) & 1)) return WS_SITE_NONE;  // automatic backdrop hooks off
    i32 c = 0;
    const int k = ws_backdrop_site(pc, &c);
    if (!k) return WS_SITE_NONE;
    s_sites.dynamic_none = true;
    return psx_ws_backdrop_preload() ? backdrop_replace(ctx, pc, w, k, c) : WS_SITE_NONE;
}

// Automatic cull detection at an SLTI/SLTIU with a width immediate.
static inline bool auto_cull_on() { return (g_ws_site_ops >> 1) & 1; }  // only automatic detection hooks BLTZ
static inline bool auto_cull(u32 pc, u32 imm) {
    return auto_cull_on() && psx_ws_is_cull_w_imm((i32)imm) && ws_cull_site(pc);
}

static int site_exec(CPUState *ctx, u32 pc, u32 w) {
    u32 *r = ctx->gpr;
    const u32 rs = rs_of(w), rt = rt_of(w), imm = w & 0xFFFF;
    const u32 simm = (u32)(i32)(i16)imm;
    const bool listed = ws_site_pc_maybe(pc & PSX_PHYS_MASK);
    switch (op_of(w)) {
    case 8:
    case 9:  // ADDI, ADDIU
        if (listed && psx_ws_is_cull_bias_site(pc)) {
            set_reg(ctx, rt, r[rs] + simm + (u32)psx_ws_x_margin());
            return WS_SITE_DONE;
        }
        return try_backdrop(ctx, pc, w);
    case 10:  // SLTI
        if (listed && psx_ws_is_cull_depth_site(pc)) {
            set_reg(ctx, rt, (i32)r[rs] < psx_ws_depth_bound((i32)simm));
            return WS_SITE_DONE;
        }
        if ((listed && psx_ws_is_cull_slti_site(pc)) || auto_cull(pc, imm)) {
            set_reg(ctx, rt, (u32)psx_ws_cull_slti((i32)r[rs], (i32)imm));
            return WS_SITE_DONE;
        }
        return WS_SITE_NONE;
    case 11:  // SLTIU
        if (listed && psx_ws_is_cull_depth_site(pc)) {
            set_reg(ctx, rt, r[rs] < (u32)psx_ws_depth_bound((i32)simm));
            return WS_SITE_DONE;
        }
        if (listed && psx_ws_is_cull_vxrange_site(pc)) {
            set_reg(ctx, rt, (u32)psx_ws_cull_vxrange(r[rs] & 0xFFFF, (i32)imm));
            return WS_SITE_DONE;
        }
        if (auto_cull(pc, imm)) {
            set_reg(ctx, rt, (u32)psx_ws_cull_sltiu((i32)(r[rs] & 0xFFFF), imm));
            return WS_SITE_DONE;
        }
        return WS_SITE_NONE;
    case 15:  // LUI
        if (listed && psx_ws_is_signed_x_bound_site(pc, w)) {
            set_reg(ctx, rt, (u32)psx_ws_player_x_bound((i32)(imm << 16)));
            return WS_SITE_DONE;
        }
        return WS_SITE_NONE;
    case 41:  // SH
        if (listed && psx_ws_is_backdrop_site(pc)) {
            g_debug_last_store_pc = pc;
            ctx->write_half(r[rs] + simm, (u32)psx_ws_backdrop_x((i32)(i16)(r[rt] & 0xFFFF)) & 0xFFFFu);
            return WS_SITE_DONE;
        }
        return WS_SITE_NONE;
    case 1:  // BLTZ
        if ((w & 0xFC1F0000u) == 0x04000000u && auto_cull_on() && ws_left_edge_site(pc))
            return psx_ws_cull_bltz((i32)r[rs]) ? WS_SITE_TAKEN : WS_SITE_NOT_TAKEN;
        return WS_SITE_NONE;
    case 0:
        switch (funct_of(w)) {
        case 34:
        case 35:  // SUB, SUBU from r0
            if (rs == 0 && listed && psx_ws_is_cull_negsub_site(pc)) {
                set_reg(ctx, rd_of(w), (u32)-psx_ws_x_margin() - r[rt]);
                return WS_SITE_DONE;
            }
            return WS_SITE_NONE;
        case 33:
        case 37: return try_backdrop(ctx, pc, w);  // ADDU, OR
        default: return WS_SITE_NONE;
        }
    default: return WS_SITE_NONE;
    }
}

int ws_site_exec(CPUState *ctx, u32 pc, u32 w) {
    s_sites.dynamic_none = false;
    const int h = site_exec(ctx, pc, w);
    if (h == WS_SITE_NONE && !s_sites.dynamic_none)
        g_ws_no_site[(pc >> 2) & (WS_NO_SITE_ENTRIES - 1)] = WsNoSiteEntry{pc, w, g_dirty_ram_code_gen, g_ws_site_epoch};
    return h;
}
