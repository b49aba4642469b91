// MDEC decode throughput: a 320x240 colour frame (300 macroblocks) fed word by word
// as DMA channel 0 does and drained as channel 1 does, at 24 and 15 bits, with
// movie-like sparse blocks and with fully populated blocks (the worst case).
// Counters: items_per_second = macroblocks per second; ms_per_frame; and
// frame_share = the frame's decode time as a share of a 60 Hz frame period (the
// bar is 0.1).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gpu/mdec.h"

namespace {

constexpr u32 kMacroblocks = (320 / 16) * (240 / 16);

const u16 kStdScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,
};

void put_halfwords(std::vector<u32> &words, const std::vector<u16> &h) {
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | (u32)(i + 1 < h.size() ? h[i + 1] : 0xFE00) << 16);
}

void setup_tables() {
    mdec_init();
    std::vector<u16> scale(kStdScale, kStdScale + 64);
    std::vector<u32> w;
    put_halfwords(w, scale);
    mdec_write(0x1F801820, 0x60000000u);
    for (u32 x : w) mdec_dma_write_word(x);
    std::vector<u16> quant(64);  // 128 bytes, both tables: a ramp from 2 to 129
    for (u32 i = 0; i < 64; ++i) quant[i] = (u16)((2 + 2 * i) | (3 + 2 * i) << 8);
    w.clear();
    put_halfwords(w, quant);
    mdec_write(0x1F801820, 0x40000001u);
    for (u32 x : w) mdec_dma_write_word(x);
}

// One frame of blocks: sparse ones have a DC and a few low-frequency terms; dense
// ones have all 63.
std::vector<u32> make_frame(bool dense) {
    std::mt19937 rng(2024);
    std::vector<u16> h;
    for (u32 b = 0; b < kMacroblocks * 6; ++b) {
        h.push_back((u16)(((2 + rng() % 6) << 10) | ((rng() % 600 - 300) & 0x3FF)));
        u32 k = 0;
        const u32 terms = dense ? 63 : 4 + rng() % 12;
        for (u32 t = 0; t < terms; ++t) {
            u32 run = dense ? 0 : rng() % 3;
            if (k + run + 1 > 63) break;
            k += run + 1;
            h.push_back((u16)(run << 10 | ((rng() % 64 - 32) & 0x3FF)));
        }
        h.push_back(0xFE00);
    }
    std::vector<u32> words;
    put_halfwords(words, h);
    while (words.size() % 32) words.push_back(0xFE00FE00u);
    return words;
}

void run_frames(benchmark::State &state, u32 depth, bool dense) {
    setup_tables();
    const std::vector<u32> words = make_frame(dense);
    const u32 cmd = 0x20000000u | depth << 27 | (u32)words.size();
    const u32 out_words = kMacroblocks * (depth == 2 ? 768 : 512) / 4;
    u32 sink = 0;
    for (auto _ : state) {
        mdec_write(0x1F801820, cmd);
        for (u32 w : words) mdec_dma_write_word(w);
        for (u32 i = 0; i < out_words && mdec_dma_read_ready(); ++i) sink += mdec_dma_read_word();
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed((int64_t)state.iterations() * kMacroblocks);
    // Seconds per frame, inverted from a rate: 1e3 gives milliseconds, 60 the share
    // of a 60 Hz frame period.
    state.counters["ms_per_frame"] = benchmark::Counter(1e-3, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    state.counters["frame_share"] = benchmark::Counter(1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}

void BM_Frame24(benchmark::State &state) { run_frames(state, 2, false); }
void BM_Frame15(benchmark::State &state) { run_frames(state, 3, false); }
void BM_Frame24Dense(benchmark::State &state) { run_frames(state, 2, true); }
void BM_Frame15Dense(benchmark::State &state) { run_frames(state, 3, true); }

BENCHMARK(BM_Frame24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame24Dense)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame15Dense)->Unit(benchmark::kMicrosecond);

}  // namespace
