// Diagnostics of native shard dispatch: the ring of recent native calls, the
// hot-native table for the performance snapshot, the register fingerprint log
// and its file, the probe of one address on the covering path, and the JSON
// dumps of candidates and shadow-diff results the debug server serves.
//
// Emulation thread only (the debug server calls the getters inside its poll).
// Every dump writes into the caller's buffer, adds an element only while room
// for it and the closing brackets remains, and so always leaves whole JSON
// once the fixed head fits.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/env_switch.h"
#include "core/file_util.h"
#include "core/psx_cycles.h"
#include "devices/crc32.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_tables.h"

// Collects evidence about native shard calls while they run and turns it into text on request. The
// dispatcher feeds it: native_call pushes a ring record before the call and marks it on return,
// overlay_loader_call_native hands over register snapshots, and dispatch_covering opens the probe
// that later steps fill in and close. All of that lands in the one static s_dg, whose two large
// buffers are allocated on first use and dropped by the reset. The candidate and shadow dumps keep
// nothing here; they read the loader's tables and g_overlay_shadow at the moment of the call.
static constexpr u32 k_phys_mask = 0x1FFFFFFFu;
static constexpr int k_native_ring_size = 16384;
// Must stay a power of two, like k_hot_slots below: slots are picked with & (size - 1).
static constexpr int k_fp_ring_size = 65536;
static constexpr int k_hot_slots = 256;

struct NativeRingRecord {
    u32 address;
    u32 crc;
    u32 frame;
    u64 seq;  // 0: never written
    // Stays 0 while the call runs, and for good when an exception or a thread switch unwinds it,
    // since native_call then never reaches its return mark.
    int returned;
};

struct FingerprintEntry {
    u64 seq;
    u64 cycle;
    u32 address;
    // The CRCs allow two logs to be compared without the full register lists. They leave out r0,
    // which in[0] and out[0] still hold.
    u32 crc_in;
    u32 crc_out;
    i32 native;
    u32 in[34];  // r0..r31, HI, LO
    u32 out[34];
};

struct HotSlot {
    u32 address;
    u64 count;
};

// Counters and probe sentinels start at the values a reset restores, because the reset simply
// assigns a fresh DiagState.
static struct DiagState {
    std::vector<NativeRingRecord> ring;  // allocated at the first native call
    u64 ring_seq = 0;
    std::unique_ptr<FingerprintEntry[]> fp;  // allocated at the first entry
    u64 fp_total = 0;
    int hot_on = 0;
    HotSlot hot[k_hot_slots] = {};
    // The probe.
    u32 probe_addr = 0;
    u64 probe_hits = 0;
    u32 probe_found = 0;
    // -2: no lookup since the probe was set; -1: the lookup found no candidate; otherwise an index
    // into the candidate table.
    i32 probe_candidate = -2;
    i32 probe_nranges = -1;
    i32 probe_matched = -1;
    i32 probe_outcome = -1;
    i32 probe_containing = 0;
    bool probe_live = false;  // the current dispatch is the probed one
} s_dg;

// Frees both buffers, switches the hot table off and disarms the probe. A ring index held across a
// reset is out of range until the ring is allocated again.
void overlay_diag_reset() { s_dg = DiagState{}; }

// ---- the native ring and the hot table --------------------------------------------------------------

int overlay_native_ring_push(u32 address, u32 crc) {
    if (s_dg.ring.empty()) s_dg.ring.assign(k_native_ring_size, NativeRingRecord{});
    // Taken before ring_seq advances, so the record with seq s sits in slot (s - 1) % 16384: seq 1
    // in slot 0, seq 16385 in slot 0 again. Numbering from 1 leaves seq 0 free to mark an unused
    // slot.
    const int index = (int)(s_dg.ring_seq % k_native_ring_size);
    s_dg.ring[(size_t)index] = {address, crc, (u32)s_frame_count, ++s_dg.ring_seq, 0};
    return index;
}

void overlay_native_ring_returned(int index) {
    // The bounds test covers a ring emptied by a reset between push and return.
    if (index >= 0 && index < (int)s_dg.ring.size()) s_dg.ring[(size_t)index].returned = 1;
}

void overlay_hot_native_enable(int on) { s_dg.hot_on = on ? 1 : 0; }

void overlay_hot_native_note(u32 entry) {
    if (!s_dg.hot_on) return;
    // Direct-mapped, one entry per slot. The multiplier is odd and only the low 8 bits of the
    // product are kept, so entries 0x400 bytes apart share a slot, for example 0x10000 and
    // 0x10400. The newcomer takes the slot over and its count restarts at 1, so a count covers
    // only the time since the last takeover.
    HotSlot &h = s_dg.hot[((entry >> 2) * 0x9E3779B1u) & (k_hot_slots - 1)];
    if (h.address == entry) {
        h.count++;
    } else {
        h.address = entry;
        h.count = 1;
    }
}

// Reads and clears in one step, so each call reports the interval since the previous one. On equal
// counts the lower slot wins; with the table off or idle both results are 0.
void overlay_loader_take_hot_native(u32 *address, u64 *count) {
    u32 best_addr = 0;
    u64 best = 0;
    if (s_dg.hot_on) {
        for (HotSlot &h : s_dg.hot) {
            if (h.count > best) {
                best = h.count;
                best_addr = h.address;
            }
            // Only the count is cleared. The address stays, so the same entry goes on counting
            // from 0 in the next interval.
            h.count = 0;
        }
    }
    if (address) *address = best_addr;
    if (count) *count = best;
}

// ---- the fingerprint log --------------------------------------------------------------------------------

int overlay_fp_enabled() {
    // The environment is read once, at the first call; changing the variable later has no effect.
    static const int on = env_switch("PSX_OVERLAY_FP_LOG", 0);
    return on;
}

void overlay_regs_snap(OverlayRegsSnapshot *snapshot, const CPUState *ctx) {
    std::memcpy(snapshot->gpr, ctx->gpr, sizeof snapshot->gpr);
    snapshot->hi = ctx->hi;
    snapshot->lo = ctx->lo;
}

// CRC-32 of r1..r31, HI and LO as little-endian words.
static u32 regs_crc(const u32 *gpr, u32 hi, u32 lo) {
    // 31 registers plus HI and LO make 132 bytes: r1 at offset 0, r31 at 120, HI at 124, LO at
    // 128.
    u8 bytes[33 * 4];
    for (int r = 1; r < 32; r++) std::memcpy(bytes + 4 * (r - 1), &gpr[r], 4);
    std::memcpy(bytes + 31 * 4, &hi, 4);
    std::memcpy(bytes + 32 * 4, &lo, 4);
    return crc32_compute(bytes, sizeof bytes);
}

u32 overlay_regs_crc(const CPUState *ctx) { return regs_crc(ctx->gpr, ctx->hi, ctx->lo); }

// Called after the dispatch: the before side comes from the snapshot the caller took, the after
// side straight from ctx, so ctx must not change between the return and this call.
void overlay_fp_log(u32 address, const OverlayRegsSnapshot *before, const CPUState *ctx, int native) {
    // An entry takes 304 bytes and the whole log 19 MiB, which a session without logging never
    // allocates.
    if (!s_dg.fp) s_dg.fp = std::make_unique<FingerprintEntry[]>(k_fp_ring_size);
    // Numbered from 0, unlike the native ring: seq 65536 overwrites slot 0.
    const u64 seq = s_dg.fp_total++;
    FingerprintEntry &e = s_dg.fp[seq & (k_fp_ring_size - 1)];
    e.seq = seq;
    e.cycle = psx_get_cycle_count();
    e.address = address & k_phys_mask;
    e.native = native;
    std::memcpy(e.in, before->gpr, sizeof before->gpr);
    e.in[32] = before->hi;
    e.in[33] = before->lo;
    std::memcpy(e.out, ctx->gpr, sizeof ctx->gpr);
    e.out[32] = ctx->hi;
    e.out[33] = ctx->lo;
    e.crc_in = regs_crc(before->gpr, before->hi, before->lo);
    e.crc_out = regs_crc(ctx->gpr, ctx->hi, ctx->lo);
}

// The 34 registers as "0x%08X" strings separated by commas (the file holds
// millions of them: formatted by hand).
static void append_regs(std::string &out, const u32 *regs) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    // Each register takes 12 characters and all but the first a comma, 34 * 12 + 33 = 441 in all.
    // No terminator is written, so the append below passes the length.
    char text[34 * 13];
    char *p = text;
    for (int r = 0; r < 34; r++) {
        if (r) *p++ = ',';
        *p++ = '"';
        *p++ = '0';
        *p++ = 'x';
        // Highest digit first: shift 28 gives the top four bits, shift 0 the lowest.
        for (int shift = 28; shift >= 0; shift -= 4) *p++ = k_digits[(regs[r] >> shift) & 15];
        *p++ = '"';
    }
    out.append(text, (size_t)(p - text));
}

// Replaces the content of out with a JSON array, oldest entry first, and returns the number of
// entries. An empty log gives an empty array, and the loop then never touches the unallocated
// buffer.
u32 overlay_fp_render(std::string &out) {
    const u64 n = std::min<u64>(s_dg.fp_total, k_fp_ring_size);
    out.clear();
    out.push_back('[');
    // An estimate to avoid repeated growth: the two register lists alone take 882 bytes per entry.
    // The string still grows if an entry needs more.
    out.reserve((size_t)n * 1024 + 8);
    char head[256];
    for (u64 k = 0; k < n; k++) {
        // With 70000 entries logged, n is 65536 and k = 0 selects seq 4464, the oldest one not yet
        // overwritten.
        const FingerprintEntry &e = s_dg.fp[(s_dg.fp_total - n + k) & (k_fp_ring_size - 1)];
        std::snprintf(head, sizeof head,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                      "\"native\":%d,\"in_regs\":[",
                      k ? ",\n" : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.address, e.crc_in,
                      e.crc_out, e.native);
        out += head;
        append_regs(out, e.in);
        out += "],\"out_regs\":[";
        append_regs(out, e.out);
        out += "]}";
    }
    out += "]\n";
    return (u32)n;
}

// Returns the number of entries written, at most 65536, so 0xFFFFFFFF can only mean failure. An
// empty log still writes a file and returns 0.
u32 overlay_loader_write_fp_file(const char *path) {
    std::string out;
    const u32 n = overlay_fp_render(out);
    std::string err;
    if (!path || !atomic_write_file(path, out.data(), out.size(), &err)) {
        overlay_loader_log("fingerprint file not written: %s", path ? err.c_str() : "no path");
        return 0xFFFFFFFFu;
    }
    return n;
}

// ---- the probe --------------------------------------------------------------------------------------------

void overlay_loader_cps_probe_set(u32 address) {
    // Stored masked because overlay_probe_begin compares it with a physical address: 0x80012340
    // becomes 0x00012340. A result of 0 leaves the probe off.
    s_dg.probe_addr = address & k_phys_mask;
    s_dg.probe_hits = 0;
    s_dg.probe_found = 0;
    s_dg.probe_candidate = -2;
    s_dg.probe_nranges = -1;
    s_dg.probe_matched = -1;
    s_dg.probe_outcome = -1;
    s_dg.probe_containing = 0;
    s_dg.probe_live = false;
}

void overlay_loader_cps_probe_get(u32 *address, u64 *count, u32 *found, i32 *candidate, i32 *nranges, i32 *matched,
                                  i32 *outcome, i32 *containing) {
    if (address) *address = s_dg.probe_addr;
    if (count) *count = s_dg.probe_hits;
    if (found) *found = s_dg.probe_found;
    if (candidate) *candidate = s_dg.probe_candidate;
    if (nranges) *nranges = s_dg.probe_nranges;
    if (matched) *matched = s_dg.probe_matched;
    if (outcome) *outcome = s_dg.probe_outcome;
    if (containing) *containing = s_dg.probe_containing;
}

// Runs at the start of each covering dispatch, also to clear probe_live for other addresses, so
// that their later steps cannot write into the probe's results. Dispatches served by an exact
// entry do not come here and are not counted as hits.
bool overlay_probe_begin(u32 phys) {
    s_dg.probe_live = s_dg.probe_addr != 0 && phys == s_dg.probe_addr;
    if (s_dg.probe_live) s_dg.probe_hits++;
    return s_dg.probe_live;
}

static bool ranges_hold(const ShardCandidate &c, u32 phys) {
    // The start is tested first because the subtraction is unsigned; comparing the distance with
    // the length also avoids forming start + length, which could wrap. A range at 0x1000 of length
    // 0x20 holds 0x101F but not 0x1020.
    for (int r = 0; r < c.range_count; r++)
        if (phys >= c.range_start[r] && phys - c.range_start[r] < c.range_len[r]) return true;
    return false;
}

void overlay_probe_lookup(u32 phys, i32 candidate) {
    const OverlayTables &t = g_overlay_tables;
    s_dg.probe_candidate = candidate;
    i32 containing = 0;
    // Counts candidates whose bytes no longer match as well. A positive count with candidate -1
    // therefore means that code covers the address, but each such candidate failed the entry or
    // validation test in covers().
    for (const ShardCandidate &c : t.cand) containing += c.state != SHARD_STATE_BLACKLISTED && ranges_hold(c, phys);
    s_dg.probe_containing = containing;
    // A miss leaves found and nranges from the last successful lookup, so they are to be read
    // together with probe_candidate.
    if (candidate >= 0) {
        s_dg.probe_found = t.cand[(size_t)candidate].entry;
        s_dg.probe_nranges = t.cand[(size_t)candidate].range_count;
    }
}

void overlay_probe_matched(bool valid) {
    if (s_dg.probe_live) s_dg.probe_matched = valid ? 1 : 0;
}

void overlay_probe_outcome(int outcome) {
    if (!s_dg.probe_live) return;
    s_dg.probe_outcome = outcome;
    // The first outcome closes the probe. run() reports its outcome before entering the shard, so
    // dispatches nested inside that call cannot overwrite it.
    s_dg.probe_live = false;
}

// ---- candidates -------------------------------------------------------------------------------------------

u32 overlay_cand_live_crc(const ShardCandidate &c) {
    return c.range_count > 0 ? overlay_ranges_crc(c.range_start, c.range_len, c.range_count) : 0;
}

// The same sum validate() compares with validated_gen. In the dumps, equal val_gen and gen on a
// valid candidate mean that the next validation takes the fast path without hashing.
u32 overlay_cand_gen_sum(const ShardCandidate &c) {
    return overlay_ranges_gen_sum(c.range_start, c.range_len, c.range_count);
}

// The dumps' fixed-size records are at most a few hundred bytes: one is
// written only while more than `room` bytes are left, which keeps space for
// the closing brackets.
static bool room_left(const JsonOut &o, size_t room) { return o.cap > o.len && o.cap - o.len > room; }

int overlay_loader_dump_candidates(char *buf, int size) {
    JsonOut o;
    json_init(&o, buf, size > 0 ? (size_t)size : 0);
    json_rawf(&o, "[");
    int n = 0;
    for (const ShardCandidate &c : g_overlay_tables.cand) {
        // Tested before the CRC, so no RAM is hashed for a record that would not fit. A full
        // buffer ends the list early, without a mark in the output.
        if (!room_left(o, 160)) break;
        // Hashes guest RAM as it is now and leaves the candidate's state alone. A match can appear
        // beside a state that is not valid, since validate() also requires
        // ranges_delay_slots_hashed and may not have run since the bytes came back.
        const u32 live = overlay_cand_live_crc(c);
        json_rawf(&o,
                  "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                  "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                  n++ ? "," : "", c.entry, c.state, c.range_count, c.expected_crc, live, live == c.expected_crc,
                  (u32)c.validated_gen, overlay_cand_gen_sum(c), c.owner, c.diff_passes);
    }
    json_rawf(&o, "]");
    return (int)o.len;
}

int overlay_loader_dump_candidates_at(u32 address, char *buf, int size) {
    JsonOut o;
    json_init(&o, buf, size > 0 ? (size_t)size : 0);
    json_rawf(&o, "[");
    const OverlayTables &t = g_overlay_tables;
    address &= k_phys_mask;
    int n = 0;
    // Scans the whole table instead of following the entry chain, so candidates of any state are
    // listed. The index printed is the number the probe reports as its candidate.
    for (size_t i = 0; i < t.cand.size(); i++) {
        const ShardCandidate &c = t.cand[i];
        if (c.entry != address) continue;
        if (!room_left(o, 200)) break;  // a record takes up to 189 bytes
        const u32 live = overlay_cand_live_crc(c);
        // device_touch carries the diverged flag, which the shadow diff sets and which keeps run()
        // from calling the candidate natively.
        json_rawf(&o,
                  "%s{\"index\":%d,\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
                  "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
                  "\"device_touch\":%d}",
                  n++ ? "," : "", (int)i, c.entry, c.state, c.range_count, c.expected_crc, live,
                  live == c.expected_crc, (u32)c.validated_gen, overlay_cand_gen_sum(c), c.owner, c.diff_passes,
                  c.diverged);
    }
    json_rawf(&o, "]");
    return (int)o.len;
}

int overlay_loader_dump_native_ring(char *buf, int size) {
    JsonOut o;
    json_init(&o, buf, size > 0 ? (size_t)size : 0);
    const OverlayTables &t = g_overlay_tables;
    json_rawf(&o, "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
              overlay_loader_get_native_exec(), (unsigned long long)t.native_calls,
              (unsigned long long)t.would_run_native, overlay_loader_native_inprogress());
    for (int k = 0; k < k_native_ring_size && !s_dg.ring.empty(); k++) {
        // Walks back from the newest record: with ring_seq 3 the slots are 2, 1, 0, then 16383,
        // whose seq 0 ends the loop. The unsigned wrap past zero still lands inside the ring
        // because 2^64 is a multiple of its size.
        const NativeRingRecord &r = s_dg.ring[(size_t)((s_dg.ring_seq - 1 - (u64)k) % k_native_ring_size)];
        if (r.seq == 0 || k >= (int)std::min<u64>(s_dg.ring_seq, k_native_ring_size) || !room_left(o, 140)) break;
        json_rawf(&o, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                  k ? "," : "", r.address, r.crc, r.frame, (unsigned long long)r.seq, r.returned);
    }
    json_rawf(&o, "]}");
    return (int)o.len;
}

// ---- shadow results -----------------------------------------------------------------------------------------

void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *last_addr) {
    const OverlayShadowState &sh = g_overlay_shadow;
    if (calls) *calls = sh.calls;
    if (divergences) *divergences = sh.divergences;
    // This is the entry of the first divergence captured, which later ones do not replace; 0 when
    // there is none.
    if (last_addr) *last_addr = sh.first.captured ? sh.first.entry : 0;
}

int overlay_loader_dump_shadow(char *buf, int size) {
    JsonOut o;
    json_init(&o, buf, size > 0 ? (size_t)size : 0);
    const OverlayShadowState &sh = g_overlay_shadow;
    json_rawf(&o,
              "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
              "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
              "\"records\":[",
              sh.diff_mode, (unsigned long long)sh.calls, (unsigned long long)sh.divergences,
              (unsigned long long)sh.skipped_device, (unsigned long long)g_overlay_tables.diff_gated, sh.in_shadow,
              overlay_loader_get_native_exec(), sh.escapes, sh.escapes_native);
    int n = 0;
    // note_divergence stores at most 512 records and 16 per entry, so the divergences figure can
    // exceed the records listed. A reg of -1 marks a difference outside the general registers.
    for (const ShadowDivergence &d : sh.records) {
        if (!room_left(o, 560)) break;  // a record takes up to about 540 bytes
        json_rawf(&o,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                  "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                  "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                  "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                  "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                  n++ ? "," : "", (unsigned long long)d.seq, d.entry, d.kind, d.index, d.reg, d.native_value,
                  d.interp_value, d.hi_differed, d.lo_differed, (long long)d.ram_offset, d.ram_native, d.ram_interp,
                  (unsigned long long)d.cycles_native, (unsigned long long)d.cycles_interp, d.trace_ops,
                  d.replay_ops, d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
    }
    json_rawf(&o, "]}");
    return (int)o.len;
}

// Lists only the general registers that differ in the first captured divergence, while HI and LO
// are printed even when equal.
int overlay_loader_dump_shadow_detail(char *buf, int size) {
    JsonOut o;
    json_init(&o, buf, size > 0 ? (size_t)size : 0);
    const ShadowFirstDivergence &f = g_overlay_shadow.first;
    json_rawf(&o, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", f.captured, f.entry);
    int n = 0;
    for (int r = 0; r < 32; r++) {
        if (f.native[r] == f.interp[r]) continue;
        // The reserve must hold one record, about 65 bytes, and the HI and LO tail of 104 bytes
        // that follows the loop.
        if (!room_left(o, 200)) break;
        json_rawf(&o, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", n++ ? "," : "", r,
                  k_psx_gpr_names[r], f.native[r], f.interp[r]);
    }
    json_rawf(&o, "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":"
                  "\"0x%08X\"}}",
              f.native[32], f.interp[32], f.native[33], f.interp[33]);
    return (int)o.len;
}
