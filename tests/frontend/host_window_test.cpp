// The game window and presentation. Pure rules first (window size, panel rate,
// presentation sizes); then, in a private Xvfb server, a real window: the frame
// the software renderer produced read back from the X server, pillarboxed inside
// a wide aspect and letterboxed in a window of another shape; the black frame of
// a display-off run; fast-forward with Tab and pad 1 from the keyboard, both
// typed through the X server.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/frame_pacing.h"
#include "core/video_timing.h"
#include "devices/sio.h"
#include "devices/sio_harness.h"
#include "diag/debug_server.h"
#include "exec/fntrace.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "frontend/host_window.h"
#include "frontend/hotkeys.h"
#include "frontend/input_config.h"
#include "frontend/pad_input.h"
#include "frontend/paths.h"
#include "frontend/present.h"
#include "frontend/sdl_audio.h"
#include "frontend/startup_options.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "support/disc_fixture.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"
#include "support/x11_session.h"

namespace {

TEST(HostWindowRules, WindowSize) {
    struct Case {
        int win_w, num, den, usable_w, usable_h;
        int w, h;
    };
    const Case cases[] = {
        {1280, 4, 3, 1920, 1040, 1280, 960},
        {1280, 16, 9, 1920, 1040, 1280, 720},
        {1280, 4, 3, 1024, 700, 933, 699},  // width first to 1024, then 700 x 4 / 3
        {320, 4, 3, 1920, 1040, 640, 480},   // at least 640
        {2000, 21, 9, 0, 0, 2000, 857},      // usable area unknown
        {1280, 32, 9, 1280, 1024, 1280, 360},
    };
    for (const Case &c : cases) {
        const HostWindowSize s = host_window_size(c.win_w, c.num, c.den, c.usable_w, c.usable_h);
        EXPECT_EQ(s.w, c.w) << c.win_w << " at " << c.num << ":" << c.den << " in " << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(s.h, c.h) << c.win_w << " at " << c.num << ":" << c.den << " in " << c.usable_w << "x" << c.usable_h;
    }
}

TEST(HostWindowRules, PanelRate) {
    struct Case {
        int hz;
        double period;
        const char *line;
    };
    const Case cases[] = {
        {60, 1000.0 / 60, "tolvane: sync-to-host-refresh: pacing to 60 Hz panel (16.6667 ms/frame)\n"},
        {59, 1000.0 / 59, "tolvane: sync-to-host-refresh: pacing to 59 Hz panel (16.9492 ms/frame)\n"},
        {61, 1000.0 / 61, "tolvane: sync-to-host-refresh: pacing to 61 Hz panel (16.3934 ms/frame)\n"},
        {75, 0, "tolvane: host panel 75 Hz not ~60 Hz; keeping PSX 59.94 Hz pacing\n"},
        {144, 0, "tolvane: host panel 144 Hz not ~60 Hz; keeping PSX 59.94 Hz pacing\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_DOUBLE_EQ(host_panel_period(c.hz), c.period) << c.hz;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // The console's own rate: an NTSC field of 263 x 3,413 cycles of the NTSC
    // video clock (53.693175 MHz), 16.7175 ms; a PAL one of 314 x 3,406 on a
    // PAL console (the CPU clock x 11/7), 20.0944 ms.
    const double saved = g_frame_period_ms;
    g_frame_period_ms = 0;
    video_timing_reset();
    EXPECT_NEAR(host_frame_period_ms(), 1000.0 * 263 * 3413 / 53693175.0, 1e-6);
    video_set_console_pal(1);
    video_set_mode(1, 0, 8);
    EXPECT_NEAR(host_frame_period_ms(), 1000.0 * 314 * 3406 * 7 / 11 / 33868800.0, 1e-6);
    video_timing_reset();
    g_frame_period_ms = 1000.0 / 60;
    EXPECT_DOUBLE_EQ(host_frame_period_ms(), 1000.0 / 60) << "paced to the panel";
    g_frame_period_ms = saved;
}

TEST(HostWindowRules, WidestPresentedFrame) {
    struct Case {
        int num, den, width;
    };
    const Case cases[] = {{4, 3, 640}, {16, 9, 854}, {16, 10, 768}, {21, 9, 1120}, {32, 9, 1708}, {5, 4, 640}};
    for (const Case &c : cases) EXPECT_EQ(host_present_max_width(c.num, c.den), c.width) << c.num << ":" << c.den;
}

// ---- in a window ------------------------------------------------------------------

// Records which frames the pacer ran in (the fake clock never sleeps).
std::vector<u64> g_paced_frames;
u64 clock_counter(void *) {
    if (g_paced_frames.empty() || g_paced_frames.back() != s_frame_count) g_paced_frames.push_back(s_frame_count);
    static u64 t = 1;
    return t += 1000;
}
u64 clock_frequency(void *) { return 1000000; }
void clock_sleep(void *, u32) {}
const FramePacerClock k_clock = {clock_counter, clock_frequency, clock_sleep, nullptr};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!x11::start_server(&why)) GTEST_SKIP() << "no X server for a real window: " << why;
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        exe_dir_set_for_tests(test_scratch_dir());
        frame_reset_for_tests();
        frame_pacer_set_clock(&k_clock);
        g_paced_frames.clear();
        g_headless = 0;
        g_low_latency_input = 1;
        g_video_scale = 1;
        g_video_aa = 0;
        g_video_win_w = 1280;
        g_video_vsync = 0;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_engaged = 1;
        fntrace_reset_for_tests();  // no game start left by an earlier test
        vram_scene_reset();
        gpu_ws_reset_for_tests();  // a game start in an earlier test configures the layer
        gpu_init();
        sio_init();
        fntrace_reset_for_tests();  // before game start: the widescreen layer stays disengaged
    }
    void TearDown() override {
        pad_input_close_controllers();
        sdl_audio_close();  // the window opened the audio device
        host_window_shutdown();
        gr_set_backend(RENDERER_SOFTWARE);  // a test may have started on OpenGL
        hotkeys_reset_for_tests();
        frame_pacer_set_clock(nullptr);
        exe_dir_set_for_tests("");
        // Later tests of the process run headless again: with the X server's
        // display still set, a message box would wait for a click.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }

    void open_window(const char *title) {
        StartupOptions o;
        o.window_title = title;
        ASSERT_EQ(host_window_init(o, nullptr), 0) << SDL_GetError();
        win = x11::wait_window(title, 10000);
        ASSERT_NE(win, 0u) << "the window never appeared on the X server";
    }

    // A 320 x 240 15-bit display of four coloured quadrants.
    static void draw_quadrants() {
        gp1(0x00000000u);
        gp1(0x08000001u);
        gp1(0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12);
        gp1(0x07000000u | 0x10u | 0x100u << 10);
        gp1(0x05000000u);
        gp0({gp_cmd(0x02, 255, 0, 0), gp_xy(0, 0), gp_xy(160, 120)});
        gp0({gp_cmd(0x02, 0, 255, 0), gp_xy(160, 0), gp_xy(160, 120)});
        gp0({gp_cmd(0x02, 0, 0, 255), gp_xy(0, 120), gp_xy(160, 120)});
        gp0({gp_cmd(0x02, 255, 255, 255), gp_xy(160, 120), gp_xy(160, 120)});
        gp1(0x03000000u);
    }

    // Shows frames until the X server's copy of the window holds them.
    std::vector<u32> screenshot(int *w, int *h) {
        std::vector<u32> px;
        for (int i = 0; i < 5; i++) sdl_vblank_present();
        SDL_Delay(100);
        sdl_vblank_present();
        EXPECT_TRUE(x11::window_image(win, w, h, &px));
        return px;
    }

    static u32 display_pixel(int x, int y) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        return gpu_display_pixel_argb(&info, x, y);
    }

    x11::Window win = 0;
};

u32 at(const std::vector<u32> &px, int w, int x, int y) { return px[(size_t)y * (size_t)w + (size_t)x]; }

TEST_F(WindowTest, SupersampledWindowGetsItsTextureAndStagingBuffer) {
    g_video_scale = 3;
    g_video_aa = 1;
    open_window("Sizes Test");
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    EXPECT_EQ(host_texture_w(), 1920);
    EXPECT_EQ(host_texture_h(), 1536);
    EXPECT_EQ(host_staging_pixels() * 4, 11796480u);
    EXPECT_EQ(g_logical_w, 1920);
    EXPECT_EQ(g_gl_active, 0) << "this build presents through the SDL renderer";
}

TEST_F(WindowTest, SoftwareFrameIsPillarboxedInsideAWideAspect) {
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_ws_engaged = 0;  // a wide aspect before game start shows 4:3 frames
    open_window("Pillarbox Test");
    EXPECT_EQ(host_texture_w(), 854) << "room for the widest frame 16:9 can produce";
    draw_quadrants();
    int w = 0, h = 0;
    const std::vector<u32> px = screenshot(&w, &h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    EXPECT_EQ(present_last_record().kind, PRESENT_NATIVE43);
    // Logical area 853 x 480 shown at 1.5x; the 640-unit frame starts at x 106.
    auto wx = [](double fx) { return (int)((106 + fx * 2) * 1.5); };
    auto wy = [](double fy) { return (int)(fy * 2 * 1.5); };
    struct Probe {
        const char *name;
        int x, y;
        u32 expected;
    };
    const Probe probes[] = {
        {"left bar", 20, 360, 0xFF000000u},
        {"left bar near the frame", wx(-3), 360, 0xFF000000u},
        {"right bar", 1260, 360, 0xFF000000u},
        {"right bar near the frame", wx(323), 360, 0xFF000000u},
        {"top left quadrant", wx(80), wy(60), display_pixel(80, 60)},
        {"top right quadrant", wx(240), wy(60), display_pixel(240, 60)},
        {"bottom left quadrant", wx(80), wy(180), display_pixel(80, 180)},
        {"bottom right quadrant", wx(240), wy(180), display_pixel(240, 180)},
        {"top left corner of the frame", wx(1), wy(1), display_pixel(1, 1)},
        {"bottom right corner of the frame", wx(318), wy(238), display_pixel(318, 238)},
    };
    for (const Probe &p : probes) EXPECT_EQ(at(px, w, p.x, p.y), p.expected) << p.name << std::hex;
    EXPECT_EQ(display_pixel(80, 60) & 0xFFFFu, 0u) << "red as the software renderer drew it";
    EXPECT_GE(display_pixel(80, 60) >> 16 & 0xFF, 0xF8u);
    argb_write_png("pillarbox_window.png", w, h, px);
}

// Every present record carries the widescreen layer's counters as they stood
// when the frame went out: native-wide in a scene frame, 4:3 otherwise, and
// the blank frame's too.
TEST_F(WindowTest, PresentRecordsCarryTheWidescreenCounters) {
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    open_window("Present Record Test");
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);  // every frame a scene
    draw_quadrants();
    int w = 0, h = 0;
    screenshot(&w, &h);
    PresentRecord rec = present_last_record();
    EXPECT_EQ(rec.ws.mode, 2);
    EXPECT_EQ(rec.ws.native_43, 0);
    EXPECT_EQ(rec.ws.nw_extra, 106) << "twice the margin of a 320-wide display at 16:9";
    EXPECT_EQ(rec.ws.scene, 1);
    EXPECT_EQ(rec.ws.frame, s_frame_count);
    gpu_ws_set_full_2d(0);  // no projection and no tag: not a scene
    screenshot(&w, &h);
    rec = present_last_record();
    EXPECT_EQ(rec.kind, PRESENT_NATIVE43);
    EXPECT_EQ(rec.ws.native_43, 1);
    EXPECT_EQ(rec.ws.nw_extra, 0);
    EXPECT_EQ(rec.ws.frame, s_frame_count);
    gp1(0x03000001u);  // display off
    screenshot(&w, &h);
    rec = present_last_record();
    EXPECT_EQ(rec.kind, PRESENT_BLANK);
    EXPECT_EQ(rec.ws.mode, 2);
    EXPECT_EQ(rec.ws.frame, s_frame_count);
}

// ToggleRenderer on a run started on OpenGL: over to software with what the card
// drew, then back to the card with what software drew meanwhile, on the same
// window; the card draws again afterwards.
TEST_F(WindowTest, ToggleRendererKeepsThePictureBothWays) {
    gr_set_backend(RENDERER_OPENGL);
    gpu_init();
    open_window("Toggle Test");
    if (!g_gl_active) GTEST_SKIP() << "no OpenGL 3.3 pipeline on this display";
    hotkeys_load_text("[KeyMap]\nToggleRenderer = Ctrl+T\n");
    const SDL_Window *window = sdl_window;
    auto toggle = [] {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = SDLK_t;
        e.key.keysym.scancode = SDL_SCANCODE_T;
        e.key.keysym.mod = KMOD_LCTRL;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    };
    constexpr u32 red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, white = 0xFFFFFFFFu;
    constexpr u32 yellow = 0xFFFFFF00u, magenta = 0xFFFF00FFu;
    struct Step {
        const char *what;
        u32 fill;  // a fill command (0: none) of the quadrant at fill_x, fill_y, before the key
        int fill_x, fill_y;
        bool toggle, gl;
        u32 top_left, top_right, bottom_left, bottom_right;
    };
    const Step steps[] = {
        {"the card draws", 0, 0, 0, false, true, red, green, blue, white},
        {"software shows what the card drew", 0, 0, 0, true, false, red, green, blue, white},
        {"software draws", gp_cmd(0x02, 255, 255, 0), 0, 0, false, false, yellow, green, blue, white},
        {"the card shows what software drew", 0, 0, 0, true, true, yellow, green, blue, white},
        {"the card draws again", gp_cmd(0x02, 255, 0, 255), 160, 120, false, true, yellow, green, blue, magenta},
    };
    draw_quadrants();
    for (const Step &s : steps) {
        if (s.fill) gp0({s.fill, gp_xy(s.fill_x, s.fill_y), gp_xy(160, 120)});
        if (s.toggle) {
            toggle();
            sdl_vblank_present();
            win = x11::wait_window("Toggle Test", 10000);  // SDL may make the X window anew for a renderer
        }
        int w = 0, h = 0;
        const std::vector<u32> px = screenshot(&w, &h);
        ASSERT_EQ(g_gl_active != 0, s.gl) << s.what;
        EXPECT_EQ(sdl_window, window) << s.what << ": the same window";
        EXPECT_EQ(sdl_renderer != nullptr, !s.gl) << s.what;
        EXPECT_EQ(gl_renderer_ready() != 0, s.gl) << s.what;
        ASSERT_EQ(w, 1280);
        ASSERT_EQ(h, 960);
        EXPECT_EQ(at(px, w, 320, 240), s.top_left) << s.what;
        EXPECT_EQ(at(px, w, 960, 240), s.top_right) << s.what;
        EXPECT_EQ(at(px, w, 320, 720), s.bottom_left) << s.what;
        EXPECT_EQ(at(px, w, 960, 720), s.bottom_right) << s.what;
    }
}

TEST_F(WindowTest, FourByThreeFrameIsLetterboxedInAWindowOfAnotherShape) {
    open_window("Letterbox Test");
    draw_quadrants();
    SDL_SetWindowSize(sdl_window, 1200, 600);
    int w = 0, h = 0;
    const std::vector<u32> px = screenshot(&w, &h);
    ASSERT_EQ(w, 1200);
    ASSERT_EQ(h, 600);
    EXPECT_EQ(present_last_record().kind, PRESENT_CANONICAL);
    // 640 x 480 logical at 1.25x: an 800 x 600 picture centred at x 200.
    EXPECT_EQ(at(px, w, 100, 300), 0xFF000000u);
    EXPECT_EQ(at(px, w, 1100, 300), 0xFF000000u);
    EXPECT_EQ(at(px, w, 195, 300), 0xFF000000u);
    EXPECT_EQ(at(px, w, 200 + 200, 150), display_pixel(80, 60));
    EXPECT_EQ(at(px, w, 200 + 600, 450), display_pixel(240, 180));
    EXPECT_EQ(at(px, w, 205, 5), display_pixel(0, 0));
}

TEST_F(WindowTest, DisplayOffShowsOneBlackFrameThenTheDisplayAgain) {
    open_window("Blank Test");
    draw_quadrants();
    int w = 0, h = 0;
    std::vector<u32> px = screenshot(&w, &h);
    // A 1280 x 960 window: two window pixels per logical unit, four per display pixel.
    ASSERT_EQ(at(px, w, 320, 240), display_pixel(80, 60));
    gp1(0x03000001u);  // display off
    px = screenshot(&w, &h);
    EXPECT_EQ(present_last_record().kind, PRESENT_BLANK);
    EXPECT_EQ(present_last_record().presented_w, 0);
    EXPECT_EQ(at(px, w, 320, 240), 0xFF000000u);
    EXPECT_EQ(at(px, w, 10, 10), 0xFF000000u);
    gp1(0x03000000u);
    px = screenshot(&w, &h);
    EXPECT_EQ(present_last_record().kind, PRESENT_CANONICAL);
    EXPECT_EQ(at(px, w, 320, 240), display_pixel(80, 60));
}

// Holds a key through the X server until SDL's keyboard state shows it.
bool hold_key(x11::Window win, const char *keysym, SDL_Scancode sc, bool down) {
    if (!x11::key(win, keysym, down)) return false;
    for (int i = 0; i < 200; i++) {
        SDL_PumpEvents();
        if ((SDL_GetKeyboardState(nullptr)[sc] != 0) == down) return true;
        SDL_Delay(5);
    }
    return false;
}

TEST_F(WindowTest, HoldingTabShowsOneFrameInThirty) {
    open_window("Tab Test");
    draw_quadrants();
    sdl_vblank_present();
    ASSERT_TRUE(hold_key(win, "Tab", SDL_SCANCODE_TAB, true)) << "Tab never reached SDL";
    g_paced_frames.clear();
    const u64 start = s_frame_count;
    for (int i = 0; i < 90; i++) sdl_vblank_present();
    std::vector<u64> shown;
    for (u64 f : g_paced_frames) shown.push_back(f - start);
    EXPECT_EQ(shown, (std::vector<u64>{30, 60, 90})) << "frames 30, 60, 90 of the hold";
    ASSERT_TRUE(hold_key(win, "Tab", SDL_SCANCODE_TAB, false));
    g_paced_frames.clear();
    for (int i = 0; i < 3; i++) sdl_vblank_present();
    EXPECT_EQ(g_paced_frames.size(), 3u) << "released: every frame is shown";
}

TEST_F(WindowTest, KeysTypedIntoTheWindowReachPadOne) {
    set_player_device(&g_players[0], "keyboard", PAD_MODE_DIGITAL);
    open_window("Keyboard Test");
    struct Case {
        const char *keysym;
        SDL_Scancode sc;
        u16 mask;
    };
    const Case cases[] = {{"x", SDL_SCANCODE_X, 0x4000}, {"Return", SDL_SCANCODE_RETURN, 0x0008}, {"Up", SDL_SCANCODE_UP, 0x0010}};
    for (const Case &c : cases) {
        ASSERT_TRUE(hold_key(win, c.keysym, c.sc, true)) << c.keysym;
        sdl_vblank_present();
        // Read the pad the way the guest does: 01 42 00 00 00 through the serial port.
        sio_write(sio_test::MODE, 0x000D);
        sio_write(sio_test::BAUD, 0x0088);
        sio_test::select_port(0);
        sio_test::pad_byte(0x01);
        sio_test::pad_byte(0x42);
        sio_test::pad_byte(0x00);
        const u8 lo = sio_test::pad_byte(0x00).rx;
        const u8 hi = sio_test::pad_byte(0x00).rx;
        sio_test::deselect();
        EXPECT_EQ((u16)(lo | hi << 8), (u16)(0xFFFF & ~c.mask)) << c.keysym;
        ASSERT_TRUE(hold_key(win, c.keysym, c.sc, false)) << c.keysym;
        sdl_vblank_present();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << c.keysym << " released";
    }
}

}  // namespace
