// Executable directory and path search: the order of the directory's sources,
// the upward search from a directory, a file or a missing path, and the order in
// which a runtime file is looked for.
#include <gtest/gtest.h>

#include "frontend/paths.h"
#include "support/disc_fixture.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;

// The arguments stand in order of precedence: the path the system reported with its length, then
// APPIMAGE, then argv[0]. Each check takes one more source away, and the last ones are left with
// the current directory as ".".
TEST(Paths, ExecutableDirectorySources) {
    const std::string self = "/opt/game/tolvane";
    // The slash and EXE_PATH_BUFFER - 1 letters make exactly EXE_PATH_BUFFER characters. A
    // reported path that fills the buffer may have been cut short, so it has to count as no answer
    // and the next source is used.
    const std::string too_long = "/" + std::string(EXE_PATH_BUFFER - 1, 'x');
    EXPECT_EQ(exe_dir_from_sources(self.c_str(), self.size(), "/apps/g.AppImage", "/bin/x"), fs::path("/opt/game"));
    EXPECT_EQ(exe_dir_from_sources(too_long.c_str(), too_long.size(), "/apps/g.AppImage", "/bin/x"),
              fs::path("/apps"))
        << "a path of the whole buffer did not fit";
    EXPECT_EQ(exe_dir_from_sources(nullptr, 0, "", "/bin/x"), fs::path("/bin")) << "an empty APPIMAGE is unset";
    // A relative argv[0] is joined to the current directory, so the result stays valid if the
    // directory changes later.
    EXPECT_EQ(exe_dir_from_sources(nullptr, 0, nullptr, "rel/prog"), fs::current_path() / "rel");
    EXPECT_EQ(exe_dir_from_sources(nullptr, 0, nullptr, ""), fs::path("."));
    EXPECT_EQ(exe_dir_from_sources(nullptr, 0, nullptr, nullptr), fs::path("."));
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path(TOLVANE_BINARY_DIR) / "tests") << "the running test binary";
}

// The result is the directory that holds the entry, not the entry's own path, and an empty path
// stands for "not found".
TEST(Paths, UpwardSearch) {
    const fs::path root = test_scratch_dir();
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directories(root / "bios");
    write_text((root / "bios" / "SCPH1001.BIN").string(), "x");
    write_text((root / "a" / "b" / "file.txt").string(), "x");
    write_text((root / "a" / "marker").string(), "x");

    // The name may have several parts. The search passes c, b and a before root, the first
    // directory under which bios/SCPH1001.BIN exists.
    EXPECT_EQ(find_upward(root / "a" / "b" / "c", "bios/SCPH1001.BIN"), root) << "the holding directory";
    EXPECT_EQ(find_upward(root / "a" / "b" / "c", "marker"), root / "a");
    EXPECT_EQ(find_upward(root / "a" / "b" / "file.txt", "file.txt"), root / "a" / "b") << "a file starts in its dir";
    // Here the parent, root/a/missing, does not exist either, and the search still has to climb on
    // to root/a.
    EXPECT_EQ(find_upward(root / "a" / "missing" / "x", "marker"), root / "a") << "a missing path starts at its parent";
    EXPECT_EQ(find_upward(root / "a", "no-such-entry-anywhere-0d1e"), fs::path());
    // The parent of "/" is "/" again, so a loop that waited for an empty parent would never end.
    EXPECT_EQ(find_upward("/", "no-such-entry-anywhere-0d1e"), fs::path()) << "the root is checked once";
}

TEST(Paths, RuntimeFileResolution) {
    ScopedWorkDir keep;  // the test's fresh scratch directory
    const fs::path root = fs::current_path();
    const fs::path exe_dir = root / "game" / "bin";
    fs::create_directories(exe_dir);
    fs::create_directories(root / "cwd");
    write_text((root / "game" / "game.toml").string(), "ancestor");
    write_text((exe_dir / "both.txt").string(), "next to the executable");
    write_text((root / "cwd" / "both.txt").string(), "working directory");
    // The working directory belongs to the whole process. From here on a relative name is looked
    // for in root/cwd first.
    fs::current_path(root / "cwd");
    // Without this the search would start beside the test binary. The empty path set at the end
    // keeps later tests from searching this scratch tree.
    exe_dir_set_for_tests(exe_dir);

    EXPECT_EQ(resolve_existing_runtime_path("both.txt", nullptr), root / "cwd" / "both.txt")
        << "the working directory wins";
    // With the winner gone the same name must turn up beside the executable, which shows the
    // second place in the order.
    fs::remove(root / "cwd" / "both.txt");
    EXPECT_EQ(resolve_existing_runtime_path("both.txt", nullptr), exe_dir / "both.txt");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), root / "game" / "game.toml") << "an ancestor";
    // A game.toml does lie one level higher, in root/game, so an upward search would find it. The
    // empty result shows that an absolute name is taken as it stands.
    EXPECT_EQ(resolve_existing_runtime_path((exe_dir / "game.toml").c_str(), nullptr), fs::path())
        << "an absolute name that does not exist is not searched for";
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("nowhere-7c1.toml", nullptr), fs::path());
    exe_dir_set_for_tests({});
}

// The program's own files (game.toml without --game) are found next to the
// program or above it, never in the working directory, where anyone's file
// may lie: a stray one there is not taken even when the program has none.
TEST(Paths, FilesBesideTheProgramIgnoreTheWorkingDirectory) {
    ScopedWorkDir keep;
    const fs::path root = fs::current_path();
    const fs::path exe_dir = root / "game" / "bin";
    fs::create_directories(exe_dir);
    fs::create_directories(root / "cwd");
    write_text((root / "cwd" / "game.toml").string(), "stray");
    fs::current_path(root / "cwd");
    exe_dir_set_for_tests(exe_dir);
    EXPECT_EQ(find_beside_program("game.toml", nullptr), fs::path()) << "the stray file is not taken";
    // The files are added from the farthest place to the nearest and none is removed, so each new
    // one has to win over those already there.
    write_text((root / "game" / "game.toml").string(), "ancestor");
    EXPECT_EQ(find_beside_program("game.toml", nullptr), root / "game" / "game.toml");
    write_text((exe_dir / "game.toml").string(), "beside");
    EXPECT_EQ(find_beside_program("game.toml", nullptr), exe_dir / "game.toml");
    EXPECT_EQ(find_beside_program("", nullptr), fs::path());
    exe_dir_set_for_tests({});
}
