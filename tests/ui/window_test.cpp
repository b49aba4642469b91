// The launcher in a real window, in a private Xvfb server with Mesa's OpenGL:
// the window's size and the forced scale, the frame limit, the automation
// script's screenshots checked by pixels (the PlayStation palette's background
// gradient, PLAY lit when BIOS and disc are good and dimmed when not, the header
// buttons at their offsets from the right edge after a resize, the forced
// scale's doubled frame), injected clicks and keys, and closing the window while
// a capture waits.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_mods.h"
#include "fake_netplay.h"
#include "fake_programs.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_platform_sdl2.h"
#include "launcher/launcher_players.h"
#include "support/disc_fixture.h"
#include "support/x11_session.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_cart_panels.h"
#include "ui/launcher_netplay.h"
#include "ui/launcher_widgets.h"
#include "ui_fixture.h"

using namespace ui_test;
namespace fs = std::filesystem;

namespace {

constexpr const char *k_title = "Launcher Window Test";

struct Png {
    int w = 0, h = 0;
    std::vector<u8> rgb;
    u32 at(int x, int y) const {
        const u8 *p = &rgb[((size_t)y * (size_t)w + (size_t)x) * 3];
        return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
    }
};

Png load_png(const std::string &path) {
    Png png;
    int n = 0;
    if (u8 *px = stbi_load(path.c_str(), &png.w, &png.h, &n, 3)) {
        png.rgb.assign(px, px + (size_t)png.w * (size_t)png.h * 3);
        stbi_image_free(px);
    }
    return png;
}

int r_of(u32 c) { return (int)(c >> 16 & 255); }
int g_of(u32 c) { return (int)(c >> 8 & 255); }
int b_of(u32 c) { return (int)(c & 255); }

// Whether c is within tol of (r, g, b) in every channel.
bool near(u32 c, int r, int g, int b, int tol = 3) {
    return std::abs(r_of(c) - r) <= tol && std::abs(g_of(c) - g) <= tol && std::abs(b_of(c) - b) <= tol;
}

std::string hex(u32 c) {
    char s[16];
    std::snprintf(s, sizeof s, "%06X", c);
    return s;
}

// The host's callbacks of a test: the BIOS is good or not, the disc verified.
int bios_good(const char *, MirelLauncherCBiosStatus *st, LauncherModel *) {
    st->ok = st->known = 1;
    return 1;
}
int bios_bad(const char *, MirelLauncherCBiosStatus *st, LauncherModel *) {
    std::snprintf(st->message, sizeof st->message, "BIOS file not found.");
    return 1;
}
int disc_good(const char *, MirelLauncherCDiscVerify *v) {
    v->found = 1;
    v->verdict = 1;
    return 1;
}

class LauncherWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!x11::start_server(&why)) GTEST_SKIP() << "no X server for a real window: " << why;
        setenv("SDL_VIDEODRIVER", "x11", 1);
        dir = test_scratch_dir();
        launcher_asset_set_base_for_tests(TOLVANE_BINARY_DIR);
        write_text(dir + "/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        config = psx_config();
        config.bios_status = bios_good;
        config.disc_verify = disc_good;
        keybinds = dir + "/keybinds.ini";
        config_ini = dir + "/config.ini";
        config.keybinds_path = keybinds.c_str();
        config.config_ini_path = config_ini.c_str();
        settings = host_settings();
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s/bios.bin", dir.c_str());
    }
    void TearDown() override {
        for (const char *v : {"LNG_SCRIPT", "LNG_SMOKE_FRAMES", "LNG_FORCE_SCALE", "LNG_NAV_ALWAYS"}) unsetenv(v);
        launcher_asset_set_base_for_tests(nullptr);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }

    // The whole launcher run with a script; its result.
    int run(const std::string &script) {
        setenv("LNG_SCRIPT", script.c_str(), 1);
        const std::string rom = dir + "/game.cue";
        char out[512] = "untouched";
        return mirel_launcher_run_window(k_title, &settings, &config, nullptr, rom.c_str(), out, sizeof out);
    }

    // The loop alone on a model the test keeps, in an open window; the loop's result.
    int run_loop(LauncherModel *m, const std::string &script) {
        setenv("LNG_SCRIPT", script.c_str(), 1);
        LauncherPlatform p;
        if (!launcher_platform_open(&p, k_title, 1100, 880)) return -1;
        launcher_binds_load(m, config_ini.c_str(), keybinds.c_str());
        const LauncherTheme theme = launcher_theme_for_system("psx");
        const int r = launcher_backend_run(&p, m, &theme);
        quit_flag = p.quit;
        launcher_platform_close(&p);
        return r;
    }

    std::string shot(const char *name) { return dir + "/" + name; }

    std::string dir, keybinds, config_ini;
    MirelLauncherCConfig config;
    MirelLauncherCSettings settings;
    int quit_flag = 0;
};

}  // namespace

TEST_F(LauncherWindowTest, WindowSizeAndForcedScale) {
    struct Row {
        const char *force;  // null: unset
        int window_w, window_h, drawable_w, drawable_h;
        float scale;  // 0: not forced (whatever the display says, below 2)
    };
    const Row rows[] = {
        {nullptr, 1100, 880, 1100, 880, 0},
        {"1", 1100, 880, 1100, 880, 0},
        {"5", 1100, 880, 1100, 880, 0},
        {"", 1100, 880, 1100, 880, 0},
        {"2", 1100, 880, 2200, 1760, 2.0f},
    };
    for (const Row &r : rows) {
        if (r.force) setenv("LNG_FORCE_SCALE", r.force, 1);
        else unsetenv("LNG_FORCE_SCALE");
        LauncherPlatform p;
        ASSERT_EQ(launcher_platform_open(&p, k_title, 1100, 880), 1) << SDL_GetError();
        const char *name = r.force ? r.force : "(unset)";
        EXPECT_EQ(p.window_w, r.window_w) << name;
        EXPECT_EQ(p.window_h, r.window_h) << name;
        EXPECT_EQ(p.drawable_w, r.drawable_w) << name;
        EXPECT_EQ(p.drawable_h, r.drawable_h) << name;
        if (r.scale > 0) EXPECT_EQ(p.ui_scale, r.scale) << name;
        else EXPECT_LT(p.ui_scale, 2.0f) << name;
        x11::Geometry g{};
        const x11::Window w = x11::wait_window(k_title, 5000);
        ASSERT_NE(w, 0u) << name;
        ASSERT_TRUE(x11::window_geometry(w, &g));
        EXPECT_EQ(g.w, r.drawable_w) << name;
        EXPECT_EQ(g.h, r.drawable_h) << name;
        launcher_platform_close(&p);
        EXPECT_EQ(p.window, nullptr);
    }
}

TEST_F(LauncherWindowTest, SmokeFramesDrawThatManyFrames) {
    setenv("LNG_SMOKE_FRAMES", "3", 1);
    auto m = make_model(&config, &settings);
    const std::string script = "shot:" + shot("f1.png") + ";shot:" + shot("f2.png") + ";shot:" + shot("f3.png") +
                               ";shot:" + shot("f4.png");
    EXPECT_EQ(run_loop(m.get(), script), LAUNCHER_MODEL_QUIT);
    for (const char *f : {"f1.png", "f2.png", "f3.png"}) EXPECT_TRUE(fs::exists(shot(f))) << f;
    EXPECT_FALSE(fs::exists(shot("f4.png"))) << "exactly three frames";
}

TEST_F(LauncherWindowTest, ScreenshotsByPixels) {
    const std::string script = "wait:2;shot:" + shot("good.png") + ";size:900x700;wait:2;shot:" + shot("resized.png") +
                               ";size:800;wait:1;shot:" + shot("same.png") + ";quit";
    EXPECT_EQ(run(script), LAUNCHER_RESULT_CLOSED);

    const Png good = load_png(shot("good.png"));
    ASSERT_EQ(good.w, 1100);
    ASSERT_EQ(good.h, 880);
    // The background: .039 .047 .078 at the bottom, .063 .078 .122 at 42 % of
    // the height, under the accent band's tenth at the very top.
    EXPECT_TRUE(near(good.at(4, 369), 16, 20, 31)) << hex(good.at(4, 369));
    EXPECT_TRUE(near(good.at(4, 878), 10, 12, 20)) << hex(good.at(4, 878));
    EXPECT_TRUE(near(good.at(4, 0), 13, 23, 43, 4)) << hex(good.at(4, 0));
    EXPECT_TRUE(near(good.at(4, 200), 14, 17, 27, 3)) << hex(good.at(4, 200)) << " halfway to the glow";
    // PLAY (866..1076 x 796..842), lit: accent at the top to accent_deep at the bottom.
    const u32 top = good.at(880, 800), bottom = good.at(880, 838);
    EXPECT_GT(b_of(top), 235) << hex(top);
    EXPECT_GT(g_of(top), g_of(bottom)) << hex(top) << " over " << hex(bottom);
    EXPECT_GT(b_of(bottom), 195) << hex(bottom);

    const Png resized = load_png(shot("resized.png"));
    ASSERT_EQ(resized.w, 900);
    ASSERT_EQ(resized.h, 700);
    // "Settings" 110 px from the right edge of the content (900 - 24), 34 high at 30.
    EXPECT_TRUE(near(resized.at(771, 47), 22, 29, 46)) << hex(resized.at(771, 47));
    EXPECT_FALSE(near(resized.at(760, 47), 22, 29, 46)) << hex(resized.at(760, 47)) << " left of the button";
    EXPECT_FALSE(near(resized.at(771, 68), 22, 29, 46)) << hex(resized.at(771, 68)) << " below it";
    // PLAY still at the right end of the footer.
    EXPECT_GT(b_of(resized.at(700, 638)), 195) << hex(resized.at(700, 638));

    const Png same = load_png(shot("same.png"));
    EXPECT_EQ(same.w, 900) << "size: with one number does nothing";
    EXPECT_EQ(same.h, 700);
}

TEST_F(LauncherWindowTest, PlayDimmedWithoutAGoodBios) {
    config.bios_status = bios_bad;
    EXPECT_EQ(run("wait:1;shot:" + shot("dim.png")), LAUNCHER_RESULT_CLOSED) << "a finished script closes";
    const Png dim = load_png(shot("dim.png"));
    ASSERT_EQ(dim.w, 1100);
    const u32 bottom = dim.at(880, 838);
    // Without a good BIOS the setup wizard is open too: its modal layer lies
    // over the dimmed PLAY, still well below the lit colour (above 195).
    EXPECT_LT(b_of(bottom), 185) << hex(bottom) << " six tenths of the lit colour, under the wizard's layer";
    EXPECT_GT(b_of(bottom), 110) << hex(bottom);
}

TEST_F(LauncherWindowTest, ForcedScaleDrawsTheFrameDoubled) {
    setenv("LNG_FORCE_SCALE", "2", 1);
    EXPECT_EQ(run("wait:1;shot:" + shot("x2.png") + ";quit"), LAUNCHER_RESULT_CLOSED);
    const Png x2 = load_png(shot("x2.png"));
    ASSERT_EQ(x2.w, 2200);
    ASSERT_EQ(x2.h, 1760);
    EXPECT_GT(b_of(x2.at(1760, 1676)), 195) << hex(x2.at(1760, 1676)) << " PLAY at twice its place";
    EXPECT_TRUE(near(x2.at(8, 738), 16, 20, 31)) << hex(x2.at(8, 738));
}

TEST_F(LauncherWindowTest, ClicksOnPlay) {
    // Disabled: the click opens the setup wizard and the launcher stays.
    config.bios_status = bios_bad;
    auto off = make_model(&config, &settings, (dir + "/game.cue").c_str());
    EXPECT_EQ(run_loop(off.get(), "wait:2;click:971,818;wait:2;quit"), LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(off->setup_open, 1);

    // Enabled: the click launches.
    config.bios_status = bios_good;
    auto on = make_model(&config, &settings, (dir + "/game.cue").c_str());
    EXPECT_EQ(run_loop(on.get(), "wait:2;click:971,818;wait:30"), LAUNCHER_MODEL_LAUNCH);
    EXPECT_EQ(on->setup_open, 0);
}

TEST_F(LauncherWindowTest, ViewButtonAndSkipCheckbox) {
    auto m = make_model(&config, &settings);
    m->setup_open = 0;  // the setup wizard would hold the clicks
    // "Settings" (966..1076 x 30..64), then "< Back" in the same place.
    EXPECT_EQ(run_loop(m.get(), "wait:2;click:1020,47;wait:2;shot:" + shot("settings.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS);
    m->result = 0;
    EXPECT_EQ(run_loop(m.get(), "wait:2;click:1020,47;wait:2;quit"), LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD);
    // The checkbox at the footer's left asks before the launcher stops appearing.
    m->result = 0;
    EXPECT_EQ(run_loop(m.get(), "wait:2;click:40,818;wait:3;shot:" + shot("skip.png") + ";quit"), LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(m->skip_confirm_pending, 1);
    EXPECT_EQ(m->settings.skip_launcher, 0);
}

TEST_F(LauncherWindowTest, InjectedKeyReachesAHotkeyCapture) {
    auto m = make_model(&config, &settings);
    EXPECT_EQ(run_loop(m.get(), "wait:1;caphk:3;key:F7;wait:1;quit"), LAUNCHER_MODEL_QUIT);
    EXPECT_FALSE(m->capture_hotkey);
    EXPECT_STREQ(m->hotkey_texts[3], "F7");
}

TEST_F(LauncherWindowTest, ClosingTheWindowDuringACapture) {
    auto m = make_model(&config, &settings);
    std::thread closer([] {
        const x11::Window w = x11::wait_window(k_title, 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (w) x11::close_window(w);
    });
    EXPECT_EQ(run_loop(m.get(), "capbtn:0;wait:100000"), LAUNCHER_MODEL_QUIT);
    closer.join();
    EXPECT_EQ(quit_flag, 1);
    EXPECT_TRUE(m->capture_active) << "the capture received nothing";
    EXPECT_STREQ(m->key_labels[0][0], "Up");
}

// ---- the screens in the window, checked by pixels --------------------------------------------

namespace {

int s_verdict = 1;  // the verdict disc_verdict answers
int disc_verdict(const char *, MirelLauncherCDiscVerify *v) {
    std::snprintf(v->serial, sizeof v->serial, "SLUS-00001");
    v->found = 1;
    v->verdict = s_verdict;
    return 1;
}

// Good when the path names a file, as the host's check of a real image would say.
int bios_if_file(const char *path, MirelLauncherCBiosStatus *st, LauncherModel *) {
    st->known = 1;
    st->ok = path && *path && fs::is_regular_file(path);
    if (!st->ok) std::snprintf(st->message, sizeof st->message, "BIOS file not found.");
    return 1;
}

std::string read_file(const std::string &path) {
    std::string s;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// The count of pixels in the box [x0, x1) x [y0, y1) for which is(colour) holds.
template <class Pred>
int count_where(const Png &p, int x0, int y0, int x1, int y1, Pred is) {
    int n = 0;
    for (int y = y0; y < y1 && y < p.h; y++)
        for (int x = x0; x < x1 && x < p.w; x++) n += is(p.at(x, y)) ? 1 : 0;
    return n;
}
// Colour families of the palette's state colours, text edges included.
bool orange(u32 c) { return r_of(c) > 150 && g_of(c) > 110 && r_of(c) > g_of(c) + 30 && b_of(c) < 90; }
bool green(u32 c) { return g_of(c) > 150 && g_of(c) > r_of(c) + 60; }
bool red(u32 c) { return r_of(c) > 180 && r_of(c) > g_of(c) + 100; }
bool slate(u32 c) { return near(c, 0x7E, 0x8A, 0xA3, 6); }
bool accent(u32 c) { return b_of(c) > 220 && r_of(c) < 90; }

}  // namespace

TEST_F(LauncherWindowTest, DashboardAt819And820Pixels) {
    auto m = make_model(&config, &settings, (dir + "/game.cue").c_str());
    m->setup_open = 0;
    EXPECT_EQ(run_loop(m.get(), "size:819x880;wait:3;shot:" + shot("w819.png") + ";size:820x880;wait:3;shot:" +
                                    shot("w820.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    const Png narrow = load_png(shot("w819.png")), wide = load_png(shot("w820.png"));
    ASSERT_EQ(narrow.w, 819);
    ASSERT_EQ(wide.w, 820);
    // Stacked below 820 px: the game panel spans the row; from 820 px it is 400
    // wide and the background shows between it and the right column.
    EXPECT_TRUE(near(narrow.at(432, 300), 18, 24, 38)) << hex(narrow.at(432, 300)) << " the game panel";
    EXPECT_TRUE(near(wide.at(432, 300), 15, 19, 29)) << hex(wide.at(432, 300)) << " the gap between the columns";
    EXPECT_TRUE(near(wide.at(30, 300), 18, 24, 38)) << hex(wide.at(30, 300));
}

TEST_F(LauncherWindowTest, TwoAndFivePlayers) {
    for (int players : {2, 5}) {
        config.max_players = players;
        auto m = make_model(&config, &settings, (dir + "/game.cue").c_str());
        m->setup_open = 0;
        const std::string png = shot(players == 2 ? "p2.png" : "p5.png");
        EXPECT_EQ(run_loop(m.get(), "wait:12;shot:" + png + ";quit"), LAUNCHER_MODEL_QUIT);
    }
    const Png two = load_png(shot("p2.png")), five = load_png(shot("p5.png"));
    ASSERT_EQ(two.w, 1100);
    ASSERT_EQ(five.w, 1100);
    // Two players: the second card beside the first (its heading's accent bar),
    // the saves panel right under them.
    EXPECT_TRUE(accent(two.at(784, 132))) << hex(two.at(784, 132));
    EXPECT_FALSE(near(two.at(475, 600), 0xC9, 0xCE, 0xD8)) << hex(two.at(475, 600));
    EXPECT_TRUE(near(two.at(1056, 180), 0x12, 0x18, 0x26)) << hex(two.at(1056, 180)) << " no scroll bar of its own";
    // Five: one card a row in a scrolling area (its grab), the saves panel
    // filling the bottom (the card picture reaches lower).
    EXPECT_FALSE(accent(five.at(784, 132))) << hex(five.at(784, 132));
    EXPECT_TRUE(near(five.at(1056, 180), 0x28, 0x32, 0x48)) << hex(five.at(1056, 180)) << " the controller area's grab";
    EXPECT_TRUE(near(five.at(475, 600), 0xC9, 0xCE, 0xD8)) << hex(five.at(475, 600));
}

TEST_F(LauncherWindowTest, VerdictBlockByVerdict) {
    config.disc_verify = disc_verdict;
    // The summary row under the art: its icon and text in the verdict's colour
    // (a disc not recognised has the neutral icon and a warning-coloured text).
    const struct {
        int verdict;  // -1: no disc
        const char *name;
        int green, orange, red, slate;  // at least (1) or none (0) of each family; -1 not checked
    } rows[] = {{1, "v1.png", 1, 0, 0, 0},
                {2, "v2.png", 0, 1, 0, 0},
                {3, "v3.png", 0, 0, 1, 0},
                {0, "v0.png", 0, 1, 0, 1},
                {-1, "vnone.png", 0, 0, 0, 1}};
    for (const auto &r : rows) {
        s_verdict = r.verdict;
        auto m = make_model(&config, &settings, r.verdict < 0 ? nullptr : (dir + "/game.cue").c_str());
        m->setup_open = 0;
        EXPECT_EQ(run_loop(m.get(), "wait:12;shot:" + shot(r.name) + ";quit"), LAUNCHER_MODEL_QUIT);
        const Png p = load_png(shot(r.name));
        ASSERT_EQ(p.w, 1100) << r.name;
        const int counts[4] = {count_where(p, 24, 515, 424, 545, green), count_where(p, 24, 515, 424, 545, orange),
                               count_where(p, 24, 515, 424, 545, red), count_where(p, 24, 515, 424, 545, slate)};
        const int want[4] = {r.green, r.orange, r.red, r.slate};
        for (int k = 0; k < 4; k++) {
            if (want[k]) EXPECT_GT(counts[k], 100) << r.name << " family " << k;
            else EXPECT_LT(counts[k], 10) << r.name << " family " << k;
        }
    }
}

TEST_F(LauncherWindowTest, PlayDimWithTheWizardOpenWhenNothingIsChosen) {
    settings.bios_path[0] = 0;
    config.bios_status = bios_if_file;
    auto m = make_model(&config, &settings);
    EXPECT_EQ(m->setup_open, 1);
    EXPECT_EQ(run_loop(m.get(), "wait:3;shot:" + shot("nothing.png") + ";quit"), LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(m->setup_open, 1);
    const Png p = load_png(shot("nothing.png"));
    ASSERT_EQ(p.w, 1100);
    EXPECT_LT(b_of(p.at(880, 838)), 185) << hex(p.at(880, 838)) << " PLAY dim under the wizard's layer";
    EXPECT_TRUE(count_where(p, 250, 300, 320, 370, orange) > 20) << "the BIOS step's \"Needed\"";
}

TEST_F(LauncherWindowTest, ControllerViewCapturesAKeyIntoTheBindingFile) {
    auto m = make_model(&config, &settings);
    m->setup_open = 0;
    EXPECT_EQ(run_loop(m.get(), "view:controller;wait:2;capbtn:0;wait:2;shot:" + shot("cap.png") +
                                    ";key:I;wait:2;shot:" + shot("bound.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_FALSE(m->capture_active);
    EXPECT_STREQ(m->key_labels[0][0], "I");
    const Png cap = load_png(shot("cap.png")), bound = load_png(shot("bound.png"));
    EXPECT_TRUE(accent(cap.at(170, 340))) << hex(cap.at(170, 340)) << " Up's button waits for a key";
    EXPECT_FALSE(accent(bound.at(170, 340))) << hex(bound.at(170, 340));
    const std::string ini = read_file(keybinds);
    EXPECT_NE(ini.find("up        = I\n"), std::string::npos) << ini;
}

TEST_F(LauncherWindowTest, SavesPanelStacksBelow616Pixels) {
    auto m = make_model(&config, &settings);
    m->setup_open = 0;
    EXPECT_EQ(run_loop(m.get(), "size:600x2000;wait:4;shot:" + shot("s600.png") + ";quit"), LAUNCHER_MODEL_QUIT);
    const Png p = load_png(shot("s600.png"));
    ASSERT_EQ(p.h, 2000);
    // Both cards' pictures at the left edge, one under the other.
    EXPECT_TRUE(near(p.at(60, 1500), 0xC9, 0xCE, 0xD8)) << hex(p.at(60, 1500));
    EXPECT_TRUE(near(p.at(60, 1800), 0xC9, 0xCE, 0xD8)) << hex(p.at(60, 1800));
    EXPECT_FALSE(near(p.at(60, 1650), 0xC9, 0xCE, 0xD8)) << hex(p.at(60, 1650));
}

TEST_F(LauncherWindowTest, DisplayPanelForms) {
    auto m = make_model(&config, &settings);
    m->setup_open = 0;
    EXPECT_EQ(run_loop(m.get(), "view:settings;wait:3;shot:" + shot("ext.png") + ";quit"), LAUNCHER_MODEL_QUIT);
    MirelLauncherCConfig bare;
    std::memset(&bare, 0, sizeof bare);
    bare.system_name = "PLAYSTATION";
    bare.max_players = 2;
    auto b = make_model(&bare, &settings);
    b->setup_open = 0;
    EXPECT_EQ(run_loop(b.get(), "view:settings;wait:3;shot:" + shot("compact.png") + ";quit"), LAUNCHER_MODEL_QUIT);
    const Png ext = load_png(shot("ext.png")), compact = load_png(shot("compact.png"));
    // Extended: "Renderer"'s 220-px button on the second row, "EXPERIMENTAL"
    // after the view mode. Compact: "Fullscreen"'s 120-px button ends before it.
    EXPECT_TRUE(near(ext.at(300, 200), 0x16, 0x1D, 0x2E)) << hex(ext.at(300, 200));
    EXPECT_GT(count_where(ext, 320, 322, 440, 346, orange), 40);
    EXPECT_TRUE(near(compact.at(300, 200), 0x12, 0x18, 0x26)) << hex(compact.at(300, 200));
    EXPECT_EQ(count_where(compact, 0, 100, 1100, 760, orange), 0);
}

TEST_F(LauncherWindowTest, HotkeyCapturedIntoConfigIni) {
    auto m = make_model(&config, &settings);
    m->setup_open = 0;
    EXPECT_EQ(run_loop(m.get(), "view:settings;wait:2;caphk:0;wait:2;shot:" + shot("hkcap.png") +
                                    ";key:F9;wait:2;shot:" + shot("hk.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_STREQ(m->hotkey_texts[0], "F9");
    const Png cap = load_png(shot("hkcap.png")), done = load_png(shot("hk.png"));
    EXPECT_TRUE(accent(cap.at(176, 640))) << hex(cap.at(176, 640)) << " \"[ press... ]\"";
    EXPECT_FALSE(accent(done.at(176, 640))) << hex(done.at(176, 640));
    const std::string ini = read_file(config_ini);
    EXPECT_NE(ini.find("[KeyMap]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("F9"), std::string::npos) << ini;
}

TEST_F(LauncherWindowTest, WizardBiosNeededTurnsOkAndWarnsOfATrackImage) {
    settings.bios_path[0] = 0;
    config.bios_status = bios_if_file;
    write_text(dir + "/GAME.BIN", std::string(2352 * 16, '\0'));
    write_text(dir + "/bios.bin", std::string(512 * 1024, '\0'));
    launcher_media_set_exe_dir_for_tests(dir.c_str());  // the path files land in the scratch folder
    auto m = make_model(&config, &settings, (dir + "/GAME.BIN").c_str());
    ASSERT_EQ(m->setup_open, 1);
    EXPECT_EQ(run_loop(m.get(), "wait:3;shot:" + shot("needed.png") + ";quit"), LAUNCHER_MODEL_QUIT);
    launcher_model_set_bios_path(m.get(), (dir + "/bios.bin").c_str());
    m->result = 0;
    EXPECT_EQ(run_loop(m.get(), "wait:3;shot:" + shot("ok.png") + ";quit"), LAUNCHER_MODEL_QUIT);
    launcher_media_set_exe_dir_for_tests("");
    EXPECT_TRUE(fs::exists(dir + "/bios.cfg"));
    const Png needed = load_png(shot("needed.png")), ok = load_png(shot("ok.png"));
    // The BIOS step's state word: "Needed" in the warning colour, then "OK".
    EXPECT_GT(count_where(needed, 250, 300, 310, 370, orange), 20);
    EXPECT_EQ(count_where(needed, 250, 300, 310, 370, green), 0);
    EXPECT_EQ(count_where(ok, 250, 300, 310, 370, orange), 0);
    EXPECT_GT(count_where(ok, 250, 300, 310, 370, green), 10);
    // The track-image warning under the disc step, two lines of warning text.
    EXPECT_GT(count_where(needed, 250, 640, 850, 700, orange), 300);
    EXPECT_GT(count_where(ok, 250, 600, 850, 700, orange), 300);
}

// ---- the views a host offers, in the window ----------------------------------------------------


namespace {

// The launcher of a host with a netplay table: the player named, the disc good.
struct NetplayWindow {
    FakeNetplay np;
    std::unique_ptr<LauncherModel> m;
    NetplayWindow(MirelLauncherCConfig config, MirelLauncherCSettings settings, const std::string &disc) {
        config.netplay_offered = 1;
        config.netplay = &np.table;
        std::snprintf(settings.player_name, sizeof settings.player_name, "Ann");
        m = make_model(&config, &settings, disc.c_str());
        m->setup_open = 0;
        launcher_netplay_reset();
    }
    ~NetplayWindow() { launcher_netplay_reset(); }
};

// Whether the box holds at least n pixels of one colour family.
template <class Pred>
bool has(const Png &p, int x0, int y0, int x1, int y1, Pred is, int n) {
    return count_where(p, x0, y0, x1, y1, is) >= n;
}

}  // namespace

TEST_F(LauncherWindowTest, NetplayListAndAWrongPassword) {
    NetplayWindow w(config, settings, dir + "/game.cue");
    w.np.lobbies = {FakeNetplay::lobby("b2", "Beta", 1, 3, true, 40), FakeNetplay::lobby("a1", "Alpha", 1, 4, false, 12)};
    w.np.join_result = -2;
    // NETPLAY (684..854 x 796..842), the locked lobby's Join (996..1068 x 177..207),
    // then the password dialog's Join.
    EXPECT_EQ(run_loop(w.m.get(), "wait:3;click:770,818;wait:3;shot:" + shot("list.png") +
                                      ";click:1031,193;wait:3;click:551,482;wait:3;shot:" + shot("wrong.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(w.m->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_TRUE(w.np.called("connect"));
    EXPECT_TRUE(w.np.called("join:b2::0.0.0.0")) << "the empty password, a local bind address";
    EXPECT_STREQ(w.m->np_error, "Incorrect password.");
    EXPECT_EQ(w.m->np_join_password_open, 1) << "the dialog stays open";

    const Png list = load_png(shot("list.png")), wrong = load_png(shot("wrong.png"));
    ASSERT_EQ(list.w, 1100);
    // The footer's four buttons at 0, 200, 380 from the left and at the right end,
    // 46 high; the background between them.
    const u32 body = list.at(30, 800);
    for (int x : {30, 230, 410, 1070}) EXPECT_EQ(list.at(x, 800), body) << x;
    for (int x : {219, 399, 529, 880}) EXPECT_NE(list.at(x, 800), body) << x << " between the buttons";
    EXPECT_NE(list.at(30, 846), body) << "46 high";
    // Each row's Join button, 72 wide at the right of its cell.
    EXPECT_NE(list.at(1000, 193), list.at(990, 193));
    EXPECT_NE(list.at(1064, 193), list.at(1072, 193));
    // "Incorrect password." in the warning colour under the field.
    ASSERT_EQ(wrong.w, 1100);
    EXPECT_TRUE(has(wrong, 340, 440, 760, 480, orange, 30));
    EXPECT_FALSE(has(list, 0, 100, 1100, 780, orange, 1));
}

TEST_F(LauncherWindowTest, NetplayHostFailsThenTheRoomKicksAndStarts) {
    NetplayWindow w(config, settings, dir + "/game.cue");
    w.np.player = "Ann";
    w.np.create_result = -1;
    w.m->view = LAUNCHER_VIEW_NETPLAY;
    w.m->np_host_open = 1;
    // "Create Lobby" (471..621 x 601..635).
    EXPECT_EQ(run_loop(w.m.get(), "wait:3;click:545,618;wait:3;shot:" + shot("failed.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_TRUE(w.np.called("create:Ann's Lobby:192.168.1.20:7777::1:2"));
    EXPECT_EQ(w.m->np_host_open, 1);
    const Png failed = load_png(shot("failed.png"));
    EXPECT_TRUE(has(failed, 320, 640, 780, 680, orange, 30)) << "\"Could not create lobby.\" under the buttons";

    w.np.create_result = 0;
    w.m->result = 0;
    EXPECT_EQ(run_loop(w.m.get(), "wait:3;click:545,618;wait:5;shot:" + shot("room.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(w.m->np_host_open, 0);
    ASSERT_TRUE(w.np.in_lobby);
    const Png room = load_png(shot("room.png"));
    // "Leave Lobby" red, "Play" dimmed in the ok colour while one slot is taken.
    EXPECT_TRUE(has(room, 256, 585, 380, 612, red, 200));

    // A guest joins: the host's own kick box does nothing, the guest's kicks;
    // Play sets the delay from the guest's 40 ms and starts.
    w.np.members.push_back(FakeNetplay::member(1, "Bo", false, 40));
    w.np.session_ready = true;
    w.m->result = 0;
    EXPECT_EQ(run_loop(w.m.get(), "wait:3;shot:" + shot("two.png") + ";click:806,497;wait:2;click:806,545;wait:2;"
                                  "click:770,598;wait:3;quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_FALSE(w.np.called("kick:0"));
    EXPECT_TRUE(w.np.called("kick:1"));
    EXPECT_TRUE(w.np.called("set_input_delay:5"));
    EXPECT_TRUE(w.np.called("start_match"));
    EXPECT_STREQ(w.m->np_error, "Starting match\xE2\x80\xA6");
    const Png two = load_png(shot("two.png"));
    EXPECT_TRUE(has(two, 700, 585, 840, 612, green, 2000)) << "Play lit with two players";
    EXPECT_FALSE(has(room, 700, 585, 840, 612, green, 2000)) << "and dim with one";
}

namespace {

std::atomic<bool> s_job_release{false};

// The host's prepare job: progress, then it holds until released, then fails.
int prepare_holding(const char *, char *, size_t, char *msg, size_t n, MirelLauncherProgressFn progress, void *job) {
    progress(job, 0.5f, "Converting track 1 of 2");
    for (int i = 0; i < 20000 && !s_job_release.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::snprintf(msg, n, "Track 2 could not be read.");
    return 0;
}

int toolchain_fails(int, const char *, char *msg, size_t n, MirelLauncherProgressFn, void *) {
    std::snprintf(msg, n, "Download failed: no network.");
    return 0;
}

}  // namespace

TEST_F(LauncherWindowTest, TransferPakDialogInsertsACartridge) {
    FakePrograms programs(dir);
    const std::string cart = dir + "/red.gb";
    write_text(cart, "x");
    programs.answer(cart);
    MirelLauncherCConfig n64;
    std::memset(&n64, 0, sizeof n64);
    n64.system_name = "Nintendo 64";
    n64.system_id = "n64";
    n64.max_players = 1;
    n64.tpak_slots = 2;
    auto m = make_model(&n64, &settings, (dir + "/game.cue").c_str());
    m->setup_open = 0;
    launcher_cart_panels_reset();
    // Port 2's "Insert..." (under its tile), then the dialog's "Insert cartridge...".
    EXPECT_EQ(run_loop(m.get(), "size:1100x1300;wait:12;click:814,896;wait:3;shot:" + shot("empty.png") +
                                    ";click:549,739;wait:3;shot:" + shot("inserted.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    launcher_cart_panels_reset();
    const Png empty = load_png(shot("empty.png"));
    ASSERT_EQ(empty.w, 1100);
    // The dialog is 440 wide in the middle: its edges at 330 and 770.
    const u32 inside = empty.at(550, 560);
    EXPECT_TRUE(near(empty.at(336, 560), r_of(inside), g_of(inside), b_of(inside), 2)) << hex(empty.at(336, 560));
    EXPECT_FALSE(near(empty.at(324, 560), r_of(inside), g_of(inside), b_of(inside), 2)) << hex(empty.at(324, 560));
    EXPECT_TRUE(near(empty.at(764, 560), r_of(inside), g_of(inside), b_of(inside), 2)) << hex(empty.at(764, 560));
    EXPECT_FALSE(near(empty.at(776, 560), r_of(inside), g_of(inside), b_of(inside), 2)) << hex(empty.at(776, 560));
    EXPECT_EQ(m->settings.tpak_rom[1], cart) << "chosen through the file dialog";
    EXPECT_STREQ(m->settings.tpak_rom[0], "");
}

TEST_F(LauncherWindowTest, WizardToolchainJobFails) {
    MirelLauncherCConfig tc = psx_config();
    tc.bios_required = 0;
    tc.toolchain_offered = 1;
    tc.force_setup = 1;
    tc.toolchain_ensure = toolchain_fails;
    auto m = make_model(&tc, &settings, (dir + "/game.cue").c_str());
    // "Next" (262..402 x 587..621).
    EXPECT_EQ(run_loop(m.get(), "wait:3;shot:" + shot("tools.png") + ";click:331,604;wait:6;shot:" +
                                    shot("failed.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    launcher_jobs_wait();
    EXPECT_STREQ(m->job_error, "Download failed: no network.");
    EXPECT_EQ(m->toolchain_step_done, 0) << "still on the tools page";
    const Png tools = load_png(shot("tools.png")), failed = load_png(shot("failed.png"));
    // The error in the warning colour where "Next" stood; the link in the accent.
    EXPECT_FALSE(has(tools, 250, 560, 850, 640, orange, 1));
    EXPECT_TRUE(has(failed, 250, 560, 850, 640, orange, 30));
    EXPECT_TRUE(has(tools, 455, 482, 640, 502, accent, 30)) << "Brannock/ostrel-toolchains";
}

TEST_F(LauncherWindowTest, WizardPrepareJobProgressThenError) {
    MirelLauncherCConfig pc = psx_config();
    pc.bios_required = 0;
    pc.force_setup = 1;
    pc.prepare_in_wizard = 1;
    pc.prepare_disc_progress = prepare_holding;
    auto m = make_model(&pc, &settings, (dir + "/game.cue").c_str());
    s_job_release = false;
    const std::string progress = shot("progress.png");
    std::thread releaser([&] {
        for (int i = 0; i < 30000 && !fs::exists(progress); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_job_release = true;
    });
    // "Prepare disc..." (254..494 x 615..647).
    EXPECT_EQ(run_loop(m.get(), "wait:3;click:373,632;wait:10;shot:" + progress + ";wait:30;shot:" +
                                    shot("error.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    s_job_release = true;
    releaser.join();
    launcher_jobs_wait();
    EXPECT_STREQ(m->job_error, "Track 2 could not be read.");
    const Png during = load_png(shot("progress.png")), after = load_png(shot("error.png"));
    ASSERT_EQ(during.w, 1100);
    // The modal is 480 wide in the middle (310..790); its bar (334..766) half filled.
    const int filled = count_where(during, 310, 523, 790, 524, orange);
    EXPECT_GT(filled, 196) << "the bar's filled half";
    EXPECT_LT(filled, 236);
    EXPECT_FALSE(near(during.at(305, 450), r_of(during.at(320, 450)), g_of(during.at(320, 450)),
                      b_of(during.at(320, 450)), 2));
    EXPECT_TRUE(has(after, 240, 560, 860, 760, orange, 30)) << "the job's error on the page";
}

TEST_F(LauncherWindowTest, ModsEnableAllRollsBackAFailure) {
    FakeMods mods;
    mods.features = {FakeMods::feature("p", "a", "Clean HUD", "Display", true),
                     FakeMods::feature("p", "b", "Widescreen", "", false),
                     FakeMods::feature("p", "c", "Fast text", "", false)};
    mods.fail_set_at = 1;
    mods.error = "Fast text needs a newer package.";
    config.mods = &mods.table;
    auto m = make_model(&config, &settings, (dir + "/game.cue").c_str());
    m->setup_open = 0;
    // "Mods" (846..956 x 30..64) on the dashboard, then "Enable all".
    EXPECT_EQ(run_loop(m.get(), "wait:3;click:900,47;wait:3;shot:" + shot("mods.png") + ";click:217,166;wait:3;shot:" +
                                    shot("failed.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_MODS);
    EXPECT_EQ(mods.calls, (std::vector<std::string>{"set_feature_enabled:p:b:1", "set_feature_enabled:p:c:1",
                                                    "set_feature_enabled:p:b:0"}));
    EXPECT_STREQ(m->mods_status, "Fast text needs a newer package.");
    const Png view = load_png(shot("mods.png")), failed = load_png(shot("failed.png"));
    ASSERT_EQ(view.w, 1100);
    // The list is 330 wide from the content's left (24): its border at 353.
    const u32 list = view.at(200, 600), detail = view.at(600, 600), gap = view.at(362, 600);
    EXPECT_NE(gap, list);
    EXPECT_EQ(view.at(345, 600), list);
    EXPECT_EQ(detail, list) << "both bordered regions have the panel's colour";
    EXPECT_FALSE(has(view, 0, 180, 1100, 210, orange, 1));
    EXPECT_TRUE(has(failed, 0, 180, 1100, 215, orange, 30)) << "the status under the top row";
}

TEST_F(LauncherWindowTest, SolarPanelSwitchesToFixed) {
    MirelLauncherCConfig gba;
    std::memset(&gba, 0, sizeof gba);
    gba.system_name = "Game Boy Advance";
    gba.system_id = "gba";
    gba.max_players = 1;
    gba.solar_offered = 1;
    auto m = make_model(&gba, &settings, (dir + "/game.cue").c_str());
    m->setup_open = 0;
    // "Fixed" (942..1038 x 405..433) under the audio panel.
    EXPECT_EQ(run_loop(m.get(), "view:settings;wait:4;shot:" + shot("live.png") + ";click:989,419;wait:3;shot:" +
                                    shot("fixed.png") + ";quit"),
              LAUNCHER_MODEL_QUIT);
    EXPECT_EQ(m->settings.solar_source, 1);
    const Png live = load_png(shot("live.png")), fixed = load_png(shot("fixed.png"));
    ASSERT_EQ(live.w, 1100);
    // Two 96-px buttons ending at the row's end, 8 px apart.
    const u32 button = live.at(990, 412);
    for (int x : {842, 930, 946, 1034}) EXPECT_TRUE(near(live.at(x, 412), r_of(button), g_of(button), b_of(button), 2)) << x;
    for (int x : {834, 938, 1042}) EXPECT_FALSE(near(live.at(x, 412), r_of(button), g_of(button), b_of(button), 2)) << x;
    // Fixed: the postal-code row's "Edit" is gone, the level slider stands in its place.
    EXPECT_TRUE(near(live.at(998, 466), r_of(button), g_of(button), b_of(button), 2)) << hex(live.at(998, 466));
    EXPECT_FALSE(near(fixed.at(1034, 466), r_of(button), g_of(button), b_of(button), 2)) << hex(fixed.at(1034, 466));
}
