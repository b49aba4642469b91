// The program as a process: start-up failures with their lines and exit codes,
// settings.toml set aside, the state directory, the exit trace and run report,
// its footprint, and headless boots of guest fixtures through the interpreter.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "support/guest_fixture.h"

using namespace program_test;

namespace {

const std::string k_game_toml = R"([game]
name = "Test Game"
id = "SLUS-00001"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"

[recompiler]
seeds = "seeds.txt"
)";

fs::path scratch() { return fs::path(test_scratch_dir()); }

std::string demo_rom() { return guest_program_path("demo", "rom"); }

bool has(const ProcessResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

}  // namespace

TEST(Program, NoBiosEndsWithItsLine) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *prompt_line;  // what replaces the dialog
    };
    const Case cases[] = {
        {"headless",
         {"--headless"},
         "tolvane: headless \xE2\x80\x94 cannot prompt for 'Tolvane \xE2\x80\x94 Step 1 of 2: select PlayStation "
         "BIOS (SCPH1001.BIN)'; supply it via game.toml / --disc / --bios.\n"},
        {"no display", {"--no-launcher"}, "Tolvane \xE2\x80\x94 PlayStation BIOS needed: Tolvane does not include"},
    };
    const fs::path dir = scratch();
    for (const Case &c : cases) {
        const ProcessResult r = run_tolvane(dir, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.output;
        EXPECT_TRUE(has(r, "tolvane: no BIOS selected; exiting.\n")) << c.name << "\n" << r.output;
        EXPECT_TRUE(has(r, c.prompt_line)) << c.name << "\n" << r.output;
    }
}

TEST(Program, BiosOneByteShortIsRefusedBeforeLoading) {
    const fs::path dir = scratch();
    std::vector<u8> rom = read_binary_file(demo_rom());
    rom.pop_back();
    write_bytes((dir / "short.bin").string(), rom);
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", "short.bin"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "BIOS Warning: The selected BIOS is not 512 KiB. Please select SCPH1001.BIN.\n")) << r.output;
    EXPECT_TRUE(has(r, "tolvane: no BIOS selected; exiting.\n")) << r.output;
    EXPECT_FALSE(has(r, "loading BIOS")) << "a refused BIOS never reaches the memory map";
}

TEST(Program, GameTomlWithoutADiscEndsTheRun) {
    const fs::path dir = scratch();
    write_text((dir / ".git").string(), "");
    write_text((dir / "game.toml").string(), k_game_toml);
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "tolvane: loaded game config " + (dir / "game.toml").string() + " (Test Game, SLUS-00001)\n"))
        << r.output;
    EXPECT_TRUE(has(r, "cannot prompt for 'Test Game \xE2\x80\x94 Step 2 of 2: select Test Game disc image (.cue / "
                       ".bin / .iso)'"))
        << r.output;
    EXPECT_TRUE(has(r, "tolvane: no disc image selected; exiting.\n")) << r.output;
}

TEST(Program, GameTomlThatFailsToLoadEndsTheRun) {
    const fs::path dir = scratch();
    const ProcessResult r = run_tolvane(dir, {"--headless", "--game", "missing.toml", "--bios", demo_rom()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "tolvane: failed to load --game missing.toml: ")) << r.output;
}

TEST(Program, BrokenSettingsAreSetAsideAndTheRunGoesOn) {
    const fs::path dir = scratch();
    const std::string broken[] = {"[video\nrenderer = 1\n", "renderer = = 2\n"};
    for (const std::string &text : broken) {
        write_text((dir / "settings.toml").string(), text);
        const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(has(r, "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                           "ignored this run"))
            << r.output;
        EXPECT_TRUE(has(r, "The broken file was preserved as:\n" + (dir / "settings.toml.bad").string())) << r.output;
        EXPECT_TRUE(has(r, "tolvane runtime: execution completed")) << r.output;
        EXPECT_FALSE(fs::exists(dir / "settings.toml"));
        EXPECT_EQ(file_text(dir / "settings.toml.bad"), text) << "the newest broken file replaces the older one";
    }
}

TEST(Program, MemcardDirIsMadeUnderTheExecutableDirectoryWithBothCards) {
    const fs::path dir = scratch();
    fs::create_directories(dir / "elsewhere");
    const ProcessResult r =
        run_tolvane(dir, {"--headless", "--bios", demo_rom(), "--memcard-dir", "state/cards"}, {}, dir / "elsewhere");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const fs::path cards = dir / "state" / "cards";
    EXPECT_TRUE(has(r, "tolvane: CLI writable-state directory = " + cards.string() + "\n")) << r.output;
    for (const char *name : {"card1.mcd", "card2.mcd"}) {
        ASSERT_TRUE(fs::exists(cards / name)) << name;
        EXPECT_EQ(fs::file_size(cards / name), 131072u) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "state")) << "relative to the executable, not the working directory";
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "psx_cps_exit_trace.json")) << "reports go to the working directory";
}

TEST(Program, MemcardDirThatCannotBeMadeEndsTheRun) {
    const fs::path dir = scratch();
    write_text((dir / "blocker").string(), "a file, not a directory");
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom(), "--memcard-dir", "blocker/cards"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "tolvane: cannot create --memcard-dir " + (dir / "blocker" / "cards").string() + ": "))
        << r.output;
}

TEST(Program, HeadlessRunWritesTheExitTraceAndTheRunReport) {
    const fs::path dir = scratch();
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "tolvane: headless frontend enabled\n")) << r.output;
    EXPECT_TRUE(has(r, "tolvane runtime: executing from PC=0xBFC00000\n")) << r.output;
    EXPECT_TRUE(has(r, "tolvane: guest code runs interpret-all")) << r.output;
    const std::string trace = file_text(dir / "psx_cps_exit_trace.json");
    EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x", 0), 0u) << trace;
    EXPECT_EQ(exit_trace_words(dir / "psx_cps_exit_trace.json").size(), 40u);
    EXPECT_NE(file_text(dir / "psx_last_run_report.json").find("\"reason\": \"atexit\""), std::string::npos);
}

TEST(Program, IdleProcessStaysSmall) {
    const fs::path dir = scratch();
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory and redzones are no footprint of ours
    EXPECT_LT(r.max_rss_kib, 64 * 1024) << "diagnostic rings must be allocated on first use";
#endif
}

// ---- guest fixtures booted by the program ---------------------------------------------

#define REQUIRE_GUEST_EXECUTION()                                                       \
    do {                                                                                \
        std::string why;                                                                \
        if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why; \
    } while (0)

TEST(ProgramGuest, DemoRomPollsTheMachineAndEndsItsTopLevelDispatch) {
    REQUIRE_GUEST_EXECUTION();
    const fs::path dir = scratch();
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom(), "--memcard-dir", "cards"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "tolvane runtime: execution completed, PC=0x00000000\n")) << r.output;
    const std::vector<u32> box = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    ASSERT_EQ(box.size(), 40u);
    EXPECT_EQ(box[0], 0x53525654u) << "mailbox magic";
    EXPECT_EQ(box[1], 0u) << "status";
    const u32 *values = &box[4];
    EXPECT_EQ(values[0] & 0x14000000u, 0x14000000u) << "GPUSTAT ready for commands and DMA";
    EXPECT_EQ(values[1], 3u) << "CD-ROM Getstat answered with INT3";
    EXPECT_TRUE(values[3] == 0x41 || values[3] == 0x73) << std::hex << values[3];
    EXPECT_EQ(values[4], 0x5Au);
    EXPECT_EQ(values[5], 0xFFFFu) << "no button pressed";
}

TEST(ProgramGuest, DiscBootRomLoadsAndRunsTheDiscsExecutable) {
    REQUIRE_GUEST_EXECUTION();
    const fs::path dir = scratch();
    const std::string exe = guest_program_path("disc_exe", "exe");
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", (dir / "game.cue").string(), "--boot", "DEMO.EXE", "--file", "DEMO.EXE=" + exe},
                           &out))
        << out;
    const ProcessResult r = run_tolvane(
        dir, {"--headless", "--bios", guest_program_path("disc_boot", "rom"), "--disc", "game.cue"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::vector<u32> box = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    ASSERT_EQ(box.size(), 40u);
    EXPECT_EQ(box[0], 0x53525654u);
    EXPECT_EQ(box[1], 0u) << "status (the boot ROM's failure codes are 20-29)";
    const u32 *values = &box[4];
    EXPECT_EQ(values[0], 1u) << "Init answered";
    EXPECT_EQ(values[3], 0x80010000u) << "load address from the EXE header";
    EXPECT_EQ(values[8], 0x600DF00Du) << "the loaded executable ran";
    EXPECT_GE(values[9], 0x80010000u);
    EXPECT_LT(values[9], 0x80010000u + values[4]) << "main lies in the text the ROM loaded";
    EXPECT_EQ(values[10], 0x31Bu) << "its initialised data arrived intact";
    EXPECT_EQ(values[11], 1u);
}
