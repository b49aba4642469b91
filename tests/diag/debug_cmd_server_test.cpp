// Server, profile and configuration commands, the hooks and rings they read
// (phase sampler tables, dispatch misses, call-entry profile, latency ring),
// and the screenshot command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "debug_client.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/latency_ring.h"
#include "diag/phase_sampler.h"
#include "frontend/stack_profile.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "png_decode.h"
#include "support/work_dir.h"

using dbg_client::reply_field;

namespace {

// Sends request lines to the debug command handler and compares the replies, often byte for byte,
// so key order and number formats are fixed too. Most tests first feed a hook or ring directly,
// such as the dispatch-miss recorder, the call-entry log or the latency ring, then read it back
// through a command, an accessor or both. That state is global, so the fixture clears it around a
// test, and tests set s_frame_count themselves because the records are stamped with it. The
// histogram tests need no fixture, and the screenshot tests use one with a work folder and a GPU.
class ServerCommands : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        phase_sampler_reset_for_tests();
        debug_hooks_reset_for_tests();
        latency_ring_reset_for_tests();
        stack_profile_reset_for_tests();
        debug_cmd_set_xlate_provider_for_tests(nullptr);
        s_frame_count = 0;
    }
};

// Returns the raw reply with its closing newline, or an empty string when a command sends nothing.
std::string run(const std::string &line) { return debug_request_exec_for_tests(line.c_str()); }

// The search moves on by one character after a hit, so overlapping matches would be counted as
// well.
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Collects the quoted lower-case names followed by a colon, in text order and across nested
// objects, so one comparison checks both the set of keys and their order.
std::vector<std::string> keys_of(const std::string &reply) {
    std::vector<std::string> keys;
    static const std::regex k_key("\"([a-z0-9_]+)\":");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), k_key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

// ---- where the game is ------------------------------------------------------------------

TEST_F(ServerCommands, PingAndFrameReportTheFrameAndDispatchMisses) {
    s_frame_count = 1234;
    // Two misses share the physical address 0x30000 and one has 0x40000, which makes a total of 3
    // and 2 unique.
    psx_unknown_dispatch_record(0x80030000, 0x30000, 0x80010010, 1, 2);
    psx_unknown_dispatch_record(0x80030000, 0x30000, 0x80010010, 1, 2);
    psx_unknown_dispatch_record(0xA0040000, 0x40000, 0, 0, 0);
    EXPECT_EQ(run(R"({"id":5,"cmd":"frame"})"), "{\"id\":5,\"ok\":true,\"frame\":1234}\n");
    // A bare word is accepted as a request and is answered with id 0.
    EXPECT_EQ(run("ping"),
              "{\"id\":0,\"ok\":true,\"frame\":1234,\"dispatch_miss_total\":3,\"dispatch_miss_unique\":2}\n");
    // Sequence numbers start at 0, so 2 is the third record.
    const UnknownDispatchRecord r = crash_trace_unknown_get(2);
    EXPECT_EQ(r.seq, 2u);
    EXPECT_EQ(r.target, 0xA0040000u);
    EXPECT_EQ(r.phys, 0x40000u);
    EXPECT_EQ(r.frame, 1234u);
}

TEST_F(ServerCommands, TheUniqueTableKeepsTheFirst1024Targets) {
    // The targets lie 4 bytes apart, so physical addresses run from 0 to 4096 and the last one is
    // the 1,025th.
    for (u32 i = 0; i < 1025; i++) psx_unknown_dispatch_record(0x80000000u | (i * 4), i * 4, 0, 0, 0);
    psx_unknown_dispatch_record(0x80000000u, 0, 0, 0, 0);  // a repeat of a kept target
    EXPECT_EQ(crash_trace_unknown_seq_get(), 1026u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024u);
    bool last_kept = false;
    u64 zero_count = 0;
    // The loop looks through every slot instead of assuming where a target is stored.
    for (u32 s = 0; s < UNKNOWN_DISPATCH_UNIQUE_SLOTS; s++) {
        u32 phys = 0;
        u64 count = 0;
        ASSERT_TRUE(crash_trace_unknown_unique_get(s, &phys, &count));
        last_kept |= phys == 1024 * 4;
        // Physical address 0 is the first target. Its count must reach 2, because a full table
        // still counts repeats of the targets it holds.
        if (phys == 0) zero_count = count;
    }
    EXPECT_FALSE(last_kept) << "the 1,025th target is in the ring only";
    EXPECT_EQ(zero_count, 2u);
    // The ring is read by sequence number and still holds the target that found no room in the
    // table.
    EXPECT_EQ(crash_trace_unknown_get(1024).phys, 1024u * 4);
    EXPECT_EQ(reply_field(run("ping"), "dispatch_miss_unique"), "1024");
}

TEST_F(ServerCommands, CaptureFreezeStoresAFrameOfZeroOrAbove) {
    s_frame_count = 10;
    // The rows build on each other: a missing or negative frame leaves the 5 stored by the second
    // row. frozen is 1 once a nonzero freeze frame is at or below the current frame, so 5 and 10
    // freeze at frame 10 while 0 and 11 do not. A quoted number is read like a bare one.
    struct Row {
        const char *line;
        const char *reply;
    } rows[] = {
        {R"({"id":1,"cmd":"capture_freeze","frame":0})",
         "{\"id\":1,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":10,\"frozen\":0}\n"},
        {R"({"id":2,"cmd":"capture_freeze","frame":5})",
         "{\"id\":2,\"ok\":true,\"freeze_frame\":5,\"cur_frame\":10,\"frozen\":1}\n"},
        {R"({"id":3,"cmd":"capture_freeze"})", "{\"id\":3,\"ok\":true,\"freeze_frame\":5,\"cur_frame\":10,\"frozen\":1}\n"},
        {R"({"id":4,"cmd":"capture_freeze","frame":-1})",
         "{\"id\":4,\"ok\":true,\"freeze_frame\":5,\"cur_frame\":10,\"frozen\":1}\n"},
        {R"({"id":5,"cmd":"capture_freeze","frame":"10"})",
         "{\"id\":5,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":10,\"frozen\":1}\n"},
        {R"({"id":6,"cmd":"capture_freeze","frame":11})",
         "{\"id\":6,\"ok\":true,\"freeze_frame\":11,\"cur_frame\":10,\"frozen\":0}\n"},
    };
    for (const Row &r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
    EXPECT_EQ(g_capture_freeze_frame, 11u);
}

// The empty string means that not even an ok line goes out.
TEST_F(ServerCommands, SynthRecurseSendsNothing) { EXPECT_EQ(run(R"({"id":3,"cmd":"synth_recurse"})"), ""); }

// ---- the phase sampler ----------------------------------------------------------------

TEST_F(ServerCommands, PhaseProfileClampsItsWindow) {
    // The window is 10 seconds by default and is held between 1 and 62.
    struct Row {
        const char *line;
        const char *window;
    } rows[] = {
        {R"({"cmd":"phase_profile"})", "10"},          {R"({"cmd":"phase_profile","window":0})", "1"},
        {R"({"cmd":"phase_profile","window":-4})", "1"}, {R"({"cmd":"phase_profile","window":62})", "62"},
        {R"({"cmd":"phase_profile","window":100})", "62"},
    };
    for (const Row &r : rows) {
        const std::string reply = run(r.line);
        EXPECT_EQ(reply_field(reply, "window_s"), r.window) << r.line;
        // With no samples there is nothing to divide by, and the shares must still print as plain
        // zeros.
        EXPECT_EQ(reply_field(reply, "samples"), "0") << reply;
        EXPECT_EQ(reply_field(reply, "interp_share"), "0.0000") << reply;
        EXPECT_EQ(reply_field(reply, "other_share"), "0.0000") << reply;
    }
}

TEST_F(ServerCommands, PhaseProfileCountsTheCompletedSecondsOnly) {
    for (int i = 0; i < 40; i++) phase_sampler_sample_once();  // this second: not complete yet
    const std::string now = run(R"({"cmd":"phase_profile","window":62})");
    // samples_total includes the samples of the unfinished second, so this value does not depend
    // on where the clock stands during the loop.
    EXPECT_EQ(reply_field(now, "samples_total"), "40");
    EXPECT_EQ(keys_of(now),
              (std::vector<std::string>{"id", "ok", "window_s", "samples", "interp_samples", "interp_share",
                                        "native_samples", "native_share", "static_samples", "static_share",
                                        "gpu_samples", "gpu_share", "other_samples", "other_share", "exc_samples",
                                        "exc_share", "samples_total", "interp_total"}));
}

TEST_F(ServerCommands, PhaseHotNamesItsTable) {
    // The match is case-sensitive: "Static" falls back to the native table, just as a missing set
    // does.
    struct Row {
        const char *line;
        const char *set;
    } rows[] = {
        {R"({"cmd":"phase_hot","set":"static"})", "\"static\""}, {R"({"cmd":"phase_hot","set":"s"})", "\"static\""},
        {R"({"cmd":"phase_hot","set":"native"})", "\"native\""}, {R"({"cmd":"phase_hot","set":"Static"})", "\"native\""},
        {R"({"cmd":"phase_hot"})", "\"native\""},
    };
    for (const Row &r : rows) EXPECT_EQ(reply_field(run(r.line), "set"), r.set) << r.line;
}

// All 17 addresses therefore start at the same slot; 16 of them fill the probe range and the last
// one is dropped and counted.
TEST_F(ServerCommands, HotTableProbesSixteenSlotsThenDrops) {
    // (address / 4) * 0x9E3779B1 mod 4096 repeats every 0x4000 bytes of address.
    for (u32 k = 0; k < 17; k++) phase_sampler_hot_count(PHASE_HOT_STATIC, 0x80010000u + k * 0x4000u);
    PhaseHotEntry top[64];
    u64 total = 0, drops = 0;
    EXPECT_EQ(phase_sampler_hot_top(PHASE_HOT_STATIC, 64, top, &total, &drops), 16);
    EXPECT_EQ(drops, 1u);
    // The native table stays empty, since the two sets do not share slots.
    EXPECT_EQ(phase_sampler_hot_top(PHASE_HOT_NATIVE, 64, top, &total, &drops), 0);
    const std::string reply = run(R"({"id":2,"cmd":"phase_hot","set":"static","top":64})");
    EXPECT_EQ(reply_field(reply, "hash_drops"), "1");
    EXPECT_EQ(count_of(reply, "{\"addr\":"), 16);
}

TEST_F(ServerCommands, PhaseHotRanksByCountWithTiesInSlotOrder) {
    const struct {
        u32 addr;
        int count;
    } counts[] = {{0x1000, 2}, {0x2000, 5}, {0x3000, 2}, {0x4000, 1}, {0x5000, 5}};
    // The order of insertion matters: 0x5000 comes after 0x1000 and so finds its slot taken.
    for (const auto &c : counts)
        for (int i = 0; i < c.count; i++) phase_sampler_hot_count(PHASE_HOT_NATIVE, c.addr);
    PhaseHotEntry top[64];
    u64 total = 0, drops = 0;
    // Only three entries are asked for. 0x1000 and 0x3000 both have 2 samples, and the lower slot
    // decides that 0x1000 gets the last place.
    ASSERT_EQ(phase_sampler_hot_top(PHASE_HOT_NATIVE, 3, top, &total, &drops), 3);
    // Hash slots: 0x1000 -> 1024, 0x2000 -> 2048, 0x3000 -> 3072, 0x4000 -> 0, and
    // 0x5000 -> 1024, taken, so 1025. Among equal counts the lower slot leads.
    EXPECT_EQ(top[0].addr, 0x5000u);
    EXPECT_EQ(top[1].addr, 0x2000u);
    EXPECT_EQ(top[2].addr, 0x1000u);
    EXPECT_EQ(top[0].samples, 5u);
    EXPECT_EQ(top[2].samples, 2u);
}

// ---- profiles and providers -------------------------------------------------------------

TEST_F(ServerCommands, CallEntryProfileClosesAFrameWhenTheNextBegins) {
    s_frame_count = 5;
    // Three entries fall in frame 5 and two in frame 6, which stays open because no entry of a
    // later frame has arrived yet.
    for (int i = 0; i < 3; i++) debug_server_log_call_entry(0x80010000u + i * 4);
    s_frame_count = 6;
    debug_server_log_call_entry(0x80020000u);
    debug_server_log_call_entry(0x80020004u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80020004u);
    // The index counts entries logged so far, so it is 5 here, and slot 2 holds the third address.
    EXPECT_EQ(g_psx_recent_fn_i, 5u);
    EXPECT_EQ(g_psx_recent_fn[2], 0x80010008u);
    // The second pass must give the same result, which shows that reading the profile neither
    // closes the open frame nor adds it to the list twice.
    for (int pass = 0; pass < 2; pass++) {
        const std::string reply = run(R"({"id":8,"cmd":"ce_profile"})");
        // rfind from position 0 can match only at the start of the text, so a result of 0 means
        // that the reply begins with this prefix.
        EXPECT_EQ(reply.rfind("{\"id\":8,\"ok\":true,\"ce\":{\"cur_frame\":6,\"cur_entries\":2,", 0), 0u) << reply;
        EXPECT_NE(reply.find(R"("frames":[{"f":5,"e":3,)"), std::string::npos) << reply;
        EXPECT_NE(reply.find(R"(},{"f":6,"e":2,)"), std::string::npos) << reply;
        EXPECT_EQ(count_of(reply, "{\"f\":"), 2) << reply;
        EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;
    }
    s_frame_count = 7;
    // The first entry of frame 7 closes frame 6, which must keep its count of 2 in the list.
    debug_server_log_call_entry(0x80030000u);
    const std::string reply = run(R"({"cmd":"ce_profile"})");
    EXPECT_NE(reply.find(R"([{"f":5,"e":3,)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"({"f":6,"e":2,)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"({"f":7,"e":1,)"), std::string::npos) << reply;
}

TEST_F(ServerCommands, CallEntryProfileKeepsThe512NewestFrames) {
    // Frames 0 to 599 are logged; the newest 512, counting the open one, begin at 600 - 512 = 88.
    for (u32 f = 0; f < 600; f++) {
        s_frame_count = f;
        debug_server_log_call_entry(0x80010000u);
    }
    std::vector<char> buf(49152);
    const int n = ce_profile_json(buf.data(), (int)buf.size());
    const std::string text(buf.data(), (size_t)n);
    EXPECT_EQ(text.find("{\"f\":87,"), std::string::npos);
    EXPECT_NE(text.find("[{\"f\":88,"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("{\"f\":599,\"e\":1,"), std::string::npos);
    // In a buffer too small for all the frames the list is cut short, but the text must still be
    // closed with "]}" so that it remains valid JSON.
    std::vector<char> small(400);
    const int m = ce_profile_json(small.data(), (int)small.size());
    EXPECT_LT(m, 400);
    EXPECT_EQ(std::string(small.data(), (size_t)m).substr((size_t)m - 2), "]}");
}

TEST_F(ServerCommands, LatencyOnAnEmptyRing) {
    // The four measures share this block. With no samples even the minimum prints as 0.0.
    const char *stat = "{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}";
    const std::string summary = std::string("{\"backend\":\"\",\"present_mode\":0,\"frames\":0,\"frame_period\":") +
                                stat + ",\"input_to_swap\":" + stat + ",\"swap_block\":" + stat +
                                ",\"input_to_paced\":" + stat + "}";
    EXPECT_EQ(run(R"({"id":1,"cmd":"latency"})"), "{\"id\":1,\"ok\":true,\"summary\":" + summary + "}\n");
    EXPECT_EQ(run(R"({"id":2,"cmd":"latency","raw":1})"),
              "{\"id\":2,\"ok\":true,\"summary\":" + summary + ",\"frames\":[]}\n");
    // A mark belongs to the current frame; with none begun it must not create a record.
    latency_ring_mark(LATENCY_MARK_PACED);  // before any frame: ignored
    EXPECT_EQ(reply_field(run(R"({"cmd":"latency"})"), "frames"), "0");
}

// Time moves only when a test changes this value, so the durations in the replies can be compared
// exactly.
u64 g_fake_now = 0;
u64 fake_clock() { return g_fake_now; }

TEST_F(ServerCommands, LatencyPercentilesOfTwentySamples) {
    latency_ring_set_clock_for_tests(fake_clock, 1000000);  // microsecond ticks
    // The reply shows the first 15 characters only, "software-render".
    latency_ring_set_backend("software-renderer-long-name");
    latency_ring_set_present_mode(1);
    // 21 frames: periods of 1 ms .. 20 ms in a shuffled order; the swap of frame
    // 5 is left out.
    const int periods[20] = {7, 3, 20, 11, 1, 15, 9, 2, 18, 5, 13, 4, 17, 8, 12, 19, 6, 14, 10, 16};
    // The periods are the whole milliseconds from 1 to 20, which add up to 210, so the mean is
    // 10.5 ms. Sorted, the median is taken at index 10 (11 ms) and the 95th percentile at index 19
    // (20 ms).
    g_fake_now = 1000000;
    for (int f = 0; f < 21; f++) {
        // The first frame has no predecessor, so 21 frames give 20 periods.
        if (f) g_fake_now += (u64)periods[f - 1] * 1000;
        latency_ring_frame_begin();
        const u64 input = g_fake_now;
        g_fake_now = input + 100;
        latency_ring_mark(LATENCY_MARK_PACED);
        // Without the two swap marks frame 5 has no swap duration, which leaves 20 values for
        // swap_block, while its paced mark still counts.
        if (f != 5) {
            g_fake_now = input + 300;
            latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
            g_fake_now = input + 350;
            latency_ring_mark(LATENCY_MARK_SWAP_END);
        }
        // The clock goes back to the frame's start so that the next period is measured from one
        // start to the next. The shortest period, 1000, is longer than the last mark at 350, so
        // the ring still sees time moving forward.
        g_fake_now = input;
    }
    // count limits only the raw list, to frames 18, 19 and 20; the summary still covers all 21.
    const std::string reply = run(R"({"cmd":"latency","raw":1,"count":3})");
    EXPECT_NE(reply.find("\"backend\":\"software-render\",\"present_mode\":1,\"frames\":21,"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"frame_period\":{\"mean_us\":10500.0,\"min_us\":1000.0,\"max_us\":20000.0,"
                         "\"p50_us\":11000.0,\"p95_us\":20000.0,\"n\":20}"),
              std::string::npos)
        << reply;
    // Each swap lasts from 300 to 350, hence 50 microseconds for all the statistics.
    EXPECT_NE(reply.find("\"swap_block\":{\"mean_us\":50.0,\"min_us\":50.0,\"max_us\":50.0,\"p50_us\":50.0,"
                         "\"p95_us\":50.0,\"n\":20}"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"input_to_paced\":{\"mean_us\":100.0,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"n\":21}"), std::string::npos) << "input_to_paced covers every frame";
    // Frame 18 is the oldest one listed; its input reads 0.0 and its other marks are offsets from
    // that.
    EXPECT_NE(reply.find("\"frames\":[{\"f\":18,\"input\":0.0,\"paced\":100.0,\"swap_begin\":300.0,"
                         "\"swap_end\":350.0},{\"f\":19,\"input\":"),
              std::string::npos)
        << reply;
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;

    // All 21 frames are dumped here to reach frame 5. Its missing marks print as -1.0, which keeps
    // them apart from a real offset of 0.0.
    std::vector<char> buf(4096);
    const int n = latency_ring_dump_json(buf.data(), (int)buf.size(), 21);
    EXPECT_NE(std::string(buf.data(), (size_t)n).find("{\"f\":5,\"input\":"), std::string::npos);
    EXPECT_NE(std::string(buf.data(), (size_t)n).find("\"swap_begin\":-1.0,\"swap_end\":-1.0}"), std::string::npos);
}

TEST_F(ServerCommands, LatencyRecordsOverwrittenAfter4096FramesAreSkipped) {
    latency_ring_set_clock_for_tests(fake_clock, 1000000);
    g_fake_now = 1;
    // The 10 oldest of the 4,106 frames are overwritten. The 4,096 that remain give 4,095 periods,
    // since the oldest has no predecessor left, although the window asks for far more.
    for (int f = 0; f < 4096 + 10; f++) {
        g_fake_now += 1000;
        latency_ring_frame_begin();
    }
    const std::string reply = run(R"({"cmd":"latency","window":100000})");
    EXPECT_NE(reply.find("\"frames\":4106,\"frame_period\":{\"mean_us\":1000.0"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"n\":4095}"), std::string::npos) << reply;
}

TEST_F(ServerCommands, StackProfileSamplesEvery128thFrame) {
    // Among frames 1 to 300 only 128 and 256 are multiples of the stride, so two samples are
    // stored, while "now" follows the latest frame, 300.
    for (u64 f = 1; f <= 300; f++) {
        s_frame_count = f;
        stack_profile_sample((uintptr_t)__builtin_frame_address(0));
    }
    const std::string reply = run(R"({"id":4,"cmd":"stack_profile"})");
    EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"sp\":{\"now\":{\"f\":300,\"kb\":", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"stride\":128,\"count\":2,\"samples\":[{\"f\":128,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("},{\"f\":256,"), std::string::npos) << reply;
    // Works like snprintf: the return value is the full length, while the buffer receives 39
    // characters and the terminator.
    char small[40];
    const int n = stack_profile_json(small, sizeof small);
    EXPECT_GT(n, 40) << "the length the whole text has";
    EXPECT_EQ(std::strlen(small), 39u);
}

TEST_F(ServerCommands, XlateSendsNullWhenTheReportFails) {
    EXPECT_EQ(run(R"({"id":6,"cmd":"xlate"})").rfind("{\"id\":6,\"ok\":true,\"xlate\":{\"lang\":\"", 0), 0u);
    EXPECT_EQ(run(R"({"id":6,"cmd":"xlate","sub":"vpatch"})"),
              "{\"id\":6,\"ok\":true,\"xlate\":{\"applied_now\":0,\"patches\":[]}}\n");
    EXPECT_EQ(run(R"({"id":6,"cmd":"xlate","sub":"todo"})"), "{\"id\":6,\"ok\":true,\"xlate\":[]}\n");
    // A negative length means failure, and null keeps the reply valid JSON.
    debug_cmd_set_xlate_provider_for_tests([](const char *, char *, int) { return -1; });
    EXPECT_EQ(run(R"({"id":6,"cmd":"xlate"})"), "{\"id\":6,\"ok\":true,\"xlate\":null}\n");
    // Static, because the lambda is passed as a plain provider function and so cannot capture a
    // local variable.
    static std::string s_sub;
    debug_cmd_set_xlate_provider_for_tests([](const char *sub, char *buf, int size) {
        s_sub = sub;
        std::memset(buf, '7', (size_t)size - 1);  // a text cut at the buffer's end ...
        buf[size - 1] = '\0';
        // The handler must limit the copy to what its buffer holds instead of using this length,
        // or it would read far past the end.
        return 5000000;  // ... reported with its uncut length
    });
    // The buffer is 1 << 20 bytes, so 1,048,575 sevens and the envelope around them make up the
    // expected size.
    EXPECT_EQ(run(R"({"id":7,"cmd":"xlate","sub":"glyph"})").size(), std::string("{\"id\":7,\"ok\":true,\"xlate\":}\n").size() + (1 << 20) - 1);
    EXPECT_EQ(s_sub, "glyph");
}

TEST_F(ServerCommands, ProvidersAreWrappedInOneLine) {
    // The numbers may be quoted or written in hex: "12" is read as 12 and 0x40 as 64. The warmup
    // left out of the request reads as 0.
    struct Row {
        const char *line, *prefix;
    } rows[] = {
        {R"({"id":1,"cmd":"game_options"})", "{\"id\":1,\"ok\":true,\"go\":"},
        {R"({"id":2,"cmd":"xprobe"})", "{\"id\":2,\"ok\":true,\"xprobe\":"},
        {R"({"id":3,"cmd":"xprobe_arm","frame_trip":"12","stk_kb":0x40})",
         "{\"id\":3,\"ok\":true,\"frame_trip\":12,\"stk_kb\":64,\"warmup\":0}\n"},
    };
    for (const Row &r : rows) {
        const std::string reply = run(r.line);
        EXPECT_EQ(reply.rfind(r.prefix, 0), 0u) << reply;
        EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;
    }
    // reset() calls nothing for xprobe, so any undoing of the 12 and 64 armed above rests on this
    // request without fields.
    run(R"({"cmd":"xprobe_arm"})");
}

// ---- the freeze check -------------------------------------------------------------------

TEST_F(ServerCommands, FreezeCheckKeysInOrder) {
    // The window is held between 1 and 65536 and is 256 by default, so the 0 sent here is reported
    // as 1.
    const std::string reply = run(R"({"id":3,"cmd":"freeze_check","window":0})");
    EXPECT_EQ(reply.rfind("{\"id\":3,\"ok\":true,\"current_func\":\"0x", 0), 0u) << reply;
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;
    // The list fixes the whole order of keys. It ends at "hist", so nothing printed inside the
    // histogram may look like a key.
    EXPECT_EQ(
        keys_of(reply),
        (std::vector<std::string>{
            "id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception",
            "post_exception_cooldown", "exception_entries", "exception_reentry_blocks", "sio_irq_pending",
            "sio_irq_countdown", "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "async_rfe_resume_pc",
            "dirty_safe_resume_pc", "async_rfe_set", "async_rfe_fire", "reach_dirty", "reach_traps", "reach_async",
            "dirty_ram_blocks", "dirty_ram_insns", "dirty_ram_aborts", "dirty_ram_guard_yields", "slice_fired",
            "slice_irq_taken", "slice_block", "slice_first_pc", "slice_first_insn", "slice_committed", "slice_istat",
            "slice_imask", "slice_sr", "slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq",
            "mc_max_state", "mc_aborts", "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused",
            "step_count", "run_to", "client_connected", "window", "recent_func_min", "recent_func_max",
            "recent_total", "pczero_count", "pczero_addr", "pczero_ra", "pczero_in_exc", "pczero_async_rfe",
            "pczero_dirty_safe", "nestgate_depth", "nestgate_rfepend", "nestgate_escreason", "nestgate_iec", "hist"}));
    EXPECT_EQ(reply_field(reply, "window"), "1");
    // reply_field returns a string with its quotes, so 0x and four digits come to 8 characters.
    EXPECT_EQ(reply_field(reply, "sio_stat").size(), 8u) << "16-bit registers as 0x%04X";
    EXPECT_EQ(reply_field(run(R"({"cmd":"freeze_check","window":1000000})"), "window"), "65536");
    EXPECT_EQ(reply_field(run(R"({"cmd":"freeze_check"})"), "window"), "256");
}

TEST(FreezeHistogram, KeepsSixteenFunctionsAndReplacesOnlySingletons) {
    // Both lists hold 16 different functions and so fill the table exactly. Adding function 100
    // then asks for a 17th pair.
    std::vector<u32> singles, doubles;
    for (u32 f = 1; f <= 16; f++) {
        singles.push_back(f);
        doubles.insert(doubles.end(), {f, f});
    }
    std::vector<u32> singles_then_100 = singles, doubles_then_100 = doubles;
    singles_then_100.push_back(100);
    doubles_then_100.push_back(100);
    std::vector<std::pair<u32, u32>> sixteen_ones, sixteen_twos;
    // In the first case function 100 takes over the place of function 1 with a count of its own,
    // 1. The pairs then all tie, so it stays in front.
    for (u32 f = 1; f <= 16; f++) sixteen_ones.push_back({f == 1 ? 100 : f, 1}), sixteen_twos.push_back({f, 2});
    struct Row {
        const char *name;
        std::vector<u32> funcs;
        std::vector<std::pair<u32, u32>> pairs;
        u32 min, max;
    } rows[] = {
        {"empty", {}, {}, 0, 0},
        {"counts sorted, ties in the order held", {5, 3, 5, 9, 3, 5}, {{5, 3}, {3, 2}, {9, 1}}, 3, 9},
        {"a new function replaces the first pair of count 1", singles_then_100, sixteen_ones, 1, 100},
        {"pairs of count 2 are kept", doubles_then_100, sixteen_twos, 1, 100},
    };
    for (const Row &r : rows) {
        FreezeHist h;
        freeze_check_histogram(r.funcs.data(), (u32)r.funcs.size(), &h);
        ASSERT_EQ(h.n, (int)r.pairs.size()) << r.name;
        for (int i = 0; i < h.n; i++) {
            EXPECT_EQ(h.pairs[i].func, r.pairs[(size_t)i].first) << r.name << " " << i;
            EXPECT_EQ(h.pairs[i].count, r.pairs[(size_t)i].second) << r.name << " " << i;
        }
        // The total and the range cover the functions that got no pair too. In the last row the
        // total is 33 while the pairs add up to 32, and the maximum is 100 although that function
        // is not among them.
        EXPECT_EQ(h.total, (u32)r.funcs.size()) << r.name;
        EXPECT_EQ(h.func_min, r.min) << r.name;
        EXPECT_EQ(h.func_max, r.max) << r.name;
    }
}

// ---- screenshot -------------------------------------------------------------------------

class Screenshot : public ::testing::Test {
protected:
    // dir_ is built before SetUp and destroyed after TearDown, so the output root is opened and
    // closed while the work folder exists. If opening fails, the ASSERT keeps the test body from
    // running.
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(debug_output_root_open(&err)) << err;
        gr_use_table(nullptr, RENDERER_SOFTWARE);
        gpu_init();
    }
    // The GPU is set up afresh once more so that the display settings of a test do not reach the
    // next one.
    void TearDown() override {
        debug_output_root_close();
        gpu_init();
    }
    ScopedWorkDir dir_;
};

TEST_F(Screenshot, WritesTheDisplayedAreaAsPng) {
    gpu_write_gp1(0x08000001u);  // 320 x 240, 15-bit
    // The display starts at column 64 (low bits) and row 16 (from bit 10), the same offsets that
    // the loop below uses to fill video memory.
    gpu_write_gp1(0x05000000u | 64u | 16u << 10);
    u16 *vram = gpu_get_vram_ptr();
    // Red follows the column, green the row, and blue is constant, so a swapped axis or a wrong
    // start would change the decoded colours.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            vram[(16 + y) * GPU_VRAM_WIDTH + 64 + x] = (u16)((x & 31) | (y & 31) << 5 | 7 << 10);
    // The display has not been turned on since gpu_init, so the request is refused.
    EXPECT_EQ(run(R"({"id":1,"cmd":"screenshot"})"), "{\"id\":1,\"ok\":false,\"error\":\"display disabled\"}\n");
    gpu_write_gp1(0x03000000u);  // display on
    EXPECT_EQ(run(R"({"id":2,"cmd":"screenshot"})"),
              "{\"id\":2,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
    // The folder is created first, because a path into a missing folder is an error.
    std::filesystem::create_directory("shots");
    // A bare value runs to the closing brace, quote and backslash included; the
    // reply names the file in an escaped string.
    EXPECT_EQ(run(R"({"id":3,"cmd":"screenshot_file","path":shots/a"b\c.png})"),
              "{\"id\":3,\"ok\":true,\"path\":\"shots/a\\\"b\\\\c.png\",\"width\":320,\"height\":240}\n");

    std::ifstream in("psx_screenshot.png", std::ios::binary);
    const std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0;
    const std::vector<u8> pixels = test_png_decode(file, &w, &h);
    // An empty result would make the pixel reads below run outside the vector, so the test stops
    // here.
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // The file is compared with the GPU's own colour conversion at two opposite corners and one
    // inner point.
    for (const auto &p : {std::pair{0, 0}, std::pair{17, 3}, std::pair{319, 239}}) {
        u8 r, g, b;
        gpu_display_pixel_rgb(&info, p.first, p.second, &r, &g, &b);
        // Rows are packed with three bytes per pixel: (17, 3) lies at (3 * 320 + 17) * 3 = 2931.
        const u8 *got = pixels.data() + (p.second * 320 + p.first) * 3;
        EXPECT_EQ(got[0], r);
        EXPECT_EQ(got[1], g);
        EXPECT_EQ(got[2], b);
    }
    // The backslashes of the reply are JSON escaping only; the name on disk has the plain quote
    // and one backslash.
    EXPECT_TRUE(std::filesystem::exists("shots/a\"b\\c.png"));
}

TEST_F(Screenshot, RefusedPathsGetTheOpenError) {
    // The display has to be on, since a request made with it off is answered with "display
    // disabled".
    gpu_write_gp1(0x03000000u);
    // 604 characters, above the limit of 511.
    const std::string long_path = std::string(600, 'p') + ".png";
    // The error names the path and the rule that refused it.
    const struct {
        std::string path, why;
    } rows[] = {
        {"../up.png", R"(../up.png: \"..\" is refused (files go inside the output folder))"},
        {"/tmp/abs.png", "/tmp/abs.png: absolute paths are refused (files go inside the output folder)"},
        {"missing/x.png", R"(missing/x.png: folder \"missing\": No such file or directory)"},
        {"", "empty path"},
        {long_path, "path longer than 511 characters"},
    };
    for (const auto &r : rows) {
        // The path goes into the request without escaping, which works because none of the rows
        // contains a quote or a backslash.
        EXPECT_EQ(run("{\"id\":9,\"cmd\":\"screenshot\",\"path\":\"" + r.path + "\"}"),
                  "{\"id\":9,\"ok\":false,\"error\":\"cannot open file: " + r.why + "\"}\n")
            << r.path.substr(0, 40);
    }
    EXPECT_FALSE(std::filesystem::exists("../up.png"));
    // Counts the regular files directly in the work folder, so a refused request that had still
    // created a file there would be noticed.
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(".")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0);
}

}  // namespace
