// The settings overlay's Dear ImGui renderer in a headless ImGui context: the
// window's size and panes for both layouts, the value column's texts, hovering
// and clicking rows, the "-"/"+" buttons over integer rows, editing a text item
// in place with injected keys (Enter commits, Escape keeps the stored text), the
// toast's 90 frames, and the style stack left as it was found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui_headless.h"
#include "runtime_ui_host.h"

namespace {

// Runs the settings overlay through whole ImGui frames without a real window and reads the outcome
// from the drawn text, the overlay's own fields and the fake host's maps and counters. The fixture
// fills one item list, and make() creates an overlay over it and opens it. A test that clicks
// first draws a frame, because find() can only locate a label that was drawn, and then passes the
// point to click(). Input takes effect when a frame is drawn, so text is checked after a further
// frame().
const char *const k_fullscreen[] = {"Windowed", "Borderless", "Exclusive"};
// Values behind the first two labels of display.mode. The fixture stores 1 for that key, which is
// neither of them.
const int32_t k_mode_values[] = {0, 2};

// An overlay that is destroyed while open reports its closing to the host. TearDown runs before
// the members are destroyed, so host and items are still alive at that point.
struct ImGuiOverlay : ::testing::Test {
    OverlayHost host;
    std::vector<MirelRuntimeUiItem> items;
    MirelRuntimeUi *ui = nullptr;

    void SetUp() override {
        // Appends to items, so the lines after a call can fill in more fields through
        // items.back().
        auto add = [&](const char *key, const char *section, const char *label, int32_t kind, int32_t min,
                       int32_t max, int32_t step) {
            MirelRuntimeUiItem it = overlay_item(key, section, kind, min, max, step);
            it.label = label;
            items.push_back(it);
        };
        add("display.fullscreen", "Display", "Fullscreen", MIREL_UI_CHOICE, 0, 2, 1);
        items.back().choice_labels = k_fullscreen;
        items.back().choice_count = 3;
        items.back().description = "Choose windowed or fullscreen output.";
        add("display.hud", "Display", "Edge HUD", MIREL_UI_TOGGLE, 0, 1, 1);
        add("display.mode", "Display", "Odd mode", MIREL_UI_CHOICE, 0, 2, 1);
        items.back().choice_labels = k_fullscreen;
        // Two choices, although the label array has three entries: the count must match
        // k_mode_values, not the labels.
        items.back().choice_count = 2;
        items.back().choice_values = k_mode_values;
        // This key gets no entry in host.values, which makes its row show "Unavailable".
        add("display.unread", "Display", "Unreadable", MIREL_UI_INTEGER, 0, 9, 1);
        add("input.gyro_sensitivity", "Input", "Gyro", MIREL_UI_INTEGER, 25, 400, 5);
        add("player.name", "Input", "Name", MIREL_UI_TEXT, 0, 0, 0);
        add("player.tag", "Input", "Tag", MIREL_UI_TEXT, 0, 0, 0);
        add("audio.volume", "Audio", "Volume", MIREL_UI_INTEGER, 0, 100, 5);
        add("audio.locked", "Audio", "Locked", MIREL_UI_INTEGER, 0, 100, 5);
        add("system.reset", "System", "Reset game", MIREL_UI_ACTION, 0, 0, 0);
        host.values = {{"display.fullscreen", 1}, {"display.hud", 1},   {"display.mode", 1},
                       {"input.gyro_sensitivity", 125}, {"audio.volume", 50}, {"audio.locked", 20}};
        // player.tag is stored but empty, so its row shows "(not set)" instead of a text.
        host.texts = {{"player.name", "Mira"}, {"player.tag", ""}};
        host.disabled["audio.locked"] = true;
        make(0);
    }
    void TearDown() override { mirel_runtime_ui_destroy(ui); }

    void make(uint64_t flags, const char *select = nullptr, const char *back = nullptr) {
        // Accepts the null pointer of the first call. On a later call the old overlay is still
        // open, so the host gets a 0 and then another 1 in open_reports; a test that compares that
        // list must not call make() again.
        mirel_runtime_ui_destroy(ui);
        // Takes the address of the vector's storage, so items must be complete by now: a later
        // push_back could move the array.
        MirelRuntimeUiConfig c = host.config(items.data(), items.size());
        c.title = "Settings";
        c.subtitle = "Tolvane";
        c.flags = flags;
        c.select_label = select;
        c.back_label = back;
        ui = mirel_runtime_ui_create(&c);
        mirel_runtime_ui_open(ui);
    }

    static void frame(ImGuiHeadless &g, MirelRuntimeUi *overlay) {
        g.begin();
        mirel_runtime_ui_render_imgui(overlay);
        g.end();
        // Checked after each frame, so a missing pop is reported in the frame that leaves it
        // behind.
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0) << "every style value pushed is popped";
        EXPECT_EQ(GImGui->ColorStack.Size, 0) << "every colour pushed is popped";
    }

    // A click (hover, press, release) at a point, one frame each.
    void click(ImGuiHeadless &g, float x, float y) {
        // ImGui recognises a click by the button changing between frames. The first frame only
        // hovers, the second presses and the third releases; setting both states within one frame
        // would not give it a press to see.
        for (bool down : {false, true, false}) {
            g.mouse(x, y, down);
            frame(g, ui);
        }
    }
    void press(ImGuiHeadless &g, ImGuiKey_ key) {
        g.key(key, true);
        frame(g, ui);
        // The release needs its own frame too, or the key would still count as held at the next
        // press.
        g.key(key, false);
        frame(g, ui);
    }
};

TEST_F(ImGuiOverlay, LayoutsBySize) {
    struct Case {
        float w, h;
        bool large;
        float win_w, win_h;
        bool two_panes;
    };
    // The normal layout leaves 48 pixels in total and stops at 780 by 680: 1280 - 48 = 1232 is cut
    // to 780, while 720 - 48 = 672 fits. The large rows leave a twentieth of the shorter side:
    // 1080 / 20 = 54 gives 1866 by 1026, and 800 / 20 = 40 gives 760 by 1240. That last window is
    // wider than 640 and still has one pane, so the normal layout's threshold does not apply
    // there.
    const Case cases[] = {
        {1280, 720, false, 780, 672, true},
        {600, 800, false, 552, 680, false},
        {687, 500, false, 639, 452, false},  // one pixel short of two panes
        {688, 500, false, 640, 452, true},
        {1920, 1080, true, 1866, 1026, true},
        {800, 1280, true, 760, 1240, false},
    };
    for (const Case &c : cases) {
        make(c.large ? MIREL_UI_FLAG_LARGE : 0);
        // A new context for each case. ImGui keeps windows by name after they stop being drawn, so
        // panes from an earlier case could otherwise still be found.
        ImGuiHeadless g(c.w, c.h);
        frame(g, ui);
        frame(g, ui);
        ImGuiWindow *w = ImGui::FindWindowByName("##mirel-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Size.x, c.win_w) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(w->Size.y, c.win_h) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(w->Pos.x, (c.w - c.win_w) / 2) << "centred";
        EXPECT_EQ(ImGuiHeadless::window_named("##sections") != nullptr, c.two_panes) << c.w << "x" << c.h;
        EXPECT_EQ(ImGuiHeadless::window_named("##items") != nullptr, c.two_panes);
        EXPECT_EQ(ImGuiHeadless::window_named("##content") != nullptr, !c.two_panes);
        // Without labels from the config, the footer uses "Select" and "Back" as the button names
        // too, hence the doubled words.
        EXPECT_TRUE(g.shows(c.large ? "Tap a section or setting" : "Select  Select    Back  Back"));
        EXPECT_TRUE(g.shows("Resume"));
    }
}

TEST_F(ImGuiOverlay, OnePaneEntersWithAClickAndLeavesWithBack) {
    ImGuiHeadless g(600, 800);
    frame(g, ui);
    EXPECT_FALSE(g.shows("< Back"));
    const ImGuiHeadless::Place audio = g.find("Audio");
    ASSERT_TRUE(audio.found);
    // The small offset moves the point from the text's corner to inside the row.
    click(g, audio.x + 2, audio.y + 4);
    EXPECT_EQ(ui->in_section, 1);
    EXPECT_STREQ(ui->sections[ui->section], "Audio");
    frame(g, ui);
    EXPECT_TRUE(g.shows("< Back"));
    EXPECT_TRUE(g.shows("Volume"));
    const ImGuiHeadless::Place back = g.find("< Back");
    click(g, back.x + 2, back.y + 4);
    EXPECT_EQ(ui->in_section, 0);
    frame(g, ui);
    EXPECT_FALSE(g.shows("< Back"));
}

TEST_F(ImGuiOverlay, ValueTexts) {
    make(0, "A", "B");
    ImGuiHeadless g(1280, 720);
    frame(g, ui);
    EXPECT_TRUE(g.shows("A  Select    B  Back    D-pad / Arrows  Navigate"));
    EXPECT_TRUE(g.shows("Tolvane"));
    // No section has been entered yet; with two panes the current section's items are drawn beside
    // the list anyway.
    for (const char *text : {"Fullscreen", "Borderless", "Edge HUD", "On", "Unavailable"})
        EXPECT_TRUE(g.shows(text)) << text;
    EXPECT_TRUE(g.shows("Choose windowed or fullscreen output."));
    // Sections are numbered by first appearance: Display 0, Input 1, Audio 2, System 3.
    mirel_runtime_ui_enter_section(ui, 1);
    frame(g, ui);
    EXPECT_TRUE(g.shows("1.25x")) << "the gyro sensitivity is shown as value / 100";
    EXPECT_TRUE(g.shows("Mira"));
    EXPECT_TRUE(g.shows("(not set)")) << "an empty text item";
    mirel_runtime_ui_enter_section(ui, 3);
    frame(g, ui);
    EXPECT_TRUE(g.shows("OPEN"));
}

TEST_F(ImGuiOverlay, ClicksActivateRowsAndButtonsStepIntegers) {
    ImGuiHeadless g(1280, 720);
    frame(g, ui);
    const ImGuiHeadless::Place hud = g.find("Edge HUD");
    ASSERT_TRUE(hud.found);
    click(g, hud.x + 2, hud.y + 4);
    EXPECT_EQ(host.values["display.hud"], 0) << "a click on a toggle row flips it";
    EXPECT_EQ(ui->item, 1u);
    EXPECT_EQ(ui->in_section, 1);

    mirel_runtime_ui_enter_section(ui, 2);  // Audio
    frame(g, ui);
    // The "+" of the volume row lies over the row's selectable.
    const ImGuiHeadless::Place volume = g.find("Volume");
    ASSERT_TRUE(volume.found);
    float plus_x = 0, plus_y = 0;
    // Looks for a "+" within 12 pixels of the label's height and takes that character's own x. If
    // none is found plus_x stays 0 and the assertion below stops the test before it clicks at the
    // wrong place.
    for (const ImGuiHeadless::Line &l : g.lines())
        if (std::abs(l.y - volume.y) < 12 && l.text.rfind('+') != std::string::npos) {
            plus_x = l.xs[l.text.rfind('+')];
            plus_y = l.y;
        }
    ASSERT_GT(plus_x, volume.x);
    click(g, plus_x + 2, plus_y + 4);
    EXPECT_EQ(host.values["audio.volume"], 55);
    click(g, volume.x + 2, volume.y + 4);
    EXPECT_EQ(host.values["audio.volume"], 55) << "a click on an integer row only selects it";

    // The disabled row has no buttons and ignores clicks.
    const ImGuiHeadless::Place locked = g.find("Locked");
    ASSERT_TRUE(locked.found);
    click(g, locked.x + 2, locked.y + 4);
    EXPECT_EQ(host.values["audio.locked"], 20);
    // The two calls are the toggle flip and the "+" step; selecting the volume row and clicking
    // the locked row added none.
    EXPECT_EQ(host.sets, 2);
}

TEST_F(ImGuiOverlay, TextEditedInPlace) {
    ImGuiHeadless g(1280, 720);
    mirel_runtime_ui_enter_section(ui, 1);  // Input
    frame(g, ui);
    const ImGuiHeadless::Place name = g.find("Name");
    ASSERT_TRUE(name.found);

    // Enter commits what was typed over the selected text.
    click(g, name.x + 2, name.y + 4);
    EXPECT_EQ(ui->editing, 1);
    EXPECT_EQ(mirel_runtime_ui_wants_text_input(ui), 1);
    // Keyboard focus may arrive a few frames after the click. The limit of three keeps a field
    // that never takes focus from hanging the test.
    for (int i = 0; i < 3 && !ImGui::IsAnyItemActive(); ++i) frame(g, ui);
    ASSERT_TRUE(ImGui::IsAnyItemActive()) << "the field takes the keyboard";
    g.type("Zed");
    // Lets the field take in the typed characters before Enter arrives.
    frame(g, ui);
    press(g, ImGuiKey_Enter);
    EXPECT_EQ(host.texts["player.name"], "Zed") << "the stored text was selected, so typing replaced it";
    EXPECT_EQ(ui->editing, 0);
    EXPECT_STREQ(ui->toast, "Saved");
    EXPECT_EQ(host.changes, 1);

    // Escape leaves the stored text as it was.
    frame(g, ui);
    click(g, name.x + 2, name.y + 4);
    EXPECT_EQ(ui->editing, 1);
    for (int i = 0; i < 3 && !ImGui::IsAnyItemActive(); ++i) frame(g, ui);
    g.type("xx");
    frame(g, ui);
    press(g, ImGuiKey_Escape);
    EXPECT_EQ(ui->editing, 0);
    EXPECT_EQ(host.texts["player.name"], "Zed");
    // Still the one call from the Enter above: Escape does not ask the host to store anything.
    EXPECT_EQ(host.sets, 1);
    frame(g, ui);
    EXPECT_TRUE(g.shows("Zed"));
}

TEST_F(ImGuiOverlay, ToastShowsForNinetyFrames) {
    ImGuiHeadless g(1280, 720);
    mirel_runtime_ui_enter_section(ui, 2);
    // Volume is item 0 of Audio, so one press to the right stores 50 + 5 = 55 and raises the
    // toast.
    mirel_runtime_ui_handle_input(ui, MIREL_UI_EVENT_RIGHT, 1, 0);
    ASSERT_EQ(host.values["audio.volume"], 55);
    int shown = 0;
    // Ten frames more than the toast lasts, so a toast that stayed too long would also change the
    // count.
    for (int i = 0; i < 100; ++i) {
        frame(g, ui);
        shown += g.shows("Saved");
    }
    EXPECT_EQ(shown, 90);
}

TEST_F(ImGuiOverlay, ResumeClosesAndNothingDrawsWithoutAContextOrWhenClosed) {
    mirel_runtime_ui_render_imgui(ui);  // no ImGui context: nothing happens
    ImGuiHeadless g(1280, 720);
    frame(g, ui);
    const ImGuiHeadless::Place resume = g.find("Resume");
    ASSERT_TRUE(resume.found);
    click(g, resume.x + 2, resume.y + 4);
    EXPECT_EQ(ui->open, 0);
    // The 1 comes from SetUp's make() and the 0 from the click on Resume.
    EXPECT_EQ(host.open_reports, (std::vector<int>{1, 0}));
    frame(g, ui);
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0) << "a closed overlay draws nothing";
    mirel_runtime_ui_open(ui);
    ImGui::GetIO().DisplaySize = ImVec2(0, 0);
    g.begin();
    mirel_runtime_ui_render_imgui(ui);
    // ImGui clears Active when a frame starts and sets it when the window is begun, so false here
    // means the overlay began no window. It has to be read before g.end(); the window itself
    // exists from the earlier frames.
    EXPECT_EQ(ImGui::FindWindowByName("##mirel-runtime-ui")->Active, false);
    g.end();
}

}  // namespace
