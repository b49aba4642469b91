// The OpenGL backend's presentation: the letterbox, the skip of unchanged
// display areas, the present ring and the frame interpolation thread, read back
// from a window on a private Xvfb (Mesa's software rasteriser). The
// interpolation cases run in real time, alone (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/gl_session.h"
#include "support/gpu_stream.h"
#include "support/x11_session.h"

namespace {

// Each test takes gl_renderer_pres_total() before it acts and passes it here, so only the presents
// made since then are counted. The total is read again on every turn, so presents that the
// interpolation thread adds during the loop are included. An index the ring no longer gives out is
// left out without an error.
std::vector<GlPresentEvent> presents_since(u64 from) {
    std::vector<GlPresentEvent> out;
    for (u64 i = from; i < gl_renderer_pres_total(); ++i) {
        GlPresentEvent e;
        if (gl_renderer_pres_get(i, &e)) out.push_back(e);
    }
    return out;
}

// Whether a thread of this process carries the name (a new thread names itself
// as it starts: asked for presence, this waits a little for it).
bool thread_named_now(const char *name) {
    // Linux lists a directory for each thread under /proc/self/task, whose comm file holds the
    // thread's name. The kernel keeps at most 15 characters of a name, so a longer one would never
    // match here.
    DIR *d = opendir("/proc/self/task");
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        std::getline(f, comm);
        found = found || comm == name;
    }
    closedir(d);
    return found;
}

// Polls for up to half a second, 50 tries 10 ms apart. To assert that a thread is absent, use
// thread_named_now, since this one would spend the whole half second before it returns false.
bool thread_named(const char *name) {
    for (int i = 0; i < 50; ++i) {
        if (thread_named_now(name)) return true;
        SDL_Delay(10);
    }
    return false;
}

// Every test starts from a fresh pipeline at scale 1, a red picture with a green square in video
// memory and a 4:3 aspect. The aspect is set again at the end, so a test may leave it at any
// value.
class GlPresent : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip here returns from SetUp and the test body does not run, but googletest still
        // calls TearDown, so stop_backend also runs after a start that failed.
        if (!gl_session::start_backend(1, &why)) GTEST_SKIP() << why;
        // The frame hook's primitive count runs from the last present and
        // outlives the pipeline: a present here drops what earlier tests drew.
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        // Opens the drawing area to all of video memory, from (0, 0) to (1023, 511), and sets the
        // drawing offset to zero, so coordinates in the tests are video memory coordinates.
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u});
        // A 320 x 240 picture at (0, 0): red with a green square.
        gp0({gp_cmd(0x02, 248, 0, 0), gp_xy(0, 0), 320u | 240u << 16});
        // The square covers x 144 to 175 and y 104 to 135, so its centre is (160, 120), the centre
        // of the picture. Tests rely on these edges when they probe pixels.
        gp0({gp_cmd(0x02, 0, 248, 0), gp_xy(144, 104), 32u | 32u << 16});
        gl_renderer_set_display_aspect(4, 3);
    }
    void TearDown() override {
        gl_renderer_set_display_aspect(4, 3);
        gl_session::stop_backend();
    }

    // Resizes the window and waits until the drawable has the size.
    static void resize(int w, int h) {
        // The X server applies a new size some time after the request, and SDL learns of it only
        // while events are pumped. The wait ends after about a second without an error, so callers
        // check the size they read back.
        SDL_SetWindowSize(gl_session::window(), w, h);
        SDL_SetWindowPosition(gl_session::window(), 0, 0);
        for (int i = 0; i < 100; ++i) {
            SDL_PumpEvents();
            int dw = 0, dh = 0;
            SDL_GL_GetDrawableSize(gl_session::window(), &dw, &dh);
            if (dw == w && dh == h) return;
            SDL_Delay(10);
        }
    }

    // The window's pixels once the X server shows the last present.
    static std::vector<u32> screenshot(int *w, int *h) {
        std::vector<u32> px;
        // A buffer swap returns before the X server has the picture, hence the pause. A failed
        // grab is only an EXPECT, because a function that returns a value cannot use ASSERT;
        // callers assert the width before they index the pixels.
        SDL_Delay(100);
        EXPECT_TRUE(x11::window_image(x11::wait_window("gl test", 5000), w, h, &px));
        return px;
    }
};

// The largest viewport of the wanted aspect is centred in the window, with halves rounded down.
// For 800 x 400 at 4:3 the width is 400 * 4 / 3 = 533 and the left bar (800 - 533) / 2 = 133. For
// 640 x 480 at 16:9 the height is 640 * 9 / 16 = 360 and the top bar 60.
TEST_F(GlPresent, PicturesAreLetterboxedToTheAspect) {
    struct Case {
        // With force set, the picture is shown at 4:3 whatever aspect was chosen: the row with
        // 16:9 and force fills all of 640 x 480.
        int w, h, num, den, force;
        int x, y, vw, vh;
    };
    const Case cases[] = {
        {640, 480, 4, 3, 0, 0, 0, 640, 480},      {800, 400, 4, 3, 0, 133, 0, 533, 400},
        {400, 600, 4, 3, 0, 0, 150, 400, 300},    {640, 480, 16, 9, 0, 0, 60, 640, 360},
        {640, 480, 16, 9, 1, 0, 0, 640, 480},     {1920, 1080, 4, 3, 0, 240, 0, 1440, 1080},
        {1280, 1024, 4, 3, 0, 0, 32, 1280, 960},
    };
    for (const Case &c : cases) {
        resize(c.w, c.h);
        gl_renderer_set_display_aspect(c.num, c.den);
        const u64 from = gl_renderer_pres_total();
        // The temporary vector lives until the end of this statement, so the pointer is valid
        // during the call only. A picture handed over from the CPU is recorded as kind 2.
        gl_renderer_present(std::vector<u32>(320 * 240, 0xFF00FF00u).data(), 320, 240, 0, c.force);
        const std::vector<GlPresentEvent> p = presents_since(from);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].kind, 2);
        EXPECT_EQ(std::vector<int>({p[0].vp_x, p[0].vp_y, p[0].vp_w, p[0].vp_h}),
                  std::vector<int>({c.x, c.y, c.vw, c.vh}))
            << c.w << " x " << c.h << " at " << c.num << ":" << c.den << (c.force ? " forced 4:3" : "");
        if (c.w > 1280 || c.h > 1024) continue;  // beyond the X screen: not read back
        int w = 0, h = 0;
        const std::vector<u32> px = screenshot(&w, &h);
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        // The top byte of a window pixel carries no colour, so it is masked off before comparing.
        auto at = [&](int x, int y) { return px[(size_t)y * (size_t)w + (size_t)x] & 0xFFFFFFu; };
        // One sample in the middle of the picture and one in the middle of each bar: the bars have
        // to be black, not left over from the window size of the case before.
        EXPECT_EQ(at(c.x + c.vw / 2, c.y + c.vh / 2), 0x00FF00u) << c.w << " x " << c.h;
        if (c.x > 0) {
            EXPECT_EQ(at(c.x / 2, c.h / 2), 0u) << "pillar";
        }
        if (c.y > 0) {
            EXPECT_EQ(at(c.w / 2, c.y / 2), 0u) << "letterbox bar";
        }
    }
}

TEST_F(GlPresent, TheDisplayAreaComesStraightFromTheCard) {
    resize(640, 480);
    const u64 from = gl_renderer_pres_total();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const std::vector<GlPresentEvent> p = presents_since(from);
    ASSERT_EQ(p.size(), 1u);
    // Kind 0 is a display area taken from the card's own image, in contrast to kind 2 for a CPU
    // picture. The source rectangle is recorded in video memory pixels, not window pixels.
    EXPECT_EQ(p[0].kind, 0);
    EXPECT_EQ(std::vector<int>({p[0].src_x, p[0].src_y, p[0].src_w, p[0].src_h}), std::vector<int>({0, 0, 320, 240}));
    int w = 0, h = 0;
    const std::vector<u32> px = screenshot(&w, &h);
    ASSERT_EQ(w, 640);
    auto at = [&](int x, int y) { return px[(size_t)y * (size_t)w + (size_t)x] & 0xFFFFFFu; };
    // 5-bit 31 on the screen is 255.
    EXPECT_EQ(at(10, 10), 0xFF0000u) << "top left of the display at the top left";
    EXPECT_EQ(at(320, 240), 0x00FF00u) << "the square in the middle";
    // The window is twice the picture, so window pixel (286, 206) shows source pixel (143, 103),
    // just outside the square's corner at (144, 104), and (290, 210) shows (145, 105), just
    // inside. A shift of two source pixels or a flipped axis would show here.
    EXPECT_EQ(at(2 * 143, 2 * 103), 0xFF0000u);
    EXPECT_EQ(at(2 * 145, 2 * 105), 0x00FF00u);
}

// The picture the card presents is the software renderer's picture: a 320 x 240
// display holding every 15-bit colour, a white fill and a few primitives, drawn
// by each renderer, the software one read out pixel by pixel as it is shown, the
// card's read back from the window at twice the size, unfiltered. Filtered, the
// inside of the white fill stays white.
TEST_F(GlPresent, ThePictureIsTheSoftwareRenderersPicture) {
    std::vector<u16> every(320 * 240);
    // 7 has no common factor with 32768, so any 32768 consecutive indices give every 15-bit value
    // once. The 76800 pixels go through the values more than twice, with bit 15 clear throughout.
    for (size_t i = 0; i < every.size(); ++i) every[i] = (u16)(i * 7 % 32768);
    // One word stream for both renderers: drawing area and offset first, then the upload, then the
    // primitives over it. The upload has to precede them or it would erase what they drew.
    const std::vector<u32> words = [&] {
        std::vector<u32> w = {0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u};
        for (const std::vector<u32> &part :
             {gp_upload(0, 0, 320, 240, every), {gp_cmd(0x02, 255, 255, 255), gp_xy(16, 16), 64u | 32u << 16},
              {gp_cmd(0x20, 200, 100, 33), gp_xy(100, 60), gp_xy(220, 80), gp_xy(130, 200)},
              {0x30FF0000u, gp_xy(200, 120), 0x0000FF00u, gp_xy(310, 130), 0x000000FFu, gp_xy(240, 230)}})
            w.insert(w.end(), part.begin(), part.end());
        return w;
    }();
    const GpuDisplayInfo info{0, 0, 320, 240, 0, 0};

    // The software pass is drawn and read out completely before the table is switched back, since
    // gpu_display_pixel_argb works on what the renderer in use has drawn.
    gr_use_table(&SW_BACKEND, RENDERER_SOFTWARE);
    gpu_init();
    gp0(words);
    std::vector<u32> sw(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) sw[(size_t)y * 320 + (size_t)x] = gpu_display_pixel_argb(&info, x, y) & 0xFFFFFFu;
    EXPECT_EQ(sw[(size_t)20 * 320 + 20], 0xFFFFFFu) << "software: the white fill is (255, 255, 255)";

    gr_use_table(gl_backend_get(), RENDERER_OPENGL);
    gpu_init();
    gp0(words);
    resize(640, 480);
    // Without a filter every source pixel becomes an exact 2 x 2 block, so the whole window is
    // compared. With the filter neighbours mix at edges, so only a point deep inside the white
    // fill, source (40, 30), can be expected to be exact.
    for (int linear = 0; linear <= 1; ++linear) {
        // The pixel gets its own value back, so the picture stays as drawn while the area counts
        // as changed.
        gr_vram_write(319, 239, gpu_vram_peek(319, 239));  // a change, so that the same area is presented again
        gl_renderer_present_vram(0, 0, 320, 240, linear, 0);
        int w = 0, h = 0;
        const std::vector<u32> gl = screenshot(&w, &h);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        auto at = [&](int x, int y) { return gl[(size_t)y * 640 + (size_t)x] & 0xFFFFFFu; };
        EXPECT_EQ(at(2 * 40, 2 * 30), 0xFFFFFFu) << "card, filter " << linear << ": the white fill is (255, 255, 255)";
        if (linear) continue;
        int differ = 0, first = -1;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (at(x, y) != sw[(size_t)(y / 2) * 320 + (size_t)(x / 2)]) {
                    // The first mismatch is kept as one number, y * 640 + x. Window pixel (5, 3)
                    // gives 1925; the message below gets the software row back as 1925 / 1280 = 1
                    // and the column as 1925 % 640 / 2 = 2.
                    if (first < 0) first = y * 640 + x;
                    ++differ;
                }
        EXPECT_EQ(differ, 0) << "first at (" << first % 640 << ", " << first / 640 << "): software " << std::hex
                             << (first < 0 ? 0 : sw[(size_t)(first / 1280) * 320 + (size_t)(first % 640 / 2)])
                             << ", card " << (first < 0 ? 0 : at(first % 640, first / 640));
    }
}

// A note is drawn over the top left of every picture, one note pixel a
// 2 x 2 block at 480 lines, until it is taken away.
TEST_F(GlPresent, TheNoteIsDrawnOverThePictureUntilTakenAway) {
    resize(640, 480);
    // Opaque blue, 10 x 4 note pixels. Doubled and placed at (8, 8) it covers x 8 to 27 and y 8 to
    // 15, so (27, 15) is its last window pixel and (28, 8) already shows the picture.
    const std::vector<u32> note(10 * 4, 0xFF0000FFu);
    gl_renderer_set_note(note.data(), 10, 4);
    int w = 0, h = 0;
    for (int step = 0; step < 3; ++step) {
        if (step == 2) gl_renderer_set_note(nullptr, 0, 0);
        const u64 from = gl_renderer_pres_total();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        // Step 1 changes nothing, so the present is skipped and the window keeps the picture with
        // its note. Taking the note away in step 2 has to count as a change, otherwise the old
        // note would stay on the screen.
        EXPECT_EQ(presents_since(from).size(), step == 1 ? 0u : 1u) << "step " << step;
        const std::vector<u32> px = screenshot(&w, &h);
        ASSERT_EQ(w, 640);
        auto at = [&](int x, int y) { return px[(size_t)y * (size_t)w + (size_t)x] & 0xFFFFFFu; };
        const bool shown = step < 2;
        EXPECT_EQ(at(8, 8), shown ? 0x0000FFu : 0xFF0000u) << "step " << step << ": the note's first pixel";
        EXPECT_EQ(at(8 + 19, 8 + 7), shown ? 0x0000FFu : 0xFF0000u) << "step " << step << ": its last";
        EXPECT_EQ(at(8 + 20, 8), 0xFF0000u) << "step " << step << ": beside it, the picture";
        EXPECT_EQ(at(7, 7), 0xFF0000u) << "step " << step << ": above it, the picture";
    }
}

TEST_F(GlPresent, TheProbeRecordsWhatWasPresentedAndTheFrameHookCountsPrimitives) {
    resize(640, 480);
    // The switch has to be in the environment before the pipeline starts, and it is removed right
    // after so that pipelines of later tests run without the probe.
    setenv("PSX_GL_PRESENT_PROBE", "1", 1);
    std::string why;
    ASSERT_TRUE(gl_session::start_backend(1, &why)) << why;  // switches are read once per pipeline
    unsetenv("PSX_GL_PRESENT_PROBE");
    resize(640, 480);
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u});
    gp0({gp_cmd(0x02, 0, 0, 248), gp_xy(0, 0), 320u | 240u << 16});
    // At y 120 this triangle spans about x 155 to 165, so it covers (160, 120), the middle of the
    // source that the probe samples.
    gp0({gp_cmd(0x20, 248, 0, 0), gp_xy(150, 110), gp_xy(170, 110), gp_xy(160, 130)});
    gp0({gp_cmd(0x60, 0, 248, 0), gp_xy(0, 0), 4u | 4u << 16});
    const u64 from = gl_renderer_pres_total(), coh = gl_renderer_coh_total();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const std::vector<GlPresentEvent> p = presents_since(from);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].gl_error, 0);
    EXPECT_EQ(p[0].fb_valid, 1);
    EXPECT_EQ(std::vector<int>({p[0].fb_rgb[0], p[0].fb_rgb[1], p[0].fb_rgb[2]}), std::vector<int>({248, 0, 0}))
        << "the high-resolution image at the middle of the source: the triangle";
    EXPECT_EQ(std::vector<int>({p[0].back_rgb[0], p[0].back_rgb[1], p[0].back_rgb[2]}), std::vector<int>({255, 0, 0}))
        << "the back buffer at the middle of the viewport: the picture widened to 8 bits";
    // The fills add nothing to the count: one triangle plus two for the rectangle make 3.
    EXPECT_EQ(g_bdg_prims, 3) << "a triangle and a rectangle's two, since the last present";
    bool presented = false;
    for (u64 i = coh; i < gl_renderer_coh_total(); ++i) {
        GlCoherenceEvent e;
        // Corners in coherence events are inclusive, so 320 x 240 at the origin ends at (319,
        // 239). If several kind-8 events were recorded, the last one decides.
        if (gl_renderer_coh_get(i, &e) && e.kind == 8)
            presented = e.x1 == 0 && e.y1 == 0 && e.x2 == 319 && e.y2 == 239;
    }
    EXPECT_TRUE(presented) << "a kind-8 coherence event for the presented rectangle";
}

TEST_F(GlPresent, UnchangedDisplayAreasAreNotPresentedAgain) {
    resize(640, 480);
    struct Step {
        const char *what;
        void (*act)();
        bool presents;
    };
    // The steps build on each other and their order matters: each one is judged against what the
    // window showed after the step before. A CPU image or a blank frame replaces the window's
    // content, so the area must be presented again though video memory did not change.
    const Step steps[] = {
        {"first present", [] {}, true},
        {"the same rectangle, nothing drawn", [] {}, false},
        {"a pixel uploaded inside it", [] { gr_vram_write(100, 100, 0x7FFF); }, true},
        {"a pixel uploaded outside it", [] { gr_vram_write(600, 400, 0x7FFF); }, false},
        {"a primitive drawn inside it", [] { gp0({gp_cmd(0x60, 0, 0, 248), gp_xy(10, 10), 2u | 2u << 16}); }, true},
        {"a CPU image in between", [] { gl_renderer_present(std::vector<u32>(4, 0).data(), 2, 2, 0, 0); }, true},
        {"again unchanged", [] {}, false},
        {"a blank frame in between", [] { gl_renderer_present_blank(); }, true},
    };
    for (const Step &s : steps) {
        s.act();
        // Taken after the act, so that a present made by the act itself is not counted.
        const u64 from = gl_renderer_pres_total();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const std::vector<GlPresentEvent> p = presents_since(from);
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const GlPresentEvent &e) { return e.kind == 0; }),
                  s.presents ? 1 : 0)
            << s.what;
    }
    // Another rectangle is never skipped.
    const u64 from = gl_renderer_pres_total();
    gl_renderer_present_vram(0, 0, 256, 240, 0, 0);
    EXPECT_EQ(presents_since(from).size(), 1u);
}

TEST_F(GlPresent, BlendDurationsAreClamped) {
    // A clock of a million ticks a second makes ticks microseconds. The limits are then 1000000 /
    // 240 = 4166 ticks and 100000 ticks, and 16700 lies between them and comes back unchanged.
    const u64 f = 1000000;
    EXPECT_EQ(gl_renderer_interp_blend_duration(16700, f), 16700u) << "16.7 ms apart";
    EXPECT_EQ(gl_renderer_interp_blend_duration(200000, f), 100000u) << "200 ms apart: at most 1/10 s";
    EXPECT_EQ(gl_renderer_interp_blend_duration(1000, f), f / 240) << "1 ms apart: at least 1/240 s";
}

TEST_F(GlPresent, InterpolationNeedsADisplayOfNinetyHertz) {
    testing::internal::CaptureStdout();
    // The display rate decides here: at 60 Hz the request to enable is turned down, the diagnostic
    // reports 0 and no thread is started.
    gl_renderer_set_interpolation(1, 60.0, 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tolvane: GL frame interpolation disabled (host 60.0 Hz)\n");
    int enabled = 1;
    gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(enabled, 0);
    EXPECT_FALSE(thread_named_now("psx-gl-interp"));
}

// Real time from here on.
TEST_F(GlPresent, InterpolationBlendsAtTheDisplaysRate) {
    // A small window keeps each blend cheap on a software rasteriser, so the
    // cadence holds on a busy machine too.
    resize(320, 240);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 144.0, 60.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tolvane: GL frame interpolation enabled: 144.0 FPS target on 144.0 Hz display\n")
        << "a target below 90 paces at the display's rate";
    EXPECT_TRUE(thread_named("psx-gl-interp"));
    const u64 from = gl_renderer_pres_total();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    std::vector<GlPresentEvent> p = presents_since(from);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].kind, 0) << "the first present after enabling is the emulation thread's";
    // Puts the two captures about a 60 Hz frame apart. The small rectangle after it changes the
    // area; an unchanged one would be skipped and the pair would stay incomplete.
    SDL_Delay(16);
    gp0({gp_cmd(0x60, 0, 0, 248), gp_xy(0, 0), 8u | 8u << 16});
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    int valid = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 2);
    // Long enough for about 187 blends at 144 Hz, so a full second can be measured after the
    // start-up of the thread.
    SDL_Delay(1300);
    p = presents_since(from);
    EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const GlPresentEvent &e) { return e.kind == 0; }), 1)
        << "the second present was captured, not swapped";
    std::vector<i32> times;
    // Kind 4 is a blend shown by the interpolation thread. Their times are in recording order,
    // which the binary search below needs.
    for (const GlPresentEvent &e : p)
        if (e.kind == 4) times.push_back(e.time_ms);
    ASSERT_GT(times.size(), 100u);
    // Over the last second of blends.
    const i32 end = times.back();
    const auto first = std::lower_bound(times.begin(), times.end(), end - 1000);
    // The mean gap is the time span over the number of gaps, one fewer than the blends: 145 blends
    // over 1000 ms give 1000 / 144 = 6.94 ms.
    const double mean = (double)(end - *first) / (double)(times.end() - first - 1);
    EXPECT_NEAR(mean, 1000.0 / 144.0, 1.0) << (times.end() - first) << " blends in the last second";

    // A CPU image stops the blends until two captures make a pair again.
    gl_renderer_present(std::vector<u32>(4, 0).data(), 2, 2, 0, 0);
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
    // Shutdown ends the thread.
    gl_renderer_shutdown();
    // Asked without waiting: the thread has to be gone by the time the shutdown returns.
    EXPECT_FALSE(thread_named_now("psx-gl-interp"));
}

TEST_F(GlPresent, SuspendedInterpolationPresentsFromTheEmulationThread) {
    resize(640, 480);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 120.0, 0.0);
    testing::internal::GetCapturedStdout();
    gl_renderer_set_interpolation_suspended(1);
    const u64 from = gl_renderer_pres_total();
    for (int i = 0; i < 3; ++i) {
        // A different blue each time, 0, 80 and 160, so that each present finds a changed area.
        // With one colour the later ones could be skipped and the count would fall short of three.
        gp0({gp_cmd(0x60, 0, 0, (u32)(80 * i)), gp_xy(0, 0), 8u | 8u << 16});
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
    // Time for about twelve blends at 120 Hz, so a thread that ignored the suspension would leave
    // kind 4 events.
    SDL_Delay(100);
    const std::vector<GlPresentEvent> p = presents_since(from);
    EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const GlPresentEvent &e) { return e.kind == 0; }), 3);
    EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const GlPresentEvent &e) { return e.kind == 4; }), 0);
    int suspended = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
}

}  // namespace
