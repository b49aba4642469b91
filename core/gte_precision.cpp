// GTE side tables the console does not have: the widescreen X scaling of the
// perspective transform, the precise (16.16, unrounded) screen coordinates of
// the vertices in the SXY FIFO with the precision store that files them under
// the RAM words SWC2 wrote them to, and the geometry-correction cache keyed by
// packed screen coordinates.
//
// Driven by the command executor (every projected vertex), SWC2 (file), every
// guest store (invalidate), the GPU (look-ups), the host and the debug server
// (settings); all on the emulation thread. Both tables are fixed arrays;
// forgetting a whole table is a generation increment, and a table is cleared
// only when its generation counter wraps. The replay sandbox suppresses every
// recording, statistic and invalidation here; the arithmetic of the X
// scaling is the same inside it.
//
// Registered with it: the widescreen layer's answer whether the frame is shown
// plain 4:3 (g_core_hooks.ws_present_native_43), asked only while a ratio or a
// dome is set.
#include <cstring>

#include "core/core_hooks.h"
#include "core/gte.h"

namespace Tolvane::GTE {

struct PreciseSxy {
    u32 sxy;  // the packed word written to the SXY register
    i32 x;    // 16.16 screen X before truncation and saturation
    i32 y;
    u16 sz;
    u8 valid;  // SZ3 was non-zero
};

struct PrecisionSlot {
    u32 key;  // guest address & 0x1FFFFC
    PreciseSxy entry;
    u32 generation;
};

struct GeomSlot {
    u32 sxy;
    i32 x;
    i32 y;
    u32 generation;
};

struct DomeProbeEntry {
    u32 ra;
    u32 hits;
    i32 max_sz;
};

enum : u32 { PRECISION_SLOTS = 65536, GEOM_SLOTS = 8192, DOME_SITES_MAX = 32, DOME_PROBE_SLOTS = 48 };

// Mirrors SXY0, SXY1, SXY2 and SXYP.
static PreciseSxy s_precise_sxy[4];

static PrecisionSlot s_precision_store[PRECISION_SLOTS];
static u32 s_precision_generation = 1;

static GeomSlot s_geom_cache[GEOM_SLOTS];
static u32 s_geom_generation = 1;
static int s_geom_enabled = 0;
static int s_geom_hits = 0;

static int s_speculative_depth = 0;
static int s_speculative_timeline_invalidated = 0;
static PreciseSxy s_speculative_saved_sxy[4];

// Ratios are kept 64-bit: they come from the host's and the debug server's
// aspect numbers, whose products must not overflow.
static i64 s_ws_xnum = 1;
static i64 s_ws_xden = 1;
static int s_ws_suppress = 0;
static int s_ws_far_threshold = 900;  // compared with SZ3
static int s_ws_dome_on = 0;
static i64 s_ws_dome_num = 1;
static i64 s_ws_dome_den = 1;
static u32 s_ws_dome_call_sites[DOME_SITES_MAX];
static int s_ws_dome_call_sites_n = 0;
static int s_ws_sz_min = 0x7FFFFFFF;
static int s_ws_sz_max = 0;
static int s_ws_sz_n = 0;
static int s_ws_sz_far = 0;

static DomeProbeEntry s_dome_probe[DOME_PROBE_SLOTS];
static int s_dome_probe_on = 0;
static int s_dome_probe_thr = 4000;

static inline u32 precision_index(u32 key) {
    return (((key >> 2) ^ (key >> 13)) * 0x9E3779B1u) & 0xFFFFu;
}

static inline u32 geom_index(u32 sxy) { return ((sxy ^ (sxy >> 16)) * 0x9E3779B1u) & (GEOM_SLOTS - 1); }

static inline bool tracked_address(u32 address) { return (address & 0x1F800000u) == 0; }

static void precision_new_generation() {
    if (++s_precision_generation == 0) {
        std::memset(s_precision_store, 0, sizeof s_precision_store);
        s_precision_generation = 1;
    }
}

static void geom_new_generation() {
    if (++s_geom_generation == 0) {
        std::memset(s_geom_cache, 0, sizeof s_geom_cache);
        s_geom_generation = 1;
    }
}

// ---- widescreen X scaling -------------------------------------------------------

// p * a / b, truncated toward zero. Products of realistic ratios fit 64 bits;
// absurd ratios are computed wide and held far outside the screen.
static i64 ws_scale(i64 p, i64 a, i64 b) {
    if (PSX_LIKELY(a < (1LL << 29))) return p * a / b;
    __int128 r = (__int128)p * a / b;
    const __int128 limit = (__int128)1 << 62;
    if (r > limit) r = limit;
    if (r < -limit) r = -limit;
    return (i64)r;
}

static void ws_stats_add(int sz) {
    if (sz < s_ws_sz_min) s_ws_sz_min = sz;
    if (sz > s_ws_sz_max) s_ws_sz_max = sz;
    s_ws_sz_n++;
}

static bool ws_at_dome_site() {
    const u32 key = (gte_caller_ra() - 8) & 0x1FFFFFFFu;
    for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == key) return true;
    return false;
}

// Far vertices stretched by the dome ratio; entered past the on/off check
// when the caller already knows dome handling is on.
// Whether the widescreen layer shows this frame plain 4:3 (without one, never).
static bool ws_present_native_43() {
    const auto native_43 = g_core_hooks.ws_present_native_43;
    return native_43 && native_43() != 0;
}

static i64 ws_dome_ratio_step(i64 p, int sz, bool sandbox) {
    if (s_ws_dome_num == s_ws_dome_den) return p;
    if (ws_present_native_43()) return p;
    if (!sandbox) ws_stats_add(sz);
    if (sz < s_ws_far_threshold) return p;
    if (!sandbox) s_ws_sz_far++;
    return ws_scale(p, s_ws_dome_num, s_ws_dome_den);
}

static void ws_dome_probe_note(int sz) {
    if (!s_dome_probe_on || sz < s_dome_probe_thr) return;
    const u32 ra = gte_caller_ra();
    DomeProbeEntry *e = nullptr;
    for (auto &p : s_dome_probe)
        if (p.hits != 0 && p.ra == ra) {
            e = &p;
            break;
        }
    if (!e)
        for (auto &p : s_dome_probe)
            if (p.hits == 0) {
                e = &p;
                break;
            }
    if (!e) return;
    e->ra = ra;
    e->hits++;
    if (sz > e->max_sz) e->max_sz = sz;
}

i64 gte_ws_scale_x(i64 p, u32 sz3) {
    if (PSX_LIKELY(s_ws_xnum == s_ws_xden && !s_ws_dome_on && !s_dome_probe_on)) return p;
    const bool sandbox = gte_replay_sandbox_active();
    const int sz = (int)sz3;
    i64 out = p;
    if (s_ws_xnum != s_ws_xden) {
        const bool eligible = !ws_present_native_43();
        if (ws_at_dome_site() || !eligible) {
            if (s_ws_dome_on) out = ws_dome_ratio_step(p, sz, sandbox);
        } else if (!s_ws_suppress) {
            out = ws_scale(p, s_ws_xnum, s_ws_xden);
        } else {
            if (!sandbox) ws_stats_add(sz);
            if (sz < s_ws_far_threshold) {
                out = ws_scale(p, s_ws_xnum, s_ws_xden);
            } else {
                if (!sandbox) s_ws_sz_far++;
                if (s_ws_dome_on) out = ws_dome_ratio_step(p, sz, sandbox);
            }
        }
    } else if (s_ws_dome_on) {
        out = ws_dome_ratio_step(p, sz, sandbox);
    }
    if (!sandbox) ws_dome_probe_note(sz);
    return out;
}

// ---- precise coordinate FIFO -----------------------------------------------------

void gte_precise_record(u32 sxy, i32 sx, i32 sy, i32 precise_x, i32 precise_y, u16 sz3) {
    s_precise_sxy[0] = s_precise_sxy[1];
    s_precise_sxy[1] = s_precise_sxy[2];
    s_precise_sxy[2] = PreciseSxy{sxy, precise_x, precise_y, sz3, (u8)(sz3 != 0)};
    s_precise_sxy[3] = s_precise_sxy[2];
    if (s_speculative_depth == 0 && s_geom_enabled && sx >= -1023 && sx <= 1022 && sy >= -1023 &&
        sy <= 1022) {
        s_geom_cache[geom_index(sxy)] = GeomSlot{sxy, precise_x, precise_y, s_geom_generation};
    }
}

void gte_precise_fifo_forget() {
    for (auto &e : s_precise_sxy) e.valid = 0;
}

}  // namespace Tolvane::GTE

using namespace Tolvane::GTE;

int g_gte_precision_tracking = 0;

// ---- widescreen settings -----------------------------------------------------------

static i64 ws_gcd(i64 a, i64 b) {
    while (b != 0) {
        const i64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void gte_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    const i64 a = 4LL * den, b = 3LL * num;
    const i64 g = ws_gcd(a, b);
    s_ws_xnum = a / g;
    s_ws_xden = b / g;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
    s_ws_dome_on = on != 0;
    const i64 a = 4LL * den, b = 3LL * num;
    if (a > 0 && a < b) {
        s_ws_dome_num = b;
        s_ws_dome_den = a;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_configure_dome_sites(const u32 *sites, int n) {
    if (!sites || n < 0) n = 0;
    if (n > (int)DOME_SITES_MAX) n = DOME_SITES_MAX;
    for (int i = 0; i < n; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = n;
}

void gte_ws_set_far_threshold(int threshold) { s_ws_far_threshold = threshold; }
int gte_ws_get_far_threshold() { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int *min, int *max, int *n, int *far) {
    if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max) *max = s_ws_sz_max;
    if (n) *n = s_ws_sz_n;
    if (far) *far = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = 0;
    s_ws_sz_n = 0;
    s_ws_sz_far = 0;
}

void gte_ws_set_suppress(int on) { s_ws_suppress = on != 0; }

void gte_dome_probe(int on, int threshold) {
    if (on) {
        s_dome_probe_on = 1;
        std::memset(s_dome_probe, 0, sizeof s_dome_probe);
    } else {
        s_dome_probe_on = 0;
    }
    gte_dome_probe_set_threshold(threshold);
}

void gte_dome_probe_set_threshold(int threshold) {
    if (threshold > 0) s_dome_probe_thr = threshold;
}

int gte_dome_probe_dump(u32 *addresses, u32 *hits, i32 *max_sz, int capacity) {
    int count = 0;
    for (u32 i = 0; i < DOME_PROBE_SLOTS && count < capacity; ++i) {
        const DomeProbeEntry &e = s_dome_probe[i];
        if (e.hits == 0) continue;
        if (addresses) addresses[count] = e.ra;
        if (hits) hits[count] = e.hits;
        if (max_sz) max_sz[count] = e.max_sz;
        count++;
    }
    return count;
}

// ---- precision store ---------------------------------------------------------------

void gte_precision_tracking_set(int on) {
    g_gte_precision_tracking = on != 0;
    precision_new_generation();
}

extern "C" void gte_precision_store_word(u32 address, u32 reg) {
    if (!g_gte_precision_tracking || s_speculative_depth != 0 || gte_replay_sandbox_active()) return;
    if (reg < 12 || reg > 15 || !tracked_address(address)) return;
    const PreciseSxy &e = s_precise_sxy[reg == 15 ? 2 : reg - 12];
    if (!e.valid) return;
    const u32 key = address & 0x1FFFFCu;
    s_precision_store[precision_index(key)] = PrecisionSlot{key, e, s_precision_generation};
}

void gte_precision_invalidate_tracked(u32 address) {
    if (!tracked_address(address) || s_speculative_depth != 0 || gte_replay_sandbox_active()) return;
    const u32 key = address & 0x1FFFFCu;
    PrecisionSlot &slot = s_precision_store[precision_index(key)];
    if (slot.key == key && slot.generation == s_precision_generation) slot.generation = 0;
}

int gte_precision_load_word(u32 address, u32 word, i32 *x, i32 *y, u16 *sz) {
    if (!g_gte_precision_tracking || !tracked_address(address) || s_speculative_depth != 0) return 0;
    const u32 key = address & 0x1FFFFCu;
    const PrecisionSlot &slot = s_precision_store[precision_index(key)];
    if (slot.key != key || slot.generation != s_precision_generation) return 0;
    if (!slot.entry.valid || slot.entry.sxy != word) return 0;
    if (x) *x = slot.entry.x;
    if (y) *y = slot.entry.y;
    if (sz) *sz = slot.entry.sz;
    return 1;
}

void gte_precision_timeline_invalidate() {
    if (gte_replay_sandbox_active()) return;
    gte_precise_fifo_forget();
    if (s_speculative_depth != 0) {
        s_speculative_timeline_invalidated = 1;
        return;
    }
    precision_new_generation();
    geom_new_generation();
}

void gte_precision_speculative_begin() {
    if (s_speculative_depth++ != 0) return;
    s_speculative_timeline_invalidated = 0;
    std::memcpy(s_speculative_saved_sxy, s_precise_sxy, sizeof s_precise_sxy);
}

void gte_precision_speculative_end() {
    if (s_speculative_depth == 0) return;
    if (--s_speculative_depth != 0) return;
    if (s_speculative_timeline_invalidated) {
        precision_new_generation();
        geom_new_generation();
        s_speculative_timeline_invalidated = 0;
    } else {
        std::memcpy(s_precise_sxy, s_speculative_saved_sxy, sizeof s_precise_sxy);
    }
}

// ---- geometry-correction cache ---------------------------------------------------------

void gte_geometry_correction_set(int on) {
    s_geom_hits = 0;
    geom_new_generation();
    s_geom_enabled = on != 0;
}

int gte_geometry_correction_enabled() { return s_geom_enabled; }

int gte_geometry_correction_lookup(u32 sxy, i32 *x, i32 *y) {
    if (s_speculative_depth != 0 || !s_geom_enabled) return 0;
    const GeomSlot &slot = s_geom_cache[geom_index(sxy)];
    if (slot.sxy != sxy || slot.generation != s_geom_generation) return 0;
    if (x) *x = slot.x;
    if (y) *y = slot.y;
    s_geom_hits++;
    return 1;
}

int gte_geometry_correction_hits() { return s_geom_hits; }

// ---- diagnostic rings (none are kept) ----------------------------------------------------

static int empty_text(char *buf, size_t size) {
    if (buf && size != 0) buf[0] = '\0';
    return 0;
}

u64 gte_rtp_ring_total() { return 0; }
u64 gte_latch_total() { return 0; }
u64 gte_intpl_ring_total() { return 0; }
int gte_rtp_ring_dump_json(char *buf, size_t size, int, int) { return empty_text(buf, size); }
int gte_latch_dump_json(char *buf, size_t size, int) { return empty_text(buf, size); }
int gte_intpl_ring_dump_json(char *buf, size_t size, int, int, int) { return empty_text(buf, size); }
int gte_fstat_dump_json(char *buf, size_t size, int) { return empty_text(buf, size); }
