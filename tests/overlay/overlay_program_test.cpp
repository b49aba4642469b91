// The program with overlay shards on: the cache beside it is scanned at start,
// listed on standard error when asked, and its BIOS-resident shard is loaded.
#include <gtest/gtest.h>

#include "frontend/program_fixture.h"
#include "shard_fixture.h"
#include "support/guest_fixture.h"

using namespace program_test;

TEST(OverlayProgram, ListsTheCacheBesideItAndLoadsTheResidentShard) {
    const fs::path dir = test_scratch_dir();
    chmod(dir.c_str(), 0755);
    write_text((dir / ".git").string(), "");
    write_text((dir / "game.toml").string(), R"([game]
name = "Test Game"
id = "SLUS/00001"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"

[recompiler]
seeds = "seeds.txt"

[runtime]
overlay_cache = true
)");
    // The game id names its cache directory only in its sanitised form.
    const fs::path root = dir / "cache";
    const fs::path cg = root / "SLUS_00001" / "gcc" / "linux-x64" / overlay_codegen_dir_name();
    fs::create_directories(cg);
    for (fs::path p = cg; p != dir; p = p.parent_path()) chmod(p.c_str(), 0755);
    const fs::path bios = shard_test::put_shard(cg, "shard_bios", "00001000_22222222_00000002.so",
                                                "F 80001000 0\nR 80001000 40\nF 80001040 0\nR 80001040 40\n");
    shard_test::mark_resident(bios);
    shard_test::put_shard(cg, "shard_plain", "00100000_11111111_00000001.so",
                          "F 80100000 0\nR 80100000 40\nF 80100040 0\nR 80100040 40\n");
    const fs::path canary = dir / "canary.txt";

    const ProcessResult r =
        run_tolvane(dir, {"--headless", "--bios", guest_program_path("demo", "rom")},
                    {"PSX_OVERLAY_CACHE_INVENTORY=1", "TOLVANE_TEST_SHARD_CANARY=" + canary.string()});
    EXPECT_NE(r.output.find("overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"
                            "  [0] 00001000_22222222_00000002.so (region=0x00001000, functions=2, BIOS-resident)\n"
                            "  [1] 00100000_11111111_00000001.so (region=0x00100000, functions=2)\n"),
              std::string::npos)
        << r.output;
    // The ABI sweep mapped both once; start-up then loaded the resident one only.
    EXPECT_EQ(file_text(canary), "mapped shard_bios\nmapped shard_plain\nmapped shard_bios\ninit shard_bios\n");
    EXPECT_TRUE(fs::exists(cg / ".abi_00000010.ok"));
}
