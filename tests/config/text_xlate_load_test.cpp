// Translation files and the language: what a load takes from the files the tests
// write, the order in which files count, what is skipped, the load line, and the
// start-up switches (PSX_LANG, PSX_XLATE_CAPTURE).
#include "text_xlate_fixture.h"

namespace {

const Bytes k_aiu = {0x82, 0xA0, 0x82, 0xA2, 0x00};  // "あい" and its terminator
const Bytes k_hi = {0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00};  // "Hi!" as a copy holds it

// src_hex goes into the file as given, so a test can also pass empty or malformed hex.
std::string entry(const char *src_hex, const std::string &keys) {
    return std::string("[[entry]]\nsrc_hex = \"") + src_hex + "\"\n" + keys + "\n";
}

}  // namespace

TEST_F(TextXlateTest, EntryLoadsKeyedByItsSourceBytes) {
    translation("main.toml", entry("82a082a2", "en = \"Hi!\""));
    EXPECT_EQ(init(), load_line(1, 0, 0, 0, 1, "en", true));
    // The load line counts accepted entries, while table_entries counts distinct sources; here
    // both are 1.
    EXPECT_NE(report("stats").find("\"table_entries\":1,"), std::string::npos) << report("stats");
    poke(0x80010000u, k_aiu);
    EXPECT_EQ(dispatch(0x80010000u), k_scratch);
    EXPECT_EQ(peek(k_scratch, k_hi.size()), k_hi) << "the default terminator mode writes a zero byte";
}

TEST_F(TextXlateTest, LanguageTextFallsBackToEnglish) {
    // One entry for each way the lookup can go: fr present, only en, neither of them, and an fr
    // text that is present but empty. The last one does not fall back to its en text.
    translation("main.toml", entry("82a082a2", "fr = \"Oui\"\nen = \"Yes\"") + entry("82a482a6", "en = \"No\"") +
                                 entry("82a882aa", "de = \"Ja\"") + entry("82ac82ae", "fr = \"\"\nen = \"Empty\""));
    EXPECT_EQ(init("fr"), load_line(2, 0, 0, 0, 1, "fr", true))
        << "an entry without fr or en text, or with an empty fr text, is skipped";
    struct Case {
        Bytes record;
        const char *text;
    };
    const Case cases[] = {
        {{0x82, 0xA0, 0x82, 0xA2, 0x00}, "Oui"},
        {{0x82, 0xA4, 0x82, 0xA6, 0x00}, "No"},
    };
    for (const Case &c : cases) {
        poke(0x80010000u, c.record);
        ASSERT_EQ(dispatch(0x80010000u), k_scratch) << c.text;
        // Adjacent literals join, so the expected copy is the letters followed by the 00
        // terminator. O, u, i are 82 6E, 82 95, 82 89; N, o are 82 6D, 82 8F.
        const std::string want = c.text[0] == 'O' ? "826e82958289" "00" : "826d828f" "00";
        EXPECT_EQ(hex_text(peek(k_scratch, want.size() / 2)), want) << c.text;
    }
}

TEST_F(TextXlateTest, PassiveLanguagesLoadEntriesButApplyNothing) {
    // One element of each kind. The second entry has a ram_addr and so counts twice, as an entry
    // and as an in-place message; the separator has no count in the load line.
    const std::string file = entry("82a082a2", "en = \"Hi!\"") + entry("82a482a6", "en = \"No\"\nram_addr = 65536") +
                             "[[glyph_label]]\naddr = 65536\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 2\n"
                             "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"ff7f\"\n"
                             "[[msg_sep]]\naddr = 65536\n";
    translation("main.toml", file);
    for (const char *lang : {"jp", "off"}) {
        // Clears the previous language and table, so each pass is a first load.
        text_xlate_reset_for_tests();
        // Labels and pixel patches count 0 under a passive language, although entries and in-place
        // messages are still counted.
        EXPECT_EQ(init(lang), load_line(2, 0, 0, 1, 1, lang, false)) << lang;
        poke(0x80010000u, k_aiu);
        EXPECT_EQ(dispatch(0x80010000u), 0x80010000u) << lang << ": nothing is replaced";
    }
    // The language was "off", so the empty one is a change and the files are read again.
    EXPECT_EQ(set_language(""), load_line(2, 0, 0, 1, 1, "", false)) << "no language at all is passive too";
    text_xlate_reset_for_tests();
    // The same file under an active language: the label and the pixel patch now count too.
    EXPECT_EQ(init("en"), load_line(2, 1, 1, 1, 1, "en", true));
}

TEST_F(TextXlateTest, VramPatchNeedsAValidRectangleAndEveryPixel) {
    // Only the first and the last patch are valid. A 2 by 2 patch needs four pixels, eight bytes,
    // on both sides, so the second and third fail. The others lack a key, start at -1, or cross
    // the edge of the 1024 by 512 VRAM, such as x = 1023 with w = 2. The last one sits in the
    // corner pixel and just fits.
    translation("main.toml",
                "[[vram_patch]]\nx = 1\ny = 0\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\nen_hex = "
                "\"0500060007000800\"\n"
                "[[vram_patch]]\nx = 2\ny = 0\nw = 2\nh = 2\nsrc_hex = \"01000200\"\nen_hex = \"0500060007000800\"\n"
                "[[vram_patch]]\nx = 3\ny = 0\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\nen_hex = \"05000600\"\n"
                "[[vram_patch]]\nx = 4\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\n"
                "[[vram_patch]]\nx = 1023\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"05000600\"\n"
                "[[vram_patch]]\nx = 0\ny = 511\nw = 1\nh = 2\nsrc_hex = \"01000200\"\nen_hex = \"05000600\"\n"
                "[[vram_patch]]\nx = -1\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0500\"\n"
                "[[vram_patch]]\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0500\"\n"
                "[[vram_patch]]\nx = 6\ny = 0\nh = 1\nsrc_hex = \"\"\nen_hex = \"\"\n"
                "[[vram_patch]]\nx = 7\ny = 0\nw = 1\nh = 1\nen_hex = \"0500\"\n"
                "[[vram_patch]]\nx = 1023\ny = 511\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0500\"\n");
    EXPECT_EQ(init(), load_line(0, 0, 2, 0, 1, "en", true));
    // The two survivors stand next to each other in file order, with nothing applied because no
    // pixels have been uploaded.
    EXPECT_NE(report("vpatch").find(
                  "\"patches\":[{\"x\":1,\"y\":0,\"w\":2,\"h\":2,\"applied\":0},{\"x\":1023,\"y\":511,"),
              std::string::npos)
        << report("vpatch");
}

TEST_F(TextXlateTest, HexWithASpaceSkipsTheEntry) {
    // The space makes the first source invalid and the second source is empty; the third entry
    // shows that the rest of the file still loads.
    translation("main.toml", entry("82a0 82a2", "en = \"Hi!\"") + entry("", "en = \"Empty\"") +
                                 entry("82a482a6", "en = \"No\""));
    EXPECT_EQ(init(), load_line(1, 0, 0, 0, 1, "en", true));
    poke(0x80010000u, k_aiu);
    // The spaced hex is not read as if the space were absent, so this string has no translation.
    EXPECT_EQ(dispatch(0x80010000u), 0x80010000u);
}

TEST_F(TextXlateTest, FileLaterInByteOrderWins) {
    // Written out of order: the name decides, not the directory listing.
    translation("b.toml", entry("82a082a2", "en = \"B\""));
    // Two entries with the same source in one file, to settle the order within a file as well as
    // between files.
    translation("a.toml", entry("82a082a2", "en = \"A\"") + entry("82a482a6", "en = \"1\"") +
                              entry("82a482a6", "en = \"2\""));
    // Upper-case Z (0x5A) sorts before lower-case a (0x61) in byte order; an order that ignored
    // case would put this file last and let it win.
    translation("Z.toml", entry("82a082a2", "en = \"Z\""));
    EXPECT_EQ(init(), load_line(5, 0, 0, 0, 3, "en", true)) << "every accepted entry counts, replaced or not";
    // Five accepted entries share two distinct sources, and a later entry replaces the earlier one
    // in the table.
    EXPECT_NE(report("stats").find("\"table_entries\":2,"), std::string::npos);
    poke(0x80010000u, k_aiu);
    ASSERT_EQ(dispatch(0x80010000u), k_scratch);
    // B is 82 61.
    EXPECT_EQ(hex_text(peek(k_scratch, 3)), "826100") << "b.toml comes after a.toml and Z.toml";
    poke(0x80010000u, {0x82, 0xA4, 0x82, 0xA6, 0x00});
    ASSERT_EQ(dispatch(0x80010000u), k_scratch);
    // The digit 2 is 82 51; the losing entry would have given 82 50.
    EXPECT_EQ(hex_text(peek(k_scratch, 3)), "825100") << "the later entry of one file wins";
}

TEST_F(TextXlateTest, BrokenFileIsSkippedWithItsReasonAndTheOthersLoad) {
    // The table header lacks its second closing bracket, so the whole file fails to parse.
    translation("bad.toml", "[[entry]\nsrc_hex = \"82a082a2\"\n");
    translation("good.toml", entry("82a082a2", "en = \"Hi!\""));
    // The extension match is case-sensitive: .TOML is not taken.
    translation("upper.TOML", entry("82a482a6", "en = \"No\""));
    translation("notes.txt", entry("82a482a6", "en = \"No\""));
    translation("sub/deep.toml", entry("82a482a6", "en = \"No\""));
    const std::string err = init();
    const std::string skipped = "[xlate] skipped " + (translations() / "bad.toml").string() + ": ";
    // rfind from position 0 is a prefix test: the skip message comes first, and the parser's
    // reason after the colon is left open.
    EXPECT_EQ(err.rfind(skipped, 0), 0u) << err;
    EXPECT_NE(err.find(load_line(1, 0, 0, 0, 1, "en", true)), std::string::npos)
        << "only good.toml counts: other extensions and subfolders are not read\n"
        << err;
}

TEST_F(TextXlateTest, NumbersOutsideTheirRangeMakeTheElementInvalid) {
    // 4294967296 is 2^32, one more than an address can hold, and 4294967295 is the largest
    // accepted. A number out of range drops the whole element, while a string as ram_addr only
    // loses the address. Label widths run from 2 to 4096, and address 0 is refused for labels and
    // separators.
    translation("main.toml",
                entry("82a082a2", "en = \"A\"\nram_addr = 4294967296") +
                    entry("82a082a4", "en = \"B\"\nram_addr = -1") +
                    entry("82a082a6", "en = \"C\"\nram_addr = 4294967295") +
                    entry("82a082a8", "en = \"D\"\nram_addr = \"0x80010000\"") +
                    "[[glyph_label]]\naddr = 65536\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 4096\n"
                    "[[glyph_label]]\naddr = 65536\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 4097\n"
                    "[[glyph_label]]\naddr = 65536\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 1\n"
                    "[[glyph_label]]\naddr = 65536\nsrc_hex = \"8341\"\nen = \"A\"\n"
                    "[[glyph_label]]\naddr = 0\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 2\n"
                    "[[glyph_label]]\naddr = 4294967296\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 2\n"
                    "[[glyph_label]]\naddr = 65536\nsrc_hex = \"8341\"\nwidth = 2\n"
                    "[[glyph_label]]\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 2\n"
                    "[[msg_sep]]\naddr = 4294967296\n[[msg_sep]]\naddr = 0\n[[msg_sep]]\naddr = 4294967295\n");
    // Entries: C (largest address) and D (a string address counts as absent: no
    // in-place message); labels: the 4096-byte one; separators: the last.
    EXPECT_EQ(init(), load_line(2, 1, 0, 1, 1, "en", true));
    // This is entry C; D was loaded without an address.
    EXPECT_NE(report("stats").find("\"msg_inplace\":1,"), std::string::npos);
    EXPECT_NE(report("glyph").find("\"width\":4096"), std::string::npos) << report("glyph");
}

TEST_F(TextXlateTest, MissingFolderDisarmsSilently) {
    // The project directory exists but has no translations folder, and not even a load line is
    // printed.
    EXPECT_EQ(init(), "");
    EXPECT_NE(report("stats").find("\"apply\":false"), std::string::npos);
    text_xlate_reset_for_tests();
    testing::internal::CaptureStderr();
    // Called directly, because the fixture's init passes the test directory.
    text_xlate_init(nullptr, "fr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no base directory: nothing to load";
    // The language is recorded even though nothing was loaded.
    EXPECT_NE(report("stats").find("\"lang\":\"fr\""), std::string::npos);
}

TEST_F(TextXlateTest, PsxLangPinsTheLanguage) {
    translation("main.toml", entry("82a082a2", "en = \"Hi!\""));
    // Must be set before init, which takes it in place of its own argument.
    setenv("PSX_LANG", "fr", 1);
    EXPECT_EQ(init("en"), load_line(1, 0, 0, 0, 1, "fr", true));
    EXPECT_EQ(set_language("de"), "") << "still fr: no reload";
    // A null request does not clear the pinned language either.
    EXPECT_EQ(set_language(nullptr), "");
    EXPECT_NE(report("stats").find("\"lang\":\"fr\""), std::string::npos);
    // The variable is read again on each language change, so emptying it mid-run releases the pin.
    // The request for "de" then differs from the current "fr" and reloads.
    setenv("PSX_LANG", "", 1);
    EXPECT_EQ(set_language("de"), load_line(1, 0, 0, 0, 1, "de", true)) << "an empty PSX_LANG counts as unset";
}

TEST_F(TextXlateTest, SameLanguageDoesNotReload) {
    translation("main.toml", entry("82a082a2", "en = \"Hi!\""));
    EXPECT_EQ(init("en"), load_line(1, 0, 0, 0, 1, "en", true));
    // An empty result means no load line, so the files were not read again.
    EXPECT_EQ(set_language("en"), "");
    EXPECT_EQ(set_language("fr"), load_line(1, 0, 0, 0, 1, "fr", true));
    // Null turns into the empty language, which is passive, but the change still causes a reload.
    EXPECT_EQ(set_language(nullptr), load_line(1, 0, 0, 0, 1, "", false));
    // Unlike set_language, init reads the files even when the language stays the same.
    EXPECT_EQ(init(""), load_line(1, 0, 0, 0, 1, "", false)) << "init with no language keeps the current one";
}

TEST_F(TextXlateTest, CaptureSwitchIsReadAtInit) {
    struct Case {
        const char *value;  // null: unset
        bool capture;
    };
    // Only the first character decides: a leading 0 switches capture off, even in "0ff", while
    // "no" and an empty value leave it on.
    const Case cases[] = {{nullptr, true}, {"0", false}, {"0ff", false}, {"1", true}, {"no", true}, {"", true}};
    for (const Case &c : cases) {
        // Also empties the inventory, so distinct_captured counts this case's single dispatch.
        text_xlate_reset_for_tests();
        if (c.value)
            setenv("PSX_XLATE_CAPTURE", c.value, 1);
        else
            unsetenv("PSX_XLATE_CAPTURE");
        // No translations exist in this test, so capture is the one thing that can keep the hook
        // active.
        init();
        poke(0x80010000u, k_aiu);
        dispatch(0x80010000u);
        const std::string stats = report("stats");
        const char *name = c.value ? c.value : "(unset)";
        EXPECT_NE(stats.find(c.capture ? "\"capture\":true" : "\"capture\":false"), std::string::npos) << name;
        EXPECT_NE(stats.find(c.capture ? "\"distinct_captured\":1" : "\"distinct_captured\":0"), std::string::npos)
            << name << ": " << stats;
        if (!c.capture) {
            EXPECT_EQ(report("all"), "[]") << name;
            // The flag is checked only with capture off, where neither a translation nor the
            // capture needs the hook.
            EXPECT_EQ(g_text_xlate_active, 0) << name << ": with nothing armed the hook is off";
        }
    }
}
