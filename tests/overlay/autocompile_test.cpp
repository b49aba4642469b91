// Autocompile with fake toolchains (shell scripts): publications prepared and
// committed one per frame and then run natively, the result line, failed runs,
// refused requests, shutdown of a running script with its children, what the
// child inherits (descriptors, environment, working directory), the shipped
// toolchain's words, the backend resolution and the status text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "frontend/startup_push.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_tables.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

using namespace shard_test;

namespace {

// These are physical addresses; ran() adds the 0x80000000 segment. Each function is 0x40 bytes, 16
// instructions, so the second begins right where the first ends.
constexpr u32 k_fn_a = 0x100000u, k_fn_b = 0x100040u, k_fn_bytes = 0x40;


// A test writes a script with configure(), starts it with autocompile_request() and then plays the
// main loop itself: commits and the return to idle are waited for through poll_until(), which
// calls autocompile_poll_main() as a frame would. Scripts that must stay running wait for the file
// that go() creates.
class Autocompile : public ::testing::Test {
protected:
    fs::path dir, root;
    CPUState ctx;

    void SetUp() override {
        // Both modules keep state for the whole process, so the resets come before anything else.
        // The environment variable and the ABI marker are in place before overlay_loader_init() is
        // given the cache root.
        test_machine_reset();
        autocompile_reset_for_tests();
        overlay_loader_reset_for_tests();
        dir = test_scratch_dir();
        chmod(dir.c_str(), 0755);
        root = dir / "cache";
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        unsetenv("TOLVANE_TEST_SHARD_CANARY");
        put_code(k_fn_a, k_fn_bytes / 4, 0x100);
        put_code(k_fn_b, k_fn_bytes / 4, 0x200);
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00u;
        write_file(gcc() / overlay_abi_marker_name(), "");
        overlay_loader_init(root.c_str(), k_game);
    }
    void TearDown() override {
        autocompile_reset_for_tests();
        overlay_loader_reset_for_tests();
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
    }

    fs::path gcc() { return codegen_dir(root, "gcc"); }

    // A script in the scratch folder, run as "sh <script>".
    void configure(const std::string &body, const fs::path &cwd = {}) {
        const fs::path script = dir / "toolchain.sh";
        // The first line gives the script its scratch folder as $D. The folder is put in single
        // quotes here and goes unquoted into the command below, so its path must hold neither
        // quotes nor blanks.
        write_file(script, "D='" + dir.string() + "'\n" + body, 0755);
        autocompile_set_cache_paths(root.c_str(), (dir / "overlay_captures.json").c_str());
        autocompile_configure(("sh " + script.string()).c_str(), cwd.c_str());
    }

    // Polls a frame at a time until cond holds (bounded, not timed).
    template <class F>
    bool poll_until(F cond) {
        // The condition is tested before each poll, so one that already holds costs no frame. 5000
        // rounds of 2 ms give at least 10 seconds; the last test after the loop catches what the
        // final poll changed.
        for (int i = 0; i < 5000; i++) {
            if (cond()) return true;
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return cond();
    }
    bool finish() {
        return poll_until([] { return autocompile_state() == 0; });
    }
    void go() { write_file(dir / "go", ""); }

    bool ran(u32 address) {
        const u64 before = psx_get_cycle_count();
        const int r = overlay_loader_dispatch(&ctx, 0x80000000u | address);
        // A return of 1 alone does not count as a native run: the clock must also move by exactly
        // 2 cycles, the cost these tests expect of a function from shard_plain.
        return r == 1 && psx_get_cycle_count() - before == 2;
    }

    static AutocompileCounters counters() {
        AutocompileCounters c{};
        autocompile_counters(&c);
        return c;
    }

    static std::string status() {
        char buf[4096];
        autocompile_status_json(buf, sizeof buf);
        return buf;
    }
};

// Waits in the script until the test creates "go".
const char *const k_wait_go = "while [ ! -e \"$D/go\" ]; do sleep 0.01; done\n";

}  // namespace

TEST_F(Autocompile, PublishedShardIsCommittedOnTheNextFrameAndRunsNatively) {
    const fs::path lib =
        put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", function_lines(k_fn_a, k_fn_bytes));
    configure("echo \"PSX_SHARD_PUBLISHED " + lib.string() + "\"\n" + k_wait_go +
              "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    // The library is already on disk, but it was put there after SetUp() initialised the loader,
    // so nothing is dispatched to it yet.
    EXPECT_FALSE(ran(k_fn_a));
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_state(), 1);
    ASSERT_TRUE(poll_until([] { return overlay_loader_registered_count() == 1; }));
    // The script is held in its wait loop until go(), so the registration seen here cannot come
    // from the rescan at the end of the run.
    EXPECT_EQ(autocompile_state(), 1) << "committed while the toolchain still runs";
    EXPECT_TRUE(ran(k_fn_a));
    go();
    ASSERT_TRUE(finish());
    const AutocompileCounters c = counters();
    EXPECT_EQ(c.runs, 1u);
    EXPECT_EQ(c.fails, 0u);
    EXPECT_EQ(c.last_exit, 0);
    EXPECT_EQ(c.result_seen, 1);
    EXPECT_EQ(c.shard_ok, 1u);
    EXPECT_EQ(c.rescans, 2u);  // the commit and the end of the run
}

TEST_F(Autocompile, TwoPublicationsCommitOnePerFrame) {
    const fs::path a =
        put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", function_lines(k_fn_a, k_fn_bytes));
    const fs::path b =
        put_shard(gcc(), "shard_plain", "00100040_00000002_00000001.so", function_lines(k_fn_b, k_fn_bytes));
    // One printf emits both lines, so both publications can be waiting in the same frame and the
    // spacing has to come from the commit step.
    configure("printf 'PSX_SHARD_PUBLISHED %s\\nPSX_SHARD_PUBLISHED %s\\n' '" + a.string() + "' '" + b.string() +
              "'\n" + k_wait_go + "echo 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    int last = 0, frames_with_commits = 0;
    for (int i = 0; i < 5000 && last < 2; i++) {
        autocompile_poll_main();
        const int now = overlay_loader_registered_count();
        EXPECT_LE(now - last, 1) << "at most one library per frame";
        // Counting frames as well as libraries shows the split: 0, 1, 2 gives two such frames,
        // while a jump from 0 to 2 would give one.
        frames_with_commits += now != last;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(last, 2);
    EXPECT_EQ(frames_with_commits, 2);
    go();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(ran(k_fn_a));
    EXPECT_TRUE(ran(k_fn_b));
    EXPECT_EQ(counters().fails, 0u);
}

TEST(AutocompileResultLine, Rules) {
    struct Case {
        const char *line;
        int ok;
    };
    const Case cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1", 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1   \t\r", 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 done", 0},
        {"note: PSX_SHARD_RESULT ok=3 failed=0 skipped=1", 0},
        {"PSX_SHARD_RESULT ok=3 failed=0", 0},
    };
    for (const Case &c : cases) {
        // failed starts at 9 because the expected value is 0: a parser that left it unwritten
        // would otherwise pass. ok and skipped start at 0 for the same reason, with 3 and 1
        // expected.
        unsigned ok = 0, failed = 9, skipped = 0;
        EXPECT_EQ(autocompile_parse_result(c.line, &ok, &failed, &skipped), c.ok) << c.line;
        if (c.ok) {
            EXPECT_TRUE(ok == 3 && failed == 0 && skipped == 1) << c.line;
        }
    }
}

// Result lines that do not count as they arrive, the tail searched at the end,
// and runs that count as failed but still rescan.
TEST_F(Autocompile, RunOutcomes) {
    struct Case {
        const char *what;
        std::string script;
        int result_seen;
        unsigned fails;
        int exit_code;
        unsigned ok = 3;
    };
    const std::string long_prefix(1100, 'x');
    // A run passes only with exit code 0, a result found with failed=0, and no dropped overlong
    // line; the failing cases break these one at a time. The second case passes because the tail
    // search accepts text before the result, whereas text after it is refused in both places. A
    // signal is reported in the shell's way, so signal 9 gives 137.
    const Case cases[] = {
        {"result followed by other text", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 done'\n", 0, 1, 0},
        {"result after other text on the line: found in the tail",
         "echo 'note: PSX_SHARD_RESULT ok=3 failed=0 skipped=1 '\n", 1, 0, 0},
        {"result at the end of an overlong line: found, but the line was dropped",
         "echo '" + long_prefix + "PSX_SHARD_RESULT ok=3 failed=0 skipped=1'\n", 1, 1, 0},
        {"exit 0 without a result line", "echo working\n", 0, 1, 0},
        {"failed shards", "echo 'PSX_SHARD_RESULT ok=2 failed=1 skipped=0'\n", 1, 1, 0, 2},
        {"non-zero exit", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'\nexit 3\n", 1, 1, 3},
        {"killed by a signal", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'\nkill -9 $$\n", 1, 1, 128 + 9},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Counters start from zero for each case, which is why one rescan and at most one failure
        // are expected. The loader is not reset, so its libraries pile up and the check compares
        // with the count taken before.
        autocompile_reset_for_tests();
        configure(c.script);
        // A library the script leaves without publishing it: only the rescan finds it.
        const int before = overlay_loader_cache_count();
        char name[64];
        std::snprintf(name, sizeof name, "00100000_000000%02X_00000001.so", ++n);
        put_shard(gcc(), "shard_plain", name, function_lines(k_fn_a, k_fn_bytes));
        ASSERT_EQ(autocompile_request(), 1) << c.what;
        ASSERT_TRUE(finish()) << c.what;
        const AutocompileCounters k = counters();
        EXPECT_EQ(k.result_seen, c.result_seen) << c.what;
        EXPECT_EQ(k.fails, c.fails) << c.what;
        EXPECT_EQ(k.last_exit, c.exit_code) << c.what;
        EXPECT_EQ(k.rescans, 1u) << c.what;
        EXPECT_EQ(overlay_loader_cache_count(), before + 1) << c.what << ": the rescan found the library";
        if (c.result_seen) {
            EXPECT_EQ(k.shard_ok, c.ok) << c.what;
        }
    }
}

// The command that runs in the player's name is shown before its first run,
// once; a different command is shown again.
TEST_F(Autocompile, TheCommandIsPrintedOnceBeforeItFirstRuns) {
    configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    const std::string line = "tolvane: overlay autocompile runs: sh " + (dir / "toolchain.sh").string() + "\n";
    for (int run = 0; run < 2; run++) {
        // Only the request is captured, so the line has to be printed inside autocompile_request()
        // rather than by a later poll.
        testing::internal::CaptureStdout();
        ASSERT_EQ(autocompile_request(), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(finish());
        EXPECT_EQ(out, run == 0 ? line : "") << "run " << run;
    }
    autocompile_configure("true", "");
    testing::internal::CaptureStdout();
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tolvane: overlay autocompile runs: true\n");
    ASSERT_TRUE(finish());
}

TEST_F(Autocompile, RequestWhileRunningIsRefused) {
    configure(std::string(k_wait_go));
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(counters().runs, 1u);
    go();
    ASSERT_TRUE(finish());
    EXPECT_EQ(autocompile_request(), 1) << "idle again";
    ASSERT_TRUE(finish());
    EXPECT_EQ(counters().runs, 2u);
}

// A killed orphan can remain as a zombie until its new parent reaps it, and a zombie still has a
// pid. State Z is therefore taken as ended, as is an unreadable stat file. The letter stands two
// places after the last ')', because the program name can contain parentheses too.
static bool process_gone(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    const std::string stat = read_file(path);
    if (stat.empty()) return true;
    const size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] == 'Z';
}

TEST_F(Autocompile, ShutdownKillsTheScriptAndItsChildren) {
    configure("sleep 300 &\necho $! > \"$D/child\"\nsleep 300\n");
    ASSERT_EQ(autocompile_request(), 1);
    // The script leads its own process group, so this number is also its process id;
    // process_gone(pgid) below relies on that.
    const pid_t pgid = autocompile_child_pgid();
    ASSERT_GT(pgid, 0);
    while (read_file(dir / "child").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t child = (pid_t)std::atoi(read_file(dir / "child").c_str());
    EXPECT_EQ(autocompile_shutdown(), 1);
    EXPECT_EQ(autocompile_state(), 0);
    EXPECT_EQ(autocompile_child_pgid(), 0);
    // There is no waiting here, unlike for the child: autocompile_shutdown() must have seen the
    // script end before it returned.
    EXPECT_TRUE(process_gone(pgid));
    // The orphaned child was signalled with the group; its reaping is init's.
    for (int i = 0; i < 500 && !process_gone(child); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(child));
}

TEST_F(Autocompile, ChildInheritsOnlyStandardDescriptorsAndItsOwnEnvironment) {
    const int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    // The runtime's own variable gets a conflicting value, so the checks can tell replacement in
    // the child from plain inheritance.
    setenv("PSX_OVERLAY_CAPTURES", "runtime's own value", 1);
    // What the shell was started with, seen by the program it becomes (ls adds
    // 3, its own listing of the folder).
    configure("");
    // exec turns the shell itself into ls, so the listing shows the descriptors of the process the
    // runtime started. An inherited /dev/null would add a further number.
    const std::string command =
        "env > '" + (dir / "env").string() + "'; exec ls /proc/self/fd > '" + (dir / "fds").string() + "'";
    autocompile_configure(command.c_str(), "");
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    close(leaked);
    EXPECT_EQ(lines_of(read_file(dir / "fds")), (std::vector<std::string>{"0", "1", "2", "3"}));
    const std::vector<std::string> env = lines_of(read_file(dir / "env"));
    auto has = [&](const std::string &line) { return std::find(env.begin(), env.end(), line) != env.end(); };
    EXPECT_TRUE(has("PSX_OVERLAY_LIVE_AUTOCOMPILE=1"));
    EXPECT_TRUE(has("PSX_OVERLAY_CACHE_DIR=" + root.string()));
    EXPECT_TRUE(has("PSX_OVERLAY_CAPTURES=" + (dir / "overlay_captures.json").string()));
    EXPECT_FALSE(has("PSX_OVERLAY_CAPTURES=runtime's own value"));
    EXPECT_STREQ(std::getenv("PSX_OVERLAY_CAPTURES"), "runtime's own value") << "the runtime's environment is untouched";
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);
    unsetenv("PSX_OVERLAY_CAPTURES");
}

TEST_F(Autocompile, PathsWithQuotesAndSubstitutionsArriveLiterally) {
    const std::string odd = "it's \"odd\" $(touch pwned) `touch pwned2` $HOME dir";
    const fs::path cache = dir / odd / "cache";
    const fs::path cwd = dir / (odd + " cwd");
    fs::create_directories(cache);
    fs::create_directories(cwd);
    configure("printf '%s\\n' \"$PSX_OVERLAY_CACHE_DIR\" > \"$D/cache_seen\"\npwd > \"$D/cwd\"\n", cwd);
    // This overrides the plain cache root that configure() has just set, so the odd path reaches
    // the script through its environment.
    autocompile_set_cache_paths(cache.c_str(), (dir / "overlay_captures.json").c_str());
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(read_file(dir / "cache_seen"), cache.string() + "\n");
    EXPECT_EQ(read_file(dir / "cwd"), cwd.string() + "\n");
    // touch is given relative names, so a substitution that ran would leave its file in the
    // working directory of whichever shell expanded it; the three likely folders are searched.
    for (const fs::path &where : {dir, cwd, fs::current_path()}) {
        EXPECT_FALSE(fs::exists(where / "pwned")) << where;
        EXPECT_FALSE(fs::exists(where / "pwned2")) << where;
    }
}

TEST_F(Autocompile, MissingWorkingDirectoryIsAStartFailure) {
    configure("echo never\n", dir / "no such folder");
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(autocompile_state(), 0);
    // A request refused because a run is active also returns 0; the failure count and the error
    // text tell a failed start apart.
    EXPECT_EQ(counters().fails, 1u);
    EXPECT_NE(status().find("No such file or directory"), std::string::npos) << status();
}

TEST_F(Autocompile, ShippedToolchainReceivesItsWordsUnchanged) {
    const fs::path exe = dir / "it's $(touch pwned) \"exe\"";
    const fs::path t = exe / "overlay_toolchain";
    fs::create_directories(t / "python");
    // The fake python3 writes each argument on a line of its own, and the quoted "$@" keeps words
    // whole, so a word split or expanded on the way shows up as a different line. python3 itself
    // is not in the list, which begins with the script.
    write_file(t / "python" / "python3",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$WORDS_OUT\"\n", 0755);
    const fs::path store = dir / "caps `touch pwned`" / "overlay_captures.json";
    const fs::path toml = dir / "game $HOME.toml";
    const std::string command = overlay_toolchain_command(t, store, toml, exe, true);
    // The variable reaches the fake python3 only by inheritance, so the child's environment has to
    // be the runtime's with additions, not a fresh one.
    setenv("WORDS_OUT", (dir / "words").c_str(), 1);
    autocompile_configure(command.c_str(), dir.c_str());
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    unsetenv("WORDS_OUT");
    const std::vector<std::string> want = {(t / "compile_overlays.py").string(),
                                           "--captures",
                                           store.string(),
                                           "--game-toml",
                                           toml.string(),
                                           "--recompiler",
                                           (t / "tolvane-game").string(),
                                           "--runtime-include",
                                           (t / "include").string(),
                                           "--out-dir",
                                           (exe / "cache").string(),
                                           "--cps",
                                           "--compiler",
                                           "tcc",
                                           "--tcc",
                                           (t / "tcc" / "tcc").string()};
    EXPECT_EQ(lines_of(read_file(dir / "words")), want);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(OverlayBackend, EnvironmentBeatsGameToml) {
    struct Case {
        const char *env;
        const char *name;
        int gcc;
        int want;
        const char *msg;
    };
    // A known word in the environment wins over the name; an unknown or empty one falls through to
    // the name, and a null or unknown name means auto. Auto takes gcc only when the toolchain flag
    // is 1, while an explicit gcc is kept even with 0. auto-no-gcc gives tcc even with the flag at
    // 1.
    const Case cases[] = {
        {"tcc", "gcc", 1, OVERLAY_BACKEND_TCC, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"gcc", "tcc", 0, OVERLAY_BACKEND_GCC, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"auto-no-gcc", "gcc", 1, OVERLAY_BACKEND_TCC,
         "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"auto", "tcc", 1, OVERLAY_BACKEND_GCC, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"bogus", "tcc", 1, OVERLAY_BACKEND_TCC, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"", "gcc", 0, OVERLAY_BACKEND_GCC, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {nullptr, "whatever", 0, OVERLAY_BACKEND_TCC, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {nullptr, nullptr, 1, OVERLAY_BACKEND_GCC, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
    };
    for (const Case &c : cases) {
        if (c.env)
            setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.name, c.gcc), c.want) << (c.env ? c.env : "(unset)");
        EXPECT_STREQ(overlay_backend_last_msg(), c.msg);
        EXPECT_EQ(overlay_backend_active(), c.want);
    }
    unsetenv("PSX_OVERLAY_BACKEND");
}

TEST_F(Autocompile, StatusEscapesTheLast900CharactersOfOutput) {
    EXPECT_EQ(status().find("\"configured\":0,\"state\":\"idle\""), 1u);
    // 1,000 characters: 'a' fillers, then quote, backslash, tab, CR, a control
    // byte, a byte above 0x7F and the newline.
    configure("printf '%0990d' 0 | tr 0 a\nprintf '\"\\\\\\t\\r\\001\\303\\n'\n");
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(finish());
    const std::string s = status();
    const size_t at = s.find("\"output_tail\":\"");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of "output_tail":" with its quotes and colon. The tail runs to the closing
    // brace, so the comparison also requires the field to be the last one.
    const std::string tail = s.substr(at + 15);
    // 997 bytes were written before the 7 specials... the last 900 hold 893 'a's.
    const std::string want = std::string(893, 'a') + "\\\"\\\\\\t\\u0001\\u00c3\\n\"}";
    EXPECT_EQ(tail, want);
}
