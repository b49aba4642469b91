// The settings overlay's software renderer drawing one frame into a 1920x1080
// ARGB buffer (s = 4, a 976-pixel panel): the darkened screen and the panel
// blended over the whole buffer, the frame, the header, ten item rows with their
// values and the footer. Read time/iteration as microseconds per frame (the bar:
// under 1 ms, 6 % of a 16.7 ms frame). The /sse2 rows keep the renderer off its
// AVX2 path, for processors without it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ui/mirel_runtime_ui.h"

namespace {

int get_value(void *, const MirelRuntimeUiItem *item, int32_t *out) {
    *out = item->min + 1;
    return 1;
}

void BM_OverlaySoftware(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    static const char *const labels[] = {"Windowed", "Borderless", "Exclusive"};
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) keys.push_back("display.setting_" + std::to_string(i));
    std::vector<MirelRuntimeUiItem> items;
    for (int i = 0; i < 10; ++i) {
        MirelRuntimeUiItem it{};
        it.key = keys[static_cast<size_t>(i)].c_str();
        it.section = "Display";
        it.label = it.key;
        it.description = "Choose windowed or fullscreen output.";
        it.kind = i % 3 == 0 ? MIREL_UI_CHOICE : MIREL_UI_INTEGER;
        it.min = 0;
        it.max = 2;
        it.step = 1;
        if (it.kind == MIREL_UI_CHOICE) {
            it.choice_labels = labels;
            it.choice_count = 3;
        }
        items.push_back(it);
    }
    MirelRuntimeUiConfig c{};
    c.title = "Settings";
    c.subtitle = "Tolvane";
    c.items = items.data();
    c.item_count = items.size();
    c.get_value = get_value;
    c.system_id = "psx";
    MirelRuntimeUi *ui = mirel_runtime_ui_create(&c);
    mirel_runtime_ui_open(ui);
    mirel_runtime_ui_enter_section(ui, 0);
    std::vector<uint32_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF336699u);
    for (auto _ : state) {
        mirel_runtime_ui_render_argb8888(ui, frame.data(), width, height, width * 4);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    mirel_runtime_ui_destroy(ui);
    mirel_runtime_ui_soft_allow_avx2_for_tests(1);
}

void BM_OverlaySoftwareSse2(benchmark::State &state) {
    mirel_runtime_ui_soft_allow_avx2_for_tests(0);
    BM_OverlaySoftware(state);
}

BENCHMARK(BM_OverlaySoftware)->Args({1920, 1080})->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlaySoftwareSse2)->Name("BM_OverlaySoftware/sse2")->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
