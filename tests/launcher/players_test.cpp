// Players, sources, pad modes and the capture states.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/launcher_players.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// Checks the launcher model's rules for who plays with what: input sources, pad modes, mouse and
// gyro limits, and captures. Tests start from model_for, which puts every player slot on a gamepad
// in mode 1, then write settings directly or call launcher_model_ functions and read the model
// back. That common start is what lets a test notice a change to the wrong player. Table rows that
// alter pad modes or captures build a new model each time, so no row depends on an earlier one.
std::unique_ptr<LauncherModel> model_for(const char *system_name, int hybrid = 0) {
    MirelLauncherCConfig config = psx_config();
    config.system_name = system_name;
    config.hybrid_mode_offered = hybrid;
    config.max_players = 5;
    MirelLauncherCSettings s = host_settings();
    // The loop covers every slot, also those past max_players, because the tests address slot 7
    // although only 5 players are configured.
    for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++) s.player_source[p] = 2, s.pad_mode[p] = 1;
    return make_model(&s, &config);
}

}  // namespace

TEST(LauncherPlayers, SourcesAndTheKeyboardRule) {
    auto m = model_for("PLAYSTATION");
    struct Cycle {
        int from, to;
    };
    // The order is none (0), keyboard (1), gamepad (2), then none again. Stray values restart at
    // 0: 7 must give 0, where a plain (7 + 1) % 3 would give 2.
    for (const Cycle &c : {Cycle{2, 0}, Cycle{-1, 0}, Cycle{0, 1}, Cycle{1, 2}, Cycle{7, 0}}) {
        m->settings.player_source[3] = c.from;
        EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 3), c.to) << c.from;
        EXPECT_EQ(m->settings.player_source[3], c.to) << c.from;
    }
    // One step takes the slot from none to keyboard, and that change also has to move the pad mode
    // from 1 to 2.
    m->settings.player_source[2] = 0;
    m->settings.pad_mode[2] = 1;
    launcher_model_cycle_player_src(m.get(), 2);
    EXPECT_EQ(m->settings.pad_mode[2], 2) << "player 3 made a keyboard player plays the d-pad";

    // Source 5 is above the range and is clamped to 2, so the call still counts as a gamepad and
    // keeps its instance, name and GUID.
    launcher_model_set_source(m.get(), 1, 5, 17, "Pad Pro", "030000005e040000");
    EXPECT_EQ(m->settings.player_source[1], 2);
    EXPECT_EQ(m->pad_instance[1], 17);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Pad Pro");
    EXPECT_STREQ(m->settings.pad_guid[1], "030000005e040000");
    // Null texts clear the stored ones. The label then falls back to the generic word instead of
    // still showing the previous pad's name.
    launcher_model_set_source(m.get(), 1, 2, 18, nullptr, nullptr);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Gamepad");
    EXPECT_STREQ(m->settings.pad_guid[1], "");
    // Overlong texts are cut, not refused: 100 characters become 63 and 60 become 39, both still
    // terminated.
    launcher_model_set_source(m.get(), 1, 2, 18, std::string(100, 'n').c_str(), std::string(60, 'g').c_str());
    EXPECT_EQ(std::strlen(m->pad_name[1]), 63u);
    EXPECT_EQ(std::strlen(m->settings.pad_guid[1]), 39u);
    // A negative source is clamped to 0. Without a gamepad the instance and name passed along are
    // dropped, so no stale pad stays tied to the player.
    launcher_model_set_source(m.get(), 1, -4, 18, "x", "y");
    EXPECT_EQ(m->settings.player_source[1], 0);
    EXPECT_EQ(m->pad_instance[1], 0);
    EXPECT_STREQ(m->pad_name[1], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "None");
    // Setting the keyboard directly follows the same rule as cycling to it: the slot started in
    // mode 1 and ends in mode 2.
    launcher_model_set_source(m.get(), 9, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.player_source[7], 1) << "player numbers are clamped to 0..7";
    EXPECT_EQ(m->settings.pad_mode[7], 2);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), "Keyboard");

    // Choosing the mouse turns a gamepad player into a keyboard player, so the pad's instance and
    // GUID must go too. The label depends on mouse_enabled as well as on the source.
    m->mouse_offered = 1;
    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", "guid");
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->pad_instance[0], 0);
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    m->settings.mouse_enabled = 0;
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
}

TEST(LauncherPlayers, PadModesAddressTheirOwnPlayer) {
    struct Case {
        const char *name;
        const char *system_name;
        int hybrid, player, source, mode;
        int expected_mode;   // of that player afterwards
        int expected_count;  // active button count of that player
    };
    // Mode 0 is accepted on PlayStation only when hybrid is offered; otherwise the slot ends in
    // mode 1. Values above 2 are clamped, so 9 becomes 2. Genesis has its own list: mode 0 means 8
    // buttons, mode 1 means 12, and the unlisted 3 ends as 1. A keyboard player asked for mode 1
    // stays there and is not pushed to 2.
    const Case cases[] = {
        {"player 5 sets player 5", "PLAYSTATION", 0, 4, 2, 2, 2, 24},
        {"player 3 sets player 3", "PLAYSTATION", 1, 2, 2, 0, 0, 24},
        {"hybrid not offered", "PLAYSTATION", 0, 0, 2, 0, 1, 24},
        {"mode above d-pad", "PLAYSTATION", 0, 1, 2, 9, 2, 24},
        {"keyboard ignores analog", "PLAYSTATION", 0, 3, 1, 1, 1, 24},
        {"keyboard takes d-pad", "PLAYSTATION", 0, 3, 1, 2, 2, 24},
        {"genesis listed mode", "SEGA GENESIS", 0, 1, 2, 0, 0, 8},
        {"genesis unlisted mode", "SEGA GENESIS", 0, 1, 2, 3, 1, 12},
        {"genesis six buttons", "SEGA GENESIS", 0, 0, 2, 1, 1, 12},
    };
    for (const Case &c : cases) {
        auto m = model_for(c.system_name, c.hybrid);
        // Writing the field directly bypasses the keyboard rule, so a keyboard row still enters
        // set_pad_mode with mode 1.
        m->settings.player_source[c.player] = c.source;
        launcher_model_set_pad_mode(m.get(), c.player, c.mode);
        EXPECT_EQ(m->settings.pad_mode[c.player], c.expected_mode) << c.name;
        EXPECT_EQ(launcher_model_active_button_count(m.get(), c.player), c.expected_count) << c.name;
        for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++)
            if (p != c.player) {
                EXPECT_EQ(m->settings.pad_mode[p], 1) << c.name << ": player " << p + 1 << " untouched";
            }
    }
    auto m = model_for("PLAYSTATION");
    m->pad_modes_offered = 0;
    launcher_model_set_pad_mode(m.get(), 0, 2);
    EXPECT_EQ(m->settings.pad_mode[0], 1) << "nothing without the pad-mode choice";
    // The count can be asked for without a model and then answers 12.
    EXPECT_EQ(launcher_model_active_button_count(nullptr, 0), 12);

    // The delta is added first and the sum clamped to 0..100: 95 + 10 gives 100, and 100 - 300
    // gives 0.
    m->settings.deadzone_pct[4] = 95;
    launcher_model_deadzone_delta(m.get(), 4, 10);
    EXPECT_EQ(m->settings.deadzone_pct[4], 100);
    launcher_model_deadzone_delta(m.get(), 4, -300);
    EXPECT_EQ(m->settings.deadzone_pct[4], 0);
}

TEST(LauncherPlayers, MouseAndGyro) {
    auto m = model_for("PLAYSTATION");
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.mouse_enabled, 0) << "not offered";
    // Only choosing the mouse as source needs the offer. The binds, sensitivity and inversion
    // below take effect although the mouse was just refused.
    launcher_model_set_mouse_bind(m.get(), 3, 4);
    for (int b : m->settings.mouse_bind) EXPECT_EQ(b, 0) << "a fourth mouse button changes nothing";
    // Any negative bind is stored as -1, so -7 does not survive as a separate value.
    launcher_model_set_mouse_bind(m.get(), 1, -7);
    EXPECT_EQ(m->settings.mouse_bind[1], -1);
    launcher_model_set_mouse_bind(m.get(), 2, 5);
    EXPECT_EQ(m->settings.mouse_bind[2], 5);
    // Sensitivity is held within 0.01..0.5. The lower limit keeps a request for 0 from stopping
    // the mouse.
    launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
    launcher_model_set_mouse_sensitivity(m.get(), 0.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
    launcher_model_toggle_mouse_invert_x(m.get());
    EXPECT_EQ(m->settings.mouse_invert_x, 1);
    // A known value is set first so that the refused call can be told from one that clamps; once
    // offered, the range is 0.25..4.
    m->settings.gyro_sensitivity = 1.0f;
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 1.0f) << "not offered";
    m->gyro_offered = 1;
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
}

TEST(LauncherPlayers, CaptureStates) {
    // The snapshot is compared with memcmp, so keep its fields all int: a mixed layout could add
    // padding bytes with undefined contents.
    struct State {
        int active, button, slot, pad, camera, camera_key, hotkey, hotkey_index;
    };
    auto state = [](const LauncherModel &m) {
        // The order here must match the fields of State and the braces in the table, since all
        // three are positional.
        return State{m.capture_active, m.capture_button, m.capture_slot, m.capture_pad,
                     m.capture_camera, m.capture_camera_key, m.capture_hotkey, m.capture_hotkey_index};
    };
    struct Case {
        // A row dirties the model with setup, runs op, then compares both the return value and the
        // whole capture state. Operations without a result return 0 through the comma operator.
        const char *name;
        std::function<void(LauncherModel &)> setup;
        std::function<int(LauncherModel &)> op;
        int result;
        State after;
    };
    // begin_capture returns 0 when it starts and the button count when the index is out of range.
    // Starting one kind of capture clears the others. A refused hotkey leaves a running capture
    // alone, but an out-of-range pad capture turns a running one into a pad capture and keeps its
    // button 2.
    const Case cases[] = {
        {"capture 24 on psx", [](auto &) {}, [](auto &m) { return launcher_model_begin_capture(&m, 24); }, 24,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"capture -1", [](auto &) {}, [](auto &m) { return launcher_model_begin_capture(&m, -1); }, 24,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"capture 23 clears the others", [](auto &m) { m.capture_hotkey = m.capture_camera = m.capture_pad = 1; },
         [](auto &m) { return launcher_model_begin_capture(&m, 23); }, 0, {1, 23, 0, 0, 0, 0, 0, 0}},
        {"capture into slot 1", [](auto &) {}, [](auto &m) { return launcher_model_begin_capture_slot(&m, 3, 1); }, 0,
         {1, 3, 1, 0, 0, 0, 0, 0}},
        {"capture slot 2 is slot 0", [](auto &) {},
         [](auto &m) { return launcher_model_begin_capture_slot(&m, 3, 2); }, 0, {1, 3, 0, 0, 0, 0, 0, 0}},
        {"pad capture", [](auto &m) { m.capture_slot = 1; },
         [](auto &m) { return launcher_model_begin_pad_capture(&m, 5); }, 24, {1, 5, 0, 1, 0, 0, 0, 0}},
        {"pad capture out of range, none active", [](auto &) {},
         [](auto &m) { return launcher_model_begin_pad_capture(&m, 30); }, 24, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"pad capture out of range, one active", [](auto &m) { m.capture_active = 1, m.capture_button = 2; },
         [](auto &m) { return launcher_model_begin_pad_capture(&m, 30); }, 24, {1, 2, 0, 1, 0, 0, 0, 0}},
        {"cancel", [](auto &m) { m.capture_active = m.capture_pad = 1; },
         [](auto &m) { return launcher_model_cancel_capture(&m), 0; }, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"hotkey 13", [](auto &m) { m.capture_active = m.capture_camera = 1; },
         [](auto &m) { return launcher_model_begin_hk_capture(&m, 13), 0; }, 0, {0, 0, 0, 0, 0, 0, 1, 13}},
        {"hotkey 14 ignored", [](auto &m) { m.capture_active = 1; },
         [](auto &m) { return launcher_model_begin_hk_capture(&m, 14), 0; }, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"camera key 11", [](auto &m) { m.capture_active = m.capture_pad = m.capture_hotkey = 1; },
         [](auto &m) { return launcher_model_begin_camera_capture(&m, 11), 0; }, 0, {0, 0, 0, 0, 1, 11, 0, 0}},
        {"camera key 12 ignored", [](auto &) {},
         [](auto &m) { return launcher_model_begin_camera_capture(&m, 12), 0; }, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"camera cancel", [](auto &m) { m.capture_camera = 1; },
         [](auto &m) { return launcher_model_cancel_camera_capture(&m), 0; }, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        auto m = model_for("PLAYSTATION");
        c.setup(*m);
        EXPECT_EQ(c.op(*m), c.result) << c.name;
        const State s = state(*m);
        // The message prints the fields because memcmp only tells that something differs, not
        // what.
        EXPECT_EQ(std::memcmp(&s, &c.after, sizeof s), 0)
            << c.name << ": active " << s.active << " button " << s.button << " slot " << s.slot << " pad " << s.pad
            << " camera " << s.camera << "/" << s.camera_key << " hotkey " << s.hotkey << "/" << s.hotkey_index;
    }
    // The limit follows the system: index 8 is the first one past the Game Boy's inputs, so it is
    // refused with the count 8, just as 24 is on PlayStation.
    auto gb = model_for("GAME BOY");
    EXPECT_EQ(launcher_model_begin_capture(gb.get(), 8), 8) << "the Game Boy has eight inputs";
}
