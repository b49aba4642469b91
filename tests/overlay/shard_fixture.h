// Test-side helpers for shard caches: the codegen directories of a temporary
// cache, test shard libraries (tests/overlay/shards) copied in under cache names
// with their manifests and markers, guest code placed in RAM with the manifest
// lines that describe it, and the canary file the test shards write.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_types.h"
#include "devices/crc32.h"
#include "overlay/overlay_shard.h"

namespace shard_test {

namespace fs = std::filesystem;

inline constexpr const char *k_game = "GAME";

// root/GAME/<backend>/linux-x64/<cg>, every level 0755.
inline fs::path codegen_dir(const fs::path &root, const char *backend, const std::string &cg = "") {
    const fs::path dir = root / k_game / backend / k_overlay_arch_tag / (cg.empty() ? overlay_codegen_dir_name() : cg);
    fs::create_directories(dir);
    for (fs::path p = dir; p != root.parent_path(); p = p.parent_path()) chmod(p.c_str(), 0755);
    return dir;
}

inline fs::path shard_library(const char *variant) {
    return fs::path(TOLVANE_TEST_SHARD_DIR) / (std::string(variant) + ".so");
}

inline void write_file(const fs::path &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a text (no trailing empty line for a final newline).
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// Copies a test shard into dir as name (mode 0755) with its manifest beside it
// (none when manifest is empty). Returns the library's path.
inline fs::path put_shard(const fs::path &dir, const char *variant, const std::string &name,
                          const std::string &manifest) {
    const fs::path lib = dir / name;
    fs::copy_file(shard_library(variant), lib, fs::copy_options::overwrite_existing);
    chmod(lib.c_str(), 0755);
    if (!manifest.empty()) write_file(overlay_shard_sibling(lib.string(), ".ranges"), manifest);
    return lib;
}

inline void mark_resident(const fs::path &lib) {
    write_file(overlay_shard_sibling(lib.string(), ".resident"), "tolvane bios resident shard v1\n");
}

// Guest code at a physical RAM address: count - 2 ADDIU t0,t0,seed+i, then
// JR ra with a NOP in its delay slot.
inline void put_code(u32 phys, u32 count, u32 seed) {
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < count; i++) {
        const u32 w = i + 2 < count ? 0x25080000u | ((seed + i) & 0xFFFFu) : i + 2 == count ? 0x03E00008u : 0;
        std::memcpy(ram + phys + 4 * i, &w, 4);
    }
}

inline u32 ram_crc(u32 phys, u32 bytes) { return crc32_compute(memory_get_ram_ptr() + phys, bytes); }

// "F" and "R" lines for a function of one range starting at its entry, with the
// CRC of what RAM holds there now.
inline std::string function_lines(u32 phys, u32 bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "F %08X %08X\nR %08X %X\n", 0x80000000u | phys, ram_crc(phys, bytes),
                  0x80000000u | phys, bytes);
    return buf;
}

}  // namespace shard_test
