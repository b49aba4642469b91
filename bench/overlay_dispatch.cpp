// Native shard dispatch: nanoseconds per overlay_loader_dispatch of a shard
// function whose RAM is unchanged (the page-generation fast path, the native
// call of a function that only charges two cycles included), against the same
// dispatch after a store into its page each time (one CRC of its 64 bytes per
// call), and a miss (an address no shard covers, answered by the miss cache).
// The shard is the tests' "shard_plain" library; without it (tests not built)
// the benchmarks report an error and skip.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "devices/crc32.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shard.h"
#include "support/guest_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 k_fn = 0x100000u, k_bytes = 0x40;

// A cache holding shard_plain for a 64-byte function at 0x80100000 placed in
// RAM, the loader started over it and the library loaded. False when the
// library is missing.
bool set_up(CPUState *ctx, fs::path *root) {
#ifndef TOLVANE_BENCH_SHARD_DIR
    (void)ctx;
    (void)root;
    return false;
#else
    const fs::path lib = fs::path(TOLVANE_BENCH_SHARD_DIR) / "shard_plain.so";
    if (!fs::exists(lib)) return false;
    test_machine_reset();
    overlay_loader_reset_for_tests();
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < k_bytes / 4; i++) {
        const u32 w = i + 2 < k_bytes / 4 ? 0x25080000u | i : i + 2 == k_bytes / 4 ? 0x03E00008u : 0;
        std::memcpy(ram + k_fn + 4 * i, &w, 4);
    }
    char tmpl[] = "/tmp/tolvane-bench-shards-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    *root = tmpl;
    const fs::path dir = *root / "GAME" / "gcc" / k_overlay_arch_tag / overlay_codegen_dir_name();
    fs::create_directories(dir);
    for (fs::path p = dir; p != root->parent_path(); p = p.parent_path()) chmod(p.c_str(), 0755);
    std::ofstream(dir / overlay_abi_marker_name()) << "";
    const fs::path copy = dir / "00100000_00000001_00000001.so";
    fs::copy_file(lib, copy);
    chmod(copy.c_str(), 0755);
    char manifest[64];
    std::snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 40\n", crc32_compute(ram + k_fn, k_bytes));
    std::ofstream(overlay_shard_sibling(copy.string(), ".ranges")) << manifest;
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
    overlay_loader_init(root->c_str(), "GAME");
    psx_cpu_state_init(ctx);
    return try_load_region(k_fn) == 1;
#endif
}

void tear_down(const fs::path &root) {
    overlay_loader_reset_for_tests();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
}

// mode 0: RAM unchanged; 1: a store into the function's page before each call
// (the bytes stay the same); 2: an address with no shard.
void run(benchmark::State &state, int mode) {
    CPUState ctx;
    fs::path root;
    if (!set_up(&ctx, &root)) {
        state.SkipWithError("the tests' shard_plain library is not built");
        tear_down(root);
        return;
    }
    const u32 target = mode == 2 ? 0x80100800u : 0x80100000u;
    const u32 word = psx_read_word(0x80100000u | 0x3C);
    int ran = 0;
    for (auto _ : state) {
        if (mode == 1) psx_write_word(0x8010003Cu, word);
        ran += overlay_loader_dispatch(&ctx, target);
    }
    benchmark::DoNotOptimize(ran);
    if ((mode == 2) != (ran == 0)) state.SkipWithError("the dispatches did not run as expected");
    state.SetItemsProcessed((int64_t)state.iterations());
    state.counters["ns_per_dispatch"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    tear_down(root);
}

void DispatchFastPath(benchmark::State &state) { run(state, 0); }
void DispatchRehash(benchmark::State &state) { run(state, 1); }
void DispatchMiss(benchmark::State &state) { run(state, 2); }
BENCHMARK(DispatchFastPath);
BENCHMARK(DispatchRehash);
BENCHMARK(DispatchMiss);

}  // namespace
