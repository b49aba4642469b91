// The UI loop's event rules for binding captures, with events built here or
// raised by an SDL virtual game controller: a modifier alone keeps a hotkey
// capture waiting, Escape cancels every capture, a quit event is no binding,
// gamepad fields need more than 20,000 of stick travel (the genesis pad
// capture at least 20,000), and raw joystick inputs that a controller mapping
// covers are left to the controller's own event.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_players.h"
#include "support/disc_fixture.h"
#include "ui/launcher_backend.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// A key press as SDL reports it (the US layout's key code).
SDL_Event key_down(SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    SDL_Event e;
    // SDL_Event is a union of many event kinds; zeroing it leaves the fields not set below, such
    // as the repeat count, at 0 instead of stack garbage.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = sc;
    // Keys that print a character have that character as key code, while SDL_SCANCODE_TO_KEYCODE
    // sets a high mask bit meant for keys without one. K through the macro would give 0x4000000E
    // instead of 'k' (0x6B), so a test that feeds another letter needs its own case here.
    e.key.keysym.sym = sc == SDL_SCANCODE_ESCAPE ? SDLK_ESCAPE
                       : sc == SDL_SCANCODE_K    ? SDLK_k
                       : sc == SDL_SCANCODE_J    ? SDLK_j
                                                 : SDL_SCANCODE_TO_KEYCODE(sc);
    e.key.keysym.mod = mod;
    return e;
}

// Binding files of a model kept in the test's scratch directory.
struct CaptureFixture : ::testing::Test {
    void SetUp() override { dir = test_scratch_dir(); }
    // The second path differs by console: the tests pass keybinds.ini, input.cfg or settings.ini.
    // load() has to run before a capture begins, so that the model knows where its bindings live.
    void load(LauncherModel *m, const char *binds_name) {
        launcher_binds_load(m, (dir + "/config.ini").c_str(), (dir + "/" + binds_name).c_str());
    }
    // Hands the event straight to the handler without SDL's queue, so the test alone decides what
    // arrives and in which order.
    void feed(LauncherModel *m, const SDL_Event &e) { launcher_backend_handle_event(&platform, m, e); }
    std::string dir;
    LauncherPlatform platform{};
};

}  // namespace

TEST_F(CaptureFixture, HotkeyWaitsThroughModifiersAndStoresTheChord) {
    const MirelLauncherCConfig c = psx_config();
    auto m = make_model(&c);
    load(m.get(), "keybinds.ini");
    launcher_model_begin_hk_capture(m.get(), 4);
    for (SDL_Scancode mod : {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_RGUI}) {
        // The modifier state is the same in all four passes, so the scancode is the one thing that
        // varies.
        feed(m.get(), key_down(mod, KMOD_LSHIFT));
        EXPECT_TRUE(m->capture_hotkey) << "a modifier alone keeps the capture waiting: " << SDL_GetScancodeName(mod);
    }
    // A key that could end the capture is used here. Had a modifier been released instead, the
    // capture would wait anyway and the check would prove nothing about releases.
    SDL_Event up = key_down(SDL_SCANCODE_F5);
    up.type = SDL_KEYUP;
    feed(m.get(), up);
    EXPECT_TRUE(m->capture_hotkey) << "releases do not count";
    // The left Shift bit in the event becomes plain "Shift" in the stored text; the side is not
    // kept.
    feed(m.get(), key_down(SDL_SCANCODE_F5, KMOD_LSHIFT));
    EXPECT_FALSE(m->capture_hotkey);
    EXPECT_STREQ(m->hotkey_texts[4], "Shift+F5");
}

TEST_F(CaptureFixture, EscapeCancelsEveryCapture) {
    const MirelLauncherCConfig c = psx_config();
    auto m = make_model(&c);
    load(m.get(), "keybinds.ini");
    struct Row {
        const char *name;
        u8 button, hotkey, camera;
    };
    // One row per flag, then all at once: a handler that stopped after clearing the first flag it
    // found would pass the first three rows and fail the last.
    const Row rows[] = {{"button", 1, 0, 0}, {"hotkey", 0, 1, 0}, {"camera", 0, 0, 1}, {"all three", 1, 1, 1}};
    for (const Row &r : rows) {
        // The flags are written directly, which allows the combined row without going through the
        // calls that begin a capture.
        m->capture_active = r.button, m->capture_hotkey = r.hotkey, m->capture_camera = r.camera;
        // Button 0 is the one whose label is read after the loop, so an Escape stored by mistake
        // would replace "Up" there.
        m->capture_button = 0;
        feed(m.get(), key_down(SDL_SCANCODE_ESCAPE));
        EXPECT_FALSE(m->capture_active || m->capture_hotkey || m->capture_camera) << r.name;
    }
    EXPECT_STREQ(m->key_labels[0][0], "Up") << "Escape bound nothing";
}

TEST_F(CaptureFixture, KeyboardButtonAndQuitDuringCapture) {
    const MirelLauncherCConfig c = psx_config();
    auto m = make_model(&c);
    load(m.get(), "keybinds.ini");
    ASSERT_EQ(launcher_model_begin_capture(m.get(), 6), 0);

    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    feed(m.get(), quit);
    EXPECT_EQ(platform.quit, 1);
    EXPECT_TRUE(m->capture_active) << "a quit event binds nothing; the loop ends after the frame";

    // The capture that outlived the quit event is still usable: the next key ends it and lands on
    // button 6, where it began.
    feed(m.get(), key_down(SDL_SCANCODE_K));
    EXPECT_FALSE(m->capture_active);
    EXPECT_STREQ(m->key_labels[0][6], "K");
}

TEST_F(CaptureFixture, VirtualControllerStickTravel) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // Gives a device index, which opening and detaching take. It is not the instance ID that
    // joystick events carry.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(index)) << "a virtual controller has a mapping";
    SDL_GameController *gc = SDL_GameControllerOpen(index);
    ASSERT_NE(gc, nullptr) << SDL_GetError();
    // The joystick handle belongs to the controller, so it is not closed separately and must not
    // be used after SDL_GameControllerClose.
    SDL_Joystick *joy = SDL_GameControllerGetJoystick(gc);
    // The mapping decides which raw axis drives the left stick, so the number is looked up rather
    // than assumed equal to the controller's axis number.
    const int raw_axis = SDL_GameControllerGetBindForAxis(gc, SDL_CONTROLLER_AXIS_LEFTX).value.axis;

    auto m = profile_model("NINTENDO 64", 4);
    m->settings.player_source[0] = 2;  // player 1 plays a gamepad
    load(m.get(), "input.cfg");
    const std::string cfg = dir + "/input.cfg";
    ASSERT_TRUE(launcher_binds_wants_pad_capture(m.get(), 1));

    struct Row {
        Sint16 value;
        bool stored;
        int kind;
    };
    // The rows sit on both sides of the limit in both directions: 20000 is refused, 20001 is
    // stored, and the sign picks the kind. The kind of a refused row is not compared.
    const Row rows[] = {{20000, false, 0}, {-20000, false, 0}, {20001, true, N64_BIND_AXIS_POS},
                        {-20001, true, N64_BIND_AXIS_NEG}};
    // Each row captures a different input, 0 to 3, so a binding stored by one row cannot pass for
    // the result of the next.
    int input = 0;
    for (const Row &r : rows) {
        // Centring the stick raises events of its own after a row that moved it. They are flushed
        // before the capture begins; otherwise they would be counted with the row's own movement.
        SDL_JoystickSetVirtualAxis(joy, raw_axis, 0);
        SDL_GameControllerUpdate();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ASSERT_EQ(launcher_model_begin_capture_slot(m.get(), input, 1), 0);
        SDL_JoystickSetVirtualAxis(joy, raw_axis, r.value);
        // Setting the virtual axis just stores a value; the update is what turns it into queued
        // events.
        SDL_GameControllerUpdate();
        SDL_Event e;
        int controller_events = 0;
        while (SDL_PollEvent(&e)) {
            controller_events += e.type == SDL_CONTROLLERAXISMOTION;
            feed(m.get(), e);  // the raw joystick event first: its axis is mapped, so it binds nothing
        }
        // Exactly one controller event must have arrived. Without this check, a refused row could
        // pass because nothing was sent at all.
        EXPECT_EQ(controller_events, 1) << r.value;
        EXPECT_EQ(!m->capture_active, r.stored) << r.value;
        // Both start at -1 because SDL_CONTROLLER_AXIS_LEFTX is 0: a zero start would look like a
        // correct value if the getter wrote nothing.
        i32 kind = -1, value = -1;
        mui_n64_binds_get(cfg.c_str(), 1, input, 1, &kind, &value);
        if (r.stored) {
            EXPECT_EQ(kind, r.kind) << r.value;
            EXPECT_EQ(value, SDL_CONTROLLER_AXIS_LEFTX) << r.value;
        }
        // A refused row leaves its capture open, so it is ended here before the next row begins
        // one.
        launcher_model_cancel_capture(m.get());
        input++;
    }

    // A raw joystick axis that no controller binding covers is bound as one.
    SDL_Event raw;
    std::memset(&raw, 0, sizeof raw);
    raw.type = SDL_JOYAXISMOTION;
    raw.jaxis.which = SDL_JoystickInstanceID(joy);
    // The virtual device has just SDL_CONTROLLER_AXIS_MAX axes, far fewer than 40, so its mapping
    // does not use this one. The device cannot raise such an event either, which is why it is
    // built by hand.
    raw.jaxis.axis = 40;
    raw.jaxis.value = -30000;
    ASSERT_EQ(launcher_model_begin_capture_slot(m.get(), 9, 0), 0);
    feed(m.get(), raw);
    i32 kind = -1, value = -1;
    mui_n64_binds_get(cfg.c_str(), 1, 9, 0, &kind, &value);
    EXPECT_EQ(kind, N64_BIND_JOYAXIS_NEG);
    EXPECT_EQ(value, 40);

    // The controller is closed before its device is detached, and the subsystem goes last because
    // both calls need it.
    SDL_GameControllerClose(gc);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

TEST_F(CaptureFixture, GenesisPadCaptureTakesTwentyThousand) {
    auto m = profile_model("SEGA GENESIS");
    load(m.get(), "settings.ini");
    launcher_model_begin_pad_capture(m.get(), 2);
    ASSERT_TRUE(m->capture_pad);
    feed(m.get(), key_down(SDL_SCANCODE_J));
    EXPECT_TRUE(m->capture_active) << "keys do not end a gamepad capture";
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTY;
    // 19999 and then -20000 test the limit from below and exactly on it, the second in the
    // negative direction. The same 20000 is refused in the stick travel test above.
    e.caxis.value = 19999;
    feed(m.get(), e);
    EXPECT_TRUE(m->capture_active);
    e.caxis.value = -20000;
    feed(m.get(), e);
    EXPECT_FALSE(m->capture_active) << "a gamepad capture takes 20,000 itself";
    EXPECT_STRNE(m->pad_labels[0][2], "(unbound)");
}
