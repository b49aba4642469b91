// The launcher hand-off: the settings block and configuration built from the
// start-up values, the player's choices read back, and the texts that do not
// fit a launcher field.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/launcher_step.h"

#include <functional>
#include <memory>
#include "frontend/startup_options.h"
#include "launcher/launcher_model.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LauncherStep, SmallConversions) {
    // 12000 of 32767 is 36.62 %, which rounds up to 37. Going the other way, 36 % is 11796.12 and
    // gives 11796.
    EXPECT_EQ(launcher_deadzone_percent(12000), 37) << "36.6 % to the nearest";
    EXPECT_EQ(launcher_deadzone_from_percent(36), 11796);
    EXPECT_EQ(launcher_deadzone_percent(-1), 37) << "not configured counts as 12000";
    EXPECT_EQ(launcher_deadzone_percent(32767), 100);
    // One percent is about 327.67 raw units, so rounding to a whole unit cannot move the value to
    // a neighbouring percentage. The opposite trip does lose precision: 12000 shows as 37 %, which
    // is about 12124.
    for (i32 p = 0; p <= 100; p++)
        EXPECT_EQ(launcher_deadzone_percent(launcher_deadzone_from_percent(p)), p) << "a picked percentage shows again";

    struct Width {
        i32 width, preset;
    };
    // The rows fit steps of 320 pixels, rounded down and capped at 4: 1000 gives 3, 639 falls just
    // short of 2 and gives 1, and 1920 would be 6 but gives 4.
    for (const Width &w : {Width{1280, 4}, Width{1920, 4}, Width{1000, 3}, Width{640, 2}, Width{960, 3},
                           Width{639, 1}, Width{500, 1}})
        EXPECT_EQ(launcher_window_preset(w.width), w.preset) << w.width;

    struct Region {
        const char *region, *id, *label;
    };
    // The id's prefix is matched without regard to case, and an unknown or too short one gives an
    // empty label. The third letter alone does not decide, since LSP is USA while SCPS and SLPM
    // are Japan. A region given outright wins over the id.
    const Region regions[] = {
        {"", "slus-01234", "(USA)"}, {"", "SCUS_942.36", "(USA)"}, {"", "LSP-1234", "(USA)"},
        {"", "SCPS-10001", "(Japan)"}, {"", "slpm-86000", "(Japan)"}, {"", "SLES-00001", "(Europe)"},
        {"", "SL", ""},              {"", "ABCD-00001", ""},          {"PAL", "SLUS-01234", "PAL"},
    };
    for (const Region &r : regions) EXPECT_EQ(launcher_region_label(r.region, r.id), r.label) << r.id;

    // Without a game name the title falls back to PSX. The three escaped bytes are a dash in
    // UTF-8.
    EXPECT_EQ(launcher_window_title(""), "PSX \xE2\x80\x94 Launcher");
    EXPECT_EQ(launcher_window_title("Game"), "Game \xE2\x80\x94 Launcher");
}

TEST(LauncherStep, SettingsBlockFromTheStartupValues) {
    StartupOptions o;
    o.state_dir = "/state";
    o.card2_path = "/cards/two.mcd";
    o.deadzone = 12000;
    o.host.aspect_num = 16, o.host.aspect_den = 9;
    o.host.win_w = 1000;
    // A device text for player 2 makes its source 2 below, while player 1, left at its default,
    // gets 1.
    o.p2_device = "030000005e040000";
    o.language = "fr";
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "ais" would otherwise become part of \xA7.
    o.languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}};
    const TolvaneV4::UserSettings rec = launcher_settings_record(o);
    // Options that were not set must stay marked as absent in the record, so that a start-up
    // default is not mistaken for a stored choice.
    EXPECT_FALSE(rec.has_vsync);
    EXPECT_FALSE(rec.has_low_latency_input);
    EXPECT_TRUE(rec.has_memcard_dir);
    EXPECT_EQ(rec.memcard_dir, fs::path("/state"));
    EXPECT_FALSE(rec.has_card1) << "no explicit card 1";

    MirelLauncherCSettings b;
    launcher_fill_settings_block(rec, o, &b);
    EXPECT_EQ(b.header, 2);
    EXPECT_EQ(b.window_scale, 3);
    EXPECT_EQ(b.widescreen, 1);
    EXPECT_EQ(b.widescreen_copy, 1);
    EXPECT_EQ(b.aspect, 1);
    EXPECT_EQ(b.host_flag, 1);
    EXPECT_EQ(b.audio_rate, 44100);
    EXPECT_EQ(b.volume, 100);
    EXPECT_EQ(b.player_source[0], 1);
    EXPECT_EQ(b.player_source[1], 2);
    EXPECT_EQ(b.deadzone_pct[0], 37);
    EXPECT_EQ(b.deadzone_pct[1], 37);
    // The block holds the position in o.languages, not the code: "fr" is the second entry, so 1.
    EXPECT_EQ(b.language, 1);
    EXPECT_STREQ(b.bios_path, "bios/SCPH1001.BIN");
    // The block shows the path that will be used even though the record has no card 1, so the
    // launcher never displays an empty slot here.
    EXPECT_STREQ(b.memcard_path[0], "/state/card1.mcd") << "the default card in the state directory";
    EXPECT_STREQ(b.memcard_path[1], "/cards/two.mcd");
    EXPECT_EQ(b.memcard_enabled[0], 1);

    // 42:18 reduces to 7:3, the same ratio as 21:9, so the comparison cannot be on the two numbers
    // themselves. Refilling the same block also shows that widescreen is written back to 0 rather
    // than left at 1.
    o.host.aspect_num = 42, o.host.aspect_den = 18;
    launcher_fill_settings_block(launcher_settings_record(o), o, &b);
    EXPECT_EQ(b.aspect, 2) << "21:9 by ratio";
    EXPECT_EQ(b.widescreen, 0);
}

TEST(LauncherStep, ConfigurationOfWhatTheGameOffers) {
    StartupOptions o;
    o.game_name = "Game";
    o.game_id = "SLUS-00001";
    o.players = 2;
    o.lock_mode = true;
    o.lock_device = true;
    o.ws_offer_ultrawide = true;
    o.languages = {{"en", "English"}, {"ja", "Japanese"}};
    MirelLauncherCConfig c;
    // The configuration carries pointers, so the caller supplies storage for the label list and
    // texts. Keep these alive for as long as c is read.
    std::vector<const char *> labels;
    std::string title, region;
    launcher_fill_config(o, &c, &labels, &title, &region);
    EXPECT_STREQ(c.title, "Game");
    EXPECT_STREQ(c.region, "(USA)");
    EXPECT_EQ(c.max_players, 2);
    // lock_mode withdraws the pad modes, and lock_device hides the controller panel.
    EXPECT_EQ(c.pad_modes_offered, 0);
    EXPECT_EQ(c.hide_controller_panel, 1);
    // Bit n of the mask stands for aspect value n in the settings block. The ultrawide offer adds
    // bit 2, worth 4, to the 3 that a game without it gets.
    EXPECT_EQ(c.aspect_mask, 7);
    ASSERT_EQ(c.language_count, 2);
    EXPECT_STREQ(c.language_names[1], "Japanese");

    // The same variables are filled again on purpose: a game with no name, region or languages
    // must give null pointers, not leftovers from the first fill.
    StartupOptions plain;
    launcher_fill_config(plain, &c, &labels, &title, &region);
    EXPECT_EQ(c.title, nullptr);
    EXPECT_EQ(c.region, nullptr);
    EXPECT_EQ(c.language_names, nullptr);
    EXPECT_EQ(c.aspect_mask, 3);
}

TEST(LauncherStep, ChoicesReadBack) {
    StartupOptions o;
    o.state_dir = "/state";
    o.p2_device = "some-guid";
    o.languages = {{"en", "English"}, {"de", "Deutsch"}};
    // The order matters: the record is made from the options, the block from the record, the
    // player's edits go into the block, launcher_read_back moves them into the record, and
    // launcher_apply_record moves the record into the options.
    TolvaneV4::UserSettings rec = launcher_settings_record(o);
    MirelLauncherCSettings b;
    launcher_fill_settings_block(rec, o, &b);
    b.deadzone_pct[0] = 36;
    // Source 0 means no controller and is stored as the device text "none".
    b.player_source[0] = 0;
    b.player_source[1] = 2;
    b.aspect = 2;
    b.window_width = 1600;
    b.renderer = 0;
    b.language = 1;
    std::snprintf(b.bios_path, sizeof b.bios_path, "/chosen/bios.bin");
    char result[1024] = "/chosen/game.cue";
    launcher_read_back(b, result, sizeof result, rec, o);
    launcher_apply_record(rec, o);
    EXPECT_EQ(o.deadzone, 11796);
    EXPECT_EQ(o.p1_device, "none");
    EXPECT_EQ(o.p2_device, "some-guid") << "a controller kind keeps the device text sent in";
    EXPECT_EQ(o.host.aspect_num, 21);
    EXPECT_EQ(o.host.win_w, 1600);
    EXPECT_EQ(o.host.renderer, 0);
    EXPECT_EQ(o.language, "de");
    EXPECT_EQ(o.bios_path, "/chosen/bios.bin");
    EXPECT_EQ(o.disc_path, fs::path("/chosen/game.cue"));
    // No card 1 was set, but the block showed the default path, and that text comes back as an
    // explicit choice.
    EXPECT_EQ(o.card1_path, fs::path("/state/card1.mcd"));

    // With two languages the valid indexes are 0 and 1, so 2 is the first one past the list.
    b.language = 2;
    result[0] = 0;
    TolvaneV4::UserSettings again = launcher_settings_record(o);
    launcher_read_back(b, result, sizeof result, again, o);
    launcher_apply_record(again, o);
    EXPECT_EQ(o.language, "de") << "an index outside the list leaves the language";
    EXPECT_EQ(o.disc_path, fs::path("/chosen/game.cue")) << "no disc chosen keeps the one in use";
}

TEST(LauncherStep, TextThatDoesNotFitItsFieldIsNotCutIntoAnotherPath) {
    StartupOptions o;
    o.state_dir = "/state";
    // The path comes to 542 bytes: a slash, 532 letters and the 9 bytes of "/bios.bin". A field of
    // 512 holds at most 511 and a terminator.
    o.bios_path = "/" + std::string(LAUNCHER_TEXT_FIELD + 20, 'b') + "/bios.bin";
    o.card1_path = "/" + std::string(LAUNCHER_TEXT_FIELD - 2, 'c');  // 511 bytes: fits exactly
    TolvaneV4::UserSettings rec = launcher_settings_record(o);
    MirelLauncherCSettings b;
    // Capturing has to start before the block is filled, because that is when the message is
    // written to stderr.
    CaptureStderr();
    launcher_fill_settings_block(rec, o, &b);
    const std::string said = GetCapturedStderr();
    EXPECT_EQ(b.bios_path[0], '\0') << "left out, not cut";
    EXPECT_EQ(std::string(b.memcard_path[0]), o.card1_path.string());
    EXPECT_NE(said.find("tolvane: BIOS path of " + std::to_string(o.bios_path.size()) +
                        " bytes does not fit the launcher's field (at most 511)"),
              std::string::npos)
        << said;
    const std::string long_bios = o.bios_path;
    // The BIOS field is empty here because the path did not fit. Reading it back must not be taken
    // as the player clearing the path. The result is just a terminator, hence size 1.
    launcher_read_back(b, "", 1, rec, o);
    launcher_apply_record(rec, o);
    EXPECT_EQ(o.bios_path, long_bios) << "the full path survives the launcher";

    // With no zero byte in the array, only the size passed along can stop the reader at its end.
    char unterminated[8];
    std::memset(unterminated, 'x', sizeof unterminated);
    TolvaneV4::UserSettings rec2 = launcher_settings_record(o);
    launcher_read_back(b, unterminated, sizeof unterminated, rec2, o);
    EXPECT_EQ(rec2.disc_path, fs::path()) << "a result without its terminator is not taken";
}

// Launch after launch with nobody touching a setting, through the launcher's own
// model and settings.toml: every value the launcher shows as a percentage or on
// a grid of steps stays exactly what it was. A value the player changed once
// stays as picked.
TEST(LauncherStep, SettingsSurviveTenLaunchesUnchanged) {
    struct Case {
        const char *name;
        std::function<void(StartupOptions &)> set;
        std::function<void(MirelLauncherCSettings &)> player;  // first launch only; may be empty
        std::function<i64(const StartupOptions &)> value;
        i64 expected;
    };
    auto dz = [](const StartupOptions &o) -> i64 { return o.deadzone; };
    auto vol = [](const StartupOptions &o) -> i64 { return o.host.audio_volume; };
    auto rate = [](const StartupOptions &o) -> i64 { return o.host.audio_rate; };
    auto width = [](const StartupOptions &o) -> i64 { return o.host.win_w; };
    auto fps = [](const StartupOptions &o) -> i64 { return o.host.frame_interpolation_fps; };
    auto scale = [](const StartupOptions &o) -> i64 { return o.host.scale; };
    // The values are chosen to be damaged by a plain round trip. 8191 shows as 25 %, which
    // converts back to 8192, and 20000 lies above what the launcher offers. A dead zone of 0 must
    // also stay distinct from one not configured, which becomes 12000.
    const Case cases[] = {
        {"dead zone 12000", [](StartupOptions &o) { o.deadzone = 12000; }, {}, dz, 12000},
        {"dead zone not configured", [](StartupOptions &) {}, {}, dz, 12000},
        {"dead zone 8191", [](StartupOptions &o) { o.deadzone = 8191; }, {}, dz, 8191},
        {"dead zone 0", [](StartupOptions &o) { o.deadzone = 0; }, {}, dz, 0},
        {"dead zone 20000 (61 %, above the launcher's 50)", [](StartupOptions &o) { o.deadzone = 20000; }, {}, dz, 20000},
        {"dead zone 32767", [](StartupOptions &o) { o.deadzone = 32767; }, {}, dz, 32767},
        {"dead zone picked as 40 %", [](StartupOptions &o) { o.deadzone = 12000; },
         [](MirelLauncherCSettings &b) { b.deadzone_pct[0] = 40; }, dz, 13107},
        {"volume 37", [](StartupOptions &o) { o.host.audio_volume = 37; }, {}, vol, 37},
        {"volume picked one step down", [](StartupOptions &o) { o.host.audio_volume = 100; },
         [](MirelLauncherCSettings &b) { b.volume -= 5; }, vol, 95},
        {"sample rate 32040", [](StartupOptions &o) { o.host.audio_rate = 32040; }, {}, rate, 32040},
        {"sample rate 22050 (off the launcher's list)", [](StartupOptions &o) { o.host.audio_rate = 22050; }, {},
         rate, 22050},
        {"window width 1000 (off the grid)", [](StartupOptions &o) { o.host.win_w = 1000; }, {}, width, 1000},
        {"window width 1600", [](StartupOptions &o) { o.host.win_w = 1600; }, {}, width, 1600},
        {"interpolation 100 fps (off the table)", [](StartupOptions &o) { o.host.frame_interpolation_fps = 100; }, {},
         fps, 100},
        {"supersampling 4", [](StartupOptions &o) { o.host.scale = 4; }, {}, scale, 4},
    };
    const fs::path dir = test_scratch_dir();
    for (const Case &c : cases) {
        StartupOptions o;
        o.state_dir = dir;
        c.set(o);
        for (int launch = 0; launch < 10; launch++) {
            TolvaneV4::UserSettings rec = launcher_settings_record(o);
            MirelLauncherCSettings b;
            launcher_fill_settings_block(rec, o, &b);
            MirelLauncherCConfig config;
            std::vector<const char *> labels;
            std::string title, region;
            launcher_fill_config(o, &config, &labels, &title, &region);
            auto model = std::make_unique<LauncherModel>();
            launcher_model_init(model.get(), &b, &config, "");
            // The edit goes into the model's copy, because launcher_model_commit then writes that
            // copy to b. It happens on the first launch only, so the nine that follow must keep
            // the picked value.
            if (launch == 0 && c.player) c.player(model->settings);
            launcher_model_commit(model.get(), &b);
            launcher_read_back(b, "", 1, rec, o);
            launcher_apply_record(rec, o);
            // Checked here and again after the file is reloaded, so a failure shows whether the
            // launcher round trip or settings.toml changed the value.
            ASSERT_EQ(c.value(o), c.expected) << c.name << ", launch " << launch + 1;
            ASSERT_TRUE(TolvaneV4::save_user_settings(dir / "settings.toml", rec)) << c.name;
            // Starting from fresh options means only what settings.toml carried can reach the next
            // launch. state_dir is set by hand because the test chooses it.
            StartupOptions next;
            next.state_dir = dir;
            startup_take_user_settings(next, TolvaneV4::load_user_settings(dir / "settings.toml"));
            o = next;
            ASSERT_EQ(c.value(o), c.expected) << c.name << ", launch " << launch + 1 << ", read again";
        }
    }
}

// --bios and --disc are what the launcher shows; a disc the player picks there
// then boots instead, and one left as it was stays the command line's, checked as
// strictly as ever.
TEST(LauncherStep, CommandLineFilesShowAndThePlayersPickBoots) {
    struct Case {
        const char *name;
        const char *picked;  // the launcher's result ("" when none)
        const char *boots;
        bool from_command_line;
    };
    const Case cases[] = {
        {"PLAY on what --disc named", "/discs/cli.cue", "/discs/cli.cue", true},
        {"another disc picked", "/discs/other.cue", "/discs/other.cue", false},
        {"no disc handed back", "", "/discs/cli.cue", true},
    };
    for (const Case &c : cases) {
        StartupOptions o;
        o.state_dir = "/state";
        o.bios_path = "/bios/cli.bin", o.bios_given = true, o.bios_origin = k_origin_command_line;
        o.cli_disc = "/discs/cli.cue";
        // Copies the command line's disc into disc_path, so it must run before the record and
        // block are built from the options.
        startup_take_command_line_disc(o);
        TolvaneV4::UserSettings rec = launcher_settings_record(o);
        MirelLauncherCSettings b;
        launcher_fill_settings_block(rec, o, &b);
        EXPECT_STREQ(b.bios_path, "/bios/cli.bin") << c.name;
        EXPECT_EQ(o.disc_path, fs::path("/discs/cli.cue")) << c.name << ": the disc the launcher opens with";

        char result[1024] = {};
        // An empty pick leaves result as an empty string, which stands for no disc handed back.
        std::snprintf(result, sizeof result, "%s", c.picked);
        launcher_read_back(b, result, sizeof result, rec, o);
        launcher_apply_record(rec, o);
        EXPECT_EQ(o.disc_path, fs::path(c.boots)) << c.name;
        // cli_disc survives when the launcher returns the same path or none, and is dropped when
        // another disc is picked. It is what marks the disc as coming from the command line.
        EXPECT_EQ(o.cli_disc.has_value(), c.from_command_line) << c.name;
        EXPECT_EQ(rec.disc_path, fs::path(c.boots)) << c.name << ": settings.toml records what boots";
    }

    // A relative name is made absolute at once, so the stored path no longer depends on the
    // working directory.
    StartupOptions relative;
    relative.cli_disc = "game.cue";
    startup_take_command_line_disc(relative);
    EXPECT_TRUE(relative.disc_path.is_absolute()) << relative.disc_path;
    EXPECT_STREQ(relative.disc_origin, k_origin_command_line);
    StartupOptions none;
    // The option is present but empty, which is a different state from its not being given at all.
    none.cli_disc = "";
    startup_take_command_line_disc(none);
    EXPECT_TRUE(none.disc_path.empty()) << "--disc \"\" names no disc";
}
