// The whole program with overlay_autocompile_cmd naming a fake toolchain: a
// debug client's "autocompile_run" starts it, the library it publishes is
// committed while the game runs and the game's calls then run natively; at exit
// the toolchain and the process it left running are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "devices/crc32.h"
#include "diag/debug_client.h"
#include "frontend/program_fixture.h"
#include "diag/program_server.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

using namespace program_test;
using namespace dbg_client;

namespace {

// The state letter follows the last ')' and a space: "4242 (sleep) Z 1" has the parenthesis at 11
// and the letter at 13. The search runs from the right because a program name may itself contain
// parentheses. A process without a readable stat file counts as gone, and so does a zombie, which
// has ended and only waits to be reaped.
bool process_gone(pid_t pid) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

// The number after "key": in a reply line (0 when absent).
unsigned long long number_of(const std::string &reply, const std::string &key) {
    const size_t at = reply.find("\"" + key + "\":");
    // The extra 3 skips the two quotes and the colon: for registered, 10 letters plus 3 lands on
    // the digit in "registered":1. A missing key and a value of zero both come back as 0.
    return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

}  // namespace

TEST(AutocompileProgram, RunFromTheDebugServerPublishesAShardTheGameThenRunsNatively) {
    const fs::path dir = test_scratch_dir();
    chmod(dir.c_str(), 0755);
    write_text((dir / ".git").string(), "");
    const fs::path script = dir / "toolchain.sh";
    // The command names toolchain.sh without a folder, and the script writes child.pid the same
    // way, so both depend on the toolchain running with dir as its working directory.
    write_text((dir / "game.toml").string(), k_test_game_toml + R"(
[runtime]
overlay_cache = true
overlay_backend = "gcc"
overlay_autocompile_cmd = "sh toolchain.sh"
)");
    const fs::path cg = dir / "cache" / "SLUS-00001" / "gcc" / "linux-x64" / overlay_codegen_dir_name();
    fs::create_directories(cg);
    // create_directories applies the umask, so each level from the codegen folder up to, but not
    // including, dir gets its mode set explicitly. The walk ends only because cg lies below dir.
    for (fs::path p = cg; p != dir; p = p.parent_path()) chmod(p.c_str(), 0755);
    write_text((cg / overlay_abi_marker_name()).string(), "");
    // The game's overlay: fourteen ADDIU t0,t0,0x100+i, JR ra, NOP (tests/guest/overlay/overlay_caller.c).
    u8 code[64];
    for (u32 i = 0; i < 16; i++) {
        // Words 0 to 13 run from 0x25080100 to 0x2508010D, word 14 is the jump and word 15 the
        // zero in its delay slot.
        const u32 w = i + 2 < 16 ? 0x25080000u | (0x100u + i) : i + 2 == 16 ? 0x03E00008u : 0;
        std::memcpy(code + 4 * i, &w, 4);
    }
    char manifest[64];
    // The F line carries the checksum of exactly these 64 bytes and the R line their length in
    // hex, 40. The array has to equal the code the guest loads, or the checksum describes
    // something else.
    std::snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 40\n", crc32_compute(code, sizeof code));
    const std::string name = "00100000_00000001_00000001";
    write_text((cg / (name + ".ranges")).string(), manifest);
    // The copy gets its final name by a rename within the same folder, so the library is never
    // visible there half written, and the publication line comes after that. The last sleep keeps
    // the toolchain running, and the background one gives it a child to leave behind.
    write_text(script.string(), "lib=\"$PSX_OVERLAY_CACHE_DIR/SLUS-00001/gcc/linux-x64/" +
                                    overlay_codegen_dir_name() + "/" + name + ".so\"\n" + "cp '" +
                                    shard_test::shard_library("shard_plain").string() +
                                    "' \"$lib.part\" && chmod 755 \"$lib.part\" && mv \"$lib.part\" \"$lib\"\n"
                                    "echo \"PSX_SHARD_PUBLISHED $lib\"\n"
                                    "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n"
                                    "sleep 300 &\n"
                                    "echo $! > child.pid\n"
                                    "sleep 300\n");

    write_bytes((dir / "data.bin").string(), std::vector<u8>(2048, 1));
    std::string mk;
    ASSERT_TRUE(run_mkdisc({"-o", (dir / "game.cue").string(), "--file", "DATA.BIN=" + (dir / "data.bin").string()},
                           &mk))
        << mk;
    const int port = free_port();
    ASSERT_GT(port, 0);
    RunningProgram p = start_tolvane(
        dir, {"--headless", "--bios", guest_program_path("overlay_caller", "rom"), "--disc", "game.cue", "--debug-port",
         std::to_string(port)},
        {"PSX_DEBUG_SERVER=1"});
    ASSERT_GT(p.pid, 0);
    std::string out;
    if (!wait_listening(p, port, &out)) FAIL() << out;
    EXPECT_NE(out.find("tolvane: overlay autocompile enabled (gcc); cache="), std::string::npos) << out;

    EXPECT_EQ(number_of(request(port, "overlay_loader_status\n"), "dispatch_native"), 0u);
    EXPECT_EQ(request(port, "{\"id\":1,\"cmd\":\"autocompile_run\"}\n"),
              "{\"id\":1,\"ok\":true,\"started\":1,\"backend\":\"gcc\"}\n");
    std::string status;
    for (int i = 0; i < 400; i++) {
        status = request(port, "overlay_loader_status\n");
        if (number_of(status, "dispatch_native") > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(number_of(status, "dispatch_native"), 0u) << status;
    EXPECT_EQ(number_of(status, "registered"), 1u) << status;
    const std::string ac = request(port, "autocompile_status\n");
    // The result line may already be printed, but the script is then in its final sleep, so the
    // run still counts as running.
    EXPECT_NE(ac.find("\"state\":\"running\""), std::string::npos) << ac;
    EXPECT_NE(ac.find("PSX_SHARD_PUBLISHED "), std::string::npos) << ac;

    pid_t child = 0;
    // atoi gives 0 while the file is missing or still empty, since the shell creates it before
    // echo fills it, so 0 means try again.
    for (int i = 0; i < 400 && child <= 0; i++) {
        child = (pid_t)std::atoi(file_text(dir / "child.pid").c_str());
        if (child <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child, 0);
    EXPECT_FALSE(process_gone(child));
    EXPECT_EQ(request(port, "{\"id\":9,\"cmd\":\"quit\"}\n"), "{\"id\":9,\"ok\":true}\n");
    if (!tolvane_ended_within(p, 20000)) kill_tolvane(p);
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (int i = 0; i < 500 && !process_gone(child); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(child)) << "the toolchain's background process outlived the program";
}

// Start-up ends early (no disc for the game): the capture writer started with
// the store is stopped on the way out, not left running when the program ends.
TEST(AutocompileProgram, EarlyExitLeavesNoCaptureThreadBehind) {
    const fs::path dir = test_scratch_dir();
    write_text((dir / ".git").string(), "");
    write_text((dir / "game.toml").string(), k_test_game_toml + "\n[runtime]\noverlay_cache = true\n");
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", guest_program_path("overlay_caller", "rom")});
    EXPECT_NE(r.output.find("tolvane: no disc image selected; exiting."), std::string::npos) << r.output;
    // The C++ runtime prints this when std::terminate runs, as it does when a std::thread is
    // destroyed while still joinable.
    EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
    EXPECT_GE(r.exit_code, 0) << "ended by a signal";
}
