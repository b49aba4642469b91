// The launcher's PlayStation bindings and the game's runtime share keybinds.ini:
// the launcher writes it exactly as the runtime does, the runtime plays what the
// launcher bound, and neither throws away what the other (or the player) wrote.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "binds_fixture.h"
#include "devices/psx_keybinds.h"
#include "launcher/launcher_psx_binds.h"

using namespace launcher_test;

namespace {

enum Input { UP, DOWN, LEFT, RIGHT, TRIANGLE, CIRCLE, CROSS, SQUARE, L1, L2, R1, R2, L3, R3, START, SELECT };
constexpr int k_module_cross = 4;  // the runtime's row of "cross"

// Runs f with the module's "[Keybinds] ..." lines kept off the test output.
template <typename F>
void quietly(F f) {
    testing::internal::CaptureStdout();
    f();
    testing::internal::GetCapturedStdout();
}

// The runtime's view of the file: built-in binds, then the file read anew.
void runtime_loads(const std::string &dir) {
    quietly([&] {
        psx_keybinds_reset_all();
        psx_keybinds_init(dir.c_str());
    });
}

struct PsxFiles {
    std::string dir = test_scratch_dir();
    std::string path = dir + "/keybinds.ini";
};

}  // namespace

TEST(LauncherPsxBinds, NewFileIsTheRuntimesDefaultFile) {
    PsxFiles f;
    const std::string runtime_dir = f.dir + "/runtime";
    ASSERT_TRUE(std::filesystem::create_directory(runtime_dir));
    runtime_loads(runtime_dir);
    const auto runtime_file = file_text(runtime_dir + "/keybinds.ini");
    ASSERT_TRUE(runtime_file);

    psx_keybinds_set_button(3, 0, SDL_SCANCODE_Q);  // left over in memory: init starts from the defaults
    quietly([&] { mui_psx_binds_init(f.path.c_str()); });
    EXPECT_EQ(file_text(f.path), runtime_file);
    EXPECT_EQ(mui_psx_binds_get(f.path.c_str(), 2, UP), 0);
}

TEST(LauncherPsxBinds, InputsMapToTheRuntimesRowsByName) {
    PsxFiles f;
    quietly([&] { mui_psx_binds_init(f.path.c_str()); });
    // Player 1's built-in keys in the launcher's input order.
    const i32 expected[24] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};
    for (int i = 0; i < 24; i++) EXPECT_EQ(mui_psx_binds_get(f.path.c_str(), 0, i), expected[i]) << i;
    for (int p = 1; p < 5; p++)
        for (int i = 0; i < 24; i++) EXPECT_EQ(mui_psx_binds_get(f.path.c_str(), p, i), 0) << p << "," << i;
    for (auto [p, i] : std::vector<std::pair<int, int>>{{5, 0}, {-1, 0}, {0, 24}, {0, -1}})
        EXPECT_EQ(mui_psx_binds_get(f.path.c_str(), p, i), 0) << p << "," << i;

    // Every launcher input lands on the runtime's row of the same name.
    struct Case {
        int input;
        const char *file_line;
    };
    const Case cases[] = {
        {TRIANGLE, "triangle  = J"}, {CIRCLE, "circle    = J"}, {SQUARE, "square    = J"},
        {L2, "l2        = J"},       {R1, "r1        = J"},     {SELECT, "select    = J"},
        {20, "rs_up     = J"},       {23, "rs_right  = J"},
    };
    for (const Case &c : cases) {
        quietly([&] {
            mui_psx_binds_init(f.path.c_str());
            mui_psx_binds_set(f.path.c_str(), 0, c.input, SDL_SCANCODE_J);
        });
        const std::string text = file_text(f.path).value_or("");
        EXPECT_NE(text.find(std::string("[player1]\n")), std::string::npos);
        EXPECT_NE(text.find(std::string(c.file_line) + "\n"), std::string::npos) << c.file_line;
        std::remove(f.path.c_str());
    }
}

TEST(LauncherPsxBinds, TheRuntimePlaysWhatTheLauncherBound) {
    PsxFiles f;
    quietly([&] {
        mui_psx_binds_init(f.path.c_str());
        mui_psx_binds_set(f.path.c_str(), 0, CROSS, SDL_SCANCODE_K);
    });
    runtime_loads(f.dir);
    EXPECT_EQ(psx_keybinds_get_button(1, k_module_cross), SDL_SCANCODE_K);
    u8 keys[SDL_NUM_SCANCODES] = {};
    keys[SDL_SCANCODE_K] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), ~0x4000) << "Cross pressed while K is held";
    keys[SDL_SCANCODE_K] = 0;
    keys[SDL_SCANCODE_X] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), -1) << "X no longer presses Cross";
}

TEST(LauncherPsxBinds, LoadingNeverDiscardsOrRewrites) {
    struct Case {
        const char *what;
        std::string file;
        int player, input;
        i32 expected;
    };
    const std::vector<Case> cases = {
        {"a file binding only up keeps it", "[player1]\nup = W\n", 0, UP, SDL_SCANCODE_W},
        {"... and the rest stays on the defaults", "[player1]\nup = W\n", 0, CROSS, SDL_SCANCODE_X},
        {"player 2 all None stays unbound", "[player1]\ncross = X\n[player2]\ncross = None\nup = None\n", 1, CROSS, 0},
        {"player 3 to 5 are read", "[player5]\ncircle = Tab\n", 4, CIRCLE, SDL_SCANCODE_TAB},
        {"player6 is no player", "[player6]\ncross = Tab\n", 0, CROSS, SDL_SCANCODE_X},
        {"Player1 with a capital is no player", "[Player1]\ncross = Tab\n", 0, CROSS, SDL_SCANCODE_X},
        {"enter binds Return", "[player1]\ncross = enter\n", 0, CROSS, SDL_SCANCODE_RETURN},
        {"lalt binds Left Alt", "[player1]\ncross = lalt\n", 0, CROSS, SDL_SCANCODE_LALT},
        {"an unknown name unbinds", "[player1]\ncross = Bogus\n", 0, CROSS, 0},
        {"a launcher-style header is only comments", "# Written by another tool\n[player1]\nl2 = Y\n", 0, L2,
         SDL_SCANCODE_Y},
    };
    PsxFiles f;
    for (const Case &c : cases) {
        write_text(f.path, c.file);
        quietly([&] { mui_psx_binds_init(f.path.c_str()); });
        EXPECT_EQ(mui_psx_binds_get(f.path.c_str(), c.player, c.input), c.expected) << c.what;
        EXPECT_EQ(file_text(f.path), c.file) << c.what << ": not rewritten";
    }
}

TEST(LauncherPsxBinds, ChangesKeepEveryPlayersSection) {
    PsxFiles f;
    // The runtime's own default file: player 2 all None.
    runtime_loads(f.dir);
    quietly([&] {
        mui_psx_binds_init(f.path.c_str());
        mui_psx_binds_set(f.path.c_str(), 0, CROSS, SDL_SCANCODE_K);
    });
    for (int i = 0; i < 24; i++) EXPECT_EQ(mui_psx_binds_get(f.path.c_str(), 1, i), 0) << i;
    std::string text = file_text(f.path).value_or("");
    const std::string none_section = "[player2]\nup        = None\ndown      = None\n";
    EXPECT_NE(text.find(none_section), std::string::npos) << text;
    EXPECT_EQ(text.find("[player3]"), std::string::npos) << "unbound players 3..5 get no section";

    // Player 3 bound in the launcher survives the runtime's load and save and the
    // launcher's next run and write.
    quietly([&] { mui_psx_binds_set(f.path.c_str(), 2, CROSS, SDL_SCANCODE_J); });
    EXPECT_NE(file_text(f.path).value_or("").find("[player3]\n"), std::string::npos);
    runtime_loads(f.dir);
    EXPECT_EQ(psx_keybinds_get_button(3, k_module_cross), SDL_SCANCODE_J);
    quietly([&] { psx_keybinds_save(); });
    quietly([&] {
        mui_psx_binds_init(f.path.c_str());
        mui_psx_binds_set(f.path.c_str(), 0, UP, SDL_SCANCODE_W);
    });
    text = file_text(f.path).value_or("");
    EXPECT_NE(text.find("[player3]\nup        = None\ndown      = None\nleft      = None\nright     = None\n"
                        "cross     = J\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(none_section), std::string::npos);

    // A reset restores exactly the start: player 1 its keys, player 3 unbound
    // (and its section gone).
    quietly([&] {
        mui_psx_binds_reset(f.path.c_str(), 0);
        mui_psx_binds_reset(f.path.c_str(), 2);
    });
    const std::string other = f.dir + "/other";
    ASSERT_TRUE(std::filesystem::create_directory(other));
    runtime_loads(other);  // the runtime's default file, written there
    EXPECT_EQ(mui_psx_binds_get(f.path.c_str(), 0, UP), SDL_SCANCODE_UP);
    quietly([&] { mui_psx_binds_init(f.path.c_str()); });
    EXPECT_EQ(file_text(f.path), file_text(other + "/keybinds.ini"));

    // Out of range: nothing stored or written.
    const std::string before = file_text(f.path).value_or("");
    quietly([&] {
        mui_psx_binds_set(f.path.c_str(), 5, CROSS, SDL_SCANCODE_J);
        mui_psx_binds_set(f.path.c_str(), 0, 24, SDL_SCANCODE_J);
        mui_psx_binds_reset(f.path.c_str(), 5);
    });
    EXPECT_EQ(file_text(f.path), before);

    // Binding to scancode 0 writes None.
    quietly([&] { mui_psx_binds_set(f.path.c_str(), 0, START, 0); });
    EXPECT_NE(file_text(f.path).value_or("").find("start     = None\n"), std::string::npos);
}
