// The launcher's dashboard, game panel, saves panel and setup wizard drawn in a
// headless ImGui frame with this program's PlayStation configuration: which
// texts each shows for the model's state, and what their buttons change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../launcher/launcher_fixture.h"
#include "imgui_headless.h"
#include "launcher/launcher_media.h"
#include "ui/launcher_panels.h"

using namespace launcher_test;

namespace {

struct ScreensTest : ::testing::Test {
    MirelLauncherCConfig config = psx_config();
    MirelLauncherCSettings settings = host_settings();
    LauncherTheme theme = launcher_theme_for_system("psx");
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/screens_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        g_save_fill_h = g_game_fill_h = false;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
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
        for (int k = 0; k < 4; k++) {
            ui.begin();
            const ImGuiViewport *vp = ImGui::GetMainViewport();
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
        {false, 1, "No disc selected", nullptr},
    };
    ImGuiHeadless ui(900, 700);
    for (const Case &c : cases) {
        m->has_rom = c.has_rom;
        m->disc_verdict = c.verdict;
        launcher_copy_text(m->disc_serial, "SLUS-00001");
        launcher_copy_text(m->disc_region, "");
        m->disc_found = 1;
        frame(ui, [&] { draw_verdict_block(m.get(), theme, 400); });
        EXPECT_TRUE(ui.shows(c.summary)) << c.summary;
        EXPECT_EQ(ui.shows("SLUS-00001"), c.serial != nullptr) << c.summary;
        const auto iso = ui.find("ISO header"), ok = ui.find("OK");
        EXPECT_EQ(ok.found && ok.y == iso.y, c.has_rom) << c.summary << ": the header check's value";
        EXPECT_TRUE(ui.shows("Serial")) << c.summary;
    }
}

TEST_F(ScreensTest, DashboardColumnsFrom820Pixels) {
    auto m = make_model(&settings, &config);
    for (float w : {819.0f, 820.0f}) {
        ImGuiHeadless ui(w, 800);
        frame(ui, [&] { draw_dashboard(m.get(), theme, w); });
        ImGuiWindow *left = ImGuiHeadless::window_named("dash_l");
        if (w < 820) {
            EXPECT_EQ(left, nullptr) << "narrow: stacked";
        } else {
            ASSERT_NE(left, nullptr);
            EXPECT_FLOAT_EQ(left->Size.x, 400);
            EXPECT_NE(ImGuiHeadless::window_named("dash_r"), nullptr);
        }
        EXPECT_TRUE(ui.shows("Change Disc"));
        EXPECT_TRUE(ui.shows("No disc selected"));
    }
}

TEST_F(ScreensTest, ManyPlayersScrollTheControllerArea) {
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
    m->memcard_inspected[0] = m->memcard_inspected[1] = 0;
    m->memcard_created[0] = m->memcard_created[1] = 0;
    frame(ui, [&] { panel_save_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("? / 15"));
    EXPECT_FALSE(ui.shows("3 / 15"));
    EXPECT_FALSE(ui.shows("2 / 15"));
    m->memcard_inspected[0] = 1;
    m->memcard_blocks[0] = 0x25;
    frame(ui, [&] { panel_save_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("3 / 15"));
}

TEST_F(ScreensTest, MemoryCardsStackBelow616Pixels) {
    auto m = make_model(&settings, &config);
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
    m->setup_open = 1;
    ImGuiHeadless ui(1100, 900);
    frame(ui, [&] { draw_setup_wizard_modal(m.get(), theme); });
    EXPECT_TRUE(ui.shows("Setup required"));
    EXPECT_TRUE(ui.shows("1. PlayStation BIOS (required)"));
    EXPECT_TRUE(ui.shows("2. Disc image"));
    EXPECT_TRUE(ui.shows("(none selected)"));
    EXPECT_TRUE(ui.shows("Needed"));
    EXPECT_FALSE(ui.shows("OK "));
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
    launcher_media_set_exe_dir_for_tests(dir.c_str());
    ImGuiHeadless ui(900, 600);
    launcher_model_set_bios_path(m.get(), "");
    frame(ui, [&] { panel_system_draw(m.get(), theme); });
    EXPECT_TRUE(ui.shows("No BIOS selected"));
    EXPECT_FALSE(ui.shows("Bundled"));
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
