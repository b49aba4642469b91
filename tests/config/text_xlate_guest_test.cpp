// The text patches under a running guest (tests/guest/config/xlate_text.c): its
// string passed through a vector stub arrives translated, its RAM label is
// patched within 512 dispatches and its uploaded pixels read back replaced;
// in-process in interpret-all mode, and through the whole program, headless.
#include "frontend/program_fixture.h"
#include "support/guest_run.h"
#include "text_xlate_fixture.h"

namespace {

// The label source is eight bytes, the same as width, and "OK" takes only four once encoded, so
// the patch also has to fill the tail. Pixel hex is little-endian: 34127856 is the pixels 0x1234
// and 0x5678, and 007ce003 is 0x7C00 and 0x03E0.
const std::string k_guest_translations = R"([[entry]]
src_hex = "82a082a282a4"
en = "Hi!"

[[glyph_label]]
addr = 0x80180000
src_hex = "8341834383458347"
en = "OK"
width = 8

[[vram_patch]]
x = 512
y = 0
w = 2
h = 1
src_hex = "34127856"
en_hex = "007ce003"
)";

// What the fixture reports when all three arrived replaced.
void expect_translated(const u32 *values, const std::string &where) {
    EXPECT_GE(values[0], 0x801F0000u) << where << ": the copy lies below the guest's stack";
    EXPECT_LT(values[0], 0x801FFB00u) << where;
    EXPECT_EQ(values[1], 1u) << where << ": the routine received \"Hi!\"";
    EXPECT_GE(values[2], 1u) << where;
    // The periodic pass comes once in 512 dispatches, and each call of the guest routine makes
    // two, so 256 calls are the most it can need.
    EXPECT_LE(values[2], 256u) << where << ": two dispatches a call, the label patched within 512 of them";
    // O is 82 6E and K is 82 6A. The halves read 0x826E and 0x826A, so the guest sees 6E 82 6A 82
    // in RAM, with the first letter in the low half.
    EXPECT_EQ(values[3], 0x826A826Eu) << where << ": \"OK\" trail byte first";
    // Bytes 4 to 7 of the label: two spaces of 81 40 each, in the same swapped order.
    EXPECT_EQ(values[4], 0x81408140u) << where << ": padded with full-width spaces";
    // The left pixel 0x7C00 is in the low half and the right pixel 0x03E0 in the high half.
    EXPECT_EQ(values[5], 0x03E07C00u) << where << ": both pixels replaced";
}

}  // namespace

TEST_F(TextXlateTest, GuestStringLabelAndPixelsArriveTranslated) {
    std::string why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
    translation("guest.toml", k_guest_translations);
    // The translations must be loaded before the guest starts, because its pixel upload is checked
    // against the patches as it runs.
    EXPECT_EQ(init(), load_line(1, 1, 1, 0, 1, "en", true));
    CPUState ctx;
    const GuestRunResult r = guest_run_rom_named(&ctx, "xlate_text", 200'000'000);
    ASSERT_TRUE(r.finished);
    const GuestMailbox *box = guest_mailbox();
    EXPECT_EQ(box->status, 0u);
    expect_translated(box->values, "in-process");
    const std::string stats = report("stats");
    EXPECT_NE(stats.find("\"glyph_patched\":1,\"glyph_pending\":0,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"vram_applied\":1,"), std::string::npos) << stats;
}

// A plain TEST, since the module runs inside the launched program; the load line is therefore
// spelled out here instead of coming from the fixture.
TEST(TextXlateProgram, FixtureRunsTranslatedThroughTheProgramHeadless) {
    std::string why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
    const fs::path dir = config_project_dir();
    write_config(dir, "game.toml", k_fixture_game + k_fixture_recompiler);
    write_config(dir, "translations/guest.toml", k_guest_translations);
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", (dir / "game.cue").string(), "--boot", "GAME.EXE", "--file",
                            "GAME.EXE=" + guest_program_path("hello_exe", "exe")},
                           &out))
        << out;
    // The guest under test is the ROM passed as --bios; the disc only carries hello_exe as its
    // boot file.
    const program_test::ProcessResult r = program_test::run_tolvane(
        dir, {"--headless", "--bios", guest_program_path("xlate_text", "rom"), "--disc", "game.cue"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string line = "[xlate] loaded 1 entries + 1 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 "
                             "file(s) in " + (dir / "translations").string() + " (lang=en apply=on)\n";
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    const std::vector<u32> box = program_test::exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    // The size is asserted first because the checks below index up to box[9].
    ASSERT_EQ(box.size(), 40u) << r.output;
    EXPECT_EQ(box[0], 0x53525654u) << "mailbox magic";
    EXPECT_EQ(box[1], 0u) << "status";
    // The values start at word 4 of the mailbox, after the magic, the status and two more words.
    expect_translated(&box[4], "program");
}
