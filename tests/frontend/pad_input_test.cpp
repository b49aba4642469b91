// Pad sampling: SDL virtual game controllers and a keyboard state array stand in
// for the player's devices; what the guest would read is taken from the serial
// port with real poll transactions. Covers the radial dead zone, the controller
// button word, hybrid analog toggling, the any-input merge and hot-plugging.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/psx_keybinds.h"
#include "devices/sio.h"
#include "devices/sio_harness.h"
#include "frontend/input_config.h"
#include "frontend/pad_input.h"

namespace {

// What a 9-byte poll of port 1 answers.
struct PadReport {
    u8 id;        // 0x41 digital, 0x73 analog
    u16 buttons;  // active low
    u8 lx, ly, rx, ry;
};

// Sends one poll on port 1 and unpacks the answer. The id is byte 1 and the button word is bytes 3
// and 4, low byte first, so 0xFF then 0xBF gives 0xBFFF.
PadReport poll_pad1() {
    std::vector<u8> rx =
        sio_test::rx_of(sio_test::transact(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, sio_test::pad_byte));
    PadReport r{rx[1], (u16)(rx[3] | rx[4] << 8), 128, 128, 128, 128};
    // Stick bytes are taken only from an analog answer, with the right stick before the left. A
    // digital answer leaves the four values at 128, the centre.
    if (r.id == 0x73) {
        r.rx = rx[5];
        r.ry = rx[6];
        r.lx = rx[7];
        r.ly = rx[8];
    }
    return r;
}

// A virtual game controller with SDL's standard layout (15 buttons, 6 axes). The
// vendor and product numbers go into its GUID.
struct VirtualPad {
    SDL_Joystick *joy = nullptr;
    // Kept after detach, which still needs it to find the device. A new attach replaces it, so a
    // test that wants the old id must save it first.
    SDL_JoystickID id = -1;

    // Opens the new device by its index and keeps the instance id, because an index can shift when
    // devices come and go. The ASSERT lines leave only this method, so a test carries on after a
    // failed attach. The code under test learns of the pad when the next frame handles its added
    // event, or when the player devices are refreshed.
    void attach(u16 vendor = 0x1209, u16 product = 0x0001) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 6;
        desc.nbuttons = 15;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = "Virtual Pad";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        joy = SDL_JoystickOpen(index);
        ASSERT_NE(joy, nullptr) << SDL_GetError();
        id = SDL_JoystickInstanceID(joy);
        // Puts the triggers at rest: a raw axis value of 0 would read as a trigger about half
        // pressed, as axis() explains.
        release();
    }
    void detach() {
        // Lets TearDown call this for all the pads, including those never attached or already
        // gone.
        if (!joy) return;
        SDL_JoystickClose(joy);
        joy = nullptr;
        // The device list is searched by instance id because pads attached or removed since then
        // may have moved this one to another index.
        for (int i = 0; i < SDL_NumJoysticks(); i++)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0); }
    // The value the game-controller API will read. SDL spreads a trigger's
    // 0..32767 over the raw axis' full range, so the raw value is set to match.
    void axis(SDL_GameControllerAxis a, int v) {
        // For example 20000 becomes 7232, and 0 becomes -32768, the lowest raw value.
        if (a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) v = v * 2 - 32768;
        // The clamp comes before the cast, so a value out of range stops at the end of the axis
        // instead of wrapping to the other side.
        SDL_JoystickSetVirtualAxis(joy, a, (Sint16)std::clamp(v, -32768, 32767));
    }
    // SDL applies virtual values at its next joystick update, so a reader sees the change after
    // SDL_GameControllerUpdate or after frame(), whose event polling updates the joysticks.
    void release() {
        for (int b = 0; b < 15; b++) button((SDL_GameControllerButton)b, false);
        for (int a = 0; a < 6; a++) axis((SDL_GameControllerAxis)a, 0);
    }
    std::string guid() const {
        // Room for the 32 hex digits of a GUID and the closing zero.
        char text[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), text, sizeof text);
        return text;
    }
};

// Laid out like SDL's own keyboard state: indexed by scancode, 1 while the key is held.
struct Keys {
    u8 state[SDL_NUM_SCANCODES] = {};
    // Returns the object so that calls can be chained. On a temporary, as in
    // frame(Keys{}.hold(...)), the reference is good until the end of that statement and must not
    // be kept.
    Keys &hold(SDL_Scancode sc) {
        state[sc] = 1;
        return *this;
    }
};

class PadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        sio_init();
        // Mapping, dead zone, key binds and players are process-wide and some tests change them:
        // one empties the cross mapping, and the dead zone table ends at 0. Resetting them here
        // keeps the tests independent of their order.
        set_default_controller_mapping();
        controller_deadzone = 12000;
        psx_keybinds_reset_player(1);
        psx_keybinds_reset_player(2);
        for (PlayerInput &p : g_players) p = PlayerInput{PLAYER_DEVICE_NONE, "", PAD_MODE_HYBRID, 0, nullptr, -1};
        // The merge is on by default. Tests that look at a single device switch it off, or the
        // keyboard and other controllers would press buttons too.
        pad_input_set_any_input(1);
        i_stat = 0;
    }
    void TearDown() override {
        // The code under test lets go of its controllers first, then the virtual devices are
        // removed, and SDL shuts down last because both steps still call it.
        pad_input_close_controllers();
        for (VirtualPad &v : pads) v.detach();
        SDL_Quit();
    }

    // One frame of the frame function's input work: controller events, then sampling.
    void frame(const Keys &keys = Keys{}) {
        // The event queue is emptied before sampling, so a controller attached since the last
        // frame is already open and its buttons count in this same frame.
        SDL_Event e;
        while (SDL_PollEvent(&e)) pad_input_handle_event(&e);
        sample_pad_into_sio_keys(keys.state);
    }

    VirtualPad pads[3];
};

TEST(PadSticks, RadialDeadZoneTable) {
    struct Row {
        i32 dz;
        i16 x, y;
        u8 bx, by;
    };
    // The part of the radius beyond the dead zone is stretched over the full range. At 12000, a
    // push of 22384 is 10384 beyond it out of a span of 20767, one half, which takes the byte from
    // 128 to 192. At (9000, 9000) the radius is about 12728, so 728 counts and both axes move a
    // little, to 131.
    const Row rows[] = {
        {12000, 12001, 0, 128, 128},    // inside the dead zone
        {12000, 22384, 0, 192, 128},
        {12000, 32767, 0, 255, 128},
        {12000, -32768, 0, 0, 128},
        {12000, 20000, 20000, 198, 198},
        {12000, 9000, 9000, 131, 131},  // each axis inside, the radius outside
        {12000, 0, -13000, 128, 121},
        {12000, -20000, 20000, 57, 198},
        {12000, 0, 0, 128, 128},
        {32767, 32767, 32767, 128, 128},  // the rescale's span is clamped to 1
        {32767, -32768, -32768, 128, 128},
        {0, 0, -32768, 128, 0},
        {0, -1, 0, 127, 128},
        {0, 32767, 32767, 218, 218},    // a corner is pulled onto the circle
    };
    for (const Row &r : rows) {
        // This is a global that the loop leaves at the last row's value; the fixture sets it again
        // for the tests that use it.
        controller_deadzone = r.dz;
        u8 x = 0, y = 0;
        axes_to_pad_pair(r.x, r.y, &x, &y);
        EXPECT_EQ(x, r.bx) << "dz " << r.dz << " at (" << r.x << ", " << r.y << ")";
        EXPECT_EQ(y, r.by) << "dz " << r.dz << " at (" << r.x << ", " << r.y << ")";
    }
}

TEST_F(PadInputTest, ControllerButtonWordTable) {
    pads[0].attach();
    // Opened here directly, without any player, so this test owns the handle and closes it at the
    // end. Index 0 is the virtual pad, taken to be the sole device.
    SDL_GameController *c = SDL_GameControllerOpen(0);
    ASSERT_NE(c, nullptr);
    struct Row {
        const char *what;
        std::vector<std::pair<SDL_GameControllerButton, bool>> buttons;
        std::vector<std::pair<SDL_GameControllerAxis, int>> axes;
        u16 digital, analog;  // active-low words with analog off and on
    };
    // A pressed button clears its bit: cross is 0x4000 and circle 0x2000, so both together turn
    // 0xFFFF into 0x9FFF. The two rows at 12000 and 12001 fix the stick test as strictly greater
    // than the dead zone.
    const std::vector<Row> rows = {
        {"nothing", {}, {}, 0xFFFF, 0xFFFF},
        {"d-pad up", {{SDL_CONTROLLER_BUTTON_DPAD_UP, true}}, {}, 0xFFEF, 0xFFEF},
        {"a and b", {{SDL_CONTROLLER_BUTTON_A, true}, {SDL_CONTROLLER_BUTTON_B, true}}, {}, 0x9FFF, 0x9FFF},
        {"stick clicks are L3 and R3",
         {{SDL_CONTROLLER_BUTTON_LEFTSTICK, true}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, true}}, {}, 0xFFF9, 0xFFF9},
        {"back and start", {{SDL_CONTROLLER_BUTTON_BACK, true}, {SDL_CONTROLLER_BUTTON_START, true}}, {}, 0xFFF6,
         0xFFF6},
        {"stick up presses up only without analog", {}, {{SDL_CONTROLLER_AXIS_LEFTY, -20000}}, 0xFFEF, 0xFFFF},
        {"stick right", {}, {{SDL_CONTROLLER_AXIS_LEFTX, 12001}}, 0xFFDF, 0xFFFF},
        {"stick exactly at the dead zone", {}, {{SDL_CONTROLLER_AXIS_LEFTX, 12000}}, 0xFFFF, 0xFFFF},
        {"stick down-left", {}, {{SDL_CONTROLLER_AXIS_LEFTX, -30000}, {SDL_CONTROLLER_AXIS_LEFTY, 30000}}, 0xFF3F,
         0xFFFF},
        {"triggers count in both", {}, {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767}},
         0xFCFF, 0xFCFF},
        {"a light trigger", {}, {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 5000}}, 0xFFFF, 0xFFFF},
    };
    for (const Row &r : rows) {
        pads[0].release();
        for (auto &b : r.buttons) pads[0].button(b.first, b.second);
        for (auto &a : r.axes) pads[0].axis(a.first, a.second);
        // Applies the virtual values at once; no events are polled in this test, so nothing else
        // would do it.
        SDL_GameControllerUpdate();
        // The same state is read twice, and the second argument decides whether a stick push also
        // counts as the d-pad: it does with 0 and not with 1.
        int digital = controller_pad_buttons(c, 0), analog = controller_pad_buttons(c, 1);
        EXPECT_EQ(digital & 0xFFFF, r.digital) << r.what;
        EXPECT_EQ(analog & 0xFFFF, r.analog) << r.what;
        // The result is an int with all bits above the low 16 set, which is why the word
        // comparisons mask it first.
        EXPECT_EQ(digital | 0xFFFF, -1) << r.what << ": the higher bits stay set";
    }
    // A mapping can be emptied: then nothing presses cross.
    set_controller_mapping("cross", "");
    pads[0].release();
    // The A button pressed cross in the table above; with that mapping empty the word stays at
    // 0xFFFF.
    pads[0].button(SDL_CONTROLLER_BUTTON_A, true);
    SDL_GameControllerUpdate();
    EXPECT_EQ(controller_pad_buttons(c, 0) & 0xFFFF, 0xFFFF);
    SDL_GameControllerClose(c);
}

TEST_F(PadInputTest, HybridControllerTogglesAnalogTable) {
    pad_input_set_any_input(0);
    set_player_device(&g_players[0], "controller", PAD_MODE_HYBRID);
    pads[0].attach();
    frame();  // the added event opens the controller
    ASSERT_NE(g_players[0].controller, nullptr);
    EXPECT_EQ(sio_get_pad_connected(0), 1);

    struct Step {
        const char *what;
        std::vector<std::pair<SDL_GameControllerButton, bool>> buttons;
        std::vector<std::pair<SDL_GameControllerAxis, int>> axes;
        bool held_arrow;  // player 1's keyboard d-pad key (merge is off)
        u8 id;
        u16 word;
        u8 lx, ly;
    };
    // The steps form one sequence: the analog state left by one is the start of the next.
    // "Released: still digital" means something only after the d-pad press before it, so rows
    // cannot be moved or run alone. In the step with both inputs, down is still in the button word
    // (0xFFBF) while the stick byte reports up (0).
    const std::vector<Step> steps = {
        {"a hybrid pad starts analog", {}, {}, false, 0x73, 0xFFFF, 128, 128},
        {"the first d-pad press makes it digital", {{SDL_CONTROLLER_BUTTON_DPAD_UP, true}}, {}, false, 0x41, 0xFFEF,
         128, 128},
        {"released: still digital", {}, {}, false, 0x41, 0xFFFF, 128, 128},
        {"a push inside the dead zone changes nothing", {}, {{SDL_CONTROLLER_AXIS_LEFTY, 11000}}, false, 0x41,
         0xFFFF, 128, 128},
        {"a push beyond the dead zone is analog in the same frame, no d-pad", {}, {{SDL_CONTROLLER_AXIS_LEFTX, 22384}},
         false, 0x73, 0xFFFF, 192, 128},
        {"centred again: stays analog", {}, {}, false, 0x73, 0xFFFF, 128, 128},
        {"stick and d-pad together: the stick wins", {{SDL_CONTROLLER_BUTTON_DPAD_DOWN, true}},
         {{SDL_CONTROLLER_AXIS_LEFTY, -32768}}, false, 0x73, 0xFFBF, 128, 0},
        {"the keyboard's d-pad is not this player's", {}, {}, true, 0x73, 0xFFFF, 128, 128},
        {"d-pad alone: digital", {{SDL_CONTROLLER_BUTTON_DPAD_LEFT, true}}, {}, false, 0x41, 0xFF7F, 128, 128},
    };
    for (const Step &s : steps) {
        // Each step starts from a pad at rest, so a row lists everything that is held during it.
        pads[0].release();
        for (auto &b : s.buttons) pads[0].button(b.first, b.second);
        for (auto &a : s.axes) pads[0].axis(a.first, a.second);
        Keys keys;
        if (s.held_arrow) keys.hold(SDL_SCANCODE_UP);
        frame(keys);
        PadReport r = poll_pad1();
        EXPECT_EQ(r.id, s.id) << s.what;
        EXPECT_EQ(r.buttons, s.word) << s.what;
        EXPECT_EQ(r.lx, s.lx) << s.what;
        EXPECT_EQ(r.ly, s.ly) << s.what;
    }
}

TEST_F(PadInputTest, AnalogAndDigitalModes) {
    pad_input_set_any_input(0);
    pads[0].attach();

    // Analog: the sticks never press the d-pad; the d-pad also drives the left
    // stick at full deflection (right over left, down over up).
    set_player_device(&g_players[0], "controller", PAD_MODE_ANALOG);
    // The pad is already attached, so the refresh can open it without waiting for the added event.
    refresh_player_devices();
    pads[0].axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    pads[0].axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    frame();
    PadReport r = poll_pad1();
    EXPECT_EQ(r.id, 0x73);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.ly, 0);
    EXPECT_EQ(r.rx, 255);
    pads[0].release();
    pads[0].button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pads[0].button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    pads[0].button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    frame();
    r = poll_pad1();
    EXPECT_EQ(r.id, 0x73) << "analog mode ignores the d-pad as a toggle";
    // Left, right and up clear 0x80, 0x20 and 0x10, together 0xB0, so the word still shows both
    // opposite directions while the stick has to settle on one.
    EXPECT_EQ(r.buttons, 0xFF4F);
    EXPECT_EQ(r.lx, 255);
    EXPECT_EQ(r.ly, 0);

    // Digital: a stick push is the d-pad, and the sticks are not reported.
    pad_input_close_controllers();
    set_player_device(&g_players[0], "controller", PAD_MODE_DIGITAL);
    refresh_player_devices();
    pads[0].release();
    pads[0].axis(SDL_CONTROLLER_AXIS_LEFTX, -20000);
    frame();
    r = poll_pad1();
    EXPECT_EQ(r.id, 0x41);
    EXPECT_EQ(r.buttons, 0xFF7F);
    u8 sticks[4];
    // Read from the port's stored state, because poll_pad1 fills in 128 itself for a digital
    // answer and would prove nothing about the sticks.
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 128);
}

TEST_F(PadInputTest, KeyboardPlayerThroughTheSerialPort) {
    pad_input_set_any_input(0);
    set_player_device(&g_players[0], "keyboard", PAD_MODE_HYBRID);
    refresh_player_devices();
    // X is cross (0x4000) and Return is start (0x0008); clearing both gives 0xBFF7.
    frame(Keys{}.hold(SDL_SCANCODE_X).hold(SDL_SCANCODE_RETURN));
    PadReport r = poll_pad1();
    EXPECT_EQ(r.id, 0x73) << "hybrid starts analog";
    EXPECT_EQ(r.buttons, 0xBFF7);

    // A held arrow leaves analog mode for good: a keyboard cannot enter it.
    frame(Keys{}.hold(SDL_SCANCODE_LEFT));
    r = poll_pad1();
    EXPECT_EQ(r.id, 0x41);
    EXPECT_EQ(r.buttons, 0xFF7F);
    // A frame with no keys held: letting go of the arrow does not bring analog back.
    frame();
    EXPECT_EQ(poll_pad1().id, 0x41);

    // Analog mode: the stick-direction keys drive the sticks.
    psx_keybinds_set_button(1, 22, SDL_SCANCODE_K);  // rs_left
    set_player_device(&g_players[0], "keyboard", PAD_MODE_ANALOG);
    refresh_player_devices();
    // Down is a d-pad key, so it clears 0x40 in the word and also pushes the left stick to 255. K
    // is bound to a stick direction alone, so it moves the right stick to 0 and leaves the word as
    // it is.
    frame(Keys{}.hold(SDL_SCANCODE_DOWN).hold(SDL_SCANCODE_K));
    r = poll_pad1();
    EXPECT_EQ(r.id, 0x73);
    EXPECT_EQ(r.buttons, 0xFFBF);
    EXPECT_EQ(r.ly, 255);
    EXPECT_EQ(r.rx, 0);
    EXPECT_EQ(r.lx, 128);

    // Player 2 keyboard with its own binds, on port 2.
    psx_keybinds_set_button(2, 4, SDL_SCANCODE_KP_2);  // cross
    set_player_device(&g_players[1], "keyboard", PAD_MODE_DIGITAL);
    refresh_player_devices();
    frame(Keys{}.hold(SDL_SCANCODE_KP_2).hold(SDL_SCANCODE_X));
    // Slots count from 0, so 1 is port 2. The stored word is read because poll_pad1 asks port 1
    // alone.
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
}

TEST_F(PadInputTest, AnyInputMergesAControllerPluggedInLater) {
    set_player_device(&g_players[0], "keyboard", PAD_MODE_HYBRID);
    refresh_player_devices();
    frame(Keys{}.hold(SDL_SCANCODE_X));
    EXPECT_EQ(poll_pad1().buttons, 0xBFFF);

    pads[0].attach();
    // Set before the code under test has seen the pad at all: the next frame opens the controller
    // and samples it in one go.
    pads[0].button(SDL_CONTROLLER_BUTTON_B, true);
    pads[0].axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    frame(Keys{}.hold(SDL_SCANCODE_X));
    PadReport r = poll_pad1();
    EXPECT_EQ(r.buttons, 0x9FFF) << "keyboard cross and controller circle together";
    EXPECT_EQ(r.id, 0x73);
    EXPECT_EQ(r.ry, 255) << "a merged controller's stick replaces the centred pair";
    EXPECT_EQ(g_players[0].controller, nullptr) << "the merge does not hand the controller to the player";

    // A second controller: later controllers win for the sticks.
    pads[1].attach();
    pads[1].axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    // No key is held now, but the first pad still holds circle (0xDFFF) and still pushes its right
    // stick down. The reading of 0 therefore comes from the second pad.
    frame();
    r = poll_pad1();
    EXPECT_EQ(r.buttons, 0xDFFF);
    EXPECT_EQ(r.ry, 0);
}

TEST_F(PadInputTest, AnyInputSwitchFromTheEnvironment) {
    struct Case {
        const char *value;  // null: unset
        int on;
    };
    // The first letter decides: 0, n and f switch the merge off in either case, and anything else
    // leaves it on. That is why "off" counts as on, as do an empty value and an unset variable.
    const Case cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"yes", 1}, {"0", 0}, {"n", 0},
                          {"No", 0},    {"f", 0}, {"False", 0}, {"off", 1}};
    for (const Case &c : cases) {
        if (c.value) setenv("PSX_DEV_INPUT", c.value, 1);
        else unsetenv("PSX_DEV_INPUT");
        // A value of -1 drops the stored answer so that the next query reads the environment
        // again. Without it, later rows would get the answer of the first.
        pad_input_set_any_input(-1);
        EXPECT_EQ(dev_any_input_enabled(), c.on) << (c.value ? c.value : "(unset)");
    }
    // Read once: a later change is not seen.
    setenv("PSX_DEV_INPUT", "0", 1);
    // The last row, "off", left the stored answer at 1, and it stands although the variable now
    // says 0.
    EXPECT_EQ(dev_any_input_enabled(), 1);

    // Off: a controller nobody chose presses nothing on port 1.
    pad_input_set_any_input(-1);
    set_player_device(&g_players[0], "keyboard", PAD_MODE_DIGITAL);
    refresh_player_devices();
    pads[0].attach();
    pads[0].button(SDL_CONTROLLER_BUTTON_A, true);
    frame();
    EXPECT_EQ(poll_pad1().buttons, 0xFFFF);
    // The process environment outlives the test, so the variable is taken out again.
    unsetenv("PSX_DEV_INPUT");
}

TEST_F(PadInputTest, PlayerWithoutDeviceStillGetsMergedInput) {
    set_player_device(&g_players[0], "none", PAD_MODE_DIGITAL);
    set_player_device(&g_players[1], "none", PAD_MODE_DIGITAL);
    // Marked as connected first, so that the 0 expected after the refresh shows a real change.
    sio_set_pad_connected(0, 1);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), 0) << "the refresh marks port 1 absent (device none)";
    // A recognisable word that no input here would produce; finding it again proves that the
    // sampler did not write to this slot.
    sio_set_pad_state_slot(1, 0x1234);
    frame(Keys{}.hold(SDL_SCANCODE_Z));
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x7FFF) << "the sampler still writes the merged input";
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234) << "player 2 without a device is left alone";
    EXPECT_EQ(g_players[0].analog, 1);
    frame(Keys{}.hold(SDL_SCANCODE_UP));
    EXPECT_EQ(g_players[0].analog, 0) << "a d-pad key clears analog; the pad mode is not consulted";
}

TEST_F(PadInputTest, HotPlugAssignsAndReassignsControllers) {
    set_player_device(&g_players[0], "controller", PAD_MODE_HYBRID);
    set_player_device(&g_players[1], "controller", PAD_MODE_DIGITAL);
    pads[0].attach();
    pads[1].attach();
    testing::internal::CaptureStdout();
    // One frame handles both added events, and player 1 is served with the pad attached first.
    frame();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tolvane runtime: opened controller for slot: Virtual Pad\n"), std::string::npos) << out;
    EXPECT_EQ(g_players[0].instance_id, pads[0].id);
    EXPECT_EQ(g_players[1].instance_id, pads[1].id) << "player 2 never takes player 1's controller";
    EXPECT_EQ(sio_get_pad_connected(1), 1);

    pads[1].button(SDL_CONTROLLER_BUTTON_Y, true);
    // Y is triangle, whose cleared bit 0x1000 gives 0xEFFF on player 2's port alone.
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xEFFF);

    // Player 1's controller goes: both let go, player 1 takes the remaining one.
    pads[0].detach();
    // Detaching only queues the removal; this frame handles it and gives out the remaining pad in
    // the same pass. Player 2 is left with nothing because player 1 comes first.
    frame();
    EXPECT_EQ(g_players[0].instance_id, pads[1].id);
    EXPECT_EQ(g_players[1].controller, nullptr);
    EXPECT_EQ(g_players[1].instance_id, -1);

    // A new controller goes to player 2.
    pads[2].attach();
    frame();
    EXPECT_EQ(g_players[1].instance_id, pads[2].id);
    pads[2].button(SDL_CONTROLLER_BUTTON_X, true);
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x7FFF);

    // A removal that matches neither player changes nothing.
    SDL_Event e{};
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    e.cdevice.which = 9999;
    // The made-up event goes straight to the handler, not through SDL's queue. The result is 1
    // even though neither player holds that instance.
    EXPECT_EQ(pad_input_handle_event(&e), 1);
    EXPECT_EQ(g_players[0].instance_id, pads[1].id);
    EXPECT_EQ(g_players[1].instance_id, pads[2].id);
}

TEST_F(PadInputTest, GuidChoosesTheController) {
    // Both pads carry the same name, so only the product number, which goes into the GUID, tells
    // them apart.
    pads[0].attach(0x1209, 0x0001);
    pads[1].attach(0x1209, 0x0002);
    ASSERT_NE(pads[0].guid(), pads[1].guid());
    // Player 1 names the second pad; player 2 names a GUID nobody has and gets
    // the first pad player 1 does not hold.
    set_player_device(&g_players[0], pads[1].guid().c_str(), PAD_MODE_HYBRID);
    set_player_device(&g_players[1], "00000000000000000000000000000000", PAD_MODE_HYBRID);
    // No frame runs in this test: the refresh alone looks through the attached devices and opens
    // them.
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance_id, pads[1].id);
    EXPECT_EQ(g_players[1].instance_id, pads[0].id);

    // A player who changes away from a controller lets it go.
    set_player_device(&g_players[1], "keyboard", PAD_MODE_HYBRID);
    refresh_player_devices();
    EXPECT_EQ(g_players[1].controller, nullptr);
    EXPECT_EQ(g_players[1].instance_id, -1);
}

TEST_F(PadInputTest, MergedControllersAreClosedWhenRemoved) {
    set_player_device(&g_players[0], "keyboard", PAD_MODE_HYBRID);
    refresh_player_devices();
    pads[0].attach();
    frame();
    // Saved now, because attaching the pad again overwrites its id.
    SDL_JoystickID first = pads[0].id;
    // SDL finds a controller by instance id only while it is open, so this lookup shows whether
    // the merge holds a handle without access to its own records.
    ASSERT_NE(SDL_GameControllerFromInstanceID(first), nullptr) << "the merge opened it";

    pads[0].detach();
    // The fixture has closed its own joystick handle, but the merge's controller handle stays open
    // until this frame handles the removal.
    frame();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(first), nullptr) << "closed on removal";

    // Plugged in again: a new instance, merged as before.
    pads[0].attach();
    pads[0].button(SDL_CONTROLLER_BUTTON_START, true);
    frame();
    EXPECT_NE(pads[0].id, first);
    EXPECT_EQ(poll_pad1().buttons, 0xFFF7);

    // The pad is still plugged in, so the failed lookup below can come only from this close.
    // TearDown calls it a second time, so it has to cope with having nothing left to close.
    pad_input_close_controllers();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pads[0].id), nullptr) << "closed at shutdown";
}

}  // namespace
