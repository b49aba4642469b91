// Where the overlay capture store goes and which autocompile command runs, in
// temporary trees: the environment, ".tolvane.env" and ".env" files in their
// order with quotes and blanks, the eight-folder search limit, empty values,
// the folder fallback, and the command choice with its environment switches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "frontend/startup_push.h"
#include "overlay/overlay_backend.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the process environment. It sits at namespace scope because table_env takes
// nothing but a name and has no other way to reach a table.
std::map<std::string, std::string> s_env;
// Returns null for a name not in the table and a pointer to the stored text otherwise, so a case
// can tell an unset variable from an empty one. The pointer lasts only until that entry is changed
// or removed.
const char *table_env(const char *name) {
    const auto it = s_env.find(name);
    return it == s_env.end() ? nullptr : it->second.c_str();
}

// Makes the parent folders first, because an ofstream does not create them, and replaces what the
// file held. The temporary stream closes at the end of the statement, so the text is on disk
// before the caller goes on.
void put(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class OverlayStore : public ::testing::Test {
protected:
    fs::path base, project, exe;

    void SetUp() override {
        s_env.clear();
        base = fs::path(test_scratch_dir());
        project = base / "project";
        // The depth matters: seven steps up from exe is a/b and eight steps up is a. The two limit
        // rows in EnvironmentFiles depend on it, so adding or dropping a level here changes what
        // they test.
        exe = base / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h" / "exe";
        fs::create_directories(project);
        fs::create_directories(exe);
    }
    void TearDown() override { s_env.clear(); }

    fs::path store(const std::string &id = "GAME") {
        return resolve_overlay_capture_path(project, exe, id, table_env);
    }
};

}  // namespace

TEST_F(OverlayStore, EnvironmentValues) {
    EXPECT_EQ(store(), exe / "overlay_captures.json") << "nothing configured";
    // A relative path from the environment is taken from the project folder, although the default
    // store lies beside the executable.
    s_env["PSX_OVERLAY_CAPTURES"] = "caps/o.json";
    EXPECT_EQ(store(), project / "caps" / "o.json");
    EXPECT_TRUE(fs::is_directory(project / "caps")) << "the store's folder is created";
    // Set to empty instead of erased, so the next check also shows that an empty file variable
    // gives way to the root variable.
    s_env["PSX_OVERLAY_CAPTURES"] = "";
    s_env["PSX_OVERLAY_CAPTURE_ROOT"] = (base / "root").string();
    // Each blank, slash and dot becomes one underscore: "/../" gives four of them, so the id stays
    // a single folder name and cannot climb out of the root.
    EXPECT_EQ(store("G 1/../x"), base / "root" / "G_1____x" / "overlay_captures.json") << "the id is sanitised";
    s_env["PSX_OVERLAY_CAPTURES"] = (base / "abs" / "./x.json").string();
    EXPECT_EQ(store(), base / "abs" / "x.json") << "the file wins over the root, in normal form";
}

TEST_F(OverlayStore, EnvironmentFiles) {
    struct Case {
        const char *what;
        std::vector<std::pair<fs::path, std::string>> files;
        std::map<std::string, std::string> env;
        // An empty path stands for the default store beside the executable.
        fs::path want;
    };
    const fs::path abs_blank = base / "with blank" / "o.json";
    // In the row where the first file ends the search, the root key in .tolvane.env beats the file
    // key in .env, although the file key wins when both come from the environment. The source is
    // settled first and the key second; the last row shows the same between the environment and a
    // file.
    const Case cases[] = {
        {"exe folder's file: relative to that folder",
         {{exe / ".tolvane.env", "PSX_OVERLAY_CAPTURES=caps/o.json\n"}},
         {},
         exe / "caps" / "o.json"},
        {"blanks around '=', a quoted absolute path with a blank",
         {{project / ".env", "# comment\n\nnot a pair\n  PSX_OVERLAY_CAPTURES  =  \"" + abs_blank.string() + "\"  \n"}},
         {},
         abs_blank},
        {"single quotes, a later line wins",
         {{project / ".env", "PSX_OVERLAY_CAPTURES='first.json'\nPSX_OVERLAY_CAPTURES='second.json'\n"}},
         {},
         project / "second.json"},
        {".tolvane.env without the keys, .env beside it with one",
         {{project / ".tolvane.env", "OTHER=1\n"}, {project / ".env", "PSX_OVERLAY_CAPTURES=from_env.json"}},
         {},
         project / "from_env.json"},
        {"the first file that sets a value ends the search",
         {{project / ".tolvane.env", "PSX_OVERLAY_CAPTURE_ROOT=r\n"}, {project / ".env", "PSX_OVERLAY_CAPTURES=x.json"}},
         {},
         project / "r" / "GAME" / "overlay_captures.json"},
        {"an empty value in an earlier file does not stop the search",
         {{project / ".tolvane.env", "PSX_OVERLAY_CAPTURES=\n"}, {exe / ".tolvane.env", "PSX_OVERLAY_CAPTURES=e.json"}},
         {},
         exe / "e.json"},
        {"seven folders above exe: read",
         {{base / "a" / "b" / ".tolvane.env", "PSX_OVERLAY_CAPTURES=seven.json\n"}},
         {},
         base / "a" / "b" / "seven.json"},
        {"eight folders above exe: not read",
         {{base / "a" / ".tolvane.env", "PSX_OVERLAY_CAPTURES=eight.json\n"}},
         {},
         fs::path()},
        {"empty environment values count as unset",
         {{project / ".env", "PSX_OVERLAY_CAPTURES=file.json\n"}},
         {{"PSX_OVERLAY_CAPTURES", ""}, {"PSX_OVERLAY_CAPTURE_ROOT", ""}},
         project / "file.json"},
        {"the environment wins over files",
         {{project / ".env", "PSX_OVERLAY_CAPTURES=file.json\n"}},
         {{"PSX_OVERLAY_CAPTURE_ROOT", "envroot"}},
         project / "envroot" / "GAME" / "overlay_captures.json"},
    };
    for (const Case &c : cases) {
        // The rows share one tree, so the files of the row before must go first or the search
        // would find them. The list names the places the rows write to; a row that uses another
        // place needs it added here. Removing a file that is not there is no error.
        for (const fs::path &f : {project / ".tolvane.env", project / ".env", exe / ".tolvane.env",
                                  base / "a" / "b" / ".tolvane.env", base / "a" / ".tolvane.env"})
            fs::remove(f);
        for (const auto &f : c.files) put(f.first, f.second);
        s_env = c.env;
        const fs::path want = c.want.empty() ? exe / "overlay_captures.json" : c.want;
        // The expected path is normalised because the resolver returns normal form, and the
        // comparison is by spelling.
        EXPECT_EQ(store(), want.lexically_normal()) << c.what;
    }
}

TEST_F(OverlayStore, FolderThatCannotBeMadeFallsBackToTheExecutable) {
    // A plain file where a folder is needed makes the creation fail for a privileged user too,
    // which a folder with tight permissions would not.
    put(base / "plain_file", "x");
    s_env["PSX_OVERLAY_CAPTURES"] = (base / "plain_file" / "sub" / "o.json").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(store(), exe / "overlay_captures.json");
    const std::string err = testing::internal::GetCapturedStderr();
    // Finding the text at position 0 with rfind is a "starts with" test. What follows the last
    // colon is left open and shown if the check fails.
    EXPECT_EQ(err.rfind("tolvane: cannot create overlay capture store " + (base / "plain_file" / "sub").string() + ": ",
                        0),
              0u)
        << err;
}

TEST_F(OverlayStore, CommandChoice) {
    TolvaneV4::RuntimeConfig r;
    r.overlay_autocompile_cmd = "make shards";
    const fs::path st = exe / "overlay_captures.json", toml = project / "game.toml";
    struct Case {
        const char *what;
        int backend;
        std::map<std::string, std::string> env;
        bool toolchain;
        std::string want;
        // Text that must appear in the output; an empty string means that nothing at all may be
        // printed.
        const char *line;
    };
    const fs::path t = exe / "overlay_toolchain";
    // Built by the same function the chooser is compared with, so the table checks which command
    // is chosen, not how its text is put together.
    const std::string shipped = overlay_toolchain_command(t, st, toml, exe, true);
    const Case cases[] = {
        {"gcc: game.toml's command", OVERLAY_BACKEND_GCC, {}, false, "make shards", ""},
        {"tcc without a shipped toolchain", OVERLAY_BACKEND_TCC, {}, false, "",
         "tcc tier active but no bundled toolchain at "},
        {"tcc with the shipped toolchain", OVERLAY_BACKEND_TCC, {}, true, shipped, "tcc tier using bundled toolchain ("},
        {"environment override", OVERLAY_BACKEND_TCC, {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "run it"}}, false, "run it",
         "overlay autocompile command overridden by environment"},
        {"off switch beginning with 0 leaves it on", OVERLAY_BACKEND_GCC, {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "0no"}},
         false, "make shards", ""},
        {"off switch wins over the override", OVERLAY_BACKEND_GCC,
         {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}, {"PSX_OVERLAY_AUTOCOMPILE_CMD", "run it"}}, false, "",
         "overlay autocompile disabled by environment"},
        {"empty off switch leaves it on", OVERLAY_BACKEND_GCC, {{"PSX_OVERLAY_AUTOCOMPILE_OFF", ""}}, false,
         "make shards", ""},
    };
    put(toml, "");
    // The mode is set outright because the umask could leave the new file writable by the group,
    // and then its command would be ignored, as the next test shows.
    chmod(toml.c_str(), 0644);
    for (const Case &c : cases) {
        // Without this, the toolchain made for one row would still be there for the next, and the
        // rows that expect none would find it.
        fs::remove_all(t);
        // An empty python/python3 is enough for the folder to count as a shipped toolchain in this
        // choice.
        if (c.toolchain) put(t / "python" / "python3", "");
        s_env = c.env;
        testing::internal::CaptureStdout();
        EXPECT_EQ(choose_overlay_autocompile_command(r, c.backend, exe, st, toml, table_env), c.want) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        if (*c.line)
            EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
        else
            EXPECT_EQ(out, "") << c.what;
    }
    // The last row left no toolchain behind, so this command comes from the tcc setting. With that
    // setting empty, the same backend got no command in the second row, even though the general
    // one was set.
    r.overlay_autocompile_cmd_tcc = "tcc shards";
    s_env.clear();
    EXPECT_EQ(choose_overlay_autocompile_command(r, OVERLAY_BACKEND_TCC, exe, st, toml, table_env), "tcc shards");
}

// A game.toml that someone else can change names no command to run as the
// player: neither command is taken from it (the environment's still is).
TEST_F(OverlayStore, ACommandOnlyFromAFileOnlyThisUserCanChange) {
    TolvaneV4::RuntimeConfig r;
    r.overlay_autocompile_cmd = "make shards";
    r.overlay_autocompile_cmd_tcc = "tcc shards";
    const fs::path st = exe / "overlay_captures.json", toml = project / "game.toml";
    // The file has to exist before its mode and owner can be changed; its content plays no part,
    // since the commands are set in the config directly.
    put(toml, "");
    struct Case {
        const char *what;
        mode_t mode;
        uid_t owner;  // 0: this user
        const char *why;
    };
    const Case cases[] = {
        {"writable by others", 0646, 0, "it is writable by group or others"},
        {"writable by the group", 0664, 0, "it is writable by group or others"},
        {"owned by another user", 0644, 4242, "it is owned by uid 4242, not by this user"},
    };
    for (const Case &c : cases) {
        chmod(toml.c_str(), c.mode);
        // An owner of 0 skips the chown. An unprivileged run cannot give the file away, so that
        // row is reported as skipped instead of failing.
        if (c.owner && chown(toml.c_str(), c.owner, c.owner) != 0) {
            std::printf("skipped \"%s\": only a privileged run can give a file away\n", c.what);
            continue;
        }
        // Each backend reads its own key, so the refusal has to hold for both and name the right
        // one.
        for (int backend : {OVERLAY_BACKEND_GCC, OVERLAY_BACKEND_TCC}) {
            s_env.clear();
            testing::internal::CaptureStdout();
            EXPECT_EQ(choose_overlay_autocompile_command(r, backend, exe, st, toml, table_env), "") << c.what;
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string key = backend == OVERLAY_BACKEND_TCC ? "overlay_autocompile_cmd_tcc" : "overlay_autocompile_cmd";
            EXPECT_EQ(out, "tolvane: " + key + " in " + toml.string() + " ignored: " + c.why + "\n") << c.what;
            s_env = {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "run it"}};
            testing::internal::CaptureStdout();
            EXPECT_EQ(choose_overlay_autocompile_command(r, backend, exe, st, toml, table_env), "run it") << c.what;
            // The text is dropped, but the call is needed: it ends the capture, and GoogleTest
            // allows one stdout capture at a time.
            testing::internal::GetCapturedStdout();
        }
        // Takes the file back so that a row added later is not refused because of this row's
        // owner.
        if (c.owner && chown(toml.c_str(), geteuid(), getegid()) != 0) FAIL() << "cannot take the file back";
    }
}

TEST(OverlayStoreQuoting, SingleQuotedWords) {
    EXPECT_EQ(sh_single_quote("plain"), "'plain'");
    // A single quote cannot appear inside single quotes, so the word is closed, an escaped quote
    // is added and the word is opened again: 'it' then \' then 's'. The shell joins the pieces
    // into one word.
    EXPECT_EQ(sh_single_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(sh_single_quote("$(x) `y` \"z\""), "'$(x) `y` \"z\"'");
    // Two quotes and not nothing, so an empty argument still counts as a word on the command line.
    EXPECT_EQ(sh_single_quote(""), "''");
}
