// The trace and device commands in the whole program with PSX_DEBUG_SERVER=1,
// queried by outside python3 clients: the trace families on a guest that
// keeps running (the frame counter ROM), with the resident size compared with
// the same run without the server, and the device families on the play demo;
// each run ended with "quit".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "debug_client.h"
#include "frontend/program_fixture.h"
#include "program_server.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

using namespace program_test;
using namespace dbg_client;

namespace {

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

TEST(DebugTraceProgram, EveryTraceCommandServedWithinAFewMegabytes) {
    const fs::path dir = fs::path(test_scratch_dir());
    const std::vector<std::string> args = {"--headless", "--bios", guest_program_path("frame_counter", "rom")};
    // The same run without the server: its resident size after it has settled.
    RunningProgram base = start_tolvane(dir, args);
    ASSERT_GT(base.pid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long baseline = resident_kib(base.pid);
    kill_tolvane(base);
    wait_tolvane(base);
    ASSERT_GT(baseline, 0);

    const int port = free_port();
    ASSERT_GT(port, 0);
    std::vector<std::string> served = args;
    served.insert(served.end(), {"--debug-port", std::to_string(port)});
    RunningProgram p = start_tolvane(dir, served, {"PSX_DEBUG_SERVER=1"});
    ASSERT_GT(p.pid, 0);
    std::string out;
    if (!wait_listening(p, port, &out)) FAIL() << out;
    std::this_thread::sleep_for(std::chrono::seconds(1));
#ifdef __SANITIZE_ADDRESS__
    const long compare_kib = -1;  // the sanitizer's shadow memory and quarantine are no footprint of ours
#else
    const long compare_kib = baseline;
#endif
    std::string client_out;
    const int rc = run_program({TOLVANE_PYTHON, std::string(TOLVANE_SOURCE_DIR) + "/tests/diag/debug_trace_client.py",
                                std::to_string(port), std::to_string(p.pid), std::to_string(compare_kib)},
                               &client_out);
    EXPECT_EQ(rc, 0) << client_out;
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
}

// The device commands in the whole program playing the demo from its disc,
// queried by an outside python3 client: the CD read log, the disc and memory
// card 1 are shown, and "quit" ends the run.
TEST(DebugTraceProgram, DeviceCommandsServeThePlayDemo) {
    const fs::path dir = fs::path(test_scratch_dir());
    const int port = free_port();
    ASSERT_GT(port, 0);
    // The client is started first, and the program once the client runs;
    // PSX_EXIT_HALT keeps the server live should the demo end first (headless
    // it ends by itself within seconds).
    RunningProgram client = start_process(
        TOLVANE_PYTHON, {std::string(TOLVANE_SOURCE_DIR) + "/tests/diag/debug_device_client.py", std::to_string(port)},
        {}, dir);
    ASSERT_GT(client.pid, 0);
    const std::string ready = read_until(client.output_fd, "client ready\n", 30000);
    if (ready.find("client ready\n") == std::string::npos) {
        kill_tolvane(client);
        FAIL() << ready << wait_tolvane(client).output;
    }
    RunningProgram p = start_tolvane(dir,
                                     {"--headless", "--bios", guest_program_path("disc_boot", "rom"), "--disc",
                                      guest_program_path("playdemo", "cue"), "--memcard-dir", dir.string(),
                                      "--debug-port", std::to_string(port)},
                                     {"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1"});
    ASSERT_GT(p.pid, 0);
    std::string out;
    if (!wait_listening(p, port, &out)) {
        kill_tolvane(client);
        wait_tolvane(client);
        FAIL() << out;
    }
    if (!tolvane_ended_within(client, 60000)) kill_tolvane(client);
    const ProcessResult c = wait_tolvane(client);
    EXPECT_EQ(c.exit_code, 0) << c.output;
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
}

}  // namespace
