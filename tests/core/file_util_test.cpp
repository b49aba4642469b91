// The allocation-free atomic file: whole files under the final name, nothing
// left behind on failure, and no symbolic link followed at the temporary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/file_util.h"
#include "support/work_dir.h"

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
