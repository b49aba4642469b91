// Worker jobs: with no job callbacks (this program's host) the starts change
// nothing and the toolchain is taken as ready; with fake callbacks the worker
// runs, reports progress and hands its result to the poll.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "launcher_fixture.h"
#include "support/disc_fixture.h"
#include "support/work_dir.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

// Every test ends with no worker left behind.
class LauncherJobs : public testing::Test {
protected:
    // This runs after a failed ASSERT too, so a worker from one test cannot go on calling fakes
    // whose shared state the next test resets.
    void TearDown() override { launcher_jobs_wait(); }
};

// Polls until the job is taken over (bounded; the fakes finish at once).
void poll_until_idle(LauncherModel *m) {
    // The worker's result reaches the model only through the poll, so the loop has to keep polling
    // and not merely wait. The bound gives up after about 20 seconds with job_running still 1,
    // which leaves the failure to the caller's expectations.
    for (int i = 0; i < 20000 && m->job_running; i++) {
        launcher_model_poll_prepare_disc(m);
        if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Comparing the whole object catches a change in any field, not just those a test thinks of
// naming. Pointers are compared by address, not by what they point to.
bool same_bytes(const LauncherModel &a, const LauncherModel &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// psx_config zeroes the block and sets no callback, so each start below has nothing to call. The
// snapshot is taken after the model is initialized, so only the starts themselves can make a
// difference.
TEST_F(LauncherJobs, NothingStartsWithoutCallbacks) {
    const std::string dir = test_scratch_dir();
    const std::string disc = dir + "/game.cue";
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    MirelLauncherCConfig config = psx_config();
    auto m = make_model(nullptr, &config, disc.c_str());
    const LauncherModel before = *m;

    launcher_model_start_prepare_disc(m.get(), disc.c_str());
    EXPECT_TRUE(same_bytes(*m, before)) << "prepare";
    launcher_model_start_rebuild(m.get());
    EXPECT_TRUE(same_bytes(*m, before)) << "rebuild";
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_TRUE(same_bytes(*m, before)) << "poll with no job";
    EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 1);

    // The flags are cleared by hand so that the 1s expected below can only come from the start
    // call.
    m->toolchain_ready = 0;
    m->toolchain_step_done = 0;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_EQ(m->toolchain_ready, 1) << "no toolchain offered: ready without asking anyone";
    EXPECT_EQ(m->toolchain_step_done, 1);
    EXPECT_STREQ(m->job_status, "");
    EXPECT_EQ(m->job_running, 0);

    // A null model must be tolerated by the starts, and it does not count as waiting for a
    // toolchain, so the answer is 1.
    launcher_model_start_prepare_disc(nullptr, disc.c_str());
    launcher_model_start_ensure_toolchain(nullptr);
    EXPECT_EQ(launcher_model_can_advance_toolchain(nullptr), 1);
}

namespace {

int toolchain_absent() { return 0; }

// Success needs both mode 1 and a null zip, so toolchain_ready turning 1 in ToolchainStep also
// proves that automatic download reached the callback in that form.
int ensure_ok(int mode, const char *zip, char *message, size_t, MirelLauncherProgressFn progress, void *job) {
    progress(job, 0.25f, "Fetching");
    return mode == 1 && zip == nullptr;
}

}  // namespace

// One model goes through the refusals first (no callback, then neither a zip nor automatic
// download), then a real job, then a start with the tools already there. The order matters because
// each stage builds on the flags left by the one before.
TEST_F(LauncherJobs, ToolchainStep) {
    MirelLauncherCConfig config = psx_config();
    config.toolchain_offered = 1;
    config.toolchain_present = toolchain_absent;
    auto m = make_model(nullptr, &config);
    ASSERT_EQ(m->toolchain_ready, 0);

    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");

    m->toolchain_auto_download = 0;
    m->toolchain_ensure = ensure_ok;
    m->job_error[0] = '\0';
    EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 0);
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    EXPECT_EQ(m->job_running, 0);

    m->toolchain_auto_download = 1;
    EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 1);
    launcher_model_start_ensure_toolchain(m.get());
    // These checks come before any poll and do not race with the worker: even if ensure_ok has
    // already reported "Fetching" and returned, the model keeps the start's own texts and
    // job_running until it is polled.
    EXPECT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->job_title, "Installing build tools\xE2\x80\xA6");
    EXPECT_STREQ(m->job_status, "Downloading portable cmake/clang\xE2\x80\xA6");
    EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 0) << "a job runs";
    poll_until_idle(m.get());
    EXPECT_EQ(m->toolchain_ready, 1);
    EXPECT_EQ(m->toolchain_step_done, 1);
    EXPECT_STREQ(m->job_title, "");
    EXPECT_STREQ(m->job_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");

    // toolchain_absent still answers 0, yet the finished install counts: the status is there
    // straight after the call, with no polling.
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
}

namespace {

// A prepare callback that reports progress and then waits until the test lets it
// finish, so the poll can be watched while the worker runs.
struct GatedPrepare {
    // The worker raises step and the test waits on it; the test raises go and the worker waits on
    // it. Both are atomic because the two threads use them at the same time.
    std::atomic<int> step{0};
    std::atomic<int> go{0};
    // This is a plain string, so a test must set it before starting the job and leave it alone
    // while the worker runs.
    std::string output;
} s_gate;

// The test is "less than", not "different from", so a flag that jumps past the value also ends the
// wait: BusyAnimationWraps moves go from 0 straight to 2 and passes both gates. After about 20
// seconds it returns anyway.
void wait_for(std::atomic<int> &flag, int value) {
    for (int i = 0; i < 20000 && flag.load() < value; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Each report is made before step is raised, so a test that has seen step 1 or 2 knows the
// matching report is in. It returns 1 even when the output is empty, which leaves the caller to
// judge that.
int gated_prepare(const char *disc, char *out, size_t out_size, char *message, size_t message_size,
                  MirelLauncherProgressFn progress, void *job) {
    progress(job, 0.5f, "Half way");
    s_gate.step = 1;
    wait_for(s_gate.go, 1);
    progress(job, -1.0f, "Still going");
    s_gate.step = 2;
    wait_for(s_gate.go, 2);
    std::snprintf(out, out_size, "%s", s_gate.output.c_str());
    return 1;
}

int rebuild_ok(const char *disc, char *out, size_t out_size, char *message, size_t, MirelLauncherProgressFn,
               void *) {
    std::snprintf(out, out_size, "%s", "built/game.elf");
    return 1;
}

// It claims success but leaves the output buffer unwritten, to show that the return value alone is
// not enough.
int rebuild_no_output(const char *, char *, size_t, char *, size_t, MirelLauncherProgressFn, void *) { return 1; }

int rebuild_fails_with_text(const char *, char *, size_t, char *message, size_t size, MirelLauncherProgressFn,
                            void *) {
    std::snprintf(message, size, "%s", "compiler crashed");
    return 0;
}

}  // namespace

TEST_F(LauncherJobs, PrepareReportsProgressThenChainsIntoARebuild) {
    ScopedWorkDir work;
    const std::string cwd = fs::current_path().string();
    ExeDirForTest seam(cwd + "/exe");
    fs::create_directories(cwd + "/exe");
    fs::create_directories(cwd + "/built");
    write_text(cwd + "/in.cue", "FILE \"in.bin\" BINARY\n");
    write_text(cwd + "/prepared.cue", "FILE \"prepared.bin\" BINARY\n");
    // s_gate is shared by the tests of this file, so old values would open the gates at once. It
    // must be reset before the job starts.
    s_gate.step = 0;
    s_gate.go = 0;
    s_gate.output = cwd + "/prepared.cue";

    MirelLauncherCConfig config = psx_config();
    // Without the BIOS requirement the running job is the only thing left that can block launching
    // in the check below.
    config.bios_required = 0;
    config.prepare_disc_progress = gated_prepare;
    config.rebuild = rebuild_ok;
    config.rebuild_after_prepare = 1;
    config.relaunch_after_rebuild = 1;
    auto m = make_model(nullptr, &config);

    launcher_model_start_prepare_disc(m.get(), (cwd + "/in.cue").c_str());
    EXPECT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->rom_path, (cwd + "/in.cue").c_str()) << "the chosen disc is shown at once";
    EXPECT_TRUE(fs::exists(cwd + "/disc.cfg")) << "a prepare writes the sidecars";
    EXPECT_STREQ(m->job_status, "Preparing disc image\xE2\x80\xA6");
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0) << "a running job blocks launching";
    launcher_model_start_prepare_disc(m.get(), (cwd + "/in.cue").c_str());  // one job at a time

    // With step at 1 and go still 0 the worker is parked, so the poll finds exactly the first
    // report.
    wait_for(s_gate.step, 1);
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    EXPECT_STREQ(m->job_status, "Half way");
    s_gate.go = 1;
    wait_for(s_gate.step, 2);
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f) << "a negative fraction keeps the last one";
    EXPECT_STREQ(m->job_status, "Still going");
    EXPECT_EQ(m->job_running, 1);
    s_gate.go = 2;

    // The prepare's result starts the rebuild, whose result ends the launcher.
    for (int i = 0; i < 20000 && m->result != LAUNCHER_MODEL_RELAUNCH; i++) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The path has moved from in.cue to the output of the prepare, which is the disc the rebuild
    // was given.
    EXPECT_STREQ(m->rom_path, s_gate.output.c_str());
    EXPECT_EQ(m->result, LAUNCHER_MODEL_RELAUNCH);
    EXPECT_STREQ(m->relaunch_exe, "built/game.elf");
    EXPECT_EQ(m->build_done, 1);
    EXPECT_STREQ(m->job_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
    EXPECT_STREQ(m->job_error, "");
    // The relaunch path is relative, so its directory part "built" is the folder created above in
    // the working directory.
    EXPECT_TRUE(fs::exists(cwd + "/built/rom.cfg")) << "sidecars beside the rebuilt program";
}

TEST_F(LauncherJobs, RebuildResults) {
    struct Case {
        const char *name;
        MirelLauncherRebuildFn rebuild;
        const char *rom;
        int build_done;
        const char *status, *error;
    };
    // In the first case the start refuses and no job runs, so poll_until_idle returns at once. The
    // other two run a worker, for which the path only has to be set.
    const Case cases[] = {
        {"no disc", rebuild_ok, nullptr, 0, "", "Select a ROM before rebuilding."},
        {"empty output is a failure", rebuild_no_output, "/d/game.cue", 0, "", "Rebuild failed."},
        {"failure with its text", rebuild_fails_with_text, "/d/game.cue", 0, "", "compiler crashed"},
    };
    ScopedWorkDir work;
    for (const Case &c : cases) {
        MirelLauncherCConfig config = psx_config();
        config.rebuild = c.rebuild;
        auto m = make_model(nullptr, &config, c.rom);
        launcher_model_start_rebuild(m.get());
        poll_until_idle(m.get());
        EXPECT_EQ(m->build_done, c.build_done) << c.name;
        EXPECT_STREQ(m->job_status, c.status) << c.name;
        EXPECT_STREQ(m->job_error, c.error) << c.name;
        // A failed rebuild leaves the launcher open, and the progress is back at -1, the value for
        // no known fraction.
        EXPECT_EQ(m->result, LAUNCHER_MODEL_RUNNING) << c.name;
        EXPECT_FLOAT_EQ(m->job_progress, -1.0f) << c.name;
    }
}

TEST_F(LauncherJobs, BusyAnimationWraps) {
    s_gate.step = 0;
    s_gate.go = 0;
    s_gate.output = "";
    MirelLauncherCConfig config = psx_config();
    config.prepare_disc_progress = gated_prepare;
    auto m = make_model(nullptr, &config);
    ScopedWorkDir work;
    // A prepare writes sidecars, so the working directory and the executable's directory both
    // point into scratch space before the start.
    ExeDirForTest seam(fs::current_path().string());
    launcher_model_start_prepare_disc(m.get(), "in.cue");
    wait_for(s_gate.step, 1);
    float last = m->job_anim;
    EXPECT_EQ(last, 0.0f);
    int wraps = 0;
    // The worker stays parked for all 60 polls. The animation moves per poll, not by time, and
    // falls back to exactly 0; one wrap means that a cycle fits in 60 polls and two do not.
    for (int i = 0; i < 60; i++) {
        launcher_model_poll_prepare_disc(m.get());
        EXPECT_GE(m->job_anim, 0.0f);
        EXPECT_LE(m->job_anim, 1.0f);
        if (m->job_anim < last) {
            wraps++;
            EXPECT_EQ(m->job_anim, 0.0f);
        }
        last = m->job_anim;
    }
    EXPECT_EQ(wraps, 1);
    s_gate.go = 2;
    poll_until_idle(m.get());
    EXPECT_STREQ(m->job_error, "Disc prepare failed.") << "an empty output path is a failed prepare";
}
