// The launcher through the real program in a private Xvfb server: with
// settings.toml naming a BIOS image and a disc image, a plain start opens the
// launcher with PLAY lit; its script's "quit" ends the run with code 0 and
// leaves settings.toml as it was, and the launcher's bindings land beside the
// executable. --no-launcher and --headless go past it.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <chrono>
#include <thread>

#include "program_fixture.h"
#include "support/guest_fixture.h"
#include "support/x11_session.h"

using namespace program_test;

namespace {

bool has(const ProcessResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

class ProgramLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!x11::start_server(&why)) GTEST_SKIP() << "no X server for a real window: " << why;
        if (!guest_execution_available(&why)) GTEST_SKIP() << "guest programs unavailable: " << why;
        dir = fs::path(test_scratch_dir());
        exe_dir = dir / "bin";
        work = dir / "work";
        fs::create_directories(exe_dir);
        fs::create_directories(work);
        // The launcher's pictures and fonts sit beside the program.
        fs::create_directory_symlink(fs::path(TOLVANE_BINARY_DIR) / "assets", exe_dir / "assets");
    }

    // Runs the program from work/ with the launcher's script; gives it budget_ms
    // (counted in 100-ms looks). path: the program's PATH (none by default: no
    // file dialogs).
    ProcessResult run(const std::vector<std::string> &args, const std::string &script,
                      const std::string &path = "/nonexistent", const std::vector<std::string> &more_env = {},
                      int budget_ms = 60000) {
        std::vector<std::string> env = {"DISPLAY=" + x11::display_name(), "SDL_VIDEODRIVER=x11",
                                        "SDL_AUDIODRIVER=dummy", "LNG_SCRIPT=" + script, "PATH=" + path};
        env.insert(env.end(), more_env.begin(), more_env.end());
        RunningProgram p = start_tolvane(exe_dir, args, env, work);
        // Message boxes the player would close (a run that passes the launcher asks for a BIOS).
        for (int waited = 0; !tolvane_ended_within(p, 50) && waited < budget_ms; waited += 100)
            if (const x11::Window box = x11::find_window("Tolvane \xE2\x80\x94 PlayStation BIOS needed"))
                x11::close_window(box);
        if (!tolvane_ended_within(p, 0)) kill_tolvane(p);
        return wait_tolvane(p);
    }

    fs::path dir, exe_dir, work;
};

}  // namespace

TEST_F(ProgramLauncherTest, OpensWithPlayLitAndQuitEndsTheRun) {
    const std::string settings = "[bios]\npath = \"" + guest_program_path("disc_boot", "rom") + "\"\n[disc]\npath = \"" +
                                 guest_program_path("playdemo", "cue") + "\"\n";
    write_text((exe_dir / "settings.toml").string(), settings);
    const fs::path png = dir / "launcher.png";
    const ProcessResult r = run({}, "wait:2;shot:" + png.string() + ";quit");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "[dbg] script: 3 commands\n")) << r.output;
    EXPECT_TRUE(has(r, "tolvane: launcher closed; exiting.\n")) << r.output;
    EXPECT_FALSE(has(r, "loading BIOS")) << r.output;
    EXPECT_EQ(file_text(exe_dir / "settings.toml"), settings) << "closing the launcher writes nothing back";
    EXPECT_TRUE(fs::exists(exe_dir / "keybinds.ini")) << "the bindings the runtime reads, beside the executable";
    EXPECT_FALSE(fs::exists(work / "keybinds.ini"));

    int w = 0, h = 0, n = 0;
    u8 *px = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << r.output;
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    // PLAY lit: a BIOS of 512 KiB and a disc with an ISO 9660 volume.
    const u8 *play = px + ((size_t)838 * (size_t)w + 880) * 3;
    EXPECT_GT(play[2], 195) << (int)play[0] << "," << (int)play[1] << "," << (int)play[2];
    stbi_image_free(px);
}

// --bios and --disc, with no settings.toml: the launcher opens with both and
// PLAY lit.
TEST_F(ProgramLauncherTest, CommandLineBiosAndDiscAreShown) {
    const fs::path png = dir / "cli.png";
    const ProcessResult r = run({"--bios", guest_program_path("disc_boot", "rom"), "--disc",
                                 guest_program_path("playdemo", "cue")},
                                "wait:2;shot:" + png.string() + ";quit");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "tolvane: launcher closed; exiting.\n")) << r.output;
    int w = 0, h = 0, n = 0;
    u8 *px = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << r.output;
    const u8 *play = px + ((size_t)838 * (size_t)w + 880) * 3;
    EXPECT_GT(play[2], 195) << (int)play[0] << "," << (int)play[1] << "," << (int)play[2];
    stbi_image_free(px);
}

// On screens of 1366 x 768 and 1280 x 800 the launcher opens no larger than the
// screen, with PLAY (lit: a good BIOS and disc) at the bottom right and the
// Settings button at the top right inside it.
TEST_F(ProgramLauncherTest, FitsSmallerScreens) {
    const std::string settings = "[bios]\npath = \"" + guest_program_path("disc_boot", "rom") + "\"\n[disc]\npath = \"" +
                                 guest_program_path("playdemo", "cue") + "\"\n";
    write_text((exe_dir / "settings.toml").string(), settings);
    struct Screen {
        int w, h;
    };
    for (const Screen &screen : {Screen{1366, 768}, Screen{1280, 800}}) {
        const std::string name = std::to_string(screen.w) + "x" + std::to_string(screen.h);
        std::string why;
        x11::SizedServer server(screen.w, screen.h, &why);
        if (server.display.empty()) GTEST_SKIP() << "no X server of " << name << ": " << why;
        const fs::path png = dir / (name + ".png");
        const ProcessResult r =
            run({}, "wait:2;shot:" + png.string() + ";quit", "/nonexistent", {"DISPLAY=" + server.display});
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.output;
        int w = 0, h = 0, n = 0;
        u8 *px = stbi_load(png.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << name << "\n" << r.output;
        EXPECT_LE(w, screen.w) << name;
        EXPECT_LE(h, screen.h) << name;
        EXPECT_EQ(w, 1100) << name << ": as wide as ever where it fits";
        auto at = [&](int x, int y) { return px + ((size_t)y * (size_t)w + (size_t)x) * 3; };
        // PLAY: 210 x 46, 24 px from the right edge and 38 from the bottom.
        const u8 *play = at(w - 220, h - 42);
        EXPECT_GT(play[2], 195) << name << " PLAY " << (int)play[0] << "," << (int)play[1] << "," << (int)play[2];
        // Settings: the button's face (22, 29, 46) 110 px wide at the right end of the header.
        const u8 *button = at(w - 129, 47);
        EXPECT_NEAR(button[0], 22, 6) << name << " Settings";
        EXPECT_NEAR(button[1], 29, 6) << name << " Settings";
        EXPECT_NEAR(button[2], 46, 6) << name << " Settings";
        stbi_image_free(px);
    }
}

TEST_F(ProgramLauncherTest, NoLauncherAndHeadlessGoPastIt) {
    write_text((exe_dir / "settings.toml").string(), "[bios]\npath = \"missing.bin\"\n");
    for (const char *flag : {"--no-launcher", "--headless"}) {
        const ProcessResult r = run({flag}, "shot:" + (dir / "never.png").string() + ";quit");
        EXPECT_EQ(r.exit_code, 1) << flag << "\n" << r.output;
        EXPECT_TRUE(has(r, "tolvane: no BIOS selected; exiting.\n")) << flag << "\n" << r.output;
        EXPECT_FALSE(has(r, "[dbg] script")) << flag << "\n" << r.output;
        EXPECT_FALSE(has(r, "launcher closed")) << flag;
        EXPECT_FALSE(fs::exists(dir / "never.png")) << flag;
    }
}

// The first run from a directory holding only the program and its assets: the
// setup wizard opens at start; its two "Browse" buttons ask a stand-in zenity,
// which answers the demo's boot ROM for the BIOS and its disc image for the
// disc; "Continue to launcher" and PLAY follow. The program then boots that ROM
// and disc in its window with what the launcher wrote, runs the demo to its end
// and exits 0.
TEST_F(ProgramLauncherTest, FirstRunThroughTheWizardBootsWhatWasPicked) {
    const fs::path bin = dir / "dialogs";
    fs::create_directories(bin);
    write_text((bin / "zenity").string(),
               "#!/bin/sh\n"
               "case \"$*\" in\n"
               "  *BIOS*) printf '%s\\n' \"$ANSWER_BIOS\" ;;\n"
               "  *) printf '%s\\n' \"$ANSWER_DISC\" ;;\n"
               "esac\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string bios = guest_program_path("disc_boot", "rom"), disc = guest_program_path("playdemo", "cue");
    const fs::path before = dir / "wizard.png", after = dir / "picked.png", ready = dir / "ready.png";
    // Browse BIOS, Browse Disc, Continue to launcher, PLAY. The demo's boot ROM
    // is recognised (no status line under the BIOS step), and its disc, which
    // names no game, is accepted but not called verified.
    const std::string script = "wait:3;shot:" + before.string() + ";click:535,363;wait:3;click:502,493;wait:3;shot:" +
                               after.string() + ";click:363,681;wait:3;shot:" + ready.string() + ";click:971,818;wait:3";
    // The demo plays 600 frames: a sanitizer build on a busy machine needs minutes.
    const ProcessResult r = run({}, script, bin.string() + ":/usr/bin:/bin",
                                {"ANSWER_BIOS=" + bios, "ANSWER_DISC=" + disc}, 300000);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "tolvane runtime: execution completed")) << r.output;
    EXPECT_FALSE(has(r, "launcher closed")) << r.output;

    const std::string toml = file_text(exe_dir / "settings.toml");
    EXPECT_NE(toml.find("[bios]\npath = \"" + bios + "\""), std::string::npos) << toml;
    EXPECT_NE(toml.find("[disc]\npath = \"" + disc + "\""), std::string::npos) << toml;
    EXPECT_NE(file_text(exe_dir / "bios.cfg").find(bios), std::string::npos);

    // The wizard over a dimmed PLAY at start; PLAY lit once it is closed.
    int w = 0, h = 0, n = 0;
    for (const fs::path &png : {before, ready}) {
        u8 *px = stbi_load(png.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << png << "\n" << r.output;
        const u8 *play = px + ((size_t)838 * (size_t)w + 880) * 3;
        const u8 *title = px + ((size_t)140 * (size_t)w + 600) * 3;  // the wizard's title bar
        if (png == before) {
            EXPECT_LT(play[2], 185) << (int)play[2];
            EXPECT_GT(title[2], 100) << (int)title[2] << " the wizard is open";
        } else {
            EXPECT_GT(play[2], 195) << (int)play[2];
            EXPECT_LT(title[2], 60) << (int)title[2] << " the wizard is closed";
        }
        stbi_image_free(px);
    }
}
