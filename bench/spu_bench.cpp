// SPU mixer throughput: spu_render with all 24 voices playing looped ADPCM data
// at assorted pitches, plus CD audio pushed into the ring at the rate it is
// consumed. Counters: "frames_per_s" (output frames per host second) and
// "x_realtime" (that over 44,100). With the audio trace on, the output and dry
// taps are recorded as well; with the float shadow on, every frame is also
// re-mixed in floating point and judged by the verifier (compare its
// x_realtime with the shadow-off run's).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"

namespace {

constexpr int kChunk = 2048;

void spu_reg(u32 addr, u32 v) { spu_write(addr, v); }

// 24 voices over a 16-block looped sample with noise-like nibbles (every block
// decodes through a non-zero filter), sustained at full level.
void setup_24_voices() {
    spu_init();
    spu_reg(0x1F801DA6, 0x1000 / 8);
    u32 x = 1;
    for (int b = 0; b < 16; b++) {
        u8 block[16];
        block[0] = (u8)((b % 13) | ((b % 4) << 4));
        block[1] = b == 0 ? 0x04 : b == 15 ? 0x03 : 0x00;
        for (int i = 2; i < 16; i++) {
            x = x * 1103515245u + 12345u;
            block[i] = (u8)(x >> 16);
        }
        for (int i = 0; i < 16; i += 2) spu_reg(0x1F801DA8, block[i] | (block[i + 1] << 8));
    }
    for (int v = 0; v < SPU_VOICES; v++) {
        u32 base = 0x1F801C00u + 16u * (u32)v;
        spu_reg(base + 0, 0x0800);
        spu_reg(base + 2, 0x0800);
        spu_reg(base + 4, 0x0400 + 0x0280 * (u32)v);  // 0x0400 .. 0x3D80
        spu_reg(base + 6, 0x1000 / 8);
        spu_reg(base + 8, 0x00FF);   // attack rate 0, slowest decay, sustain level 15
        spu_reg(base + 10, 0x1FC0);  // sustain held
    }
    spu_reg(0x1F801D80, 0x3FFF);
    spu_reg(0x1F801D82, 0x3FFF);
    spu_reg(0x1F801DB0, 0x7FFF);
    spu_reg(0x1F801DB2, 0x7FFF);
    spu_reg(0x1F801DAA, 0x8001);
    spu_reg(0x1F801D88, 0xFFFF);
    spu_reg(0x1F801D8A, 0x00FF);
}

void run(benchmark::State &state) {
    setup_24_voices();
    std::vector<i16> cd(kChunk * 2), out(kChunk * 2);
    for (int i = 0; i < kChunk; i++) {
        cd[2 * i] = (i16)(8000 * std::sin(i * 0.05));
        cd[2 * i + 1] = (i16)(8000 * std::cos(i * 0.03));
    }
    for (auto _ : state) {
        spu_cd_audio_push(cd.data(), kChunk);
        spu_render(out.data(), kChunk);
        benchmark::DoNotOptimize(out.data());
    }
    SpuDebugInfo info;
    spu_debug_info(&info);
    if (info.active_mask != 0xFFFFFF) state.SkipWithError("a voice stopped");
    if (info.cd_underflow_frames) state.SkipWithError("CD audio ran dry");
    double frames = (double)state.iterations() * kChunk;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
}

void BM_SpuRender24VoicesCd(benchmark::State &state) { run(state); }
BENCHMARK(BM_SpuRender24VoicesCd)->Unit(benchmark::kMicrosecond);

void BM_SpuRender24VoicesCdTraced(benchmark::State &state) {
    audio_trace_init();
    run(state);
}
BENCHMARK(BM_SpuRender24VoicesCdTraced)->Unit(benchmark::kMicrosecond);

// The float shadow off and on (PSX_AUDIO_SHADOW, when set, would decide
// instead of the switch: it is cleared for these runs).
void run_shadow(benchmark::State &state, int on) {
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(on);
    run(state);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    state.counters["shadow_in_use"] = info.in_use;
    spu_shadow_set_enabled(0);
}

void BM_SpuRender24VoicesShadowOff(benchmark::State &state) { run_shadow(state, 0); }
BENCHMARK(BM_SpuRender24VoicesShadowOff)->Unit(benchmark::kMicrosecond);

void BM_SpuRender24VoicesShadowOn(benchmark::State &state) { run_shadow(state, 1); }
BENCHMARK(BM_SpuRender24VoicesShadowOn)->Unit(benchmark::kMicrosecond);

}  // namespace
