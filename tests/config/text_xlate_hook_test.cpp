// The dispatch hook over a guest context and guest RAM: where the translated copy
// goes and what shields it, which records may be replaced, the terminators
// written, the limits, and the capture inventory.
#include "text_xlate_fixture.h"

namespace {

// Two double-byte characters and their terminator. The src_hex keys below leave the terminator
// out.
const Bytes k_aiu = {0x82, 0xA0, 0x82, 0xA2, 0x00};

// Several keys can be passed at once, separated by newlines, as the terminator test does with
// term.
std::string entry(const std::string &src_hex, const std::string &keys) {
    return "[[entry]]\nsrc_hex = \"" + src_hex + "\"\n" + keys + "\n";
}

}  // namespace

// The second entry is bait: its source equals bytes 4 to 7 of the first copy, so a hook that read
// its own output as guest text would replace the tail with "X".
TEST_F(TextXlateTest, CopyGoesBelowTheStackAndTheRingShieldsIt) {
    // "Hi!!", and a translation for the copy's own tail (81 49 81 49).
    translation("main.toml", entry("82a082a2", "en = \"Hi!!\"") + entry("81498149", "en = \"X\""));
    init();
    poke(0x80010000u, k_aiu);
    EXPECT_EQ(dispatch(0x80010000u), k_scratch);
    // H is 82 67, i is 82 89 and each exclamation mark 81 49: eight bytes of text and one zero.
    EXPECT_EQ(hex_text(peek(k_scratch, 9)), "826782898149814900");
    EXPECT_EQ(dispatch(k_scratch + 4), k_scratch + 4) << "inside a copy this hook wrote";

    struct Case {
        u32 addr;
        bool replaced;
    };
    // The shield has a fixed reach of 516 bytes from the start of the copy, offsets 0 to 515,
    // although this copy is only nine bytes long.
    const Case cases[] = {
        {0x80030000u, true},         // the same bytes elsewhere are translated
        {k_scratch + 515, false},    // the last shielded byte
        {k_scratch + 516, true},     // just past the shield
    };
    for (const Case &c : cases) {
        // A replaced case writes its "X" over the copy at the same address, so the first copy is
        // put back before each case.
        poke(k_scratch, {0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x81, 0x49, 0x00});  // the first copy again
        poke(c.addr, {0x81, 0x49, 0x81, 0x49, 0x00});
        const u32 a0 = dispatch(c.addr);
        EXPECT_EQ(a0, c.replaced ? k_scratch : c.addr) << std::hex << c.addr;
        if (c.replaced) {
            // X is 82 77, then the zero terminator.
            EXPECT_EQ(hex_text(peek(k_scratch, 3)), "827700") << std::hex << c.addr;
        }
    }
    // The first dispatch and the two replaced cases make three; shielded pointers are not counted
    // as hits.
    EXPECT_NE(report("stats").find("\"hits\":3"), std::string::npos) << report("stats");
}

// The second entry translates the bytes of the first one's copy (82 67 82 89 is "Hi"), so a copy
// that has lost its shield shows up by being translated again.
TEST_F(TextXlateTest, EveryArgumentRegisterIsLookedAtAndTheRingHoldsThirtyTwoCopies) {
    translation("main.toml", entry("82a082a2", "en = \"Hi\"") + entry("82678289", "en = \"Yo\""));
    init();
    poke(0x80010000u, k_aiu);
    // All four registers share one string and one stack pointer, so all four must end up at the
    // same scratch address.
    for (int r = 4; r <= 7; r++) ctx_.gpr[r] = 0x80010000u;
    text_xlate_on_dispatch(&ctx_, 0x80020000u);
    for (int r = 4; r <= 7; r++) EXPECT_EQ(ctx_.gpr[r], k_scratch) << "register " << r;

    // Copies under 32 other stack pointers push the first one out of the ring.
    for (u32 i = 1; i <= 32; i++) {
        // Stack pointers 0x1000 apart give each copy its own address, farther apart than the 516
        // bytes a shield covers.
        ctx_.gpr[29] = k_stack - i * 0x1000u;
        dispatch(0x80010000u);
    }
    // A stack pointer the loop did not use, so the address returned can only belong to the new
    // copy. 0x900 is the 2304 bytes between sp and the copy.
    ctx_.gpr[29] = k_stack - 0x40000u;
    EXPECT_EQ(dispatch(k_scratch), k_stack - 0x40000u - 0x900u) << "no longer shielded: the copy is read as text";
}

TEST_F(TextXlateTest, ControlBytesRejectZeroTerminatedRecords) {
    struct Case {
        const char *name;
        Bytes record;  // with its terminator
        const char *allow_nul;
        bool replaced;
    };
    // Line feed and 0x10 are accepted in a zero-terminated record while 0x05 is not, unless the
    // switch is exactly "1". A record ended by FF FF may hold 0x05 in any case. A lone lead byte
    // does not hide the 0x05 after it.
    const Case cases[] = {
        {"0x05", {0x82, 0xA0, 0x05, 0x82, 0xA2, 0x00}, nullptr, false},
        {"0x05 allowed", {0x82, 0xA0, 0x05, 0x82, 0xA2, 0x00}, "1", true},
        {"0x05, switch not 1", {0x82, 0xA0, 0x05, 0x82, 0xA2, 0x00}, "yes", false},
        {"line feed", {0x82, 0xA0, 0x0A, 0x82, 0xA2, 0x00}, nullptr, true},
        {"0x10", {0x82, 0xA0, 0x10, 0x82, 0xA2, 0x00}, nullptr, true},
        {"0x05 before FF FF", {0x82, 0xA0, 0x05, 0x82, 0xA2, 0xFF, 0xFF}, nullptr, true},
        {"0x05 after a lone lead byte", {0x82, 0xA0, 0x82, 0xA2, 0x82, 0x05, 0x00}, nullptr, false},
        {"lead byte last", {0x82, 0xA0, 0x82, 0xA2, 0x82, 0x00}, nullptr, true},
    };
    for (const Case &c : cases) {
        text_xlate_reset_for_tests();
        // Set or cleared for every case, so that no case inherits the switch of the one before.
        if (c.allow_nul)
            setenv("PSX_XLATE_ALLOW_NUL", c.allow_nul, 1);
        else
            unsetenv("PSX_XLATE_ALLOW_NUL");
        // Cuts off one byte for a zero terminator and two for FF FF, since the key must hold the
        // text alone.
        const size_t len = c.record.size() - (c.record.back() == 0 ? 1 : 2);
        translation("main.toml", entry(hex_text(Bytes(c.record.begin(), c.record.begin() + (long)len)), "en = \"Hi\""));
        init();
        poke(0x80010000u, c.record);
        EXPECT_EQ(dispatch(0x80010000u), c.replaced ? k_scratch : 0x80010000u) << c.name;
    }
}

TEST_F(TextXlateTest, TerminatorFollowsTheEntryOrTheRecord) {
    struct Case {
        const char *name;
        bool ffff_record;
        const char *term;  // null: no term key
        const char *copy;  // "A\nB" as written, with what follows
    };
    // A is 82 60 and B is 82 61. The line feed is dropped from a copy that ends in zero and
    // becomes FE FF in one that ends in FF FF.
    const Case cases[] = {
        {"nul over a zero-ended record", false, nullptr, "8260826100"},
        {"nul over FF FF takes the record's end", true, "nul", "8260feff8261ffff"},
        {"none writes one zero byte", true, "none", "8260826100"},
        {"ffff over a zero-ended record", false, "ffff", "8260feff8261ffff"},
        {"FFFF", false, "FFFF", "8260feff8261ffff"},
        {"anything else is nul", false, "Ffff", "8260826100"},
    };
    for (const Case &c : cases) {
        text_xlate_reset_for_tests();
        const std::string term = c.term ? std::string("\nterm = \"") + c.term + "\"" : "";
        // The escape reaches the file as backslash and n, which TOML turns into a line feed.
        translation("main.toml", entry("82a082a2", "en = \"A\\nB\"" + term));
        init();
        poke(0x80010000u, {0x82, 0xA0, 0x82, 0xA2});
        // Both bytes are written even for a zero ending, so no FF of an earlier case stays behind
        // the text.
        poke(0x80010004u, c.ffff_record ? Bytes{0xFF, 0xFF} : Bytes{0x00, 0x00});
        poke(k_scratch, Bytes(16, 0xEE));
        ASSERT_EQ(dispatch(0x80010000u), k_scratch) << c.name;
        const std::string want = c.copy;
        // Reads one byte past the expected copy; it must still be the EE filler, which proves that
        // nothing was written after the terminator.
        EXPECT_EQ(hex_text(peek(k_scratch, want.size() / 2 + 1)), want + "ee") << c.name;
    }
}

TEST_F(TextXlateTest, CopyMustFitItsLimitsAndTheStack) {
    struct Case {
        const char *name;
        std::string text;
        u32 sp;
        bool replaced;
    };
    // Each letter takes two bytes, so 256 of them fill the 512-byte limit. For sp 0x808008F8 the
    // copy starts at 0x807FFFF8, eight bytes before the edge: "Hi" needs 4 + 1 bytes and fits,
    // "Hiya" needs 8 + 1 and does not.
    const Case cases[] = {
        {"512 bytes", std::string(256, 'A'), k_stack, true},
        {"514 bytes", std::string(257, 'A'), k_stack, false},
        {"only a dropped line feed", "\n", k_stack, false},
        {"sp at the floor", "Hi", 0x80000FFFu, false},
        {"sp just above it", "Hi", 0x80001000u, true},
        {"sp in KUSEG", "Hi", 0x001FFF00u, false},
        {"copy ends at the window's edge", "Hi", 0x808008F8u, true},
        {"copy would leave the window", "Hiya", 0x808008F8u, false},
    };
    for (const Case &c : cases) {
        text_xlate_reset_for_tests();
        // A raw line feed is not allowed inside a quoted TOML string, so that case is written as
        // an escape.
        translation("main.toml", entry("82a082a2", "en = \"" + (c.text == "\n" ? std::string("\\n") : c.text) + "\""));
        init();
        poke(0x80010000u, k_aiu);
        ctx_.gpr[29] = c.sp;
        const u32 target = (c.sp - 2304u) & ~7u;
        EXPECT_EQ(dispatch(0x80010000u), c.replaced ? target : 0x80010000u) << c.name;
    }
}

TEST_F(TextXlateTest, PointerIntoAStringIsLookedUpButNotCaptured) {
    // The source is the last six bytes of the eight-byte record below, which is what a pointer two
    // bytes in sees.
    translation("main.toml", entry("82a282a482a6", "en = \"Mid\""));
    init();
    const u32 text = 0x80010000u;
    poke(text, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x00});
    EXPECT_EQ(dispatch(text + 2), k_scratch) << "its own bytes have a translation";
    EXPECT_EQ(report("all"), "[]") << "not the start of a string: not captured";
    EXPECT_EQ(dispatch(text), text) << "the whole string has none";
    const std::string inv = report("all");
    EXPECT_NE(inv.find("\"addr\":\"80010000\",\"pc\":\"80020000\",\"ra\":\"80012345\",\"len\":8,\"count\":1,"
                       "\"term\":\"nul\",\"xl\":false,\"hex\":\"82a082a282a482a6\"}"),
              std::string::npos)
        << inv;
}

TEST_F(TextXlateTest, StringStartsAfterAZeroAnFfFfOrTheWindowEdge) {
    struct Case {
        const char *name;
        u32 addr;
        Bytes before;  // placed just before addr
        bool captured;
    };
    // A single FF does not count as an end; the pair is required. Address 0 has nothing before it
    // and counts as a start.
    const Case cases[] = {
        {"after a zero byte", 0x80010010u, {0x00}, true},
        {"after FF FF", 0x80010010u, {0xFF, 0xFF}, true},
        {"after one FF", 0x80010010u, {0x41, 0xFF}, false},
        {"after text", 0x80010010u, {0x41}, false},
        {"at the start of the window", 0x00000000u, {}, true},
    };
    for (const Case &c : cases) {
        text_xlate_reset_for_tests();
        // No translations folder exists here: capture works without any translation loaded.
        init();
        poke(c.addr - (u32)c.before.size(), c.before);
        poke(c.addr, {0x83, 0x41, 0x83, 0x43, 0x00});
        dispatch(c.addr);
        EXPECT_EQ(report("all") != "[]", c.captured) << c.name;
    }
}

TEST_F(TextXlateTest, InventoryStopsAtSixtyThousandStringsButKeepsCountingKnownOnes) {
    init();
    // 60,001 distinct strings of three hiragana, eight bytes apart.
    const u32 base = 0x80040000u;
    // Writes i as three base-83 digits, each added to trail byte 0x9F, so no two strings are
    // equal; 6889 is 83 * 83. For i = 60000 the digits are 74, 58 and 8.
    auto place = [&](u32 i, u32 at) {
        poke(at, {0x82, (u8)(0x9F + i % 83), 0x82, (u8)(0x9F + i / 83 % 83), 0x82, (u8)(0x9F + i / 6889), 0x00});
    };
    // The bound is inclusive, so the last pass offers string number 60,001, which has to be turned
    // away.
    for (u32 i = 0; i <= 60000; i++) {
        place(i, base + i * 8);
        dispatch(base + i * 8);
    }
    EXPECT_NE(report("stats").find("\"distinct_captured\":60000,"), std::string::npos) << report("stats");
    // The first string again, seen elsewhere from another function.
    place(0, 0x80010000u);
    // A known string is still updated when the inventory is full: address, pc and ra become those
    // of the latest sighting and the count rises to 2.
    ctx_.gpr[31] = 0x80054321u;
    dispatch(0x80010000u, 0x80030000u);
    EXPECT_NE(report("stats").find("\"distinct_captured\":60000,"), std::string::npos);
    const std::string inv = report("all");
    // Position 1 follows the opening bracket, so the report begins with a whole element.
    EXPECT_EQ(inv.find("{\"hash\":"), 1u);
    EXPECT_NE(inv.find("\"addr\":\"80010000\",\"pc\":\"80030000\",\"ra\":\"80054321\",\"len\":6,\"count\":2,"),
              std::string::npos)
        << inv.substr(0, 400);
    EXPECT_TRUE(JsonCheck::valid(inv)) << "a 1 MiB report cut at an element boundary";
}
