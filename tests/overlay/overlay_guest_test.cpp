// Shards under the real interpreter in interpret-all mode: a guest program
// (tests/guest/overlay/overlay_native.c) calls functions it places in RAM, and
// the test shard built from them returns another result than their guest code,
// so the program itself sees which one ran: native while RAM matches, the
// interpreter after the code is overwritten, native again with one
// revalidation when the bytes return, and the interpreter for good after a
// shard's guest call stores into its own range. The same ROM through the
// whole program with a game.toml that turns the cache on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "devices/crc32.h"
#include "frontend/program_fixture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_tables.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

using namespace shard_test;

namespace {

constexpr u32 k_budget = 200'000'000;
const std::vector<u32> k_all_native = {2, 3, 2, 2, 1};

// The manifest of the program's functions A and B: 16 bytes each, as placed.
std::string program_manifest() {
    const u32 one[4] = {0x24020001u, 0x03E00008u, 0, 0};
    const u32 crc = crc32_compute(reinterpret_cast<const u8 *>(one), sizeof one);
    char text[160];
    std::snprintf(text, sizeof text, "F 80100000 %08X\nR 80100000 10\nF 80100040 %08X\nR 80100040 10\n", crc, crc);
    return text;
}

std::vector<std::string> s_messages;
void collect(const char *message) { s_messages.push_back(message); }

class ShardGuest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
        overlay_loader_reset_for_tests();
        s_messages.clear();
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        unsetenv("PSX_OVERLAY_NATIVE_OFF");
    }
    void TearDown() override {
        overlay_loader_reset_for_tests();
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
    }
};

}  // namespace

TEST_F(ShardGuest, NativeFallbackRevalidationAndBlacklistAsTheProgramSeesThem) {
    const fs::path root = fs::path(test_scratch_dir()) / "cache";
    const fs::path cg = codegen_dir(root, "gcc");
    write_file(cg / overlay_abi_marker_name(), "");
    put_shard(cg, "shard_result", "00100000_00000001_00000001.so", program_manifest());
    overlay_loader_init(root.c_str(), k_game);
    ASSERT_EQ(g_overlay_tables.active, 1);
    overlay_loader_set_log_observer_for_tests(collect);

    CPUState ctx;
    const GuestRunResult r = guest_run_rom_named(&ctx, "overlay_native", k_budget);
    ASSERT_TRUE(r.finished);
    const GuestMailbox *box = guest_mailbox();
    EXPECT_EQ(box->status, 0u);
    EXPECT_EQ(std::vector<u32>(box->values, box->values + 5), k_all_native);
    const OverlayTables &t = g_overlay_tables;
    EXPECT_EQ(t.revalidations, 1u);
    EXPECT_EQ(t.invalidations, 1u);
    EXPECT_EQ(t.selfmod_blacklists, 1u);
    EXPECT_EQ(t.native_dispatches, 3u);
    EXPECT_EQ(t.cand[(size_t)overlay_entry_index_first(0x100040u)].state, SHARD_STATE_BLACKLISTED);
    EXPECT_NE(std::find(s_messages.begin(), s_messages.end(),
                        "blacklist self-mod entry 0x00100040 (write 0x0010004C)"),
              s_messages.end());
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

// An interior address and a missing label, reached where the interpreter
// starts a run: the shard resumes at its labels, and anything else falls back
// to the interpreter at the same address with the guest state untouched.
TEST_F(ShardGuest, InteriorLabelsAndAMissingLabelOnTheInterpreter) {
    const fs::path root = fs::path(test_scratch_dir()) / "cache";
    const fs::path cg = codegen_dir(root, "gcc");
    write_file(cg / overlay_abi_marker_name(), "");
    // One 32-byte function: li v0,1 then li v0,1 ... and jr ra at the end.
    std::vector<u32> code = {0x24020001u, 0x24020001u, 0x24020001u, 0x24020001u,
                             0x24020001u, 0x24020001u, 0x03E00008u, 0};
    const u32 crc = crc32_compute(reinterpret_cast<const u8 *>(code.data()), code.size() * 4);
    char manifest[96];
    std::snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 20\n", crc);
    put_shard(cg, "shard_labels", "00100000_00000001_00000001.so", manifest);

    struct Case {
        u32 start;
        u32 v0;  // 8 and 16 from the shard's labels, 1 from the interpreter
    };
    for (const Case c : {Case{0x80100008u, 8}, Case{0x80100010u, 16}, Case{0x80100004u, 1}}) {
        overlay_loader_reset_for_tests();
        overlay_loader_init(root.c_str(), k_game);
        CPUState ctx;
        test_machine_reset(nullptr);
        psx_cpu_state_init(&ctx);
        std::memcpy(memory_get_ram_ptr() + 0x100000u, code.data(), code.size() * 4);
        ctx.gpr[2] = 0x55u;
        ctx.gpr[31] = 0;  // the run ends when the code returns
        guest_run_from(&ctx, c.start, 1'000'000);
        EXPECT_EQ(ctx.gpr[2], c.v0) << std::hex << c.start;
    }
    u32 owner = 0, pc = 0;
    u64 count = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(pc, 0x80100004u);
}

// The ROM through the program: a game.toml turning overlay_cache on, the shard
// in the cache beside it (a disc the ROM never reads, which the program asks
// for); with PSX_OVERLAY_NATIVE_OFF=1 the first call is
// interpreted.
TEST(ShardGuestProgram, TheProgramRunsTheCacheBesideItNativelyAndHonoursTheSwitch) {
    std::string why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
    for (const bool off : {false, true}) {
        const fs::path dir = fs::path(test_scratch_dir()) / (off ? "off" : "on");
        fs::create_directories(dir);
        chmod(dir.c_str(), 0755);
        write_text((dir / ".git").string(), "");
        write_text((dir / "game.toml").string(), program_test::k_test_game_toml +
                                                                   "\n[runtime]\noverlay_cache = true\n");
        const fs::path root = dir / "cache";
        const fs::path cg = root / "SLUS-00001" / "gcc" / "linux-x64" / overlay_codegen_dir_name();
        fs::create_directories(cg);
        for (fs::path p = cg; p != dir; p = p.parent_path()) chmod(p.c_str(), 0755);
        put_shard(cg, "shard_result", "00100000_00000001_00000001.so", program_manifest());
        std::string out;
        ASSERT_TRUE(run_mkdisc({"-o", (dir / "game.cue").string(), "--boot", "GAME.EXE", "--file",
                                "GAME.EXE=" + guest_program_path("hello_exe", "exe")},
                               &out))
            << out;
        std::vector<std::string> env;
        if (off) env.push_back("PSX_OVERLAY_NATIVE_OFF=1");
        const program_test::ProcessResult r = program_test::run_tolvane(
            dir, {"--headless", "--bios", guest_program_path("overlay_native", "rom"), "--disc", "game.cue"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::vector<u32> box = program_test::exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
        ASSERT_EQ(box.size(), 40u) << r.output;
        EXPECT_EQ(box[0], 0x53525654u) << "mailbox magic";
        if (!off) {
            EXPECT_EQ(box[1], 0u) << "status";
            EXPECT_EQ(std::vector<u32>(box.begin() + 4, box.begin() + 9), k_all_native);
        } else {
            EXPECT_EQ(box[1], 1u) << "the first call is interpreted";
            EXPECT_EQ(box[4], 1u);
        }
    }
}
