// The GPU and widescreen commands in the whole program: the play
// demo run headless with PSX_DEBUG_SERVER=1, queried by an outside python3
// client (tests/diag/debug_gpu_client.py) that takes a screenshot into the
// working directory, asks for the native-wide switch and ends the program with
// "quit".
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "debug_client.h"
#include "frontend/program_fixture.h"
#include "png_decode.h"
#include "program_server.h"
#include "support/guest_fixture.h"

using namespace program_test;
using namespace dbg_client;

namespace {

TEST(DebugGpuProgram, ThePlayDemoAnswersAnOutsideClientAndQuits) {
    const fs::path dir = fs::path(test_scratch_dir());
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const int port = free_port();
    ASSERT_GT(port, 0);
    // PSX_EXIT_HALT keeps the server live once the demo has ended (headless it
    // ends by itself within seconds), so the client never races the demo.
    RunningProgram p = start_tolvane(
        dir,
        {"--headless", "--no-launcher", "--bios", guest_program_path("disc_boot", "rom"), "--disc",
         guest_program_path("playdemo", "cue"), "--memcard-dir", work.string(), "--debug-port", std::to_string(port)},
        {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1"}, work);
    ASSERT_GT(p.pid, 0);
    std::string out;
    if (!wait_listening(p, port, &out)) FAIL() << out;
    if (!wait_halted(p, &out)) FAIL() << "the demo did not end:\n" << out;
    const fs::path ready = dir / "listening";
    std::ofstream(ready).put('\n');
    std::string client_out;
    const int rc = run_program({TOLVANE_PYTHON, std::string(TOLVANE_SOURCE_DIR) + "/tests/diag/debug_gpu_client.py",
                                std::to_string(port), work.string(), ready.string()},
                               &client_out);
    EXPECT_EQ(rc, 0) << client_out;
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
    // The screenshot decodes (an independent reader) to the demo's 320 x 240.
    const std::string png = file_text(work / "psx_screenshot.png");
    int w = 0, h = 0;
    EXPECT_FALSE(test_png_decode(std::vector<u8>(png.begin(), png.end()), &w, &h).empty());
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

}  // namespace
