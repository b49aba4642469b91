// The launcher's dashboard, game panel, saves panel and setup wizard drawn in a
// headless ImGui frame with this program's PlayStation configuration: which
// texts each shows for the model's state, and what their buttons change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../launcher/launcher_fixture.h"
#include "imgui_headless.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_saves.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_frame.h"
#include "ui/launcher_controller_panels.h"
#include "ui/launcher_dashboard.h"
#include "ui/launcher_settings_panels.h"
#include "ui/launcher_widgets.h"
#include "ui/launcher_wizard.h"

using namespace launcher_test;

namespace {

// Googletest builds a new fixture for each test, so a test may change config or settings freely,
// but must do so before it calls make_model if the model is to start from the change. The
// temporary directory holds the files a test writes and goes away with it.
struct ScreensTest : ::testing::Test {
    MirelLauncherCConfig config = psx_config();
    MirelLauncherCSettings settings = host_settings();
    LauncherTheme theme = launcher_theme_for_system("psx");
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/screens_XXXXXX";
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and not a string literal. On failure the assertion leaves SetUp with dir still unset,
        // and googletest skips the test body.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // These flags are globals and outlive a test, so each one starts from the same layout
        // state whichever tests ran before it.
        g_save_fill_h = g_game_fill_h = false;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // A model of this console whose host offers nothing.
    std::unique_ptr<LauncherModel> bare_model() {
        MirelLauncherCConfig c;
        // Zeroing the whole struct turns off each optional feature and leaves its pointers null.
        // Only the name and the player count below are then filled in, which makes this the
        // counterpart of psx_config().
        std::memset(&c, 0, sizeof c);
        c.system_name = "PLAYSTATION";
        c.max_players = 2;
        return make_model(&settings, &c);
    }
    // A click (hover, press, release) on the first place the last frame shows
    // text, each step drawn by draw.
    template <class F>
    void click_on(ImGuiHeadless &ui, const char *text, F draw) {
        // The position comes from the frame drawn last, so the screen must have been drawn before
        // the call. A failed lookup leaves only this helper: the calling test goes on, and its own
        // expectations then fail too.
        const auto at = ui.find(text);
        ASSERT_TRUE(at.found) << text;
        // ImGui works out hovering from the mouse position of a frame, and an ordinary button
        // fires on release over it. The pointer therefore arrives first, then presses, then lets
        // go, with frames drawn after each step so that the widget sees every change.
        for (bool down : {false, true, false}) {
            // The offset of 4 pixels moves the pointer from the corner of the text into it, away
            // from the edge of the widget.
            ui.mouse(at.x + 4, at.y + 4, down);
            frame(ui, draw);
        }
    }
    // Writes size zero bytes under the test's directory and returns the full path. The contents
    // carry no meaning, so a test using it relies on the file's name, size and existence.
    std::string file(const char *name, size_t size) {
        const std::string p = dir + "/" + name;
        FILE *f = std::fopen(p.c_str(), "wb");
        for (size_t i = 0; i < size; i++) std::fputc(0, f);
        std::fclose(f);
        return p;
    }
    // Draws the screen for a few frames (nested auto-height regions settle one
    // level per frame) inside a full window.
    template <class F>
    void frame(ImGuiHeadless &ui, F draw) {
        // ImGui learns the size of an auto-height child only after drawing it, so a parent catches
        // up one frame later. The draw callback runs four times per call and must give the same
        // screen each time, and the checks afterwards look at the last of them.
        for (int k = 0; k < 4; k++) {
            ui.begin();
            const ImGuiViewport *vp = ImGui::GetMainViewport();
            // Position and size are set before Begin on every pass, so the window covers the
            // viewport exactly and the ui's dimensions decide the layout. The content is still
            // narrower than the ui by the window's padding.
            ImGui::SetNextWindowPos(vp->Pos);
            ImGui::SetNextWindowSize(vp->Size);
            ImGui::Begin("##w", nullptr, ImGuiWindowFlags_NoTitleBar);
            draw();
            ImGui::End();
            ui.end();
        }
    }
};

TEST_F(ScreensTest, VerdictBlockByVerdict) {
    auto m = make_model(&settings, &config);
    // The serial has three meanings: a text is expected on screen, an empty string stands for a
    // disc whose boot serial could not be read, and null stands for no disc at all.
    struct Case {
        bool has_rom;
        int verdict;
        const char *summary;
        const char *serial;
    } cases[] = {
        {true, 1, "Disc verified", "SLUS-00001"},
        {true, 2, "Disc verified (warnings)", "SLUS-00001"},
        {true, 3, "Disc verification failed", "SLUS-00001"},
        {true, 0, "Disc not recognized", "SLUS-00001"},
        {true, 2, "Disc not identified", ""},  // no boot serial was read
        {false, 1, "No disc selected", nullptr},
    };
    ImGuiHeadless ui(900, 700);
    for (const Case &c : cases) {
        m->has_rom = c.has_rom;
        m->disc_verdict = c.verdict;
        // Only the case with an empty string clears the model's serial. The case without a disc
        // keeps SLUS-00001 and verdict 1 in the model, which proves that has_rom alone hides both
        // of them.
        launcher_copy_text(m->disc_serial, c.serial && !*c.serial ? "" : "SLUS-00001");
        launcher_copy_text(m->disc_region, "");
        m->disc_found = 1;
        frame(ui, [&] { draw_verdict_block(m.get(), theme, 400); });
        EXPECT_TRUE(ui.shows(c.summary)) << c.summary;
        if (c.serial && !*c.serial) {
            // The case with an empty serial has verdict 2, the same number that reads "Disc
            // verified (warnings)" when a serial is present, so the missing serial has to win over
            // the verdict.
            EXPECT_FALSE(ui.shows("Disc verified")) << "nothing verified a disc without a serial";
        }
        EXPECT_EQ(ui.shows("SLUS-00001"), c.serial != nullptr && *c.serial) << c.summary;
        // Texts on one row share their y, so an "OK" at the height of "ISO header" is that row's
        // value. disc_found is 1 in every case, so the value may depend only on whether a disc is
        // selected.
        const auto iso = ui.find("ISO header"), ok = ui.find("OK");
        EXPECT_EQ(ok.found && ok.y == iso.y, c.has_rom) << c.summary << ": the header check's value";
        EXPECT_TRUE(ui.shows("Serial")) << c.summary;
    }
}

TEST_F(ScreensTest, DashboardColumnsFrom820Pixels) {
    auto m = make_model(&settings, &config);
    // The two widths lie on either side of the switch: 819 must still stack the sections, and 820
    // is the first width with two columns.
    for (float w : {819.0f, 820.0f}) {
        ImGuiHeadless ui(w, 800);
        frame(ui, [&] { draw_dashboard(m.get(), theme, w); });
        ImGuiWindow *left = ImGuiHeadless::window_named("dash_l");
        if (w < 820) {
            EXPECT_EQ(left, nullptr) << "narrow: stacked";
        } else {
            // The assertion stops the test here when the column is absent, because the next line
            // reads through the pointer.
            ASSERT_NE(left, nullptr);
            EXPECT_FLOAT_EQ(left->Size.x, 400);
            EXPECT_NE(ImGuiHeadless::window_named("dash_r"), nullptr);
        }
        EXPECT_TRUE(ui.shows("Change Disc"));
        EXPECT_TRUE(ui.shows("No disc selected"));
    }
}

TEST_F(ScreensTest, ManyPlayersScrollTheControllerArea) {
    // This has to come before make_model, which gets the configuration. Five players need more
    // controller rows than the usual two, and the area must keep at least 100 pixels while the
    // memory cards below it still appear.
    config.max_players = 5;
    auto m = make_model(&settings, &config);
    ImGuiHeadless ui(1100, 800);
    frame(ui, [&] { draw_dashboard(m.get(), theme, 1100); });
    ImGuiWindow *ctrl = ImGuiHeadless::window_named("dash_ctrl");
    ASSERT_NE(ctrl, nullptr);
    EXPECT_GE(ctrl->Size.y, 100);
    EXPECT_TRUE(ui.shows("Memory Card 1"));
}

TEST_F(ScreensTest, MemoryCardsNeverShowInventedSaves) {
    auto m = make_model(&settings, &config);
    ImGuiHeadless ui(1100, 700);
    // With neither card inspected nor created the panel knows nothing of their contents, so it has
    // to show a question mark and not a plausible number.
    m->memcard_inspected[0] = m->memcard_inspected[1] = 0;
    m->memcard_created[0] = m->memcard_created[1] = 0;
    frame(ui, [&] { panel_save_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("? / 15"));
    EXPECT_FALSE(ui.shows("3 / 15"));
    EXPECT_FALSE(ui.shows("2 / 15"));
    m->memcard_inspected[0] = 1;
    // One bit stands for each used block. 0x25 is 100101 in binary, with bits 0, 2 and 5 set, so
    // the panel must count three and show "3 / 15".
    m->memcard_blocks[0] = 0x25;
    frame(ui, [&] { panel_save_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("3 / 15"));
}

TEST_F(ScreensTest, MemoryCardsStackBelow616Pixels) {
    auto m = make_model(&settings, &config);
    // One width lies below the limit and one well above it. Stacked cards must differ by more than
    // 100 pixels in height, so a small misalignment within one row does not pass as stacking.
    for (float w : {600.0f, 900.0f}) {
        ImGuiHeadless ui(w, 900);
        frame(ui, [&] { panel_save_draw(m.get(), theme); });
        const auto a = ui.find("Memory Card 1"), b = ui.find("Memory Card 2");
        ASSERT_TRUE(a.found && b.found) << w;
        if (w < 616) EXPECT_GT(b.y, a.y + 100) << "stacked";
        else EXPECT_FLOAT_EQ(b.y, a.y) << "side by side";
    }
}

TEST_F(ScreensTest, WizardNeverPromisesABundledBios) {
    auto m = make_model(&settings, &config);
    // The wizard is drawn with neither a BIOS nor a disc chosen, the state in which its wording
    // matters most: the BIOS must read as required and needed.
    m->setup_open = 1;
    ImGuiHeadless ui(1100, 900);
    frame(ui, [&] { draw_setup_wizard_modal(m.get(), theme); });
    EXPECT_TRUE(ui.shows("Setup required"));
    EXPECT_TRUE(ui.shows("1. PlayStation BIOS (required)"));
    EXPECT_TRUE(ui.shows("2. Disc image"));
    EXPECT_TRUE(ui.shows("(none selected)"));
    EXPECT_TRUE(ui.shows("Needed"));
    EXPECT_FALSE(ui.shows("OK "));
    // The search is case-sensitive, so both spellings of "bundled" are looked for, and in every
    // line drawn, since the promise could appear in any label or hint.
    for (const ImGuiHeadless::Line &l : ui.lines()) {
        EXPECT_EQ(l.text.find("bundled"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("Bundled"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("optional"), std::string::npos) << l.text;
    }
}

TEST_F(ScreensTest, WizardBiosTurnsOkAndWarnsOfATrackImage) {
    auto m = make_model(&settings, &config);
    m->setup_open = 1;
    const std::string bios = file("bios.rom", 512 * 1024);
    const std::string bin = file("GAME.BIN", 2352 * 16);
    // This setting belongs to the process and not to the model. It stays in force while the model
    // is filled and drawn, and is put back before the checks so that later tests do not inherit
    // this directory.
    launcher_media_set_exe_dir_for_tests(dir.c_str());
    launcher_model_set_bios_path(m.get(), bios.c_str());
    launcher_model_set_rom(m.get(), bin.c_str());
    ImGuiHeadless ui(1100, 900);
    frame(ui, [&] { draw_setup_wizard_modal(m.get(), theme); });
    launcher_media_set_exe_dir_for_tests("");
    EXPECT_TRUE(ui.shows("OK")) << "the BIOS step";
    EXPECT_TRUE(ui.shows("You picked a track image (.BIN)"));
    EXPECT_TRUE(ui.shows("Continue to launcher"));
    EXPECT_TRUE(ui.shows("Quit"));
}

}  // namespace

namespace {

TEST_F(ScreensTest, SystemPanelWithoutABiosPromisesNone) {
    auto m = make_model(&settings, &config);
    // The directory is still empty at this point; the BIOS file is created only after the first
    // half has been checked, so nothing in it can be picked up too early.
    launcher_media_set_exe_dir_for_tests(dir.c_str());
    ImGuiHeadless ui(900, 600);
    launcher_model_set_bios_path(m.get(), "");
    frame(ui, [&] { panel_system_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("No BIOS selected"));
    EXPECT_FALSE(ui.shows("Bundled"));
    // There is nothing to clear without a BIOS, so the button may appear only in the second half,
    // together with the file's name.
    EXPECT_FALSE(ui.shows("Clear"));
    const std::string bios = file("scph.bin", 512 * 1024);
    launcher_model_set_bios_path(m.get(), bios.c_str());
    frame(ui, [&] { panel_system_draw(m.get(), theme); });
    launcher_media_set_exe_dir_for_tests("");
    EXPECT_TRUE(ui.shows("scph.bin"));
    EXPECT_TRUE(ui.shows("Clear"));
    EXPECT_FALSE(ui.shows("No BIOS selected"));
}

}  // namespace

namespace {

TEST_F(ScreensTest, ControllerCardsWrapAndMarkTheirSource) {
    config.max_players = 5;
    auto m = make_model(&settings, &config);
    ImGuiHeadless ui(672, 1400);  // 656 px inside the window's padding: two cards a row
    frame(ui, [&] { panel_controller_draw(m.get(), theme); });
    int configure = 0, connected = 0, unassigned = 0;
    // The starting values are beyond any real position, so the first hit sets both. If no button
    // were drawn, bottom minus top would be hugely negative and the row check would fail.
    float top = 1e9f, bottom = 0;
    for (const ImGuiHeadless::Line &l : ui.lines()) {
        // Buttons of neighbouring cards may be collected into one line of text, so each line is
        // searched for repeated hits. Counting lines alone could give three for five cards in rows
        // of two, two and one.
        for (size_t at = l.text.find("Configure"); at != std::string::npos; at = l.text.find("Configure", at + 1)) {
            configure++;
            top = std::min(top, l.y);
            bottom = std::max(bottom, l.y);
        }
        for (size_t at = l.text.find("not assigned"); at != std::string::npos; at = l.text.find("not assigned", at + 1))
            unassigned++;
        for (size_t at = l.text.find("connected"); at != std::string::npos; at = l.text.find("connected", at + 1))
            connected++;
    }
    EXPECT_EQ(configure, 5);
    EXPECT_EQ(connected, 2) << "players 1 (keyboard) and 2 (gamepad)";
    EXPECT_EQ(unassigned, 3);
    // Five cards at two per row make three rows, so the first and last "Configure" are two card
    // heights apart. A single row would give a difference near zero.
    EXPECT_GT(bottom - top, 300) << "three rows of cards";
    EXPECT_TRUE(ui.shows("Analog"));
    EXPECT_TRUE(ui.shows("D-Pad"));
}

TEST_F(ScreensTest, ControllerViewForThisProfile) {
    auto m = make_model(&settings, &config);
    // Players are counted from 0 in the model and from 1 on screen, so index 0 has to appear as
    // "PLAYER 1".
    m->current_player = 0;
    ImGuiHeadless ui(1100, 900);
    frame(ui, [&] { panel_controller_config_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("CONTROLLER - PLAYER 1"));
    EXPECT_TRUE(ui.shows("Input source"));
    EXPECT_TRUE(ui.shows("Deadzone"));
    EXPECT_TRUE(ui.shows("KEYBOARD BINDINGS - PLAYER 1"));
    EXPECT_TRUE(ui.shows("Reset to Defaults"));
    EXPECT_TRUE(ui.shows("Triangle"));
    // These belong to other profiles or to a capture in progress. "Listening" is listed because no
    // capture has begun yet; the same word must appear once one starts below.
    for (const char *absent : {"MOUSE", "MOTION", "3D CAMERA", "ZAPPER", "Transfer", "Listening"})
        EXPECT_FALSE(ui.shows(absent)) << absent;
    ImGuiWindow *binds = ImGuiHeadless::window_named("cfg_binds");
    ASSERT_NE(binds, nullptr);
    // Capturing binding 0 changes two places at once: its row asks for a key, and the panel says
    // how to cancel. No key is sent, so the capture stays open until it is cancelled at the end.
    launcher_model_begin_capture(m.get(), 0);
    frame(ui, [&] { panel_controller_config_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("[ press a key... ]"));
    EXPECT_TRUE(ui.shows("Listening... (Esc cancels)"));
    launcher_model_cancel_capture(m.get());
}

TEST_F(ScreensTest, DisplayPanelForms) {
    struct Case {
        const char *name;
        bool psx;
        std::vector<const char *> shown, hidden;
    } cases[] = {
        {"this host: extended",
         true,
         {"Window size", "Renderer", "Supersampling", "Fullscreen", "View mode", "EXPERIMENTAL", "Texture filtering",
          "Antialiasing", "Screen model", "Skip FMVs"},
         {"Window scale", "Linear filtering", "Extra cells", "HD texture pack"}},
        {"no offers: compact",
         false,
         {"Window scale", "Fullscreen", "Linear filtering"},
         {"Window size", "Renderer", "View mode", "Skip FMVs"}},
    };
    for (const Case &c : cases) {
        // The same panel is drawn from two models, and only what the host offers tells them apart.
        // Each case also lists the other form's rows as hidden, so a mixture of both forms fails.
        auto m = c.psx ? make_model(&settings, &config) : bare_model();
        ImGuiHeadless ui(700, 900);
        frame(ui, [&] { panel_video_draw(m.get(), theme); });
        for (const char *s : c.shown) EXPECT_TRUE(ui.shows(s)) << c.name << ": " << s;
        for (const char *s : c.hidden) EXPECT_FALSE(ui.shows(s)) << c.name << ": " << s;
        // The predicate has to agree with the form actually drawn.
        EXPECT_EQ(panel_video_full(m.get()), c.psx) << c.name;
    }
}

TEST_F(ScreensTest, DisplayPanelInterpolationRowsFollowTheRenderer) {
    auto m = make_model(&settings, &config);
    ImGuiHeadless ui(700, 900);
    // The model is changed directly between draws. ImGui builds the panel anew each frame, so the
    // rows must follow the renderer first and then the interpolation switch: off shows the switch
    // alone, on adds the presentation target.
    m->settings.renderer = 0;
    frame(ui, [&] { panel_video_draw(m.get(), theme); });
    EXPECT_FALSE(ui.shows("Frame interpolation")) << "software renderer";
    m->settings.renderer = 1;
    m->settings.frame_interp = 0;
    frame(ui, [&] { panel_video_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("Frame interpolation"));
    EXPECT_FALSE(ui.shows("Presentation target"));
    m->settings.frame_interp = 1;
    frame(ui, [&] { panel_video_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("Presentation target"));
}

TEST_F(ScreensTest, HdPackRowAsksForItsFolder) {
    auto m = bare_model();
    // The offer is set on an otherwise bare model, so the row appears because of this flag alone,
    // and with no folder chosen it has to say so.
    m->hdpack_offered = 1;
    ImGuiHeadless ui(700, 900);
    frame(ui, [&] { panel_video_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("HD texture pack"));
    EXPECT_TRUE(ui.shows("(not set)"));
    EXPECT_TRUE(ui.shows("Browse"));
}

TEST_F(ScreensTest, AudioPanelRows) {
    auto m = make_model(&settings, &config);
    // The model is given a pointer to this array, so the array has to live as long as the panel is
    // drawn from it, and the count below has to match its length.
    static const char *const devices[] = {"", "USB Headset"};
    m->audio_device_names = devices;
    m->audio_device_count = 2;
    ImGuiHeadless ui(700, 900);
    frame(ui, [&] { panel_audio_draw(m.get(), theme); });
    for (const char *s : {"Sample rate", "Volume", "100%", "Output device", "High-quality SPU"})
        EXPECT_TRUE(ui.shows(s)) << s;
    EXPECT_FALSE(ui.shows("MSU-1"));
    EXPECT_FALSE(ui.shows("LOCALIZATION"));
}

TEST_F(ScreensTest, HotkeysPanelShowsThisProfilesHotkeysInColumns) {
    auto m = make_model(&settings, &config);
    struct Case {
        float width;
        int columns;
    } cases[] = {{616, 2}, {916, 3}, {1416, 3}};
    // The widths leave 600, 900 and 1400 pixels inside the window's padding. The last is wide
    // enough to show that the columns stop at three instead of growing with the window.
    for (const Case &c : cases) {
        ImGuiHeadless ui(c.width, 900);
        frame(ui, [&] { panel_hotkeys_draw(m.get(), theme); });
        for (const char *s : {"Fullscreen", "Reset", "Pause", "Fast-forward", "Volume up", "Volume down",
                              "FPS readout", "Toggle renderer"})
            EXPECT_TRUE(ui.shows(s)) << s;
        for (const char *s : {"Pause (dimmed)", "Window bigger", "Solar"}) EXPECT_FALSE(ui.shows(s)) << s;
        const auto a = ui.find("Fullscreen"), b = ui.find("Reset");
        ASSERT_TRUE(a.found && b.found);
        // The hotkeys run Fullscreen, Reset, Pause, Fast-forward. With two columns the third one,
        // Pause, opens the second row; with three columns it is the fourth, Fast-forward.
        const auto row2 = ui.find(c.columns == 2 ? "Pause" : "Fast-forward");
        EXPECT_FLOAT_EQ(b.y, a.y) << c.width << ": the second hotkey beside the first";
        EXPECT_GT(row2.y, a.y) << c.width << ": the row breaks after " << c.columns;
    }
    // Capture is a flag plus the index of the waiting hotkey; the panel shows the prompt in place
    // of that hotkey's key.
    m->capture_hotkey = 1;
    m->capture_hotkey_index = 2;
    ImGuiHeadless ui(900, 900);
    frame(ui, [&] { panel_hotkeys_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("[ press... ]"));
}

}  // namespace

namespace {

// The saves panel's "Browse" and "New" through a stand-in "zenity" first on
// PATH, which answers $ANSWER, or exits with $ANSWER_STATUS (a cancelled dialog).
struct CardDialogsTest : ScreensTest {
    std::string old_path;
    void SetUp() override {
        ScreensTest::SetUp();
        const char *p = std::getenv("PATH");
        old_path = p ? p : "";
        const std::string bin = dir + "/bin";
        mkdir(bin.c_str(), 0755);
        FILE *f = std::fopen((bin + "/zenity").c_str(), "w");
        // A non-empty ANSWER_STATUS ends the script before it prints, so it wins over ANSWER.
        // Otherwise the path is printed with a newline, as the real dialog prints a chosen file.
        std::fputs("#!/bin/sh\n[ -n \"$ANSWER_STATUS\" ] && exit \"$ANSWER_STATUS\"\nprintf '%s\\n' \"$ANSWER\"\n", f);
        std::fclose(f);
        // fopen creates the file without execute permission, and a lookup on PATH passes over a
        // file that cannot be run.
        chmod((bin + "/zenity").c_str(), 0755);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        setenv("DISPLAY", ":77", 1);
        unsetenv("ANSWER_STATUS");
        // The hook goes into config before a test builds its model, so the panel's card checks run
        // through inspect_card.
        config.memcard_inspect = inspect_card;
    }
    void TearDown() override {
        // PATH goes back before the base TearDown, which deletes the directory it pointed to and
        // needs the ordinary rm to do so.
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("ANSWER");
        unsetenv("ANSWER_STATUS");
        ScreensTest::TearDown();
    }
    // Reads a card image as the host does: "MC" at the start, a directory frame
    // whose first byte is 0x51 marks the first block of a save.
    static int inspect_card(const char *path, MirelLauncherCMemcard *out) {
        FILE *f = std::fopen(path, "rb");
        if (!f) return 0;
        // One header frame and fifteen directory frames of 128 bytes make 2048 bytes. A missing or
        // shorter file returns 0 and leaves out untouched.
        unsigned char head[128 * 16] = {};
        const size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        if (n < sizeof head) return 0;
        out->formatted = head[0] == 'M' && head[1] == 'C';
        out->used_blocks = 0;
        for (int i = 0; i < 15; i++) {
            // Block i is described by frame i + 1, since frame 0 is the header: block 0 at offset
            // 128, block 14 at offset 1920.
            out->block_used[i] = head[128 * (i + 1)] == 0x51;
            out->used_blocks += out->block_used[i];
        }
        return 1;
    }
    // A click on the first "Browse" or "New" the saves panel shows.
    void click(ImGuiHeadless &ui, LauncherModel *m, const char *label) {
        // The panel is drawn once beforehand so that click_on has a frame in which to find the
        // label. The first match belongs to the first card, which is why the tests check index 0.
        frame(ui, [&] { panel_save_draw(m, theme); });
        click_on(ui, label, [&] { panel_save_draw(m, theme); });
    }
};

TEST_F(CardDialogsTest, BrowseInspectsTheChosenCard) {
    auto m = make_model(&settings, &config);
    std::string card(131072, '\0');
    card[0] = 'M', card[1] = 'C';
    // Offsets 128 and 512 are directory frames 1 and 4, which mark blocks 0 and 3 as used. The
    // inspector counts two, hence "2 / 15" below.
    card[128] = card[128 * 4] = 0x51;
    const std::string path = dir + "/saves.mcd";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(card.data(), 1, card.size(), f);
    std::fclose(f);
    setenv("ANSWER", path.c_str(), 1);
    ImGuiHeadless ui(900, 700);
    click(ui, m.get(), "Browse");
    EXPECT_STREQ(m->settings.memcard_path[0], path.c_str());
    EXPECT_EQ(m->memcard_inspected[0], 1);
    frame(ui, [&] { panel_save_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("saves.mcd"));
    EXPECT_TRUE(ui.shows("2 / 15"));
}

TEST_F(CardDialogsTest, NewFormatsACardThatShowsNoSaves) {
    auto m = make_model(&settings, &config);
    const std::string path = dir + "/fresh.mcd";
    setenv("ANSWER", path.c_str(), 1);
    ImGuiHeadless ui(900, 700);
    click(ui, m.get(), "New");
    struct stat st {};
    // The file did not exist before the click, so its presence proves that "New" wrote it. The
    // assertion stops the test if it is absent, as the size and contents could not be checked.
    ASSERT_EQ(stat(path.c_str(), &st), 0) << "the card is written";
    EXPECT_EQ(st.st_size, 131072);
    MirelLauncherCMemcard info{};
    // The written card is read back from disk independently of the model, so a panel that only
    // claims an empty card would not pass.
    ASSERT_EQ(inspect_card(path.c_str(), &info), 1);
    EXPECT_EQ(info.formatted, 1);
    EXPECT_EQ(info.used_blocks, 0);
    EXPECT_STREQ(m->settings.memcard_path[0], path.c_str());
    frame(ui, [&] { panel_save_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("fresh.mcd"));
    EXPECT_TRUE(ui.shows("0 / 15"));
}

TEST_F(CardDialogsTest, ACancelledDialogChangesNothing) {
    auto m = make_model(&settings, &config);
    launcher_model_set_memcard_path(m.get(), 0, (dir + "/kept.mcd").c_str());
    // A copy of the whole model by value, taken before any click, gives both buttons the same
    // state to be compared with.
    const LauncherModel before = *m;
    setenv("ANSWER_STATUS", "1", 1);
    // The answer names a file although the dialog is cancelled. Code that took the path in spite
    // of the failed exit would change the setting or create this file, and both are checked.
    setenv("ANSWER", (dir + "/other.mcd").c_str(), 1);
    ImGuiHeadless ui(900, 700);
    for (const char *label : {"Browse", "New"}) {
        click(ui, m.get(), label);
        EXPECT_STREQ(m->settings.memcard_path[0], before.settings.memcard_path[0]) << label;
        EXPECT_EQ(m->memcard_created[0], before.memcard_created[0]) << label;
        EXPECT_EQ(m->memcard_inspected[0], before.memcard_inspected[0]) << label;
    }
    struct stat st {};
    EXPECT_NE(stat((dir + "/other.mcd").c_str(), &st), 0) << "no card written";
}

}  // namespace

namespace {

// The source menu of the controller view lists the connected pads; a click on
// one binds it with its instance and GUID. The pads are the backend's list,
// restored afterwards.
struct SourceMenuTest : ScreensTest {
    int saved_count = 0;
    void SetUp() override {
        ScreensTest::SetUp();
        saved_count = g_pad_count;
        // The list starts empty whatever pads the backend knew before, so the first menu must say
        // that none is connected.
        g_pad_count = 0;
    }
    void TearDown() override {
        std::memset(g_pads, 0, sizeof g_pads);
        g_pad_count = saved_count;
        ScreensTest::TearDown();
    }
    // Unlike the click helper for the saves panel, this one draws nothing first: the caller must
    // already have drawn the controller view. An open menu stays open between calls, which lets a
    // second click choose from it.
    void click_text(ImGuiHeadless &ui, LauncherModel *m, const char *text) {
        click_on(ui, text, [&] { panel_controller_config_draw(m, theme); });
    }
};

TEST_F(SourceMenuTest, PadsListedAndBoundByClick) {
    auto m = make_model(&settings, &config);
    m->current_player = 1;
    ImGuiHeadless ui(1100, 900);
    frame(ui, [&] { panel_controller_config_draw(m.get(), theme); });
    click_text(ui, m.get(), "Gamepad");  // player 2's source, a gamepad with no pad connected
    EXPECT_TRUE(ui.shows("(no gamepad connected)"));

    // The count is raised before the entries are filled, which does no harm because nothing is
    // drawn until both pads are complete.
    g_pad_count = 2;
    g_pads[0].instance = 4;
    launcher_copy_text(g_pads[0].name, "Pad Alpha");
    launcher_copy_text(g_pads[0].guid, "0300aaaa");
    g_pads[1].instance = 9;
    launcher_copy_text(g_pads[1].name, "Pad Beta");
    launcher_copy_text(g_pads[1].guid, "0300bbbb");
    // The open menu follows the list from the next frame.
    frame(ui, [&] { panel_controller_config_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("Pad Alpha"));
    EXPECT_FALSE(ui.shows("(no gamepad connected)"));
    click_text(ui, m.get(), "Pad Beta");
    EXPECT_EQ(m->settings.player_source[1], 2);
    // The instances 4 and 9 differ from the list positions 0 and 1, so storing the position of the
    // pad instead of its instance would fail here.
    EXPECT_EQ(m->pad_instance[1], 9);
    EXPECT_STREQ(m->settings.pad_guid[1], "0300bbbb");
}

TEST_F(SourceMenuTest, AnUnpluggedPadStaysConnectedOnItsCard) {
    auto m = make_model(&settings, &config);
    m->settings.player_source[0] = 0;
    // Player 1 has no source and player 2 has a gamepad as source while the list is empty. The
    // card goes by the chosen source, so both labels have to appear.
    m->settings.player_source[1] = 2;  // a gamepad, none connected
    ImGuiHeadless ui(1100, 900);
    frame(ui, [&] { panel_controller_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("connected"));
    EXPECT_TRUE(ui.shows("not assigned"));
}

}  // namespace

// The footer names the keys that work the screens from the keyboard where the
// row has room for them; PLAY and Settings stay inside the window whatever its size.
TEST_F(ScreensTest, FooterNamesTheKeysAndPlayStaysInTheWindow) {
    struct Case {
        int w, h;
        bool keys;
    };
    // The sizes cover a roomy window, a low one, a wide one and a small one. Only at 640x480 is
    // the row too narrow for the key hint, and the two buttons must remain reachable even there.
    for (const Case &c : {Case{1100, 880, true}, Case{1100, 705, true}, Case{1280, 770, true}, Case{640, 480, false}}) {
        auto m = make_model(&settings, &config);
        ImGuiHeadless ui(c.w, c.h);
        frame(ui, [&] { draw_ui(m.get(), theme, (float)c.w); });
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(ui.shows("Arrows move, Space opens, Backspace goes to PLAY"), c.keys) << size;
        for (const char *text : {"PLAY", "Settings"}) {
            const auto at = ui.find(text);
            ASSERT_TRUE(at.found) << size << " " << text;
            EXPECT_GE(at.y, 0) << size << " " << text;
            // find gives the upper left of the text, so 20 pixels are added to require that a
            // usable part of the button, and not just its corner, lies inside the window.
            EXPECT_LT(at.y + 20, c.h) << size << " " << text;
            EXPECT_LT(at.x + 20, c.w) << size << " " << text;
        }
    }
}
