// The transfer-pak tiles and dialog and the solar-sensor panel, for a host that
// offers them (two transfer-pak ports with an inspect callback; the solar
// sensor), drawn in the whole launcher frame: what each shows, what its buttons
// hand to the model and the file dialog, and the picture each cartridge gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../launcher/launcher_fixture.h"
#include "fake_programs.h"
#include "frame_harness.h"
#include "launcher/launcher_saves.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_cart_panels.h"

using namespace launcher_test;

namespace {

// The host's inspect callback: a cartridge named in the table is described,
// every call recorded.
struct InspectRow {
    // Compared as a whole string with the path inspect receives. The row owns none of its strings,
    // so one built from c_str() needs that string to stay alive.
    const char *rom;
    const char *title, *trainer, *trainer_id;
    int color;
};
// Kept at file scope because inspect is a plain callback with no argument for test data; SetUp
// empties both vectors.
std::vector<InspectRow> s_carts;
std::vector<std::string> s_inspects;

// Returns 1 for a described cartridge and 0 for an unknown one. The call is recorded before the
// lookup, so failed inspections count too.
int inspect(const char *rom, const char *save, MirelLauncherCTpakInfo *out, int slot) {
    s_inspects.push_back(std::to_string(slot) + ":" + rom + ":" + (save ? save : "(null)"));
    for (const InspectRow &r : s_carts) {
        if (std::strcmp(r.rom, rom) != 0) continue;
        // The texts go to fixed offsets: title at 0, trainer at 64, trainer id at 112. No
        // terminator is written, so each text ends where the caller's buffer is already zero, and
        // a title must stay below 64 bytes.
        std::memcpy(out->bytes, r.title, std::strlen(r.title));
        std::memcpy(out->bytes + 64, r.trainer, std::strlen(r.trainer));
        std::memcpy(out->bytes + 112, r.trainer_id, std::strlen(r.trainer_id));
        const u32 c = (u32)r.color;
        // The colour is stored low byte first: 3 becomes the bytes 3, 0, 0, 0 from offset 144.
        for (int k = 0; k < 4; k++) out->bytes[144 + k] = (u8)(c >> (8 * k));
        return 1;
    }
    return 0;
}

// Gives every test empty inspection tables, reset panels and recognisable cartridge textures. The
// models are built by the test itself, after it has filled settings.
struct AccessoriesTest : ::testing::Test {
    void SetUp() override {
        dir = test_scratch_dir();
        launcher_cart_panels_reset();
        s_carts.clear();
        s_inspects.clear();
        // Made-up texture ids 100 to 104, which textures_drawn looks for; index 0 is the plain
        // cartridge, 1 to 4 the coloured ones.
        for (int i = 0; i < 5; i++) g_cart[i] = {(unsigned)(100 + i), 64, 70};
    }
    void TearDown() override {
        // The textures are global, so the made-up ids must not reach the next test in the process.
        for (LauncherTexture &c : g_cart) c = {};
        launcher_cart_panels_reset();
    }
    // A console whose pads take transfer paks: its dashboard lists the panel.
    std::unique_ptr<LauncherModel> tpak_model(int slots) {
        MirelLauncherCConfig c;
        // Whatever is not set below stays zero, so this host offers transfer paks but no solar
        // sensor.
        std::memset(&c, 0, sizeof c);
        c.system_name = "Nintendo 64";
        c.system_id = "n64";
        c.max_players = 1;
        c.tpak_slots = slots;
        c.tpak_inspect = inspect;
        auto m = make_model(&settings, &c);
        m->setup_open = 0;
        return m;
    }
    std::unique_ptr<LauncherModel> solar_model() {
        MirelLauncherCConfig c;
        std::memset(&c, 0, sizeof c);
        c.system_name = "Game Boy Advance";
        c.system_id = "gba";
        c.max_players = 1;
        c.solar_offered = 1;
        auto m = make_model(&settings, &c);
        m->setup_open = 0;
        // The solar panel is looked for in the settings view, not on the dashboard.
        launcher_model_set_view(m.get(), LAUNCHER_VIEW_SETTINGS);
        return m;
    }
    std::string dir;
    // Ports filled here before the model is built are seen by it; afterwards the tests read and
    // change m->settings.
    MirelLauncherCSettings settings = host_settings();
    LauncherTheme theme = launcher_theme_for_system("n64");
};

// The cartridge pictures the last frame drew, per draw list, in order.
std::vector<unsigned> textures_drawn() {
    std::vector<unsigned> out;
    const ImDrawData *dd = ImGui::GetDrawData();
    for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
        // Starts afresh for each draw list, so the same picture in the tile and in the dialog
        // counts twice.
        unsigned last = 0;
        for (const ImDrawCmd &cmd : dd->CmdLists[l]->CmdBuffer) {
            const auto id = (unsigned)(intptr_t)cmd.TextureId;
            // Consecutive commands with one texture count once: 101, 101, 7, 101 within a list
            // gives 101, 101.
            if (id >= 100 && id < 105 && id != last) out.push_back(id);
            last = id;
        }
    }
    return out;
}

}  // namespace

TEST_F(AccessoriesTest, TilesShowEachPortsCartridge) {
    // Only the red cartridge is known to the host. Port 1 stays empty, and port 3 holds a path
    // with backslashes that must still be cut down to its file name.
    s_carts = {{"/carts/red.gb", "POKEMON RED", "ASH", "12345", 1}};
    std::snprintf(settings.tpak_rom[1], sizeof settings.tpak_rom[1], "/carts/red.gb");
    std::snprintf(settings.tpak_rom[2], sizeof settings.tpak_rom[2], "C:\\carts\\blue.gbc");
    auto m = tpak_model(3);
    FrameHarness h(m.get(), theme);
    h.frames(4);
    EXPECT_TRUE(h.shows("Empty"));
    EXPECT_TRUE(h.shows("Insert..."));
    EXPECT_TRUE(h.shows("POKEMON RED")) << "the inspected title";
    EXPECT_TRUE(h.shows("blue.gbc")) << "a cartridge the host cannot describe shows its file name";
    const auto a = h.ui.find("Insert..."), b = h.ui.find("POKEMON RED"), c = h.ui.find("blue.gbc");
    EXPECT_LT(a.x, b.x);
    EXPECT_LT(b.x, c.x) << "the tiles stand on one line";
    // The empty tile's button is level with the Configure button under the panel's heading, to
    // within a pixel.
    EXPECT_NEAR(a.y, h.find_below("TRANSFER  PAK", "Configure").y, 1.0f);
}

TEST_F(AccessoriesTest, PictureByColourIndex) {
    // The dialog's picture: the inspected colour 1..4 picks that cartridge; 0, 5
    // or no valid inspection the plain one.
    const struct {
        int color;
        // When false, the port gets a path missing from s_carts, so inspect answers 0 and the
        // row's colour 3 never reaches the panel.
        bool described;
        unsigned texture;
    } rows[] = {{1, true, 101}, {4, true, 104}, {0, true, 100}, {5, true, 100}, {3, false, 100}};
    for (const auto &r : rows) {
        s_carts = {{"/carts/c.gbc", "CART", "", "", r.color}};
        std::snprintf(settings.tpak_rom[0], sizeof settings.tpak_rom[0], "%s",
                      r.described ? "/carts/c.gbc" : "/carts/unknown.gbc");
        auto m = tpak_model(1);
        // The row before ended with its dialog open, so the panels start again for each new model.
        launcher_cart_panels_reset();
        FrameHarness h(m.get(), theme);
        h.frames(3);
        ASSERT_TRUE(h.click_below("TRANSFER  PAK", "Configure")) << r.color;
        ASSERT_TRUE(h.shows("Remove cartridge")) << r.color;
        const std::vector<unsigned> drawn = textures_drawn();
        std::string ids;
        for (unsigned id : drawn) ids += std::to_string(id) + " ";
        // Asserted, not expected: the two lines below index both entries.
        ASSERT_EQ(drawn.size(), 2u) << r.color << ": the tile's picture, then the dialog's: " << ids;
        EXPECT_EQ(drawn[0], r.texture) << r.color;
        EXPECT_EQ(drawn[1], r.texture) << r.color;
    }
}

TEST_F(AccessoriesTest, DialogInsertsChangesAndRemoves) {
    FakePrograms programs(dir);
    auto m = tpak_model(2);
    FrameHarness h(m.get(), theme);
    h.frames(3);

    // Insert on port 2's tile.
    ASSERT_TRUE(h.click_nth("Insert...", 1));
    // Ports are numbered from 1 on screen and from 0 in the settings, so PORT 2 is slot 1 in every
    // check below.
    ASSERT_TRUE(h.shows("PORT 2"));
    EXPECT_TRUE(h.shows("No cartridge inserted"));

    // A cancelled dialog changes nothing.
    ASSERT_TRUE(h.click("Insert cartridge..."));
    // The fake file dialog has no answer yet, which stands for the user cancelling.
    EXPECT_STREQ(m->settings.tpak_rom[1], "");
    programs.answer(dir + "/red.gb");
    write_text(dir + "/red.gb", "x");
    // Needs a name of its own, because the row in s_carts keeps a pointer into it.
    const std::string red = dir + "/red.gb";
    s_carts = {{red.c_str(), "POKEMON RED", "ASH", "12345", 2}};
    // Dropped so that the count below covers this one insertion.
    s_inspects.clear();
    ASSERT_TRUE(h.click("Insert cartridge..."));
    EXPECT_EQ(m->settings.tpak_rom[1], red);
    ASSERT_EQ(s_inspects.size(), 1u);
    // With no save chosen the callback gets a null pointer, not an empty string.
    EXPECT_EQ(s_inspects[0], "1:" + red + ":(null)");
    EXPECT_TRUE(h.shows("POKEMON RED"));
    EXPECT_TRUE(h.shows("Trainer ASH"));
    EXPECT_TRUE(h.shows("ID 12345"));
    EXPECT_TRUE(h.shows("Default (runtime chooses)"));
    const std::vector<std::string> runs = programs.runs();
    // The cancelled dialog and the successful one each started the program once.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], "zenity|--file-selection|--title=Select Game Boy cartridge|--file-filter=Game Boy cartridge "
                       "(.gb .gbc) | *.gb *.GB *.gbc *.GBC");

    // The battery save: browse, then back to the default.
    const std::string sav = dir + "/red.sav";
    write_text(sav, "s");
    programs.answer(sav);
    ASSERT_TRUE(h.click("Browse save..."));
    EXPECT_EQ(m->settings.tpak_save[1], sav);
    // Choosing a save inspects the cartridge again, now with both paths.
    EXPECT_EQ(s_inspects.back(), "1:" + red + ":" + sav) << "the save goes to the inspection too";
    EXPECT_TRUE(h.shows("red.sav"));
    EXPECT_EQ(programs.runs().back(),
              "zenity|--file-selection|--title=Select battery save|--file-filter=Battery save (.sav) | *.sav *.SAV "
              "*.srm *.SRM");
    ASSERT_TRUE(h.click("Use default"));
    // An empty path stands for the default save.
    EXPECT_STREQ(m->settings.tpak_save[1], "");

    // A cartridge the host reports no trainer for.
    const std::string gold = dir + "/gold.gbc";
    write_text(gold, "g");
    s_carts.push_back({gold.c_str(), "POKEMON GOLD", "", "", 3});
    programs.answer(gold);
    ASSERT_TRUE(h.click("Change cartridge..."));
    EXPECT_EQ(m->settings.tpak_rom[1], gold);
    // An empty trainer name is shown as missing save data, while the cartridge itself still counts
    // as described.
    EXPECT_TRUE(h.shows("No save data"));

    ASSERT_TRUE(h.click("Remove cartridge"));
    EXPECT_STREQ(m->settings.tpak_rom[1], "");
    // The description must go with the path, or the dialog would keep showing the removed
    // cartridge.
    EXPECT_EQ(m->tpak_info_valid[1], 0);
    EXPECT_TRUE(h.shows("No cartridge inserted"));
    ASSERT_TRUE(h.click("Done"));
    EXPECT_FALSE(h.shows("No cartridge inserted"));
    EXPECT_FALSE(FrameHarness::popup_open("Transfer Pak"));
}

TEST_F(AccessoriesTest, DialogClosesWhenItsPortGoes) {
    auto m = tpak_model(2);
    FrameHarness h(m.get(), theme);
    h.frames(3);
    ASSERT_TRUE(h.click_nth("Insert...", 1));
    ASSERT_TRUE(h.shows("PORT 2"));
    // Port 2 disappears while its dialog is open; one port remains, so the dialog has to check its
    // own slot and not just whether there are any.
    m->tpak_slots = 1;
    h.frames(3);
    EXPECT_FALSE(h.shows("PORT 2"));
    EXPECT_FALSE(FrameHarness::popup_open("Transfer Pak"));
    // With no slots at all the dialog and the tiles are gone and a request waits.
    m->tpak_slots = 0;
    h.frames(2);
    EXPECT_FALSE(h.shows("Insert..."));
}

TEST_F(AccessoriesTest, SolarLiveAndFixed) {
    auto m = solar_model();
    FrameHarness h(m.get(), theme);
    h.frames(4);
    EXPECT_TRUE(h.shows("Postal code"));
    EXPECT_TRUE(h.shows("(not set")) << "an unset code";
    EXPECT_TRUE(h.shows("Country"));
    EXPECT_TRUE(h.shows("us"));
    EXPECT_TRUE(h.shows("900 W/m")) << "an unset full-sun value reads 900";
    // The level belongs to the fixed source alone, just as the postal code, country and full-sun
    // rows belong to the live one.
    EXPECT_FALSE(h.shows("Level"));
    ASSERT_TRUE(h.hover("Live"));
    EXPECT_EQ(h.tooltip(), "Read the current sunlight where you are.");

    ASSERT_TRUE(h.click("Fixed"));
    EXPECT_EQ(m->settings.solar_source, 1);
    // Moves the pointer off the button, so that its tooltip is not among the texts searched next.
    h.ui.mouse(0, 0, false);
    h.frames(2);
    EXPECT_TRUE(h.shows("Level"));
    EXPECT_TRUE(h.shows("0 / 8"));
    for (const char *gone : {"Postal code", "Country", "Full sun"}) EXPECT_FALSE(h.shows(gone)) << gone;
    ASSERT_TRUE(h.hover("Fixed"));
    EXPECT_EQ(h.tooltip(), "Hold a chosen level. Makes no network request.");

    ASSERT_TRUE(h.click("Live"));
    EXPECT_EQ(m->settings.solar_source, 0);
    // A stored value takes the place of the 900 shown for an unset one.
    m->settings.solar_full_sun = 1000;
    h.frames(2);
    EXPECT_TRUE(h.shows("1000 W/m"));
}

TEST_F(AccessoriesTest, SolarPostalCodeAndCountryEdits) {
    auto m = solar_model();
    // Written into the model after it is built, so the panel must read the code from there when it
    // draws.
    std::snprintf(m->settings.solar_zip, sizeof m->settings.solar_zip, "10001");
    FrameHarness h(m.get(), theme);
    h.frames(4);
    EXPECT_TRUE(h.shows("10001"));

    // Enter saves like "Save".
    const auto edit = h.ui.find("Edit");
    ASSERT_TRUE(edit.found);
    // Clicked by position, a few pixels inside the button. The position is used again below, which
    // relies on the row returning to the same place after a save.
    h.click_at(edit.x + 4, edit.y + 4);
    ASSERT_TRUE(h.shows("Save"));
    h.click_at(h.ui.find("Save").x - 40, h.ui.find("Save").y + 4);  // into the field
    // Without the selection the typed digits would be added to the old code instead of replacing
    // it.
    h.select_all();
    h.type("94110", true);
    EXPECT_STREQ(m->settings.solar_zip, "94110");
    EXPECT_FALSE(h.shows("Save"));

    // Cancel keeps the stored code.
    h.click_at(edit.x + 4, edit.y + 4);
    h.click_at(h.ui.find("Save").x - 40, h.ui.find("Save").y + 4);
    h.select_all();
    h.type("99999");
    ASSERT_TRUE(h.click("Cancel"));
    // The typed 99999 lived only in the edit field; the code saved with Enter is still there.
    EXPECT_STREQ(m->settings.solar_zip, "94110");
    EXPECT_TRUE(h.shows("94110"));

    // The country row, through its own buttons.
    const auto cc = h.ui.find("us");
    ASSERT_TRUE(cc.found);
    std::vector<ImGuiHeadless::Line> lines = h.ui.lines();
    float edit_cc_y = 0;
    // Both rows have an Edit button and find gave the postal code's. The country's is reached with
    // the same x and the y of its label.
    for (const auto &l : lines)
        if (l.text.find("Country") != std::string::npos) edit_cc_y = l.y;
    h.click_at(edit.x + 4, edit_cc_y + 4);
    ASSERT_TRUE(h.shows("Save"));
    h.click_at(h.ui.find("Save").x - 40, h.ui.find("Save").y + 4);
    // Nothing is selected first, yet the stored country must be exactly "de".
    h.type("de");
    ASSERT_TRUE(h.click("Save"));
    EXPECT_STREQ(m->settings.solar_country, "de");
    // Saving one row must not touch the other's value.
    EXPECT_STREQ(m->settings.solar_zip, "94110");
}
