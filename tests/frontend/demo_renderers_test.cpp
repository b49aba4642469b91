// The play demo in a window, through the frame function: once with the software
// renderer on the SDL road, once with the OpenGL renderer presenting from the
// card. The window shows the same frames, read back from the X server, pixel for
// pixel. The pacer's clock never sleeps, so the frames come
// as fast as the machine runs. The runs happen in a child process, so that the
// machine, SDL and the graphics libraries they leave behind stay out of the
// tests after this one.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/frame_pacing.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "diag/debug_server.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "frontend/host_window.h"
#include "frontend/paths.h"
#include "frontend/startup_options.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/vram_scene.h"
#include "support/disc_fixture.h"
#include "support/x11_session.h"

namespace {

namespace fs = std::filesystem;

constexpr u64 k_shot_frames[] = {200, 260};
constexpr u64 k_budget = 300 * 564480ull;


struct Shots {
    u64 start = 0;
    std::vector<std::vector<u32>> images;
    int w = 0, h = 0;
} s_shots;

void shooting_frame() {
    sdl_vblank_present();
    const u64 n = s_frame_count - s_shots.start;
    for (u64 f : k_shot_frames) {
        if (n != f) continue;
        SDL_Delay(150);
        std::vector<u32> px;
        if (x11::window_image(x11::find_window("Demo Renderers"), &s_shots.w, &s_shots.h, &px))
            s_shots.images.push_back(px);
    }
}

// The demo's frames on one renderer; false with the reason when it cannot run.
bool run_demo(int renderer, std::string *why) {
    const std::string rom_path = guest_program_path("disc_boot", "rom");
    const std::string cue = guest_program_path("playdemo", "cue");
    if (!fs::exists(rom_path) || !fs::exists(cue)) {
        *why = "the guest fixtures are not built";
        return false;
    }
    const std::vector<u8> rom = read_binary_file(rom_path);
    gr_set_backend(renderer);
    test_machine_reset(&rom);
    spu_init();
    cdrom_init(cue.c_str());
    frame_reset_for_tests();
    frame_pacer_set_clock(guest_run_fast_pacer_clock());
    g_headless = 0;
    g_video_scale = 1;
    g_video_aa = 0;
    g_video_win_w = 640;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_vsync = 0;
    g_ws_engaged = 1;
    g_gl_fbo_present = 1;
    g_frame_interpolation = 0;
    StartupOptions o;
    o.window_title = "Demo Renderers";
    if (host_window_init(o, nullptr) != 0) {
        *why = std::string("the window could not be opened: ") + SDL_GetError();
        host_window_shutdown();
        return false;
    }
    if (renderer == RENDERER_OPENGL && !g_gl_active) {
        *why = "no OpenGL 3.3 pipeline on this display";
        host_window_shutdown();
        return false;
    }
    s_shots.images.clear();
    s_shots.start = s_frame_count;
    gpu_set_vblank_callback(shooting_frame);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    guest_run_from(&ctx, 0xBFC00000u, k_budget);
    gpu_set_vblank_callback(nullptr);
    host_window_shutdown();
    frame_pacer_set_clock(nullptr);
    gr_set_backend(RENDERER_SOFTWARE);
    return true;
}

// The child: both runs, each frame's pixels written to dir/<side>_<k>.raw.
// Exit codes: 0 done, 2 skipped (the reason in dir/skip.txt), 3 too few frames.
[[noreturn]] void child(const fs::path &dir) {
    alarm(240);
    SDL_Quit();  // whatever the parent had set up stays the parent's
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    exe_dir_set_for_tests(dir.string());
    std::string why;
    for (int side = 0; side < 2; ++side) {
        if (!run_demo(side ? RENDERER_OPENGL : RENDERER_SOFTWARE, &why)) {
            std::ofstream(dir / "skip.txt") << why;
            _exit(2);
        }
        if (s_shots.images.size() != 2 || s_shots.w != 640 || s_shots.h != 480) _exit(3);
        for (size_t k = 0; k < 2; ++k) {
            std::ofstream out(dir / (std::to_string(side) + "_" + std::to_string(k) + ".raw"), std::ios::binary);
            out.write((const char *)s_shots.images[k].data(), (std::streamsize)(s_shots.images[k].size() * 4));
        }
    }
    _exit(0);
}

std::vector<u32> read_raw(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<u32> px(640 * 480);
    in.read((char *)px.data(), (std::streamsize)(px.size() * 4));
    return in ? px : std::vector<u32>();
}

TEST(ProgramWindowRenderers, TheDemoLooksTheSameOnBothRenderers) {
    std::string why;
    if (!x11::start_server(&why)) GTEST_SKIP() << "no X server for a real window: " << why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
    const fs::path dir = test_scratch_dir();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) child(dir);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the runs ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 2) {
        std::ifstream in(dir / "skip.txt");
        std::getline(in, why);
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the demo's frames were not all shown";
    for (size_t k = 0; k < 2; ++k) {
        const std::vector<u32> sw = read_raw(dir / ("0_" + std::to_string(k) + ".raw"));
        const std::vector<u32> gl = read_raw(dir / ("1_" + std::to_string(k) + ".raw"));
        ASSERT_EQ(sw.size(), 640u * 480u);
        ASSERT_EQ(gl.size(), 640u * 480u);
        int differ = 0, coloured = 0;
        for (size_t i = 0; i < sw.size(); ++i) {
            differ += (sw[i] & 0xFFFFFFu) != (gl[i] & 0xFFFFFFu);
            coloured += (sw[i] & 0xFFFFFFu) != 0;
        }
        EXPECT_GT(coloured, 100000) << "frame " << k_shot_frames[k] << " shows the demo";
        EXPECT_EQ(differ, 0) << "frame " << k_shot_frames[k];
        if (differ) {
            argb_write_png("demo_software_" + std::to_string(k) + ".png", 640, 480, sw);
            argb_write_png("demo_opengl_" + std::to_string(k) + ".png", 640, 480, gl);
        }
    }
}

}  // namespace
