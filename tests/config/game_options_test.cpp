// game_options.toml and the persisted option values: the reader's checks, the
// values file read at arming (CRLF, spaces, format version, ranges) and written at
// exit (nothing on a first run with every value 0), the store look-up and the
// debug report.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "config/game_options.h"
#include "config_fixture.h"
#include "core/memory.h"
#include "support/guest_fixture.h"

using namespace TolvaneV4;

namespace {

const char k_comment[] = "# Persistent game options (issue #5). Written by the runtime on exit.\n";

struct Armed {
    fs::path values;
};

// One option "volume" (1 byte at 0x80010000, range given or open) and one
// "speed" (2 bytes at 0x80010010), with the values file holding text (or absent).
Armed arm(const fs::path &dir, const char *text, bool ranged = false) {
    const fs::path values = dir / "SLUS_000.01.options";
    if (text) write_text(values.string(), text);
    const u32 addrs[] = {0x80010000u, 0x80010010u};
    const u8 sizes[] = {1, 2};
    const char *names[] = {"volume", "speed"};
    const i32 mins[] = {0, INT32_MIN};
    const i32 maxs[] = {10, INT32_MAX};
    game_options_configure(values.string().c_str(), addrs, sizes, names, ranged ? mins : nullptr,
                           ranged ? maxs : nullptr, 2);
    return {values};
}

std::string debug_json() {
    char buf[4096];
    game_options_debug_json(buf, sizeof buf);
    return buf;
}

class GameOptions : public testing::Test {
protected:
    void SetUp() override {
        test_machine_reset();
        game_options_reset_for_tests();
    }
};

}  // namespace

TEST(GameOptionsFile, Reader) {
    const fs::path dir = config_project_dir();
    EXPECT_TRUE(load_game_options(dir / "game_options.toml").empty());  // no file
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(write_config(dir, "game_options.toml", "[other]\nx = 1\n")).empty());

    const std::vector<GameOption> opts = load_game_options(write_config(dir, "game_options.toml", R"(
[[option]]
name = "volume"
addr = "0x800A0000"
size = 1
init_store_pc = "80012340"
max = 10

[[option]]
name = "speed"
addr = "800A0002"
size = 2
min = 5

[[option]]
name = "wide"
addr = "800A0004"
size = 2
min = -3000000000
max = 3000000000
)"));
    ASSERT_EQ(opts.size(), 3u);
    EXPECT_EQ(opts[0].name, "volume");
    EXPECT_EQ(opts[0].addr, 0x800A0000u);
    EXPECT_EQ(opts[0].size, 1u);
    EXPECT_EQ(opts[0].init_store_pc, 0x80012340u);
    EXPECT_TRUE(opts[0].has_range);
    EXPECT_EQ(opts[0].min, 0);
    EXPECT_EQ(opts[0].max, 10);
    EXPECT_FALSE(opts[1].has_range);  // a min without a max gives no range
    EXPECT_EQ(opts[1].init_store_pc, 0u);
    EXPECT_EQ(opts[2].min, -3000000000ll);
    EXPECT_EQ(opts[2].max, 3000000000ll);

    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"[[option]]\nname = \"volume\"\naddr = \"1\"\nsize = 3\n", "game_options [[option]] 'volume' size must be 1 or 2: 3"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 4294967298\n", ""},  // low 32 bits: 2
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = -1\n", "game_options [[option]] 'v' size must be 1 or 2: -1"},
        {"[[option]]\nname = \"v\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'v' addr': expected hex string, got 'zz' (stoul)"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"\"\n",
         "config field 'game_options 'v' init_store_pc': expected hex string, got '' (stoul)"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\nmin = 5\nmax = 4\n", "game_options 'v' max (4) < min (5)"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\nmax = -1\n", "game_options 'v' max (-1) < min (0)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(thrown_text([&] { load_game_options(write_config(dir, "game_options.toml", c.text)); }), c.message)
            << c.text;
    // The TOML library's own errors pass through.
    EXPECT_THROW(load_game_options(write_config(dir, "game_options.toml", "[[option]]\naddr = \"1\"\nsize = 1\n")),
                 std::out_of_range);
    EXPECT_THROW(load_game_options(write_config(dir, "game_options.toml", "option = 1\n")), std::exception);
    EXPECT_THROW(load_game_options(write_config(dir, "game_options.toml", "[[option]\n")), std::exception);
}

TEST_F(GameOptions, ValuesFileLines) {
    const fs::path dir = test_scratch_dir();
    struct Case {
        const char *text;
        bool loaded;
        u32 value;
    };
    const Case cases[] = {
        {"volume=0x10\n", true, 16},
        {"volume=16\r\n", true, 16},         // CR LF still converts
        {"volume=010\n", true, 8},           // base 0: a leading zero is octal
        {"volume=7 trailing\n", true, 7},
        {"volume = 16\n", false, 0},         // "volume " is not the key
        {"Volume=16\n", false, 0},
        {"volume16\n", false, 0},
        {"#volume=16\n", false, 0},
        {"\r\nvolume=3\n", true, 3},
        {"volume=1\nvolume=2\n", true, 2},   // a later line overwrites
        {"other=5\nvolume=4", true, 4},      // no final line end
        {"format_version=1\nvolume=9\n", true, 9},
        {"format_version=0\nvolume=9\n", true, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        game_options_reset_for_tests();
        arm(dir, c.text);
        EXPECT_EQ(psx_game_option_store(0x80010000u, 0xABCDu), c.loaded ? c.value : 0xABCDu);
    }
}

TEST_F(GameOptions, NewerFormatLoadsNothingAndIsRewritten) {
    const fs::path dir = test_scratch_dir();
    const Armed a = arm(dir, "# comment\nvolume=3\nformat_version=2\nspeed=7\n");
    EXPECT_EQ(psx_game_option_store(0x80010000u, 99), 99u);
    EXPECT_EQ(psx_game_option_store(0x80010010u, 99), 99u);
    const std::string json = debug_json();
    EXPECT_NE(json.find("\"version_rejected\":1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"matched\":0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"have_file\":0"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"valid\":1"), std::string::npos) << json;  // not even the line before the version

    // At exit the file becomes format 1 when an option is non-zero in RAM.
    psx_write_byte(0x80010000u, 5);
    game_options_save_now();
    EXPECT_EQ(read_all(a.values), std::string(k_comment) + "format_version=1\nvolume=5\nspeed=0\n");
}

TEST_F(GameOptions, RangeRejection) {
    const fs::path dir = test_scratch_dir();
    arm(dir, "volume=11\nspeed=-40000\n", true);
    EXPECT_EQ(psx_game_option_store(0x80010000u, 42), 42u);  // 11 is above 10
    EXPECT_EQ(psx_game_option_store(0x80010010u, 42), (u32)-40000);  // open range
    const std::string json = debug_json();
    EXPECT_NE(json.find("\"rejected\":1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"matched\":1"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\":\"volume\",\"addr\":\"0x80010000\",\"size\":1,\"min\":0,\"max\":10,\"loaded\":0,"
                        "\"valid\":0,\"cur\":0}"),
              std::string::npos)
        << json;

    // Values beyond 32 bits saturate before the range test.
    game_options_reset_for_tests();
    arm(dir, "speed=99999999999\n");
    EXPECT_EQ(psx_game_option_store(0x80010010u, 0), (u32)INT32_MAX);
}

TEST_F(GameOptions, ArmingClampsWideRanges) {
    // A range beyond 32 bits is clamped to the i32 limits: truncating 4294967306
    // would give a maximum of 10 and refuse the stored 100.
    const fs::path dir = test_scratch_dir();
    const fs::path values = dir / "game.options";
    write_text(values.string(), "wide=100\nneg=-5\n");
    GameOption wide{"wide", 0x80010000u, 1, 0, true, 0, 4294967306ll};
    GameOption neg{"neg", 0x80010004u, 1, 0, true, -4294967296ll * 3, -1};  // truncation would give a minimum of 0
    EXPECT_EQ(game_options_arm(values, {wide, neg}), 2);
    EXPECT_EQ(psx_game_option_store(0x80010000u, 0), 100u);
    EXPECT_EQ(psx_game_option_store(0x80010004u, 0), (u32)-5);
    const std::string json = debug_json();
    EXPECT_NE(json.find("\"min\":0,\"max\":2147483647"), std::string::npos) << json;
    EXPECT_NE(json.find("\"min\":-2147483648,\"max\":-1"), std::string::npos) << json;

    // Options without a range are open on both sides; none at all leaves it disarmed.
    game_options_reset_for_tests();
    GameOption open{"open", 0x80010000u, 2, 0, false, 0, 0};
    game_options_arm(values, {open});
    EXPECT_NE(debug_json().find("\"min\":-2147483648,\"max\":2147483647"), std::string::npos);
    EXPECT_EQ(game_options_arm(values, {}), 0);
    EXPECT_NE(debug_json().find("\"count\":0"), std::string::npos);
}

TEST_F(GameOptions, FirstRunWritesNothingUntilAValueIsSet) {
    const fs::path dir = test_scratch_dir();
    const Armed a = arm(dir, nullptr);
    EXPECT_NE(debug_json().find("\"fopen\":0"), std::string::npos);
    game_options_save_now();
    EXPECT_FALSE(fs::exists(a.values));  // every option 0 in RAM

    // A two-byte option is little-endian: 0x34 then 0x12 is 4660.
    psx_write_byte(0x80010010u, 0x34);
    psx_write_byte(0x80010011u, 0x12);
    game_options_save_now();
    EXPECT_EQ(read_all(a.values), std::string(k_comment) + "format_version=1\nvolume=0\nspeed=4660\n");

    // Next run: the file gave valid values, so it is rewritten at exit, zeros included.
    test_machine_reset();
    game_options_reset_for_tests();
    arm(dir, nullptr);
    EXPECT_EQ(psx_game_option_store(0x00010010u, 1), 4660u);  // KUSEG finds the KSEG0 option
    EXPECT_EQ(psx_game_option_store(0xA0010010u, 1), 4660u);
    EXPECT_EQ(psx_game_option_store(0x80010020u, 1), 1u);     // no option there
    game_options_save_now();
    EXPECT_EQ(read_all(a.values), std::string(k_comment) + "format_version=1\nvolume=0\nspeed=0\n");
    // Only the one file, no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(GameOptions, DisarmedDoesNothing) {
    const fs::path dir = test_scratch_dir();
    psx_write_byte(0x80010000u, 1);
    game_options_configure((dir / "x.options").string().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    game_options_save_now();
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3);
    game_options_save_now();
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(psx_game_option_store(0x80010000u, 7), 7u);
}

TEST_F(GameOptions, AtMostThirtyTwoOptions) {
    const fs::path dir = test_scratch_dir();
    const fs::path values = dir / "many.options";
    std::vector<GameOption> opts;
    std::string file;
    for (int i = 0; i < 40; i++) {
        opts.push_back(GameOption{"opt" + std::to_string(i), 0x80010000u + (u32)i, 1, 0, false, 0, 0});
        file += "opt" + std::to_string(i) + "=" + std::to_string(i + 1) + "\n";
    }
    write_text(values.string(), file);
    game_options_arm(values, opts);
    EXPECT_EQ(psx_game_option_store(0x8001001Fu, 0), 32u);
    EXPECT_EQ(psx_game_option_store(0x80010020u, 0), 0u);  // the 33rd is not armed
    EXPECT_NE(debug_json().find("\"count\":32,"), std::string::npos);
    EXPECT_NE(debug_json().find("\"matched\":32,"), std::string::npos);
    psx_write_byte(0x80010025u, 9);  // RAM of a dropped option
    game_options_save_now();
    const std::string saved = read_all(values);
    EXPECT_NE(saved.find("opt31=0\n"), std::string::npos);
    EXPECT_EQ(saved.find("opt32="), std::string::npos);
}

TEST_F(GameOptions, DebugReportIsEscapedAndBounded) {
    const fs::path dir = fs::path(test_scratch_dir()) / "with\\back\"quote";
    fs::create_directories(dir);
    const u32 addrs[] = {0x80010000u};
    const u8 sizes[] = {2};
    const char *names[] = {"a \"quoted\" name that is longer than thirty-one characters"};
    game_options_configure((dir / "v.options").string().c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    psx_write_byte(0x80010000u, 0xFF);
    const std::string json = debug_json();
    EXPECT_EQ(json.rfind("{\"count\":1,\"have_file\":0,\"fopen\":0,\"matched\":0,\"rejected\":0,\"version_rejected\":0,"
                         "\"format_version\":1,\"path\":\"",
                         0),
              0u)
        << json;
    // Backslashes in the path become slashes; quotes are escaped; the name is cut to 31.
    EXPECT_NE(json.find("with/back\\\"quote/v.options\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\":\"a \\\"quoted\\\" name that is longer \""), std::string::npos) << json;
    EXPECT_NE(json.find("\"cur\":255}]}"), std::string::npos) << json;

    char small[24];
    const int n = game_options_debug_json(small, sizeof small);
    EXPECT_GE(n, (int)sizeof small);  // cut
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    EXPECT_EQ((size_t)game_options_debug_json(nullptr, 0), 0u);
}
