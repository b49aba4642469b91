// Data shards: recording, replay and the ".dss" store of memoised guest calls.
//
// Runs on the emulation thread only. A recording is armed by
// psx_datashard_enter and finished by psx_datashard_ret; in between the memory
// map reports every guest read and write (word and halfword accesses) through
// ds_note_read / ds_note_write, and DMA writes, thread switches and device
// accesses poison the recording (the call itself always runs normally).
//
// Bytes are kept by linear offset: RAM 0-0x1FFFFF, then the scratchpad at
// 0x200000-0x2003FF. Invariants: g_ds_recording is 1 exactly while a recording
// is armed and not poisoned; a byte's flags are set only on pages listed in
// the touched-page list, which lists each page once, so clearing the listed
// pages clears every flag.
//
// ".dss" file (little-endian): magic "PDS1", function, u64 cycles, read-range
// count R, write-range count W, read bytes, written bytes, a0-a3, the 19 result
// registers (r1-r15, r24, r25, HI, LO), R {offset, length} pairs, the read
// bytes, W pairs, the written bytes. The reader checks every count against the
// file's size and the offset space before it allocates.
#include "overlay/data_shards.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/file_util.h"
#include "core/interrupts.h"
#include "core/le_block.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/crc32.h"


namespace {

constexpr u32 DS_SPACE = PSX_RAM_SIZE + PSX_SCRATCHPAD_SIZE;  // 0x200400 linear offsets
constexpr u32 DS_PAGE_SHIFT = 12;
constexpr u32 DS_PAGE = 1u << DS_PAGE_SHIFT;
constexpr u32 DS_PAGES = (DS_SPACE + DS_PAGE - 1) / DS_PAGE;  // 513
constexpr u32 DS_BUDGET = 4194304;
constexpr int DS_LISTS = 64;
constexpr int DS_KEYS = 256;
constexpr int DS_RESULT_REGS = 19;
constexpr u32 DSS_MAGIC = 0x31534450;  // "PDS1"
constexpr size_t DSS_HEADER = 124;
constexpr size_t DS_DIR_MAX = 1023;
constexpr u32 DS_REPLAY_STEP = 2048;  // cycles charged between interrupt checks
// The largest file the reader accepts: every offset a one-byte range of both
// kinds, with its byte.
constexpr size_t DSS_MAX_FILE = DSS_HEADER + 2 * (size_t)DS_SPACE * 9;

constexpr u8 FLAG_READ = 1;
constexpr u8 FLAG_WRITTEN = 2;

enum PoisonCause { POISON_MMIO, POISON_DMA, POISON_THREAD, POISON_BUDGET, POISON_STALE, POISON_CAUSES };

struct DsRange {
    u32 offset;
    u32 length;
};

struct DataShard {
    u32 function;
    u32 crc;  // of the read bytes
    u32 args[4];
    u32 regs[DS_RESULT_REGS];
    std::vector<DsRange> reads;
    std::vector<u8> read_bytes;  // before the call, range after range
    std::vector<DsRange> writes;
    std::vector<u8> write_bytes;  // after the call
    u64 cycles;
    u64 replays;
};

struct DsRecording {
    int armed;
    int poisoned;
    CPUState *ctx;
    u32 key;
    u32 sp, ra;
    u32 args[4];
    u64 start_cycle;
    u32 marked;  // bytes newly marked, against the budget
    // Per offset: FLAG_READ / FLAG_WRITTEN, and the value before the call of
    // bytes read first. Allocated with the first recording.
    u8 *flags;
    u8 *before;
    u16 pages[DS_PAGES];  // in first-touch order
    u32 page_count;
    u8 page_listed[DS_PAGES];
};

struct DsStats {
    u64 enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail;
    u64 bytes_replayed, cyc_credited;
    u32 shards;
    u32 last_key, last_poison_key;
    u32 poison[POISON_CAUSES];
};

struct DsState {
    int enabled;
    char store[DS_DIR_MAX + 1];
    // Lists selected by (function >> 2) & 63; the newest shard is at the back.
    std::vector<std::unique_ptr<DataShard>> lists[DS_LISTS];
    u32 loaded_keys[DS_KEYS];
    int loaded_count;
    u32 budget;  // bytes a recording may mark; 0 = DS_BUDGET
    DsRecording rec;
    DsStats stats;
};

}  // namespace

static DsState s_ds = {};

// ---- offsets --------------------------------------------------------------------

enum AddrKind { ADDR_IGNORED, ADDR_MEMORY, ADDR_DEVICE };

// RAM (any address below KSEG2 with bits 23-28 clear, modulo 2 MiB) and the
// scratchpad map to offsets; other addresses below the BIOS are devices;
// the BIOS and KSEG2 are neither.
static AddrKind classify(u32 addr, u32 *offset) {
    if (addr >= 0xC0000000u) return ADDR_IGNORED;
    if ((addr & 0x1F800000u) == 0) {
        *offset = addr & (PSX_RAM_SIZE - 1);
        return ADDR_MEMORY;
    }
    const u32 p = addr & PSX_PHYS_MASK;
    if (p >= 0x1F800000u && p < 0x1F800000u + PSX_SCRATCHPAD_SIZE) {
        *offset = PSX_RAM_SIZE + (p - 0x1F800000u);
        return ADDR_MEMORY;
    }
    return p < 0x1FC00000u ? ADDR_DEVICE : ADDR_IGNORED;
}

static u8 memory_byte(u32 offset) {
    return offset < PSX_RAM_SIZE ? memory_get_ram_ptr()[offset] : memory_get_scratchpad_ptr()[offset - PSX_RAM_SIZE];
}

// The guest address a replay writes an offset through.
static u32 guest_address(u32 offset) {
    return offset < PSX_RAM_SIZE ? 0x80000000u + offset : 0x1F800000u + (offset - PSX_RAM_SIZE);
}

// ---- recording --------------------------------------------------------------------

static void set_recording(int on) {
    g_ds_recording = on;
    memory_refresh_hook_flags();
}

static void poison(PoisonCause cause) {
    DsRecording &r = s_ds.rec;
    if (!r.armed || r.poisoned) return;
    r.poisoned = 1;
    set_recording(0);
    s_ds.stats.captures_poisoned++;
    s_ds.stats.poison[cause]++;
    s_ds.stats.last_poison_key = r.key;
}

static void clear_touched() {
    DsRecording &r = s_ds.rec;
    for (u32 i = 0; i < r.page_count; i++) {
        const u32 page = r.pages[i];
        const u32 lo = page << DS_PAGE_SHIFT;
        const u32 hi = lo + DS_PAGE < DS_SPACE ? lo + DS_PAGE : DS_SPACE;
        std::memset(r.flags + lo, 0, hi - lo);
        r.page_listed[page] = 0;
    }
    r.page_count = 0;
    r.marked = 0;
}

// One more byte newly marked; 0 when that went past the budget (poisoned).
static int mark(u32 offset) {
    DsRecording &r = s_ds.rec;
    const u32 page = offset >> DS_PAGE_SHIFT;
    if (!r.page_listed[page]) {
        r.page_listed[page] = 1;
        r.pages[r.page_count++] = (u16)page;
    }
    if (++r.marked > (s_ds.budget ? s_ds.budget : DS_BUDGET)) {
        poison(POISON_BUDGET);
        return 0;
    }
    return 1;
}

// Marks the bytes of a read (each byte neither read nor written before, with
// its value before the call) or of a write (each byte not written before).
static void note(u32 addr, int count, u8 flag) {
    DsRecording &r = s_ds.rec;
    const u8 seen = flag == FLAG_READ ? (u8)(FLAG_READ | FLAG_WRITTEN) : FLAG_WRITTEN;
    for (int i = 0; i < count; i++) {
        u32 off;
        const AddrKind k = classify(addr + (u32)i, &off);
        if (k == ADDR_DEVICE) {
            poison(POISON_MMIO);
            return;
        }
        if (k != ADDR_MEMORY || (r.flags[off] & seen)) continue;
        r.flags[off] |= flag;
        if (flag == FLAG_READ) r.before[off] = memory_byte(off);
        if (!mark(off)) return;
    }
}

void ds_note_read(u32 addr, int count) {
    if (g_ds_recording) note(addr, count, FLAG_READ);
}

void ds_note_write(u32 addr, int count) {
    if (g_ds_recording) note(addr, count, FLAG_WRITTEN);
}

void ds_note_dma_write() {
    if (g_ds_recording) poison(POISON_DMA);
}

void ds_note_thread_switch() {
    if (g_ds_recording) poison(POISON_THREAD);
}

void ds_note_mmio() {
    if (g_ds_recording) poison(POISON_MMIO);
}

static int arm(CPUState *ctx, u32 function) {
    DsRecording &r = s_ds.rec;
    if (!r.flags) {
        r.flags = static_cast<u8 *>(std::calloc(DS_SPACE, 1));
        r.before = static_cast<u8 *>(std::malloc(DS_SPACE));
        if (!r.flags || !r.before) {
            std::free(r.flags);
            std::free(r.before);
            r.flags = r.before = nullptr;
            return 0;
        }
    }
    clear_touched();
    r.poisoned = 0;
    r.armed = 1;
    r.ctx = ctx;
    r.key = function;
    r.sp = ctx->gpr[29];
    r.ra = ctx->gpr[31];
    std::memcpy(r.args, &ctx->gpr[4], sizeof r.args);
    r.start_cycle = psx_get_cycle_count();
    s_ds.stats.captures_armed++;
    set_recording(1);
    return 1;
}

// ---- shards -------------------------------------------------------------------------

static std::vector<std::unique_ptr<DataShard>> &list_of(u32 function) { return s_ds.lists[(function >> 2) & 63]; }

static void result_regs_of(const CPUState *ctx, u32 *regs) {
    for (int i = 0; i < 15; i++) regs[i] = ctx->gpr[i + 1];
    regs[15] = ctx->gpr[24];
    regs[16] = ctx->gpr[25];
    regs[17] = ctx->hi;
    regs[18] = ctx->lo;
}

static void restore_result_regs(CPUState *ctx, const u32 *regs) {
    for (int i = 0; i < 15; i++) ctx->gpr[i + 1] = regs[i];
    ctx->gpr[24] = regs[15];
    ctx->gpr[25] = regs[16];
    ctx->hi = regs[17];
    ctx->lo = regs[18];
}

static void add_shard(std::unique_ptr<DataShard> shard) {
    list_of(shard->function).push_back(std::move(shard));
    s_ds.stats.shards++;
}

// A shard with the same function, read-byte checksum and arguments is held.
static bool held(const DataShard &s) {
    for (const std::unique_ptr<DataShard> &h : list_of(s.function))
        if (h->function == s.function && h->crc == s.crc && std::memcmp(h->args, s.args, sizeof s.args) == 0)
            return true;
    return false;
}

static std::string shard_path(u32 function, u32 crc) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", function, crc);
    return std::string(s_ds.store) + name;
}

static void put_ranges(BlockWriter &w, const std::vector<DsRange> &ranges) {
    for (const DsRange &r : ranges) {
        w.u32v(r.offset);
        w.u32v(r.length);
    }
}

// Writes the shard's file; one that cannot be written is skipped.
static void write_shard_file(const DataShard &s) {
    if (!s_ds.store[0]) return;
    const size_t size = DSS_HEADER + 8 * (s.reads.size() + s.writes.size()) + s.read_bytes.size() +
                        s.write_bytes.size();
    std::vector<u8> file(size);
    BlockWriter w{file.data()};
    w.u32v(DSS_MAGIC);
    w.u32v(s.function);
    w.u64v(s.cycles);
    w.u32v((u32)s.reads.size());
    w.u32v((u32)s.writes.size());
    w.u32v((u32)s.read_bytes.size());
    w.u32v((u32)s.write_bytes.size());
    for (u32 a : s.args) w.u32v(a);
    for (u32 r : s.regs) w.u32v(r);
    put_ranges(w, s.reads);
    if (!s.read_bytes.empty()) w.bytes(s.read_bytes.data(), (int)s.read_bytes.size());
    put_ranges(w, s.writes);
    if (!s.write_bytes.empty()) w.bytes(s.write_bytes.data(), (int)s.write_bytes.size());
    (void)atomic_write_file(shard_path(s.function, s.crc), file.data(), file.size());
}

// The runs of one flag over the touched pages, in first-touch order; a run
// that reaches the end of a page continues only into the page listed next
// when that one follows it in memory.
static void collect_runs(u8 flag, std::vector<DsRange> *ranges, std::vector<u8> *bytes, const u8 *values_from) {
    const DsRecording &r = s_ds.rec;
    u32 start = 0, length = 0;
    auto close = [&] {
        if (!length) return;
        ranges->push_back({start, length});
        for (u32 o = start; o < start + length; o++) bytes->push_back(values_from ? values_from[o] : memory_byte(o));
        length = 0;
    };
    for (u32 i = 0; i < r.page_count; i++) {
        const u32 page = r.pages[i];
        const u32 lo = page << DS_PAGE_SHIFT;
        const u32 hi = lo + DS_PAGE < DS_SPACE ? lo + DS_PAGE : DS_SPACE;
        for (u32 o = lo; o < hi; o++) {
            if (r.flags[o] & flag) {
                if (!length) start = o;
                length++;
            } else {
                close();
            }
        }
        if (i + 1 == r.page_count || r.pages[i + 1] != page + 1) close();
    }
    close();
}

static std::unique_ptr<DataShard> build_shard(const CPUState *ctx) {
    const DsRecording &r = s_ds.rec;
    auto s = std::make_unique<DataShard>();
    s->function = r.key;
    std::memcpy(s->args, r.args, sizeof s->args);
    collect_runs(FLAG_READ, &s->reads, &s->read_bytes, r.before);
    collect_runs(FLAG_WRITTEN, &s->writes, &s->write_bytes, nullptr);
    s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
    result_regs_of(ctx, s->regs);
    s->cycles = psx_get_cycle_count() - r.start_cycle;
    s->replays = 0;
    return s;
}

void psx_datashard_ret(CPUState *ctx) {
    DsRecording &r = s_ds.rec;
    if (!r.armed || r.ctx != ctx || ctx->gpr[29] != r.sp || ctx->gpr[31] != r.ra) return;
    r.armed = 0;
    set_recording(0);
    if (!r.poisoned) {
        std::unique_ptr<DataShard> s = build_shard(ctx);
        write_shard_file(*s);
        add_shard(std::move(s));
        s_ds.stats.captures_ok++;
    }
    clear_touched();
}

// ---- replay -------------------------------------------------------------------------

static bool inputs_match(const DataShard &s) {
    size_t k = 0;
    for (const DsRange &range : s.reads)
        for (u32 o = range.offset; o < range.offset + range.length; o++)
            if (memory_byte(o) != s.read_bytes[k++]) return false;
    return true;
}

static void replay(CPUState *ctx, DataShard &s) {
    size_t k = 0;
    for (const DsRange &range : s.writes)
        for (u32 o = range.offset; o < range.offset + range.length; o++) psx_write_byte(guest_address(o), s.write_bytes[k++]);
    for (const DsRange &range : s.writes)
        if (range.offset < PSX_RAM_SIZE) {
            const u32 end = range.offset + range.length;
            dirty_ram_mark_executable_range(range.offset, (end < PSX_RAM_SIZE ? end : PSX_RAM_SIZE) - range.offset);
        }
    restore_result_regs(ctx, s.regs);
    s.replays++;
    s_ds.stats.replays++;
    s_ds.stats.bytes_replayed += s.write_bytes.size();
    const u32 ra = ctx->gpr[31];
    for (u64 left = s.cycles; left;) {
        const u32 step = left > DS_REPLAY_STEP ? DS_REPLAY_STEP : (u32)left;
        psx_advance_cycles(step);
        psx_check_interrupts_at(ctx, ra);
        left -= step;
    }
    s_ds.stats.cyc_credited += s.cycles;
    ctx->pc = ra;
}

int psx_datashard_enter(CPUState *ctx, u32 function) {
    if (!s_ds.enabled || !ctx) return 0;
    s_ds.stats.enters++;
    s_ds.stats.last_key = function;
    DsRecording &r = s_ds.rec;
    if (r.armed) {
        // A call the recorded one makes is part of it; anything else spoils it.
        if (ctx != r.ctx || function == r.key) poison(POISON_STALE);
        return 0;
    }
    ds_load_key(function);
    std::vector<std::unique_ptr<DataShard>> &list = list_of(function);
    for (size_t i = list.size(); i-- > 0;) {
        DataShard &s = *list[i];
        if (s.function != function || std::memcmp(s.args, &ctx->gpr[4], sizeof s.args) != 0) continue;
        if (!inputs_match(s)) {
            s_ds.stats.verify_fail++;
            continue;
        }
        replay(ctx, s);
        return 1;
    }
    arm(ctx, function);
    return 0;
}

// ---- the store ------------------------------------------------------------------------

static bool read_ranges(BlockReader &rd, u32 count, u32 total, std::vector<DsRange> *out) {
    u64 sum = 0;
    out->resize(count);
    for (DsRange &range : *out) {
        range.offset = rd.u32v();
        range.length = rd.u32v();
        if (range.length == 0 || range.offset >= DS_SPACE || range.length > DS_SPACE - range.offset) return false;
        sum += range.length;
    }
    return sum == total;
}

// A shard from a file's bytes, or null when the file is not one of this
// function's shards or does not hold together.
static std::unique_ptr<DataShard> parse_shard(const std::string &file, u32 function) {
    if (file.size() < DSS_HEADER) return nullptr;
    const u8 *p = reinterpret_cast<const u8 *>(file.data());
    BlockReader rd{p};
    if (rd.u32v() != DSS_MAGIC || rd.u32v() != function) return nullptr;
    auto s = std::make_unique<DataShard>();
    s->function = function;
    s->cycles = rd.u64v();
    const u32 nr = rd.u32v(), nw = rd.u32v(), read_total = rd.u32v(), write_total = rd.u32v();
    // Every range holds at least one byte of the offset space: bounds first,
    // then the exact size, before anything is allocated.
    if (nr > DS_SPACE || nw > DS_SPACE || read_total > DS_SPACE || write_total > DS_SPACE) return nullptr;
    if (nr > read_total || nw > write_total) return nullptr;
    const u64 expect = DSS_HEADER + 8ull * nr + read_total + 8ull * nw + write_total;
    if (expect != file.size()) return nullptr;
    for (u32 &a : s->args) a = rd.u32v();
    for (u32 &r : s->regs) r = rd.u32v();
    if (!read_ranges(rd, nr, read_total, &s->reads)) return nullptr;
    s->read_bytes.resize(read_total);
    if (read_total) rd.bytes(s->read_bytes.data(), (int)read_total);
    if (!read_ranges(rd, nw, write_total, &s->writes)) return nullptr;
    s->write_bytes.resize(write_total);
    if (write_total) rd.bytes(s->write_bytes.data(), (int)write_total);
    s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
    s->replays = 0;
    return s;
}

int ds_load_key(u32 function) {
    for (int i = 0; i < s_ds.loaded_count; i++)
        if (s_ds.loaded_keys[i] == function) return 0;
    if (s_ds.loaded_count < DS_KEYS) s_ds.loaded_keys[s_ds.loaded_count++] = function;
    if (!s_ds.store[0]) return 0;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", function);
    std::error_code ec;
    std::filesystem::directory_iterator it(s_ds.store, ec), end;
    int added = 0;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 13 || name.compare(0, 9, prefix) != 0 || name.compare(name.size() - 4, 4, ".dss") != 0)
            continue;
        std::string bytes;
        if (!read_file_bounded(it->path().string(), &bytes, DSS_MAX_FILE)) continue;
        std::unique_ptr<DataShard> s = parse_shard(bytes, function);
        if (!s || held(*s)) continue;
        add_shard(std::move(s));
        added++;
    }
    return added;
}

void ds_init(const char *cache_root, const char *game_id) {
    if (!cache_root || !game_id) return;
    char dir[DS_DIR_MAX + 2];
    const int n = std::snprintf(dir, sizeof dir, "%s/%s/datashards", cache_root, game_id);
    if (n < 0 || (size_t)n > DS_DIR_MAX) return;
    std::memcpy(s_ds.store, dir, (size_t)n + 1);
    std::error_code ec;
    std::filesystem::create_directories(s_ds.store, ec);  // a store that cannot be made only loses files
}

const char *ds_store_dir() { return s_ds.store; }

// ---- switches and statistics ------------------------------------------------------------

void ds_set_enabled(int on) { s_ds.enabled = on ? 1 : 0; }

int ds_stats_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const DsStats &st = s_ds.stats;
    const int n = std::snprintf(
        buf, (size_t)size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
        "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
        "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_ds.enabled, (unsigned long long)st.enters, (unsigned long long)st.replays,
        (unsigned long long)st.captures_armed, (unsigned long long)st.captures_ok,
        (unsigned long long)st.captures_poisoned, (unsigned long long)st.verify_fail, st.shards,
        (unsigned long long)st.bytes_replayed, (unsigned long long)st.cyc_credited, g_ds_recording, st.last_key,
        st.last_poison_key, st.poison[POISON_MMIO], st.poison[POISON_DMA], st.poison[POISON_THREAD],
        st.poison[POISON_BUDGET], st.poison[POISON_STALE]);
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

// ---- test support ---------------------------------------------------------------------------

void ds_reset_for_tests() {
    DsRecording &r = s_ds.rec;
    if (r.flags) {
        std::memset(r.flags, 0, DS_SPACE);
        std::memset(r.page_listed, 0, sizeof r.page_listed);
    }
    u8 *flags = r.flags, *before = r.before;
    for (auto &list : s_ds.lists) list.clear();
    s_ds.enabled = 0;
    s_ds.store[0] = '\0';
    s_ds.loaded_count = 0;
    s_ds.budget = 0;
    s_ds.stats = DsStats{};
    r = DsRecording{};
    r.flags = flags;
    r.before = before;
    set_recording(0);
}

void ds_set_budget_for_tests(u32 bytes) { s_ds.budget = bytes; }
