// GPU, display and presentation commands run in-process through the command
// table on a machine that ran the guest game loop tests/guest/diag/
// gpu_diag_scene.c: 19 frames of a fill, three shaded quads and a VRAM copy
// each, with the frame counter advanced and a present committed at every
// vblank as the host does, and the quad capture armed at vblank 3. The GP0 ring
// is limited to 64 records so early frames drop out of it. Under the software
// renderer the OpenGL commands give their inactive replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "exec/dispatch.h"
#include "frontend/frontend_diag.h"
#include "frontend/present.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "png_decode.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace {

using cmd_rows::err;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;

// SetUp compares the counter with this and the guest's own count with one less, so it must change
// together with the guest program.
constexpr u64 FRAMES = 20;  // the guest draws frames 1..19; vblank 20 ends the run
constexpr u64 ARM_AT = 3;

// Valid while SetUp is still running, which holds because the guest is started from there and the
// jump is taken from a callback beneath it.
std::jmp_buf g_stop;
// A global because the vblank callback receives no pointer to the test. It is cleared by reset(),
// so a reply from an earlier test cannot pass for a new one.
std::string g_arm_reply;

void on_vblank() {
    // Counted first, so the present, the arming and the stop below all see the number of the
    // vblank that has just happened.
    s_frame_count++;
    present_ring_commit(PRESENT_CANONICAL, 320, 240, 320);
    if (s_frame_count == ARM_AT) g_arm_reply = run("{\"id\":5,\"cmd\":\"capture_quads\"}");
    // Must stay last, as it does not return. The jump skips the destructors of the calls it
    // leaves, so no object that owns memory may be alive here. The present of vblank 20 has
    // already been committed, which is why the ring holds 20 and not 19.
    if (s_frame_count == FRAMES) std::longjmp(g_stop, 1);
}

// A file that cannot be opened gives an empty vector; expect_picture() catches that case after
// decoding.
std::vector<u8> read_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int regular_files(const char *dir) {
    int n = 0;
    // Directory symlinks are not descended into by default, so files reached through one are not
    // counted from this side. That matters in the refused-path test, which counts the link's
    // target separately.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

// Occurrences of text in s.
int count_of(const std::string &s, const std::string &text) {
    int n = 0;
    // The search resumes one character after a match, so overlapping occurrences would count too.
    // The texts searched for here cannot overlap themselves.
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
    return n;
}

// Runs the whole guest scene again for each test, so commands that change state, such as reading
// the quads, cannot affect another test.
class GpuCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Skipping here returns from SetUp and the test body is not run; TearDown still is, so
        // reset() must cope with a scene that never started.
        if (!guest_execution_available(&why)) GTEST_SKIP() << why;
        reset();
        std::string err;
        ASSERT_TRUE(debug_output_root_open(&err)) << err;
        // The traces must exist before the tests ask for them: without this step the GP1 dump
        // answers with an error instead of an empty list.
        debug_traces_startup();
        // Set before the guest runs, so that its 99 commands overflow the 64-record ring and the
        // loss of early frames can be tested.
        gpu_diag_reset_for_tests(64);
        const std::vector<u8> rom = read_binary_file(guest_program_path("gpu_diag_scene", "rom"));
        test_machine_reset(&rom);
        gr_use_table(nullptr, RENDERER_SOFTWARE);
        gpu_set_vblank_callback(on_vblank);
        // Static, so its contents remain defined after the jump back: an automatic variable
        // changed between setjmp and longjmp would have an indeterminate value. It also outlives
        // SetUp.
        static CPUState ctx;
        psx_cpu_state_init(&ctx);
        // setjmp first returns 0 and the guest starts. The callback's jump makes it return 1,
        // which skips the dispatch and continues on the next line.
        if (setjmp(g_stop) == 0) psx_dispatch(&ctx, PSX_RESET_VECTOR);
        gpu_set_vblank_callback(nullptr);
        // Fails if the guest gave up control before vblank 20. The mailbox check after it confirms
        // that the guest itself counted 19 frames.
        ASSERT_EQ(s_frame_count, FRAMES);
        ASSERT_EQ(guest_mailbox()->values[0], FRAMES - 1);
    }
    void TearDown() override {
        reset();
        gpu_diag_reset_for_tests(0);
    }
    static void reset() {
        // Closed here because TearDown runs before dir_ is destroyed, so the output root is
        // released while its folder still exists.
        debug_output_root_close();
        debug_traces_reset_for_tests();
        debug_trace_gp1_release();
        frontend_diag_reset_for_tests();
        s_frame_count = 0;
        g_arm_reply.clear();
    }
    ScopedWorkDir dir_;
};

std::string quads_reply(int id, int count) {
    std::string s = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"count\":" + std::to_string(count) + ",\"quads\":[";
    for (int i = 0; i < count; i++) {
        // The corners include the drawing offset (5, 7): the guest writes the second quad at (120,
        // 30), and it is captured at (125, 37). The three quads of a frame repeat, hence i % 3.
        const int q = i % 3, x = 25 + 100 * q, y = 37;
        char one[200];
        // The first three corner colours are the same in all the quads; the fourth is a grey that
        // identifies it: 0x101010, 0x202020 or 0x303030. The vertex order is top left, top right,
        // bottom left, bottom right.
        std::snprintf(one, sizeof one,
                      "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x0000FF\",\"0x00FF00\",\"0xFF0000\",\"0x%06X\"]}",
                      i ? "," : "", x, y, x + 40, y, x, y + 40, x + 40, y + 40, 0x101010 * (q + 1));
        s += one;
    }
    return s + "]}";
}

// ---- state, counters, the GP0 ring and VRAM -----------------------------------------------

TEST_F(GpuCommands, CountersRingAndVramRows) {
    // Four hex digits per pixel, for the 128 pixels that the clamped width allows.
    const std::string fill128 = [] {
        std::string s;
        for (int i = 0; i < 128; i++) s += "1800";  // blue 0x30: 5-bit 6 in bits 10-14
        return s;
    }();
    // Setup: E3, E4, E5 and one upload (4 commands); then frames 1..19 of five
    // commands each: 99 in all, of which the 64-record ring keeps 35..98 (the
    // second command of frame 7 onwards).
    run_rows({
        {"{\"id\":1,\"cmd\":\"gpu_opcodes\"}",
         R"({"id":1,"ok":true,"opcodes":{"0x02":19,"0x38":57,"0x80":19,"0xA0":1,"0xE3":1,"0xE4":1,"0xE5":1}})"},
        {"{\"id\":2,\"cmd\":\"gpu_ring_stats\"}",
         R"({"id":2,"ok":true,"total":99,"capacity":64,"max_words":12,"oldest_frame":7,"newest_frame":19})"},
        {R"({"id":3,"cmd":"gpu_frame_dump","frame":3})",
         R"({"id":3,"ok":true,"frame":3,"count":0,"max_words":12,"entries":[]})"},
        {R"({"id":4,"cmd":"gpu_frame_dump"})", err(4, "missing frame")},
        {R"({"id":5,"cmd":"gpu_frame_dump","frame":-2})", err(5, "missing frame")},
        // w clamps to 128 and h to 1; outside VRAM reads as 0000.
        {R"({"id":6,"cmd":"vram_peek","w":200,"h":0})",
         "{\"id\":6,\"ok\":true,\"x\":0,\"y\":0,\"w\":128,\"h\":1,\"hex\":\"" + fill128 + "\"}"},
        {R"({"id":7,"cmd":"vram_peek","x":1020})",
         R"({"id":7,"ok":true,"x":1020,"y":0,"w":8,"h":1,"hex":"00050006000700080000000000000000"})"},
        {R"({"id":8,"cmd":"vram_peek","x":1015,"y":-1,"w":3,"h":2})",
         R"({"id":8,"ok":true,"x":1015,"y":-1,"w":3,"h":2,"hex":"000000000000000000010002"})"},
        {"{\"id\":9,\"cmd\":\"display_ring_stats\"}",
         R"({"id":9,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})"},
        {R"({"id":10,"cmd":"display_ring_get","path":"f.png"})", err(10, "missing frame")},
        {R"({"id":11,"cmd":"display_ring_aux","frame":4})", err(11, "missing path")},
        {R"({"id":12,"cmd":"display_ring_get","frame":4,"path":"f.png"})", err(12, "display ring not started")},
        {R"({"id":13,"cmd":"display_ring_aux","frame":4,"path":"f.raw"})", err(13, "display ring not started")},
    });
    // The ring commands were given file names but failed before writing, so the output folder must
    // still be empty.
    EXPECT_EQ(regular_files("."), 0);
}

TEST_F(GpuCommands, FrameDumpListsTheFramesCommandsOldestFirst) {
    const std::string reply = run(R"({"id":1,"cmd":"gpu_frame_dump","frame":10})");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;
    EXPECT_EQ(dbg_client::reply_field(reply, "count"), "5");
    const size_t fill = reply.find("\"op\":\"0x02\",\"n\":3"), copy = reply.find("\"op\":\"0x80\",\"n\":4");
    // Both positions are asserted before they are compared: npos is the largest value, so a
    // missing copy command would otherwise look like one that came last.
    ASSERT_NE(fill, std::string::npos) << reply;
    ASSERT_NE(copy, std::string::npos) << reply;
    EXPECT_LT(fill, copy);
    // A shaded quad takes eight words, a colour and a position for each of its four corners.
    EXPECT_EQ(count_of(reply, "\"op\":\"0x38\",\"n\":8"), 3);
    // The second quad's words as the guest wrote them, and the copy's stack scan.
    EXPECT_NE(reply.find("\"w\":[\"0x380000FF\",\"0x001E0078\",\"0x0000FF00\",\"0x001E00A0\",\"0x00FF0000\","
                         "\"0x00460078\",\"0x00202020\",\"0x004600A0\"]"),
              std::string::npos)
        << reply;
    // A copy from (0, 0) to (0, 256), 16 by 16 pixels. The text ends at the start of the stack
    // pointer, whose value is not fixed by this test.
    EXPECT_NE(reply.find("\"w\":[\"0x80000000\",\"0x00000000\",\"0x01000000\",\"0x00100010\"],\"csp\":\"0x"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"bld\":["), std::string::npos);

    // A count below the frame's commands lists that many, the oldest.
    const std::string two = run(R"({"id":2,"cmd":"gpu_frame_dump","frame":"10","count":2})");
    // The frame was sent as the string "10" here and as a number above; both forms are accepted.
    EXPECT_EQ(dbg_client::reply_field(two, "count"), "2");
    EXPECT_EQ(count_of(two, "\"seq\":"), 2);
    // The fill is the first command of a frame, so its presence shows that the cut removes the
    // later ones.
    EXPECT_NE(two.find("\"op\":\"0x02\""), std::string::npos);
}

TEST_F(GpuCommands, StateReadsTheRegistersAndCounters) {
    const std::string reply = run("{\"id\":1,\"cmd\":\"gpu_state\"}");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;
    u64 nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // Ends in the middle of the gpustat value: the text up to there is compared literally, and
    // chosen bits of the number are tested separately below.
    const std::string want_head =
        "{\"id\":1,\"ok\":true,\"display_x\":0,\"display_y\":0,\"width\":320,\"height\":240,\"depth\":15,"
        "\"depth24\":0,\"disabled\":0,\"gpustat\":\"0x";
    EXPECT_EQ(reply.substr(0, want_head.size()), want_head);
    EXPECT_EQ(dbg_client::reply_field(reply, "gp0_writes"), std::to_string(gpu_get_gp0_count()));
    EXPECT_EQ(dbg_client::reply_field(reply, "gp0_fill"), "19");
    EXPECT_EQ(dbg_client::reply_field(reply, "gp0_draw"), "57");
    // Compared with the live counter rather than a constant, unlike the 19 fills and 57 draws,
    // which follow from one fill and three quads in 19 frames.
    EXPECT_EQ(dbg_client::reply_field(reply, "gp0_copy"), std::to_string(copy));
    // The offset (5, 7) is the one quads_reply() adds to the corners.
    EXPECT_NE(reply.find("\"draw_area\":[0,0,319,239],\"draw_offset\":[5,7],\"ws\":{\"configured\":0,\"active\":0,"),
              std::string::npos)
        << reply;
    // GPUSTAT as the register read gives it: display enabled (bit 23 clear),
    // 15-bit (bit 21 clear), 320 wide (bits 17-18 = 1).
    const u32 stat = (u32)std::stoul(dbg_client::reply_field(reply, "gpustat").substr(1, 10), nullptr, 16);
    EXPECT_EQ(stat & (1u << 23), 0u);
    EXPECT_EQ(stat & (1u << 21), 0u);
    EXPECT_EQ((stat >> 17) & 3u, 1u);
}

// ---- the shaded-quad capture --------------------------------------------------------------

TEST_F(GpuCommands, QuadCaptureKeepsTheFirst32AfterArming) {
    // The raw reply ends in a newline, which the expected texts in run_rows() leave out.
    EXPECT_EQ(g_arm_reply, "{\"id\":5,\"ok\":true}\n");
    // 51 quads were drawn after the arming; the first 32 are kept, with the
    // drawing offset added. Reading disarms; a second read returns the same.
    run_rows({
        {"{\"id\":1,\"cmd\":\"get_quads\"}", quads_reply(1, 32)},
        {"{\"id\":2,\"cmd\":\"get_quads\"}", quads_reply(2, 32)},
        {"{\"id\":3,\"cmd\":\"capture_quads\"}", "{\"id\":3,\"ok\":true}"},
        {"{\"id\":4,\"cmd\":\"get_quads\"}", quads_reply(4, 0)},
    });
}

// ---- rings: GP1 trace and presents ------------------------------------------------------------

Gp1TraceRecord gp1(u32 value, u32 frame) {
    // Value-initialised, so the fields not set here are zero and match the zeros written out in
    // gp1_entry(). The func and pc constants are repeated there and must be kept the same.
    Gp1TraceRecord r{};
    r.value = value;
    r.func = 0x80010000;
    r.pc = 0x80010010;
    r.frame = frame;
    return r;
}

std::string gp1_entry(u64 seq, u32 value, u32 frame) {
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x80010000\",\"pc\":\"0x80010010\","
                  "\"cpu_pc\":\"0x00000000\",\"ra\":\"0x00000000\",\"sp\":\"0x00000000\",\"a0\":\"0x00000000\","
                  "\"a1\":\"0x00000000\",\"sr\":\"0x00000000\",\"epc\":\"0x00000000\",\"frame\":%u}",
                  (unsigned long long)seq, value, frame);
    return buf;
}

TEST_F(GpuCommands, Gp1TraceIsEmptyUntilFedAndWindowsByFrame) {
    // An empty trace that has been started gives a normal reply. The last row of this test shows
    // the different answer of one that has not.
    run_rows({{"{\"id\":1,\"cmd\":\"gp1_dump\"}",
               R"({"id":1,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"}});
    // Sequence numbers start at 0 and frames at 10, so the window from 11 to 12 selects records 1
    // and 2.
    for (u32 i = 0; i < 4; i++) debug_trace_gp1_append(gp1(0x05000000u + i, 10 + i));
    // Total and available describe the whole trace and stay at 4 however narrow the request is;
    // "emitted" is the number actually listed.
    const std::string head = R"({"id":2,"ok":true,"total":4,"available":4,"entries":[)";
    run_rows({
        {R"({"id":2,"cmd":"gp1_dump","frame_lo":11,"frame_hi":12})",
         head + gp1_entry(1, 0x05000001, 11) + "," + gp1_entry(2, 0x05000002, 12) + "],\"emitted\":2}"},
        {R"({"id":2,"cmd":"gp1_dump","newest":1,"count":1})", head + gp1_entry(3, 0x05000003, 13) + "],\"emitted\":1}"},
    });
    debug_traces_reset_for_tests();
    run_rows({{"{\"id\":3,\"cmd\":\"gp1_dump\"}", err(3, "gp1 trace not initialized")}});
}

// The widest dump cannot fit the reply cap: it stops short and says how many.
TEST_F(GpuCommands, AFullGp1DumpStaysWithinTheReplyCap) {
    // The hex fields always print eight digits, so the width depends on the decimal ones: frame
    // 2000000000 takes ten digits, as many as 32 bits can need. An entry is then over 200
    // characters long.
    Gp1TraceRecord r{0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 2000000000u};
    for (u32 i = 0; i < 524288; i++) debug_trace_gp1_append(r);
    const std::string reply = run(R"({"cmd":"gp1_dump","count":524288})");
    // The cap of 67,108,864 bytes shared among 524,288 records would leave 128 bytes for each,
    // less than one entry takes, so the dump has to stop early.
    EXPECT_LE(reply.size(), 64u << 20);
    // A shortened dump must still close its list and object properly.
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply));
    const int listed = count_of(reply, "\"seq\":");
    EXPECT_GT(listed, 100000);
    EXPECT_LT(listed, 524288);
    // The reply's own figure has to match what was listed, as it is how a client learns that the
    // dump is incomplete.
    EXPECT_EQ(dbg_client::reply_field(reply, "emitted"), std::to_string(listed));
}

TEST_F(GpuCommands, PresentRingListsTheNewestPresents) {
    // One present per vblank 1..20, committed at its frame.
    const std::string reply = run(R"({"id":1,"cmd":"present_ring","n":3})");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;
    EXPECT_EQ(dbg_client::reply_field(reply, "total"), "20");
    EXPECT_EQ(count_of(reply, "\"canonical\",320,320,240,"), 3);
    // Sequence numbers count from 0 and frames from 1, so the newest three are 17 to 19 at frames
    // 18 to 20. They are listed oldest first.
    EXPECT_NE(reply.find("\"events\":[[17,18,\"canonical\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("],[19,20,\"canonical\""), std::string::npos) << reply;
    // A count past the ring clamps to 4,096: every present.
    const std::string all = run(R"({"id":2,"cmd":"present_ring","n":100000})");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(all));
    EXPECT_EQ(count_of(all, "\"canonical\""), 20);
}

// ---- the OpenGL commands under the software renderer ------------------------------------------

TEST_F(GpuCommands, OpenGlCommandsAnswerInactive) {
    // The order of the rows matters, because the switches keep their value between requests. A
    // request without an argument only reads: "gl_ws_ablate" still reports 2 after it was set. Any
    // nonzero "on" becomes 1, and the out-of-range mode 7 becomes 0. The last rows of both
    // switches leave them at 1 and 0 for whatever test runs next.
    run_rows({
        {R"({"id":1,"cmd":"gl_fbo_peek"})", err(1, "GL pipeline inactive or rect out of range")},
        {R"({"id":2,"cmd":"gl_vram_diff"})", err(2, "GL pipeline inactive")},
        {R"({"id":3,"cmd":"gl_coh_ring","n":50000})", R"({"id":3,"ok":true,"total":0,"events":[]})"},
        {R"({"id":4,"cmd":"frame_perf"})",
         err(4, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")},
        {R"({"id":5,"cmd":"gl_interp"})",
         R"({"id":5,"ok":true,"enabled":0,"suspended":0,"history":0,"host_hz":0.000,"target_hz":0.000,"swaps":0})"},
        {R"({"id":6,"cmd":"gl_wide_fast"})", R"({"id":6,"ok":true,"on":1})"},
        {R"({"id":7,"cmd":"gl_wide_fast","on":5})", R"({"id":7,"ok":true,"on":1})"},
        {R"({"id":8,"cmd":"gl_wide_fast","on":0})", R"({"id":8,"ok":true,"on":0})"},
        {R"({"id":9,"cmd":"gl_wide_fast","on":1})", R"({"id":9,"ok":true,"on":1})"},
        {R"({"id":10,"cmd":"gl_ws_ablate","mode":2})", R"({"id":10,"ok":true,"mode":2})"},
        {R"({"id":11,"cmd":"gl_ws_ablate"})", R"({"id":11,"ok":true,"mode":2})"},
        {R"({"id":12,"cmd":"gl_ws_ablate","mode":7})", R"({"id":12,"ok":true,"mode":0})"},
        {R"({"id":13,"cmd":"vk_perf","count":5})", R"({"id":13,"ok":true,"vk_perf":[]})"},
        {R"({"id":14,"cmd":"wide_full"})", err(14, "no wide surface (SW backend? native-wide engaged?)")},
        // The software renderer composes native-wide frames too; none is engaged here.
        {R"({"id":15,"cmd":"wide_shot"})", err(15, "native-wide not engaged (extra=0; need a wide game frame)")},
    });
    // The reply contains a running clock in now_ms, so the parts before and after it are checked
    // instead of the whole text. Calling rfind with position 0 tests for a prefix.
    const std::string pres = run(R"({"id":16,"cmd":"gl_present_ring"})");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(pres)) << pres;
    EXPECT_EQ(pres.rfind(R"({"id":16,"ok":true,"total":0,"now_ms":)", 0), 0u) << pres;
    EXPECT_NE(pres.find(",\"events\":[]}"), std::string::npos);
    EXPECT_EQ(regular_files("."), 0);
}

// ---- pictures ------------------------------------------------------------------------------

void expect_picture(const char *path, const GpuDisplayInfo &area, int w, int h) {
    int got_w = 0, got_h = 0;
    // The pictures are checked against the GPU's own pixel conversion rather than a stored image,
    // so the caller must not let the machine run between writing the file and this call.
    const std::vector<u8> px = test_png_decode(read_file(path), &got_w, &got_h);
    // Also covers a missing file, which read_file() returns as no bytes.
    ASSERT_FALSE(px.empty()) << path;
    ASSERT_EQ(got_w, w);
    ASSERT_EQ(got_h, h);
    // Mismatches are counted and reported once; a check per pixel could print up to 76,800
    // failures for a 320 x 240 picture.
    int differ = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            u8 r, g, b;
            gpu_display_pixel_rgb(&area, x, y, &r, &g, &b);
            // Rows follow each other without padding, three bytes to a pixel: (2, 1) in a 320-wide
            // picture starts at byte (320 + 2) * 3 = 966.
            const u8 *p = px.data() + ((size_t)y * (size_t)w + (size_t)x) * 3;
            differ += p[0] != r || p[1] != g || p[2] != b;
        }
    EXPECT_EQ(differ, 0) << path;
}

TEST_F(GpuCommands, ScreenshotAndBufferDumpDecodeToTheDisplayedPixels) {
    // The first request names no file and gets the default name; the reply reports the path used
    // in either case.
    run_rows({
        {R"({"id":1,"cmd":"screenshot"})", R"({"id":1,"ok":true,"path":"psx_screenshot.png","width":320,"height":240})"},
        {R"({"id":2,"cmd":"dump_buffer","y":16,"path":"buf.png"})", R"({"id":2,"ok":true,"path":"buf.png","y":16})"},
    });
    GpuDisplayInfo info;
    // Read after the screenshot; the guest has stopped, so the display area is the same as when
    // the file was written.
    gpu_get_display_info(&info);
    expect_picture("psx_screenshot.png", info, 320, 240);
    // Zero-initialised, so the reference starts at column 0 of VRAM in 15-bit mode. The row must
    // match the y of the request above; the size is passed separately.
    GpuDisplayInfo area{};
    area.y = 16;
    expect_picture("buf.png", area, 512, 240);
    EXPECT_EQ(regular_files("."), 2) << "no temporary left behind";
}

TEST_F(GpuCommands, FileCommandsRefusePathsLeadingOutAndWriteNothing) {
    // Worked out before the change of directory, so it names a sibling of "inside" and not a
    // folder within it.
    const std::filesystem::path outside = std::filesystem::current_path() / "outside";
    std::filesystem::create_directory("inside");
    ASSERT_EQ(chdir("inside"), 0);
    std::string e;
    // Opened again after the change of directory, so that "inside" becomes the output folder and
    // "outside" really lies beyond it.
    ASSERT_TRUE(debug_output_root_open(&e)) << e;
    std::filesystem::create_directory(outside);
    // The link itself lies inside the output folder, so a check of the path text alone would let
    // out/x.png through.
    std::filesystem::create_directory_symlink(outside, "out");
    const std::string absolute = (outside / "abs.png").string();
    struct Cmd {
        const char *name;
        const char *error;
    };
    const Cmd cmds[] = {
        {"screenshot", "cannot open file"},
        {"screenshot_file", "cannot open file"},
        {"dump_buffer", "cannot open file"},
        // Without native-wide these stop at their surface before the path (their
        // refusals are shown in a native-wide scene with the widescreen commands).
        {"wide_full", "no wide surface (SW backend? native-wide engaged?)"},
        {"wide_shot", "native-wide not engaged (extra=0; need a wide game frame)"},
        {"display_ring_get", "display ring not started"},
        {"display_ring_aux", "display ring not started"},
    };
    // A refused path's reply names the path and the rule that refused it.
    struct Path {
        std::string path;
        const char *rule;
    };
    // The rules are written as they appear in the JSON reply, where the quotation marks carry a
    // backslash.
    const Path paths[] = {
        {"../x.png", "../x.png: \\\"..\\\" is refused (files go inside the output folder)"},
        {absolute, "absolute paths are refused (files go inside the output folder)"},
        {"out/x.png", "out/x.png: folder \\\"out\\\": not a folder (symbolic links are refused)"},
    };
    // Seven commands with three paths each. The stops at a missing surface or ring are expected to
    // be the same for all three paths.
    for (const Cmd &c : cmds)
        for (const Path &p : paths) {
            // A frame is always sent, so the ring commands do not stop at "missing frame" before
            // the answer under test. Commands that take no frame get it as well.
            const std::string req =
                "{\"id\":7,\"cmd\":\"" + std::string(c.name) + "\",\"frame\":1,\"path\":\"" + p.path + "\"}";
            const std::string got = run(req);
            // The expected error doubles as the marker for commands that reach the path check; the
            // others are compared in full and skip the checks on the rule text.
            const bool file_command = std::string(c.error) == "cannot open file";
            if (!file_command) {
                EXPECT_EQ(got, err(7, c.error) + "\n") << req;
                continue;
            }
            EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":false,\"error\":\"cannot open file: ", 0), 0u) << got;
            EXPECT_NE(got.find(p.rule), std::string::npos) << got;
        }
    // Counted through the real path, since the count of the output folder does not follow the
    // link. Both have to be zero: a refusal may not leave even an empty file.
    EXPECT_EQ(regular_files(outside.c_str()), 0);
    EXPECT_EQ(regular_files("."), 0);
    // Undoes the earlier chdir, so the fixture's clean-up starts from the directory in which SetUp
    // left it.
    ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
