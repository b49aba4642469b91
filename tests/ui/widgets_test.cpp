// Launcher widgets and lookups without a window: asset paths against an
// injected executable directory, elide_left measured with ImGui's own font, the
// panel registry and its four functions, find_composed, the brand and pad
// picture rules and PLAY's tooltip rules.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_media.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_frame.h"
#include "ui/launcher_widgets.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// While alive, asset() takes dir for the executable's directory.
struct AssetBase {
    // The override is process-wide, not held in this object, so two live AssetBase objects would
    // overwrite each other and the first one destroyed would reset it for both.
    explicit AssetBase(const char *dir) { launcher_asset_set_base_for_tests(dir); }
    // Passing null drops the injected directory, even when a failed ASSERT leaves the test early,
    // so a later test does not inherit it.
    ~AssetBase() { launcher_asset_set_base_for_tests(nullptr); }
};

}  // namespace

TEST(LauncherWidgets, AssetPaths) {
    struct Row {
        const char *base, *path, *expected;
    };
    // A path replaces the base when it starts with a slash of either kind or with a letter, a
    // colon and a slash. "c:x.tga" lacks the slash and "1:/x.tga" lacks the letter, so both are
    // joined to the base. Null and the empty path both give the base alone.
    const Row rows[] = {
        {"C:\\Games\\X\\", "assets/img/pad.tga", "C:/Games/X/assets/img/pad.tga"},
        {"C:\\Games\\X\\", "D:\\art\\b.tga", "D:/art/b.tga"},        // absolute: kept, slashes turned
        {"C:\\Games\\X\\", "", "C:/Games/X/"},                       // the directory, no slash added
        {"/opt/tolvane/", "assets\\fonts\\a.ttf", "/opt/tolvane/assets/fonts/a.ttf"},
        {"/opt/tolvane", "assets/x.tga", "/opt/tolvane/assets/x.tga"},  // a slash between
        {"/opt/tolvane/", "/abs/x.tga", "/abs/x.tga"},
        {"/opt/tolvane/", "\\abs\\x.tga", "/abs/x.tga"},
        {"/opt/tolvane/", nullptr, "/opt/tolvane/"},
        {"", "assets/x.tga", "assets/x.tga"},                        // no executable directory
        {"/opt/", "c:x.tga", "/opt/c:x.tga"},                        // a drive letter needs its slash
        {"/opt/", "1:/x.tga", "/opt/1:/x.tga"},
    };
    for (const Row &r : rows) {
        // Scoped to one iteration: the destructor resets the override before the next row installs
        // its own.
        AssetBase base(r.base);
        // The message replaces a null path with text because streaming a null char pointer is not
        // allowed.
        EXPECT_EQ(asset(r.path), r.expected) << r.base << " + " << (r.path ? r.path : "(null)");
    }
}

TEST(LauncherWidgets, ElideLeftKeepsTheEnd) {
    ImGuiFrame frame;
    const char *path = "/home/player/games/a very long folder name/another level/Game Disc (USA).cue";
    char out[320];
    const float box = ImGui::CalcTextSize("XXXXXXXXXXXXXXXXXXXX").x;  // twenty characters wide
    elide_left(path, box, out, sizeof out);
    const std::string s = out;
    // rfind with position 0 tests for a prefix only. The ellipsis takes three bytes in UTF-8,
    // which is why substr(3) below yields the kept tail; the ASSERT stops the test first, since
    // substr throws on a string shorter than three bytes.
    ASSERT_EQ(s.rfind("\xE2\x80\xA6", 0), 0u) << s;
    const std::string tail = s.substr(3);
    EXPECT_EQ(std::string(path).substr(std::strlen(path) - tail.size()), tail) << "the end of the text is kept";
    EXPECT_LE(ImGui::CalcTextSize(out).x, box);
    // One more character would not fit.
    const std::string longer = "\xE2\x80\xA6" + std::string(path).substr(std::strlen(path) - tail.size() - 1);
    // Together with the upper bound above, this pins the cut exactly: the kept tail must be the
    // longest one that fits, so a result that is merely short enough fails.
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str()).x, box);

    elide_left("short.cue", 1000.0f, out, sizeof out);
    EXPECT_STREQ(out, "short.cue") << "what fits is copied";
    // Even the ellipsis is wider than one pixel, yet it is still written: a box too narrow for
    // anything gives the mark, not an empty string.
    elide_left("abc", 1.0f, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6") << "nothing fits";
    elide_left("a", 0.5f, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6");
    // Four bytes hold the three-byte ellipsis and the terminator, so the buffer, not the box
    // width, sets the limit here.
    char tiny[4];
    elide_left(path, box, tiny, sizeof tiny);
    EXPECT_EQ(std::strlen(tiny), 3u) << "cut to the buffer";
}

TEST(LauncherFrame, RegistryAndItsFunctions) {
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
    const char *ids[] = {"game",   "controller", "save",    "tpak",    "video",
                         "audio",  "system",     "solar",   "hotkeys", "controller_config"};
    // Parallel to ids: entry n is the view of panel n, so a panel added to the registry needs an
    // entry in both arrays at the same position.
    const int views[] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 2};
    const LauncherPanel *all = launcher_panels_all();
    int n = 0;
    for (; all[n].id; n++) {
        // The table ends at an entry with a null id. This bound must come before ids[n] and
        // views[n] are read, or a longer registry would index past both arrays.
        ASSERT_LT(n, 10);
        EXPECT_STREQ(all[n].id, ids[n]);
        EXPECT_EQ(all[n].view, views[n]) << ids[n];
        EXPECT_NE(all[n].draw, nullptr) << ids[n];
        // Compares addresses: the lookup must return the registry's own entry, not a copy or
        // another entry with the same id.
        EXPECT_EQ(launcher_panel_find(ids[n]), &all[n]);
    }
    // Catches a registry that is too short, which the loop alone would accept because it stops at
    // the first null id.
    EXPECT_EQ(n, 10);
    EXPECT_EQ(launcher_panel_find("Game"), nullptr) << "ids are exact";
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_available(nullptr, nullptr), 0);
}

TEST(LauncherFrame, PanelsByProfileAndModel) {
    const MirelLauncherCConfig c = psx_config();
    auto psx = make_model(&c);
    auto n64 = profile_model("NINTENDO 64");
    auto gba = profile_model("GAME BOY ADVANCE");
    struct Row {
        const char *name;
        const LauncherModel *model;
        const char *id;
        int view;  // 0 dashboard, 1 settings list
        bool shown;
    };
    // A panel is found only if the profile's list names it and the model makes it available. The
    // n64 "tpak" row fails the second condition, the n64 "save" row the first.
    const Row rows[] = {
        {"psx", psx.get(), "game", 0, true},
        {"psx", psx.get(), "save", 0, true},            // memory cards: always
        {"psx", psx.get(), "tpak", 0, false},           // not listed
        {"psx", psx.get(), "system", 1, true},          // a BIOS is required
        {"psx", psx.get(), "solar", 1, false},
        {"n64", n64.get(), "tpak", 0, false},           // listed, but no slot
        {"n64", n64.get(), "save", 0, false},           // not listed
        {"gba", gba.get(), "system", 1, false},         // listed, no BIOS required
        {"gba", gba.get(), "solar", 1, false},          // listed, not offered
    };
    for (const Row &r : rows) {
        // The row's view picks which of the profile's two lists is searched; the same id may be in
        // one and not in the other.
        const char *const *list = r.view ? r.model->profile->settings_panels : r.model->profile->dashboard_panels;
        EXPECT_EQ(find_composed(list, r.id, r.model) != nullptr, r.shown) << r.name << " " << r.id;
    }
    EXPECT_EQ(find_composed(nullptr, "game", psx.get()), nullptr);

    // Only the model changes, not the profile's list, so the panel appears because availability is
    // worked out at each call, without initialising the model again.
    n64->tpak_slots = 2;
    EXPECT_NE(find_composed(n64->profile->dashboard_panels, "tpak", n64.get()), nullptr);
    const LauncherPanel *save = launcher_panel_find("save");
    // Asks the panel directly, bypassing the profile's lists, so the result depends on the model
    // alone.
    EXPECT_EQ(launcher_panel_available(save, gba.get()), 0) << "battery save without a file";
    gba->has_sram = 1;
    EXPECT_EQ(launcher_panel_available(save, gba.get()), 1);
}

TEST(LauncherFrame, BrandAndPadPictures) {
    auto n64 = profile_model("NINTENDO 64");
    auto snes = profile_model("SUPER NINTENDO");
    const MirelLauncherCConfig c = psx_config();
    auto psx = make_model(&c);
    struct Row {
        const char *name;
        const LauncherSystemProfile *profile;
        const char *brand, *pad;
    };
    // An empty brand name and an absent one differ: empty yields an empty path, absent falls back
    // to the general mark. A null profile is accepted and gets both fallbacks.
    const Row rows[] = {
        {"psx", psx->profile, "assets/img/brand_psx.tga", "assets/img/pad.tga"},
        {"n64 (empty brand name)", n64->profile, "", "assets/img/pad_n64.tga"},
        {"snes (no brand name)", snes->profile, "assets/img/brand_mark.tga", "assets/img/pad.tga"},
        {"no profile", nullptr, "assets/img/brand_mark.tga", "assets/img/pad.tga"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(launcher_brand_image_path(r.profile), r.brand) << r.name;
        EXPECT_EQ(launcher_pad_image_path(r.profile), r.pad) << r.name;
    }
}

TEST(LauncherFrame, PlayTooltipRules) {
    const MirelLauncherCConfig c = psx_config();
    auto m = make_model(&c);
    char buf[160];
    struct Row {
        const char *name;
        void (*set)(LauncherModel *);
        const char *tooltip;
    };
    // The rows follow the order of the checks: BIOS, then a disc with a known size, then its
    // verdict, then a running job. Each setter satisfies the earlier checks so that the one under
    // test decides; "job running" needs verdict 1, or the verdict message would come first.
    const Row rows[] = {
        {"nothing chosen", [](LauncherModel *) {}, "Select a valid BIOS first."},
        {"no disc", [](LauncherModel *x) { x->bios_ok = 1; }, "Select a valid Disc first"},
        {"size unknown",
         [](LauncherModel *x) { x->bios_ok = 1, x->has_rom = 1, std::strcpy(x->rom_size_text, "--"); },
         "Select a valid Disc first"},
        {"bad disc",
         [](LauncherModel *x) { x->bios_ok = 1, x->has_rom = 1, std::strcpy(x->rom_size_text, "1 MB"), x->disc_verdict = 3; },
         "Select a verified Disc first"},
        {"no verdict",
         [](LauncherModel *x) { x->bios_ok = 1, x->has_rom = 1, std::strcpy(x->rom_size_text, "1 MB"), x->disc_verdict = 0; },
         "Select a verified Disc first"},
        {"job running",
         [](LauncherModel *x) {
             x->bios_ok = 1, x->has_rom = 1, std::strcpy(x->rom_size_text, "1 MB"), x->disc_verdict = 1, x->job_running = 1;
         },
         "Wait for the current setup job to finish"},
        {"BIOS wins over everything",
         [](LauncherModel *x) { x->bios_ok = 0, x->has_rom = 1, x->disc_verdict = 3, x->job_running = 1; },
         "Select a valid BIOS first."},
    };
    for (const Row &r : rows) {
        // A fresh model for each row, because the setters assign only some fields and values from
        // the previous row would otherwise remain.
        m = make_model(&c);
        r.set(m.get());
        EXPECT_STREQ(launcher_play_tooltip(m.get(), buf, sizeof buf), r.tooltip) << r.name;
    }
    // This configuration requires no BIOS, so the check for the game comes first even though
    // bios_ok was never set, and the message says ROM where the PlayStation profile says Disc.
    auto rom = profile_model("SUPER NINTENDO");
    EXPECT_STREQ(launcher_play_tooltip(rom.get(), buf, sizeof buf), "Select a valid ROM first");
}
