// What a shard cache holds besides the libraries: a library's file name (the
// input up to its first NUL byte) and its ".ranges" manifest (the rest). A
// manifest that reads must hold only what the loader may use without further
// checks: entries with 1 to 16 ranges inside RAM, each entry inside one of its
// ranges, no entry address twice, the last entry structurally valid. One that
// does not read must leave nothing behind and say why.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "fuzz/fuzz_support.h"
#include "overlay/overlay_shard.h"

static void check_manifest(const char *text, size_t size) {
    ShardManifest m;
    std::string err;
    if (!overlay_manifest_parse(text, size, &m, &err)) {
        if (!m.entries.empty() || err.empty()) __builtin_trap();
        return;
    }
    if (m.entries.empty()) __builtin_trap();
    if (m.provenance < SHARD_PROVENANCE_UNKNOWN || m.provenance > SHARD_PROVENANCE_ORPHAN) __builtin_trap();
    std::unordered_set<u32> seen;
    for (const ShardManifestEntry &e : m.entries) {
        if (e.present != 1 || e.range_count < 1 || e.range_count > SHARD_MAX_RANGES) __builtin_trap();
        if ((e.entry & 0xE0000000u) != 0x80000000u || !seen.insert(e.entry & 0x1FFFFFFFu).second) __builtin_trap();
        bool holds_entry = false;
        for (int r = 0; r < e.range_count; r++) {
            const u32 start = e.range_start[r] & 0x1FFFFFFFu, len = e.range_len[r];
            if (len == 0 || start >= 0x200000u || len > 0x200000u - start) __builtin_trap();
            holds_entry = holds_entry || ((e.entry & 0x1FFFFFFFu) - start < len);
        }
        if (!holds_entry) __builtin_trap();
    }
    if (!man_structurally_valid(m.entries.back())) __builtin_trap();
}

static void check_name(const std::string &name) {
    u32 region = 0, crc = 0;
    const int accepted = psx_overlay_cache_name_parse(name.c_str(), &region, &crc);
    const size_t n = name.size();
    if (accepted && ((n != (size_t)OVERLAY_SHARD_NAME_LEN && n != (size_t)OVERLAY_SHARD_SHORT_NAME_LEN) ||
                     name.compare(n - 3, 3, k_overlay_library_suffix) != 0))
        __builtin_trap();
    if (overlay_shard_name_is_full(name.c_str()) && (!accepted || n != (size_t)OVERLAY_SHARD_NAME_LEN))
        __builtin_trap();
    const u32 address = overlay_shard_export_address(name.c_str());
    if (address && (n != 13 || name.compare(0, 5, "func_") != 0)) __builtin_trap();
    if (accepted) overlay_shard_sibling(name, ".ranges");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FuzzSplit parts = fuzz_split_at_nul(data, size);
    check_name(std::string((const char *)parts.first, parts.first_size));
    check_manifest((const char *)parts.second, parts.second_size);
    return 0;
}
