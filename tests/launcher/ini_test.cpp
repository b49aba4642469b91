// The one-key INI writer: where the line goes in files of every shape, what it
// refuses, and that a file it cannot read whole is never replaced. Also the
// line reader the binding stores share.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/launcher_ini.h"

using namespace launcher_test;

// Treats the INI writer as a function from one file text to another: a test writes a file, sets
// one key, and compares the whole text afterwards. Comparing everything also proves that the other
// lines, comments and sections are kept. The refusal test uses the same steps but expects the
// bytes not to change at all. The last test covers the shared helpers that split text into lines
// and turn key names into scancodes and back.
TEST(LauncherIniKvWrite, WhereTheLineGoes) {
    struct Case {
        const char *what;
        // Keeps a missing file apart from an empty one, though both end up with the same text.
        std::optional<std::string> before;  // nullopt: no file
        const char *section, *key, *value;
        std::string after;
    };
    // The order of choice shows in the rows: the last live line with the key inside the section,
    // else a commented-out one, else a new line after the section's last line with text. With
    // "Fullscreen = F11", a blank line and "[Video]", the new line goes between the first two, so
    // the blank line still separates the sections.
    const std::vector<Case> cases = {
        {"missing file: header and line only", std::nullopt, "KeyMap", "Reset", "Ctrl+T", "[KeyMap]\nReset = Ctrl+T\n"},
        {"empty file", "", "KeyMap", "Reset", "Ctrl+T", "[KeyMap]\nReset = Ctrl+T\n"},
        {"commented-out key reused", "[KeyMap]\nFullscreen = F11\n#  Reset = Ctrl+R\n\n[Video]\nscale = 2\n", "KeyMap",
         "Reset", "Ctrl+T", "[KeyMap]\nFullscreen = F11\nReset = Ctrl+T\n\n[Video]\nscale = 2\n"},
        {"the live line wins over a comment before it", "[KeyMap]\n# Reset = Ctrl+R\nReset = Ctrl+Q\n", "KeyMap",
         "Reset", "Ctrl+T", "[KeyMap]\n# Reset = Ctrl+R\nReset = Ctrl+T\n"},
        {"of two live lines the last, which readers keep, takes the value", "[KeyMap]\nReset = A\nReset = B\n",
         "KeyMap", "Reset", "Ctrl+T", "[KeyMap]\nReset = A\nReset = Ctrl+T\n"},
        {"missing key after the last line with text, before the blank line",
         "[KeyMap]\nFullscreen = F11\n\n[Video]\nscale = 2\n", "KeyMap", "Reset", "Ctrl+T",
         "[KeyMap]\nFullscreen = F11\nReset = Ctrl+T\n\n[Video]\nscale = 2\n"},
        {"a section of blank lines gets the key right after its header", "[KeyMap]\n  \n\n[Video]\n", "KeyMap",
         "Reset", "Ctrl+T", "[KeyMap]\nReset = Ctrl+T\n  \n\n[Video]\n"},
        {"section name and key matched ignoring case", "[keymap]\nreset=Ctrl+R\n", "KeyMap", "Reset", "Ctrl+T",
         "[keymap]\nReset = Ctrl+T\n"},
        {"an indented header counts", "  [KeyMap]\nReset = A\n", "KeyMap", "Reset", "B", "  [KeyMap]\nReset = B\n"},
        {"a header name is not trimmed", "[ KeyMap ]\nReset = A\n", "KeyMap", "Reset", "B",
         "[ KeyMap ]\nReset = A\n\n[KeyMap]\nReset = B\n"},
        {"absent section appended after an empty line", "[Video]\nscale = 2\n", "KeyMap", "Reset", "Ctrl+T",
         "[Video]\nscale = 2\n\n[KeyMap]\nReset = Ctrl+T\n"},
        {"no empty line added when the file ends with one", "[Video]\nscale = 2\n\n", "KeyMap", "Reset", "Ctrl+T",
         "[Video]\nscale = 2\n\n[KeyMap]\nReset = Ctrl+T\n"},
        {"a last line of spaces is not empty", "[Video]\n  \n", "KeyMap", "Reset", "Ctrl+T",
         "[Video]\n  \n\n[KeyMap]\nReset = Ctrl+T\n"},
        {"CRLF file rewritten with LF", "[KeyMap]\r\nFullscreen = F11\r\n\r\n[Video]\r\nscale = 2\r\n", "KeyMap",
         "Reset", "Ctrl+T", "[KeyMap]\nFullscreen = F11\nReset = Ctrl+T\n\n[Video]\nscale = 2\n"},
        {"text after the last line feed is a line", "[KeyMap]\nFullscreen = F11", "KeyMap", "Reset", "X",
         "[KeyMap]\nFullscreen = F11\nReset = X\n"},
        {"a longer key is another key", "[KeyMap]\nResetAll = X\n", "KeyMap", "Reset", "Y",
         "[KeyMap]\nResetAll = X\nReset = Y\n"},
        {"the section ends at the next header", "[KeyMap]\nA = 1\n[Other]\nReset = Q\n", "KeyMap", "Reset", "T",
         "[KeyMap]\nA = 1\nReset = T\n[Other]\nReset = Q\n"},
        {"only the first section of the name", "[KeyMap]\nA = 1\n[KeyMap]\nReset = Q\n", "KeyMap", "Reset", "T",
         "[KeyMap]\nA = 1\nReset = T\n[KeyMap]\nReset = Q\n"},
        {"a null value is written empty", "[KeyMap]\nReset = Q\n", "KeyMap", "Reset", nullptr, "[KeyMap]\nReset = \n"},
    };
    const std::string dir = test_scratch_dir();
    int n = 0;
    for (const Case &c : cases) {
        // A fresh name per case, so the missing-file case really starts without a file.
        const std::string path = dir + "/case" + std::to_string(n++) + ".ini";
        if (c.before) write_text(path, *c.before);
        launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
        // The fallback text makes a file that was never created show up as a readable mismatch.
        EXPECT_EQ(file_text(path).value_or("(no file)"), c.after) << c.what;
    }
}

TEST(LauncherIniKvWrite, RefusesLineBreaksAndFilesItCannotReadWhole) {
    const std::string dir = test_scratch_dir();
    const std::string path = dir + "/config.ini";
    // CRLF endings are deliberate. A successful write turns them into LF, so even a rewrite that
    // kept the value would be noticed.
    const std::string before = "[KeyMap]\r\nReset = Ctrl+R\r\n";
    struct Case {
        const char *what;
        const char *section, *key, *value;
    };
    // Written as it stands, the first value would end its line early and start a section of its
    // own, changing settings the caller never named.
    const Case breaks[] = {
        {"value with a line feed", "KeyMap", "Reset", "A\n[Evil]\nx = 1"},
        {"value with a carriage return", "KeyMap", "Reset", "A\rB"},
        {"key with a line feed", "KeyMap", "Re\nset", "A"},
        {"section with a line feed", "Key\nMap", "Reset", "A"},
        {"null key", "KeyMap", nullptr, "A"},
        {"null section", nullptr, "Reset", "A"},
    };
    for (const Case &c : breaks) {
        // Restored for each case, so one wrong write cannot spoil the next comparison.
        write_text(path, before);
        launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
        EXPECT_EQ(file_text(path), before) << c.what;
    }
    launcher_ini_kv_write(nullptr, "KeyMap", "Reset", "A");  // nothing to write to

    // Larger than the reader takes: left byte for byte.
    write_text(path, before);
    // The text is 26 bytes long, so a limit of 25 is the largest that still refuses it.
    launcher_ini_set_read_limit_for_tests(before.size() - 1);
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Reset", "Ctrl+T");
    // Put back at once: a limit left at 25 would make the permission case below pass for the wrong
    // reason.
    launcher_ini_set_read_limit_for_tests(0);
    EXPECT_EQ(file_text(path), before) << "a file too large to read";

    // A directory in the file's place stays a directory.
    const std::string as_dir = dir + "/dir.ini";
    // A failed mkdir ends the test here, since the check after it would mean nothing.
    ASSERT_EQ(mkdir(as_dir.c_str(), 0755), 0);
    launcher_ini_kv_write(as_dir.c_str(), "KeyMap", "Reset", "Ctrl+T");
    struct stat st;
    ASSERT_EQ(stat(as_dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // The file mode does not stop root, so for root the write would go through and the comparison
    // fail.
    if (geteuid() != 0) {  // root reads any file
        write_text(path, before);
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        launcher_ini_kv_write(path.c_str(), "KeyMap", "Reset", "Ctrl+T");
        // Read permission has to return before the test itself can read the file.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(file_text(path), before) << "a file without read permission";
    }
}

TEST(LauncherIni, LinesAndKeyNames) {
    struct Split {
        std::string text;
        size_t max_line;
        std::vector<std::string> lines;
    };
    // A limit of 0 means no limit. A carriage return is dropped just before a line feed and kept
    // elsewhere, and a final line feed adds no empty line. With limit 3, "abcdef" gives "abc" and
    // the rest is discarded, not carried into another line.
    const Split splits[] = {
        {"", 0, {}},
        {"a\r\nb\n", 0, {"a", "b"}},
        {"a\n\nb", 0, {"a", "", "b"}},
        {"a\rb\n", 0, {"a\rb"}},
        {"abcdef\nxy\n", 3, {"abc", "xy"}},
    };
    for (const Split &s : splits) EXPECT_EQ(launcher_split_lines(s.text, s.max_line), s.lines) << s.text;

    struct Name {
        const char *text;
        bool alt;
        i32 code;
    };
    // Names match in any case, and 0 stands for no key, whether the name is "None", empty or
    // unknown. The short names "lalt" and "ralt" count only when the caller asks for them with the
    // flag: "lalt" is 0 without it and 226 with it.
    const Name names[] = {
        {"Left Ctrl", false, 224}, {"left ctrl", false, 224}, {"enter", false, 40}, {"ESC", false, 41},
        {"lalt", false, 0},        {"lalt", true, 226},       {"ralt", true, 230},  {"None", false, 0},
        {"", false, 0},            {"Bogus", true, 0},
    };
    for (const Name &n : names) EXPECT_EQ(launcher_scancode_from_name(n.text, n.alt), n.code) << n.text;
    // The way back never returns null: code 0, a code without a name and one far out of range all
    // give "None", so the result can be written to a file directly.
    EXPECT_STREQ(launcher_scancode_file_name(0), "None");
    EXPECT_STREQ(launcher_scancode_file_name(1), "None") << "a code without a name";
    EXPECT_STREQ(launcher_scancode_file_name(100000), "None");
    EXPECT_STREQ(launcher_scancode_file_name(27), "X");
}
