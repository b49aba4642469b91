// GP0 command intake: what the port costs per command when drawing costs
// little, the path every command takes (collection, decoding, the command
// record). One iteration writes a display list of 4,096 commands through
// gpu_write_gp0: drawing-state commands and small triangles (16 pixels) in turn,
// after a warm-up of 1.2 million commands.
//
// Counters:
//   cmds_per_s  GP0 commands per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

constexpr int k_commands = 4096;

std::vector<u32> display_list() {
    std::vector<u32> words;
    for (int k = 0; k < k_commands / 2; ++k) {
        words.push_back(0xE1000000u | (u32)(k & 0x1FF));  // texture page
        const u32 x = (u32)(k * 7 % 300), y = (u32)(k * 13 % 220);
        words.push_back(0x20000000u | ((u32)(k * 0x010203) & 0xFFFFFF));  // flat triangle
        words.push_back(x | y << 16);
        words.push_back((x + 6) | y << 16);
        words.push_back(x | (y + 6) << 16);
    }
    return words;
}

void BM_Gp0SmallCommands(benchmark::State &state) {
    gpu_init();
    gr_set_backend(RENDERER_SOFTWARE);
    gr_init(gpu_get_vram_ptr());
    for (u32 w : {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u}) gpu_write_gp0(w);
    const std::vector<u32> words = display_list();
    // Warm-up past a million commands: always-on records are then steady-state
    // stores (their storage touched once, as in a long run).
    for (int i = 0; i < 300; ++i)
        for (u32 w : words) gpu_write_gp0(w);
    for (auto _ : state) {
        for (u32 w : words) gpu_write_gp0(w);
        benchmark::ClobberMemory();
    }
    state.counters["cmds_per_s"] =
        benchmark::Counter((double)k_commands, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Gp0SmallCommands);
