// The mods views for a host that hands over a mod table (a fake that records
// every call), drawn in the whole launcher frame: the features view (order,
// search, switches, details, options), the packages view (with and without
// the feature operations), "Enable all"/"Disable all" with their roll-back,
// installing and removing, and the integer option editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "../launcher/launcher_fixture.h"
#include "fake_mods.h"
#include "fake_programs.h"
#include "frame_harness.h"
#include "ui/launcher_mods.h"

using namespace launcher_test;

namespace {

// Half-typed integer values are kept outside the model, so they are forgotten before and after
// each test. Otherwise a number left in one test's field could appear in the next one.
struct ModsTest : ::testing::Test {
    void SetUp() override {
        dir = test_scratch_dir();
        mods_forget_integer_edits();
    }
    void TearDown() override { mods_forget_integer_edits(); }
    // The model works on the fake's table through a pointer, so a test declares the fake first and
    // keeps it until the model is gone. The tests change the fake between frames, and the next
    // frame sees it.
    std::unique_ptr<LauncherModel> model(FakeMods &fake, bool packages_view = false) {
        MirelLauncherCConfig c = psx_config();
        // Has to be set before make_model, which takes the table from the configuration.
        c.mods = &fake.table;
        auto m = make_model(&settings, &c);
        m->setup_open = 0;
        m->view = LAUNCHER_VIEW_MODS;
        m->mods_show_packages = packages_view ? 1 : 0;
        return m;
    }
    std::string dir;
    MirelLauncherCSettings settings = host_settings();
    LauncherTheme theme = launcher_theme_for_system("psx");
};

// The texts the features list showed in the last frame, in screen order.
std::vector<std::string> in_order(const FrameHarness &h, const std::vector<std::string> &texts) {
    // A text missing from the list is left out of the result, so the caller's comparison fails on
    // it instead of passing by chance.
    std::vector<std::pair<float, std::string>> found;
    // Only this child window's draw list is read, because the detail pane can show the same title
    // at another height and would upset the order.
    ImGuiWindow *list = ImGuiHeadless::window_named("##mod_feature_list");
    if (!list) return {};
    const std::vector<ImGuiHeadless::Line> lines = h.ui.lines(list->DrawList);
    for (const std::string &t : texts)
        for (const ImGuiHeadless::Line &l : lines)
            if (l.text.find(t) != std::string::npos) {
                found.push_back({l.y, t});
                // Lines come top to bottom, so the first match is the topmost one, and each text
                // counts once.
                break;
            }
    // Pairs sort by height first. Two texts on the same line would come out alphabetically, not
    // left to right, so callers should ask for texts on separate rows.
    std::stable_sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto &f : found) out.push_back(f.second);
    return out;
}

}  // namespace

TEST_F(ModsTest, SetAllFeatures) {
    struct Row {
        const char *name;
        std::vector<bool> enabled;
        bool enable;
        // Both are indexes from 0, and -1 means no failure: fail_set_at counts the change calls,
        // fail_get names the feature whose read fails.
        int fail_set_at, fail_get;
        const char *error;
        std::vector<std::string> calls;
        const char *status;
        std::vector<bool> after;
    };
    // In the roll-back row f2 is already on, so the changes go to f0, f1 and f3. The third, index
    // 2, fails, and f1 and then f0 are switched back. f3 never changed and f2 was not touched, so
    // neither gets a call. In the failed read row no change call is made at all, so reading every
    // feature comes before the first change.
    const Row rows[] = {
        {"nothing installed", {}, true, -1, -1, "", {}, "All mod features enabled. Changes apply on PLAY.", {}},
        {"only the ones that differ", {true, false, false}, true, -1, -1, "",
         {"set_feature_enabled:p:f1:1", "set_feature_enabled:p:f2:1"},
         "All mod features enabled. Changes apply on PLAY.", {true, true, true}},
        {"disable", {true, false}, false, -1, -1, "", {"set_feature_enabled:p:f0:0"},
         "All mod features disabled. Changes apply on PLAY.", {false, false}},
        {"a failed read changes nothing", {false, false}, true, -1, 1, "read broke", {}, "read broke", {false, false}},
        {"a failed change rolls back, last changed first", {false, false, true, false}, true, 2, -1, "f3 is locked",
         {"set_feature_enabled:p:f0:1", "set_feature_enabled:p:f1:1", "set_feature_enabled:p:f3:1",
          "set_feature_enabled:p:f1:0", "set_feature_enabled:p:f0:0"},
         "f3 is locked", {false, false, true, false}},
        {"no error text", {false}, true, 0, -1, "", {"set_feature_enabled:p:f0:1"}, "The mod operation failed.",
         {false}},
    };
    for (const Row &r : rows) {
        FakeMods fake;
        for (size_t i = 0; i < r.enabled.size(); i++)
            fake.features.push_back(
                FakeMods::feature("p", ("f" + std::to_string(i)).c_str(), "T", "", r.enabled[i]));
        fake.fail_set_at = r.fail_set_at;
        fake.fail_get_feature = r.fail_get;
        fake.error = r.error;
        auto m = model(fake);
        set_all_mod_features(m.get(), r.enable);
        // The whole list is compared, so a needless call for a feature already in the wanted state
        // fails the row, as does a wrong order.
        EXPECT_EQ(fake.calls, r.calls) << r.name;
        EXPECT_STREQ(m->mods_status, r.status) << r.name;
        for (size_t i = 0; i < r.after.size(); i++) EXPECT_EQ(fake.features[i].enabled != 0, r.after[i]) << r.name;
    }
    // Without the needed slots nothing happens.
    FakeMods bare(false);
    // An empty status tells this apart from the row with nothing installed, where the operations
    // exist and success is reported.
    auto m = model(bare);
    set_all_mod_features(m.get(), true);
    EXPECT_STREQ(m->mods_status, "");
}

TEST_F(ModsTest, FeatureOrderAndSearch) {
    FakeMods fake;
    fake.features = {FakeMods::feature("p", "a", "Zeta", "Video", true), FakeMods::feature("p", "b", "Alpha", "", true),
                     FakeMods::feature("p", "c", "Beta", "audio", false),
                     FakeMods::feature("q", "d", "Same", "Video", true),
                     FakeMods::feature("p", "d", "Same", "Video", true)};
    auto m = model(fake);
    m->mods_selected_feature = 1;  // "Alpha": its detail stands level with the first row
    // The harness draws the real frame, so what is read back has been through grouping, sorting
    // and filtering.
    FrameHarness h(m.get(), theme);
    h.frames(4);
    // Ungrouped first under "General", then groups in byte order ("Video" < "audio").
    EXPECT_EQ(in_order(h, {"General", "Alpha", "Video", "Zeta", "audio", "Beta"}),
              (std::vector<std::string>{"General", "Alpha", "Video", "Zeta", "audio", "Beta"}));
    // Each item carries its index in the host's list, because sorting moves the rows while the
    // host still knows a feature by its original position.
    std::vector<ModFeatureListItem> items;
    for (int i = 0; i < (int)fake.features.size(); i++) items.push_back({i, fake.features[(size_t)i]});
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    std::vector<int> order;
    for (const auto &it : items) order.push_back(it.index);
    // Feature 1 has no group and comes first. In "Video" both "Same" rows precede "Zeta", and as
    // their ids are equal too, package p (index 4) goes before q (index 3). "audio" is last
    // because capitals sort before small letters.
    EXPECT_EQ(order, (std::vector<int>{1, 4, 3, 0, 2})) << "equal rows by package id, then id";

    // A search in capitals finds a group in lower case.
    launcher_copy_text(m->mods_search, "AUDIO");
    // The search text went straight into the model's buffer, so frames have to be drawn before the
    // list reflects it.
    h.frames(3);
    EXPECT_TRUE(h.shows("Beta"));
    EXPECT_FALSE(h.shows("Zeta"));
    launcher_copy_text(m->mods_search, "nothing like it");
    h.frames(3);
    EXPECT_TRUE(h.shows("No matching features."));
    fake.features.clear();
    // The search has to be cleared as well: an empty list under a search would not tell "nothing
    // installed" from "nothing matching". The selection still points at index 1 here, past the end
    // of the now empty list.
    m->mods_search[0] = 0;
    h.frames(3);
    EXPECT_TRUE(h.shows("No mod features installed."));
    EXPECT_TRUE(h.shows("Install or select a feature to configure it."));
}

TEST_F(ModsTest, FeaturesViewSwitchesShowsAndConfigures) {
    FakePrograms programs(dir);
    FakeMods fake;
    MirelLauncherCModFeature f = FakeMods::feature("pk", "hud", "Clean HUD", "Display", false);
    std::snprintf(f.package_version, sizeof f.package_version, "1.2");
    std::snprintf(f.authors, sizeof f.authors, "Ann and Bo");
    std::snprintf(f.author_links[0].name, sizeof f.author_links[0].name, "Bo");
    std::snprintf(f.author_links[0].url, sizeof f.author_links[0].url, "https://bo.example/");
    f.author_link_count = 1;
    std::snprintf(f.status, sizeof f.status, "Conflicts with another mod");
    f.status_is_warning = 1;
    f.option_count = 2;
    fake.features = {f};
    fake.issues = {{2, "gfx/hud.tim", "Overwrites the same texture", "other", "bigfont"}};
    fake.options = {FakeMods::option("fps", "Show FPS", 0, "false", "Overlay"),
                    FakeMods::option("scale", "Scale", 2, "3", "Overlay")};
    // The limits belong to the integer option. The boolean one beside it has no use for them.
    fake.options[1].min = 1;
    fake.options[1].max = 4;
    auto m = model(fake);
    FrameHarness h(m.get(), theme);
    h.frames(4);
    EXPECT_TRUE(h.shows("From pk pack 1.2"));
    // Two spaces set this apart from the detail heading, which has one, so each check can be met
    // only by its own place on the screen.
    EXPECT_TRUE(h.shows("pk pack  1.2")) << "the list row";
    EXPECT_TRUE(h.shows("by: Ann and Bo"));
    EXPECT_TRUE(h.shows("Overwrites the same texture"));
    EXPECT_TRUE(h.shows("Resource: gfx/hud.tim"));
    EXPECT_TRUE(h.shows("Also involved: other / bigfont"));
    EXPECT_TRUE(h.shows("Overlay"));

    // The author's link opens in the browser.
    ASSERT_TRUE(h.click_on_line("by: Ann and", "Bo"));
    // Calling back() on an empty vector is undefined, so the test stops here if the click started
    // no program.
    ASSERT_FALSE(programs.runs().empty());
    EXPECT_EQ(programs.runs().back(), "xdg-open|https://bo.example/");

    // The switch, then a failing switch.
    const auto title = h.find("! Clean HUD");  // the list row, after its warning mark
    // find returns the start of the "!" mark, and the switch stands left of it, 18 pixels back.
    // click_at draws the frames for press and release itself, so the host call has been made when
    // it returns.
    h.click_at(title.x - 18, title.y + 4);
    EXPECT_TRUE(fake.called("set_feature_enabled:pk:hud:1"));
    fake.fail_all = true;
    fake.error = "Package is read-only";
    // The first click enabled the feature, so this one asks to disable it and is refused. The
    // position is reused because the row has not moved.
    h.click_at(title.x - 18, title.y + 4);
    EXPECT_STREQ(m->mods_status, "Package is read-only");
    EXPECT_TRUE(h.shows("Package is read-only"));
    // Without this reset the option change and the installation below would fail as well.
    fake.fail_all = false;

    // A boolean option.
    ASSERT_TRUE(h.click("Show FPS"));
    // The option holds "false", so a click asks for the opposite. Values travel to the host as
    // text, booleans included.
    EXPECT_TRUE(fake.called("set_feature_option:pk:hud:fps:true"));

    // Installing a package through the file dialog.
    const std::string pkg = dir + "/hud.psxmod";
    write_text(pkg, "x");
    // The answer has to be set before the click, since the dialog program runs and is read while
    // the click's frames are drawn.
    programs.answer(pkg);
    ASSERT_TRUE(h.click("Install .psxmod"));
    EXPECT_TRUE(fake.called("install:" + pkg));
    EXPECT_STREQ(m->mods_status, "Package installed. Changes apply when you press PLAY.");
    // The bare '|' signs are the log's separators between arguments, while the one with spaces
    // around it belongs to the filter argument itself. The pattern lists both letter cases.
    EXPECT_EQ(programs.runs().back(), "zenity|--file-selection|--title=Install Mod Package|--file-filter=Tolvane mod "
                                      "package (.psxmod) | *.psxmod *.PSXMOD");
}

// A value is first held within min and max, then taken down to a step counted from min. 38 is 33
// above 5, so three steps of 10 give 35. 60 becomes 50 and then 45, because 50 is not on a step. A
// step of 0 or less leaves the value as it is, and limits in the wrong order give min. In the last
// row max - min is 2^64 - 1, too large for a signed 64-bit number.
TEST_F(ModsTest, IntegerCommitValues) {
    const struct {
        long long value, min, max, step, commit;
    } rows[] = {{38, 5, 50, 10, 35}, {60, 5, 50, 10, 45}, {-3, 5, 50, 10, 5},  {7, 0, 9, 0, 7},
                {7, 0, 9, -2, 7},    {40, 10, 5, 1, 10},  {3, 10, 5, 1, 10},   {LLONG_MAX, LLONG_MIN, LLONG_MAX, 2, LLONG_MAX - 1}};
    for (const auto &r : rows)
        EXPECT_EQ(mod_integer_commit_value(r.value, r.min, r.max, r.step), r.commit)
            << r.value << " in " << r.min << ".." << r.max << " step " << r.step;
}

TEST_F(ModsTest, IntegerOptionEditedInThePackagesView) {
    // Without feature operations the options go through the package calls, which is why
    // set_package_option is expected below.
    FakeMods fake(false);
    MirelLauncherCModPackage p = FakeMods::package("pk", "Speed", "2.0", true);
    p.option_count = 1;
    fake.packages = {p};
    fake.options = {FakeMods::option("n", "Count", 2, "not a number")};
    fake.options[0].min = 5;
    fake.options[0].max = 50;
    fake.options[0].step = 10;
    auto m = model(fake, true);
    FrameHarness h(m.get(), theme);
    h.frames(4);
    EXPECT_TRUE(h.shows("5")) << "a value that is not a number shows min";
    const auto label = h.find("Count");
    ASSERT_TRUE(label.found);
    h.click_at(label.x + 270, label.y + 4);  // into the field at x = 260
    // The field already shows 5. Without selecting it the typed digits would join it, and 385 or
    // 538 would both be held to 50 and committed as 45.
    h.select_all();
    h.type("38");
    // No Enter was pressed, so losing the focus is what sends the value. The 38 reaches the host
    // as 35, the step below it.
    h.click_at(5, 5);  // leaving the field commits
    EXPECT_TRUE(fake.called("set_package_option:pk:n:35")) << (fake.calls.empty() ? "" : fake.calls.back());
}

TEST_F(ModsTest, PackagesViewWithoutFeatureOperations) {
    FakeMods fake(false);
    MirelLauncherCModPackage a = FakeMods::package("a", "Alpha Pack", "1.0", true);
    std::snprintf(a.authors, sizeof a.authors, "Carla");
    a.option_count = 2;
    MirelLauncherCModPackage b = FakeMods::package("b", "Beta Pack", "0.3", false);
    b.has_error = 1;
    std::snprintf(b.error, sizeof b.error, "Missing file");
    fake.packages = {a, b};
    fake.options = {FakeMods::option("o1", "Turbo", 0, "true"), FakeMods::option("o2", "Colour", 1, "r", "Look")};
    fake.options[1].choice_count = 2;
    fake.choices = {{"r", "Red"}, {"g", "Green"}};
    // The features view is asked for here, so the 1 checked after the frames shows that the
    // launcher moved to the packages view by itself.
    auto m = model(fake);
    FrameHarness h(m.get(), theme);
    h.frames(4);
    EXPECT_EQ(m->mods_show_packages, 1) << "only the packages view exists";
    EXPECT_TRUE(h.shows("1.0  [enabled]"));
    EXPECT_TRUE(h.shows("0.3  [disabled]"));
    EXPECT_TRUE(h.shows("Missing file"));
    EXPECT_TRUE(h.shows("Enabled"));
    EXPECT_TRUE(h.shows("Turbo"));
    // The option stores "r", and the matching entry in the choices supplies the text on screen.
    EXPECT_TRUE(h.shows("Red")) << "the choice's label as preview";
    // The match is case sensitive, so the "[enabled]" in the list row is passed over and the click
    // lands on the switch. The package is on, hence the 0 in the call.
    ASSERT_TRUE(h.click_below("Alpha Pack", "Enabled"));
    EXPECT_TRUE(fake.called("set_package_enabled:a:0"));

    // A search that only matches the author keeps every option of the package.
    launcher_copy_text(m->mods_search, "carla");
    // Neither option name contains "carla", so a filter applied to the options alone would hide
    // both. The other package has no such author and disappears.
    h.frames(3);
    EXPECT_TRUE(h.shows("Turbo"));
    EXPECT_TRUE(h.shows("Colour"));
    EXPECT_FALSE(h.shows("Beta Pack"));
    m->mods_search[0] = 0;

    // Removing the first package leaves the selection at 0; the second moves it back.
    h.frames(2);
    // This only opens the question. Nothing is removed until the second "Remove", inside the
    // modal, is clicked.
    ASSERT_TRUE(h.click("Remove"));
    ASSERT_TRUE(FrameHarness::popup_open("Remove mod package?"));
    EXPECT_TRUE(h.shows("Remove Alpha Pack 1.0 from this installation?"));
    // The word "Remove" also stands on the page, in the modal's title and in the question, so the
    // button is looked for below the question's line.
    ASSERT_TRUE(h.click_below("from this installation?", "Remove"));
    EXPECT_TRUE(fake.called("remove:a:1.0"));
    EXPECT_EQ(m->mods_selected_package, 0);
    fake.packages.push_back(FakeMods::package("c", "Gamma Pack", "9", true));
    // A selection above 0 is needed here: at 0 a removal that keeps it and one that moves it back
    // would look the same.
    m->mods_selected_package = 1;
    h.frames(3);
    ASSERT_TRUE(h.click("Remove"));
    // Set while the modal is open, so the question appears as usual and only the confirmed removal
    // fails.
    fake.fail_all = true;
    ASSERT_TRUE(h.click_below("from this installation?", "Remove"));
    EXPECT_STREQ(m->mods_status, "The mod operation failed.");
    EXPECT_EQ(m->mods_selected_package, 1) << "a failed removal keeps the selection";
    fake.fail_all = false;
    ASSERT_TRUE(h.click("Remove"));
    ASSERT_TRUE(h.click_below("from this installation?", "Remove"));
    // The same click with the failure lifted now steps the selection from 1 to 0, so it moves only
    // when the host reports success.
    EXPECT_EQ(m->mods_selected_package, 0);
}

TEST_F(ModsTest, SelectedFeatureBeyondTheCountShowsTheLast) {
    FakeMods fake;
    fake.features = {FakeMods::feature("p", "a", "First", "", true), FakeMods::feature("p", "b", "Second", "", true)};
    auto m = model(fake);
    // With two features the valid indexes are 0 and 1. Drawing writes the corrected index back to
    // the model, so later actions on the selected feature use 1 and not 5.
    m->mods_selected_feature = 5;
    FrameHarness h(m.get(), theme);
    h.frames(3);
    EXPECT_EQ(m->mods_selected_feature, 1);
    // The detail pane is filled from the corrected index. Both features come from the same
    // package, so it is the index check above that tells which one is selected.
    EXPECT_TRUE(h.shows("From p pack"));
}
