// The open-file dialog layer: its filters in both letter cases, and the dialog
// program run with an argument vector (a stand-in "zenity" on PATH records the
// arguments it got and answers like the real one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/host_dialogs.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;

namespace {

// A stand-in dialog program: records its arguments one per line and prints what
// ANSWER names (or exits with ANSWER_STATUS).
void install_fake_zenity(const fs::path &bin) {
    fs::create_directories(bin);
    write_text((bin / "zenity").string(),
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > \"$ARGS_FILE\"\n"
               "[ -n \"$ANSWER_STATUS\" ] && exit \"$ANSWER_STATUS\"\n"
               "[ -n \"$ANSWER_BIG\" ] && head -c 5000 /dev/zero | tr '\\0' a\n"
               "printf '%s\\n' \"$ANSWER\"\n");
    chmod((bin / "zenity").c_str(), 0755);
}

// Splits the file at newlines; a last line without one is kept, and a missing file gives an empty
// list. One recorded argument is one entry as long as it holds no newline.
std::vector<std::string> file_lines(const fs::path &p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        // Without another newline nl is npos, and substr cuts the huge count to the end of the
        // text.
        out.push_back(text.substr(at, nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

const HostFileFilter k_filters[] = {{"PS1 Disc Images (*.cue;*.bin;*.iso)", "*.cue;*.bin;*.iso"},
                                    {"All Files (*.*)", "*.*"}};

// The environment the stand-in dialog needs, put back afterwards: later tests
// of the process, and the programs they start, must find the real PATH.
class HostDialogs : public ::testing::Test {
protected:
    // saved holds the values in the order of this list, so TearDown pairs them by index; a
    // variable that a test sets needs an entry here to be put back.
    static constexpr const char *k_names[] = {"PATH",     "DISPLAY", "WAYLAND_DISPLAY", "ARGS_FILE",
                                              "ANSWER",   "ANSWER_STATUS", "ANSWER_BIG"};
    std::vector<std::pair<std::string, bool>> saved;  // value, was set
    void SetUp() override {
        for (const char *n : k_names) {
            const char *v = std::getenv(n);
            // The value is copied because a later setenv may invalidate getenv's pointer, and the
            // flag keeps an empty variable apart from an unset one.
            saved.emplace_back(v ? v : "", v != nullptr);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < saved.size(); ++i) {
            if (saved[i].second) setenv(k_names[i], saved[i].first.c_str(), 1);
            else unsetenv(k_names[i]);
        }
    }
};

}  // namespace

TEST_F(HostDialogs, FilterPatternsInBothLetterCases) {
    // Linux file names are usually case-sensitive, so a lower-case pattern gets an upper-case
    // twin, with spaces in place of the semicolons.
    EXPECT_EQ(host_picker_pattern_list("*.cue;*.bin;*.iso"), "*.cue *.CUE *.bin *.BIN *.iso *.ISO");
    EXPECT_EQ(host_picker_pattern_list("*.bin"), "*.bin *.BIN");
    EXPECT_EQ(host_picker_pattern_list("*.*"), "*") << "every file, with or without an extension";
}

TEST_F(HostDialogs, DialogProgramGetsAnArgumentVector) {
    const fs::path dir = test_scratch_dir();
    install_fake_zenity(dir / "bin");
    write_text((dir / "chosen game.cue").string(), "x");
    setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    setenv("ARGS_FILE", (dir / "args.txt").c_str(), 1);
    setenv("ANSWER", (dir / "chosen game.cue").c_str(), 1);

    // The title carries shell syntax, both kinds of quotes and a UTF-8 dash; it has to arrive
    // unchanged as a single argument.
    const std::string title = "Game \xE2\x80\x94 $(touch pwned); `id` 'quoted' \"too\"";
    fs::path chosen;
    ASSERT_TRUE(host_pick_file(title, k_filters, 2, &chosen));
    EXPECT_EQ(chosen, dir / "chosen game.cue");
    EXPECT_EQ(file_lines(dir / "args.txt"),
              (std::vector<std::string>{"--file-selection", "--title=" + title,
                                        "--file-filter=PS1 Disc Images (*.cue;*.bin;*.iso) | *.cue *.CUE *.bin *.BIN "
                                        "*.iso *.ISO",
                                        "--file-filter=All Files (*.*) | *"}));
    EXPECT_FALSE(fs::exists("pwned")) << "the title reached no shell";

    struct Row {
        const char *name, *value;
    };
    // The first row is a dialog ending with status 1, as zenity does on cancel; the second puts
    // 5000 letters before the path, so the answer names no existing file. Each variable is cleared
    // after its row, as a status left set would end the script before the long answer.
    for (const Row &r : {Row{"ANSWER_STATUS", "1"}, Row{"ANSWER_BIG", "1"}}) {
        setenv(r.name, r.value, 1);
        EXPECT_FALSE(host_pick_file(title, k_filters, 2, &chosen)) << r.name;
        unsetenv(r.name);
    }
    setenv("ANSWER", (dir / "not there.cue").c_str(), 1);
    EXPECT_FALSE(host_pick_file(title, k_filters, 2, &chosen)) << "a file that does not exist is no choice";

    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The earlier calls wrote this file, so it must go first for its absence to show that no
    // program ran.
    fs::remove(dir / "args.txt");
    EXPECT_FALSE(host_pick_file(title, k_filters, 2, &chosen));
    EXPECT_FALSE(fs::exists(dir / "args.txt")) << "no display: nothing is started";
}

TEST_F(HostDialogs, KdialogWhenZenityIsMissing) {
    const fs::path dir = test_scratch_dir();
    install_fake_zenity(dir / "bin");
    fs::rename(dir / "bin" / "zenity", dir / "bin" / "kdialog");
    write_text((dir / "old.mcd").string(), "x");
    setenv("PATH", (dir / "bin").c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    setenv("ARGS_FILE", (dir / "args.txt").c_str(), 1);
    setenv("ANSWER", (dir / "old.mcd").c_str(), 1);
    const HostFileFilter cards[] = {{"PS1 memory card (.mcd)", "*.mcd"}};
    struct Row {
        const char *name;
        bool (*pick)(const HostFileFilter *, fs::path *);
        std::vector<std::string> args;
    };
    // kdialog takes the patterns first and the label after the bar, the reverse of zenity's
    // filter. The folder row comes last because it points ANSWER at a directory for the rest of
    // the loop.
    const Row rows[] = {
        {"open", [](const HostFileFilter *f, fs::path *o) { return host_pick_file("Card", f, 1, o); },
         {"--title", "Card", "--getopenfilename", ".", "*.mcd *.MCD|PS1 memory card (.mcd)"}},
        {"save (kdialog asks before replacing)",
         [](const HostFileFilter *f, fs::path *o) { return host_pick_save_file("Card", f, 1, o); },
         {"--title", "Card", "--getsavefilename", ".", "*.mcd *.MCD|PS1 memory card (.mcd)"}},
        {"folder", [](const HostFileFilter *, fs::path *o) { return host_pick_folder("Music", o); },
         {"--title", "Music", "--getexistingdirectory", "."}},
    };
    for (const Row &r : rows) {
        if (std::string(r.name) == "folder") setenv("ANSWER", dir.c_str(), 1);
        fs::path chosen;
        EXPECT_TRUE(r.pick(cards, &chosen)) << r.name;
        // The script overwrites its argument file on each run, so this compares the latest dialog
        // alone.
        EXPECT_EQ(file_lines(dir / "args.txt"), r.args) << r.name;
    }
    setenv("ANSWER", (dir / "old.mcd").c_str(), 1);
    fs::path chosen;
    EXPECT_FALSE(host_pick_folder("Music", &chosen)) << "a folder dialog answers a folder";
}
