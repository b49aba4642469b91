// Cost of the text patches' dispatch hook, which runs on every guest dispatch.
//
// Hook*: the hook alone, per call, with translation tables loaded and the
// argument registers holding no text (typical: counts, null, I/O and non-text
// pointers), a string already captured, and a string that is replaced by a
// translated copy each call; and with capture off (its one flag test).
// Dispatch*: a whole dispatch of a two-instruction guest function through the
// dispatcher and the interpreter (interpret-all), capture off against capture
// on with no text in the registers. Counter calls_per_s: hook calls or
// dispatches per host second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/text_xlate.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "exec/dispatch.h"
#include "support/guest_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 k_text = 0x80010000u;      // "あいう", translated
constexpr u32 k_seen = 0x80010010u;      // "アイウ", captured, untranslated
constexpr u32 k_function = 0x80000100u;  // jr ra; nop

// A translations folder in a temporary directory, made at the first setup and
// removed when the program ends.
struct TranslationsDir {
    std::string base;
    ~TranslationsDir() {
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }
    const std::string &get() {
        if (!base.empty()) return base;
        char tmpl[] = "/tmp/tolvane-xlate-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return base;
        base = tmpl;
        fs::create_directories(fs::path(base) / "translations");
        std::ofstream(fs::path(base) / "translations" / "bench.toml")
            << "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Hello\"\n";
        return base;
    }
} s_translations;

// The machine with the strings and the function in RAM, and the text patches
// loaded with capture on or off. Registers: sp in RAM, ra 0, a0..a3 no text.
void setup(CPUState &ctx, bool capture) {
    if (capture)
        unsetenv("PSX_XLATE_CAPTURE");
    else
        setenv("PSX_XLATE_CAPTURE", "0", 1);
    test_machine_reset();
    text_xlate_reset_for_tests();
    text_xlate_init(capture ? s_translations.get().c_str() : nullptr, "en");
    u8 *ram = memory_get_ram_ptr();
    const u8 text[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00};
    const u8 seen[] = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00};
    std::memcpy(ram + (k_text & 0x1FFFFF), text, sizeof text);
    std::memcpy(ram + (k_seen & 0x1FFFFF), seen, sizeof seen);
    const u32 code[] = {0x03E00008u, 0};  // jr ra; nop
    std::memcpy(ram + (k_function & 0x1FFFFF), code, sizeof code);
    psx_cpu_state_init(&ctx);
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0;
    ctx.gpr[4] = 0;            // null
    ctx.gpr[5] = 0x801FFE00u;  // a pointer to zeroed data
    ctx.gpr[6] = 0x1F801810u;  // an I/O register
    ctx.gpr[7] = 0x00000140u;  // a count
}

void rate(benchmark::State &state) {
    state.counters["calls_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The hook alone; a0 is set before every call when given (0: left as set up).
void hook_loop(benchmark::State &state, bool capture, u32 a0) {
    CPUState ctx;
    setup(ctx, capture);
    for (auto _ : state) {
        if (a0) ctx.gpr[4] = a0;
        text_xlate_on_dispatch(&ctx, 0x80020000u);
        benchmark::DoNotOptimize(ctx.gpr[4]);
    }
    if (a0 == k_text && ctx.gpr[4] == k_text) state.SkipWithError("the string was not replaced");
    rate(state);
}

void HookCaptureOff(benchmark::State &state) { hook_loop(state, false, 0); }
BENCHMARK(HookCaptureOff);

void HookNoText(benchmark::State &state) { hook_loop(state, true, 0); }
BENCHMARK(HookNoText);

void HookCapturedString(benchmark::State &state) { hook_loop(state, true, k_seen); }
BENCHMARK(HookCapturedString);

void HookReplacedString(benchmark::State &state) { hook_loop(state, true, k_text); }
BENCHMARK(HookReplacedString);

void dispatch_loop(benchmark::State &state, bool capture) {
    CPUState ctx;
    setup(ctx, capture);
    for (auto _ : state) psx_dispatch(&ctx, k_function);
    rate(state);
}

void DispatchCaptureOff(benchmark::State &state) { dispatch_loop(state, false); }
BENCHMARK(DispatchCaptureOff);

void DispatchCaptureOnNoText(benchmark::State &state) { dispatch_loop(state, true); }
BENCHMARK(DispatchCaptureOnNoText);

}  // namespace
