// Overlay shard loader: the cache scan with its lazy manifest index, the ABI
// sweep, BIOS-resident preload, loading one library against the shard contract
// (overlay/overlay_shard.h, overlay/overlay_shard_abi.h), the lazy and warm
// loaders and the publication of freshly compiled libraries.
//
// Threads. Everything runs on the emulation thread except: the warm loader
// thread, which touches only its own item array (states by compare-and-swap)
// and the library layer; and the autocompile prepare thread, which calls only
// overlay_loader_prepare_published (the cache root and its canonical form,
// under s_root_lock). Messages go to the last-message buffer under s_msg_lock.
//
// Nothing is mapped without the pre-mapping check of overlay/overlay_posix.h,
// and nothing in the cache is deleted or changed except the ABI marker.
// Registered libraries stay mapped for the life of the process.
#include "overlay/overlay_loader.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/file_util.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "core/traps.h"
#include "diag/json_writer.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/precise_slice.h"
#include "gpu/widescreen.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_path_canon.h"
#include "overlay/overlay_posix.h"
#include "overlay/overlay_shard.h"
#include "overlay/overlay_tables.h"

// Turns cached shared libraries into native functions that the dispatcher can reach, and leaves
// guest code interpreted where none fits. A scan fills s_ld.cache, and each readable manifest
// feeds a lazy index reached by entry address or by 4 KiB page. When try_load_region asks for an
// address, the index compares RAM with the manifest CRCs, the best library is picked, and
// load_one_dll registers its functions in g_overlay_tables. Preload and publication end in the
// same load_one_dll. The lazy index refers to libraries by their position in s_ld.cache, so it
// must be rebuilt whenever that vector is reordered.
int g_native_bad_entry = 0;
std::atomic<int> g_overlay_image_warm_pending{0};
std::atomic<int> g_overlay_image_warm_loaded{0};
OverlayTables g_overlay_tables;

static constexpr int k_cache_cap = 4096;
static constexpr int k_lazy_cap = 65536;
static constexpr int k_lazy_link_cap = 524288;
static constexpr int k_loaded_cap = 4096;
static constexpr int k_pair_cap = 4096;
static constexpr int k_searched_cap = 256;
// Must cover the whole range of hash16, 0 to 65535, because its result indexes lazy_bucket with no
// further check.
static constexpr int k_lazy_buckets = 65536;
static constexpr int k_warm_delay_ms = 5000;
static constexpr size_t k_root_max = 511;
static constexpr size_t k_game_max = 63;
// Drops the top three address bits, so mirrored views of one location compare equal: 0x80010000
// and 0xA0010000 both become 0x00010000.
static constexpr u32 k_phys_mask = 0x1FFFFFFFu;
static constexpr u32 k_ram_size = 0x200000u;

// One function of a library that need not be mapped yet. It sits on two chains at once, one per
// hash bucket and one per cache entry, both linked by indices into s_ld.lazy and ended by -1. The
// page chains go through LazyLink instead, since an entry may touch several pages.
struct LazyManifestEntry {
    i32 cache;
    ShardManifestEntry man;
    // Sum of the write generations of its ranges at the last hash. It means something only once
    // state has left 255, because a real sum could also equal the initial 0.
    u32 gen;
    u8 state;  // 255 not yet hashed, 0 matches, 1 does not
    i32 next_hash;
    i32 next_cache;
};

struct LazyLink {
    i32 lazy;
    i32 next;
};

// A library bundle that registered in full. A later library with the same pair, backend,
// provenance and entries is counted as an alias and adds no candidates.
struct ShardPairRecord {
    u64 pair;
    std::vector<ShardManifestEntry> entries;
    int backend;
    int provenance;
};

struct LoadedLibrary {
    OverlayLib *lib;
};

// The registered libraries, by owner index. They stay mapped for the life of
// the process, so the list is never destroyed: at exit, static destructors run
// while another thread may still be inside shard code, and the handles stay
// reachable for the leak checker.
static std::vector<LoadedLibrary> &loaded_libraries() {
    static std::vector<LoadedLibrary> *libs = new std::vector<LoadedLibrary>();
    return *libs;
}

// The warm thread moves QUEUED to MAPPED or FAILED, and the emulation thread moves QUEUED to
// CANCELLED or MAPPED to IDLE. When the warm thread finds its item cancelled while it was opening
// the library, it closes the handle and sets IDLE. An item cancelled before the thread reaches it
// stays CANCELLED.
enum : int { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_MAPPED = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };

struct WarmItem {
    std::string path;
    std::atomic<int> state{WARM_IDLE};
    // Belongs to the warm thread until state becomes MAPPED, then to whoever swaps MAPPED back to
    // IDLE. Reading it in another state would race with the warm thread.
    OverlayLib *handle = nullptr;
};

// Carries an open library from the prepare step to the commit step. Exactly one of commit or
// discard must take it, since both free the object and give up the handle.
struct PreparedShard {
    OverlayLib *lib;
    std::string path;
};

static struct LoaderState {
    int active = 0;
    std::string root, game;
    int inventory = 0;
    int perf_diag = 0;
    OverlayHostCallbacks callbacks{};
    OverlayLoaderLimits limits{k_cache_cap, k_lazy_cap, k_lazy_link_cap, OVERLAY_LIB_CAP,
                               k_loaded_cap, k_pair_cap, OVERLAY_CAND_CAP, OVERLAY_RANGE_LINK_CAP};

    std::vector<ShardCacheEntry> cache;
    std::vector<LazyManifestEntry> lazy;
    // Rebuilt with lazy_cache_head by clear_lazy_index, so both are empty before the first scan.
    // Readers that may run that early test for it.
    std::vector<i32> lazy_bucket;      // k_lazy_buckets chain heads
    std::vector<i32> lazy_cache_head;  // per cache entry
    // Heads and tails index lazy_links, not lazy. The tail lets lazy_add append, so a page lists
    // its entries in cache order.
    i32 lazy_page_head[OVERLAY_RAM_PAGES];
    i32 lazy_page_tail[OVERLAY_RAM_PAGES];
    std::vector<LazyLink> lazy_links;
    int lazy_overflow = 0;

    // The vector supplies the count that is tested against the limit, the set answers path_loaded.
    // load_one_dll adds to both together, and duplicates of a known pair are listed here too.
    std::vector<std::string> loaded_paths;
    std::unordered_set<std::string> loaded_set;
    std::vector<ShardPairRecord> pairs;
    // Region bases that try_load_region was asked about, each once and at most k_searched_cap of
    // them. The status report reads them; they do not stop a region from being searched again.
    std::vector<u32> searched;
    int file_found = 0;

    u64 load_total_us = 0, load_max_us = 0, load_last_us = 0;
    u64 bad_entry_count = 0;
    u32 bad_entry_owner = 0, bad_entry_pc = 0;

    // The chains need -1 as their end mark because 0 is a valid link index, so zeroed arrays would
    // make each page appear to start at link 0.
    LoaderState() {
        for (int p = 0; p < OVERLAY_RAM_PAGES; p++) lazy_page_head[p] = lazy_page_tail[p] = -1;
    }
} s_ld;

// Shared with the prepare thread.
static std::mutex s_root_lock;
static std::string s_root_canon;  // empty until the root canonicalises

static std::mutex s_msg_lock;
static char s_last_msg[256];
static void (*s_log_observer)(const char *) = nullptr;
// The refusals already printed on standard error (each once a run).
static std::set<std::string> s_refusals_printed;
static constexpr size_t k_refusals_printed_max = 4096;

// The warm loader.
static struct WarmState {
    // Filled before the thread starts and neither grown nor moved while it runs, so both threads
    // can walk it without a lock and only the item states need atomics.
    std::unique_ptr<WarmItem[]> items;
    int count = 0;
    int on = 1;
    // Set once the candidate table is full and the warm mappings have been given up; warm_seed
    // then refuses to queue more.
    int dropped = 0;
    int delay_ms = k_warm_delay_ms;
    std::chrono::steady_clock::time_point start;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool exit_hook = false;
} s_warm;

// ---- messages ---------------------------------------------------------------------------

__attribute__((format(printf, 1, 0))) static std::string vformat(const char *fmt, va_list ap) {
    // The first vsnprintf only measures and leaves ap used up, so the second needs its own copy.
    // Formatting 1234 with %d gives n = 4 and a string of 4 characters; the size + 1 lets
    // vsnprintf put its terminator where the string keeps its own. A format error gives an empty
    // text.
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

__attribute__((format(printf, 1, 2))) static std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

// Replaces the last message (cut to 255 bytes); a test observer sees it whole.
void overlay_loader_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    // Copied under the lock but called after it is released: the mutex is not recursive, so an
    // observer that logs or reads the last message would otherwise block itself.
    void (*observer)(const char *);
    {
        std::lock_guard<std::mutex> lock(s_msg_lock);
        const size_t keep = std::min(text.size(), sizeof s_last_msg - 1);
        std::memcpy(s_last_msg, text.data(), keep);
        s_last_msg[keep] = 0;
        observer = s_log_observer;
    }
    if (observer) observer(text.c_str());
}

void overlay_loader_refuse(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    // The finished text goes through %s, because a path inside it may hold a percent sign that
    // would be read as a format.
    overlay_loader_log("%s", text.c_str());
    bool print = false;
    {
        std::lock_guard<std::mutex> lock(s_msg_lock);
        // Insertion succeeds only for a text not seen before, which prints it once. When the set
        // is full, new refusals still become the last message but no longer reach standard error,
        // so the set cannot grow without end.
        if (s_refusals_printed.size() < k_refusals_printed_max) print = s_refusals_printed.insert(text).second;
    }
    if (print) std::fprintf(stderr, "tolvane: overlay: %s\n", text.c_str());
}

const char *overlay_loader_last_msg() {
    // Each thread gets its own copy, so the pointer stays valid after the lock is gone. The next
    // call on the same thread overwrites it.
    thread_local char copy[sizeof s_last_msg];
    std::lock_guard<std::mutex> lock(s_msg_lock);
    std::memcpy(copy, s_last_msg, sizeof copy);
    return copy;
}

static u64 now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000u + (u64)ts.tv_nsec / 1000u;
}

// ---- the cache root -------------------------------------------------------------------------

// The canonical cache root, worked out once it exists; empty while it does not.
static std::string canonical_root() {
    std::lock_guard<std::mutex> lock(s_root_lock);
    // A failure leaves the string empty, so the next call tries again; this lets a cache directory
    // be created after start-up. Once found, the canonical form is kept until init or the test
    // reset clears it, and the directory is not resolved again.
    if (s_root_canon.empty() && !s_ld.root.empty()) {
        char buf[4096];
        if (overlay_path_canonicalize(s_ld.root.c_str(), buf, sizeof buf)) s_root_canon = buf;
    }
    return s_root_canon;
}

static std::string backend_arch_dir(const char *backend) {
    return s_ld.root + "/" + s_ld.game + "/" + backend + "/" + k_overlay_arch_tag;
}

static std::string file_name_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the callback table and its own entries -----------------------------------------------

void overlay_dispatch_call_probed(CPUState *ctx, u32 target, u32 return_address) {
    dirty_ram_xprobe_call_note(ctx, target, return_address, 0);
    // Saved and put back rather than reset to a fixed value, because the call may come from any
    // phase and may nest. The two probe notes bracket the call, 0 before and 1 after.
    const int phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_TRANSLATED;
    psx_dispatch_call(ctx, target, return_address);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(ctx, target, return_address, 1);
}

// Counts each report but keeps the owner and pc of the latest one only, so the statistics can show
// a count of 5 beside the address of the fifth.
void psx_native_bad_entry(CPUState *, u32 owner, u32 pc) {
    s_ld.bad_entry_count++;
    g_native_bad_entry = 1;
    s_ld.bad_entry_owner = owner;
    s_ld.bad_entry_pc = pc;
}

void overlay_loader_bad_entry_stats(u32 *owner, u32 *pc, u64 *count) {
    if (owner) *owner = s_ld.bad_entry_owner;
    if (pc) *pc = s_ld.bad_entry_pc;
    if (count) *count = s_ld.bad_entry_count;
}

const char *overlay_loader_arch_abi() { return k_overlay_arch_tag; }

// Starts from an all-null table, so an entry not assigned below is null and not garbage. Libraries
// receive a pointer to s_ld.callbacks itself, which has static storage, so this must run before
// the first library is loaded.
static void fill_callbacks(OverlayHostCallbacks *cb) {
    *cb = OverlayHostCallbacks{};
    cb->overlay_dispatch_call_probed = overlay_dispatch_call_probed;
    cb->overlay_ci_wrapper = overlay_ci_wrapper;
    cb->overlay_ci_at_wrapper = overlay_ci_at_wrapper;
    cb->psx_advance_cycles = psx_advance_cycles;
    cb->gte_execute = gte_execute;
    cb->psx_syscall = psx_syscall;
    cb->psx_unknown_dispatch = psx_unknown_dispatch;
    cb->reserved_7 = nullptr;
    cb->psx_restore_state_escape = psx_restore_state_escape;
    cb->g_psx_call_bail = &g_psx_call_bail;
    cb->g_psx_bail_first = &g_psx_bail_first;
    cb->g_psx_bail_resolved = &g_psx_bail_resolved;
    cb->psx_ws_backdrop_x = psx_ws_backdrop_x;
    cb->psx_ws_x_margin = psx_ws_x_margin;
    cb->psx_ws_sprite_tag = psx_ws_sprite_tag;
    cb->psx_ws_backdrop_value = psx_ws_backdrop_value;
    cb->psx_native_bad_entry = psx_native_bad_entry;
    cb->psx_cyc_load_word = psx_cyc_load_word;
    cb->psx_cyc_load_half = psx_cyc_load_half;
    cb->psx_cyc_load_byte = psx_cyc_load_byte;
    cb->psx_cyc_lwc2_read = psx_cyc_lwc2_read;
    cb->psx_icache_fetch = psx_icache_fetch;
    cb->psx_muldiv_set = psx_muldiv_set;
    cb->psx_muldiv_stall = psx_muldiv_stall;
    cb->psx_mult_latency_s = psx_mult_latency_s;
    cb->psx_mult_latency_u = psx_mult_latency_u;
    cb->psx_gte_stall = psx_gte_stall;
    cb->psx_gte_read = psx_gte_read;
    cb->psx_slice_block = psx_slice_block;
    cb->gte_read_data = gte_read_data;
    cb->gte_read_ctrl = gte_read_ctrl;
    cb->gte_write_data = gte_write_data;
    cb->gte_write_ctrl = gte_write_ctrl;
    cb->psx_rfe_mark_escape = psx_rfe_mark_escape;
    cb->psx_ws_player_x_bound = psx_ws_player_x_bound;
    cb->gte_precision_store_word = gte_precision_store_word;
    cb->psx_ws_depth_bound = psx_ws_depth_bound;
}

// ---- candidate tables -------------------------------------------------------------------------

static u32 hash16(u32 address) { return (address * 0x9E3779B1u) & 0xFFFFu; }

// Open addressing with linear probing that wraps at 65536. A search may stop at the first unused
// slot because slots are not released one by one. With create set, the caller must fill first at
// once: a slot whose first is still negative does not match its own address. Returns null before
// allocate_tables has run, when nothing is found, or when the table is full.
static OverlayEntrySlot *entry_slot(u32 phys, bool create) {
    std::vector<OverlayEntrySlot> &index = g_overlay_tables.entry_index;
    if (index.empty()) return nullptr;
    u32 slot = hash16(phys);
    for (int probes = 0; probes < OVERLAY_ENTRY_INDEX_SLOTS; probes++, slot = (slot + 1) & 0xFFFFu) {
        OverlayEntrySlot &s = index[slot];
        if (s.first >= 0 && s.address == phys) return &s;
        if (s.first < 0 && s.address == 0) {
            if (!create) return nullptr;
            s.address = phys;
            return &s;
        }
    }
    return nullptr;
}

i32 overlay_entry_index_first(u32 phys) {
    const OverlayEntrySlot *s = entry_slot(phys & k_phys_mask, false);
    return s ? s->first : -1;
}

// Marks an entry address in a bitmap with one bit per RAM word. Addresses past 2 MiB or not
// word-aligned get no bit. For 0x80010004 the word number is 0x4001, which is bit 1 of element
// 0x200.
static void exact_bit_set(u32 address) {
    if ((address & 0x1FE00003u) != 0) return;
    const u32 w = (address & 0x1FFFFFu) >> 2;
    g_overlay_tables.exact_bits[w >> 5] |= 1u << (w & 31);
}

// Pages [first, last] a physical range touches, cut at the end of RAM; false
// for an empty range or one starting outside RAM.
static bool range_pages(u32 start, u32 len, u32 *first, u32 *last) {
    start &= k_phys_mask;
    if (len == 0 || start >= k_ram_size) return false;
    // The sum is 64 bits wide because start + len could wrap in 32. The end is inclusive: start
    // 0x10FFC with length 8 ends at 0x11003 and gives pages 0x10 and 0x11, while start 0x1FFF00
    // with length 0x200 is cut to 0x1FFFFF and gives page 0x1FF alone.
    const u64 end = std::min<u64>((u64)start + len, k_ram_size) - 1;
    *first = start >> 12;
    *last = (u32)(end >> 12);
    return true;
}

// Appends the candidate to the chain of each page it covers, once per page even if several ranges
// share one. Appending keeps the chains in registration order. At the link limit it sets
// range_overflow and stops, so the candidate can be missing from its remaining pages while links
// already made stay.
static void link_candidate_pages(i32 index, const ShardCandidate &c) {
    OverlayTables &t = g_overlay_tables;
    bool seen[OVERLAY_RAM_PAGES] = {};
    for (int r = 0; r < c.range_count; r++) {
        u32 first, last;
        if (!range_pages(c.range_start[r], c.range_len[r], &first, &last)) continue;
        for (u32 p = first; p <= last; p++) {
            if (seen[p]) continue;
            seen[p] = true;
            if ((int)t.range_links.size() >= t.range_link_cap) {
                t.range_overflow = 1;
                return;
            }
            const i32 link = (i32)t.range_links.size();
            t.range_links.push_back({index, -1});
            if (t.range_tail[p] >= 0) t.range_links[(size_t)t.range_tail[p]].next = link;
            else t.range_head[p] = link;
            t.range_tail[p] = link;
        }
    }
}

static void clear_range_page_index() {
    OverlayTables &t = g_overlay_tables;
    for (int p = 0; p < OVERLAY_RAM_PAGES; p++) t.range_head[p] = t.range_tail[p] = -1;
    t.range_links.clear();
    t.range_overflow = 0;
}

static void advance_loader_generation() {
    // The dispatcher's miss cache is keyed by this generation; a wrap restarts it.
    if (++g_overlay_tables.loader_gen == 0) {
        g_overlay_tables.loader_gen = 1;
        overlay_dispatch_forget_misses();
    }
}

// Registers one shard function; its state says whether RAM matches it now.
static void register_candidate(const ShardManifestEntry &m, OverlayShardFunction fn, int owner, u8 backend) {
    OverlayTables &t = g_overlay_tables;
    ShardCandidate c{};
    c.entry = m.entry & k_phys_mask;
    // The manifest entry must have passed man_structurally_valid first, since range_count bounds
    // the copy into the candidate's fixed arrays.
    c.function = fn;
    c.range_count = m.range_count;
    for (int r = 0; r < m.range_count; r++) {
        c.range_start[r] = m.range_start[r] & k_phys_mask;
        c.range_len[r] = m.range_len[r];
        overlay_watch_set_range(c.range_start[r], c.range_len[r]);
    }
    c.expected_crc = m.crc;
    c.validated_gen = (i32)overlay_ranges_gen_sum(c.range_start, c.range_len, c.range_count);
    // A matching CRC alone is not enough: the delay-slot rule must hold as well. A candidate that
    // fails either is still registered, as a mismatch, and is not counted in valid_count.
    const bool match = overlay_ranges_crc(c.range_start, c.range_len, c.range_count) == m.crc &&
                       ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count);
    c.state = match ? SHARD_STATE_VALID : SHARD_STATE_MISMATCH;
    c.owner = owner;
    c.backend = backend;
    c.next_same_entry = -1;
    const i32 index = (i32)t.cand.size();
    t.cand.push_back(c);

    OverlayEntrySlot *slot = entry_slot(c.entry, true);
    if (slot) {
        // Keeps the functions of one address ordered by descending backend tag, with the newest
        // first among equals. If the chain holds tags 2 and 1 and a new 1 arrives, the walk stops
        // at the old 1 and the order becomes 2, new 1, old 1.
        i32 prev = -1, cur = slot->first;
        while (cur >= 0 && t.cand[(size_t)cur].backend > backend) {
            prev = cur;
            cur = t.cand[(size_t)cur].next_same_entry;
        }
        t.cand[(size_t)index].next_same_entry = cur;
        if (prev >= 0) t.cand[(size_t)prev].next_same_entry = index;
        else slot->first = index;
    }
    exact_bit_set(c.entry);
    link_candidate_pages(index, t.cand[(size_t)index]);
    // Skips 0 when the counter wraps, so range_gen is nonzero after any registration.
    if (++t.range_gen == 0) t.range_gen = 1;
    if (match) t.valid_count++;
}

// ---- loaded paths and pairs ---------------------------------------------------------------------

static bool path_loaded(const std::string &path) { return s_ld.loaded_set.count(path) != 0; }

static bool loaded_list_full() { return (int)s_ld.loaded_paths.size() >= s_ld.limits.loaded_paths; }

static void log_loaded_list_full(const std::string &path) {
    overlay_loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
               k_loaded_cap, path.c_str());
}

// Compares in order, so the same functions listed differently count as different. Range starts are
// compared as physical addresses, so 0x80010000 equals 0x00010000, but entry addresses must agree
// in full.
static bool same_entries(const std::vector<ShardManifestEntry> &a, const std::vector<ShardManifestEntry> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        const ShardManifestEntry &x = a[i], &y = b[i];
        if (x.entry != y.entry || x.crc != y.crc || x.present != y.present || x.range_count != y.range_count)
            return false;
        for (int r = 0; r < x.range_count; r++)
            if (((x.range_start[r] ^ y.range_start[r]) & k_phys_mask) || x.range_len[r] != y.range_len[r])
                return false;
    }
    return true;
}

static bool pair_known(const ShardManifest &m, int backend) {
    for (const ShardPairRecord &p : s_ld.pairs)
        if (p.pair == m.pair && p.backend == backend && p.provenance == m.provenance &&
            same_entries(p.entries, m.entries))
            return true;
    return false;
}

static int cache_index_of(const std::string &path) {
    for (size_t i = 0; i < s_ld.cache.size(); i++)
        if (path == s_ld.cache[i].path) return (int)i;
    return -1;
}

// ---- the warm loader ----------------------------------------------------------------------------

static WarmItem *warm_item(const std::string &path) {
    // A linear search by path and not by cache position, because positions change when a sweep
    // removes entries. Returns null for a library that was not queued.
    for (int i = 0; i < s_warm.count; i++)
        if (s_warm.items[i].path == path) return &s_warm.items[i];
    return nullptr;
}

// Works only on an item still queued. If the warm thread has already mapped it, the swap fails and
// warm_release has to deal with the handle.
static void warm_cancel(WarmItem *w) {
    int queued = WARM_QUEUED;
    if (w) w->state.compare_exchange_strong(queued, WARM_CANCELLED);
}

// The swap decides who closes the library: only the caller that moves MAPPED to IDLE touches the
// handle, so a second call does nothing.
static void warm_release(WarmItem *w) {
    int mapped = WARM_MAPPED;
    if (!w || !w->state.compare_exchange_strong(mapped, WARM_IDLE)) return;
    psx_overlay_posix_library_close(w->handle);
    w->handle = nullptr;
}

// Cancel must come before release. In the other order the warm thread could map an item between
// the two steps: release would find it queued, cancel would find it mapped, and the handle would
// stay open.
static void warm_drop_all() {
    for (int i = 0; i < s_warm.count; i++) {
        warm_cancel(&s_warm.items[i]);
        warm_release(&s_warm.items[i]);
    }
}

static void warm_thread_main(std::string root) {
    const id_t tid = (id_t)syscall(SYS_gettid);
    // getpriority can return -1 as a real nice value, so errno, cleared first, is the only way to
    // tell an error from a result.
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, nice_now + 5);  // below the emulation thread
    {
        std::unique_lock<std::mutex> lock(s_warm.lock);
        // Waits out the start delay but wakes early when stop is set. The loop still runs after a
        // stop, opening nothing, so that the pending counter drops once for each item.
        s_warm.wake.wait_until(lock, s_warm.start, [] { return s_warm.stop; });
    }
    for (int i = 0; i < s_warm.count; i++) {
        WarmItem &w = s_warm.items[i];
        bool stop;
        {
            std::lock_guard<std::mutex> lock(s_warm.lock);
            stop = s_warm.stop;
        }
        if (!stop && w.state.load() == WARM_QUEUED) {
            OverlayLib *lib = psx_overlay_posix_library_open(w.path.c_str(), root.c_str(), 0, nullptr);
            int queued = WARM_QUEUED;
            if (lib) {
                // The handle is stored before the state becomes MAPPED, so a thread that sees
                // MAPPED also sees the handle. If the swap fails, the item was cancelled during
                // the open and the library is closed here, since nobody else knows of it.
                w.handle = lib;
                if (w.state.compare_exchange_strong(queued, WARM_MAPPED)) {
                    g_overlay_image_warm_loaded++;
                } else {
                    w.handle = nullptr;
                    psx_overlay_posix_library_close(lib);
                    w.state = WARM_IDLE;
                }
            } else if (!w.state.compare_exchange_strong(queued, WARM_FAILED)) {
                w.state = WARM_IDLE;
            }
        }
        g_overlay_image_warm_pending--;
    }
}

// The flag is set under the lock so that the thread cannot miss it between testing the condition
// and going to sleep. If a library is being opened, the join waits for that open to finish. With
// no thread running it only sets the flag.
static void warm_stop() {
    {
        std::lock_guard<std::mutex> lock(s_warm.lock);
        s_warm.stop = true;
    }
    s_warm.wake.notify_all();
    if (s_warm.thread.joinable()) s_warm.thread.join();
}

// Queues the likely first overlays (region 0x10000, at most 8 functions) for
// mapping in the background once the start delay has passed.
static void warm_seed() {
    std::vector<int> picks;
    for (size_t i = 0; i < s_ld.cache.size(); i++) {
        const ShardCacheEntry &e = s_ld.cache[i];
        if (e.region == 0x00010000u && !e.suppressed && e.man_count >= 1 && e.man_count <= 8) picks.push_back((int)i);
    }
    const std::string root = canonical_root();
    // The test of s_warm.count lets the queue be filled once only, as a running thread walks the
    // array without a lock. An empty root also stops it, because the thread checks its paths
    // against that root.
    if (!s_warm.on || s_warm.dropped || (int)g_overlay_tables.cand.size() >= g_overlay_tables.cand_cap ||
        picks.empty() || root.empty() || s_warm.count)
        return;
    s_warm.items.reset(new WarmItem[picks.size()]);
    s_warm.count = (int)picks.size();
    for (size_t k = 0; k < picks.size(); k++) {
        s_warm.items[k].path = s_ld.cache[(size_t)picks[k]].path;
        s_warm.items[k].state = WARM_QUEUED;
        g_overlay_image_warm_pending++;
    }
    s_warm.stop = false;
    try {
        s_warm.thread = std::thread(warm_thread_main, root);
    } catch (const std::system_error &) {
        // Without a thread nobody would serve the queue, so the items go back to IDLE and the
        // pending count is undone. The libraries can still be loaded on demand.
        for (int k = 0; k < s_warm.count; k++) s_warm.items[k].state = WARM_IDLE;
        g_overlay_image_warm_pending -= s_warm.count;
        return;
    }
    // Destroying a std::thread that is still joinable ends the process. The hook is registered
    // after s_warm was constructed, so it runs before its destructor and joins the thread in time.
    if (!s_warm.exit_hook) {
        s_warm.exit_hook = true;
        std::atexit(warm_stop);
    }
}

int overlay_loader_warm_state(const char *path) {
    const WarmItem *w = path ? warm_item(path) : nullptr;
    return w ? w->state.load() : WARM_IDLE;
}

// ---- the shortfall rule -----------------------------------------------------------------------

// 1 when the cache entry must not load: it is suppressed already, or the free
// candidate slots cannot hold needed candidates (it is then suppressed).
static int cache_entry_suppress_for_shortfall(int ci, int needed) {
    // An index of -1, a library not in the cache index, is not suppressed here; load_one_dll
    // checks the free slots again before it registers anything. An entry suppressed earlier
    // returns before the counter, so its loss is counted once.
    if (ci < 0 || ci >= (int)s_ld.cache.size() || needed <= 0) return 0;
    ShardCacheEntry &e = s_ld.cache[(size_t)ci];
    if (e.suppressed) return 1;
    // With a capacity of 100, 95 candidates registered and 8 needed, 5 slots are free: the entry
    // is suppressed and 8 is added to dropped_candidates. Libraries are taken whole or not at all,
    // so the 5 slots remain for a smaller one.
    const int free_slots = g_overlay_tables.cand_cap - (int)g_overlay_tables.cand.size();
    if (free_slots >= needed) return 0;
    // With no slot left, none of the queued libraries could register, so all warm mappings go at
    // once, and only the first time. Otherwise only the mapping of this library is given up.
    if (free_slots <= 0 && !s_warm.dropped) {
        warm_drop_all();
        s_warm.dropped = 1;
    } else {
        warm_release(warm_item(e.path));
    }
    g_overlay_tables.dropped_candidates += (u64)needed;
    e.suppressed = 1;
    overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
               "coverage is falling back to the interpreter",
               OVERLAY_CAND_CAP, e.path, needed, free_slots);
    return 1;
}

// ---- loading one library ------------------------------------------------------------------------

static u8 backend_of_path(const std::string &path) {
    u8 tag = SHARD_BACKEND_NONE;
    size_t start = 0;
    // Compares whole path components, ignoring case. A gcc component wins wherever it stands, so
    // /a/tcc/b/gcc/x.so gives GCC, while a file called gcc-x.so does not count. The <= lets the
    // part after the last slash be examined too.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (strcasecmp(part.c_str(), "gcc") == 0) return SHARD_BACKEND_GCC;
        if (strcasecmp(part.c_str(), "tcc") == 0) tag = SHARD_BACKEND_TCC;
        start = end + 1;
    }
    return tag;
}

// Loads refused before the table checks return without coming here, so they leave the timings
// unchanged. Duplicates and table refusals are included.
static void finish_timer(u64 t0) {
    const u64 us = now_us() - t0;
    s_ld.load_last_us = us;
    s_ld.load_total_us += us;
    if (us > s_ld.load_max_us) s_ld.load_max_us = us;
}

// The refusals of a mapped library before its overlay_init runs: its ABI, the
// pair tag, the exports the manifest asks for. Empty when it passes.
static std::string export_refusal(OverlayLib *lib, const ShardManifest &man, const char *path) {
    // The ABI is asked first because the remaining exports have a known meaning only under a
    // matching ABI. A library without the export is refused like one with the wrong number.
    auto abi = (u32(*)())psx_overlay_posix_library_symbol(lib, "overlay_abi");
    const u32 got = abi ? abi() : 0;
    if (!abi || got != OVERLAY_ABI)
        return format("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname "
                      "deletion",
                      path, got, OVERLAY_ABI);
    auto pair_id = (u64(*)())psx_overlay_posix_library_symbol(lib, "overlay_pair_id");
    // Works both ways: a manifest with a pair needs a library that reports the same value, and a
    // manifest without one refuses a library that exports a pair at all. This catches a library
    // and a manifest that come from different builds.
    if (man.has_pair ? !pair_id || pair_id() != man.pair : pair_id != nullptr)
        return format("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                      path);
    if (!psx_overlay_posix_library_symbol(lib, "overlay_init")) return format("no overlay_init in %s", path);
    for (const ShardManifestEntry &e : man.entries) {
        // The name takes 5 characters, 8 hex digits and a terminator, 14 bytes in all. Entry
        // 0x80010000 looks for func_80010000. One missing export refuses the whole library.
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", e.entry);
        if (!psx_overlay_posix_library_symbol(lib, name))
            return format("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
    }
    if (!psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles"))
        return format("no ABI-v11 cycle flush export in %s", path);
    return "";
}

// Loads one library (lib: mapped beforehand, or null) and registers its shard
// functions. Returns the number registered, -1 for a duplicate pair, 0 when
// nothing was registered. lib is always consumed.
static int load_one_dll(const std::string &path, OverlayLib *lib) {
    OverlayTables &t = g_overlay_tables;
    const int ci = cache_index_of(path);
    const u8 backend = ci >= 0 ? s_ld.cache[(size_t)ci].backend : backend_of_path(path);
    const u64 t0 = now_us();

    ShardManifest man;
    // The manifest is read before a library is opened here, so one without a usable manifest is
    // not mapped by this function.
    if (!overlay_manifest_read(overlay_shard_sibling(path, ".ranges"), &man) || man.entries.empty()) {
        overlay_loader_refuse("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", path.c_str());
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    const int count = (int)man.entries.size();
    // Without a pair and a known provenance there is no basis for calling two libraries equal, so
    // such a library is registered in its own right and not remembered as a pair.
    const bool pairable = man.has_pair && man.provenance != SHARD_PROVENANCE_UNKNOWN;
    const bool duplicate = pairable && pair_known(man, backend);
    if (!duplicate && ci >= 0) {
        int needed = count;
        // When the table is already full, any positive number leads to suppression, so this one
        // only decides what the message and the loss counter report. The fallback of 1 matters
        // because a need of 0 would count as no shortfall.
        if ((int)t.cand.size() >= t.cand_cap) {
            const ShardCacheEntry &e = s_ld.cache[(size_t)ci];
            needed = e.indexed > 0 ? e.indexed : e.man_count > 0 ? e.man_count : 1;
        }
        if (cache_entry_suppress_for_shortfall(ci, needed)) {
            psx_overlay_posix_library_close(lib);
            return 0;
        }
    }
    if (!lib) {
        std::string err;
        lib = psx_overlay_posix_library_open(path.c_str(), canonical_root().c_str(), OVERLAY_LIB_EXPORTS, &err);
        if (!lib) {
            overlay_loader_refuse("%s", err.c_str());
            return 0;
        }
    }
    // Applies to libraries passed in already open as well, so a published library meets the same
    // tests as one opened here. overlay_init has not run yet, so a refusal leaves no trace in the
    // tables.
    const std::string refusal = export_refusal(lib, man, path.c_str());
    if (!refusal.empty()) {
        overlay_loader_refuse("%s", refusal.c_str());
        psx_overlay_posix_library_close(lib);
        return 0;
    }

    int result = 0;
    if (duplicate) {
        t.pair_aliases++;
        overlay_loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        psx_overlay_posix_library_close(lib);
        result = -1;
    } else {
        const int free_slots = t.cand_cap - (int)t.cand.size();
        bool refused = true;
        if (t.lib_count >= s_ld.limits.libraries) {
            overlay_loader_refuse("overlay DLL owner table full for %s", path.c_str());
        } else if (free_slots < count) {
            t.dropped_candidates += (u64)count;
            overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                       "native coverage is falling back to the interpreter",
                       OVERLAY_CAND_CAP, path.c_str(), count);
        } else if (psx_overlay_posix_library_entry(lib, 0, nullptr, nullptr) < 0) {
            overlay_loader_refuse("no export dir in %s", path.c_str());
        } else {
            refused = false;
        }
        if (refused) {
            psx_overlay_posix_library_close(lib);
            finish_timer(t0);
            return 0;
        }

        // The owner number indexes both flush and loaded_libraries. lib_count rises only when
        // something was registered, so an owner number that stayed unused goes to the next
        // library.
        const int owner = t.lib_count;
        auto init = (void (*)(const OverlayHostCallbacks *))psx_overlay_posix_library_symbol(lib, "overlay_init");
        // Runs before any candidate is registered, so a function that becomes reachable already
        // has its callbacks.
        init(&s_ld.callbacks);
        t.flush[owner] = (void (*)())psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles");

        std::unordered_map<u32, int> by_address;
        by_address.reserve(man.entries.size());
        // If an address were listed twice, the last entry would win and registered would stay
        // below count, which also keeps the bundle from being remembered as a pair.
        for (size_t k = 0; k < man.entries.size(); k++) by_address[man.entries[k].entry] = (int)k;
        std::vector<u8> done(man.entries.size(), 0);
        int registered = 0;
        u32 no_manifest = 0;
        u64 dropped = 0;
        const char *name;
        void *address;
        for (size_t i = 0; psx_overlay_posix_library_entry(lib, i, &name, &address) == 1; i++) {
            const u32 guest = overlay_shard_export_address(name);
            // Exports that are not shard functions, such as overlay_init, give no guest address
            // and are passed over without being counted.
            if (guest == 0) continue;
            const auto it = by_address.find(guest);
            if (it == by_address.end()) {
                no_manifest++;
                continue;
            }
            // Two export names may lead to the same guest address; only the first is used, so a
            // function is not registered twice from one library.
            if (done[(size_t)it->second]) continue;
            done[(size_t)it->second] = 1;
            if ((int)t.cand.size() >= t.cand_cap) {
                dropped++;
                continue;
            }
            const ShardManifestEntry &e = man.entries[(size_t)it->second];
            // An entry can be rejected here after its slot was marked done. It then lowers
            // registered below count, and the library still serves its other functions.
            if (!address || !man_structurally_valid(e)) continue;
            register_candidate(e, (OverlayShardFunction)address, owner, backend);
            registered++;
        }
        t.no_manifest += no_manifest;
        t.dropped_candidates += dropped;
        // Only a complete bundle may stand in for later copies. If one function were missing,
        // treating another library as its duplicate would leave that function interpreted.
        if (pairable && registered == count && (int)s_ld.pairs.size() < s_ld.limits.pairs)
            s_ld.pairs.push_back({man.pair, man.entries, backend, man.provenance});
        if (dropped)
            overlay_loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                       "falling back to the interpreter. Raise CAND_CAP.",
                       OVERLAY_CAND_CAP, path.c_str(), registered, (unsigned long long)dropped);
        else
            overlay_loader_log("loaded %s -> %d candidates (%u no-manifest)", path.c_str(), registered, no_manifest);
        // No candidate points into the library, so it can be closed, and its flush function must
        // be cleared because the address goes away with it.
        if (registered == 0) {
            t.flush[owner] = nullptr;
            psx_overlay_posix_library_close(lib);
        } else {
            loaded_libraries().push_back({lib});
            t.lib_count++;
        }
        result = registered;
    }
    finish_timer(t0);
    // A duplicate, with result -1, is recorded as well, so the lazy index stops offering it. The
    // new generation keeps the dispatcher from trusting misses noted before this load. A result of
    // 0 leaves the path unlisted.
    if (result != 0) {
        advance_loader_generation();
        if (!path_loaded(path)) {
            s_ld.loaded_paths.push_back(path);
            s_ld.loaded_set.insert(path);
        }
    }
    return result;
}

// ---- the lazy index -----------------------------------------------------------------------------

static void clear_lazy_index() {
    s_ld.lazy.clear();
    s_ld.lazy_bucket.assign(k_lazy_buckets, -1);
    // Sized from the cache as it stands, so the scan and sweep must be finished first. The sweep
    // moves entries, which would leave older lazy entries pointing at the wrong library.
    s_ld.lazy_cache_head.assign(s_ld.cache.size(), -1);
    for (int p = 0; p < OVERLAY_RAM_PAGES; p++) s_ld.lazy_page_head[p] = s_ld.lazy_page_tail[p] = -1;
    s_ld.lazy_links.clear();
    s_ld.lazy_overflow = 0;
    for (ShardCacheEntry &e : s_ld.cache) e.indexed = 0;
}

// Adds one manifest entry of cache entry ci; false when a limit is reached.
static bool lazy_add(int ci, const ShardManifestEntry &m) {
    // Counts the distinct pages before anything is stored, so an entry is added with all its links
    // or not at all. A range from 0x10FF0 of length 0x20 touches pages 0x10 and 0x11 and needs two
    // links.
    bool seen[OVERLAY_RAM_PAGES] = {};
    int links = 0;
    for (int r = 0; r < m.range_count; r++) {
        u32 first, last;
        if (range_pages(m.range_start[r], m.range_len[r], &first, &last))
            for (u32 p = first; p <= last; p++)
                if (!seen[p]) seen[p] = true, links++;
    }
    if ((int)s_ld.lazy.size() >= s_ld.limits.lazy_entries ||
        (int)s_ld.lazy_links.size() + links > s_ld.limits.lazy_links) {
        s_ld.lazy_overflow = 1;
        return false;
    }
    exact_bit_set(m.entry);
    const i32 li = (i32)s_ld.lazy.size();
    const u32 bucket = hash16(m.entry & k_phys_mask);
    // State 255 forces a hash on first use. Both chains are extended at the head, so a bucket
    // yields the entries added last first.
    s_ld.lazy.push_back({ci, m, 0, 255, s_ld.lazy_bucket[bucket], s_ld.lazy_cache_head[(size_t)ci]});
    s_ld.lazy_bucket[bucket] = li;
    s_ld.lazy_cache_head[(size_t)ci] = li;
    s_ld.cache[(size_t)ci].indexed++;
    for (int r = 0; r < m.range_count; r++) overlay_watch_set_range(m.range_start[r] & k_phys_mask, m.range_len[r]);
    for (int p = 0; p < OVERLAY_RAM_PAGES; p++) {
        if (!seen[p]) continue;
        const i32 link = (i32)s_ld.lazy_links.size();
        s_ld.lazy_links.push_back({li, -1});
        if (s_ld.lazy_page_tail[p] >= 0) s_ld.lazy_links[(size_t)s_ld.lazy_page_tail[p]].next = link;
        else s_ld.lazy_page_head[p] = link;
        s_ld.lazy_page_tail[p] = link;
    }
    return true;
}

// Whether a lazily indexed entry matches RAM now (its CRC and the delay-slot
// rule), rehashing only when its pages were written since the last look.
static bool lazy_man_matches(int li) {
    LazyManifestEntry &l = s_ld.lazy[(size_t)li];
    if (!man_structurally_valid(l.man)) {
        l.state = 1;
        return false;
    }
    u32 start[SHARD_MAX_RANGES];
    for (int r = 0; r < l.man.range_count; r++) start[r] = l.man.range_start[r] & k_phys_mask;
    const u32 gen = overlay_ranges_gen_sum(start, l.man.range_len, l.man.range_count);
    // With an unchanged generation the earlier answer stands, for a mismatch as well as a match,
    // so repeated lookups do not hash the same RAM again.
    if (l.state != 255 && gen == l.gen) return l.state == 0;
    const u32 crc = overlay_ranges_crc(start, l.man.range_len, l.man.range_count);
    g_overlay_tables.last_crc = crc;
    l.gen = gen;
    const bool match = crc == l.man.crc && ranges_delay_slots_hashed(start, l.man.range_len, l.man.range_count);
    l.state = match ? 0 : 1;
    return match;
}

// ---- the scan ---------------------------------------------------------------------------------

static std::string codegen_dir(const char *backend) {
    return backend_arch_dir(backend) + "/" + overlay_codegen_dir_name();
}

// Fills the gap with the last entry, so the order changes and position i now holds a library not
// yet looked at. Callers must visit i again, and indices saved earlier are no longer valid.
static void remove_cache_entry(size_t i) {
    if (i + 1 != s_ld.cache.size()) s_ld.cache[i] = s_ld.cache.back();
    s_ld.cache.pop_back();
}

// Maps every library of the directory that passed the check and has a valid
// manifest, once, to ask its ABI; stale ones leave the index. The marker
// records a clean directory so that later starts skip the sweep.
static void abi_preflight_sweep(const std::string &dir, u8 backend, const std::string &root) {
    const std::string marker = dir + "/" + overlay_abi_marker_name();
    struct stat st;
    // An existing marker skips the whole directory, including libraries added after it was
    // written. Their ABI is still tested by export_refusal when they are loaded.
    if (lstat(marker.c_str(), &st) == 0) return;
    int rejected = 0, kept = 0;
    for (size_t i = 0; i < s_ld.cache.size();) {
        const ShardCacheEntry &e = s_ld.cache[i];
        ShardManifest man;
        // Libraries of another backend or without a readable manifest stay in the index untested
        // and count as neither kept nor rejected.
        if (e.backend != backend || !overlay_manifest_read(overlay_shard_sibling(e.path, ".ranges"), &man)) {
            i++;
            continue;
        }
        std::string err;
        OverlayLib *lib = psx_overlay_posix_library_open(e.path, root.c_str(), 0, &err);
        if (!lib) overlay_loader_refuse("%s", err.c_str());
        auto abi = (u32(*)())psx_overlay_posix_library_symbol(lib, "overlay_abi");
        const bool ok = abi && abi() == OVERLAY_ABI;
        psx_overlay_posix_library_close(lib);
        if (ok) {
            kept++;
            i++;
        } else {
            rejected++;
            remove_cache_entry(i);
        }
    }
    // After any rejection the marker is not written, so the next scan sweeps the directory again.
    if (rejected) {
        overlay_loader_refuse("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
        return;
    }
    std::string err;
    if (!atomic_write_file(marker, "", 0, &err)) overlay_loader_log("abi preflight: %s", err.c_str());
}

static void warn_on_cgtag_mismatch(const char *backend) {
    const std::string own = overlay_codegen_dir_name();
    std::vector<std::string> others;
    psx_overlay_posix_find_other_cache_tag(backend_arch_dir(backend), own, &others);
    for (const std::string &other : others)
        overlay_loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                   "autocompile is writing to a DIFFERENT codegen hash than this runtime reads -> ALL overlays run "
                   "INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                   "build's framework.",
                   backend, own.c_str(), backend, other.c_str());
}

// Adds the libraries of one backend directory that pass the check.
static void scan_backend_dir(const char *backend_name, u8 backend, const std::string &root) {
    const std::string dir = codegen_dir(backend_name);
    char canon[4096];
    if (!overlay_path_canonicalize(dir.c_str(), canon, sizeof canon)) return;  // no such directory
    // The directory is resolved before it is used, because a symbolic link could make a path
    // written under the root lead elsewhere. Nothing is removed or listed until this test has
    // passed.
    if (!overlay_path_strictly_under(root.c_str(), canon)) {
        overlay_loader_refuse("refusing %s: it resolves to %s, outside the cache root %s", dir.c_str(), canon, root.c_str());
        return;
    }
    // The sweep's marker is written here: what an interrupted write left goes first.
    for (const std::string &path : atomic_write_remove_leftovers(dir))
        std::printf("tolvane: removed %s, left by a write that was interrupted\n", path.c_str());
    std::vector<std::string> names;
    if (!psx_overlay_posix_scan_cache_dir(dir, &names)) return;
    for (const std::string &name : names) {
        u32 region = 0, crc = 0;
        if (!overlay_shard_name_is_full(name.c_str())) continue;
        psx_overlay_cache_name_parse(name.c_str(), &region, &crc);
        const std::string path = dir + "/" + name;
        std::string canonical, err;
        if (!psx_overlay_posix_check_file(path.c_str(), root.c_str(), &canonical, &err)) {
            overlay_loader_refuse("%s", err.c_str());
            continue;
        }
        // Matching by canonical path makes a rescan add only new files. Entries already known keep
        // their load_refused and suppressed marks.
        if (cache_index_of(canonical) >= 0) continue;
        if ((int)s_ld.cache.size() >= s_ld.limits.cache_entries) {
            overlay_loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions "
                       "will run interpreted. Raise CACHE_IDX_CAP.",
                       k_cache_cap, dir.c_str());
            break;
        }
        ShardCacheEntry e{};
        // Uses >= because the copy below includes the terminator: a path that exactly fills the
        // array would not fit.
        if (canonical.size() >= sizeof e.path) {
            overlay_loader_refuse("refusing %s: its path is longer than %zu bytes", path.c_str(), sizeof e.path - 1);
            continue;
        }
        struct stat st;
        // The time is in nanoseconds, so 2 s and 5 ns become 2000000005. If stat fails it stays 0,
        // and the library ranks as the oldest in ranks_above.
        if (stat(canonical.c_str(), &st) == 0)
            e.mtime = (u64)st.st_mtim.tv_sec * 1000000000u + (u64)st.st_mtim.tv_nsec;
        e.region = region;
        e.crc = crc;
        e.backend = backend;
        std::memcpy(e.path, canonical.c_str(), canonical.size() + 1);
        s_ld.cache.push_back(e);
    }
    abi_preflight_sweep(dir, backend, root);
}

static void print_inventory() {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", (int)s_ld.cache.size(),
                 k_overlay_arch_tag);
    for (size_t i = 0; i < s_ld.cache.size(); i++) {
        const ShardCacheEntry &e = s_ld.cache[i];
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", (int)i, file_name_of(e.path).c_str(),
                     e.region, e.indexed, e.resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

static void scan_cache_dir() {
    const std::string root = canonical_root();
    if (!root.empty()) {
        // The gcc directory comes first, so when the cache index has room for only part of the
        // libraries, the gcc ones are taken before the tcc ones.
        scan_backend_dir("gcc", SHARD_BACKEND_GCC, root);
        scan_backend_dir("tcc", SHARD_BACKEND_TCC, root);
    }
    for (ShardCacheEntry &e : s_ld.cache)
        e.resident = overlay_resident_marker_present(overlay_shard_sibling(e.path, ".resident"));

    // The bitmap is rebuilt from nothing: lazy_add sets the bits of indexed functions, and the
    // loop after it restores those of registered candidates, whose library may no longer be in the
    // index.
    std::memset(g_overlay_tables.exact_bits, 0, sizeof g_overlay_tables.exact_bits);
    clear_lazy_index();
    bool full = false;
    for (size_t i = 0; i < s_ld.cache.size() && !full; i++) {
        ShardCacheEntry &e = s_ld.cache[i];
        ShardManifest man;
        std::string err;
        if (!overlay_manifest_read(overlay_shard_sibling(e.path, ".ranges"), &man, &err)) {
            e.man_valid = 0;
            e.man_count = 0;
            continue;
        }
        e.man_valid = 1;
        e.man_count = (i32)man.entries.size();
        for (const ShardManifestEntry &m : man.entries) {
            // An entry left out here makes indexed smaller than man_count. Preload, whole-library
            // matching and overlay_loader_has_cached_crc read that difference as a library that
            // cannot be vouched for in full.
            if (!m.present || m.range_count <= 0) continue;
            if (!lazy_add((int)i, m)) {
                // At a limit the whole indexing stops, not just this library. Entries further on
                // are not indexed and keep the manifest figures they had before this scan.
                full = true;
                break;
            }
        }
    }
    for (const ShardCandidate &c : g_overlay_tables.cand) exact_bit_set(c.entry);
    if (s_ld.cache.empty()) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (s_ld.inventory) print_inventory();
}

// ---- BIOS-resident preload -----------------------------------------------------------------------

static void preload_resident() {
    int loaded = 0, candidates = 0;
    for (size_t i = 0; i < s_ld.cache.size(); i++) {
        const ShardCacheEntry &e = s_ld.cache[i];
        // Loads only libraries whose functions were all indexed. RAM is not asked here: a function
        // that does not match yet is registered as a mismatch. Duplicates return -1 and are left
        // out of the totals.
        if (!e.resident || e.man_count <= 0 || e.man_count != e.indexed || e.suppressed || path_loaded(e.path))
            continue;
        if (loaded_list_full()) {
            log_loaded_list_full(e.path);
            continue;
        }
        const int r = load_one_dll(e.path, nullptr);
        if (r > 0) {
            loaded++;
            candidates += r;
        }
    }
    if (loaded)
        overlay_loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, candidates);
}

// ---- start-up and rescans ------------------------------------------------------------------------

static void allocate_tables() {
    OverlayTables &t = g_overlay_tables;
    // A first of -1 with address 0 marks a free slot. Until this has run entry_slot returns null,
    // and a candidate registered by then could not be found by its address.
    if (t.entry_index.empty()) t.entry_index.assign(OVERLAY_ENTRY_INDEX_SLOTS, OverlayEntrySlot{0, -1});
    t.cand_cap = s_ld.limits.candidates;
    t.range_link_cap = s_ld.limits.range_links;
}

// The order matters. The callbacks and tables must exist before the scan and preload register
// anything, and the warm queue needs the finished cache index. The active flags come last, so
// overlay_loader_rescan does nothing until start-up is complete or when the arguments were
// refused.
void overlay_loader_init(const char *cache_dir, const char *game_id) {
    if (!cache_dir || !game_id || std::strlen(cache_dir) > k_root_max || std::strlen(game_id) > k_game_max) {
        overlay_loader_log("overlay cache root or game id too long (limits %zu and %zu bytes): overlay shards stay off",
                   k_root_max, k_game_max);
        return;
    }
    s_ld.root = cache_dir;
    s_ld.game = game_id;
    s_ld.perf_diag = env_switch("PSX_RUNTIME_PERF_DIAG", 0);
    s_ld.inventory = env_switch("PSX_OVERLAY_CACHE_INVENTORY", 0);
    clear_range_page_index();
    {
        std::lock_guard<std::mutex> lock(s_root_lock);
        s_root_canon.clear();
    }
    ds_init(cache_dir, game_id);  // the data-shard store lives under the same root
    fill_callbacks(&s_ld.callbacks);
    allocate_tables();
    scan_cache_dir();
    preload_resident();
    const char *warm = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    // Warming is on unless the variable begins with 0, N or n; an unset or empty variable leaves
    // it on.
    s_warm.on = !(warm && (warm[0] == '0' || warm[0] == 'N' || warm[0] == 'n'));
    s_warm.start = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_warm.delay_ms);
    warm_seed();
    overlay_dispatch_start();
    s_ld.active = 1;
    g_overlay_tables.active = 1;
    overlay_dispatch_armed();
}

void overlay_loader_rescan() {
    if (!s_ld.active) return;
    scan_cache_dir();
    preload_resident();
    // Advances even when preload loaded nothing, because the scan may have indexed libraries for
    // addresses that the dispatcher has noted as misses. The warm queue is not filled again.
    advance_loader_generation();
    s_ld.searched.clear();
}

void overlay_loader_check_cache() {}

// ---- the lazy loader --------------------------------------------------------------------------------

// The start of the run of dirty pages holding phys, not below the floor.
static u32 region_base_of(u32 phys) {
    // Walks down while the page below is dirty; the page of phys itself is not tested. For 0x12345
    // with pages 0x10 and 0x11 dirty and a floor of 0x10000 the result is 0x10000; with page 0x11
    // clean it is 0x12000. Addresses below 0x10000 may walk to page 0, while higher ones stop at
    // page 16 or at the configured floor once they lie above it.
    u32 page = phys >> 12;
    u32 floor = 0;
    if (phys >= 0x10000u) {
        const u32 floor_page = g_overlay_region_floor >> 12;
        floor = page < floor_page ? 16 : floor_page;
    }
    auto dirty = [](u32 p) { return (dirty_ram_get_bitmap_word((int)(p >> 5)) >> (p & 31)) & 1; };
    while (page > floor && dirty(page - 1)) page--;
    return page << 12;
}

static bool lazy_contains(const ShardManifestEntry &m, u32 phys) {
    for (int r = 0; r < m.range_count; r++) {
        const u32 s = m.range_start[r] & k_phys_mask;
        // Subtracting after the comparison avoids computing an end that might overflow. A range
        // from 0x10000 of length 0x100 holds 0x100FF but not 0x10100.
        if (phys >= s && phys - s < m.range_len[r]) return true;
    }
    return false;
}

// Ranking of two choices: backend tag, then the newer file, then the greater path.
static bool ranks_above(int li, int other) {
    // Any entry beats no entry. Two entries of the same library rank equal and give false, so the
    // one found first is kept.
    if (other < 0) return true;
    const ShardCacheEntry &a = s_ld.cache[(size_t)s_ld.lazy[(size_t)li].cache];
    const ShardCacheEntry &b = s_ld.cache[(size_t)s_ld.lazy[(size_t)other].cache];
    if (a.backend != b.backend) return a.backend > b.backend;
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return std::strcmp(a.path, b.path) > 0;
}

// Lives for one selection only. The remembered library answers depend on RAM at that moment and
// would be stale in a later selection.
struct LazyChoice {
    int single = -1;  // best entry of the address's region
    int whole = -1;   // best entry whose whole library matches RAM
    std::unordered_map<int, bool> library_matches;
};

static bool lazy_acceptable(int li) {
    const int ci = s_ld.lazy[(size_t)li].cache;
    if (ci < 0 || ci >= (int)s_ld.cache.size()) return false;
    const ShardCacheEntry &e = s_ld.cache[(size_t)ci];
    // The flag and path tests come first because lazy_man_matches may have to hash RAM.
    return !e.load_refused && !e.suppressed && !path_loaded(e.path) && lazy_man_matches(li);
}

static bool library_matches(LazyChoice &c, int ci) {
    const auto it = c.library_matches.find(ci);
    if (it != c.library_matches.end()) return it->second;
    const ShardCacheEntry &e = s_ld.cache[(size_t)ci];
    // A library with functions missing from the index fails at once, since the chain can only
    // vouch for those that were indexed. The walk stops at the first mismatch.
    bool all = e.indexed == e.man_count;
    for (i32 li = s_ld.lazy_cache_head[(size_t)ci]; all && li >= 0; li = s_ld.lazy[(size_t)li].next_cache)
        all = lazy_man_matches(li);
    c.library_matches[ci] = all;
    return all;
}

// A library that matches RAM in full is accepted from any region, because the match itself shows
// that it belongs there. A single matching function counts only when its library was built for the
// region of the address.
static void lazy_consider(LazyChoice &c, int li, bool region_ok) {
    const int ci = s_ld.lazy[(size_t)li].cache;
    if (library_matches(c, ci) && ranks_above(li, c.whole)) c.whole = li;
    if (region_ok && ranks_above(li, c.single)) c.single = li;
}

static int lazy_choose(u32 phys, u32 base) {
    LazyChoice c;
    bool exact = false;
    for (i32 li = s_ld.lazy_bucket.empty() ? -1 : s_ld.lazy_bucket[hash16(phys)]; li >= 0;
         li = s_ld.lazy[(size_t)li].next_hash) {
        if ((s_ld.lazy[(size_t)li].man.entry & k_phys_mask) != phys || !lazy_acceptable(li)) continue;
        // One acceptable exact entry rules out the search by page, even if it comes from another
        // region and its library does not match in full. The result can then be -1.
        exact = true;
        lazy_consider(c, li, s_ld.cache[(size_t)s_ld.lazy[(size_t)li].cache].region == base);
    }
    // Looks for a function that contains the address without starting there. The bound protects
    // lazy_page_head, which covers RAM only.
    if (!exact && phys < k_ram_size) {
        for (i32 k = s_ld.lazy_page_head[phys >> 12]; k >= 0; k = s_ld.lazy_links[(size_t)k].next) {
            const int li = s_ld.lazy_links[(size_t)k].lazy;
            if (!lazy_contains(s_ld.lazy[(size_t)li].man, phys) || !lazy_acceptable(li)) continue;
            if (s_ld.cache[(size_t)s_ld.lazy[(size_t)li].cache].region != base) continue;
            lazy_consider(c, li, true);
        }
    }
    // A full match normally wins over a single one. The exception is a single match with a higher
    // backend tag: tag 2 in single beats tag 1 in whole, while equal tags go to whole.
    if (c.whole < 0) return c.single;
    if (c.single >= 0 && s_ld.cache[(size_t)s_ld.lazy[(size_t)c.single].cache].backend >
                             s_ld.cache[(size_t)s_ld.lazy[(size_t)c.whole].cache].backend)
        return c.single;
    return c.whole;
}

int try_load_region(u32 phys) {
    phys &= k_phys_mask;
    if (phys >= k_ram_size) return 0;
    const u32 base = region_base_of(phys);
    bool listed = false;
    for (u32 r : s_ld.searched) listed = listed || r == base;
    if (!listed && (int)s_ld.searched.size() < k_searched_cap) s_ld.searched.push_back(base);

    // Each failed round marks one library as refused, and lazy_choose no longer offers it, so the
    // loop needs at most one round for each cache entry.
    for (size_t attempt = 0; attempt < s_ld.cache.size(); attempt++) {
        const int li = lazy_choose(phys, base);
        if (li < 0) return 0;
        const int ci = s_ld.lazy[(size_t)li].cache;
        ShardCacheEntry &e = s_ld.cache[(size_t)ci];
        if (e.man_count < 1 || e.load_refused) return 0;
        s_ld.file_found = 1;
        const std::string path = e.path;
        WarmItem *w = warm_item(path);
        // Cancelled before loading, so the warm thread does not start on the same library. If it
        // was mapped already, that handle is released only after load_one_dll has finished with
        // its own, so the two overlap.
        warm_cancel(w);
        if (loaded_list_full()) {
            log_loaded_list_full(path);
            // A full list is no fault of this library, so it is not marked as refused.
            return 0;
        }
        const int r = load_one_dll(path, nullptr);
        warm_release(w);
        // A duplicate, -1, counts as no success here: its functions are registered already, so
        // loading it gives the address nothing new, and the next choice is tried.
        if (r > 0) return 1;
        s_ld.cache[(size_t)ci].load_refused = 1;
    }
    return 0;
}

int overlay_loader_has_cached_crc(u32 region, u32 crc) {
    for (size_t ci = 0; ci < s_ld.cache.size(); ci++) {
        const ShardCacheEntry &e = s_ld.cache[ci];
        // The name alone does not decide. The manifest must be readable and indexed in full, and
        // RAM must match each function now, so a file left from an earlier overlay at the same
        // region gives 0.
        if (e.region != region || e.crc != crc || !e.man_valid || e.suppressed || e.indexed != e.man_count) continue;
        bool all = true;
        for (i32 li = ci < s_ld.lazy_cache_head.size() ? s_ld.lazy_cache_head[ci] : -1; all && li >= 0;
             li = s_ld.lazy[(size_t)li].next_cache)
            all = lazy_man_matches(li);
        if (all) return 1;
    }
    return 0;
}

// ---- publication --------------------------------------------------------------------------------

// The root and name tests of a published path; empty when it passes.
static std::string publication_problem(const std::string &root, const std::string &canonical) {
    if (!overlay_path_strictly_under(root.c_str(), canonical.c_str()))
        return canonical + " lies outside the cache root " + root;
    if (!overlay_shard_name_is_full(file_name_of(canonical).c_str()))
        return canonical + " is not a shard library name";
    return "";
}

PreparedShard *overlay_loader_prepare_published(const char *path) {
    const std::string root = canonical_root();
    if (root.empty()) {
        overlay_loader_refuse("publication rejected: cache root %s does not canonicalize", s_ld.root.c_str());
        return nullptr;
    }
    if (!path || !path[0]) {
        overlay_loader_refuse("publication rejected: empty path");
        return nullptr;
    }
    char canon[4096];
    if (!overlay_path_canonicalize(path, canon, sizeof canon)) {
        overlay_loader_refuse("publication rejected: %s does not canonicalize", path);
        return nullptr;
    }
    // The tests run on the resolved path before anything is opened, so a path outside the root or
    // with an unsuitable name is not mapped.
    std::string why = publication_problem(root, canon);
    if (!why.empty()) {
        overlay_loader_refuse("publication rejected: %s", why.c_str());
        return nullptr;
    }
    std::string err;
    OverlayLib *lib = psx_overlay_posix_library_open(path, root.c_str(), OVERLAY_LIB_EXPORTS, &err);
    if (!lib) {
        overlay_loader_refuse("publication rejected: %s", err.c_str());
        return nullptr;
    }
    const std::string opened = psx_overlay_posix_library_path(lib);
    // Tested again on the path the library layer reports for the open handle, since the name may
    // resolve differently from one step to the next. This path, not the argument, is the one
    // passed on.
    why = publication_problem(root, opened);
    if (!why.empty() || opened.size() >= sizeof(ShardCacheEntry::path)) {
        overlay_loader_refuse("publication rejected: %s", why.empty() ? "path too long" : why.c_str());
        psx_overlay_posix_library_close(lib);
        return nullptr;
    }
    return new PreparedShard{lib, opened};
}

void overlay_loader_discard_prepared(PreparedShard *prepared) {
    if (!prepared) return;
    psx_overlay_posix_library_close(prepared->lib);
    delete prepared;
}

// Takes over prepared on each route, so the caller must not use or discard it afterwards. Returns
// what load_one_dll returns: the number registered, -1 for a duplicate, 0 for nothing.
int overlay_loader_commit_published(PreparedShard *prepared) {
    if (!prepared) return 0;
    const std::string root = canonical_root();
    if (root.empty()) {
        overlay_loader_refuse("publication rejected: cache root %s does not canonicalize", s_ld.root.c_str());
        overlay_loader_discard_prepared(prepared);
        return 0;
    }
    const std::string why = publication_problem(root, prepared->path);
    if (!why.empty()) {
        overlay_loader_refuse("publication rejected: %s", why.c_str());
        overlay_loader_discard_prepared(prepared);
        return 0;
    }
    // Looked up now and not in the prepare step, because the lazy loader may have loaded the same
    // file in between, and the loaded list belongs to the emulation thread.
    if (path_loaded(prepared->path)) {
        overlay_loader_discard_prepared(prepared);
        return 0;
    }
    if (loaded_list_full()) {
        log_loaded_list_full(prepared->path);
        overlay_loader_discard_prepared(prepared);
        return 0;
    }
    // Path and handle are taken out before the object is freed. load_one_dll then owns the handle,
    // even when it refuses the library.
    const std::string path = prepared->path;
    OverlayLib *lib = prepared->lib;
    delete prepared;
    return load_one_dll(path, lib);
}

// ---- getters ----------------------------------------------------------------------------------------

int overlay_loader_registered_count() { return g_overlay_tables.valid_count; }

// Each output pointer may be null. The library count is delivered twice, with the same value in
// libraries and libraries_again.
void overlay_loader_get_counters(u32 *libraries, u32 *invalidations, u32 *no_manifest, u64 *native, u64 *interpreted,
                                 u64 *stale_blocked, u32 *selfmod_store_pc, u32 *selfmod_addr, int *selfmod_size,
                                 u32 *libraries_again, u32 *revalidations) {
    const OverlayTables &t = g_overlay_tables;
    if (libraries) *libraries = (u32)t.lib_count;
    if (invalidations) *invalidations = t.invalidations;
    if (no_manifest) *no_manifest = t.no_manifest;
    if (native) *native = t.native_dispatches;
    if (interpreted) *interpreted = t.interp_dispatches;
    if (stale_blocked) *stale_blocked = t.stale_blocked;
    if (selfmod_store_pc) *selfmod_store_pc = t.selfmod_store_pc;
    if (selfmod_addr) *selfmod_addr = t.selfmod_addr;
    if (selfmod_size) *selfmod_size = t.selfmod_size;
    if (libraries_again) *libraries_again = (u32)t.lib_count;
    if (revalidations) *revalidations = t.revalidations;
}

void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us) {
    if (total_us) *total_us = s_ld.load_total_us;
    if (max_us) *max_us = s_ld.load_max_us;
    if (last_us) *last_us = s_ld.load_last_us;
}

// A longer text is cut, and the copy is terminated all the same.
static void copy_text(const std::string &text, char *out, int size) {
    if (!out || size <= 0) return;
    // One byte is kept for the terminator: with size 4 the text cache becomes cac.
    const size_t n = std::min(text.size(), (size_t)size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

void overlay_loader_get_status(int *active, int *valid, int *searched, char *dir, int dir_size, char *game,
                               int game_size, u32 *regions, int region_max, int *region_count, u32 *last_crc,
                               int *file_found) {
    if (active) *active = s_ld.active;
    if (valid) *valid = g_overlay_tables.valid_count;
    if (searched) *searched = (int)s_ld.searched.size();
    copy_text(s_ld.root, dir, dir_size);
    copy_text(s_ld.game, game, game_size);
    // Filled only when both pointers are given. region_count receives the total even if fewer fit,
    // so a caller must limit its reading to region_max.
    if (regions && region_count) {
        const int n = std::min(region_max, (int)s_ld.searched.size());
        for (int i = 0; i < n; i++) regions[i] = s_ld.searched[(size_t)i];
        *region_count = (int)s_ld.searched.size();
    }
    if (last_crc) *last_crc = g_overlay_tables.last_crc;
    if (file_found) *file_found = s_ld.file_found;
}

void overlay_loader_get_reload_debug(int *valid, u32 *selfmod_blacklists, int *registered, u32 *libraries,
                                     u32 *last_crc, u64 *rehashes, u64 *rehash_misses, u32 *last_crc_again) {
    const OverlayTables &t = g_overlay_tables;
    if (valid) *valid = t.valid_count;
    if (selfmod_blacklists) *selfmod_blacklists = t.selfmod_blacklists;
    // All candidates, whether they match RAM or not, unlike overlay_loader_registered_count, which
    // returns valid_count.
    if (registered) *registered = (int)t.cand.size();
    if (libraries) *libraries = (u32)t.lib_count;
    if (last_crc) *last_crc = t.last_crc;
    if (rehashes) *rehashes = t.rehashes;
    if (rehash_misses) *rehash_misses = t.rehash_misses;
    if (last_crc_again) *last_crc_again = t.last_crc;
}

u64 overlay_loader_gen_fastpath() { return g_overlay_tables.fastpath; }

int overlay_loader_dump_lazy_at(u32 address, char *buf, int size) {
    JsonOut o;
    json_init(&o, buf, size > 0 ? (size_t)size : 0);
    const u32 phys = address & k_phys_mask;
    json_rawf(&o, "{\"recovered_region\":\"0x%08X\",\"entries\":[", phys < k_ram_size ? region_base_of(phys) : 0);
    int n = 0;
    for (i32 li = s_ld.lazy_bucket.empty() ? -1 : s_ld.lazy_bucket[hash16(phys)]; li >= 0;
         li = s_ld.lazy[(size_t)li].next_hash) {
        const LazyManifestEntry &l = s_ld.lazy[(size_t)li];
        if ((l.man.entry & k_phys_mask) != phys) continue;
        // Stops listing when 320 bytes or fewer remain, so the list may be incomplete; the closing
        // brackets are written in either case.
        if (o.cap <= o.len || o.cap - o.len <= 320) break;
        const ShardCacheEntry &e = s_ld.cache[(size_t)l.cache];
        u32 start[SHARD_MAX_RANGES];
        for (int r = 0; r < l.man.range_count; r++) start[r] = l.man.range_start[r] & k_phys_mask;
        // Hashes RAM afresh and leaves the remembered state alone, so a dump does not affect later
        // lookups. The match field printed below compares CRCs only, so it can be 1 where
        // lazy_man_matches says no because of the delay-slot rule.
        const u32 live = man_structurally_valid(l.man) ? overlay_ranges_crc(start, l.man.range_len, l.man.range_count) : 0;
        json_rawf(&o,
                  "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"",
                  n++ ? "," : "", li, l.cache, e.region);
        std::string name = file_name_of(e.path);
        for (char &ch : name)
            if (ch == '"' || ch == '\\' || (unsigned char)ch < 0x20) ch = '_';  // cache names never hold them
        json_rawf(&o, "%s", name.c_str());
        json_rawf(&o,
                  "\",\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                  "\"match\":%d,\"contains\":%d}",
                  e.man_count, e.indexed, path_loaded(e.path) ? 1 : 0, l.man.crc, live, live == l.man.crc,
                  lazy_contains(l.man, phys) ? 1 : 0);
    }
    json_rawf(&o, "]}");
    return (int)o.len;
}

int overlay_loader_range_link_count() { return (int)g_overlay_tables.range_links.size(); }
int overlay_loader_range_index_overflow() { return g_overlay_tables.range_overflow; }
int overlay_loader_lazy_manifest_count() { return (int)s_ld.lazy.size(); }
int overlay_loader_lazy_manifest_overflow() { return s_ld.lazy_overflow; }
u64 overlay_loader_candidate_overflow() { return g_overlay_tables.dropped_candidates; }
u64 overlay_loader_pair_aliases() { return g_overlay_tables.pair_aliases; }
int overlay_loader_cache_count() { return (int)s_ld.cache.size(); }

// The pointer leads into the vector and holds only until the next scan, which may grow or reorder
// it.
const ShardCacheEntry *overlay_loader_cache_entry(int index) {
    return index >= 0 && index < (int)s_ld.cache.size() ? &s_ld.cache[(size_t)index] : nullptr;
}


// ---- test support -----------------------------------------------------------------------------------

void overlay_loader_reset_for_tests() {
    // The thread must have ended before its items are released and freed. The registered libraries
    // are closed next, and the tables that hold pointers into them are replaced right after, so no
    // shard code may run during a reset.
    warm_stop();
    warm_drop_all();
    s_warm.items.reset();
    s_warm.count = 0;
    s_warm.on = 1;
    s_warm.dropped = 0;
    s_warm.stop = false;
    s_warm.delay_ms = k_warm_delay_ms;
    g_overlay_image_warm_pending = 0;
    g_overlay_image_warm_loaded = 0;
    for (LoadedLibrary &l : loaded_libraries()) psx_overlay_posix_library_close(l.lib);
    loaded_libraries().clear();
    s_ld = LoaderState{};
    g_overlay_tables = OverlayTables{};
    {
        std::lock_guard<std::mutex> lock(s_root_lock);
        s_root_canon.clear();
    }
    {
        std::lock_guard<std::mutex> lock(s_msg_lock);
        s_last_msg[0] = 0;
        s_log_observer = nullptr;
        s_refusals_printed.clear();
    }
    g_native_bad_entry = 0;
    g_overlay_flush_pending_cycles = nullptr;
    overlay_dispatch_reset();
}

void overlay_loader_set_limits_for_tests(const OverlayLoaderLimits &limits) {
    const OverlayLoaderLimits d{k_cache_cap,  k_lazy_cap,       k_lazy_link_cap, OVERLAY_LIB_CAP,
                                k_loaded_cap, k_pair_cap,       OVERLAY_CAND_CAP, OVERLAY_RANGE_LINK_CAP};
    // A value of zero or less selects the built-in limit, so a test sets only the limits it cares
    // about. To cover the first scan it must be called before overlay_loader_init; a reset
    // restores the defaults.
    auto pick = [](int v, int fallback) { return v > 0 ? v : fallback; };
    s_ld.limits = {pick(limits.cache_entries, d.cache_entries), pick(limits.lazy_entries, d.lazy_entries),
                   pick(limits.lazy_links, d.lazy_links),       pick(limits.libraries, d.libraries),
                   pick(limits.loaded_paths, d.loaded_paths),   pick(limits.pairs, d.pairs),
                   pick(limits.candidates, d.candidates),       pick(limits.range_links, d.range_links)};
    g_overlay_tables.cand_cap = s_ld.limits.candidates;
    g_overlay_tables.range_link_cap = s_ld.limits.range_links;
}

// Takes effect at the next overlay_loader_init, which works out the start time; a queue already
// waiting keeps its own.
void overlay_loader_set_warm_delay_for_tests(int ms) { s_warm.delay_ms = ms; }

void overlay_loader_set_log_observer_for_tests(void (*observer)(const char *message)) {
    std::lock_guard<std::mutex> lock(s_msg_lock);
    s_log_observer = observer;
}
