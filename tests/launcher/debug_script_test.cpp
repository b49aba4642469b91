// The automation script without a window: how LNG_SCRIPT is cut into commands,
// one command per step, waits, the commands that only change the model, and the
// launcher closed (result 2) once the script has run out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_players.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// Loads script into the player and a PlayStation model to play it on.
struct ScriptFixture : ::testing::Test {
    void load(const std::string &script) {
        setenv("LNG_SCRIPT", script.c_str(), 1);
        active = launcher_debug_init();
        unsetenv("LNG_SCRIPT");
    }
    void TearDown() override {
        unsetenv("LNG_SCRIPT");
        launcher_debug_init();  // back to inert
    }
    // Steps until the model has a result (at most limit steps); the steps taken.
    int steps_to_result(int limit = 200) {
        for (int i = 1; i <= limit; i++) {
            launcher_debug_step(nullptr, model.get());
            if (model->result) return i;
        }
        return -1;
    }
    MirelLauncherCConfig config = psx_config();
    MirelLauncherCSettings settings = host_settings();
    std::unique_ptr<LauncherModel> model = make_model(&settings, &config);
    int active = 0;
};

}  // namespace

TEST_F(ScriptFixture, CuttingTheScript) {
    struct Row {
        std::string script;
        int active;
        int steps;  // steps until the launcher closes; -1 never
        int player = 0;  // current player afterwards
    };
    std::string seventy;
    for (int i = 0; i < 70; i++) seventy += "player:" + std::to_string(i % 8) + ";";
    const Row rows[] = {
        {"", 0, -1},
        {";", 0, -1},
        {" ; ;;  ;", 0, -1},                  // only separators and spaces: inert
        {"quit", 1, 1},
        {"  player:3 ;;; quit", 1, 2, 3},     // leading spaces and empty commands skipped
        {"player:1", 1, 2, 1},                // a finished script closes the launcher
        {seventy, 1, 65, 7},                  // the first 64 run (the last is player:7), then it closes
        {"view:netplay;quit", 1, 2},          // an unknown view does nothing
        {"bogus;quit", 1, 2},
    };
    for (const Row &r : rows) {
        model = make_model(&settings, &config);
        testing::internal::CaptureStderr();
        load(r.script);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(active, r.active) << r.script;
        EXPECT_EQ(launcher_debug_active(), r.active) << r.script;
        EXPECT_EQ(steps_to_result(), r.steps) << r.script;
        if (r.steps > 0) {
            EXPECT_EQ(model->result, LAUNCHER_MODEL_QUIT) << r.script;
        }
        EXPECT_EQ(model->current_player, r.player) << r.script;
        if (r.active) {
            EXPECT_NE(err.find(" commands\n"), std::string::npos) << err;
        }
    }
}

TEST_F(ScriptFixture, WaitKeepsTheLauncherForThatManyFrames) {
    load("wait:3;quit");
    EXPECT_EQ(steps_to_result(), 5) << "the wait itself, three skipped frames, then quit";
}

TEST_F(ScriptFixture, ModelCommands) {
    load("view:settings;player:12;capbtn:2;view:controller;caphk:5;view:dashboard");
    launcher_debug_step(nullptr, model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_SETTINGS);
    launcher_debug_step(nullptr, model.get());
    EXPECT_EQ(model->current_player, 7) << "clamped to 0..7";
    launcher_debug_step(nullptr, model.get());
    EXPECT_TRUE(model->capture_active);
    EXPECT_EQ(model->capture_button, 2);
    launcher_debug_step(nullptr, model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_CONTROLLER);
    launcher_model_cancel_capture(model.get());
    launcher_debug_step(nullptr, model.get());
    EXPECT_TRUE(model->capture_hotkey);
    EXPECT_EQ(model->capture_hotkey_index, 5);
    launcher_debug_step(nullptr, model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_DASHBOARD);
}

TEST_F(ScriptFixture, NothingOnceTheModelHasAResult) {
    load("player:4;quit");
    model->result = LAUNCHER_MODEL_LAUNCH;
    launcher_debug_step(nullptr, model.get());
    EXPECT_EQ(model->current_player, 0);
    EXPECT_EQ(model->result, LAUNCHER_MODEL_LAUNCH);
}

TEST_F(ScriptFixture, UnknownCommandsAndKeysAreSaid) {
    load("jump:3;key:NoSuchKey;quit");
    testing::internal::CaptureStderr();
    launcher_debug_step(nullptr, model.get());
    launcher_debug_step(nullptr, model.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dbg] unknown command: jump:3\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] unknown key: NoSuchKey\n"), std::string::npos) << err;
    EXPECT_EQ(model->result, LAUNCHER_MODEL_RUNNING);
}

TEST_F(ScriptFixture, ScreenshotOfNoSizeIsRefused) {
    EXPECT_EQ(launcher_capture_png("never.png", 0, 10), 0);
    EXPECT_EQ(launcher_capture_png("never.png", 10, -1), 0);
}
