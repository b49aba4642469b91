// The atomic-write helpers: what interrupted writes leave behind (only files
// named as the write helper names its temporary files, old enough that no write
// is still using them, regular and the user's own, are removed; everything else
// in the folder stays), bounded reads (the whole file or a reason), and the
// allocation-free form (whole files under the
// final name, nothing left behind on failure, no symbolic link followed at the
// temporary).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_util.h"
#include "support/disc_fixture.h"
#include "support/work_dir.h"

namespace {

// Sets a file's modification time seconds into the past (without following a link).
void age(const std::string &path, int seconds) {
    const timespec t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

TEST(AtomicWriteLeftovers, OnlyTheHelpersOwnOldTemporaryFilesGo) {
    const std::string dir = test_scratch_dir();
    struct Case {
        const char *name;
        int age_s;
        bool removed;
    };
    const Case cases[] = {
        {"card1.mcd.tmp.aB3xY9", 3600, true},
        {"state_80010000_slot03.pst.tmp.000000", 61, true},
        {"settings.toml.tmp.ZZZZZZ", 3600, true},
        {"settings.toml.tmp.QWErty", 10, false},  // a write in progress elsewhere
        {"card1.mcd", 3600, false},
        {"card1.mcd.tmp", 3600, false},
        {".tmp.abcdef", 3600, false},  // no name of its own before the suffix
        {"card1.mcd.tmp.abcde", 3600, false},
        {"card1.mcd.tmp.abcdefg", 3600, false},
        {"card1.mcd.tmp.abc-ef", 3600, false},
        {"card1.mcd.TMP.abcdef", 3600, false},
        {"notes.tmp.abcdef.txt", 3600, false},
    };
    for (const Case &c : cases) {
        write_text(dir + "/" + c.name, "x");
        age(dir + "/" + c.name, c.age_s);
    }
    // Named like a leftover but not a regular file: a directory, and a link to a file.
    ASSERT_EQ(mkdir((dir + "/saves.tmp.dirABC").c_str(), 0755), 0);
    ASSERT_EQ(symlink("card1.mcd", (dir + "/link.mcd.tmp.lnkABC").c_str()), 0);
    age(dir + "/saves.tmp.dirABC", 3600);
    age(dir + "/link.mcd.tmp.lnkABC", 3600);

    std::vector<std::string> removed = atomic_write_remove_leftovers(dir);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected;
    for (const Case &c : cases)
        if (c.removed) expected.push_back(dir + "/" + c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const Case &c : cases) EXPECT_EQ(access((dir + "/" + c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    struct stat st;
    EXPECT_EQ(lstat((dir + "/saves.tmp.dirABC").c_str(), &st), 0);
    EXPECT_EQ(lstat((dir + "/link.mcd.tmp.lnkABC").c_str(), &st), 0);
    EXPECT_TRUE(atomic_write_remove_leftovers(dir + "/missing").empty());
}

// The name the helper gives its temporary file is the name the removal matches.
TEST(AtomicWriteLeftovers, MatchesTheNameTheWriterUses) {
    const std::string dir = test_scratch_dir();
    const std::string path = dir + "/card1.mcd";
    // A failed write removes its temporary file, so one is made the way the helper
    // makes it.
    std::string tmpl = path + ".tmp.XXXXXX";
    const int fd = mkstemp(tmpl.data());
    ASSERT_GE(fd, 0);
    close(fd);
    age(tmpl, 3600);
    EXPECT_EQ(atomic_write_remove_leftovers(dir), std::vector<std::string>{tmpl});
}

// A bounded read gives the whole file or a reason: never a part of a file as success.
TEST(ReadFileBounded, WholeFileOrAReasonNamingThePath) {
    const std::string dir = test_scratch_dir();
    write_text(dir + "/ten.txt", "0123456789");
    struct Case {
        std::string path;
        size_t max;
        int ok;
        const char *reason;
    } const cases[] = {
        {dir + "/ten.txt", 10, 1, ""},
        {dir + "/ten.txt", 9, 0, "file too large (10 bytes, limit 9)"},
        {dir, 100, 0, "not a regular file"},
        {dir + "/missing.txt", 100, 0, "cannot open"},
    };
    for (const Case &c : cases) {
        std::string text = "stale", err;
        EXPECT_EQ(read_file_bounded(c.path, &text, c.max, &err), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(text, "0123456789");
        } else {
            EXPECT_NE(err.find(c.path), std::string::npos) << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        }
    }
}

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(AtomicFileFixed, WritesReplacesAndFailsCleanly) {
    ScopedWorkDir dir;
    EXPECT_EQ(atomic_write_file_fixed("report.json", "first", 5), 1);
    EXPECT_EQ(slurp("report.json"), "first");
    EXPECT_EQ(atomic_write_file_fixed("report.json", "second text", 11), 1);
    EXPECT_EQ(slurp("report.json"), "second text");
    EXPECT_FALSE(fs::exists("report.json.tmp"));

    const std::string too_long(ATOMIC_FIXED_PATH_CAP, 'x');
    EXPECT_EQ(atomic_write_file_fixed(too_long.c_str(), "x", 1), 0);
    EXPECT_EQ(atomic_write_file_fixed("", "x", 1), 0);
    EXPECT_EQ(atomic_write_file_fixed("no_such_folder/report.json", "x", 1), 0);

    // A link planted at the temporary name is refused, not written through.
    std::ofstream("target.txt") << "untouched";
    fs::create_symlink("target.txt", "linked.json.tmp");
    EXPECT_EQ(atomic_write_file_fixed("linked.json", "x", 1), 0);
    EXPECT_EQ(slurp("target.txt"), "untouched");
    EXPECT_FALSE(fs::exists("linked.json"));
}

TEST(AtomicFileFixed, StreamedPiecesAndADiscardKeepTheOldFile) {
    ScopedWorkDir dir;
    ASSERT_EQ(atomic_write_file_fixed("dump.json", "old", 3), 1);
    AtomicFileFixed f;
    ASSERT_EQ(atomic_fixed_begin("dump.json", &f), 1);
    EXPECT_EQ(atomic_fixed_write(&f, "new ", 4), 1);
    EXPECT_EQ(slurp("dump.json"), "old") << "readers see the old file until the commit";
    atomic_fixed_discard(&f);
    EXPECT_EQ(slurp("dump.json"), "old");
    EXPECT_FALSE(fs::exists("dump.json.tmp"));

    ASSERT_EQ(atomic_fixed_begin("dump.json", &f), 1);
    EXPECT_EQ(atomic_fixed_write(&f, "new ", 4), 1);
    EXPECT_EQ(atomic_fixed_write(&f, "text", 4), 1);
    EXPECT_EQ(atomic_fixed_commit(&f), 1);
    EXPECT_EQ(slurp("dump.json"), "new text");
    EXPECT_EQ(atomic_fixed_commit(&f), 0) << "a file commits once";
}

}  // namespace
