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
#include <sys/wait.h>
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

// Runs the removal in dir and checks it took exactly the cases marked removed.
template <class Cases>
void expect_removal(const std::string &dir, const Cases &cases) {
    std::vector<std::string> removed = atomic_write_remove_leftovers(dir);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected;
    for (const auto &c : cases)
        if (c.removed) expected.push_back(dir + "/" + std::string(c.name));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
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

    expect_removal(dir, cases);
    for (const Case &c : cases) EXPECT_EQ(access((dir + "/" + c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    struct stat st;
    EXPECT_EQ(lstat((dir + "/saves.tmp.dirABC").c_str(), &st), 0);
    EXPECT_EQ(lstat((dir + "/link.mcd.tmp.lnkABC").c_str(), &st), 0);
    EXPECT_TRUE(atomic_write_remove_leftovers(dir + "/missing").empty());
}

// A temporary names its writer: once that process is gone its file goes at
// once, however young; a live writer's young file stays.
TEST(AtomicWriteLeftovers, ADeadWritersFilesGoWhateverTheirAge) {
    const std::string dir = test_scratch_dir();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its process id now names no process
    const std::string dead = std::to_string(child), alive = std::to_string(getppid()), self = std::to_string(getpid());
    struct Case {
        std::string name;
        int age_s;
        bool removed;
    };
    const Case cases[] = {
        {"card1.mcd.tmp." + dead + ".aB3xY9", 0, true},
        {"state_80010000_slot03.pst.tmp." + dead + ".Qw12Er", 5, true},
        {"card2.mcd.tmp." + alive + ".aB3xY9", 0, false},  // a write in progress in another process
        {"card2.mcd.tmp." + alive + ".ZZ99zz", 3600, true},
        {"settings.toml.tmp." + self + ".abcdef", 0, false},
        {"card1.mcd.tmp.0.abcdef", 0, false},
        {"card1.mcd.tmp." + dead + "x.abcdef", 0, false},
        {"card1.mcd." + dead + ".abcdef", 0, false},
    };
    for (const Case &c : cases) {
        write_text(dir + "/" + c.name, "x");
        age(dir + "/" + c.name, c.age_s);
    }
    expect_removal(dir, cases);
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
    // The writer's own name carries its process id.
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    AtomicFile f;
    ASSERT_EQ(atomic_file_begin(dir_fd, "card1.mcd", path, &f), 1);
    EXPECT_EQ(f.tmp.rfind("card1.mcd.tmp." + std::to_string(getpid()) + ".", 0), 0u) << f.tmp;
    age(dir + "/" + f.tmp, 3600);
    EXPECT_EQ(atomic_write_remove_leftovers(dir), std::vector<std::string>{dir + "/" + f.tmp});
    atomic_file_discard(&f);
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
