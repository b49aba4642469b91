// The freeze heartbeat: classification of a stall, the one freeze dump of a
// process, stack walks of a fake emulation thread, and the heartbeat file.
// Most tests tick by hand (no heartbeat thread) with made-up samples; a fake
// emulation thread calls the start and then stalls or spins where the test
// says, so the walks have a thread to look at.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/freeze_heartbeat.h"
#include "report_files.h"
#include "support/json_value.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;
using test_json::Value;

namespace {

using report_files::freeze_dumps;
using report_files::parsed;
using report_files::slurp;

// ---- classification -----------------------------------------------------------------------

FreezeSample sample(u64 frame, u64 reentry, u32 func, u32 store_pc, u64 insns) {
    // Zeroed first, so that fields without a parameter, such as wall and sio_stat, read 0 unless a
    // test sets them.
    FreezeSample s{};
    s.frame = frame;
    // Never 0 for the frame numbers used here, even at frame 0, so the watchdog counts the sample.
    // A test of the time before the first frame must overwrite it.
    s.frames_done = frame + 1;  // after the first finished frame
    s.reentry_blocks = reentry;
    s.cur_func = func;
    s.store_pc = store_pc;
    s.interp_insns = insns;
    return s;
}

TEST(FreezeClassify, KindsInTheirOrder) {
    const FreezeSample old = sample(100, 1000, 0x80010000, 0x80010010, 5000);
    // Each row is compared with old. A storm needs more than 20,000 re-entries a frame: (601,000 -
    // 1,000) / 25 = 24,000 is one, (501,000 - 1,000) / 25 = 20,000 is not. Below that, fewer than
    // 10 new frames are slow whether or not anything else moved, and from 10 on it is a spin if
    // function, store pc and instruction count all stand still.
    const struct Case {
        const char *name;
        FreezeSample cur;
        int kind;
    } cases[] = {
        {"no frame", sample(100, 1000, 0x80020000, 0x80020010, 9000), FREEZE_HARD},
        {"frame counter went back", sample(99, 1000, 0x80020000, 0x80020010, 9000), FREEZE_HARD},
        {"24,000 re-entries a frame", sample(125, 601000, 0x80020000, 0x80020010, 9000), FREEZE_REENTRY_STORM},
        {"20,000 a frame is not a storm", sample(125, 501000, 0x80020000, 0x80020010, 9000), FREEZE_HEALTHY},
        {"re-entries went down", sample(101, 0, 0x80020000, 0x80020010, 9000), FREEZE_SLOW_FRAMES},
        {"a storm beats a spin", sample(110, 1000 + 10 * 20001, 0x80010000, 0x80010010, 5000),
         FREEZE_REENTRY_STORM},
        {"unchanged, 10 frames", sample(110, 1000, 0x80010000, 0x80010010, 5000), FREEZE_SPIN},
        {"unchanged, 9 frames", sample(109, 1000, 0x80010000, 0x80010010, 5000), FREEZE_SLOW_FRAMES},
        {"changed, 9 frames", sample(109, 1000, 0x80010000, 0x80010010, 5001), FREEZE_SLOW_FRAMES},
        {"changed, 10 frames", sample(110, 1000, 0x80010000, 0x80010010, 5001), FREEZE_HEALTHY},
        {"only the function changed", sample(110, 1000, 0x80010004, 0x80010010, 5000), FREEZE_HEALTHY},
        {"only the store pc changed", sample(110, 1000, 0x80010000, 0x80010014, 5000), FREEZE_HEALTHY},
    };
    for (const Case &c : cases) EXPECT_EQ(freeze_classify(old, c.cur), c.kind) << c.name;
    const char *names[] = {"unknown", "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze", "unknown"};
    // Runs one past the last kind, spin at 5, to show that a number out of range is named like 0.
    for (int k = 0; k <= 6; k++) EXPECT_STREQ(freeze_wedge_kind_name(k), names[k]) << k;
}

// ---- the heartbeat with made-up samples -----------------------------------------------------

// Samples from a script: the tick number picks the values.
std::atomic<int> s_tick{0};
// The sample source is installed as a plain function, which cannot carry captures, so the test's
// closure is kept here and scripted() calls it.
std::function<FreezeSample(int)> s_script;
// The old tick value is passed on, so the first tick after SetUp sees t = 0 and the 20th sees t =
// 19.
void scripted(FreezeSample *out) { *out = s_script(s_tick++); }

// A stand-in for the emulation thread: starts the heartbeat, then runs body
// (which should return once `release` is set) and waits to be joined.
struct FakeEmulationThread {
    std::atomic<int> started{0};
    std::atomic<int> release{0};
    std::thread thread;
    void run(const char *backend, std::function<void(std::atomic<int> &)> body) {
        thread = std::thread([this, backend, body] {
            // Called on this thread and not on the test's, because the thread that starts the
            // heartbeat is the one its walks look at.
            freeze_heartbeat_start(backend);
            // Set after the start has returned, so run() hands back control with the heartbeat
            // already started, and the test can tick at once.
            started = 1;
            body(release);
        });
        while (!started) std::this_thread::yield();
    }
    // Also runs when an ASSERT leaves the test early. Without the release the join would wait for
    // ever on a stalled body, and without the join destroying a running std::thread would end the
    // process.
    ~FakeEmulationThread() {
        release = 1;
        if (thread.joinable()) thread.join();
    }
};

// Where a stalled emulation thread sits; its address names it in a walk.
// The flag is read with the builtin so that no call leaves the function, even
// unoptimised.
__attribute__((noinline)) void stalled_in_this_function(std::atomic<int> &release) {
    while (!__atomic_load_n(reinterpret_cast<const int *>(&release), __ATOMIC_RELAXED)) asm volatile("" ::: "memory");
}

struct HeartbeatTest : ::testing::Test {
    ScopedWorkDir dir;
    void SetUp() override {
        // Forgets, among other things, that a dump was already written; otherwise the one dump of
        // the process would be used up by the first test that stalls.
        freeze_heartbeat_reset_for_tests();
        freeze_heartbeat_set_period_for_tests(-1);  // ticked by hand
        g_psx_fatal_reason.store(nullptr);
        s_tick = 0;
    }
    void TearDown() override {
        freeze_heartbeat_reset_for_tests();
        g_psx_fatal_reason.store(nullptr);
        // The closures capture locals of the test body by reference, and those are gone by now.
        s_script = nullptr;
    }
    void script(std::function<FreezeSample(int)> fn) {
        // The closure is stored before the source is installed, so no tick can call an empty
        // function. The tick number is not reset here: t counts from SetUp.
        s_script = std::move(fn);
        freeze_heartbeat_set_source_for_tests(scripted);
    }
    void ticks(int n) {
        for (int i = 0; i < n; i++) freeze_heartbeat_tick_for_tests();
    }
    Value heartbeat() { return parsed("psx_freeze_heartbeat.json"); }
    Value the_dump() {
        const std::vector<fs::path> dumps = freeze_dumps();
        EXPECT_EQ(dumps.size(), 1u);
        // An empty value instead of dumps[0] lets a test without a dump fail on its checks rather
        // than read past the vector.
        return dumps.empty() ? Value{} : parsed(dumps[0]);
    }
};

TEST_F(HeartbeatTest, OneDumpPerProcessAndNoneInTheFirst19Ticks) {
    FakeEmulationThread emu;
    emu.run("unit", [](std::atomic<int> &release) { stalled_in_this_function(release); });
    u64 frame = 50;
    bool moving = false;
    script([&](int t) {
        if (moving) frame += 3;
        // The instruction count goes on rising while the frame stands still; this must still be a
        // hard freeze, since no new frame outweighs other progress.
        FreezeSample s = sample(frame, 0, 0x80010000, 0x80010010, (u64)t);
        s.wall = 1700000000 + t;
        return s;
    });
    ticks(19);
    EXPECT_TRUE(freeze_dumps().empty()) << "warm-up";
    // The 20th tick has t = 19 and is the first with a sample 19 ticks older to compare with. Its
    // wall time, 1700000000 + 19, and the backend name make up the file name below.
    ticks(1);
    const Value d = the_dump();
    EXPECT_EQ(d["wedge_kind_name"].text, "hard_freeze");
    EXPECT_EQ(freeze_dumps()[0].filename().string(), "psx_freeze_dump_unit_1700000019.json");
    ticks(20);
    moving = true;
    // At 3 frames a tick a window of 19 ticks holds 57 frames, well over the 10 that healthy
    // needs, and 40 ticks push the old stall out of the window.
    ticks(40);  // healthy readings arm the dump again
    moving = false;
    // Longer than the window, so the second stall is fully visible to the watchdog and just the
    // limit of one dump holds it back.
    ticks(25);  // a second stall
    freeze_heartbeat_fatal_dump("late");
    EXPECT_EQ(freeze_dumps().size(), 1u) << "neither a later stall nor the fatal path writes another";
}

// A cold start may take seconds before its first frame is finished (slow
// software GL): the watchdog compares only samples taken after it, so no
// stall is seen before, and a real one is seen 19 ticks after.
TEST_F(HeartbeatTest, NothingCountsBeforeTheFirstFinishedFrame) {
    FakeEmulationThread emu;
    emu.run("unit", [](std::atomic<int> &release) { stalled_in_this_function(release); });
    u64 done = 0;
    // Reads done by reference, so the test moves the start-up on between ticks: frame 0 with
    // nothing finished, then frame 1 for good.
    script([&](int t) {
        FreezeSample s = sample(done ? 1 : 0, 0, 0x80010000, 0x80010010, 0);
        s.frames_done = done;
        s.wall = 1700000000 + t;
        return s;
    });
    ticks(60);
    EXPECT_TRUE(freeze_dumps().empty()) << "six seconds at frame 0";
    done = 1;  // the first frame finished; then nothing moves
    // The first finished frame is seen at t = 60. These 19 ticks reach t = 78, 18 ticks later; the
    // next one, t = 79, is the first that is 19 ticks away from it.
    ticks(19);
    EXPECT_TRUE(freeze_dumps().empty()) << "the comparison starts from the first finished frame";
    ticks(1);
    EXPECT_EQ(the_dump()["wedge_kind_name"].text, "hard_freeze");
}

TEST_F(HeartbeatTest, AHardFreezeWalksTheStalledThread) {
    FakeEmulationThread emu;
    emu.run(nullptr, [](std::atomic<int> &release) { stalled_in_this_function(release); });
    const u64 frame = s_frame_count;
    script([&](int) { return sample(frame, 0, 0, 0, 0); });
    ticks(20);
    const Value d = the_dump();
    // 1 is the number of hard_freeze. This kind takes a single walk into main_stack and leaves
    // main_stack_samples empty; the storm, spin and slow kinds do the reverse.
    EXPECT_EQ(d["wedge_kind"].u64(), 1u);
    EXPECT_EQ(d["main_stack_samples"].size(), 0u);
    const Value &stack = d["main_stack"];
    ASSERT_GT(stack.size(), 0u);
    Dl_info self;
    // The walk reports a module and an offset in it. Taking the module's load base from the
    // function's address gives an offset that can be compared wherever the module was loaded.
    ASSERT_NE(dladdr((void *)&stalled_in_this_function, &self), 0);
    const uintptr_t fn_rva = (uintptr_t)&stalled_in_this_function - (uintptr_t)self.dli_fbase;
    // The stack's size stands for "not found", so the loop keeps the first match, and a walk that
    // never meets the function fails the check for 0.
    size_t named = stack.size();  // the first frame inside the stalled function
    for (size_t i = 0; i < stack.size(); i++) {
        const Value &f = stack[i];
        EXPECT_EQ(f["depth"].u64(), i);
        // "0x" and 16 hex digits.
        EXPECT_EQ(f["addr"].text.size(), 18u);
        // dladdr does not tell a function's length, so 512 bytes from its start are accepted; the
        // loop it holds is far shorter than that.
        if (named == stack.size() && f["module"].text == fs::path(self.dli_fname).filename().string() &&
            f["rva"].hex() >= fn_rva && f["rva"].hex() < fn_rva + 512)
            named = i;
    }
    EXPECT_EQ(named, 0u) << "the innermost frame is inside stalled_in_this_function (rva 0x" << std::hex << fn_rva
                         << ")";
}

TEST_F(HeartbeatTest, AThreadThatBlocksTheWalkGivesAnEmptyWalkAndTheHeartbeatGoesOn) {
    FakeEmulationThread emu;
    emu.run(nullptr, [](std::atomic<int> &release) {
        sigset_t block;
        sigemptyset(&block);
        // The signal that asks a thread for its walk. Blocked in this thread's mask it stays
        // pending, so no answer comes and the heartbeat has to give up waiting. The mask is set
        // after the start, in the body, and holds for this thread alone.
        sigaddset(&block, SIGRTMIN + 4);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        stalled_in_this_function(release);
    });
    script([](int t) { return sample(7, 0, 0, 0, (u64)t); });
    ticks(20);
    EXPECT_EQ(the_dump()["main_stack"].size(), 0u);
    ticks(1);
    // 20 ticks and this one; the ring holds 64, so none has been dropped yet.
    EXPECT_EQ(heartbeat()["ring"].size(), 21u) << "the tick after the dump wrote its file";
}

TEST_F(HeartbeatTest, ReentryStormSpinAndSlowFramesSampleTheStackEightTimes) {
    const struct Case {
        const char *name;
        u64 frames_in_19_ticks;
        u64 reentries_in_19_ticks;
        bool progress;
        const char *kind;
    } cases[] = {
        {"25 frames, 600,000 re-entries", 25, 600000, true, "reentry_storm"},
        {"10 frames, nothing else moves", 10, 0, false, "spin_freeze"},
        {"9 frames, nothing else moves", 9, 0, false, "slow_frames"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp has run once already. Each case needs it again, for a fresh
        // permission to dump and for t to start at 0.
        SetUp();
        // The cases share one directory, and the_dump() accepts exactly one file.
        for (const fs::path &p : freeze_dumps()) fs::remove(p);
        FakeEmulationThread emu;
        emu.run(nullptr, [](std::atomic<int> &release) { stalled_in_this_function(release); });
        script([&](int t) {
            // Multiplied before dividing, so t = 19 gives the exact totals of the row: for the
            // first, 600,000 re-entries over 25 frames, or 24,000 a frame. Dividing first would
            // leave the values at 0 until t = 19.
            return sample(1000 + c.frames_in_19_ticks * (u64)t / 19, c.reentries_in_19_ticks * (u64)t / 19,
                          0x80010000, 0x80010010, c.progress ? (u64)t : 0);
        });
        ticks(20);
        const Value d = the_dump();
        EXPECT_EQ(d["wedge_kind_name"].text, c.kind);
        EXPECT_EQ(d["main_stack"].size(), 0u);
        ASSERT_EQ(d["main_stack_samples"].size(), 8u);
        // The thread is alive and can be interrupted, so each of the eight walks must find frames;
        // an empty one would mean a walk that got no answer.
        for (size_t i = 0; i < 8; i++) EXPECT_GT(d["main_stack_samples"][i].size(), 0u) << i;
        // Resets the heartbeat while the fake thread is still stalled; emu releases it at the end
        // of the iteration. The fixture calls TearDown once more after the last case, so it must
        // bear being repeated.
        TearDown();
    }
}

TEST_F(HeartbeatTest, TheDumpCarriesItsHeaderCapsRingAndEmptyExports) {
    script([](int t) {
        FreezeSample s = sample(9, 0, 0x80011230, 0x80011240, 0);
        s.sio_stat = 0x0085;
        s.wall = 1700000100 + t;
        return s;
    });
    // Too few ticks for a stall to be judged, so the dump can only come from the fatal call. No
    // thread has called the start either, hence the default backend name and the empty stacks
    // below.
    ticks(5);
    freeze_heartbeat_fatal_dump("ignored");
    // The second call must leave the first dump alone; the_dump() would fail on two files.
    freeze_heartbeat_fatal_dump("again");
    const Value d = the_dump();
    const std::vector<std::string> keys = d.keys();
    const std::vector<std::string> head(keys.begin(), keys.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"backend", "wall_clock_epoch", "frame_count", "psx_cycle_count"}));
    EXPECT_EQ(d["backend"].text, "psx-runtime");
    EXPECT_EQ(d["current_func"].text, "0x80011230");
    EXPECT_EQ(d["sio_stat"].text, "0x0085");
    // 4 is fatal: the kind comes from the path that asked for the dump, not from comparing
    // samples.
    EXPECT_EQ(d["wedge_kind"].u64(), 4u);
    EXPECT_EQ(d["wedge_kind_name"].text, "fatal");
    const Value &caps = d["caps"];
    // The name under caps and the name of the exported array differ for some rows, such as frames
    // and frame_history, so both are given. A cap is reported even when its array is empty.
    const struct {
        const char *cap;
        u64 value;
        const char *member;
    } exports[] = {{"wtrace_all", 262144, "wtrace_all"},  {"wtrace", 65536, "wtrace"},
                   {"frames", 3600, "frame_history"},     {"sio_pc", 65536, "sio_pc_trace"},
                   {"thread", 65536, "thread_trace"},     {"restore", 65536, "restore_trace"},
                   {"fn_entry", 65536, "fn_entry"},       {"dirty_block", 262144, "dirty_block"}};
    for (const auto &e : exports) {
        EXPECT_EQ(caps[e.cap].u64(), e.value) << e.cap;
        EXPECT_EQ(d[e.member].kind, Value::Array) << e.member;
        EXPECT_EQ(d[e.member].size(), 0u) << e.member;
    }
    ASSERT_EQ(d["heartbeat_ring"].size(), 5u);
    // Five ticks give wall times 1700000100 to 1700000104. The newest is last, and the fatal dump
    // adds no sample of its own.
    EXPECT_EQ(d["heartbeat_ring"][4]["wall"].i64(), 1700000104);
    EXPECT_EQ(d["heartbeat_ring"][0]["cur_fn"].text, "0x80011230");
    EXPECT_EQ(d["main_stack"].size(), 0u);
    EXPECT_EQ(d["main_stack_samples"].size(), 0u);
    EXPECT_EQ(d["cpu"]["gpr"].size(), 32u);
    // The scratchpad's 1,024 bytes at two hex digits each.
    EXPECT_EQ(d["scratchpad"].text.size(), 2048u);
    EXPECT_EQ(keys.back(), "scratchpad");
}

// ---- the heartbeat file -------------------------------------------------------------------

TEST_F(HeartbeatTest, BackendNames) {
    // Must outlive the loop, because the third row keeps a pointer into it. Its name is cut to the
    // first 31 characters.
    const std::string forty(40, 'b');
    const struct Case {
        const char *given;
        std::string kept;
    } cases[] = {{nullptr, "psx-runtime"}, {"", "psx-runtime"}, {forty.c_str(), forty.substr(0, 31)}};
    for (const Case &c : cases) {
        SetUp();
        freeze_heartbeat_start(c.given);
        // A second start must not replace the name given first.
        freeze_heartbeat_start("second");
        ticks(1);
        EXPECT_EQ(heartbeat()["backend"].text, c.kept);
        TearDown();
    }
}

TEST_F(HeartbeatTest, FatalIsNullUntilAFatalPathRecordsAReason) {
    ticks(1);
    EXPECT_TRUE(heartbeat()["fatal"].is_null());
    // Just the pointer is stored, so the text has to live on; a literal does. The quotes must be
    // escaped in the file to come back in the parsed text, while the newline is left out of it.
    g_psx_fatal_reason.store("stopped: \"bad\"\nop");
    ticks(1);
    const Value h = heartbeat();
    EXPECT_EQ(h["fatal"].text, "stopped: \"bad\"op");
    EXPECT_EQ(h["ring"].size(), 2u);
    EXPECT_EQ(h.keys().back(), "scratchpad");
}

TEST_F(HeartbeatTest, TheHeartbeatFileHoldsTheLast64SamplesOldestFirst) {
    script([](int t) {
        FreezeSample s = sample((u64)t, 0, 0, 0, 0);
        s.wall = t;
        return s;
    });
    ticks(70);
    const Value h = heartbeat();
    ASSERT_EQ(h["ring"].size(), 64u);
    // The ticks carry frames 0 to 69; 70 - 64 = 6 samples have been dropped, so the ring starts at
    // frame 6. The frame_count at the top of the file is that of the newest sample.
    EXPECT_EQ(h["ring"][0]["frame"].u64(), 6u);
    EXPECT_EQ(h["ring"][63]["frame"].u64(), 69u);
    EXPECT_EQ(h["frame_count"].u64(), 69u);
    EXPECT_EQ(h.keys()[0], "backend");
}

TEST_F(HeartbeatTest, AReaderPollingTheFileNeverSeesBrokenJson) {
    // Set before the start, which then runs a real heartbeat thread, unlike the tests that tick by
    // hand.
    freeze_heartbeat_set_period_for_tests(1);
    FakeEmulationThread emu;
    emu.run(nullptr, [](std::atomic<int> &release) {
        while (!release) {
            // Keeps the frame counter rising, so that two versions of the file can be told apart
            // by their frame_count.
            s_frame_count++;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    while (freeze_heartbeat_ticks() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int reads = 0;
    u64 first = 0, last = 0;
    // At least 400 reads, and on a loaded machine more until the file has been
    // replaced at least once (the heartbeat thread may not run for a while).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The first 400 reads are made in any case. After them the loop goes on just while no newer
    // frame count has been seen and the 20 seconds are not over, so a file that is never replaced
    // ends in the check below and not in a hang.
    for (int i = 0; i < 400 || (last <= first && std::chrono::steady_clock::now() < give_up); i++) {
        const std::string text = slurp("psx_freeze_heartbeat.json");
        Value v;
        std::string err;
        // A file that was missing, empty or half written at the moment of the read would fail to
        // parse here.
        ASSERT_TRUE(test_json::parse(text, &v, &err)) << "read " << i << ": " << err << "\n" << text;
        // The first read fixes first; last follows each read.
        if (!reads++) first = v["frame_count"].u64();
        last = v["frame_count"].u64();
    }
    EXPECT_GT(last, first) << "the file kept being replaced";
}

}  // namespace
