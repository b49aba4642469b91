// The crash report, the fatal halt and the heartbeat in the whole program: a
// boot ROM that stops on BREAK, with and without the debug server, and a
// running guest whose heartbeat advances until a SIGSEGV from outside ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "debug_client.h"
#include "frontend/program_fixture.h"
#include "report_files.h"
#include "support/guest_fixture.h"

using namespace program_test;
using report_files::freeze_dumps;
using report_files::parsed;
using test_json::Value;
using dbg_client::free_port;
using dbg_client::read_until;

namespace {

// Both BREAK tests compare the report's reason with this exact text, and the server test also
// looks for it in the FATAL line, so a change to the program's wording has to be made here too.
const char k_break_reason[] = "BREAK @ PC=0xBFC00008, code=0x48C00";

// With no debug server to keep alive, the halt ends the process itself, so run_tolvane returns
// unaided and the files it left can be read at once.
TEST(CrashProgram, ABreakWithoutTheServerEndsWithStatus1AndOneFatalDump) {
    const fs::path dir = fs::path(test_scratch_dir());
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", guest_program_path("break_rom", "rom")});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const Value report = parsed(dir / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"].text, k_break_reason);
    EXPECT_EQ(report["exit_origin"].text, "unknown");
    EXPECT_EQ(report["cpu"].kind, Value::Object) << "the guest context is registered";
    EXPECT_EQ(report["cpu"]["pc"].text, "0xBFC00008") << "the guest pc is the BREAK's, as the reason says";
    const std::vector<fs::path> dumps = freeze_dumps(dir);
    // Fatal to the test, because dumps[0] is used below.
    ASSERT_EQ(dumps.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // rest of the file name is left open.
    EXPECT_EQ(dumps[0].filename().string().rfind("psx_freeze_dump_psx-runtime_", 0), 0u);
    EXPECT_EQ(parsed(dumps[0])["wedge_kind_name"].text, "fatal");
}

// A reserved instruction with no exception handler is no success: the run
// stops with status 1, "psx_crash.txt" names the word and its pc, and so do
// the report's reason and guest pc.
TEST(CrashProgram, AReservedInstructionWithoutAHandlerEndsWithStatus1) {
    const fs::path dir = fs::path(test_scratch_dir());
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", guest_program_path("reserved_rom", "rom")});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const std::string reason = "RESERVED INSTRUCTION 0x43E00000 (COP0 op) with no handler @ PC=0xBFC00008";
    // The text file closes its line with a newline that the JSON reason does not carry.
    EXPECT_EQ(report_files::slurp(dir / "psx_crash.txt"), reason + "\n");
    const Value report = parsed(dir / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"].text, reason);
    EXPECT_EQ(report["cpu"]["pc"].text, "0xBFC00008");
    EXPECT_EQ(report["cpu"]["gpr"][(size_t)8].text, "0x12345678") << "the instructions before it ran";
    EXPECT_EQ(r.output.find("execution completed"), std::string::npos) << r.output;
}

// Follows one process through the halt: wait for the FATAL line, query, quit, and only then
// collect the status and the files. Before that line the guest may still be running, and the two
// frame numbers could differ.
TEST(CrashProgram, ABreakWithTheServerKeepsAnsweringUntilQuit) {
    const fs::path dir = fs::path(test_scratch_dir());
    const int port = free_port();
    ASSERT_GT(port, 0);
    RunningProgram p = start_tolvane(
        dir, {"--headless", "--bios", guest_program_path("break_rom", "rom"), "--debug-port", std::to_string(port)},
        {"PSX_DEBUG_SERVER=1"});
    ASSERT_GT(p.pid, 0);
    // The three escaped bytes are an em dash in UTF-8. The text stops at "halted" because the
    // program's line goes on with the port number.
    const std::string fatal = std::string("FATAL: ") + k_break_reason + " \xE2\x80\x94 emulation halted";
    const std::string out = read_until(p.output_fd, fatal, 20000);
    // The program may still be running here, so it is killed before the wait, and both come before
    // FAIL, which returns from the test at once.
    if (out.find(fatal) == std::string::npos) {
        kill_tolvane(p);
        wait_tolvane(p);
        FAIL() << out;
    }
    // A request without an id is answered with id 0.
    EXPECT_EQ(dbg_client::request(port, "{\"cmd\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    const std::string first = dbg_client::request(port, "{\"id\":1,\"cmd\":\"frame\"}\n");
    // Gives a guest that had not really stopped time to move its frame number on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string later = dbg_client::request(port, "{\"id\":2,\"cmd\":\"frame\"}\n");
    EXPECT_EQ(first.rfind("{\"id\":1,\"ok\":true,\"frame\":", 0), 0u) << first;
    // Only equality matters, not which frame the BREAK fell in. Two missing fields would both read
    // "<absent>" and compare equal, which the prefix check on the first reply rules out.
    EXPECT_EQ(dbg_client::reply_field(first, "frame"), dbg_client::reply_field(later, "frame")) << "standing still";
    EXPECT_EQ(dbg_client::request(port, "{\"id\":3,\"cmd\":\"quit\"}\n"), "{\"id\":3,\"ok\":true}\n");
    // The reply to quit comes before the process is gone. If it does not end in time it is killed,
    // so the test fails on the status below instead of hanging.
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    // Quitting through the server is a requested end and gives 0, where the same BREAK without the
    // server gives 1.
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
    EXPECT_EQ(parsed(dir / "psx_last_run_report.json")["reason"].text, k_break_reason);
    EXPECT_EQ(freeze_dumps(dir).size(), 1u);
}

TEST(CrashProgram, ARunningGuestsHeartbeatAdvancesAndASegfaultLeavesASignalReport) {
    // The hard limit drops to 0 as well, so without privileges the limit cannot be raised again in
    // this test process.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // inherited: the killed program leaves no core file
    const fs::path dir = fs::path(test_scratch_dir());
    RunningProgram p = start_tolvane(dir, {"--headless", "--bios", guest_program_path("frame_counter", "rom")});
    ASSERT_GT(p.pid, 0);
    const fs::path heartbeat = dir / "psx_freeze_heartbeat.json";
    u64 first = 0, later = 0;
    // Polls for up to 400 * 50 ms = 20 s. The first nonzero count goes to first, and later is
    // overwritten until it exceeds first: readings 0, 12, 12, 30 give first = 12, then later = 12,
    // then later = 30, which ends the loop.
    for (int i = 0; i < 400 && later <= first; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The file appears only once the program has written its first heartbeat.
        if (!fs::exists(heartbeat)) continue;
        const u64 frames = parsed(heartbeat)["frame_count"].u64();
        if (!first)
            first = frames;
        else
            later = frames;
    }
    EXPECT_GT(first, 0u);
    EXPECT_GT(later, first) << "the heartbeat's frame count grows";

    kill(p.pid, SIGSEGV);
    char buf[4096];
    std::string out;
    // Drains the output to its end before waiting, since a child blocked on a full pipe could not
    // finish dying. waitpid is called directly because the checks below need the raw status.
    ssize_t n;
    while ((n = read(p.output_fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(p.output_fd);
    int status = 0;
    ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
    // The report is written on the way, but the process must still die by the signal and not turn
    // it into an ordinary exit.
    ASSERT_TRUE(WIFSIGNALED(status)) << out;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const Value report = parsed(dir / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"].text, "signal_11");
    // 0x0B is 11, the number of SIGSEGV, padded to eight digits.
    EXPECT_EQ(report["seh"]["code"].text, "0x0000000B");
    EXPECT_EQ(report["cpu"].kind, Value::Object);
    EXPECT_EQ(freeze_dumps(dir).size(), 1u) << "the fatal freeze dump";
}

}  // namespace
