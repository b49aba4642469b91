// Frontend diagnostic rings (presents, load transitions), the runtime
// performance switches and the movie-skip settings getter.
#include <gtest/gtest.h>

#include <string>

#include "diag/debug_server.h"
#include "frontend/frontend_diag.h"
#include "frontend/host.h"
#include "frontend/present.h"
#include "frontend/tolvane_main.h"

namespace {

// Drives the frontend's diagnostic writers directly and reads the results back through their
// getters. The fixture resets the diagnostic state and zeroes s_frame_count before and after a
// test, because both are process-wide. Tests then set s_frame_count by hand, since the records and
// the snapshot take their frame number from it. Ring records are read by a sequence number counted
// from zero, and a getter returns 0 for one that is overwritten or not yet written.
class FrontendDiag : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_diag_reset_for_tests();
        s_frame_count = 0;
    }
    void TearDown() override {
        frontend_diag_reset_for_tests();
        s_frame_count = 0;
    }
};

// After 5000 commits the 4096 survivors are numbers 904 to 4999, as 5000 - 4096 = 904. Number 903
// is overwritten and 5000 is not written yet, so both reads return 0.
TEST_F(FrontendDiag, PresentRingKeepsTheNewest4096) {
    PresentRingRecord r{};
    EXPECT_EQ(present_ring_get(0, &r), 0) << "no storage yet";
    for (u32 i = 0; i < 5000; i++) {
        s_frame_count = i;
        // The commit hands back a pointer to the stored record, not to a copy, so a field changed
        // afterwards is seen by present_ring_get.
        PresentRingRecord *w = present_ring_commit(PRESENT_WIDE, 320, 240, 320 + (int)(i % 7));
        ASSERT_NE(w, nullptr);
        if (i == 4999) w->fallback = 1;  // the presenter's correction reaches the ring
    }
    EXPECT_EQ(present_ring_total(), 5000u);
    EXPECT_EQ(present_ring_get(903, &r), 0);
    EXPECT_EQ(present_ring_get(5000, &r), 0);
    ASSERT_EQ(present_ring_get(904, &r), 1);
    EXPECT_EQ(r.frame, 904u);
    EXPECT_EQ(r.kind, PRESENT_WIDE);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    EXPECT_EQ(r.presented_width, 320 + 904 % 7);
    EXPECT_EQ(r.fallback, 0);
    ASSERT_EQ(present_ring_get(4999, &r), 1);
    EXPECT_EQ(r.frame, 4999u);
    EXPECT_EQ(r.fallback, 1);
}

TEST_F(FrontendDiag, LoadTransitionsAreWrittenOnChangesOnly) {
    LoadTransitionRecord r{};
    s_frame_count = 10;
    load_transition_note(false, false, false, 0);  // the first call always writes
    load_transition_note(false, false, false, 0);
    s_frame_count = 11;
    load_transition_note(true, true, false, 1);
    // Only the run length differs from the call before, 2 instead of 1, and that alone adds no
    // record.
    load_transition_note(true, true, false, 2);
    s_frame_count = 12;
    // Turbo is the flag that flips here, so a third record is written; its run of 100000 is stored
    // as 65535, the largest 16-bit value.
    load_transition_note(true, true, true, 100000);
    ASSERT_EQ(load_transition_total(), 3u);
    EXPECT_EQ(load_transition_get(3, &r), 0) << "seq equal to the total";
    ASSERT_EQ(load_transition_get(0, &r), 1);
    EXPECT_EQ(r.frame, 10u);
    EXPECT_EQ(r.read + r.load + r.turbo, 0);
    ASSERT_EQ(load_transition_get(1, &r), 1);
    EXPECT_EQ(r.frame, 11u);
    EXPECT_EQ(r.read, 1);
    EXPECT_EQ(r.load, 1);
    EXPECT_EQ(r.load_run, 1);
    ASSERT_EQ(load_transition_get(2, &r), 1);
    EXPECT_EQ(r.turbo, 1);
    EXPECT_EQ(r.load_run, 65535) << "capped";
    // The last record had all three flags set, so the first call already differs, and i & 1 then
    // flips read on each later one: 3 + 600 = 603 records. The ring keeps 512, so 603 - 512 = 91
    // is the oldest readable number.
    for (int i = 0; i < 600; i++) load_transition_note(i & 1, false, false, 0);
    EXPECT_EQ(load_transition_total(), 603u);
    EXPECT_EQ(load_transition_get(603 - 513, &r), 0);
    EXPECT_EQ(load_transition_get(603 - 512, &r), 1);
}

// The rows run without a reset between them, so a configure call must also replace the earlier
// settings: the window 5:20 is back to 0 and 0 in the next row, whose 10:10 is refused. An
// interval of 100 is raised to 250 and 9999999 lowered to 600000, while 10x leaves the default
// 5000.
TEST_F(FrontendDiag, PerformanceSwitchesAreCheckedAndClamped) {
    struct Row {
        const char *diag, *ms, *window;
        int enabled;
        u32 interval;
        u64 start, end;
        const char *err, *out;
    } rows[] = {
        {nullptr, "100", nullptr, 0, 5000, 0, 0, "", ""},
        {"0", "100", nullptr, 0, 5000, 0, 0, "", ""},
        {"", nullptr, nullptr, 0, 5000, 0, 0, "", ""},
        {"1", nullptr, nullptr, 1, 5000, 0, 0, "", "tolvane: runtime perf diagnostics enabled: interval=5000 ms\n"},
        {"1", "100", nullptr, 1, 250, 0, 0, "", "tolvane: runtime perf diagnostics enabled: interval=250 ms\n"},
        {"yes", "9999999", nullptr, 1, 600000, 0, 0, "", "interval=600000 ms\n"},
        {"1", "10x", nullptr, 1, 5000, 0, 0, "tolvane: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='10x'\n",
         "interval=5000 ms\n"},
        {"1", "", nullptr, 1, 5000, 0, 0, "tolvane: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS=''\n", ""},
        {"1", "300", "5:20", 1, 300, 5, 20, "", "tolvane: runtime perf diagnostics enabled: interval=300 ms, bench=5:20\n"},
        {"1", nullptr, "10:10", 1, 5000, 0, 0,
         "tolvane: ignoring invalid PSX_BENCH_WINDOW='10:10' (expected start:end, start >= 1, end > start)\n",
         "interval=5000 ms\n"},
        {"1", nullptr, "0:10", 1, 5000, 0, 0, "ignoring invalid PSX_BENCH_WINDOW='0:10'", ""},
        {"1", nullptr, "", 1, 5000, 0, 0, "ignoring invalid PSX_BENCH_WINDOW=''", ""},
        {"1", nullptr, "5:x", 1, 5000, 0, 0, "ignoring invalid PSX_BENCH_WINDOW='5:x'", ""},
        {"1", nullptr, "-1:5", 1, 5000, 0, 0, "ignoring invalid PSX_BENCH_WINDOW='-1:5'", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.diag ? r.diag : "(unset)") + " " + (r.ms ? r.ms : "(unset)") + " " +
                     (r.window ? r.window : "(unset)"));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        runtime_perf_configure(r.diag, r.ms, r.window);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // These starting values match no row, so a getter that left an output untouched would
        // fail.
        int enabled = -1;
        u32 interval = 0;
        u64 start = 9, end = 9;
        runtime_perf_settings(&enabled, &interval, &start, &end);
        EXPECT_EQ(enabled, r.enabled);
        EXPECT_EQ(runtime_perf_on(), r.enabled != 0);
        EXPECT_EQ(interval, r.interval);
        EXPECT_EQ(start, r.start);
        EXPECT_EQ(end, r.end);
        // Expected text is matched as a part of the stream; an empty err demands a silent stderr,
        // while an empty out is left unchecked unless the row is disabled.
        if (*r.err) {
            EXPECT_NE(err.find(r.err), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        if (*r.out) {
            EXPECT_NE(out.find(r.out), std::string::npos) << out;
        }
        if (!r.enabled) {
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(FrontendDiag, MovieSkipSettingsWithoutAGameToml) {
    // The fixture doesn't cover these globals, so the test saves them itself and puts them back at
    // the end.
    const i32 saved_on = g_auto_skip_fmv;
    const u32 saved[3] = {g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_no_xa_hold};
    const char *saved_path = g_active_config_path;
    g_auto_skip_fmv = 1;
    g_fmv_skip_total_table = 0x80012340;
    g_fmv_skip_movie_id = 0x800A0000;
    g_fmv_skip_no_xa_hold = 12;
    g_active_config_path = nullptr;
    int enabled = -1;
    u32 table = 1, movie = 1, hold = 1;
    const char *path = nullptr;
    debug_get_fmv_config(&enabled, &table, &movie, &hold, &path);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(table, 0x80012340u);
    EXPECT_EQ(movie, 0x800A0000u);
    EXPECT_EQ(hold, 12u);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "(null)");
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, nullptr);
    g_auto_skip_fmv = saved_on;
    g_fmv_skip_total_table = saved[0];
    g_fmv_skip_movie_id = saved[1];
    g_fmv_skip_no_xa_hold = saved[2];
    g_active_config_path = saved_path;
}

TEST_F(FrontendDiag, SnapshotReadsTheFrameAndZerosWithoutOverlays) {
    s_frame_count = 77;
    // The counter is the caller's value passed through, while the frame comes from s_frame_count.
    const RuntimePerfSnapshot s = runtime_perf_snapshot(1234);
    EXPECT_EQ(s.counter, 1234u);
    EXPECT_EQ(s.frame, 77u);
    EXPECT_EQ(s.hot_native_addr, 0u);
    EXPECT_EQ(s.captured_overlays, 0u);
}

}  // namespace
