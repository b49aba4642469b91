// The tables of registered shard functions, shared inside overlay/ by the
// loader that fills them and the native dispatch that reads them: the
// candidate table, the entry index with its chains, the exact-entry bitmap,
// the range page index, the library owners' cycle-flush hooks and the loader's
// counters. Emulation thread only; the debug server reads the counters from
// inside its poll on the same thread.
//
// Invariants: candidates are appended and never removed; a candidate's index
// never changes; every chain of the entry index is ordered by backend tag,
// highest first; each candidate is linked once into every RAM page its ranges
// touch (until the link table overflows, after which lookups must scan).
#pragma once

#include <vector>

#include "core/psx_types.h"
#include "overlay/overlay_shard.h"
#include "overlay/overlay_shard_abi.h"

inline constexpr int OVERLAY_CAND_CAP = 32768;
inline constexpr int OVERLAY_ENTRY_INDEX_SLOTS = 65536;
inline constexpr int OVERLAY_RANGE_LINK_CAP = 262144;
inline constexpr int OVERLAY_LIB_CAP = 4096;
inline constexpr int OVERLAY_RAM_PAGES = 512;
inline constexpr int OVERLAY_EXACT_WORDS = 0x200000 / 4 / 32;

enum : i32 { SHARD_STATE_VALID = 0, SHARD_STATE_MISMATCH = 1, SHARD_STATE_BLACKLISTED = 2 };
enum : u8 { SHARD_BACKEND_NONE = 0, SHARD_BACKEND_TCC = 1, SHARD_BACKEND_GCC = 2 };

// One registered shard function.
struct ShardCandidate {
    u32 entry;  // physical
    OverlayShardFunction function;
    u32 range_start[SHARD_MAX_RANGES];  // physical
    u32 range_len[SHARD_MAX_RANGES];
    i32 range_count;
    u32 expected_crc;
    i32 validated_gen;  // generation sum over the ranges when last hashed
    i32 state;
    i32 owner;  // library owner index (selects its cycle-flush hook)
    u8 backend;
    i32 next_same_entry;  // -1 at the end of the chain
    u32 diff_passes;
    i32 diverged;
};

// Entry index slot: a slot is free while first is -1; once given an address it
// keeps it. Collisions probe the following slots, wrapping.
struct OverlayEntrySlot {
    u32 address;
    i32 first;
};

struct OverlayRangeLink {
    i32 candidate;
    i32 next;
};

struct OverlayTables {
    std::vector<ShardCandidate> cand;
    int cand_cap = OVERLAY_CAND_CAP;
    std::vector<OverlayEntrySlot> entry_index;  // OVERLAY_ENTRY_INDEX_SLOTS slots once the loader starts
    u32 exact_bits[OVERLAY_EXACT_WORDS] = {};
    i32 range_head[OVERLAY_RAM_PAGES];
    i32 range_tail[OVERLAY_RAM_PAGES];
    std::vector<OverlayRangeLink> range_links;
    int range_link_cap = OVERLAY_RANGE_LINK_CAP;
    int range_overflow = 0;
    u32 range_gen = 1;   // advanced (skipping 0) whenever a candidate is registered
    u32 loader_gen = 1;  // advanced (restarting at 1 on wrap) per library loaded and per rescan
    void (*flush[OVERLAY_LIB_CAP])() = {};
    int lib_count = 0;
    int active = 0;  // from a successful overlay_loader_init on


    // Counters read by the debug server.
    int valid_count = 0;
    u32 invalidations = 0;
    u32 revalidations = 0;
    u32 no_manifest = 0;  // exported functions without a manifest entry
    u64 native_dispatches = 0;
    u64 interp_dispatches = 0;
    u64 stale_blocked = 0;
    u64 rehashes = 0;
    u64 rehash_misses = 0;
    u64 fastpath = 0;
    u64 would_run_native = 0;  // refused by the switch or the block list
    u64 native_calls = 0;
    u64 deep_refusals = 0;  // interpreted: the active stack was full
    u64 miss_hits = 0;  // dispatches the miss cache answered
    u64 diff_gated = 0;  // interpreted because shadow-diff mode held them back
    u32 last_crc = 0;
    u32 selfmod_blacklists = 0;
    u32 selfmod_store_pc = 0, selfmod_addr = 0;
    int selfmod_size = 0;
    u64 dropped_candidates = 0;
    u64 pair_aliases = 0;

    OverlayTables() {
        for (int p = 0; p < OVERLAY_RAM_PAGES; p++) range_head[p] = range_tail[p] = -1;
    }
};
extern OverlayTables g_overlay_tables;

// The first candidate of the chain for a physical entry address, -1 when none.
i32 overlay_entry_index_first(u32 phys);
// Exact-entry bitmap: one bit per word of RAM, for any segment's address.
inline bool overlay_exact_bit(u32 address) {
    if ((address & 0x1FE00003u) != 0) return false;
    const u32 w = (address & 0x1FFFFFu) >> 2;
    return (g_overlay_tables.exact_bits[w >> 5] >> (w & 31)) & 1;
}

// The loader's messages (last-message buffer and test observer).
__attribute__((format(printf, 1, 2))) void overlay_loader_log(const char *fmt, ...);
// A refusal: logged as above and also printed once a run on standard error, so
// that a shard left to the interpreter is seen without the debug server.
__attribute__((format(printf, 1, 2))) void overlay_loader_refuse(const char *fmt, ...);

// Native dispatch (overlay/overlay_dispatch.cpp): its caches and switches at
// loader start, the miss cache forgotten when the loader generation wraps,
// and everything back to the start-of-process state.
void overlay_dispatch_start();
void overlay_dispatch_forget_misses();
void overlay_dispatch_reset();
void overlay_dispatch_armed();  // once the loader is active
void overlay_dispatch_set_watched_gen_for_tests(u32 gen);
// The covering candidate of a physical address, -1 when none.
int overlay_find_by_range(u32 address);

// The shadow diff (overlay/overlay_dispatch.cpp): whether a shadow run is in
// progress, the candidate whose native part runs (-1 none), whether the diff
// mode wants candidate c shadowed for a dispatch of phys, and the shadow run
// of candidate i (the dispatch reports the call handled).
struct ShadowDivergence {
    u64 seq;  // the shadow-call count
    u32 entry;
    i32 kind;
    i32 index;
    u64 cycles_native, cycles_interp;  // since the shadow run began
    u32 trace_ops, replay_ops;
    i32 trace_kind;
    u32 trace_pc, trace_addr, trace_expected, trace_actual;
    i32 reg;  // the register of kind 2, else -1
    u32 native_value, interp_value;
    i32 hi_differed, lo_differed;
    i64 ram_offset;  // -1
    u32 ram_native, ram_interp;
};
struct ShadowFirstDivergence {
    int captured;
    u32 entry;
    u32 native[34];  // r0..r31, HI, LO
    u32 interp[34];
};
struct OverlayShadowState {
    int diff_mode = 0;
    u32 diff_addr = 0;  // 0: every candidate
    int in_shadow = 0;
    i32 candidate = -1;
    u64 start_epoch = 0;
    u64 calls = 0, divergences = 0, skipped_device = 0;
    u32 escapes = 0, escapes_native = 0;
    std::vector<ShadowDivergence> records;  // at most 512, 16 per entry
    ShadowFirstDivergence first{};
};
extern OverlayShadowState g_overlay_shadow;
inline bool overlay_shadow_running() { return g_overlay_shadow.in_shadow != 0; }
inline i32 overlay_shadow_candidate() { return g_overlay_shadow.candidate; }
bool overlay_cand_selected_for_diff(const ShardCandidate &c);
bool overlay_diff_wants(const ShardCandidate &c, u32 phys);
void overlay_run_shadow_diff(CPUState *ctx, i32 i, u32 address);

// Diagnostics kept by native dispatch (overlay/overlay_diag.cpp): the native
// ring (push returns the record's index, marked returned afterwards), the
// hot-native table, and the probe of one address on the covering path.
int overlay_native_ring_push(u32 address, u32 crc);
void overlay_native_ring_returned(int index);
void overlay_hot_native_note(u32 entry);
void overlay_hot_native_enable(int on);
enum ProbeOutcome : int {
    PROBE_NONE = 0,
    PROBE_MISMATCH = 1,
    PROBE_NATIVE = 2,
    PROBE_DIVERGED = 3,
    PROBE_REFUSED = 4,
    PROBE_DIFF_GATED = 5
};
bool overlay_probe_begin(u32 phys);  // true when the probe watches phys (a hit is counted)
void overlay_probe_lookup(u32 phys, i32 candidate);
void overlay_probe_matched(bool valid);
void overlay_probe_outcome(int outcome);  // ends the probe's part in this dispatch
void overlay_diag_reset();
// CRC-32 of the ranges as RAM holds them now and their generation sum.
u32 overlay_cand_live_crc(const ShardCandidate &c);
u32 overlay_cand_gen_sum(const ShardCandidate &c);
