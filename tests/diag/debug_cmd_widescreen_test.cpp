// Widescreen commands run in-process through the command table on the
// widescreen game loop tests/guest/gpu/ws_scene.c (a projected square, a
// backdrop, sprites and HUD rectangles every frame), engaged the way the host
// engages it: a 16:9 display, native-wide switched on through "ws_nw", the
// census switched on through "ws_census", the GTE's game rule on. The run stops
// after 12 frames, inside the scenes, on the software renderer (which keeps the
// native-wide surfaces too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "core/gte.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "exec/dispatch.h"
#include "frontend/host.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "png_decode.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace {

using cmd_rows::err;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;

// Far from the frame stamps other tests leave (see the widescreen scene test).
constexpr u64 F0 = 1u << 20;
constexpr int RUN_FRAMES = 12;

std::jmp_buf g_stop;
// Counts vblanks across the whole test and is zeroed only in SetUp. The stop test is an equality
// with RUN_FRAMES, so a second run_scene in the same test would start from 12 and never hit it
// again.
int g_vblanks;

// Advances the emulator's frame counter itself, so records made during a run are stamped upward
// from F0: the first vblank gives F0 + 1 and the last F0 + 12.
void on_vblank() {
    s_frame_count++;
    // The jump abandons the guest loop from inside the callback, which is how an endless game loop
    // ends. It is valid only while the run_scene call that filled g_stop is still on the stack.
    if (++g_vblanks == RUN_FRAMES) std::longjmp(g_stop, 1);
}

// Counts through subdirectories. The recursive iterator does not descend into directory symlinks
// by default, so files behind such a link are not counted.
int regular_files(const std::filesystem::path &dir) {
    int n = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

// A file that cannot be opened gives an empty vector rather than an error, so callers check the
// size before indexing.
std::vector<std::string> lines_of(const char *path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The widescreen settings are process-wide, so this runs both before and after each test. A test
// may therefore change any of them without putting them back.
void restore_defaults() {
    gpu_ws_reset_for_tests();
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(0, 4, 3);
    gte_dome_probe(0, 0);
    gte_ws_set_far_threshold(900);
    int a, b, c, d;
    // The values are thrown away. Reading the depth statistics also clears them, as the two
    // ws_far_threshold rows show, so the next test counts from zero.
    gte_ws_get_sz_stats(&a, &b, &c, &d);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_ws_bd_phase_mode = 1;
    g_ws_bd_phase_thresh = 24;
    g_ws_engaged = 1;
    g_ws_native_wide = 1;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    s_frame_count = 0;
}

class WidescreenCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip returns from SetUp here and the test body does not run, but TearDown still does,
        // so its calls must cope with a setup that stopped early.
        if (!guest_execution_available(&why)) GTEST_SKIP() << why;
        std::string e;
        ASSERT_TRUE(debug_output_root_open(&e)) << e;
        const std::vector<u8> rom = read_binary_file(guest_program_path("ws_scene", "rom"));
        test_machine_reset(&rom);
        gr_use_table(nullptr, RENDERER_SOFTWARE);
        gr_set_scale(1);
        restore_defaults();
        // Must follow restore_defaults, which sets the frame counter back to 0.
        s_frame_count = F0;
        g_vblanks = 0;
        // The host's engagement at a 16:9 display (the switch starts on, the
        // layer unconfigured until it is set).
        g_video_aspect_num = 16;
        g_video_aspect_den = 9;
        gpu_ws_set_gte_game_mode(1);
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        restore_defaults();
        debug_output_root_close();
    }
    // The game loop: frames 1..11 drawn, vblank 12 ends the run.
    static void run_scene() {
        gpu_set_vblank_callback(on_vblank);
        // Static storage keeps the CPU state out of the stack frame that setjmp and longjmp work
        // across. It outlives the call, hence the initialisation on each run.
        static CPUState ctx;
        psx_cpu_state_init(&ctx);
        // setjmp returns 0 on the direct call and starts the guest. The jump from on_vblank comes
        // back here with 1, so the condition fails and control falls through to the cleanup.
        if (setjmp(g_stop) == 0) psx_dispatch(&ctx, PSX_RESET_VECTOR);
        gpu_set_vblank_callback(nullptr);
    }
    // Being a member, it is constructed before SetUp opens the output root and destroyed after
    // TearDown has closed it.
    ScopedWorkDir dir_;
};

// Native-wide at 16:9 on a 320-wide display: margins of 53 pixels, 106 in all.
TEST_F(WidescreenCommands, NativeWideSwitchMarginAndHudRows) {
    // The width follows from the aspect ratio: 320 * (16 * 3) / (9 * 4) is 426.67, cut to 426,
    // which is 106 more than 320 and 53 on each side.
    run_rows({
        {R"({"id":1,"cmd":"ws_nw"})", R"({"id":1,"ok":true,"native_wide":1,"mode":0,"nw_extra":0})"},
                // Configured, but no game scene yet: no margins.
        {R"({"id":2,"cmd":"ws_nw","on":1})", R"({"id":2,"ok":true,"native_wide":1,"mode":2,"nw_extra":0})"},
    });
    run_scene();
    // The rows depend on their order, as each leaves its setting for the next. Switching
    // native-wide off and on again brings the 106 back without another scene. Clearing the forced
    // margin of 30 with -1 returns to the derived 53, while -2 is refused. A tag_rects of 3 is
    // stored as 1.
    run_rows({
        {R"({"id":3,"cmd":"ws_nw"})", R"({"id":3,"ok":true,"native_wide":1,"mode":2,"nw_extra":106})"},
        {R"({"id":4,"cmd":"ws_nw","on":0})", R"({"id":4,"ok":true,"native_wide":0,"mode":1,"nw_extra":0})"},
        {R"({"id":5,"cmd":"ws_nw","on":1})", R"({"id":5,"ok":true,"native_wide":1,"mode":2,"nw_extra":106})"},
        {R"({"id":6,"cmd":"ws_margin","value":30})", R"({"id":6,"ok":true,"override":30,"x_margin":30,"active":0})"},
        {R"({"id":7,"cmd":"ws_margin","value":-1})", R"({"id":7,"ok":true,"override":-1,"x_margin":53,"active":0})"},
        {R"({"id":8,"cmd":"ws_margin"})", err(8, "missing value (>=0 to force, -1 to clear)")},
        {R"({"id":9,"cmd":"ws_margin","value":-2})", err(9, "missing value (>=0 to force, -1 to clear)")},
        {R"({"id":10,"cmd":"ws_hud_mode","tag_rects":3})", R"({"id":10,"ok":true,"tag_rects":1})"},
        {R"({"id":11,"cmd":"ws_hud_mode","tag_rects":0})", R"({"id":11,"ok":true,"tag_rects":0})"},
        {R"({"id":12,"cmd":"ws_hud_mode"})", err(12, "missing tag_rects (0|1)")},
        {R"({"id":13,"cmd":"bglayer_reveal","on":1})",
         R"({"id":13,"ok":true,"hostside":1,"active":1,"clut_cached":0,"last_emit_tiles":0,"emit_calls":0})"},
        {R"({"id":14,"cmd":"bglayer_reveal","on":0,"reloc":1})",
         R"({"id":14,"ok":true,"hostside":0,"active":0,"clut_cached":0,"last_emit_tiles":0,"emit_calls":0})"},
        // The fix starts on; the layer tables are not configured, so a
        // validation compares nothing.
        {R"({"id":15,"cmd":"bglayer_freshfix"})",
         R"({"id":15,"ok":true,"freshfix":1,"last_refill_cols":0,"validate_total":0,"validate_bad":-1})"},
        {R"({"id":16,"cmd":"bglayer_freshfix","on":0,"validate":1})",
         R"({"id":16,"ok":true,"freshfix":0,"last_refill_cols":0,"validate_total":0,"validate_bad":0})"},
    });
    // The reply has no field for reloc, so the value set by row 14 is read back directly.
    EXPECT_EQ(gpu_ws_bglayer_reloc_get(), 1);
}

// The GTE's X-squash: 4:3 leaves projected X alone, 16:9 scales it by 3/4.
TEST_F(WidescreenCommands, AspectSetsTheGteSquash) {
    run_scene();
    // A request without an id is answered with id 0. run returns the raw reply with its newline,
    // which the rows of run_rows leave out.
    ASSERT_EQ(run(R"({"cmd":"ws_nw","on":0})"), "{\"id\":0,\"ok\":true,\"native_wide\":0,\"mode\":1,\"nw_extra\":0}\n");
    run_rows({{R"({"id":1,"cmd":"ws_aspect","num":16,"den":9})", R"({"id":1,"ok":true,"num":16,"den":9})"}});
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    // The coordinate carries 16 fraction bits. The factor is (4 * 9) / (3 * 16) = 36 / 48 = 3/4,
    // so 400 becomes 300.
    EXPECT_EQ(Tolvane::GTE::gte_ws_scale_x(400 << 16, 1000), 300 << 16);
    run_rows({{R"({"id":2,"cmd":"ws_aspect","num":4,"den":3})", R"({"id":2,"ok":true,"num":4,"den":3})"}});
    EXPECT_EQ(Tolvane::GTE::gte_ws_scale_x(400 << 16, 1000), 400 << 16);
    // A missing den and a zero num get the same refusal.
    run_rows({
        {R"({"id":3,"cmd":"ws_aspect","num":16})", err(3, "need num>0 den>0 (4 3 = squash off)")},
        {R"({"id":4,"cmd":"ws_aspect","num":0,"den":9})", err(4, "need num>0 den>0 (4 3 = squash off)")},
    });
}

TEST_F(WidescreenCommands, BackdropStretchGateAndMarginRows) {
    // No scene runs here, so the dbg counters stay zero. The sign of m picks the margin mode, and
    // leaving m out only reports it. Addresses are read as hex with or without the 0x prefix and
    // lose their top bits: A0123456 comes back as 00123456. In the last row a pct of -1 leaves the
    // 120 set earlier.
    run_rows({
        {R"({"id":1,"cmd":"ws_backdrop_margin"})", R"({"id":1,"ok":true,"margin":0,"mode":"off"})"},
        {R"({"id":2,"cmd":"ws_backdrop_margin","m":-1})", R"({"id":2,"ok":true,"margin":-1,"mode":"whole-row"})"},
        {R"({"id":3,"cmd":"ws_backdrop_margin","m":8})", R"({"id":3,"ok":true,"margin":8,"mode":"widen-cols"})"},
        {R"({"id":4,"cmd":"ws_backdrop_margin"})", R"({"id":4,"ok":true,"margin":8,"mode":"widen-cols"})"},
        {R"({"id":5,"cmd":"ws_backdrop_margin","m":0})", R"({"id":5,"ok":true,"margin":0,"mode":"off"})"},
        {R"({"id":6,"cmd":"ws_backdrop_stretch","on":0,"pct":120,"thresh":30,"mode":0})",
         R"({"id":6,"ok":true,"on":0,"pct":120,"thresh":30,"mode":0,"dbg":{"applied":0,"prims":0,"wide_cur":0,)"
         R"("base":0,"wide_w":0,"off":0,"bd_lo":"00000000","bd_hi":"00000000","src_lo":"00000000","src_hi":"00000000"}})"},
        // A debug-gate mode turns the stretch back on with phase mode 1.
        {R"({"id":7,"cmd":"ws_dbg_stretch","mode":2,"lo":"0x80010000","hi":"A0123456","clut":"7FC0"})",
         R"({"id":7,"ok":true,"mode":2,"on":1,"pct":120,"lo":"00010000","hi":"00123456","clut":"7fc0",)"
         R"("matched":0,"matched_tagged":0,"applied":0})"},
        {R"({"id":8,"cmd":"ws_backdrop_stretch","pct":-1})",
         R"({"id":8,"ok":true,"on":1,"pct":120,"thresh":30,"mode":1,"dbg":{"applied":0,"prims":0,"wide_cur":0,)"
         R"("base":0,"wide_w":0,"off":0,"bd_lo":"00000000","bd_hi":"00000000","src_lo":"00000000","src_hi":"00000000"}})"},
    });
}

TEST_F(WidescreenCommands, BackdropRingListsItsNewestRecords) {
    run_rows({{"{\"id\":1,\"cmd\":\"ws_backdrop_ring\"}", R"({"id":1,"ok":true,"seq":0,"n":0,"ents":[]})"}});
    // Three more records than the ring's 512, so numbers 0 to 2 are overwritten. Record i carries
    // the address 0x80020000 + 4 * i: record 3, at 8002000c, must survive and record 2, at
    // 80020008, must be gone.
    for (int i = 0; i < 515; i++) psx_ws_backdrop_ring_note(0x80020000 + 4 * i, 1, 2, i, i + 1, 3, 4, 5, 6, 7);
    const std::string reply = run("{\"id\":2,\"cmd\":\"ws_backdrop_ring\"}");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply.substr(0, 200);
    // rfind with position 0 is a prefix test. The expected text stops at the first frame stamp,
    // whose value is not compared. seq counts every record ever noted, n only those still held.
    EXPECT_EQ(reply.rfind(R"({"id":2,"ok":true,"seq":515,"n":512,"ents":[{"f":)", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find("\"pc\":\"8002000c\""), std::string::npos) << "the oldest kept is record 3";
    EXPECT_EQ(reply.find("\"pc\":\"80020008\""), std::string::npos);
    EXPECT_LE(reply.size(), 65536u);
}

TEST_F(WidescreenCommands, FarThresholdDomeAndProbeRows) {
    // The probe is armed before the scene because it only gathers while projections happen.
    run_rows({
        {R"({"id":1,"cmd":"ws_dome_probe","on":1,"thr":1})", R"({"id":1,"ok":true,"n":0,"funcs":[]})"},
        {R"({"id":2,"cmd":"ws_dome"})", R"({"id":2,"ok":true,"on":1,"num":16,"den":9})"},
    });
    run_scene();
    // Frames 1..11 project the square at depth 500 with two RTPT each: 66
    // projections, all nearer than the far threshold (900). The interpreted
    // guest leaves the caller's address unknown (0).
    const std::string probe = R"({"ra":"0x00000000","n":66,"max_sz":500})";
    // RTPT projects three points, so 11 frames * 2 * 3 gives 66. Switching the probe off keeps its
    // results. Row 6 reports sz_far 0 although its new threshold equals the depth, because the
    // points were counted while the threshold was still 900. That read also clears the statistics,
    // so row 7 finds zeros.
    run_rows({
        {R"({"id":3,"cmd":"ws_dome_probe"})", R"({"id":3,"ok":true,"n":1,"funcs":[)" + probe + "]}"},
        {R"({"id":4,"cmd":"ws_dome_probe","on":0})", R"({"id":4,"ok":true,"n":1,"funcs":[)" + probe + "]}"},
        {R"({"id":5,"cmd":"ws_dome","on":0,"num":4,"den":3})", R"({"id":5,"ok":true,"on":0,"num":4,"den":3})"},
        {R"({"id":6,"cmd":"ws_far_threshold","t":500})",
         R"({"id":6,"ok":true,"threshold":500,"sz_min":500,"sz_max":500,"sz_n":66,"sz_far":0})"},
        {R"({"id":7,"cmd":"ws_far_threshold"})",
         R"({"id":7,"ok":true,"threshold":500,"sz_min":0,"sz_max":0,"sz_n":0,"sz_far":0})"},
    });
}

TEST_F(WidescreenCommands, CensusWritesItsCsvThroughTheOutputRule) {
    // Before any draw is recorded: no ring, no file, 0 rows.
    run_rows({
        {R"({"id":1,"cmd":"ws_census","start":0,"end":0})",
         R"({"id":1,"ok":true,"rows":0,"path":"psx_census.csv","seq":0})"},
        {R"({"id":2,"cmd":"ws_census"})", err(2, "missing start/end (or action on|off)")},
        {R"({"id":3,"cmd":"ws_census","start":4})", err(3, "missing start/end (or action on|off)")},
        {R"({"id":4,"cmd":"ws_census","action":"on"})", R"({"id":4,"ok":true,"on":1,"seq":0})"},
    });
    // The first reply named the default path with 0 rows, yet nothing may have been created on
    // disk.
    EXPECT_FALSE(std::filesystem::exists("psx_census.csv"));
    run_scene();
    const u64 seq = gpu_ws_census_seq();
    ASSERT_GT(seq, 0u);
    const std::string s = std::to_string(seq);
    // Both stamps lie well inside the run, which covers F0 to F0 + 12, so each frame has complete
    // records.
    const std::string f2 = std::to_string(F0 + 2), f3 = std::to_string(F0 + 3);
    const std::string reply = run(R"({"id":5,"cmd":"ws_census","start":)" + f2 + ",\"end\":" + f3 + ",\"out\":\"c.csv\"}");
    const std::vector<std::string> csv = lines_of("c.csv");
    // A header and at least one row for each of the two frames. This must hold before csv[0] and
    // csv[1] are read.
    ASSERT_GE(csv.size(), 3u);
    EXPECT_EQ(csv[0], "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_EQ(csv[1].rfind(f2 + ",0x", 0), 0u) << csv[1];
    EXPECT_EQ(csv.back().rfind(f3 + ",0x", 0), 0u) << csv.back();
    // The row count leaves out the header. seq equals the value read before the dump, so writing
    // the file adds no records.
    EXPECT_EQ(reply, "{\"id\":5,\"ok\":true,\"rows\":" + std::to_string(csv.size() - 1) +
                         ",\"path\":\"c.csv\",\"seq\":" + s + "}\n");
    // A range without records: the header alone.
    run_rows({
        {R"({"id":6,"cmd":"ws_census","start":1,"end":2,"out":"none.csv"})",
         "{\"id\":6,\"ok\":true,\"rows\":0,\"path\":\"none.csv\",\"seq\":" + s + "}"},
        {R"({"id":7,"cmd":"ws_census","action":"off"})", "{\"id\":7,\"ok\":true,\"on\":0,\"seq\":" + s + "}"},
    });
    // With a ring present, an empty range still creates its file, unlike the dump before the first
    // draw. Frames 1 and 2 are far below F0, so nothing matches.
    EXPECT_EQ(lines_of("none.csv").size(), 1u);
}

// The file commands that need native-wide: the pictures are written in an
// engaged scene, and paths leading out are refused there.
TEST_F(WidescreenCommands, WidePicturesAndRefusedPaths) {
    // The census must be recording before the scene. With no records its dump opens no file, and
    // the path refusals further down would not be reached.
    run_rows({{R"({"cmd":"ws_census","action":"on"})", R"({"id":0,"ok":true,"on":1,"seq":0})"},
              {R"({"cmd":"ws_nw","on":1})", R"({"id":0,"ok":true,"native_wide":1,"mode":2,"nw_extra":0})"}});
    run_scene();
    // Taken as an absolute path before the directory change, so it stays valid from inside the
    // subdirectory.
    const std::filesystem::path outside = std::filesystem::current_path() / "outside";
    std::filesystem::create_directory(outside);
    std::filesystem::create_directory("inside");
    ASSERT_EQ(chdir("inside"), 0);
    std::string e;
    // Opened again after chdir so that the output root is the subdirectory, with "outside" as its
    // sibling.
    ASSERT_TRUE(debug_output_root_open(&e)) << e;
    // The link lies within the root but leads out of it, so a path through it has no ".." and
    // still escapes.
    std::filesystem::create_directory_symlink(outside, "out");

    run_rows({{R"({"id":1,"cmd":"wide_shot","path":"w.png"})", R"({"id":1,"ok":true,"path":"w.png","width":426,"height":240})"}});
    int w = 0, h = 0;
    std::ifstream in("w.png", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(test_png_decode(file, &w, &h).empty());
    EXPECT_EQ(w, 426);
    EXPECT_EQ(h, 240);
    // Only the start of the reply is compared, up to the width, whose value is left open.
    const std::string full = run(R"({"id":2,"cmd":"wide_full","base_x":0,"path":"f.png"})");
    EXPECT_EQ(full.rfind(R"({"id":2,"ok":true,"path":"f.png","width":)", 0), 0u) << full;
    EXPECT_TRUE(std::filesystem::exists("f.png"));

    const std::string absolute = (outside / "abs.png").string();
    struct Cmd {
        const char *name, *key, *error;
    };
    const Cmd cmds[] = {{"wide_shot", "path", "cannot open file"},
                        {"wide_full", "path", "cannot open file"},
                        {"ws_census", "out", "census dump: cannot open file"}};
    // Three commands times three ways out: a parent step, an absolute path and a symlink.
    for (const Cmd &c : cmds)
        for (const std::string &path : {std::string("../x.png"), absolute, std::string("out/x.png")}) {
            // One request shape serves all three commands. The range from 0 to F0 + 100 takes in
            // every recorded frame, so the census has rows to write and gets as far as opening its
            // file.
            const std::string req = "{\"id\":7,\"cmd\":\"" + std::string(c.name) + "\",\"start\":0,\"end\":" +
                                    std::to_string(F0 + 100) + ",\"" + c.key + "\":\"" + path + "\"}";
            // The reply names the path and the rule that refused it.
            const std::string got = run(req);
            EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":false,\"error\":\"" + std::string(c.error) + ": " + path + ": ", 0), 0u)
                << got;
            EXPECT_NE(got.find(" refused"), std::string::npos) << got;
        }
    EXPECT_EQ(regular_files(outside), 0);
    // The count does not follow the "out" link, so it covers only what was really written within
    // the root.
    EXPECT_EQ(regular_files("."), 2);  // w.png and f.png
    ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
