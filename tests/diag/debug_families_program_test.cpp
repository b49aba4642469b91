// The command families in the whole program: the play demo runs headless with
// PSX_DEBUG_SERVER=1 and a debug port, and PSX_EXIT_HALT keeps its server
// live once the demo has ended (it ends by itself within about a second). An
// outside python3 client then sends one request per family, round-trips a
// guest byte, has a dump path outside the working directory refused and ends
// the program with "quit", which exits with status 0.
#include <gtest/gtest.h>

#include <string>

#include "debug_client.h"
#include "frontend/program_fixture.h"
#include "program_server.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

using namespace program_test;
using namespace dbg_client;

namespace {

TEST(DebugFamiliesProgram, PlayDemoAnswersEveryFamilyAndQuits) {
    const fs::path dir = fs::path(test_scratch_dir());
    const fs::path work = dir / "work";
    fs::create_directories(work / "cards");
    fs::create_directories(dir / "outside");
    const int port = free_port();
    ASSERT_GT(port, 0);
    RunningProgram p = start_tolvane(dir,
                                     {"--headless", "--bios", guest_program_path("disc_boot", "rom"), "--disc",
                                      guest_program_path("playdemo", "cue"), "--memcard-dir", (work / "cards").string(),
                                      "--debug-port", std::to_string(port)},
                                     {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1"}, work);
    ASSERT_GT(p.pid, 0);
    std::string out;
    if (!wait_listening(p, port, &out)) FAIL() << out;
    if (!wait_halted(p, &out)) FAIL() << "the demo did not end:\n" << out;

    std::string client_out;
    const int rc = run_program({TOLVANE_PYTHON, std::string(TOLVANE_SOURCE_DIR) + "/tests/diag/debug_families_client.py",
                                std::to_string(port), (dir / "outside").string()},
                               &client_out);
    EXPECT_EQ(rc, 0) << client_out;
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

}  // namespace
