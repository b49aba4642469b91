// Overlay shard loader: finds the shard libraries of the cache, indexes their
// manifests without loading them, loads BIOS-resident shards at start, loads
// a library lazily when dispatch meets code one of its manifest entries covers
// and RAM matches it, and registers each shard function as a candidate for
// native dispatch (overlay/overlay_tables.h).
#pragma once

#include <atomic>
#include <string>

#include "core/exec_state.h"
#include "core/memory.h"
#include "core/psx_types.h"

struct CPUState;

// While native overlay code runs, g_overlay_flush_pending_cycles (core/memory.h)
// charges its owed cycles before a guest store; g_shadow_mmio_watch (there too)
// counts I/O accesses during a shadow call.
// Set by psx_native_bad_entry: the running shard function has no label for pc.
extern int g_native_bad_entry;
// Warm loader: items queued and not yet processed, libraries it has mapped.
extern std::atomic<int> g_overlay_image_warm_pending;
extern std::atomic<int> g_overlay_image_warm_loaded;

// Code-write notifications from the memory map (watched pages).
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(u32 offset, int width);

// Escapes and thread switches.
void overlay_loader_shadow_scheduler_escape_fixup();
void overlay_loader_shadow_escape_fixup(u64 setjmp_epoch, int code);
int overlay_loader_shadow_native_thread_switch_bail();

// Dispatch into shards.
int overlay_loader_dispatch(CPUState *ctx, u32 target);
// Guest address of the shard function running now, 0 when none; sampled by the
// debug server's phase sampler from its own thread.
u32 overlay_loader_native_inprogress();
u32 overlay_loader_get_inprogress();
// 1 when a shard function or a lazily indexed manifest entry starts at the
// address (a word-aligned RAM address, any segment). Asked on every control
// transfer of the interpreter, so an idle loader answers with one flag test:
// the flag is set only while the loader is active and native execution is on.
extern int g_overlay_native_armed;
extern const u32 *const g_overlay_exact_words;  // one bit per word of RAM
int overlay_loader_exact_entry(u32 address);
inline int overlay_loader_is_candidate(u32 address) {
    if (__builtin_expect(!g_overlay_native_armed, 1) || (address & 0x1FE00003u) != 0) return 0;
    const u32 w = (address & 0x1FFFFFu) >> 2;
    return (g_overlay_exact_words[w >> 5] >> (w & 31)) & 1;
}
int overlay_loader_call_native(CPUState *ctx, u32 target);
// Native execution on or off (on by default); returns the new value.
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
// The native block list: addresses (masked to 29 bits) never run natively.
// Clearing also zeroes the count of dispatches it refused.
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(u32 *out, int max);  // the count; copies at most max
u64 overlay_loader_native_block_hits();

// Filters of the interrupt check points in shard code. Suppression with a
// rate limit lets every rate-th check through (0: none); setting it clears the
// call and suppressed-check counts. The cycle budget allows one check per that
// many guest cycles (0: off). CD-ROM rules: skip a check when the CD-ROM line
// is the only one pending, or hide that line from the checks. The post-return
// pump makes one check after every native call. Setting the budget or the
// pump forgets the last check's cycle.
int overlay_loader_set_irq_suppress(int on, u32 rate);
void overlay_loader_get_irq_suppress(int *on, u32 *rate, u64 *suppressed);
void overlay_loader_set_irq_budget(u32 cycles);
void overlay_loader_set_irq_cdrom(int skip_only, int defer);
void overlay_loader_set_irq_post_pump(int on);

// Entries of the callback table handed to every shard: a guest call made by
// shard code, the interrupt check points of shard code, and the report of a
// missing resume label (owner: the shard function's guest address).
void overlay_dispatch_call_probed(CPUState *ctx, u32 target, u32 return_address);
void overlay_ci_wrapper(CPUState *ctx);
int overlay_ci_at_wrapper(CPUState *ctx, u32 target);
void psx_native_bad_entry(CPUState *ctx, u32 owner, u32 pc);
void overlay_loader_bad_entry_stats(u32 *owner, u32 *pc, u64 *count);
// "linux-x64".
const char *overlay_loader_arch_abi();

// Shadow diff: shard functions run side by side with the interpreter and the
// results compared (the guest keeps the interpreter's). The summary gives the
// shadow calls, divergences and the entry of the first divergence (0 none).
int overlay_loader_set_diff_mode(int on);
void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *last_addr);

// Register fingerprints (PSX_OVERLAY_FP_LOG): a ring of the last 65,536 calls
// of candidate addresses with the registers before and after. The file holds
// them oldest first; the count written, 0xFFFFFFFF when it cannot be written.
struct OverlayRegsSnapshot {
    u32 gpr[32];
    u32 hi;
    u32 lo;
};
int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegsSnapshot *snapshot, const CPUState *ctx);
void overlay_fp_log(u32 address, const OverlayRegsSnapshot *snapshot, const CPUState *ctx, int kind);
u32 overlay_regs_crc(const CPUState *ctx);  // CRC-32 of r1..r31, HI, LO
u32 overlay_loader_write_fp_file(const char *path);
// The file's text (replacing out) for a caller that writes it itself; the count.
u32 overlay_fp_render(std::string &out);

// JSON dumps into the caller's buffer (the length written; whole JSON even
// when the buffer cuts the list short): every candidate, the candidates of one
// entry, the lazily indexed manifest entries of one address, the recent native
// calls newest first, the shadow-diff counters with their divergence records,
// and the first divergence's registers.
int overlay_loader_dump_candidates(char *buf, int size);
int overlay_loader_dump_candidates_at(u32 address, char *buf, int size);
int overlay_loader_dump_lazy_at(u32 address, char *buf, int size);
int overlay_loader_dump_native_ring(char *buf, int size);
int overlay_loader_dump_shadow(char *buf, int size);
int overlay_loader_dump_shadow_detail(char *buf, int size);
// With PSX_RUNTIME_PERF_DIAG: the most called shard entry since the last take
// and its count (every count then restarts); else 0 and 0.
void overlay_loader_take_hot_native(u32 *address, u64 *count);
// The probe of one address (0: off) on the covering-candidate path: hits, the
// range lookup's entry and candidate, its range count, whether it hashed
// valid, the outcome (0 none, 1 mismatch, 2 native, 3 diverged, 4 refused,
// 5 diff-gated) and how many candidates hold the address in a range.
void overlay_loader_cps_probe_set(u32 address);
void overlay_loader_cps_probe_get(u32 *address, u64 *count, u32 *found, i32 *candidate, i32 *nranges, i32 *matched,
                                  i32 *outcome, i32 *containing);

// Start-up: the shard cache directory (at most 511 bytes) and the game id (at
// most 63, already sanitised; longer ones leave the loader inactive); scans
// the cache, preloads BIOS-resident shards and seeds the warm loader. Overlays
// that must never run natively (-1 when the list of 64 is full).
void overlay_loader_init(const char *cache_dir, const char *game_id);
int overlay_loader_native_block_add(u32 address);

// Later scans (after a compile run, or asked by the debug server); the no-op
// cache check; the lazy loader for a physical address (1 when a library was
// loaded for it).
void overlay_loader_rescan();
void overlay_loader_check_cache();
int try_load_region(u32 phys);
// 1 when a cached library of that region base and CRC field is valid, fully
// indexed, not suppressed and all its entries match RAM now.
int overlay_loader_has_cached_crc(u32 region, u32 crc);

// Publication of a library the autocompile pipeline finished: prepared (checked
// and mapped) on its worker thread, committed on the emulation thread (the
// number of candidates registered, -1 for a duplicate pair, 0 for nothing;
// the record is consumed) or discarded.
struct PreparedShard;
PreparedShard *overlay_loader_prepare_published(const char *path);
int overlay_loader_commit_published(PreparedShard *prepared);
void overlay_loader_discard_prepared(PreparedShard *prepared);

// Diagnostics. The loader prints nothing but its inventory: each message
// replaces the last-message text (at most 255 bytes; the pointer is the
// calling thread's copy).
const char *overlay_loader_last_msg();
int overlay_loader_registered_count();  // candidates currently valid
void overlay_loader_get_counters(u32 *libraries, u32 *invalidations, u32 *no_manifest, u64 *native, u64 *interpreted,
                                 u64 *stale_blocked, u32 *selfmod_store_pc, u32 *selfmod_addr, int *selfmod_size,
                                 u32 *libraries_again, u32 *revalidations);
void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us);
// Valid candidates, self-modification blacklists, registered candidates,
// libraries, last CRC, rehashes, rehash misses, last CRC again.
void overlay_loader_get_reload_debug(int *valid, u32 *selfmod_blacklists, int *registered, u32 *libraries,
                                     u32 *last_crc, u64 *rehashes, u64 *rehash_misses, u32 *last_crc_again);
u64 overlay_loader_gen_fastpath();
// The root and game id are always NUL-terminated, cut to size - 1 bytes.
void overlay_loader_get_status(int *active, int *valid, int *searched, char *dir, int dir_size, char *game,
                               int game_size, u32 *regions, int region_max, int *region_count, u32 *last_crc,
                               int *file_found);
int overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
u64 overlay_loader_candidate_overflow();  // candidates dropped for lack of room
u64 overlay_loader_pair_aliases();

// One library file found by the scan.
struct ShardCacheEntry {
    u32 region;
    u32 crc;
    u64 mtime;  // last write, nanoseconds since the epoch
    i32 man_count;
    i32 indexed;
    u8 backend;
    u8 man_valid;
    u8 load_refused;
    i32 resident;
    i32 suppressed;
    char path[768];  // canonical
};
int overlay_loader_cache_count();
const ShardCacheEntry *overlay_loader_cache_entry(int index);
// The warm loader's state for a cache path (0 idle or not queued, 1 queued,
// 2 mapped, 3 cancelled, -1 failed).
int overlay_loader_warm_state(const char *path);

// Test support: everything back to the start-of-process state (the warm
// thread stopped, libraries closed); smaller table limits (0 keeps a limit's
// default); the warm loader's start delay; an observer of every message.
struct OverlayLoaderLimits {
    int cache_entries;
    int lazy_entries;
    int lazy_links;
    int libraries;
    int loaded_paths;
    int pairs;
    int candidates;
    int range_links;
};
void overlay_loader_reset_for_tests();
void overlay_loader_set_limits_for_tests(const OverlayLoaderLimits &limits);
void overlay_loader_set_warm_delay_for_tests(int ms);
void overlay_loader_set_log_observer_for_tests(void (*observer)(const char *message));
