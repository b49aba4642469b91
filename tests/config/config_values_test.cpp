// Value conversions: hexadecimal texts, output stems, the file-name form of the
// game id, pad-mode texts, the aspect-ratio grammar and the project-root search
// in temporary directory trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include "config/config_loader.h"
#include "config_fixture.h"

using namespace TolvaneV4;

TEST(ConfigValues, ParseHex) {
    struct Case {
        const char *text;
        bool ok;
        u32 value;
    };
    const Case cases[] = {
        {"80010000", true, 0x80010000u},
        {"0x80010000", true, 0x80010000u},
        {"0X8001abCD", true, 0x8001ABCDu},
        {"0x80010000 # the entry", true, 0x80010000u},
        {"0x", true, 0},             // the 0 is read, the x ends the number
        {"0xg", true, 0},
        {" 1f", true, 0x1F},
        {"\t\n+1f", true, 0x1F},
        {"12zz", true, 0x12},
        {"-1", true, 0xFFFFFFFFu},
        {"-0x10", true, 0xFFFFFFF0u},
        {"FFFFFFFF", true, 0xFFFFFFFFu},
        {"000000000FFFFFFFF", true, 0xFFFFFFFFu},  // leading zeros are not significant
        {"100000000", false, 0},                   // nine significant digits
        {"0x123456789", false, 0},
        {"-100000000", false, 0},
        {"FFFFFFFFFFFFFFFF", false, 0},  // fits strtoul's 64 bits on Linux, not 32
        {"", false, 0},
        {"zz", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"x10", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(parse_hex(c.text, "f"), c.value);
        } else {
            EXPECT_EQ(thrown_text([&] { parse_hex(c.text, "game.load_address"); }),
                      std::string("config field 'game.load_address': expected hex string, got '") + c.text +
                          "' (stoul)");
        }
    }
}

TEST(ConfigValues, DeriveOutStem) {
    const std::pair<const char *, const char *> cases[] = {
        {"SLUS_047.11", "SLUS_047.11"}, {"MAIN.EXE", "MAIN"}, {"main.Bin", "main"}, {".bin", ""},
        {"a.exe.bin", "a.exe"},         {"bin", "bin"},       {"GAME", "GAME"},     {"x.bin.exe", "x.bin"},
        {"", ""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(derive_out_stem(in), out) << in;
}

TEST(ConfigValues, SanitizedGameIdNamesNoOtherFile) {
    const std::pair<const char *, const char *> cases[] = {
        {"SLUS_012.34", "SLUS_012.34"},
        {"SCES-00344", "SCES-00344"},
        {"", ""},
        {"../../etc/passwd", "______etc_passwd"},
        {"..", "__"},
        {".", "_"},
        {"a..b", "a__b"},
        {"a/b\\c:d", "a_b_c_d"},
        {"id with space", "id_with_space"},
        {"caf\xC3\xA9", "caf__"},
        {".hidden", ".hidden"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(sanitize_game_id(in), out) << in;

    EXPECT_EQ(game_options_values_path("/state", "SLUS_012.34"), fs::path("/state/SLUS_012.34.options"));
    EXPECT_EQ(game_options_values_path("/state", ""), fs::path("/state/game.options"));
    EXPECT_EQ(game_options_values_path("/state", "../../x"), fs::path("/state/______x.options"));
}

TEST(ConfigValues, PadModes) {
    const std::pair<const char *, int> from[] = {{"hybrid", 0}, {"analog", 1},  {"digital", 2}, {"DIGITAL", 2},
                                                 {"Analog", 1}, {"", 7},        {"analogue", 7}, {" analog", 7}};
    for (const auto &[text, mode] : from) EXPECT_EQ(pad_mode_from_string(text, 7), mode) << text;
    EXPECT_STREQ(pad_mode_to_string(0), "hybrid");
    EXPECT_STREQ(pad_mode_to_string(1), "analog");
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(-1), "hybrid");
    EXPECT_STREQ(pad_mode_to_string(3), "hybrid");
}

TEST(ConfigValues, AspectRatioGrammar) {
    struct Case {
        const char *text;
        bool ok;
        i32 w, h;
    };
    const Case cases[] = {
        {"4:3", true, 4, 3},    {"16:9", true, 16, 9},  {"21:9", true, 21, 9},     {"32:9", true, 32, 9},
        {" 16:9", true, 16, 9}, {"16: 9", true, 16, 9}, {"+16:+9", true, 16, 9},   {"99:99", false, 0, 0},
        {"5:4", false, 0, 0},   {"33:9", false, 0, 0},  {"16:", false, 0, 0},      {":9", false, 0, 0},
        {"16x9", false, 0, 0},  {"16:9:1", false, 0, 0}, {"100:50", false, 0, 0},  {"0:1", false, 0, 0},
        {"", false, 0, 0},      {":", false, 0, 0},     {"16 :9", false, 0, 0},    {"-16:-9", false, 0, 0},
        {"16:9 ", false, 0, 0}, {"4:3.0", false, 0, 0}, {"99999999999999999999:9", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        i32 w = -7, h = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok);
        EXPECT_EQ(w, c.ok ? c.w : -7);  // outputs are written only on success
        EXPECT_EQ(h, c.ok ? c.h : -7);
    }
}

TEST(ConfigValues, ProjectRootSearch) {
    const fs::path base = test_scratch_dir();
    // base/d1/d2/.../d8: d8 is eight levels below base.
    fs::path deep = base;
    for (int i = 1; i <= 8; i++) {
        std::string level(1, 'd');
        level += std::to_string(i);
        deep /= level;
    }
    fs::create_directories(deep);
    const fs::path file = deep / "game.toml";

    // No marker within eight directories (base itself is the ninth): the file's own directory.
    write_text((base / ".git").string(), "");
    EXPECT_EQ(find_project_root(file), deep);

    // A marker seven levels above the file's directory is still found.
    write_text((base / "d1" / "CMakeLists.txt").string(), "");
    EXPECT_EQ(find_project_root(file), base / "d1");

    // The nearest directory wins, whichever marker it holds and whatever its kind.
    fs::create_directory(base / "d1" / "d2" / "d3" / ".gitignore");  // a directory
    EXPECT_EQ(find_project_root(file), base / "d1" / "d2" / "d3");
    fs::create_symlink("nowhere", deep / ".git");  // a dangling link is an entry too
    EXPECT_EQ(find_project_root(file), deep);
}

TEST(ConfigValues, ProjectRootMarkers) {
    const fs::path scratch = test_scratch_dir();
    for (const char *marker : {".gitignore", ".git", "CMakeLists.txt"}) {
        const fs::path base = scratch / (std::string("with") + marker);
        fs::create_directories(base / "sub");
        write_text((base / marker).string(), "");  // a plain file, ".git" included
        EXPECT_EQ(find_project_root(base / "sub" / "game.toml"), base) << marker;
        EXPECT_EQ(find_project_root(base / "game.toml"), base) << marker;
    }
    // A file in the file-system root: the root, whatever is found there.
    EXPECT_EQ(find_project_root("/game.toml"), fs::path("/"));
}

TEST(ConfigValues, ProjectRootOfRelativePath) {
    const fs::path base = test_scratch_dir();
    fs::create_directories(base / "proj" / "cfg");
    write_text((base / "proj" / ".gitignore").string(), "");
    ASSERT_EQ(chdir((base / "proj" / "cfg").c_str()), 0);
    EXPECT_EQ(find_project_root("game.toml"), base / "proj");
    EXPECT_TRUE(fs::equivalent(find_project_root("../cfg/game.toml"), base / "proj"));
}
