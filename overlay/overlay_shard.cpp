// The shard contract: names, manifests, the residency marker and the guest RAM
// range checks. Every function here is pure over its arguments and guest RAM;
// the loader calls them on the emulation thread, the parsers also on the
// autocompile prepare thread.
#include "overlay/overlay_shard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "config/config_loader.h"
#include "core/dirty_ram.h"
#include "core/file_util.h"
#include "core/memory.h"
#include "devices/crc32.h"

// Supplies the tests that tie a shard on disk to code in guest RAM. Names and manifest records go
// through strict hex parsers; overlay_manifest_read hands its text to overlay_manifest_parse,
// which feeds manifest_line one line at a time and then tests the collected entries as a whole.
// The start and length arrays of such an entry have the form the RAM functions take to compute a
// CRC, add up page generations and examine branch delay slots. Those functions reduce each start
// to a physical address first.
static constexpr u32 k_ram_size = 0x200000u;
// Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340.
static constexpr u32 k_phys_mask = 0x1FFFFFFFu;

// ---- names --------------------------------------------------------------------------

std::string overlay_codegen_dir_name() {
    // The "cg" start has to stay: psx_overlay_posix_find_other_cache_tag recognises sibling
    // directories by it. Version 7 with hash 0xABCD gives "cg7_0000abcd".
    char buf[32];
    std::snprintf(buf, sizeof buf, "cg%d_%08x", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH);
    return buf;
}

// The name ends in ".ok", so a scan for "*_*.so" passes over the marker even though it lies beside
// shards and holds an underscore.
std::string overlay_abi_marker_name() {
    char buf[32];
    std::snprintf(buf, sizeof buf, ".abi_%08x.ok", OVERLAY_ABI);
    return buf;
}

// Reads exactly eight digits and doesn't look for a terminator; callers establish the length
// first. out is written only on success.
static int hex8(const char *p, u32 *out) {
    u32 v = 0;
    for (int i = 0; i < 8; i++) {
        const int d = TolvaneV4::hex_digit(p[i]);
        if (d < 0) return 0;
        v = v << 4 | (u32)d;
    }
    *out = v;
    return 1;
}

int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *crc) {
    if (!name) return 0;
    // Looks at most one byte past the longest valid name, so an overlong string is rejected
    // without being walked to its end.
    const size_t n = strnlen(name, OVERLAY_SHARD_NAME_LEN + 1);
    if (n != (size_t)OVERLAY_SHARD_NAME_LEN && n != (size_t)OVERLAY_SHARD_SHORT_NAME_LEN) return 0;
    const size_t suffix = std::strlen(k_overlay_library_suffix);
    if (std::memcmp(name + n - suffix, k_overlay_library_suffix, suffix) != 0) return 0;
    if (name[8] != '_') return 0;
    u32 r, c, p;
    if (!hex8(name, &r) || !hex8(name + 9, &c)) return 0;
    // The long form carries a third hex field, which must be well formed but isn't reported to the
    // caller.
    if (n == (size_t)OVERLAY_SHARD_NAME_LEN && (name[17] != '_' || !hex8(name + 18, &p))) return 0;
    if (region) *region = r;
    if (crc) *crc = c;
    return 1;
}

// The parser accepts both lengths, so the length alone tells the three-field form from the
// two-field one. The parse comes first because it also rejects null before strlen runs.
int overlay_shard_name_is_full(const char *name) {
    return psx_overlay_cache_name_parse(name, nullptr, nullptr) && std::strlen(name) == (size_t)OVERLAY_SHARD_NAME_LEN;
}

// Swaps the library suffix for another, giving the companion file of the same stem; a path without
// the library suffix just gets the new one appended.
std::string overlay_shard_sibling(const std::string &library_path, const char *suffix) {
    const std::string so = k_overlay_library_suffix;
    if (library_path.size() >= so.size() && library_path.compare(library_path.size() - so.size(), so.size(), so) == 0)
        return library_path.substr(0, library_path.size() - so.size()) + suffix;
    return library_path + suffix;
}

u32 overlay_shard_export_address(const char *name) {
    u32 v = 0;
    // "func_" plus eight digits makes 13 characters, so "func_80012340" yields 0x80012340 while a
    // longer name such as "func_80012340_x" yields 0, the answer for anything that isn't an
    // address export.
    if (!name || strnlen(name, 14) != 13 || std::strncmp(name, "func_", 5) != 0 || !hex8(name + 5, &v)) return 0;
    return v;
}

// ---- manifests ----------------------------------------------------------------------

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// One hex field of 1 to max_digits digits after optional blanks, ended by a
// blank or the end of the line.
static bool hex_field(const char *&p, const char *end, int max_digits, u64 *out) {
    while (p < end && is_blank(*p)) p++;
    int digits = 0;
    u64 v = 0;
    for (int d; p < end && (d = TolvaneV4::hex_digit(*p)) >= 0; p++) {
        // Leading zeros count as digits too. The limit of 16 keeps the shift within 64 bits, and
        // the limit of 8 lets callers narrow the value to u32 without loss.
        if (++digits > max_digits) return false;
        v = v << 4 | (u64)d;
    }
    if (digits == 0 || (p < end && !is_blank(*p))) return false;
    *out = v;
    return true;
}

// Lets a record end in blanks but not in further text, so an extra field is an error instead of
// being dropped.
static bool only_blanks(const char *p, const char *end) {
    for (; p < end; p++)
        if (!is_blank(*p)) return false;
    return true;
}

static const char k_provenance_prefix[] = "# tolvane overlay provenance ";

// State that outlives a single line: the counters expose repeated P and provenance lines, and out
// collects the entries.
struct ManifestParse {
    ShardManifest *out;
    int pair_lines = 0;
    int provenance_lines = 0;
};

// One line without its LF (and without a CR before it). Returns an empty string
// when the line is fine, else what is wrong with it.
static const char *manifest_line(ManifestParse &m, const char *line, size_t n) {
    if (n > (size_t)SHARD_MANIFEST_LINE_MAX) return "line longer than 128 characters";
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)line[i];
        if (c == 0) return "NUL byte";
        if (c >= 0x80) return "byte of 0x80 or above";
    }
    const size_t prefix = sizeof k_provenance_prefix - 1;
    if (n > 30 && std::memcmp(line, k_provenance_prefix, prefix) == 0) {
        const std::string rest(line + prefix, n - prefix);
        int value = rest == "hosted-v1" ? SHARD_PROVENANCE_HOSTED
                    : rest == "orphan-v1" ? SHARD_PROVENANCE_ORPHAN
                                          : SHARD_PROVENANCE_UNKNOWN;
        // A repeated provenance line makes the result unknown even when both agree, but doesn't
        // fail the manifest. A second P record, by contrast, does.
        if (++m.provenance_lines > 1) value = SHARD_PROVENANCE_UNKNOWN;
        m.out->provenance = value;
        return "";
    }
    const char *p = line, *end = line + n;
    while (p < end && is_blank(*p)) p++;
    // A record is a lone F, P or R followed by a blank or the line's end. Other lines, such as
    // comments or "Foo", are accepted and ignored.
    if (p == end || (*p != 'F' && *p != 'P' && *p != 'R') || (p + 1 < end && !is_blank(p[1]))) return "";
    const char kind = *p++;
    u64 a = 0, b = 0;
    if (kind == 'P') {
        if (!hex_field(p, end, 16, &a)) return "bad pair tag field";
        if (!only_blanks(p, end)) return "text after the last field";
        if (++m.pair_lines > 1) return "second P record";
        m.out->has_pair = 1;
        m.out->pair = a;
        return "";
    }
    if (!hex_field(p, end, 8, &a) || !hex_field(p, end, 8, &b)) return "bad hex field";
    if (!only_blanks(p, end)) return "text after the last field";
    std::vector<ShardManifestEntry> &entries = m.out->entries;
    if (kind == 'F') {
        if (entries.empty()) entries.reserve(1024);
        ShardManifestEntry e{};
        // Entries are stored in one segment whatever the manifest used: 0xA0012340 becomes
        // 0x80012340. Range starts further down keep their bits as written.
        e.entry = ((u32)a & k_phys_mask) | 0x80000000u;
        e.crc = (u32)b;
        e.present = 1;
        entries.push_back(e);
        return "";
    }
    if (entries.empty()) return "";  // a range before any function is ignored
    // An R line belongs to the latest F line, so record order carries meaning.
    ShardManifestEntry &e = entries.back();
    if (b == 0) return "zero range length";
    // Checked before the write below, since range_start and range_len are indexed by the count.
    if (e.range_count >= SHARD_MAX_RANGES) return "more than 16 ranges";
    e.range_start[e.range_count] = (u32)a;
    e.range_len[e.range_count] = (u32)b;
    e.range_count++;
    return "";
}

// Clears the result so that entries gathered before the bad line never reach the caller, and
// returns 0 so callers can return it directly.
static int manifest_fail(ShardManifest *out, std::string *err, const std::string &why) {
    *out = ShardManifest{};
    if (err) *err = why;
    return 0;
}

// Whole-manifest tests of one entry; empty when it passes.
static std::string entry_problem(const ShardManifestEntry &e) {
    char buf[96];
    if (e.range_count < 1) {
        std::snprintf(buf, sizeof buf, "entry 0x%08X has no range", e.entry);
        return buf;
    }
    const u32 entry = e.entry & k_phys_mask;
    bool inside = false;
    for (int i = 0; i < e.range_count; i++) {
        const u32 start = e.range_start[i] & k_phys_mask;
        // The mask tests the physical bits above 2 MiB. Being evaluated first, it keeps the
        // subtraction from wrapping: a start of 0x1FFFF0 leaves room for 0x10 bytes, so a length
        // of 0x20 is refused.
        if ((e.range_start[i] & 0x1FE00000u) != 0 || e.range_len[i] > k_ram_size - start) {
            std::snprintf(buf, sizeof buf, "entry 0x%08X: range 0x%08X+0x%X lies outside RAM", e.entry,
                          e.range_start[i], e.range_len[i]);
            return buf;
        }
        // Comparing the offset with the length avoids forming start + length.
        if (entry >= start && entry - start < e.range_len[i]) inside = true;
    }
    if (!inside) {
        std::snprintf(buf, sizeof buf, "entry 0x%08X lies outside its ranges", e.entry);
        return buf;
    }
    return "";
}

int overlay_manifest_parse(const char *text, size_t size, ShardManifest *out, std::string *err) {
    *out = ShardManifest{};
    ManifestParse m{out};
    size_t pos = 0;
    for (int line_no = 1; pos < size; line_no++) {
        const char *lf = (const char *)std::memchr(text + pos, '\n', size - pos);
        size_t n = lf ? (size_t)(lf - (text + pos)) : size - pos;
        const size_t next = lf ? pos + n + 1 : size;
        // CR is stripped only in front of an LF. On an unterminated last line it stays, where
        // records treat it as a blank but a provenance value no longer matches.
        if (lf && n > 0 && text[pos + n - 1] == '\r') n--;
        const char *why = manifest_line(m, text + pos, n);
        if (*why) return manifest_fail(out, err, "line " + std::to_string(line_no) + ": " + why);
        pos = next;
    }
    if (out->entries.empty()) return manifest_fail(out, err, "no F record");
    // Duplicates are found by physical address, so the same function listed through two segments
    // counts as one entry appearing twice.
    std::unordered_set<u32> seen;
    seen.reserve(out->entries.size());
    for (const ShardManifestEntry &e : out->entries) {
        const std::string why = entry_problem(e);
        if (!why.empty()) return manifest_fail(out, err, why);
        if (!seen.insert(e.entry & k_phys_mask).second) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "entry 0x%08X appears twice", e.entry);
            return manifest_fail(out, err, buf);
        }
    }
    if (!man_structurally_valid(out->entries.back())) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "entry 0x%08X fails the structural test", out->entries.back().entry);
        return manifest_fail(out, err, buf);
    }
    return 1;
}

int overlay_manifest_read(const std::string &path, ShardManifest *out, std::string *err) {
    std::string text;
    if (!read_file_bounded(path, &text, SHARD_MANIFEST_MAX_BYTES, err)) {
        *out = ShardManifest{};
        return 0;
    }
    // The reason is collected locally so the path can be put in front of it; a read failure keeps
    // the message of read_file_bounded.
    std::string why;
    if (overlay_manifest_parse(text.data(), text.size(), out, &why)) return 1;
    if (err) *err = path + ": " + why;
    return 0;
}

int man_structurally_valid(const ShardManifestEntry &e) {
    if (!e.present || e.range_count < 1 || e.range_count > SHARD_MAX_RANGES) return 0;
    // One mask tests both range and alignment: the entry must be a multiple of 4 from 0x80000000
    // to 0x801FFFFC.
    if ((e.entry & 0xFFE00003u) != 0x80000000u) return 0;
    bool holds_entry = false;
    for (int i = 0; i < e.range_count; i++) {
        const u32 s = e.range_start[i], len = e.range_len[i];
        if (s < 0x80000000u || s >= 0x80200000u) return 0;
        // The last test bounds s + len by 0x80200000, so the 32-bit sums in the overlap test can't
        // wrap.
        if ((s & 3) || (len & 3) || len < 4 || len > 0x80200000u - s) return 0;
        // Ranges are half-open, so neighbours may touch: 0x80010000+0x100 and 0x80010100+0x40
        // don't overlap.
        for (int j = 0; j < i; j++)
            if (s < e.range_start[j] + e.range_len[j] && e.range_start[j] < s + len) return 0;
        // The whole four-byte instruction at the entry has to lie in one range, not just its first
        // byte.
        if (s <= e.entry && (u64)e.entry + 4 <= (u64)s + len) holds_entry = true;
    }
    return holds_entry ? 1 : 0;
}

int overlay_resident_marker_present(const std::string &path) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
    // before fstat can rule it out.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    char buf[255];
    ssize_t got = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // read may return less than asked, so it repeats until the buffer is full or the file
        // ends. The marker text counts only within the first 255 bytes.
        while (got < (ssize_t)sizeof buf) {
            const ssize_t n = read(fd, buf + got, sizeof buf - (size_t)got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
    }
    close(fd);
    const size_t text = std::strlen(k_overlay_resident_text);
    return got > 0 && memmem(buf, (size_t)got, k_overlay_resident_text, text) != nullptr;
}

// ---- guest RAM ranges ---------------------------------------------------------------------

static bool range_in_ram(u32 start, u32 len) { return start < k_ram_size && len <= k_ram_size - start; }

// Runs one CRC through the ranges in the order given, so reordering them generally changes the
// result. A range outside RAM discards the partial value and gives 0; an empty list also gives 0,
// the complement of the initial value.
u32 overlay_ranges_crc(const u32 *start, const u32 *len, int count) {
    const u8 *ram = memory_get_ram_ptr();
    u32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < count; i++) {
        const u32 s = start[i] & k_phys_mask;
        if (!range_in_ram(s, len[i])) return 0;
        crc = crc32_update(crc, ram + s, len[i]);
    }
    return ~crc;
}

u32 overlay_ranges_gen_sum(const u32 *start, const u32 *len, int count) {
    // The sum wraps modulo 2^32, so it suits an equality test against an earlier sum over the same
    // ranges, not an ordering.
    u32 sum = 0;
    for (int i = 0; i < count; i++) sum += overlay_watch_pagegen_sum(start[i] & k_phys_mask, len[i]);
    return sum;
}

// memcpy avoids an unaligned or wrongly typed access and reads in host byte order. The caller must
// ensure that a + 4 stays within RAM.
static u32 ram_word(const u8 *ram, u32 a) {
    u32 w;
    std::memcpy(&w, ram + a, 4);
    return w;
}

static bool is_jr_jalr(u32 w) { return (w >> 26) == 0 && ((w & 63) == 8 || (w & 63) == 9); }
// Coprocessor opcodes 16 to 19 with 8 in the rs field are the branches on a coprocessor condition.
static bool is_cop_branch(u32 w) { return (w >> 26) >= 16 && (w >> 26) <= 19 && ((w >> 21) & 31) == 8; }

// Returns 1 when each accepted branch or jump in the ranges has its delay slot inside them too. A
// slot outside would run with the branch yet be missed by a CRC over the same ranges.
int ranges_delay_slots_hashed(const u32 *start, const u32 *len, int count) {
    // All ranges are validated before any word is read, because the slot search below also uses
    // ranges the scan hasn't reached.
    for (int i = 0; i < count; i++) {
        const u32 s = start[i] & k_phys_mask;
        if ((s & 3) || (len[i] & 3) || len[i] < 4 || !range_in_ram(s, len[i])) return 0;
    }
    const u8 *ram = memory_get_ram_ptr();
    for (int i = 0; i < count; i++) {
        const u32 s = start[i] & k_phys_mask;
        for (u32 a = s; a < s + len[i]; a += 4) {
            const u32 w = ram_word(ram, a);
            const u32 op = w >> 26, rt = (w >> 16) & 31;
            if (op >= 24) continue;
            // Opcodes 20 to 23 are the branch-likely forms; they and coprocessor branches fail the
            // whole list.
            if ((op >= 20 && op <= 23) || is_cop_branch(w)) return 0;
            // Under opcode 1 only BLTZ, BGEZ, BLTZAL and BGEZAL (rt 0, 1, 16, 17) are accepted.
            if (op == 1 && rt != 0 && rt != 1 && rt != 16 && rt != 17) return 0;
            if (!(op >= 1 && op <= 7) && !is_jr_jalr(w)) continue;
            const u32 slot = a + 4;
            bool held = false;
            // The slot may sit in another range: a jump at 0x100FC, the last word of
            // 0x10000+0x100, needs a range that covers 0x10100 to 0x10103.
            for (int j = 0; j < count && !held; j++) {
                const u32 sj = start[j] & k_phys_mask;
                held = slot >= sj && slot + 4 <= sj + len[j];
            }
            if (!held || slot + 4 > k_ram_size) return 0;
            const u32 d = ram_word(ram, slot), dop = d >> 26;
            // A branch or jump in a delay slot is refused as well, so each accepted slot holds an
            // instruction that doesn't itself redirect control this way.
            if ((dop >= 1 && dop <= 7) || (dop >= 20 && dop <= 23) || is_jr_jalr(d) || is_cop_branch(d)) return 0;
        }
    }
    return 1;
}
