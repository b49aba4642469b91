// The shard contract on disk and in guest RAM: how shard files are named and
// placed in the cache, the ".ranges" manifest beside each library, the
// residency marker, and the checks over the guest RAM ranges a shard function
// was compiled from (the structural test, the range CRC and the delay-slot rule).
//
// Pure functions over their arguments and guest RAM (read through
// memory_get_ram_ptr, without timing or hooks); no module state. Manifests and
// names are outside input: every line, field and range is checked before use.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

// ---- cache layout -------------------------------------------------------------------

// Root/<game id>/{gcc,tcc}/<arch>/cg<version>_<hash> holds the shards of one backend.
inline constexpr const char *k_overlay_arch_tag = "linux-x64";
inline constexpr const char *k_overlay_library_suffix = ".so";  // compared exactly
inline constexpr int OVERLAY_CODEGEN_VERSION = 6;
inline constexpr u32 OVERLAY_CODEGEN_HASH = 0x8545e3a3u;
inline constexpr u32 OVERLAY_ABI = 0x10u;
// RRRRRRRR_CCCCCCCC_PPPPPPPP.so, and the two-field form only the parser takes.
inline constexpr int OVERLAY_SHARD_NAME_LEN = 29;
inline constexpr int OVERLAY_SHARD_SHORT_NAME_LEN = 20;
inline constexpr const char *k_overlay_resident_text = "tolvane bios resident shard v1";

// "cg6_8545e3a3": the codegen directory name of this runtime.
std::string overlay_codegen_dir_name();
// The ABI marker's file name, ".abi_00000010.ok".
std::string overlay_abi_marker_name();
// 1 for an accepted library name (either form), with the region base and the
// CRC field; either out-pointer may be null.
int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *crc);
// 1 when name is accepted and has the three-field form the cache scan takes.
int overlay_shard_name_is_full(const char *name);
// The path of a library's manifest or marker: its ".so" replaced by suffix.
std::string overlay_shard_sibling(const std::string &library_path, const char *suffix);
// The guest address an export named "func_" and eight hex digits stands for;
// 0 for any other name.
u32 overlay_shard_export_address(const char *name);

// ---- manifests ----------------------------------------------------------------------

inline constexpr int SHARD_MAX_RANGES = 16;
inline constexpr int SHARD_MANIFEST_LINE_MAX = 128;
inline constexpr size_t SHARD_MANIFEST_MAX_BYTES = 16u << 20;

// One "F" record with its "R" ranges. The entry address is in KSEG0 form.
struct ShardManifestEntry {
    u32 entry;
    u32 crc;
    u32 present;
    u32 range_start[SHARD_MAX_RANGES];
    u32 range_len[SHARD_MAX_RANGES];
    i32 range_count;
};

// Provenance line values.
enum : int {
    SHARD_PROVENANCE_UNKNOWN = -1,
    SHARD_PROVENANCE_NONE = 0,
    SHARD_PROVENANCE_HOSTED = 1,
    SHARD_PROVENANCE_ORPHAN = 2,
};

struct ShardManifest {
    std::vector<ShardManifestEntry> entries;
    int has_pair = 0;
    u64 pair = 0;
    int provenance = SHARD_PROVENANCE_NONE;
};

// Parses a manifest's text. 1 when the manifest is valid as a whole (well-formed
// lines, at least one "F" record, every entry's ranges inside RAM and holding
// its entry, no entry address twice, the last entry structurally valid); else
// 0, out emptied and err (when given) naming the line and what is wrong.
int overlay_manifest_parse(const char *text, size_t size, ShardManifest *out, std::string *err = nullptr);
// The same for a file (refused when larger than SHARD_MANIFEST_MAX_BYTES).
int overlay_manifest_read(const std::string &path, ShardManifest *out, std::string *err = nullptr);
// The test applied whenever an entry is about to be used: present, 1 to 16
// word-aligned KSEG0 RAM ranges that do not overlap, the entry word inside one.
int man_structurally_valid(const ShardManifestEntry &e);
// 1 when the first 255 bytes of the file hold the residency text.
int overlay_resident_marker_present(const std::string &path);

// ---- guest RAM ranges (physical addresses) ----------------------------------------------

// CRC-32 of the bytes of the ranges in order, as guest RAM holds them now. The
// ranges must lie inside RAM (the structural test guarantees it).
u32 overlay_ranges_crc(const u32 *start, const u32 *len, int count);
// Sum of the watched pages' write generations over the ranges.
u32 overlay_ranges_gen_sum(const u32 *start, const u32 *len, int count);
// 1 when the ranges are well formed and every branch or jump in them has its
// delay slot inside the ranges, holding no branch or jump itself; branch-likely,
// coprocessor branches and unknown REGIMM forms fail outright.
int ranges_delay_slots_hashed(const u32 *start, const u32 *len, int count);
