// The settings overlay's model: sections in order of first appearance, the seven
// input events while closed and open, stepping and activating items through the
// host (wrap, ranges, repeats, disabled items, rejected changes, the toast), text
// editing, and the overlay built from the standard settings.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime_ui_host.h"

namespace {

// Checks the overlay's state and its calls to the host without drawing anything. A typical test
// wraps an item array in OverlayHost::config(), creates the overlay from it, and drives it with
// input events or directly through enter_section and adjust_current, which also work while it is
// closed. The outcome is read from the overlay's fields and from the host's stored values and call
// counts. The last tests build overlays from flags instead and inspect the resulting item array,
// attaching a host by hand where a value has to change.
std::vector<std::string> section_names(const MirelRuntimeUi *ui) {
    std::vector<std::string> out;
    for (size_t i = 0; i < ui->section_count; ++i) out.push_back(ui->sections[i]);
    return out;
}

TEST(RuntimeUi, SectionsInOrderOfFirstAppearance) {
    OverlayHost host;
    // A null section and an empty one both fall into the default section "Settings", so the two
    // items share one section.
    const MirelRuntimeUiItem plain[] = {overlay_item("a", nullptr, MIREL_UI_TOGGLE),
                                        overlay_item("b", "", MIREL_UI_TOGGLE)};
    const MirelRuntimeUiConfig plain_config = host.config(plain, 2);
    OverlayPtr one(mirel_runtime_ui_create(&plain_config));
    ASSERT_NE(one.get(), nullptr);
    EXPECT_EQ(section_names(one.get()), std::vector<std::string>{"Settings"});
    EXPECT_EQ(mirel_runtime_ui_section_item_count(one.get(), 0), 2u);

    // v2 joins the Video section opened by v1 although s1 stands between them, and the default
    // section takes second place because s1 is the second item to name a new section.
    const MirelRuntimeUiItem mixed[] = {
        overlay_item("v1", "Video", MIREL_UI_TOGGLE), overlay_item("s1", nullptr, MIREL_UI_TOGGLE),
        overlay_item("v2", "Video", MIREL_UI_TOGGLE), overlay_item("a1", "Audio", MIREL_UI_TOGGLE)};
    MirelRuntimeUiConfig c = host.config(mixed, 4);
    OverlayPtr ui(mirel_runtime_ui_create(&c));
    ASSERT_NE(ui.get(), nullptr);
    EXPECT_EQ(section_names(ui.get()), (std::vector<std::string>{"Video", "Settings", "Audio"}));
    EXPECT_EQ(mirel_runtime_ui_section_item_count(ui.get(), 0), 2u);
    // The index counts within the section, not the array: item 1 of Video is the third entry here.
    EXPECT_STREQ(mirel_runtime_ui_section_item(ui.get(), 0, 1)->key, "v2");
    EXPECT_STREQ(mirel_runtime_ui_section_item(ui.get(), 1, 0)->key, "s1");
    // One past the end in either index gives null or a count of 0, so callers can probe without
    // checking the bounds first.
    EXPECT_EQ(mirel_runtime_ui_section_item(ui.get(), 0, 2), nullptr);
    EXPECT_EQ(mirel_runtime_ui_section_item_count(ui.get(), 3), 0u);
    EXPECT_EQ(mirel_runtime_ui_section_item(ui.get(), 3, 0), nullptr);

    EXPECT_EQ(mirel_runtime_ui_create(nullptr), nullptr);
    c.item_count = 0;
    EXPECT_EQ(mirel_runtime_ui_create(&c), nullptr);
    // Restores the count, so the null item pointer is the sole reason for the next refusal.
    c.item_count = 4;
    c.items = nullptr;
    EXPECT_EQ(mirel_runtime_ui_create(&c), nullptr);
}

TEST(RuntimeUi, EventsWhileClosedAndOpen) {
    // Declared before the overlay so that it is destroyed after it: destroying an open overlay
    // still calls the host.
    OverlayHost host;
    const MirelRuntimeUiItem items[] = {
        overlay_item("v1", "Video", MIREL_UI_TOGGLE), overlay_item("v2", "Video", MIREL_UI_TOGGLE),
        overlay_item("v3", "Video", MIREL_UI_TOGGLE), overlay_item("a1", "Audio", MIREL_UI_TOGGLE),
        overlay_item("s1", "System", MIREL_UI_TOGGLE)};
    MirelRuntimeUiConfig c = host.config(items, 5);
    OverlayPtr ui(mirel_runtime_ui_create(&c));
    // The first three fields are the event sent; the rest is what must hold afterwards. consumed
    // is the return value: 0 while the overlay is closed, except for the press that opens it, and
    // 1 for whatever arrives while it is open, even if nothing changes.
    struct Step {
        int event, pressed, repeat;
        int consumed, open, in_section;
        size_t section, item;
    };
    // Each row runs on the state the rows above left.
    const Step steps[] = {
        {MIREL_UI_EVENT_MENU, 0, 0, 0, 0, 0, 0, 0},    // a release never opens
        {MIREL_UI_EVENT_DOWN, 1, 0, 0, 0, 0, 0, 0},    // closed: only menu presses count
        {MIREL_UI_EVENT_ACCEPT, 1, 0, 0, 0, 0, 0, 0},
        {MIREL_UI_EVENT_MENU, 1, 1, 0, 0, 0, 0, 0},    // nor a repeated one
        {MIREL_UI_EVENT_MENU, 1, 0, 1, 1, 0, 0, 0},    // opens at the section list
        {MIREL_UI_EVENT_UP, 1, 0, 1, 1, 0, 2, 0},      // up from the first section wraps to the last
        {MIREL_UI_EVENT_DOWN, 1, 1, 1, 1, 0, 0, 0},    // down from the last wraps (repeats move too)
        {MIREL_UI_EVENT_RIGHT, 1, 0, 1, 1, 0, 0, 0},   // left/right do nothing at the list
        {MIREL_UI_EVENT_ACCEPT, 1, 1, 1, 1, 0, 0, 0},  // a repeated accept does not enter
        {MIREL_UI_EVENT_ACCEPT, 1, 0, 1, 1, 1, 0, 0},  // enters the section
        {MIREL_UI_EVENT_UP, 1, 0, 1, 1, 1, 0, 2},      // items wrap too
        {MIREL_UI_EVENT_DOWN, 1, 0, 1, 1, 1, 0, 0},
        {MIREL_UI_EVENT_DOWN, 0, 0, 1, 1, 1, 0, 0},    // releases are consumed without effect
        {9, 1, 0, 1, 1, 1, 0, 0},                       // so are unknown events
        {MIREL_UI_EVENT_BACK, 1, 1, 1, 1, 1, 0, 0},    // a repeated back is ignored
        {MIREL_UI_EVENT_DOWN, 1, 0, 1, 1, 1, 0, 1},
        {MIREL_UI_EVENT_BACK, 1, 0, 1, 1, 0, 0, 0},    // back leaves the section at item 0
        {MIREL_UI_EVENT_DOWN, 1, 0, 1, 1, 0, 1, 0},
        {MIREL_UI_EVENT_ACCEPT, 1, 0, 1, 1, 1, 1, 0},
        {MIREL_UI_EVENT_UP, 1, 0, 1, 1, 1, 1, 0},      // a one-item section keeps item 0
        {MIREL_UI_EVENT_MENU, 1, 1, 1, 1, 1, 1, 0},    // a repeated menu does not close
        {MIREL_UI_EVENT_MENU, 1, 0, 1, 0, 0, 1, 0},    // closes; the section survives
        {MIREL_UI_EVENT_MENU, 1, 0, 1, 1, 0, 1, 0},
        {MIREL_UI_EVENT_BACK, 1, 0, 1, 0, 0, 1, 0},    // back at the list closes
    };
    int row = 0;
    for (const Step &s : steps) {
        // A mismatch does not stop the loop, and later rows build on the state it left, so the
        // first row reported is the one to look at.
        EXPECT_EQ(mirel_runtime_ui_handle_input(ui.get(), s.event, s.pressed, s.repeat), s.consumed) << "row " << row;
        EXPECT_EQ(ui->open, s.open) << "row " << row;
        EXPECT_EQ(ui->in_section, s.in_section) << "row " << row;
        EXPECT_EQ(ui->section, s.section) << "row " << row;
        EXPECT_EQ(ui->item, s.item) << "row " << row;
        ++row;
    }
    // Two openings and two closings, one by menu and one by back. The ignored releases and repeats
    // in between add no report.
    EXPECT_EQ(host.open_reports, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(mirel_runtime_ui_handle_input(nullptr, MIREL_UI_EVENT_MENU, 1, 0), 0);
}

TEST(RuntimeUi, OpenCloseAndDestroyReport) {
    OverlayHost host;
    const MirelRuntimeUiItem items[] = {overlay_item("a", "A", MIREL_UI_TOGGLE),
                                        overlay_item("b", "B", MIREL_UI_TOGGLE)};
    MirelRuntimeUiConfig c = host.config(items, 2);
    // A plain pointer, because the test destroys the overlay itself and then looks at what the
    // host was told.
    MirelRuntimeUi *ui = mirel_runtime_ui_create(&c);
    mirel_runtime_ui_open(ui);
    mirel_runtime_ui_enter_section(ui, 1);
    // Sections are 0 and 1 here. The call must leave the section chosen by the line above
    // untouched.
    mirel_runtime_ui_enter_section(ui, 5);  // out of range: nothing
    EXPECT_EQ(ui->section, 1u);
    mirel_runtime_ui_open(ui);  // again: back to the list, no second report
    EXPECT_EQ(ui->in_section, 0);
    EXPECT_EQ(ui->section, 1u);
    EXPECT_EQ(mirel_runtime_ui_is_open(ui), 1);
    mirel_runtime_ui_destroy(ui);  // open: reports closing
    // One 1 although open was called twice, and a 0 from the destroy, which closes an open overlay
    // first.
    EXPECT_EQ(host.open_reports, (std::vector<int>{1, 0}));
    EXPECT_EQ(mirel_runtime_ui_is_open(nullptr), 0);
    mirel_runtime_ui_close(nullptr);
    mirel_runtime_ui_destroy(nullptr);
}

// One call of adjust_current on a single stored value. direction, activate and repeat are passed
// on unchanged, and activate = 1 stands for accept as opposed to left or right.
struct AdjustCase {
    const char *name;
    MirelRuntimeUiItem item;
    int32_t value;  // stored before
    int direction, activate, repeat;
    int32_t expected;  // stored after
    // Also the number of change reports expected, since the host accepts each value in these
    // cases.
    int sets;          // set_value calls
    // An empty string means no toast, and then the frame counter must be 0 as well.
    const char *toast;
};

// Unevenly spaced, so a choice that stepped by adding to the value instead of moving along the
// list would land on a number that is not here.
const int32_t k_values_10_20_40[] = {10, 20, 40};
const char *const k_labels_3[] = {"ten", "twenty", "forty"};

// With values, the list decides and the range is not used: the cases pass 0, 0 and still reach 20
// and 40. Without values the labels are dropped too, and with a count of 0 the choices are the
// numbers min to max.
MirelRuntimeUiItem choice(int32_t min, int32_t max, size_t count, const int32_t *values) {
    MirelRuntimeUiItem it = overlay_item("c", "S", MIREL_UI_CHOICE, min, max, 1);
    it.choice_labels = values ? k_labels_3 : nullptr;
    it.choice_count = count;
    it.choice_values = values;
    return it;
}

TEST(RuntimeUi, AdjustCurrentItem) {
    // Integers are limited to their range: 98 + 5 = 103 becomes 100, and -50 + 1 = -49 becomes 10.
    // Choices wrap: 15 is not listed, so it counts as position 0 and a step right gives 20. In the
    // INT_MIN + 1 case, value - min does not fit 32 bits, so the sum needs a wider type:
    // -2147483647 - 5 + 3 - 1 = -2147483650, whose non-negative remainder by 3 is 2, giving 5 + 2
    // = 7. A toggle treats any nonzero value as on, so 7 flips to 0.
    const AdjustCase cases[] = {
        {"integer up to the top", overlay_item("i", "S", MIREL_UI_INTEGER, 0, 100, 5), 98, 1, 0, 0, 100, 1, "Saved"},
        {"integer at the top stays", overlay_item("i", "S", MIREL_UI_INTEGER, 0, 100, 5), 100, 1, 0, 0, 100, 0, ""},
        {"integer down by its step", overlay_item("i", "S", MIREL_UI_INTEGER, 0, 100, 5), 50, -1, 0, 1, 45, 1, "Saved"},
        {"integer step 0 counts as 1", overlay_item("i", "S", MIREL_UI_INTEGER, 0, 100, 0), 50, 1, 0, 0, 51, 1,
         "Saved"},
        {"integer below min rises to min", overlay_item("i", "S", MIREL_UI_INTEGER, 10, 20, 1), -50, 1, 0, 0, 10, 1,
         "Saved"},
        {"unknown kind steps as an integer", overlay_item("i", "S", 9, 0, 10, 2), 4, 1, 0, 0, 6, 1, "Saved"},
        {"choice value not listed counts as the first", choice(0, 0, 3, k_values_10_20_40), 15, 1, 0, 0, 20, 1,
         "Saved"},
        {"choice left from the first wraps", choice(0, 0, 3, k_values_10_20_40), 10, -1, 0, 0, 40, 1, "Saved"},
        {"choice right from the last wraps", choice(0, 0, 3, k_values_10_20_40), 40, 1, 0, 0, 10, 1, "Saved"},
        {"choice by range wraps up", choice(0, 2, 0, nullptr), 2, 1, 0, 0, 0, 1, "Saved"},
        {"choice by range wraps down", choice(0, 2, 0, nullptr), 0, -1, 0, 0, 2, 1, "Saved"},
        // min + ((value - min + count + step) mod count) with a non-negative
        // remainder: -10 - 5 + 3 + 1 = -11, mod 3 = 1, so 6 (the C remainder, -2,
        // would give 3, outside 5..7).
        {"choice far below min lands in range", choice(5, 7, 0, nullptr), -10, 1, 0, 0, 6, 1, "Saved"},
        {"choice far below min lands in range (left)", choice(5, 7, 0, nullptr), INT_MIN + 1, -1, 0, 0, 7, 1,
         "Saved"},
        {"choice with count 0 and max below min", choice(5, 3, 0, nullptr), 5, 1, 0, 0, 5, 0, ""},
        {"toggle flips on a press", overlay_item("t", "S", MIREL_UI_TOGGLE), 0, 1, 0, 0, 1, 1, "Saved"},
        {"toggle flips on accept", overlay_item("t", "S", MIREL_UI_TOGGLE), 7, 1, 1, 0, 0, 1, "Saved"},
        {"toggle ignores repeats", overlay_item("t", "S", MIREL_UI_TOGGLE), 0, 1, 0, 1, 0, 0, ""},
        {"toggle ignores a repeated accept", overlay_item("t", "S", MIREL_UI_TOGGLE), 1, 1, 1, 1, 1, 0, ""},
    };
    for (const AdjustCase &c : cases) {
        // A new host and overlay per case, so counters and toast start from nothing and the cases
        // do not depend on their order.
        OverlayHost host;
        host.values[c.item.key] = c.value;
        MirelRuntimeUiConfig config = host.config(&c.item, 1);
        OverlayPtr ui(mirel_runtime_ui_create(&config));
        mirel_runtime_ui_open(ui.get());
        mirel_runtime_ui_enter_section(ui.get(), 0);
        mirel_runtime_ui_adjust_current(ui.get(), c.direction, c.activate, c.repeat);
        EXPECT_EQ(host.values[c.item.key], c.expected) << c.name;
        // A value that would not change is not sent to the host at all: the integer already at 100
        // and the empty range both expect 0 calls.
        EXPECT_EQ(host.sets, c.sets) << c.name;
        // Holds because this host refuses nothing; a refused call would count in sets but not in
        // changes.
        EXPECT_EQ(host.changes, c.sets) << c.name;
        EXPECT_STREQ(ui->toast, c.toast) << c.name;
        EXPECT_EQ(ui->toast_frames, c.toast[0] ? MIREL_UI_TOAST_FRAMES : 0) << c.name;
    }
}

// Three separate reasons for a value to stay put: the item is disabled, the host refuses the
// change, or the overlay has no way to read or store it. Each block has its own host, so the
// counters start at 0.
TEST(RuntimeUi, ItemsThatDoNotMove) {
    const MirelRuntimeUiItem items[] = {overlay_item("i", "S", MIREL_UI_INTEGER, 0, 100, 5),
                                        overlay_item("act", "S", MIREL_UI_ACTION, 0, 0, 0)};
    {  // a disabled item is inert to left, right and accept
        OverlayHost host;
        host.values["i"] = 50;
        host.disabled["i"] = true;
        MirelRuntimeUiConfig c = host.config(items, 2);
        OverlayPtr ui(mirel_runtime_ui_create(&c));
        // Menu opens the overlay and accept enters the only section, which puts the cursor on item
        // 0, the disabled one. The events below therefore reach the item and not the section list.
        mirel_runtime_ui_handle_input(ui.get(), MIREL_UI_EVENT_MENU, 1, 0);
        mirel_runtime_ui_handle_input(ui.get(), MIREL_UI_EVENT_ACCEPT, 1, 0);
        for (int e : {MIREL_UI_EVENT_LEFT, MIREL_UI_EVENT_RIGHT, MIREL_UI_EVENT_ACCEPT})
            EXPECT_EQ(mirel_runtime_ui_handle_input(ui.get(), e, 1, 0), 1);
        EXPECT_EQ(host.values["i"], 50);
        EXPECT_EQ(host.sets, 0);
        // Takes the item itself, not the cursor. The action is not in host.disabled and so counts
        // as enabled.
        EXPECT_EQ(mirel_runtime_ui_item_enabled(ui.get(), &items[0]), 0);
        EXPECT_EQ(mirel_runtime_ui_item_enabled(ui.get(), &items[1]), 1);
    }
    {  // a rejected change shows no toast and reports no change
        OverlayHost host;
        host.values["i"] = 50;
        host.reject_sets = true;
        MirelRuntimeUiConfig c = host.config(items, 2);
        OverlayPtr ui(mirel_runtime_ui_create(&c));
        mirel_runtime_ui_enter_section(ui.get(), 0);
        mirel_runtime_ui_adjust_current(ui.get(), 1, 0, 0);
        // The host was asked once and said no. The toast and the change report depend on its
        // answer, not on the attempt.
        EXPECT_EQ(host.sets, 1);
        EXPECT_EQ(host.changes, 0);
        EXPECT_EQ(ui->toast_frames, 0);
    }
    {  // without set_value, or without a value, nothing is asked
        // Nothing is stored for "i" at first, so there is no current value to step from and the
        // host must not be asked to store a made-up one.
        OverlayHost host;
        MirelRuntimeUiConfig c = host.config(items, 2);
        OverlayPtr ui(mirel_runtime_ui_create(&c));
        mirel_runtime_ui_enter_section(ui.get(), 0);
        mirel_runtime_ui_adjust_current(ui.get(), 1, 0, 0);  // no stored value
        // The second overlay is created from the altered config, so it is the one without a
        // setter.
        c.set_value = nullptr;
        OverlayPtr no_set(mirel_runtime_ui_create(&c));
        // A value is readable now, which leaves the missing setter as the only reason for nothing
        // to happen.
        host.values["i"] = 50;
        mirel_runtime_ui_enter_section(no_set.get(), 0);
        mirel_runtime_ui_adjust_current(no_set.get(), 1, 0, 0);
        // Covers both overlays, since they share this host.
        EXPECT_EQ(host.sets, 0);
        EXPECT_EQ(host.values["i"], 50);
    }
}

TEST(RuntimeUi, ActionsRunOnASinglePressOfAccept) {
    const MirelRuntimeUiItem items[] = {overlay_item("act", "S", MIREL_UI_ACTION, 0, 0, 0)};
    OverlayHost host;
    MirelRuntimeUiConfig c = host.config(items, 1);
    OverlayPtr ui(mirel_runtime_ui_create(&c));
    mirel_runtime_ui_enter_section(ui.get(), 0);
    mirel_runtime_ui_adjust_current(ui.get(), 1, 0, 0);  // right does not run it
    mirel_runtime_ui_adjust_current(ui.get(), 1, 1, 1);  // nor a repeated accept
    EXPECT_EQ(host.actions, 0);
    // The one combination that runs an action: accept, not repeated. The direction is 1 in the
    // ignored calls as well, so it does not decide.
    mirel_runtime_ui_adjust_current(ui.get(), 1, 1, 0);
    EXPECT_EQ(host.actions, 1);
    EXPECT_STREQ(ui->toast, "Done");
    EXPECT_EQ(host.changes, 0) << "actions report no change";
    // Clears the toast of the successful run; otherwise its remaining frames would hide whether
    // the failed run raised a new one.
    ui->toast_frames = 0;
    host.fail_actions = true;
    mirel_runtime_ui_adjust_current(ui.get(), 1, 1, 0);
    // The action is called even though it then reports failure, so the count rises and just the
    // toast is withheld.
    EXPECT_EQ(host.actions, 2);
    EXPECT_EQ(ui->toast_frames, 0) << "a failed action shows no toast";
}

TEST(RuntimeUi, TextItemsEditAndCommit) {
    const MirelRuntimeUiItem items[] = {overlay_item("name", "S", MIREL_UI_TEXT, 0, 0, 0)};
    OverlayHost host;
    host.texts["name"] = std::string(200, 'n');  // longer than the edit buffer
    MirelRuntimeUiConfig c = host.config(items, 1);
    OverlayPtr ui(mirel_runtime_ui_create(&c));
    // The first accept enters the section and a later one starts editing, which is why text input
    // is not wanted yet after these two events.
    mirel_runtime_ui_handle_input(ui.get(), MIREL_UI_EVENT_MENU, 1, 0);
    mirel_runtime_ui_handle_input(ui.get(), MIREL_UI_EVENT_ACCEPT, 1, 0);
    EXPECT_EQ(mirel_runtime_ui_wants_text_input(ui.get()), 0);
    mirel_runtime_ui_handle_input(ui.get(), MIREL_UI_EVENT_ACCEPT, 1, 1);  // repeats do not start editing
    EXPECT_EQ(ui->editing, 0);
    mirel_runtime_ui_handle_input(ui.get(), MIREL_UI_EVENT_ACCEPT, 1, 0);
    EXPECT_EQ(mirel_runtime_ui_wants_text_input(ui.get()), 1);
    // 127 characters and the terminating zero fill the buffer; the rest of the 200 is dropped from
    // the edit copy.
    EXPECT_EQ(std::string(ui->text), std::string(127, 'n')) << "cut to the 128-byte buffer";

    // The text to store is an argument, so the long text in the edit buffer plays no part in what
    // the host receives.
    EXPECT_EQ(mirel_runtime_ui_commit_text(ui.get(), &items[0], "Mira"), 1);
    EXPECT_EQ(host.texts["name"], "Mira");
    EXPECT_STREQ(ui->toast, "Saved");
    EXPECT_EQ(host.changes, 1);
    EXPECT_EQ(ui->editing, 1) << "committing does not end editing";
    // From here the host refuses. The toast is cleared as well, so a nonzero counter could only
    // come from the refused commit.
    host.reject_sets = true;
    ui->toast_frames = 0;
    EXPECT_EQ(mirel_runtime_ui_commit_text(ui.get(), &items[0], "Other"), 0);
    EXPECT_EQ(ui->toast_frames, 0);
    // Closing is what ends editing here, as neither commit did.
    mirel_runtime_ui_close(ui.get());
    EXPECT_EQ(ui->editing, 0);

    // Filled with other characters first, so the empty string afterwards shows that the call wrote
    // to it and did not merely leave it alone.
    char buf[8] = "xxxxxxx";
    // Removes the entry altogether, unlike storing an empty text: the call then returns 0 as well
    // as emptying the buffer.
    host.texts.erase("name");
    EXPECT_EQ(mirel_runtime_ui_current_text(ui.get(), &items[0], buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "") << "emptied when the host has no text";
}

// ---- the standard settings ---------------------------------------------------------------

std::vector<std::string> keys_of(const MirelRuntimeUi *ui) {
    std::vector<std::string> out;
    // Walks the item array and not the sections, so the result is the order in which the items
    // were assembled.
    for (size_t i = 0; i < ui->config.item_count; ++i) out.push_back(ui->config.items[i].key);
    return out;
}

TEST(RuntimeUiStandard, AllSixteenInOrder) {
    struct Row {
        const char *key, *section, *label;
        int32_t kind, min, max, step;
    };
    // The position in this table is also the item's flag bit, as the next test shows for three of
    // them: bit 0 gives fullscreen, bit 2 the view mode and bit 11 the volume. Moving a row means
    // that the bit changes its meaning for callers.
    const Row rows[] = {
        {"display.fullscreen", "Display", "Fullscreen", MIREL_UI_CHOICE, 0, 2, 1},
        {"display.window_scale", "Display", "Window scale", MIREL_UI_INTEGER, 1, 6, 1},
        {"display.view_mode", "Display", "View mode", MIREL_UI_CHOICE, 0, 2, 1},
        {"display.widescreen_hud", "Display", "Edge HUD", MIREL_UI_TOGGLE, 0, 1, 1},
        {"graphics.integer_scale", "Graphics", "Integer scaling", MIREL_UI_TOGGLE, 0, 1, 1},
        {"graphics.linear_filter", "Graphics", "Linear filter", MIREL_UI_TOGGLE, 0, 1, 1},
        {"graphics.texture_filter", "Graphics", "Texture filtering", MIREL_UI_CHOICE, 0, 1, 1},
        {"graphics.resolution_scale", "Graphics", "Resolution scale", MIREL_UI_INTEGER, 1, 8, 1},
        {"graphics.color_correction", "Graphics", "Color correction", MIREL_UI_TOGGLE, 0, 1, 1},
        {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", MIREL_UI_TOGGLE, 0, 1, 1},
        {"audio.enabled", "Audio", "Audio", MIREL_UI_TOGGLE, 0, 1, 1},
        {"audio.volume", "Audio", "Volume", MIREL_UI_INTEGER, 0, 100, 5},
        {"system.resume", "System", "Resume game", MIREL_UI_ACTION, 0, 0, 0},
        {"system.save_state", "System", "Save state", MIREL_UI_ACTION, 0, 0, 0},
        {"system.load_state", "System", "Load state", MIREL_UI_ACTION, 0, 0, 0},
        {"system.reset", "System", "Reset game", MIREL_UI_ACTION, 0, 0, 0},
    };
    MirelRuntimeUiStandardConfig sc{};
    // The low sixteen bits, one for each row above.
    sc.standard_flags = 0xFFFF;
    sc.view_mode_flags = MIREL_UI_VIEW_FIXED | MIREL_UI_VIEW_ADAPTIVE;
    // Shows up as the maximum of the window scale row. The resolution scale maximum is left at 0,
    // and its row expects 8.
    sc.window_scale_max = 6;
    OverlayPtr ui(mirel_runtime_ui_create_standard(&sc));
    ASSERT_NE(ui.get(), nullptr);
    // Stops the test on a wrong count, since the loop indexes up to 15 without checking.
    ASSERT_EQ(ui->config.item_count, 16u);
    for (size_t i = 0; i < 16; ++i) {
        const MirelRuntimeUiItem &it = ui->config.items[i];
        const Row &r = rows[i];
        EXPECT_STREQ(it.key, r.key);
        EXPECT_STREQ(it.section, r.section) << r.key;
        EXPECT_STREQ(it.label, r.label) << r.key;
        EXPECT_TRUE(it.description && it.description[0]) << r.key;
        EXPECT_EQ(it.kind, r.kind) << r.key;
        EXPECT_EQ(it.min, r.min) << r.key;
        EXPECT_EQ(it.max, r.max) << r.key;
        EXPECT_EQ(it.step, r.step) << r.key;
    }
    EXPECT_EQ(section_names(ui.get()), (std::vector<std::string>{"Display", "Graphics", "Audio", "System"}));
    const MirelRuntimeUiItem &fs = ui->config.items[0];
    ASSERT_EQ(fs.choice_count, 3u);
    EXPECT_STREQ(fs.choice_labels[1], "Borderless");
    // Without a value list the stored number is the position itself, so 1 means "Borderless".
    EXPECT_EQ(fs.choice_values, nullptr);
    EXPECT_STREQ(mirel_runtime_ui_choice_label(&ui->config.items[6], 1), "Linear");
    const MirelRuntimeUiItem &vm = ui->config.items[2];
    // "Native" needs no flag; the two view flags set above add the fixed and the adaptive mode to
    // it.
    ASSERT_EQ(vm.choice_count, 3u);
    EXPECT_STREQ(vm.choice_labels[1], "16:9 fixed");
    EXPECT_EQ(vm.choice_values[2], 2);
}

TEST(RuntimeUiStandard, FlagsViewModesAndExtras) {
    MirelRuntimeUiStandardConfig sc{};
    EXPECT_EQ(mirel_runtime_ui_create_standard(nullptr), nullptr);
    EXPECT_EQ(mirel_runtime_ui_create_standard(&sc), nullptr) << "no flags and no extras";
    sc.standard_flags = 1ull << 20;
    EXPECT_EQ(mirel_runtime_ui_create_standard(&sc), nullptr) << "bit 20 alone adds no item";

    const MirelRuntimeUiItem extra[] = {overlay_item("host.turbo", "Host", MIREL_UI_TOGGLE)};
    // The flags still hold only bit 20 from above. It adds nothing, but the extra item is enough
    // for an overlay to be created.
    sc.extra_items = extra;
    sc.extra_count = 1;
    {
        OverlayPtr ui(mirel_runtime_ui_create_standard(&sc));
        ASSERT_NE(ui.get(), nullptr) << "bit 20 with an extra: the extra alone";
        EXPECT_EQ(keys_of(ui.get()), std::vector<std::string>{"host.turbo"});
    }
    // Bits 0, 2 and 11 by number, which ties the positions in the table above to the flags.
    sc.standard_flags = (1ull << 0) | (1ull << 2) | (1ull << 11);
    sc.view_mode_flags = MIREL_UI_VIEW_ADAPTIVE;
    // Takes the extra away again, so the key list below holds standard items alone.
    sc.extra_count = 0;
    sc.extra_items = nullptr;
    {
        OverlayPtr ui(mirel_runtime_ui_create_standard(&sc));
        ASSERT_NE(ui.get(), nullptr);
        EXPECT_EQ(keys_of(ui.get()),
                  (std::vector<std::string>{"display.fullscreen", "display.view_mode", "audio.volume"}));
        EXPECT_EQ(section_names(ui.get()), (std::vector<std::string>{"Display", "Audio"}));
        const MirelRuntimeUiItem &vm = ui->config.items[1];
        // The fixed mode was not asked for. Its entry is left out, and adaptive moves up to
        // position 1 while keeping its value 2, so position and value differ here.
        ASSERT_EQ(vm.choice_count, 2u);
        EXPECT_STREQ(vm.choice_labels[0], "Native");
        EXPECT_STREQ(vm.choice_labels[1], "Adaptive");
        EXPECT_EQ(vm.choice_values[0], 0);
        EXPECT_EQ(vm.choice_values[1], 2);
        // Stepping the view mode walks the offered values only.
        OverlayHost host;
        host.values["display.view_mode"] = 0;
        // The overlay was created without a host, so the callbacks and their user data are put
        // straight into its config before anything is stepped.
        ui->config.user_data = &host;
        ui->config.get_value = OverlayHost::get_value;
        ui->config.set_value = OverlayHost::set_value;
        mirel_runtime_ui_enter_section(ui.get(), 0);
        // Display holds fullscreen and then the view mode, so item 1 is the view mode.
        ui->item = 1;
        mirel_runtime_ui_adjust_current(ui.get(), 1, 0, 0);
        // One step right from 0 gives 2. Adding the step to the value would have given 1, the
        // fixed mode, which is not on offer.
        EXPECT_EQ(host.values["display.view_mode"], 2);
    }
    sc.standard_flags = (1ull << MIREL_UI_STD_WINDOW_SCALE) | (1ull << MIREL_UI_STD_RESOLUTION_SCALE) |
                        (1ull << MIREL_UI_STD_VIEW_MODE);
    // Neither -1 nor 0 is a usable maximum for a scale that starts at 1; both limits become 8.
    sc.window_scale_max = -1;
    sc.resolution_scale_max = 0;
    sc.view_mode_flags = MIREL_UI_VIEW_FIXED;
    // Replaces the name of the first mode. The other labels stay null and keep their defaults, as
    // "16:9 fixed" shows.
    sc.view_mode_labels[0] = "Original";
    sc.extra_items = extra;
    sc.extra_count = 1;
    {
        OverlayPtr ui(mirel_runtime_ui_create_standard(&sc));
        ASSERT_NE(ui.get(), nullptr);
        EXPECT_EQ(ui->config.items[0].max, 8) << "a window scale maximum of -1 means 8";
        // Items follow the bit order and not the order in which the flags were combined: window
        // scale, view mode, then resolution scale at index 2.
        EXPECT_EQ(ui->config.items[2].max, 8);
        const MirelRuntimeUiItem &vm = ui->config.items[1];
        ASSERT_EQ(vm.choice_count, 2u);
        EXPECT_STREQ(vm.choice_labels[0], "Original");
        EXPECT_STREQ(vm.choice_labels[1], "16:9 fixed");
        EXPECT_STREQ(ui->config.items[3].key, "host.turbo") << "extras follow the standard items";
    }
}

}  // namespace
