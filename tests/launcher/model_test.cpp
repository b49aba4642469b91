// The launcher model's start: the profile chosen by name and by offers, the player
// count, pad modes, ranges of the offered rows, display seeds, the setup wizard's
// opening conditions and the netplay view's defaults; the records' layout, the
// palettes of the console families, and the end of a launcher run.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "launcher/launcher_media.h"
#include "launcher_fixture.h"
#include "support/disc_fixture.h"

using namespace launcher_test;

// Pins byte offsets that host code and the launcher must share, since both sides read the same raw
// record. Adding, removing or resizing a member ahead of a listed one shifts its offset and fails
// here under its name. The numbers also show tight packing: `netplay_session` starts at 7112 and
// takes 164 bytes, which ends exactly at 7276, where `pad_guid` begins, and `perspective_textures`
// at 7652 leaves four bytes to the record's end.
TEST(LauncherRecords, LayoutTheHostReliesOn) {
    EXPECT_EQ(sizeof(MirelLauncherCSettings), 7656u);
    EXPECT_EQ(sizeof(NetplaySession), 164u);
    struct Field {
        const char *name;
        size_t offset, expected;
    };
    // The settings offsets are plain byte counts, while the callback table's are counted in
    // pointers, so those two rows hold for any pointer width. With 8-byte pointers `in_lobby` sits
    // at byte 128.
    const Field fields[] = {
        {"player_source", offsetof(MirelLauncherCSettings, player_source), 40},
        {"msu1_dir", offsetof(MirelLauncherCSettings, msu1_dir), 112},
        {"pad_mode", offsetof(MirelLauncherCSettings, pad_mode), 624},
        {"bios_path", offsetof(MirelLauncherCSettings, bios_path), 708},
        {"memcard_enabled", offsetof(MirelLauncherCSettings, memcard_enabled), 2244},
        {"tpak_enabled", offsetof(MirelLauncherCSettings, tpak_enabled), 6476},
        {"player_name", offsetof(MirelLauncherCSettings, player_name), 7048},
        {"netplay_session", offsetof(MirelLauncherCSettings, netplay_session), 7112},
        {"pad_guid", offsetof(MirelLauncherCSettings, pad_guid), 7276},
        {"perspective_textures", offsetof(MirelLauncherCSettings, perspective_textures), 7652},
        {"netplay.in_lobby", offsetof(MirelLauncherCNetplayCallbacks, in_lobby), 16 * sizeof(void *)},
        {"netplay.reserved_37", offsetof(MirelLauncherCNetplayCallbacks, reserved_37), 37 * sizeof(void *)},
    };
    for (const Field &f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
}

// A system name is matched first, whatever its letter case. A name that matches no profile leaves
// the choice to the offers: "PLAYSTATION 2" gives psx with the PlayStation offers and snes without
// them. A missing configuration also ends at snes, so `profile` is never null in these cases.
TEST(LauncherModelInit, ProfileByNameAndByOffers) {
    struct Case {
        const char *system_name;
        bool offers;  // the PlayStation offers, else none at all
        // False passes a null configuration, so the name in that row never reaches the model.
        bool with_config;
        const char *expected_id;
    };
    const Case cases[] = {
        {"PLAYSTATION", true, true, "psx"},      {"genesis", false, true, "genesis"},
        {"Sega Genesis", false, true, "genesis"}, {"Nintendo", false, true, "nes"},
        {"NINTENDO 64", false, true, "n64"},     {"game boy", false, true, "gb"},
        {"Game Boy Color", false, true, "gbc"},  {"virtual boy", false, true, "vb"},
        {"PLAYSTATION 2", true, true, "psx"},    {"PLAYSTATION 2", false, true, "snes"},
        {nullptr, true, true, "psx"},            {"", false, true, "snes"},
        {"PLAYSTATION", true, false, "snes"},
    };
    for (const Case &c : cases) {
        MirelLauncherCConfig config = psx_config();
        // Clearing the whole record removes the PlayStation offers at once; one left behind could
        // still pull an unmatched name towards psx.
        if (!c.offers) {
            std::memset(&config, 0, sizeof config);
            config.max_players = 2;
        }
        // Must follow the memset above, which would otherwise wipe the name.
        config.system_name = c.system_name;
        auto m = make_model(nullptr, c.with_config ? &config : nullptr);
        ASSERT_NE(m->profile, nullptr);
        EXPECT_STREQ(m->profile->id, c.expected_id) << (c.system_name ? c.system_name : "(null)");
    }
    // With neither settings nor configuration the model still has to be displayable: the texts
    // hold fixed defaults or an empty string, and the player count is 2.
    auto m = make_model(nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->region, "");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->max_players, 2);
}

// The configured count is fitted to the chosen profile. Zero means not given and becomes 2,
// whereas a negative count is raised to 1, and anything above the profile's limit drops to it: 9
// becomes 5 on PLAYSTATION, and 3 becomes 1 on GAME BOY.
TEST(LauncherModelInit, PlayersLimitedByTheProfile) {
    struct Case {
        const char *system_name;
        int max_players, expected;
    };
    const Case cases[] = {
        {"PLAYSTATION", 9, 5}, {"PLAYSTATION", 0, 2}, {"PLAYSTATION", -3, 1}, {"PLAYSTATION", 4, 4},
        {"GAME BOY", 3, 1},    {"NINTENDO 64", 8, 4},
    };
    for (const Case &c : cases) {
        MirelLauncherCConfig config = psx_config();
        config.system_name = c.system_name;
        config.max_players = c.max_players;
        auto m = make_model(nullptr, &config);
        EXPECT_EQ(m->max_players, c.expected) << c.system_name << " " << c.max_players;
    }
}

// On the PlayStation rows the result depends on the input source as well as the stored mode: a
// keyboard ends at d-pad even where analog was stored. SEGA GENESIS follows its own mode list, so
// there a keyboard keeps listed mode 1 and unknown mode 5 falls back to 0. When modes are not
// offered the configured default replaces the stored one, except for a PlayStation keyboard, which
// still gets d-pad.
TEST(LauncherModelInit, PadModesAtStart) {
    struct Case {
        const char *name;
        const char *system_name;
        // With `controllers` at 0 the correction is skipped entirely, so even an impossible mode
        // such as 7 survives.
        int pad_modes_offered, hybrid, default_mode, controllers;
        // Source 1 is the keyboard and 2 a gamepad. In the PlayStation rows mode 0 is hybrid, 1
        // analog and 2 d-pad; a stored 7 is pulled down to 2.
        int source, mode, expected;
    };
    const Case cases[] = {
        {"gamepad hybrid not offered", "PLAYSTATION", 1, 0, 0, 1, 2, 0, 1},
        {"gamepad hybrid offered", "PLAYSTATION", 1, 1, 0, 1, 2, 0, 0},
        {"keyboard plays the d-pad", "PLAYSTATION", 1, 0, 0, 1, 1, 1, 2},
        {"gamepad analog kept", "PLAYSTATION", 1, 0, 0, 1, 2, 1, 1},
        {"mode beyond d-pad", "PLAYSTATION", 1, 0, 0, 1, 2, 7, 2},
        {"not offered: the default", "PLAYSTATION", 0, 0, 1, 1, 2, 2, 1},
        {"not offered: keyboard d-pad", "PLAYSTATION", 0, 0, 1, 1, 1, 0, 2},
        {"profile list: unknown mode", "SEGA GENESIS", 1, 0, 0, 1, 2, 5, 0},
        {"profile list: listed mode", "SEGA GENESIS", 1, 0, 0, 1, 1, 1, 1},
        {"profile list, not offered", "SEGA GENESIS", 0, 0, 1, 1, 1, 0, 1},
        {"no controllers: untouched", "PLAYSTATION", 1, 0, 0, 0, 1, 7, 7},
    };
    for (const Case &c : cases) {
        MirelLauncherCConfig config = psx_config();
        config.system_name = c.system_name;
        config.pad_modes_offered = c.pad_modes_offered;
        config.hybrid_mode_offered = c.hybrid;
        config.default_pad_mode = c.default_mode;
        config.controllers_offered = c.controllers;
        MirelLauncherCSettings s = host_settings();
        // The same source and mode go into the whole array, and the whole array is checked
        // afterwards, so the correction may not stop at the first player.
        for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++) {
            s.player_source[p] = c.source;
            s.pad_mode[p] = c.mode;
        }
        auto m = make_model(&s, &config);
        for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++)
            EXPECT_EQ(m->settings.pad_mode[p], c.expected) << c.name << ", player " << p + 1;
    }
}

// A stored value is corrected only where its row is offered; most "not offered" cases check that
// the host's value passes through unchanged. `adaptive_view` is the exception, being forced to 0
// when it is not offered.
TEST(LauncherModelInit, OfferedRowsKeptInRange) {
    struct Case {
        const char *name;
        // Edits a fresh configuration and settings record, so a case states only what differs from
        // the fixture's defaults.
        std::function<void(MirelLauncherCConfig &, MirelLauncherCSettings &)> setup;
        // Returns an int whatever the member's type, so float members are scaled by 100 and a pair
        // of flags is packed into decimal digits. The filter case expects 10: linear 1, sharp 0.
        std::function<int(const MirelLauncherCSettings &)> field;
        int expected;
    };
    // The frame rate has to be one the launcher lists: 165 is kept, while 100 becomes 0.
    auto interp = [](const MirelLauncherCSettings &s) { return s.interp_fps; };
    // An unlisted window width moves to a listed one, 1024 to 960, and 1600 is left as it is.
    auto width = [](const MirelLauncherCSettings &s) { return s.window_width; };
    // Dead zones move in steps of five and stay within 0 to 50: 37 becomes 35, 73 becomes 50 and
    // -5 becomes 0.
    auto dz0 = [](const MirelLauncherCSettings &s) { return s.deadzone_pct[0]; };
    // Read in a case where player 1 has 37 and player 2 has 0: player 2 ends at 35 too, the first
    // player's corrected value.
    auto dz1 = [](const MirelLauncherCSettings &s) { return s.deadzone_pct[1]; };
    // The mask has one bit per aspect: bit 0 for 4:3, bit 1 for 16:9, bit 2 for 21:9. A choice
    // that is not offered moves down to one that is, so with mask 5 (4:3 and 21:9) a stored 1
    // becomes 0, not 2. An empty mask turns the correction off and a stored 1 stays.
    auto aspect = [](const MirelLauncherCSettings &s) { return s.aspect; };
    // Two profile-dependent limits appear near the end of the table: `ws_cells` of 0 becomes 8 and
    // 30 becomes 16 on SEGA GENESIS, but 30 is kept on PlayStation. The gyro results, 1.0 and 4.0,
    // are exact in binary, so the cast to int after scaling cannot lose a unit.
    const Case cases[] = {
        {"interp 100", [](auto &, auto &s) { s.interp_fps = 100; }, interp, 0},
        {"interp 165", [](auto &, auto &s) { s.interp_fps = 165; }, interp, 165},
        {"interp 100 not offered", [](auto &c, auto &s) { s.interp_fps = 100, c.frame_interp_offered = 0; }, interp, 100},
        {"width 1024", [](auto &, auto &s) { s.window_width = 1024; }, width, 960},
        {"width 1024 not offered", [](auto &c, auto &s) { s.window_width = 1024, c.window_size_offered = 0; }, width,
         1024},
        {"width 1600", [](auto &, auto &s) { s.window_width = 1600; }, width, 1600},
        {"dead zone 37", [](auto &, auto &s) { s.deadzone_pct[0] = 37, s.deadzone_pct[1] = 0; }, dz0, 35},
        {"dead zone 37, player 2", [](auto &, auto &s) { s.deadzone_pct[0] = 37, s.deadzone_pct[1] = 0; }, dz1, 35},
        {"dead zone 73", [](auto &, auto &s) { s.deadzone_pct[0] = 73; }, dz0, 50},
        {"dead zone -5", [](auto &, auto &s) { s.deadzone_pct[0] = -5; }, dz0, 0},
        {"dead zone not offered", [](auto &c, auto &s) { s.deadzone_pct[0] = 37, c.deadzone_offered = 0; }, dz0, 37},
        {"renderer 5", [](auto &, auto &s) { s.renderer = 5; }, [](const auto &s) { return s.renderer; }, 1},
        {"supersampling 9", [](auto &, auto &s) { s.supersampling = 9; },
         [](const auto &s) { return s.supersampling; }, 4},
        {"screen kind 9", [](auto &, auto &s) { s.screen_kind = 9; }, [](const auto &s) { return s.screen_kind; }, 3},
        {"texture filter 3", [](auto &, auto &s) { s.texture_filter = 3; },
         [](const auto &s) { return s.texture_filter; }, 1},
        {"aspect 1, 4:3 only", [](auto &, auto &s) { s.aspect = 1; }, aspect, 0},
        {"aspect 2, 16:9 offered", [](auto &c, auto &s) { s.aspect = 2, c.aspect_mask = 3; }, aspect, 1},
        {"aspect 5, all offered", [](auto &c, auto &s) { s.aspect = 5, c.aspect_mask = 7; }, aspect, 2},
        {"aspect 1, 21:9 offered", [](auto &c, auto &s) { s.aspect = 1, c.aspect_mask = 5; }, aspect, 0},
        {"aspect -2", [](auto &c, auto &s) { s.aspect = -2, c.aspect_mask = 7; }, aspect, 0},
        {"aspect 1, no mask", [](auto &c, auto &s) { s.aspect = 1, c.aspect_mask = 0; }, aspect, 1},
        {"adaptive not offered", [](auto &, auto &s) { s.adaptive_view = 1; },
         [](const auto &s) { return s.adaptive_view; }, 0},
        {"card switched off stays off", [](auto &, auto &s) { s.memcard_enabled[1] = 0; },
         [](const auto &s) { return s.memcard_enabled[1]; }, 0},
        {"sharp filter loses to linear",
         [](auto &c, auto &s) { c.sharp_filter_offered = 1, s.linear_filter = 3, s.sharp_filter = 1; },
         [](const auto &s) { return s.linear_filter * 10 + s.sharp_filter; }, 10},
        {"gyro 0", [](auto &c, auto &s) { c.gyro_offered = 1, s.gyro_sensitivity = 0; },
         [](const auto &s) { return (int)(s.gyro_sensitivity * 100); }, 100},
        {"gyro 9", [](auto &c, auto &s) { c.gyro_offered = 1, s.gyro_sensitivity = 9; },
         [](const auto &s) { return (int)(s.gyro_sensitivity * 100); }, 400},
        {"ws cells 0 (genesis)", [](auto &c, auto &s) { c.system_name = "SEGA GENESIS", s.ws_cells = 0; },
         [](const auto &s) { return s.ws_cells; }, 8},
        {"ws cells 30 (genesis)", [](auto &c, auto &s) { c.system_name = "SEGA GENESIS", s.ws_cells = 30; },
         [](const auto &s) { return s.ws_cells; }, 16},
        {"ws cells on psx untouched", [](auto &, auto &s) { s.ws_cells = 30; },
         [](const auto &s) { return s.ws_cells; }, 30},
    };
    for (const Case &c : cases) {
        MirelLauncherCConfig config = psx_config();
        MirelLauncherCSettings s = host_settings();
        // Has to run before the model is built, because the corrections happen during creation and
        // later edits to these records would not be corrected.
        c.setup(config, s);
        auto m = make_model(&s, &config);
        EXPECT_EQ(c.field(m->settings), c.expected) << c.name;
    }
}

// When a host supplies its own lists, stored indices are limited by the list lengths. The test
// also covers the mouse range, the wiping of the netplay session and the copy back to the host.
TEST(LauncherModelInit, ListsMouseAndSessionAtStart) {
    static const char *const k_modes[] = {"Wide", "Tall", "Square"};
    static const char *const k_langs[] = {"English", "Deutsch"};
    MirelLauncherCConfig config = psx_config();
    // With view mode names present, `aspect` is an index into this list, so its upper limit is the
    // last entry.
    config.view_mode_names = k_modes;
    config.view_mode_count = 3;
    config.language_names = k_langs;
    config.language_count = 2;
    config.mouse_offered = 1;
    config.renderer_names = nullptr;
    config.renderer_count = 4;  // no list: counts as none
    MirelLauncherCSettings s = host_settings();
    // Both indices lie past their lists and land on the last entry: 7 of three names becomes 2,
    // and 9 of two languages becomes 1.
    s.aspect = 7;
    s.language = 9;
    // Lower end of the mouse range: zero comes out as 0.06, so the pointer can still move.
    s.mouse_sensitivity = 0;
    // Non-zero marks in two separate places of the session, so a start that cleared only the flag
    // would be noticed.
    s.netplay_session.active = 1;
    s.netplay_session.host_data[0] = 0x55;
    auto m = make_model(&s, &config);
    EXPECT_EQ(m->settings.aspect, 2);
    EXPECT_EQ(m->settings.language, 1);
    EXPECT_EQ(m->renderer_count, 0);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.mouse_enabled, 1);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.06f);
    EXPECT_EQ(m->settings.mouse_invert_y, 1);
    EXPECT_EQ(m->settings.mouse_bind[1], 2);
    EXPECT_EQ(m->settings.mouse_bind[2], -1);
    EXPECT_EQ(m->settings.netplay_session.active, 0) << "the session record is zeroed at every start";
    EXPECT_EQ(m->settings.netplay_session.host_data[0], 0);

    // Upper end of the range: 0.9 comes back as 0.5. The rest of the settings stay as before.
    s.mouse_sensitivity = 0.9f;
    m = make_model(&s, &config);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);

    // Left uninitialised on purpose of the check: the commit has to fill the entire record for the
    // byte comparison below to match.
    MirelLauncherCSettings out;
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0);
    // Nothing to compare here; a null destination simply has to be accepted without a crash.
    launcher_model_commit(m.get(), nullptr);
}

namespace {

// The inspect callbacks take no user pointer, so what they were asked is recorded at file scope. A
// test must assign a fresh record before counting, or calls from an earlier model add up.
struct InspectSeen {
    int card_calls = 0, tpak_calls = 0;
    std::string last_save;
} s_inspect;

// Counts the call before deciding to fail, so a refused path still counts as asked. On success it
// marks blocks 0 and 14 with different non-zero values, 1 and 9, because the model keeps only used
// or unused: bits 0 and 14 make 0x4001.
int fake_card_inspect(const char *path, MirelLauncherCMemcard *out) {
    s_inspect.card_calls++;
    if (std::string(path).find("unreadable") != std::string::npos) return 0;
    out->formatted = 1;
    out->block_used[0] = 1;
    out->block_used[14] = 9;
    return 1;
}

// Stores a null save as a visible word, since building a std::string from null is undefined and
// the test must tell null from an empty path. The byte is slot plus one, so even slot 0 would
// leave a trace.
int fake_tpak_inspect(const char *, const char *save, MirelLauncherCTpakInfo *info, int slot) {
    s_inspect.tpak_calls++;
    s_inspect.last_save = save ? save : "(null)";
    info->bytes[0] = (u8)(slot + 1);
    return 1;
}

}  // namespace

// Creating the model queries the host once per filled card path and per Transfer Pak slot with a
// cartridge. The results are kept in the model, and a failed answer leaves its slot marked as
// uninspected.
TEST(LauncherModelInit, CardsAndTransferPaksInspectedAtStart) {
    s_inspect = InspectSeen{};
    MirelLauncherCConfig config = psx_config();
    config.memcard_inspect = fake_card_inspect;
    // More slots than the model holds; the count is cut to 4.
    config.tpak_slots = 9;
    config.tpak_inspect = fake_tpak_inspect;
    MirelLauncherCSettings s = host_settings();
    // Two card paths give two calls, one of them refused. The only cartridge is in slot 2, so its
    // info byte must be 3, which proves that the slot number is passed through.
    launcher_copy_text(s.memcard_path[0], "/cards/card1.mcd");
    launcher_copy_text(s.memcard_path[1], "/cards/unreadable.mcd");
    launcher_copy_text(s.tpak_rom[2], "/carts/a.gb");
    auto m = make_model(&s, &config);
    EXPECT_EQ(s_inspect.card_calls, 2);
    EXPECT_EQ(m->memcard_blocks[0], 0x4001) << "blocks 0 and 14 in use";
    EXPECT_EQ(m->memcard_formatted[0], 1);
    EXPECT_EQ(m->memcard_inspected[0], 1);
    EXPECT_EQ(m->memcard_inspected[1], 0) << "an unanswered inspect leaves the slot uninspected";
    EXPECT_EQ(m->tpak_slots, 4);
    EXPECT_EQ(s_inspect.tpak_calls, 1) << "only slots with a cartridge are asked";
    EXPECT_EQ(s_inspect.last_save, "(null)");
    EXPECT_EQ(m->tpak_info_valid[2], 1);
    EXPECT_EQ(m->tpak_info[2].bytes[0], 3);

    // Only the unreadable card still has a path, so one call is left. Without the reset on the
    // next line the counter would go on from 2.
    s.memcard_path[0][0] = '\0';
    s_inspect = InspectSeen{};
    m = make_model(&s, &config);
    EXPECT_EQ(s_inspect.card_calls, 1) << "an empty card path is not asked about";
}

// Two kinds of blank matter here. "(unbound)" marks an input that exists but has no binding, while
// an empty string marks one that was never seeded. Player 1 gets keyboard defaults for the first
// twelve inputs; the remaining keys, player 2's keys and both players' pads start unbound.
TEST(LauncherModelInit, DisplaySeedsOfTheProfile) {
    MirelLauncherCConfig config = psx_config();
    auto m = make_model(nullptr, &config);
    for (int i = 0; i < 12; i++) EXPECT_STREQ(m->key_labels[0][i], kP1Defaults[i]) << i;
    for (int i = 12; i < 24; i++) EXPECT_STREQ(m->key_labels[0][i], "(unbound)") << i;
    for (int i = 0; i < 24; i++) {
        EXPECT_STREQ(m->key_labels[1][i], "(unbound)") << i;
        EXPECT_STREQ(m->pad_labels[0][i], "(unbound)") << i;
        EXPECT_STREQ(m->pad_labels[1][i], "(unbound)") << i;
    }
    EXPECT_STREQ(m->key_labels[2][0], "") << "players 3 and up are not seeded";
    EXPECT_STREQ(m->hotkey_texts[0], "");

    // Seeding stops at the profile's button count: index 7 is the last Game Boy input and keeps
    // its default, and index 8 stays empty although the PlayStation profile fills it.
    config.system_name = "GAME BOY";
    m = make_model(nullptr, &config);
    EXPECT_STREQ(m->key_labels[0][7], kP1Defaults[7]);
    EXPECT_STREQ(m->key_labels[0][8], "") << "the Game Boy has eight inputs";
    EXPECT_STREQ(m->key_labels[1][7], "(unbound)");
}

namespace {

// Plain functions for the configuration's toolchain probe, which takes no arguments; non-zero
// means present.
int toolchain_there() { return 1; }
int toolchain_missing() { return 0; }

}  // namespace

// The wizard opens when the disc is absent or empty, when there is no BIOS path, or when it is
// forced. The toolchain never opens it: with disc and BIOS in place it stays closed although the
// toolchain is missing, and its step counts as done. Once the wizard is open, a missing toolchain
// leaves that step to do.
TEST(LauncherModelInit, SetupWizardOpensWhenSomethingIsMissing) {
    const std::string dir = test_scratch_dir();
    // The empty file exists on disk, so it separates a check for content from a mere check for
    // existence.
    const std::string disc = dir + "/game.cue", bios = dir + "/bios.bin", empty = dir + "/empty.cue";
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    write_text(bios, std::string(512, 'b'));
    write_text(empty, "");
    struct Case {
        const char *name;
        const char *rom, *bios;
        int force, toolchain_offered;
        // May be null. If a toolchain is offered without a probe, it counts as missing: ready 0
        // and step 0.
        int (*present)();
        int open, ready, step_done;
    };
    // The table keeps raw pointers into the path strings above, which must therefore stay alive
    // and unmodified until the loop is done.
    const Case cases[] = {
        {"all there", disc.c_str(), bios.c_str(), 0, 0, nullptr, 0, 1, 1},
        {"no disc", nullptr, bios.c_str(), 0, 0, nullptr, 1, 1, 1},
        {"disc missing", "/nonexistent/game.cue", bios.c_str(), 0, 0, nullptr, 1, 1, 1},
        {"disc empty", empty.c_str(), bios.c_str(), 0, 0, nullptr, 1, 1, 1},
        {"no BIOS", disc.c_str(), "", 0, 0, nullptr, 1, 1, 1},
        {"forced", disc.c_str(), bios.c_str(), 1, 0, nullptr, 1, 1, 1},
        {"open, toolchain there", nullptr, bios.c_str(), 0, 1, toolchain_there, 1, 1, 1},
        {"open, toolchain missing", nullptr, bios.c_str(), 0, 1, toolchain_missing, 1, 0, 0},
        {"open, no probe", nullptr, bios.c_str(), 0, 1, nullptr, 1, 0, 0},
        {"closed, toolchain not probed", disc.c_str(), bios.c_str(), 0, 1, toolchain_missing, 0, 0, 1},
    };
    for (const Case &c : cases) {
        MirelLauncherCConfig config = psx_config();
        config.force_setup = c.force;
        config.toolchain_offered = c.toolchain_offered;
        config.toolchain_present = c.present;
        MirelLauncherCSettings s = host_settings();
        // Bounded copy into the fixed array, always terminated; the empty string of the "no BIOS"
        // row clears the fixture's path.
        std::snprintf(s.bios_path, sizeof s.bios_path, "%s", c.bios);
        auto m = make_model(&s, &config, c.rom);
        EXPECT_EQ(m->setup_open, c.open) << c.name;
        EXPECT_EQ(m->toolchain_ready, c.ready) << c.name;
        EXPECT_EQ(m->toolchain_step_done, c.step_done) << c.name;
        // Minus one means that no job is running, and it holds whether or not the wizard opens.
        // The value is exact in a float, so plain equality is enough.
        EXPECT_EQ(m->job_progress, -1.0f) << c.name;
        EXPECT_EQ(m->toolchain_auto_download, 1) << c.name;
    }
}

namespace {

// Reached through the callbacks' user pointer. Living at file scope, it can be changed between two
// models without rebuilding the callback table.
struct FakeNetplay {
    const char *name = "Ada";
    int in_lobby = 1;
} s_fake_np;

// Casts the user pointer back, so the table's `user_data` must point to a FakeNetplay.
const char *np_player_name(void *ud) { return static_cast<FakeNetplay *>(ud)->name; }
const char *np_lobby_url(void *) { return "lobby.example:9000"; }
int np_in_lobby(void *ud) { return static_cast<FakeNetplay *>(ud)->in_lobby; }

}  // namespace

// Builds three models in turn: one without netplay, one that starts in a lobby with a join
// address, and one that is no longer in a lobby. Autostart needs the lobby callback to say yes;
// the setting alone leaves the dashboard showing.
TEST(LauncherModelInit, NetplayViewDefaultsAndAutostart) {
    MirelLauncherCConfig config = psx_config();
    // A single player is below the smallest lobby, so the proposed host size is raised to 2.
    config.max_players = 1;
    auto m = make_model(nullptr, &config);
    EXPECT_EQ(m->netplay_enabled, 0);
    EXPECT_STREQ(m->np_host_port, "7777");
    EXPECT_STREQ(m->np_advertised_ip, "Detecting...");
    EXPECT_STREQ(m->np_join_host, "127.0.0.1");
    EXPECT_STREQ(m->np_join_port, "7777");
    EXPECT_EQ(m->np_selected, -1);
    EXPECT_EQ(m->np_input_delay, 2);
    EXPECT_EQ(m->np_host_size, 2) << "max_players clamped to 2..8";
    EXPECT_STREQ(m->np_host_name, "");
    EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD);

    s_fake_np = FakeNetplay{};
    MirelLauncherCNetplayCallbacks np;
    // Entries not filled in below have to be null rather than stack garbage, since the model can
    // only tell a missing callback by its null pointer.
    std::memset(&np, 0, sizeof np);
    np.user_data = &s_fake_np;
    np.get_player_name = np_player_name;
    np.get_lobby_url = np_lobby_url;
    np.in_lobby = np_in_lobby;
    config.netplay = &np;
    config.netplay_offered = 1;
    config.netplay_autostart = 1;
    // A join address marks the session as direct and is shown as the LAN endpoint, unchanged and
    // with its port.
    config.netplay_join_address = "10.0.0.2:7777";
    m = make_model(nullptr, &config);
    EXPECT_EQ(m->netplay_enabled, 1);
    EXPECT_STREQ(m->settings.player_name, "Ada");
    EXPECT_STREQ(m->np_name_edit, "Ada");
    EXPECT_STREQ(m->np_host_name, "Ada's Lobby");
    EXPECT_STREQ(m->np_lobby_url, "lobby.example:9000");
    EXPECT_EQ(m->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(m->np_listed, 1);
    EXPECT_STREQ(m->np_lan_endpoint, "10.0.0.2:7777");
    EXPECT_EQ(m->np_direct, 1);

    // An out-of-range view is dropped rather than clamped, so the current view stays. The valid
    // change that follows also clears `np_listed`.
    launcher_model_set_view(m.get(), 9);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_NETPLAY) << "views above 4 are ignored";
    launcher_model_set_view(m.get(), LAUNCHER_VIEW_SETTINGS);
    EXPECT_EQ(m->np_listed, 0) << "leaving the netplay view asks for a fresh list next time";

    // The second table entry is untouched; the model sees the change because `user_data` still
    // points to this object. Autostart remains set in the configuration.
    s_fake_np.in_lobby = 0;
    config.netplay_join_address = nullptr;
    m = make_model(nullptr, &config);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD) << "not in a lobby: no autostart";
}

// Opening the controller view clamps the player index at both ends, 11 to 7 and -2 to 0, instead
// of refusing it. The name lookups are tested at the last valid index and one past it, where they
// return "?" rather than read beyond their tables.
TEST(LauncherModelInit, ConfigViewAndNames) {
    auto m = make_model(nullptr, nullptr);
    launcher_model_open_config(m.get(), 11);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_CONTROLLER);
    EXPECT_EQ(m->current_player, 7);
    launcher_model_open_config(m.get(), -2);
    EXPECT_EQ(m->current_player, 0);
    EXPECT_STREQ(launcher_view_name(4), "Mods");
    EXPECT_STREQ(launcher_view_name(5), "?");
    EXPECT_STREQ(launcher_hotkey_name(13), "Resume live solar");
    EXPECT_STREQ(launcher_hotkey_name(14), "?");
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_STREQ(launcher_button_name(12), "?");
}

// The PlayStation profile is expected at index 0 of the table. Its fixed values are checked first,
// then rules that hold for the whole table.
TEST(LauncherProfiles, PlayStationRow) {
    const LauncherSystemProfile &p = k_launcher_profiles[0];
    EXPECT_STREQ(p.id, "psx");
    EXPECT_EQ(p.button_count, 24);
    EXPECT_STREQ(p.pad_buttons[6].name, "Cross");
    EXPECT_STREQ(p.pad_buttons[23].name, "R-Stick Right");
    EXPECT_EQ(p.player_limit, 5);
    EXPECT_EQ(p.media_kind, 1);
    // Bits 0, 1, 2, 4, 7, 8, 9 and 10 are set, one for each hotkey this profile shows.
    EXPECT_EQ(p.hotkey_mask, 0x797);
    EXPECT_STREQ(p.file_description, "PlayStation disc (.cue preferred; .iso/.bin/.img/.pbp/.chd)");
    for (int i = 0; i < p.file_pattern_count; i++) EXPECT_STRNE(p.file_patterns[i], "*.car");
    // Rules for a new profile: a null-terminated panel list with at least two entries, no more
    // buttons than LAUNCHER_INPUTS, and button indices equal to their positions, so that an index
    // can address the label arrays directly.
    for (const LauncherSystemProfile &row : k_launcher_profiles) {
        int n = 0;
        while (row.dashboard_panels[n]) n++;
        EXPECT_GE(n, 2) << row.id;
        EXPECT_LE(row.button_count, LAUNCHER_INPUTS) << row.id;
        for (int i = 0; i < row.button_count; i++) EXPECT_EQ(row.pad_buttons[i].index, i) << row.id;
    }
}

// Ids are matched without regard to case, and unknown, empty or null ids get the same palette as
// snes. "gbz" takes the gb colours, so the start of the id is enough there, yet "gba" and "GBC"
// keep their own, so the longer ids must win over gb. "n6" is too short for n64 and falls back.
TEST(LauncherTheme, FamilyRows) {
    struct Case {
        const char *id;
        float bg_r, bg_g, bg_b;
        int scanlines;
    };
    const Case cases[] = {
        {"psx", .039f, .047f, .078f, 0},   {"Psx", .039f, .047f, .078f, 0},   {"PX", .039f, .051f, .086f, 1},
        {nullptr, .039f, .051f, .086f, 1}, {"", .039f, .051f, .086f, 1},      {"gba", .047f, .043f, .090f, 0},
        {"GBC", .055f, .039f, .063f, 0},   {"gb", .043f, .055f, .031f, 0},    {"gbz", .043f, .055f, .031f, 0},
        {"genesis", .035f, .047f, .075f, 1}, {"n64", .075f, .078f, .086f, 0}, {"n6", .039f, .051f, .086f, 1},
        {"nes", .051f, .055f, .063f, 1},   {"nds", .035f, .043f, .055f, 0},   {"snes", .039f, .051f, .086f, 1},
    };
    // The last four checks do not depend on the family. The scanline colour keeps its alpha of
    // 0.18 even where `scanlines` is 0.
    for (const Case &c : cases) {
        const LauncherTheme t = launcher_theme_for_system(c.id);
        const char *name = c.id ? c.id : "(null)";
        EXPECT_FLOAT_EQ(t.background.r, c.bg_r) << name;
        EXPECT_FLOAT_EQ(t.background.g, c.bg_g) << name;
        EXPECT_FLOAT_EQ(t.background.b, c.bg_b) << name;
        EXPECT_FLOAT_EQ(t.background.a, 1.0f) << name;
        EXPECT_EQ(t.scanlines, c.scanlines) << name;
        EXPECT_FLOAT_EQ(t.ok.g, 0.89f) << name;
        EXPECT_FLOAT_EQ(t.scanline.a, 0.18f) << name;
        EXPECT_FLOAT_EQ(t.row_height, 44.0f) << name;
        EXPECT_FLOAT_EQ(t.focus_ring_width, 2.5f) << name;
    }
    const LauncherTheme ps = launcher_theme_for_system("psx");
    EXPECT_FLOAT_EQ(ps.accent.b, 1.0f);
    EXPECT_FLOAT_EQ(ps.text_dim.r, .494f);
    EXPECT_FLOAT_EQ(launcher_theme_for_system("nds").on_accent_text.r, .020f);
}

// Shows what a finished run hands back. Quitting, or ending while still running, returns CLOSED
// and leaves the host's settings and buffer alone. Launch and relaunch commit the settings, write
// the disc path and, for a relaunch, keep the executable path for a later query.
TEST(LauncherEntry, FinishOfARun) {
    MirelLauncherCConfig config = psx_config();
    MirelLauncherCSettings host = host_settings();
    auto m = make_model(&host, &config);
    // Differs from the fixture's 100, so the volume read back tells whether the settings were
    // committed.
    m->settings.volume = 40;

    struct Case {
        const char *name;
        int result;
        const char *model_rom, *host_rom, *relaunch;
        size_t out_size;
        int expected;
        const char *out;  // null: untouched
        int volume;
        int relaunch_kept;
    };
    // The path comes from the model, then from the host, then is empty. "/d/game.cue" needs 12
    // bytes with its terminator, so a buffer of 8 receives an empty string instead of a cut path.
    // With size 0 nothing is written, but the launch still counts and the settings are still
    // committed.
    const Case cases[] = {
        {"quit", LAUNCHER_MODEL_QUIT, "/d/game.cue", "/h.cue", "", 64, LAUNCHER_RESULT_CLOSED, nullptr, 100, 0},
        {"still running", LAUNCHER_MODEL_RUNNING, "", "/h.cue", "", 64, LAUNCHER_RESULT_CLOSED, nullptr, 100, 0},
        {"launch", LAUNCHER_MODEL_LAUNCH, "/d/game.cue", "/h.cue", "", 64, LAUNCHER_RESULT_LAUNCH, "/d/game.cue", 40,
         0},
        {"launch, host path", LAUNCHER_MODEL_LAUNCH, "", "/h.cue", "", 64, LAUNCHER_RESULT_LAUNCH, "/h.cue", 40, 0},
        {"launch, no path", LAUNCHER_MODEL_LAUNCH, "", nullptr, "", 64, LAUNCHER_RESULT_LAUNCH, "", 40, 0},
        {"launch, size 0", LAUNCHER_MODEL_LAUNCH, "/d/game.cue", nullptr, "", 0, LAUNCHER_RESULT_LAUNCH, nullptr, 40,
         0},
        {"launch, no room", LAUNCHER_MODEL_LAUNCH, "/d/game.cue", nullptr, "", 8, LAUNCHER_RESULT_LAUNCH, "", 40, 0},
        {"relaunch", LAUNCHER_MODEL_RELAUNCH, "", nullptr, "/b/game", 64, LAUNCHER_RESULT_RELAUNCH, "", 40, 1},
        {"relaunch, no exe", LAUNCHER_MODEL_RELAUNCH, "", nullptr, "", 64, LAUNCHER_RESULT_RELAUNCH, "", 40, 0},
    };
    for (const Case &c : cases) {
        // The kept path lives outside the model and outlasts a run, so one case's "/b/game" could
        // otherwise show up in the next.
        mirel_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);  // forgets the kept exe
        launcher_copy_text(m->rom_path, c.model_rom);
        launcher_copy_text(m->relaunch_exe, c.relaunch);
        MirelLauncherCSettings back = host_settings();
        char out[64];
        // Fills the buffer without a terminator, which is why the untouched branch looks at one
        // character instead of comparing strings.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(launcher_entry_finish(m.get(), c.result, &back, c.host_rom, out, c.out_size), c.expected) << c.name;
        EXPECT_EQ(back.volume, c.volume) << c.name;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.name;
        } else {
            EXPECT_EQ(out[0], '#') << c.name << ": untouched";
        }
        char exe[64] = "x";
        EXPECT_EQ(mirel_launcher_relaunch_exe(exe, sizeof exe), c.relaunch_kept) << c.name;
        if (c.relaunch_kept) {
            EXPECT_STREQ(exe, c.relaunch) << c.name;
        }
    }
    char tiny[4];
    EXPECT_EQ(mirel_launcher_relaunch_exe(tiny, sizeof tiny), 0) << "a cut executable path is never given";
    EXPECT_EQ(mirel_launcher_relaunch_exe(nullptr, 8), 0);
}

// When no window can be shown, the caller must be able to carry on as if the launcher had not been
// called: settings and path buffer stay byte for byte the same, and the result says why.
TEST(LauncherEntry, StandInWindowChangesNothing) {
    MirelLauncherCConfig config = psx_config();
    MirelLauncherCSettings s = host_settings();
    const MirelLauncherCSettings before = s;
    char out[32] = "unchanged";
    EXPECT_EQ(mirel_launcher_run_window("T", &s, &config, nullptr, "/d.cue", out, sizeof out),
              LAUNCHER_RESULT_NO_WINDOW);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_STREQ(out, "unchanged");
    // Any non-zero value is stored as 1. The flag is shared by the whole process, so the test ends
    // by putting it back to 0.
    mirel_launcher_set_preserve_sdl(5);
    EXPECT_EQ(launcher_entry_preserve_sdl(), 1);
    mirel_launcher_set_preserve_sdl(0);
    EXPECT_EQ(launcher_entry_preserve_sdl(), 0);
}
