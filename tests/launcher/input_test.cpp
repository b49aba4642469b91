// Launcher controllers with SDL virtual game controllers: every connected one is
// listed and kept open, a poll of smaller capacity closes the slots of those it
// no longer lists, and an unplugged controller's slot closes at the next poll.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "launcher/launcher_input.h"

namespace {

struct VirtualPads : ::testing::Test {
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
    void TearDown() override {
        launcher_input_shutdown();
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    int attach() {
        return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                         SDL_CONTROLLER_BUTTON_MAX, 0);
    }
    LauncherPadInfo pads[LAUNCHER_PAD_SLOTS];
};

}  // namespace

TEST_F(VirtualPads, PollListsKeepsAndCloses) {
    for (int i = 0; i < 3; i++) ASSERT_GE(attach(), 0) << SDL_GetError();
    ASSERT_EQ(launcher_input_poll(pads, 8, 0), 3);
    EXPECT_EQ(launcher_input_open_count(), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_GE(pads[i].instance, 0);
        EXPECT_GT(std::string(pads[i].name).size(), 0u);
        EXPECT_EQ(std::string(pads[i].guid).size(), 32u) << "SDL's GUID text";
        EXPECT_EQ(pads[i].has_gyro, 0);
    }
    const int third = pads[2].instance;

    pads[2].instance = 12345;
    EXPECT_EQ(launcher_input_poll(pads, 2, 0), 2) << "capacity 2 of three";
    EXPECT_EQ(pads[2].instance, 12345) << "entries past the capacity are untouched";
    EXPECT_EQ(launcher_input_open_count(), 2) << "the third's slot is closed";

    EXPECT_EQ(launcher_input_poll(pads, 8, 1), 3) << "gyro wanted: a controller without one is still listed";
    EXPECT_EQ(pads[2].instance, third);
    EXPECT_EQ(launcher_input_open_count(), 3);

    SDL_JoystickDetachVirtual(1);  // unplugged
    SDL_JoystickUpdate();
    EXPECT_EQ(launcher_input_poll(pads, 8, 0), 2);
    EXPECT_EQ(launcher_input_open_count(), 2);

    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_input_poll(pads, 0, 0), 0);
    launcher_input_shutdown();
    EXPECT_EQ(launcher_input_open_count(), 0);
}
