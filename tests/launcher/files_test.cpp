// The launcher's file pickers on the program's dialog layer, with a stand-in
// "zenity" on PATH that records its arguments and answers like the real one:
// the argument vector of each dialog, cancel, the save dialog's overwrite
// confirmation, an answer too long for the buffer, and no dialog program at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_files.h"
#include "support/disc_fixture.h"

namespace {

// Runs the launcher's pickers for real, as child processes, but with a small shell script
// answering in place of the dialog program. Tests steer the script through environment variables:
// ANSWER is the path it prints, ANSWER_STATUS makes it exit early with that code, and ARGS_FILE is
// where it leaves its arguments. The fixture sets these before each test and clears them
// afterwards. A test then calls a picker and looks at the return value, the buffer and the
// recorded arguments.
std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// PATH holds only the stand-in (and the shell's own tools); DISPLAY names a
// display, which the stand-in never opens.
struct PickerFixture : ::testing::Test {
    void SetUp() override {
        dir = test_scratch_dir();
        // getenv gives null for an unset variable, which a std::string must not be built from.
        const char *path = std::getenv("PATH");
        old_path = path ? path : "";
        std::string bin = dir + "/bin";
        mkdir(bin.c_str(), 0755);
        // The arguments are written one per line before the status check, so a cancelled dialog is
        // recorded as well.
        write_text(bin + "/zenity",
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$@\" > \"$ARGS_FILE\"\n"
                   "[ -n \"$ANSWER_STATUS\" ] && exit \"$ANSWER_STATUS\"\n"
                   "printf '%s\\n' \"$ANSWER\"\n");
        // Without the execute bit the PATH search would pass the script over.
        chmod((bin + "/zenity").c_str(), 0755);
        // The scratch directory comes first, so the script is found ahead of an installed zenity,
        // and the system directories stay for the tools a shell needs.
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        setenv("DISPLAY", ":77", 1);
        setenv("ARGS_FILE", (dir + "/args.txt").c_str(), 1);
        unsetenv("ANSWER_STATUS");
        // An open dialog's answer must name an existing file, and the space in the name checks
        // that the path is not split.
        write_text(dir + "/game one.cue", "x");
        setenv("ANSWER", (dir + "/game one.cue").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("ANSWER");
        unsetenv("ANSWER_STATUS");
        unsetenv("ARGS_FILE");
    }
    // The script overwrites its file on each run, so this gives the arguments of the latest
    // dialog.
    std::vector<std::string> args() { return lines_of(dir + "/args.txt"); }
    std::string dir, old_path;
    char buf[512];
};

const char *const k_patterns[] = {"*.cue", "*.bin"};

}  // namespace

TEST_F(PickerFixture, EachDialogsArguments) {
    struct Row {
        const char *name;
        // Lambdas without captures convert to this plain pointer, which lets pickers with
        // different parameters share one table.
        int (*pick)(char *, size_t);
        std::vector<std::string> args;
    };
    // Each pattern is expected in lower and upper case. A null title falls back to a default, and
    // a count of -3 acts like no patterns.
    const Row rows[] = {
        {"rom", [](char *b, size_t n) { return launcher_pick_rom(b, n); },
         {"--file-selection", "--title=Select game file"}},
        {"file", [](char *b, size_t n) { return launcher_pick_file("Select Disc", k_patterns, 2, "PS1 disc", b, n); },
         {"--file-selection", "--title=Select Disc", "--file-filter=PS1 disc | *.cue *.CUE *.bin *.BIN"}},
        {"file, no patterns", [](char *b, size_t n) { return launcher_pick_file(nullptr, k_patterns, -3, "x", b, n); },
         {"--file-selection", "--title=Select file"}},
        {"save", [](char *b, size_t n) { return launcher_pick_save_file("Create new memory card", k_patterns, 1, "PS1 memory card (.mcd)", b, n); },
         {"--file-selection", "--title=Create new memory card", "--save", "--confirm-overwrite",
          "--file-filter=PS1 memory card (.mcd) | *.cue *.CUE"}},
        {"save, defaults", [](char *b, size_t n) { return launcher_pick_save_file(nullptr, nullptr, 0, nullptr, b, n); },
         {"--file-selection", "--title=Save file", "--save", "--confirm-overwrite"}},
        {"folder", [](char *b, size_t n) { return launcher_pick_folder(nullptr, b, n); },
         {"--file-selection", "--title=Select folder", "--directory"}},
    };
    for (const Row &r : rows) {
        // Filled with no terminating zero, so leftovers would show up in the string compare.
        std::memset(buf, 'x', sizeof buf);
        // The folder picker is given a directory, the others a file.
        setenv("ANSWER", std::string(r.name) == "folder" ? dir.c_str() : (dir + "/game one.cue").c_str(), 1);
        ASSERT_EQ(r.pick(buf, sizeof buf), 1) << r.name;
        EXPECT_EQ(std::string(buf), std::string(r.name) == "folder" ? dir : dir + "/game one.cue") << r.name;
        EXPECT_EQ(args(), r.args) << r.name;
    }
}

TEST_F(PickerFixture, CancelEmptyAndRefusedAnswers) {
    setenv("ANSWER_STATUS", "1", 1);  // the player cancelled
    // Old text in the buffer shows whether a cancel really clears it.
    std::strcpy(buf, "old");
    EXPECT_EQ(launcher_pick_file("T", k_patterns, 2, "d", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "") << "the buffer is emptied first";
    unsetenv("ANSWER_STATUS");

    setenv("ANSWER", "", 1);
    EXPECT_EQ(launcher_pick_save_file("T", nullptr, 0, nullptr, buf, sizeof buf), 0) << "an empty answer";

    setenv("ANSWER", (dir + "/new card.mcd").c_str(), 1);
    EXPECT_EQ(launcher_pick_save_file("T", nullptr, 0, nullptr, buf, sizeof buf), 1) << "a save may name a new file";
    EXPECT_EQ(launcher_pick_file("T", nullptr, 0, nullptr, buf, sizeof buf), 0) << "an open dialog may not";

    setenv("ANSWER", (dir + "/game one.cue").c_str(), 1);
    // Too short for any absolute scratch path with the file name, so the answer must be refused,
    // not truncated.
    char small[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_pick_rom(small, sizeof small), 0) << "a path cut to the buffer would name another file";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("does not fit"), std::string::npos);
    EXPECT_STREQ(small, "");
    // A null buffer or a size of 0 leaves nowhere to put an answer, so both return 0.
    EXPECT_EQ(launcher_pick_rom(nullptr, 10), 0);
    EXPECT_EQ(launcher_pick_rom(buf, 0), 0);
}

TEST_F(PickerFixture, NoDialogProgram) {
    // Points at a directory that was never made, so no program can be found. TearDown puts the old
    // PATH back.
    setenv("PATH", (dir + "/nowhere").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_pick_folder("Pick", buf, sizeof buf), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no file dialog program found"), std::string::npos);
    EXPECT_STREQ(buf, "");
}
