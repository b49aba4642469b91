// Start-up values: the command-line grammar and the layering of game.toml,
// settings.toml, the environment, the launcher and the command line, as pure
// functions over a StartupOptions record and a table environment.
#include <gtest/gtest.h>

#include <map>

#include "frontend/startup_options.h"

namespace fs = std::filesystem;
using TolvaneV4::GameConfig;
using TolvaneV4::UserSettings;

namespace {

// The environment the functions under test see.
std::map<std::string, std::string> g_env;
// An unset name gives null and a name set to nothing gives "", a difference several start-up
// functions act on. The pointer refers to the string inside g_env, so it is valid only until that
// entry is changed or removed.
const char *table_env(const char *name) {
    auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}

// The program name goes in front because the parser gets a full argument vector, in which the
// first entry is not an option. The record starts from its defaults, so whatever differs
// afterwards came from the arguments.
StartupOptions parse(std::vector<const char *> args) {
    args.insert(args.begin(), "tolvane");
    StartupOptions o;
    startup_parse_command_line((int)args.size(), args.data(), o);
    return o;
}

class StartupTest : public ::testing::Test {
protected:
    // The table is shared by all tests here, so one test's variables would otherwise reach the
    // next.
    void SetUp() override { g_env.clear(); }
};

}  // namespace

TEST_F(StartupTest, CommandLineGrammar) {
    struct Row {
        const char *name;
        std::vector<const char *> args;
        std::string bios;
        bool bios_given;
        std::vector<std::string> messages;
    };
    const std::string ignored = "tolvane: ignoring unexpected positional argument after BIOS selection: ";
    // The first bare argument is the BIOS path, but --bios replaces it even when it comes later,
    // and does so without a message. A bare argument that arrives once a BIOS is chosen is
    // reported and dropped, whichever form chose it. Among several --bios options the last one
    // counts.
    const Row rows[] = {
        {"nothing", {}, "bios/SCPH1001.BIN", false, {}},
        {"two bare arguments", {"a.bin", "b.bin"}, "a.bin", true, {ignored + "b.bin\n"}},
        {"bare after --bios", {"--bios", "x.bin", "y.bin"}, "x.bin", true, {ignored + "y.bin\n"}},
        {"--bios after bare", {"y.bin", "--bios", "x.bin"}, "x.bin", true, {}},
        {"later --bios wins", {"--bios", "a", "--bios", "b"}, "b", true, {}},
    };
    for (const Row &r : rows) {
        const StartupOptions o = parse(r.args);
        EXPECT_EQ(o.bios_path, r.bios) << r.name;
        EXPECT_EQ(o.bios_given, r.bios_given) << r.name;
        // The origin stays null until a BIOS is named, so a placeholder stands in for it in the
        // string comparison.
        EXPECT_STREQ(o.bios_origin ? o.bios_origin : "(none)", r.bios_given ? "the command line" : "(none)") << r.name;
        EXPECT_EQ(o.cli_messages, r.messages) << r.name;
        EXPECT_EQ(o.usage_error, "") << r.name;
    }
}

// A command line that cannot be meant as written is refused whole: parsing stops
// at the fault, and a mistyped option never becomes the BIOS path.
TEST_F(StartupTest, UsageErrorsHelpAndVersion) {
    struct Row {
        std::vector<const char *> args;
        std::string error;  // "" for none
        bool help, version;
    };
    // Arguments are taken in order and the first fault or help request ends the parse: --help
    // before --bogus gives help, --bogus before --help gives the error. A lone hyphen counts as an
    // option, not a path. The dash literal is split before "bios" because b is a hexadecimal digit
    // and would be read as part of the escape.
    const Row rows[] = {
        {{"--bois", "x.bin"}, "unknown option '--bois'", false, false},
        {{"-bios", "x.bin"}, "unknown option '-bios'", false, false},
        {{"-x"}, "unknown option '-x'", false, false},
        {{"-"}, "unknown option '-'", false, false},
        {{"\xE2\x80\x94" "bios", "x.bin"},
         "unknown option '\xE2\x80\x94" "bios' (an option begins with two plain hyphens, \"--\")", false, false},
        {{"--bios"}, "option --bios needs a value", false, false},
        {{"--headless", "--disc"}, "option --disc needs a value", false, false},
        {{"--game"}, "option --game needs a value", false, false},
        {{"-h"}, "", true, false},
        {{"x.bin", "--help", "--bogus"}, "", true, false},
        {{"--bogus", "--help"}, "unknown option '--bogus'", false, false},
        {{"--version"}, "", false, true},
    };
    for (const Row &r : rows) {
        const StartupOptions o = parse(r.args);
        const std::string name = r.args[0];
        EXPECT_EQ(o.usage_error, r.error) << name;
        EXPECT_EQ(o.show_help, r.help) << name;
        EXPECT_EQ(o.show_version, r.version) << name;
        if (!r.error.empty()) {
            EXPECT_FALSE(o.bios_given) << name << ": nothing after the fault is taken";
        }
    }
    const std::string usage = startup_usage_text();
    // The spaces on both sides make the match exact: " --launcher " is not satisfied by the text
    // "--no-launcher".
    for (const char *option : {"--bios", "--disc", "--game", "--memcard-dir", "--renderer", "--window-title",
                               "--headless", "--launcher", "--no-launcher", "--debug-port", "--verbose", "--help",
                               "--version"})
        EXPECT_NE(usage.find(std::string(" ") + option + " "), std::string::npos) << option << " is explained";
    for (const char *where : {"settings.toml", "card1.mcd", "psx_last_run_report.json", "./run.sh"})
        EXPECT_NE(usage.find(where), std::string::npos) << where;
}

TEST_F(StartupTest, OptionValuesAreTheNextArgumentWhateverItLooksLike) {
    // An option that needs a value takes the next argument without looking at it, so --game
    // consumes "--headless" and the headless switch stays off. The two launcher flags contradict
    // each other, but the parser records both and leaves the choice to later code.
    StartupOptions o = parse({"--game", "--headless", "--disc", "d.cue", "--memcard-dir", "cards", "--window-title",
                              "T", "--launcher", "--no-launcher"});
    EXPECT_EQ(o.game_toml_path.value_or(""), "--headless");
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.cli_disc.value_or(""), "d.cue");
    EXPECT_EQ(o.cli_state_dir.value_or(""), "cards");
    EXPECT_EQ(o.cli_window_title.value_or(""), "T");
    EXPECT_TRUE(o.force_launcher);
    EXPECT_TRUE(o.no_launcher);
    EXPECT_EQ(o.usage_error, "");
}

TEST_F(StartupTest, RendererAndDebugPortValues) {
    struct Row {
        std::vector<const char *> args;
        // In both value columns -1 means that the command line gave no usable value.
        i32 renderer;
        i32 port;
        bool refused;  // a port outside 1-65535 or an unknown renderer is refused with a line
    };
    // A refused value changes nothing already accepted: after "5000" and then "99999" the port is
    // still 5000, with one message. Renderer names are case-sensitive, so "OpenGL" is refused. A
    // port must be a number to its last character, which rules out "80x".
    const Row rows[] = {
        {{"--renderer", "software"}, 0, -1, false},
        {{"--renderer", "opengl"}, 1, -1, false},
        {{"--renderer", "vulkan"}, 2, -1, false},
        {{"--renderer", "metal"}, -1, -1, true},
        {{"--renderer", "OpenGL"}, -1, -1, true},
        {{"--renderer", "opengl", "--renderer", "metal"}, 1, -1, true},
        {{"--debug-port", "4371"}, -1, 4371, false},
        {{"--debug-port", "1"}, -1, 1, false},
        {{"--debug-port", "65535"}, -1, 65535, false},
        {{"--debug-port", "65536"}, -1, -1, true},
        {{"--debug-port", "70000"}, -1, -1, true},
        {{"--debug-port", "0"}, -1, -1, true},
        {{"--debug-port", "-5"}, -1, -1, true},
        {{"--debug-port", "abc"}, -1, -1, true},
        {{"--debug-port", "80x"}, -1, -1, true},
        {{"--debug-port", "5000", "--debug-port", "99999"}, -1, 5000, true},
    };
    for (const Row &r : rows) {
        const StartupOptions o = parse(r.args);
        // In every refused row the last argument is the refused value, so it can be used to build
        // the expected message.
        const std::string name = r.args.back();
        EXPECT_EQ(o.cli_renderer, r.renderer) << name;
        EXPECT_EQ(o.cli_debug_port, r.port) << name;
        // This has to be an assertion that stops the test, since the first message is indexed
        // below.
        ASSERT_EQ(o.cli_messages.size(), r.refused ? 1u : 0u) << name;
        if (r.refused && std::string(r.args[0]) == "--debug-port") {
            EXPECT_EQ(o.cli_messages[0],
                      std::string("tolvane: ignoring --debug-port ") + name + ": not a port number (1-65535)\n");
        } else if (r.refused) {
            EXPECT_EQ(o.cli_messages[0],
                      std::string("tolvane: ignoring --renderer ") + name + ": not software, opengl or vulkan\n");
        }
    }
    // 70000 cut to 16 bits would be 4464, a valid-looking port. Because the refused value leaves
    // the parsed port at -1, applying the command line keeps the 4370 set here.
    StartupOptions o = parse({"--debug-port", "70000"});
    o.debug_port = 4370;
    startup_command_line_last(o, "/exe");
    EXPECT_EQ(o.debug_port, 4370) << "a refused port leaves the configured one, never a wrapped value";
}

TEST_F(StartupTest, HeadlessSwitchFromTheEnvironment) {
    struct Row {
        const char *value;
        bool headless;
    };
    // Unset, empty and "0" all mean off; other text such as "yes" means on. Switching headless on
    // also suppresses the launcher.
    const Row rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const Row &r : rows) {
        g_env.clear();
        if (r.value) g_env["PSX_HEADLESS"] = r.value;
        StartupOptions o;
        startup_env_headless(o, table_env);
        EXPECT_EQ(o.headless, r.headless) << (r.value ? r.value : "(unset)");
        EXPECT_EQ(o.no_launcher, r.headless);
    }
}

TEST_F(StartupTest, LauncherRunsUnlessSuppressed) {
    StartupOptions o;
    EXPECT_TRUE(startup_launcher_wanted(o, table_env));
    // Here only the presence of the variable counts, unlike PSX_HEADLESS, where "0" and empty mean
    // off.
    g_env["PSX_NO_LAUNCHER"] = "0";
    EXPECT_FALSE(startup_launcher_wanted(o, table_env)) << "set to anything, empty and 0 included, suppresses it";
    g_env["PSX_NO_LAUNCHER"] = "";
    EXPECT_FALSE(startup_launcher_wanted(o, table_env));
    g_env.clear();
    o.skip_launcher = true;
    EXPECT_FALSE(startup_launcher_wanted(o, table_env));
    // The new record also drops the skip_launcher flag set above, so this checks only how the two
    // options combine.
    o = parse({"--headless", "--launcher"});
    EXPECT_TRUE(startup_launcher_wanted(o, table_env)) << "--launcher opens it even with --headless";
}

TEST_F(StartupTest, GameTomlValuesAndTheirDefaults) {
    GameConfig c;
    c.name = "Game";
    c.id = "SLUS-00001";
    c.discs = {"/discs/one.cue", "/discs/two.cue"};
    // Zero stands for "not set" in this field, so the built-in value must survive it.
    c.runtime.fmv_skip_end_total = 0;
    c.runtime.turbo_loads = false;
    c.runtime.has_pad_modes = true;
    c.runtime.p1_pad_mode = 2;
    c.runtime.p2_pad_mode = 1;
    c.runtime.has_deadzone = true;
    c.runtime.deadzone = 9000;
    c.entry_pc = 0x80010000;
    c.offer = false;
    StartupOptions o;
    // Turbo loads are already on while the file says off; the result shows that the file's false
    // is not copied over.
    o.host.turbo_loads = 1;
    startup_take_game_config(o, c, table_env);
    EXPECT_EQ(o.disc_path, fs::path("/discs/one.cue")) << "the first disc";
    EXPECT_EQ(o.debug_port, 4370) << "no debug_port in the file";
    EXPECT_EQ(o.host.fmv_skip_end_total, 3u) << "0 keeps the built-in 3";
    EXPECT_EQ(o.host.turbo_loads, 1) << "game.toml can only switch turbo loads on";
    EXPECT_EQ(o.p1_pad_mode, 2);
    EXPECT_EQ(o.p2_pad_mode, 1);
    EXPECT_EQ(o.deadzone, 9000);
    EXPECT_FALSE(o.ws_offer);
    EXPECT_EQ(o.entry_pc, 0x80010000u);
    EXPECT_EQ(o.host.idle_skip, 0);
    EXPECT_FALSE(o.idle_skip_from_env);
    EXPECT_EQ(o.host.gl_fbo_present, 1);
}

TEST_F(StartupTest, IdleSkipAndCpuPresentFromTheEnvironment) {
    struct Row {
        const char *value;
        bool file_says;
        i32 idle;
        bool from_env;
    };
    // Once the variable exists it overrides the file, even when empty, and from_env records that.
    // Only "1" turns idle skip on: "yes" gives 0 here, although the same word would switch
    // headless on.
    const Row rows[] = {
        {nullptr, true, 1, false}, {nullptr, false, 0, false}, {"", true, 0, true},
        {"1", false, 1, true},     {"0", true, 0, true},       {"yes", true, 0, true},
    };
    for (const Row &r : rows) {
        g_env.clear();
        if (r.value) g_env["PSX_IDLE_SKIP"] = r.value;
        GameConfig c;
        c.runtime.idle_skip = r.file_says;
        StartupOptions o;
        startup_take_game_config(o, c, table_env);
        EXPECT_EQ(o.host.idle_skip, r.idle) << (r.value ? r.value : "(unset)");
        EXPECT_EQ(o.idle_skip_from_env, r.from_env) << (r.value ? r.value : "(unset)");
    }
    g_env = {{"PSX_GL_FORCE_CPU_PRESENT", "1"}};
    StartupOptions o;
    startup_take_game_config(o, GameConfig{}, table_env);
    EXPECT_EQ(o.host.gl_fbo_present, 0);
}

TEST_F(StartupTest, SettingsTomlWinsWhereItHasAValue) {
    struct Row {
        bool game, settings, expected;
    };
    // The rows cover both directions, so the settings can switch turbo loads off as well as on.
    // The has_ flag is what separates a stored false from no value at all.
    for (const Row &r : {Row{false, true, true}, Row{true, false, false}}) {
        GameConfig c;
        c.runtime.turbo_loads = r.game;
        UserSettings s;
        s.has_turbo_loads = true;
        s.turbo_loads = r.settings;
        StartupOptions o;
        startup_take_game_config(o, c, table_env);
        startup_take_user_settings(o, s);
        EXPECT_EQ(o.host.turbo_loads != 0, r.expected);
    }

    UserSettings s;
    s.has_bios_path = true, s.bios_path = "/settings/bios.bin";
    s.has_disc_path = true, s.disc_path = "/settings/disc.cue";
    // The parser keeps --disc in cli_disc and does not touch disc_path. An empty disc_path after
    // the settings are taken therefore shows that their disc was held back, not that the option
    // was lost.
    StartupOptions named = parse({"--bios", "cli.bin", "--disc", "cli.cue"});
    startup_take_user_settings(named, s);
    EXPECT_EQ(named.bios_path, "cli.bin") << "the command line's BIOS wins";
    EXPECT_TRUE(named.disc_path.empty()) << "--disc keeps the settings' disc out";
    StartupOptions unnamed;
    startup_take_user_settings(unnamed, s);
    EXPECT_EQ(unnamed.bios_path, "/settings/bios.bin");
    EXPECT_EQ(unnamed.disc_path, fs::path("/settings/disc.cue"));
}

TEST_F(StartupTest, LockedPadModesComeBackFromGameToml) {
    GameConfig c;
    c.runtime.has_pad_modes = true;
    c.runtime.p1_pad_mode = 2;
    c.runtime.p2_pad_mode = 2;
    c.runtime.lock_mode = true;
    UserSettings s;
    s.has_p1_mode = true, s.p1_mode = 1;
    // Mode 0 is a real choice, which is why its presence is carried by a separate flag.
    s.has_p2_mode = true, s.p2_mode = 0;
    StartupOptions o;
    // The game configuration has to be taken first: startup_take_user_settings sees only the
    // record and the settings, so the lock and the modes to return to must already be in the
    // record.
    startup_take_game_config(o, c, table_env);
    startup_take_user_settings(o, s);
    EXPECT_EQ(o.p1_pad_mode, 2);
    EXPECT_EQ(o.p2_pad_mode, 2);
    c.runtime.lock_mode = false;
    StartupOptions free_modes;
    startup_take_game_config(free_modes, c, table_env);
    startup_take_user_settings(free_modes, s);
    EXPECT_EQ(free_modes.p1_pad_mode, 1);
    EXPECT_EQ(free_modes.p2_pad_mode, 0);
}

TEST_F(StartupTest, AspectClamp) {
    struct Row {
        bool offer, ultrawide;
        i32 num, den;
        i32 want_num, want_den;
        const char *line;
    };
    // Without the offer a wider picture falls back to 4:3, and the ultrawide flag alone does not
    // help. With the offer but no ultrawide, 21:9 is cut to 16:9. The ratio is compared rather
    // than the two numbers, so 42:18 is treated as 21:9 and also reported that way. 16:10 is
    // narrower than 16:9 and passes unchanged.
    const Row rows[] = {
        {false, false, 16, 9, 4, 3,
         "tolvane: widescreen not offered for this title; clamping display aspect 16:9 -> 4:3\n"},
        {false, true, 21, 9, 4, 3,
         "tolvane: widescreen not offered for this title; clamping display aspect 21:9 -> 4:3\n"},
        {false, false, 4, 3, 4, 3, ""},
        {true, false, 21, 9, 16, 9, "tolvane: 21:9 is not offered for this title; clamping to 16:9\n"},
        {true, false, 42, 18, 16, 9, "tolvane: 21:9 is not offered for this title; clamping to 16:9\n"},
        {true, true, 21, 9, 21, 9, ""},
        {true, false, 16, 10, 16, 10, ""},
    };
    for (const Row &r : rows) {
        StartupOptions o;
        o.ws_offer = r.offer;
        o.ws_offer_ultrawide = r.ultrawide;
        o.host.aspect_num = r.num;
        o.host.aspect_den = r.den;
        // The function changes the aspect inside the record and returns the line to print, which
        // is empty when nothing was clamped.
        EXPECT_EQ(startup_clamp_aspect(o), r.line) << r.num << ":" << r.den;
        EXPECT_EQ(o.host.aspect_num, r.want_num);
        EXPECT_EQ(o.host.aspect_den, r.want_den);
    }
}

TEST_F(StartupTest, EnvironmentOverrides) {
    // The values are not all treated alike: vsync keeps its sign, so -1 comes through, while frame
    // interpolation is reduced to on or off, so "2" becomes 1.
    g_env = {{"PSX_LOW_LATENCY_INPUT", "0"},
             {"PSX_VSYNC", "-1"},
             {"PSX_SMOOTH_60FPS", "1"},
             {"PSX_FRAME_INTERPOLATION", "2"}};
    StartupOptions o;
    startup_env_overrides(o, table_env);
    EXPECT_EQ(o.host.low_latency_input, 0);
    EXPECT_EQ(o.host.vsync, -1);
    EXPECT_EQ(o.host.smooth_60fps, 1);
    EXPECT_EQ(o.host.frame_interpolation, 1);

    struct Row {
        const char *fps;
        i32 expected;
    };
    // Zero and rates from 90 upwards are taken; 60 and 89 leave the earlier 75 in place. As 75 is
    // itself below the limit, it cannot be mistaken for an accepted value.
    for (const Row &r : {Row{"60", 75}, Row{"0", 0}, Row{"120", 120}, Row{"89", 75}, Row{"90", 90}}) {
        // Assigning the table replaces it whole, so the overrides from the first half of the test
        // no longer apply.
        g_env = {{"PSX_FRAME_INTERPOLATION_FPS", r.fps}};
        StartupOptions f;
        f.host.frame_interpolation_fps = 75;
        startup_env_overrides(f, table_env);
        EXPECT_EQ(f.host.frame_interpolation_fps, r.expected) << r.fps;
    }
}

TEST_F(StartupTest, StateDirectoryAndTheCommandLinesLastWord) {
    UserSettings s;
    s.has_memcard_dir = true, s.memcard_dir = "/settings/state";
    s.has_card1 = true, s.card1 = "/settings/a.mcd";
    // The relative path is joined to the working directory and then normalised:
    // /home/me/cards/../mine becomes /home/me/mine.
    StartupOptions o = parse({"--memcard-dir", "cards/../mine", "--window-title", "Mine", "--renderer", "software"});
    startup_take_user_settings(o, s);
    startup_state_dir(o, "/opt/game", "/home/me");
    EXPECT_EQ(o.state_dir, fs::path("/home/me/mine")) << "relative to the working directory, in normal form";
    EXPECT_TRUE(o.card1_path.empty()) << "--memcard-dir drops the card paths";
    o.card1_path = "/launcher/a.mcd";  // as if the launcher chose a card
    o.state_dir = "/launcher/state";
    // The command line is applied once more after the launcher, otherwise the launcher's directory
    // and card would replace what the user typed. The window title and renderer are also expected
    // in their final fields only after this call.
    startup_command_line_last(o, "/home/me");
    EXPECT_EQ(o.state_dir, fs::path("/home/me/mine"));
    EXPECT_TRUE(o.card1_path.empty());
    EXPECT_EQ(o.window_title, "Mine");
    EXPECT_EQ(o.host.renderer, 0);

    struct Row {
        const char *settings_dir;  // null: the settings name none
        fs::path expected;
    };
    // An absolute directory is used as it is, a relative one is placed under the working
    // directory, and without any the state goes to the directory passed as the second argument.
    const Row rows[] = {
        {"/settings/state", "/settings/state"},
        {"saves/./cards", "/home/me/saves/cards"},
        {nullptr, "/opt/game"},
    };
    for (const Row &r : rows) {
        UserSettings named;
        if (r.settings_dir) named.has_memcard_dir = true, named.memcard_dir = r.settings_dir;
        StartupOptions plain;
        startup_take_user_settings(plain, named);
        startup_state_dir(plain, "/opt/game", "/home/me");
        EXPECT_EQ(plain.state_dir, r.expected) << (r.settings_dir ? r.settings_dir : "(none)");
    }
}

TEST_F(StartupTest, DisplayForTheGameWindow) {
    struct Row {
        std::map<std::string, std::string> env;
        bool available;
    };
    // Empty display variables count as unset. Without a display server the driver list must
    // contain one that can show a picture by itself, such as kmsdrm; x11 and wayland need a
    // server, and dummy and offscreen show nothing. One suitable entry is enough, as in
    // "x11,kmsdrm". A set DISPLAY gives true even beside the dummy driver.
    const Row rows[] = {
        {{}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"SDL_VIDEODRIVER", "dummy"}}, false},
        {{{"SDL_VIDEODRIVER", "offscreen"}}, false},
        {{{"SDL_VIDEODRIVER", "kmsdrm"}}, true},
        {{{"SDL_VIDEODRIVER", "x11"}}, false},
        {{{"SDL_VIDEODRIVER", "wayland,x11"}}, false},
        {{{"SDL_VIDEODRIVER", "x11,kmsdrm"}}, true},
        {{{"SDL_VIDEODRIVER", "dummy"}, {"DISPLAY", ":1"}}, true},
    };
    for (const Row &r : rows) {
        g_env = r.env;
        std::string name;
        for (const auto &[k, v] : r.env) name += k + "=" + v + " ";
        EXPECT_EQ(startup_display_available(table_env), r.available) << name;
    }
}

TEST_F(StartupTest, BootChoices) {
    struct Row {
        u32 entry;
        bool hle, keep, fast;
        const char *env_hle;
        bool want_hle, want_skip;
    };
    // With a game entry the shell is skipped for fast boot, or for HLE when the intro is not kept.
    // The fourth row is skipped through fast boot alone, although its keep flag is set. In the
    // last row the environment turns HLE on, and that alone causes the skip.
    const Row rows[] = {
        {0, true, false, true, nullptr, true, false},  // no game entry: never skipped
        {0x80010000, true, false, false, nullptr, true, true},
        {0x80010000, true, true, false, nullptr, true, false},
        {0x80010000, false, true, true, nullptr, false, true},
        {0x80010000, true, false, false, "", false, false},  // set but empty: off
        {0x80010000, true, false, false, "0", false, false},
        {0x80010000, false, false, false, "1", true, true},
    };
    for (const Row &r : rows) {
        g_env.clear();
        if (r.env_hle) g_env["PSX_BIOS_HLE"] = r.env_hle;
        StartupOptions o;
        o.entry_pc = r.entry;
        o.bios_hle = r.hle;
        o.bios_hle_keep_intro = r.keep;
        o.fast_boot = r.fast;
        // The environment must be applied before the skip question is asked, because the answer
        // depends on the final HLE value: with "0" the record's true becomes false and the shell
        // is no longer skipped.
        startup_boot_env(o, table_env);
        EXPECT_EQ(o.bios_hle, r.want_hle) << (r.env_hle ? r.env_hle : "(unset)");
        EXPECT_EQ(startup_boot_skip_shell(o), r.want_skip) << std::hex << r.entry;
    }
}

TEST_F(StartupTest, SmallConversions) {
    struct Speed {
        const char *text;
        int divisor;
    };
    // 0 is the divisor for instant loading. Text that is not recognised gives 1, the same as "1x",
    // and the match is case-sensitive, so "4X" is not "4x".
    for (const Speed &s : {Speed{"instant", 0}, Speed{"4x", 4}, Speed{"2x", 2}, Speed{"4X", 1}, Speed{"", 1},
                           Speed{"1x", 1}})
        EXPECT_EQ(disc_speed_divisor(s.text), s.divisor) << s.text;

    u32 w[6];
    // A null list selects the six built-in addresses. The array is reused by the calls below, so
    // their order matters when reading the expected entries.
    EXPECT_EQ(parity_watch_list(nullptr, w), 6);
    EXPECT_EQ(w[0], 0x801FEB78u);
    EXPECT_EQ(w[5], 0x800200F4u);
    EXPECT_EQ(parity_watch_list("0x10,,0x20", w), 2) << "an empty piece is skipped";
    EXPECT_EQ(w[0], 0x10u);
    EXPECT_EQ(w[1], 0x20u);
    EXPECT_EQ(w[2], 0x800CD3F8u) << "entries past the count keep their built-in values";
    // The array holds six entries, so the seventh piece is dropped and the count stops at 6.
    EXPECT_EQ(parity_watch_list("1,2,3,4,5,6,7", w), 6);
    EXPECT_EQ(w[5], 6u);
    EXPECT_EQ(parity_watch_list("010,0x1F,abc", w), 3);
    EXPECT_EQ(w[0], 8u) << "a leading 0 is octal";
    // A piece that is not a number still takes a slot, with the value 0, and is included in the
    // count of 3.
    EXPECT_EQ(w[2], 0u);

    // Only the ends are trimmed; the space between x and y stays.
    EXPECT_EQ(trim_copy(" \t\n\v\f\r x y \r\n"), "x y");
    EXPECT_EQ(trim_copy(" \t "), "");
    EXPECT_EQ(quote_arg("a b"), "\"a b\"");
}
