// Frame times of the windowed play demo as a player sees them: the demo boot ROM
// loads the play demo from its disc image, and the machine runs it in a real
// window on a private Xvfb server, with the frame function at every guest
// vblank doing all its per-frame work (events, pads, audio into the dummy
// driver, pacing, presentation). One iteration is 600 frames from power-on (the
// boot from the disc, then the demo), 300 for the frame cost; the time between
// two frame-function calls is one frame. The machine has what a player's has
// (a pad in port 1, card files in a scratch folder), and the demo's own report
// (frames against vblanks, the pad's ID, the card write) is checked before its
// times count.
//   BM_WindowedDemoFrameTimes  paced as a player sees it, software renderer;
//   BM_WindowedDemoFrameCost   not paced (the pacer's clock never sleeps), by
//                              renderer (0 software, 1 OpenGL) and internal
//                              scale: what a frame costs the host.
// Columns:
//   median_ms, p99_ms   frame time distribution over the run
//   median_x, p99_x     the same against the console's 16.68 ms
//   late_frames         frames that took more than 17.68 ms
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/frame_pacing.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "frontend/host_window.h"
#include "frontend/input_config.h"
#include "frontend/paths.h"
#include "frontend/startup_options.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/x11_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double k_console_frame_ms = 1000.0 / 59.94;
constexpr u64 k_frame_cycles = 564480;  // a console frame of guest cycles

std::vector<Clock::time_point> s_stamps;

void stamped_frame() {
    s_stamps.push_back(Clock::now());
    sdl_vblank_present();
}


// Runs the windowed demo for each iteration and reports the frame times.
void demo_frames(benchmark::State &state, int renderer, int scale, bool paced, size_t k_frames) {
    const u64 budget = (k_frames + 20) * k_frame_cycles;  // a few frames more than measured
    std::string why;
    if (!x11::start_server(&why)) {
        state.SkipWithError(("no X server for a real window: " + why).c_str());
        return;
    }
    if (!guest_execution_available(&why)) {
        state.SkipWithError(("guest execution unavailable: " + why).c_str());
        return;
    }
    const std::string rom_path = guest_program_path("disc_boot", "rom");
    const std::string cue = guest_program_path("playdemo", "cue");
    if (!fs::exists(rom_path) || !fs::exists(cue)) {
        state.SkipWithError("build the guest fixtures first");
        return;
    }
    char tmpl[] = "/tmp/tolvane-bench-frames-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    exe_dir_set_for_tests(tmpl);  // input.ini and keybinds.ini are written there
    const std::vector<u8> rom = read_binary_file(rom_path);

    std::vector<double> frame_ms;
    for (auto _ : state) {
        state.PauseTiming();
        gr_set_backend(renderer);
        gr_set_scale(scale);
        test_machine_reset(&rom);
        spu_init();
        cdrom_init(cue.c_str());
        // What a player has: the keyboard's pad in port 1 (the program's
        // default) and card files in the state folder.
        set_player_device(&g_players[0], "keyboard", 0);
        set_player_device(&g_players[1], "none", 0);
        sio_set_pad_connected(0, 1);
        memcard_init_slots(tmpl, nullptr);
        frame_reset_for_tests();
        frame_pacer_set_clock(paced ? nullptr : guest_run_fast_pacer_clock());
        g_headless = 0;
        g_video_scale = gr_scale();
        StartupOptions o;
        o.window_title = "Frame Times";
        if (host_window_init(o, nullptr) != 0) {
            state.SkipWithError("the window could not be opened");
            break;
        }
        if (renderer == RENDERER_OPENGL && !g_gl_active) {
            host_window_shutdown();
            state.SkipWithError("no OpenGL 3.3 pipeline on this display");
            break;
        }
        gpu_set_vblank_callback(stamped_frame);
        s_stamps.clear();
        s_stamps.reserve(k_frames + 64);
        state.ResumeTiming();

        CPUState ctx;
        psx_cpu_state_init(&ctx);
        guest_run_from(&ctx, 0xBFC00000u, budget);

        state.PauseTiming();
        gpu_set_vblank_callback(nullptr);
        host_window_shutdown();
        frame_pacer_set_clock(nullptr);
        gr_set_backend(RENDERER_SOFTWARE);
        gr_set_scale(1);
        if (s_stamps.size() <= k_frames) {
            state.SkipWithError("the demo stopped before its last measured frame");
            break;
        }
        // The demo's own report: every vblank a frame, pad 1 answered, the card
        // written at frame 30.
        const GuestMailbox *mb = guest_mailbox();
        const u32 id = mb->values[3];
        if (mb->values[0] + 1 < mb->values[1] || (id != 0x41 && id != 0x73) || mb->values[5] != 1) {
            char report[160];
            std::snprintf(report, sizeof report,
                          "the demo did not run as a player sees it: %u frames in %u vblanks, pad ID 0x%X, card status %u",
                          mb->values[0], mb->values[1], id, mb->values[5]);
            state.SkipWithError(report);
            break;
        }
        for (size_t i = 1; i <= k_frames; i++)
            frame_ms.push_back(std::chrono::duration<double, std::milli>(s_stamps[i] - s_stamps[i - 1]).count());
        state.ResumeTiming();
    }
    exe_dir_set_for_tests("");
    memcard_flush_all();  // the card files are written before their folder goes
    fs::remove_all(tmpl);
    if (frame_ms.empty()) return;
    std::sort(frame_ms.begin(), frame_ms.end());
    const double median = frame_ms[frame_ms.size() / 2];
    const double p99 = frame_ms[std::min(frame_ms.size() - 1, frame_ms.size() * 99 / 100)];
    state.counters["frames"] = (double)frame_ms.size();
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["median_x"] = median / k_console_frame_ms;
    state.counters["p99_x"] = p99 / k_console_frame_ms;
    state.counters["late_frames"] =
        (double)(frame_ms.end() - std::upper_bound(frame_ms.begin(), frame_ms.end(), k_console_frame_ms + 1.0));
}

void BM_WindowedDemoFrameTimes(benchmark::State &state) { demo_frames(state, RENDERER_SOFTWARE, 1, true, 600); }

void BM_WindowedDemoFrameCost(benchmark::State &state) {
    demo_frames(state, (int)state.range(0), (int)state.range(1), false, 300);
}

}  // namespace

BENCHMARK(BM_WindowedDemoFrameTimes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WindowedDemoFrameCost)
    ->ArgNames({"opengl", "scale"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
