// The debug server in the whole program: PSX_DEBUG_SERVER=1 with --headless
// and --debug-port on a guest that keeps running (the frame counter ROM, its
// display on), queried as an outside tool would, and ended with "quit".
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "debug_client.h"
#include "frontend/program_fixture.h"
#include "program_server.h"
#include "png_decode.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/json_value.h"

using namespace program_test;
using namespace dbg_client;

namespace {

// The state of the listening socket on port in /proc/net/tcp: its local
// address as printed there ("0100007F" is 127.0.0.1), or "" when none.
std::string listening_address(int port) {
    // This table lists IPv4 sockets; one listening on IPv6 would not be found here.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    // Skips the column headings.
    std::getline(tcp, line);
    // Ports are printed as four upper-case hex digits: 8080 would be ":1F90".
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state;
        row >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() == 13 && local.substr(8) == suffix) return local.substr(0, 8);
    }
    return "";
}

TEST(DebugServerProgram, AnswersAWatchingToolAndQuitsWithStatusZero) {
    const fs::path dir = fs::path(test_scratch_dir());
    const fs::path work = dir / "work";
    fs::create_directories(work / "shots");
    // A real folder beside the work folder, so the refusals below cannot come from a missing
    // directory and a file that did get out would be found.
    fs::create_directories(dir / "outside");
    const int port = free_port();
    ASSERT_GT(port, 0);
    RunningProgram p = start_tolvane(
        dir, {"--headless", "--bios", guest_program_path("frame_counter", "rom"), "--debug-port", std::to_string(port)},
        {"PSX_DEBUG_SERVER=1"}, work);
    ASSERT_GT(p.pid, 0);
    std::string out;
    // Requests may be sent only once the port is open. On failure the program's output so far is
    // the message.
    if (!wait_listening(p, port, &out)) FAIL() << out;
    EXPECT_EQ(listening_address(port), "0100007F") << "listens on 127.0.0.1 only";

    // The JSON ping and the bare word get different replies: the first says pong and names the I/O
    // thread, the second reports the frame and the dispatch misses.
    EXPECT_EQ(request(port, "{\"cmd\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    const std::string bare = request(port, "ping\n");
    EXPECT_EQ(bare.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << bare;
    EXPECT_NE(bare.find("\"dispatch_miss_total\":"), std::string::npos) << bare;

    const std::string first = request(port, "{\"id\":1,\"cmd\":\"frame\"}\n");
    std::string later;
    // Waits up to about 5 seconds (200 times 25 ms) for the counter to move and stops at the first
    // higher value, so a slow machine does not fail the test.
    for (int i = 0; i < 200; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        later = request(port, "{\"id\":2,\"cmd\":\"frame\"}\n");
        // The "0" in front keeps std::stoull from throwing when the field is missing and the text
        // empty; such a reply counts as frame 0.
        if (std::stoull("0" + reply_field(later, "frame")) > std::stoull("0" + reply_field(first, "frame"))) break;
    }
    EXPECT_EQ(first.rfind("{\"id\":1,\"ok\":true,\"frame\":", 0), 0u) << first;
    EXPECT_GT(std::stoull("0" + reply_field(later, "frame")), std::stoull("0" + reply_field(first, "frame")))
        << first << later << "the guest keeps running between requests";

    EXPECT_EQ(request(port, "{\"id\":3,\"cmd\":\"no_such_command\"}\n"),
              "{\"id\":3,\"ok\":false,\"error\":\"unknown command 'no_such_command'\"}\n");
    EXPECT_EQ(request(port, "{\"id\":4,\"cmd\":\"continue\"}\n"),
              "{\"id\":4,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n");

    // The path is echoed as it was given, relative to the output folder.
    EXPECT_EQ(request(port, "{\"id\":5,\"cmd\":\"screenshot\",\"path\":\"shots/frame.png\"}\n"),
              "{\"id\":5,\"ok\":true,\"path\":\"shots/frame.png\",\"width\":320,\"height\":240}\n");
    int w = 0, h = 0;
    // The file is read and decoded as well, so that the size is confirmed by the image itself and
    // not just by the reply.
    const std::string png = file_text(work / "shots" / "frame.png");
    EXPECT_FALSE(test_png_decode(std::vector<u8>(png.begin(), png.end()), &w, &h).empty());
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    const std::string outside = (dir / "outside" / "x.png").string();
    // Refused, with the rule that refused each.
    const struct {
        // The reason is written as it stands inside the JSON reply, with its quotes still escaped,
        // because it is compared with the raw text.
        std::string path, why;
    } refused[] = {
        {"../outside/x.png", R"(../outside/x.png: \"..\" is refused (files go inside the output folder))"},
        {outside, outside + ": absolute paths are refused (files go inside the output folder)"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(request(port, "{\"id\":6,\"cmd\":\"screenshot\",\"path\":\"" + r.path + "\"}\n"),
                  "{\"id\":6,\"ok\":false,\"error\":\"cannot open file: " + r.why + "\"}\n")
            << r.path;
    }
    // A refusal must come before the file is created; even an empty x.png would fail here.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));

    // The reply to quit must reach the client before the program ends.
    EXPECT_EQ(request(port, "{\"id\":9,\"cmd\":\"quit\"}\n"), "{\"id\":9,\"ok\":true}\n");
    // After 20 seconds without an exit the program is killed, so that the wait below cannot hang;
    // the exit status then fails the test.
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
    // The run report names what ended the program, which tells a quit over the socket from another
    // clean exit.
    EXPECT_NE(file_text(work / "psx_last_run_report.json").find("\"exit_origin\": \"tcp_quit\""), std::string::npos);
}

// A game.toml's VSync-query sites reach the accelerator at start-up; the
// load-accelerator commands report them and switch without effect on the run.
TEST(DebugServerProgram, LoadAcceleratorCommandsReportWhatGameTomlRegistered) {
    const fs::path dir = fs::path(test_scratch_dir());
    write_text((dir / ".git").string(), "");
    // The section is appended to the common test file; its header starts a new TOML table, so the
    // keys below it do not join the table before. The site list has three entries, one of them
    // twice and one with a 0x prefix, to exercise both spellings and the removal of duplicates.
    write_text((dir / "game.toml").string(), k_test_game_toml + R"(
[load_accel.vsync_query]
func = "80020000"
counter_addr = "80090018"
gpustat_ptr_addr = "80090010"
timer1_ptr_addr = "80090014"
timer1_cache_addr = "8009001C"
event_horizon_sites = ["80012340", "0x80012350", "80012340"]
event_horizon_extra_sites = ["80012360"]
)");
    // 2,048 bytes is the user data of one CD-ROM data sector.
    write_bytes((dir / "data.bin").string(), std::vector<u8>(2048, 1));
    std::string mk;
    ASSERT_TRUE(run_mkdisc({"-o", (dir / "game.cue").string(), "--file", "DATA.BIN=" + (dir / "data.bin").string()},
                           &mk))
        << mk;
    const int port = free_port();
    ASSERT_GT(port, 0);
    RunningProgram p = start_tolvane(dir,
                                     {"--headless", "--bios", guest_program_path("frame_counter", "rom"), "--disc",
                                      "game.cue", "--debug-port", std::to_string(port)},
                                     {"PSX_DEBUG_SERVER=1"});
    ASSERT_GT(p.pid, 0);
    std::string out;
    if (!wait_listening(p, port, &out)) FAIL() << out;

    // Three listed sites count as two because 80012340 is repeated; the extra list has one. The
    // counters are all zero, since the frame counter guest has made no use of the registered
    // function or sites.
    EXPECT_EQ(request(port, "{\"id\":1,\"cmd\":\"vsync_query_hle\"}\n"),
              "{\"id\":1,\"ok\":true,\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"calls\":0,"
              "\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,\"horizon_sites\":2,"
              "\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":1,\"extra_horizon_hits\":0,"
              "\"extra_horizon_cycles\":0}\n");
    // A switch takes 0 or 1. Horizon goes off, extra keeps its 1 because 7 is ignored, and
    // enabled, which the request does not mention, stays as it was.
    const std::string off = request(port, "{\"id\":2,\"cmd\":\"vsync_query_hle\",\"horizon\":0,\"extra\":7}\n");
    EXPECT_EQ(reply_field(off, "enabled"), "1") << off;
    EXPECT_EQ(reply_field(off, "horizon_enabled"), "0") << off;
    EXPECT_EQ(reply_field(off, "extra_horizon_enabled"), "1") << off << "7 is no switch value";
    // Here too a value other than 0 or 1 changes nothing: 2 is not taken as "on", and enabled
    // stays 0.
    const std::string ds = request(port, "{\"id\":3,\"cmd\":\"data_shards\",\"enable\":2}\n");
    EXPECT_EQ(ds.rfind("{\"id\":3,\"ok\":true,\"enabled\":0,\"enters\":0,", 0), 0u) << ds;
    EXPECT_EQ(reply_field(ds, "recording"), "0");

    EXPECT_EQ(request(port, "{\"id\":9,\"cmd\":\"quit\"}\n"), "{\"id\":9,\"ok\":true}\n");
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
}

// The parity and device traces driven from outside: arming, dumps and resets
// on the running program, with its resident size read around the resets.
TEST(DebugServerProgram, TraceCommandsOnTheRunningProgram) {
    const fs::path dir = fs::path(test_scratch_dir());
    const int port = free_port();
    ASSERT_GT(port, 0);
    RunningProgram p = start_tolvane(
        dir, {"--headless", "--bios", guest_program_path("frame_counter", "rom"), "--debug-port", std::to_string(port)},
        {"PSX_DEBUG_SERVER=1"});
    ASSERT_GT(p.pid, 0);
    std::string out;
    if (!wait_listening(p, port, &out)) FAIL() << out;
    // Checks that a reply is valid JSON with ok true and returns it for field lookups. The text is
    // cut at the newline so that just the one value is parsed. EXPECT is used because gtest's
    // ASSERT macros need a function that returns void, so a bad reply is recorded and the test
    // goes on.
    const auto parsed = [](const std::string &reply) {
        test_json::Value v;
        std::string err;
        EXPECT_TRUE(test_json::parse(reply.substr(0, reply.find('\n')), &v, &err)) << err << reply;
        EXPECT_TRUE(v["ok"].boolean) << reply;
        return v;
    };
    // Resident size in KiB, from the VmRSS line of the program's status file. The 6 skips "VmRSS:"
    // and atol passes over the blanks after it. It gives 0 if the line cannot be read, which the
    // check on before below catches.
    const auto resident_kib = [&p] {
        std::ifstream status("/proc/" + std::to_string(p.pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0L;
    };

    EXPECT_EQ(request(port, "{\"id\":1,\"cmd\":\"starv_ring\"}\n"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
    // Measured after the server has answered a first request, so that the cost of starting to
    // serve is not charged to the resets.
    const long before = resident_kib();
    test_json::Value v = parsed(request(port, "{\"cmd\":\"parity_ctl\",\"reset\":1}\n"));
    EXPECT_EQ(v["armed"].text, "0");
    EXPECT_EQ(v["total"].text, "0");
    v = parsed(request(port, "{\"cmd\":\"devtrace_ctl\",\"reset\":1}\n"));
    EXPECT_EQ(v["armed"].text, "0") << "not armed without PSX_DEVTRACE";
    parsed(request(port, "{\"cmd\":\"starv_ring\",\"count\":2048}\n"));
    EXPECT_GT(before, 0);
#ifndef __SANITIZE_ADDRESS__
    // Clearing a ring would touch its pages and make them resident, so a reset that wrote to
    // untouched rings would show as growth. 8 MiB is left for ordinary variation. AddressSanitizer
    // builds skip this because its own memory counts towards the resident size.
    EXPECT_LT(resident_kib() - before, 8 * 1024) << "resets of rings never written allocate nothing";
#endif

    EXPECT_EQ(parsed(request(port, "{\"cmd\":\"devtrace_ctl\",\"arm\":1}\n"))["armed"].text, "1");
    // A few frames of vblanks.
    std::string dump;
    // Polls for up to about 5 seconds until three vblank events are in the dump; v keeps the last
    // dump for the checks below.
    for (int i = 0; i < 200; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        v = parsed(request(port, "{\"cmd\":\"devtrace_dump\",\"src\":0}\n"));
        if (std::stoull("0" + v["emitted"].text) >= 3) break;
    }
    // Fatal, since with no events the loop below would pass without checking anything.
    ASSERT_GE(v["events"].size(), 3u);
    u64 last_cycle = 0, last_seq = 0;
    for (size_t i = 0; i < v["events"].size(); i++) {
        const test_json::Value &e = v["events"][i];
        EXPECT_EQ(e["src"].text, "vblank");
        EXPECT_GE(e["cycle"].u64(), last_cycle) << "in cycle order";
        // The first event has no predecessor, and its sequence number may be 0, which would not be
        // greater than the initial last_seq. Cycles may repeat between neighbours, but sequence
        // numbers must rise.
        if (i) {
            EXPECT_GT(e["seq"].u64(), last_seq);
        }
        last_cycle = e["cycle"].u64();
        last_seq = e["seq"].u64();
    }
    // count covers what the trace holds before the source filter and emitted what passed it, so a
    // silent source gives a nonzero count and no events.
    v = parsed(request(port, "{\"cmd\":\"devtrace_dump\",\"src\":10}\n"));
    EXPECT_GT(std::stoull("0" + v["count"].text), 0u);
    EXPECT_EQ(v["emitted"].text, "0") << "a source that never fired";
    EXPECT_EQ(v["events"].size(), 0u);

    v = parsed(request(port, "{\"cmd\":\"parity_ctl\",\"arm\":1}\n"));
    EXPECT_EQ(v["armed"].text, "1");
    // One request may both reset and disarm. With the trace disarmed nothing new is recorded, so
    // the totals and the dump that follows must stay at zero.
    v = parsed(request(port, "{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":0}\n"));
    EXPECT_EQ(v["armed"].text, "0");
    EXPECT_EQ(v["total"].text, "0");
    EXPECT_EQ(v["frozen"].text, "0");
    EXPECT_EQ(parsed(request(port, "{\"cmd\":\"parity_dump\",\"count\":16}\n"))["emitted"].text, "0");

    EXPECT_EQ(request(port, "{\"id\":9,\"cmd\":\"quit\"}\n"), "{\"id\":9,\"ok\":true}\n");
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << out << r.output;
}

}  // namespace
