// In-place patches (labels, messages, separators, VRAM rectangles), what they
// bless for the text-image guard, and the debug report of every command.
#include <memory>

#include "config/text_xlate_codec.h"
#include "generated/psx_generated.h"
#include "gpu/gpu_render.h"
#include "text_xlate_fixture.h"

namespace {

// Opens a [[glyph_label]] table in the translation TOML. The tests append keys directly behind it,
// so the newline at the end has to stay.
const std::string k_label = "[[glyph_label]]\n";

// A text image over RAM [0x10000, 0x11000) that holds what RAM holds now.
struct TextImage {
    // Copies RAM as it is now and registers the copy, so anything the image should contain must be
    // poked before construction. The tests later see blessed bytes change in this same buffer, so
    // the object has to outlive the passes that run after it.
    explicit TextImage(const u8 *ram, u32 at = 0x10000u, u32 size = 0x1000u) : at(at), bytes(new u8[size]) {
        std::copy(ram + at, ram + at + size, bytes.get());
        dirty_ram_register_text_image(at, bytes.get(), size);
    }
    // Takes a PSX address and keeps its low 21 bits: 0x8001000A becomes 0x1000A, less 0x10000 is
    // index 10. There is no range check, so the address must lie inside the image.
    u8 operator[](u32 addr) const { return bytes[(addr & 0x1FFFFFu) - at]; }
    u32 at;
    std::unique_ptr<u8[]> bytes;
};

}  // namespace

// Each label is written as full-width Shift-JIS with the trail byte first: "A" (0x8260) lands as
// 60 82 and the padding space (0x8140) as 40 81.
TEST_F(TextXlateTest, LabelsAreWrittenToAnEvenWidthAndPaddedWithSpaces) {
    struct Case {
        const char *name;
        u32 width;
        Bytes src;
        const char *text;
        const char *after;  // the RAM from the label's address on, one byte past its width
        bool pending;
    };
    // Width counts bytes and is rounded down to whole two-byte characters. 9 gives 8 bytes, so
    // "AB" takes four and two spaces fill the rest; 1 gives none, so RAM stays as it was and the
    // label keeps counting as pending. The text "\\n" reaches TOML as an escape, becomes a newline
    // and is written as a space.
    const Case cases[] = {
        {"width 9 over 6 bytes writes 8", 9, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45}, "AB", "6082618240814081ee", false},
        {"width 1 stays pending", 1, {0x41}, "AB", "41ee", true},
        {"text cut to the width", 4, {0x83, 0x41, 0x83, 0x43}, "ABC", "60826182ee", false},
        {"control characters are spaces", 4, {0x83, 0x41, 0x83, 0x43}, "\\n", "40814081ee", false},
    };
    for (const Case &c : cases) {
        // 65536 is 0x10000, the RAM offset behind 0x80010000, so label and source meet at the same
        // bytes although one address has the segment bits and the other does not.
        patch_once(k_label + "addr = 65536\nsrc_hex = \"" + hex_text(c.src) + "\"\nen = \"" + c.text +
                       "\"\nwidth = " + std::to_string(c.width) + "\n",
                   0x80010000u, c.src);
        const std::string want = c.after;
        // Two hex digits stand for one byte, so the expected string also sets how much is read: 18
        // digits read 9 bytes, the last being the ee that proves nothing was written past the
        // width.
        EXPECT_EQ(hex_text(peek(0x80010000u, want.size() / 2)), want) << c.name;
        const std::string stats = report("stats");
        EXPECT_NE(stats.find(c.pending ? "\"glyph_patched\":0,\"glyph_pending\":1"
                                       : "\"glyph_patched\":1,\"glyph_pending\":0"),
                  std::string::npos)
            << c.name << ": " << stats;
    }
}

TEST_F(TextXlateTest, PatchesWaitForTheirSourceAndAreNotAppliedTwice) {
    // The label sits at 0x10000, the message at 0x10010 (65552) and the separator at 0x10020
    // (65568), far enough apart that no patch touches another's bytes.
    translation("main.toml",
                k_label + "addr = 65536\nsrc_hex = \"83418343\"\nen = \"AB\"\nwidth = 4\n"
                          "[[entry]]\nsrc_hex = \"83458347\"\nen = \"C\"\nram_addr = 65552\n"
                          "[[msg_sep]]\naddr = 65568\n");
    init();
    run_passes();
    EXPECT_NE(report("stats").find("\"glyph_pending\":1,"), std::string::npos);
    // The message and the separator are both waiting here, yet the count is 1: separators are not
    // part of the in-place message counters. The closing brace in the search text also rules out a
    // longer number such as 10.
    EXPECT_NE(report("stats").find("\"msg_inplace_pending\":1}"), std::string::npos);
    // The data arrives (an overlay loaded, say); the next pass patches it.
    poke(0x80010000u, {0x83, 0x41, 0x83, 0x43});
    poke(0x80010010u, {0x83, 0x45, 0x83, 0x47, 0x00});
    poke(0x80010020u, {0x40, 0x81});
    run_passes();
    EXPECT_EQ(hex_text(peek(0x80010000u, 4)), "60826182");
    // "C" fills two of the four source bytes, one full-width space fills the other two, and the
    // terminator follows at offset 4.
    EXPECT_EQ(hex_text(peek(0x80010010u, 5)), "6282408100");
    EXPECT_EQ(hex_text(peek(0x80010020u, 2)), "ffff");
    EXPECT_NE(report("stats").find("\"glyph_patched\":1,\"glyph_pending\":0,"), std::string::npos);
    EXPECT_NE(report("stats").find("\"msg_inplace_patched\":1,\"msg_inplace_pending\":0}"), std::string::npos);
    // A reload makes them pending again; memory no longer holds their sources.
    EXPECT_NE(report("reload").find("\"reloaded\":true"), std::string::npos);
    // RAM now holds 60826182 where the label expects 83418343, so this pass finds no match and the
    // label stays pending instead of being written a second time.
    run_passes();
    EXPECT_NE(report("stats").find("\"glyph_patched\":0,\"glyph_pending\":1,"), std::string::npos) << report("stats");
    EXPECT_EQ(hex_text(peek(0x80010000u, 4)), "60826182");
}

// A message has the length of its source as room, rounded down to whole two-byte characters. The
// term key decides what follows the text: one 00, the pair FF FF, or nothing.
TEST_F(TextXlateTest, MessagesAreCutToTheirSourceAndTerminated) {
    struct Case {
        const char *name;
        Bytes src;
        const char *term;
        const char *text;
        const char *after;  // RAM from the address, two bytes past the source
    };
    const Bytes katakana4 = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47};
    // "ABCDE" needs 10 bytes but the source has 8, so E is dropped and 00 goes to offset 8. With
    // "none" the unused source bytes 83458347 survive. A newline becomes the pair FE FF, not a
    // space as in a label. The five-byte source leaves room for four, so 00 lands on its fifth
    // byte.
    const Case cases[] = {
        {"10 bytes over 8, nul", katakana4, "nul", "ABCDE", "608261826282638200ee"},
        {"padded, FF FF", katakana4, "ffff", "AB", "6082618240814081ffff"},
        {"none: no padding, no end", katakana4, "none", "AB", "6082618283458347eeee"},
        {"game codes for controls", katakana4, "nul", "A\\nB", "6082feff6182408100ee"},
        {"odd source keeps one byte", {0x83, 0x41, 0x83, 0x43, 0x41}, "nul", "AB", "6082618200ee"},
        {"nothing fits", {0x41}, "nul", "A", "41eeee"},
    };
    for (const Case &c : cases) {
        patch_once("[[entry]]\nsrc_hex = \"" + hex_text(c.src) + "\"\nen = \"" + c.text + "\"\nterm = \"" + c.term +
                       "\"\nram_addr = 65536\n",
                   0x80010000u, c.src);
        const std::string want = c.after;
        EXPECT_EQ(hex_text(peek(0x80010000u, want.size() / 2)), want) << c.name;
        // This holds for the one-byte source too: nothing is written there, but the message counts
        // as patched, whereas a label without room stays pending.
        EXPECT_NE(report("stats").find("\"msg_inplace_patched\":1,"), std::string::npos) << c.name;
    }
}

// The source is 8 bytes long, so the blessed span is offsets 0 to 9. That reaches one byte beyond
// the single 00 terminator at offset 8.
TEST_F(TextXlateTest, MessageBlessesItsTextAndTwoBytesMore) {
    translation("main.toml",
                "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"ABCDE\"\nram_addr = 65536\n");
    init();
    poke(0x80010000u, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00, 0xAA, 0xAA});
    const TextImage image(ram_);
    // RAM has AA at both offsets and the image now has 55, so a blessed byte can be told from one
    // left alone. The write compiles on a const image because constness of a unique_ptr does not
    // extend to the array it owns.
    image.bytes[9] = image.bytes[10] = 0x55;  // the image disagrees past the message's end
    run_passes();
    for (u32 i = 0; i < 10; i++) EXPECT_EQ(image[0x80010000u + i], ram_[0x10000 + i]) << "byte " << i << " blessed";
    EXPECT_EQ(image[0x8001000Au], 0x55) << "byte 10 is not";
}

TEST_F(TextXlateTest, SeparatorNeedsAFullWidthSpaceTrailByteFirst) {
    struct Case {
        Bytes before;
        const char *after;
        bool done;
    };
    // The space 0x8140 is stored as 40 81. The swapped pair 81 40 and the near miss 40 82 must
    // both be left as they are.
    const Case cases[] = {{{0x40, 0x81}, "ffff", true}, {{0x81, 0x40}, "8140", false}, {{0x40, 0x82}, "4082", false}};
    for (const Case &c : cases) {
        // Starts each case from a fresh state, so that a separator already done in one case cannot
        // influence the next.
        text_xlate_reset_for_tests();
        translation("main.toml", "[[msg_sep]]\naddr = 2147549184\n");  // 0x80010000
        init();
        poke(0x80010000u, c.before);
        run_passes();
        EXPECT_EQ(hex_text(peek(0x80010000u, 2)), c.after) << hex_text(c.before);
        // A second pass must change nothing, neither the FF FF already written nor a pair that was
        // refused the first time.
        run_passes();
        EXPECT_EQ(hex_text(peek(0x80010000u, 2)), c.after) << hex_text(c.before) << ": once done, never again";
    }
}

TEST_F(TextXlateTest, VramPatchAppliesOnlyInsideTheUploadedRectangle) {
    std::string src, repl;
    for (int i = 0; i < 256; i++) {
        char t[16];
        // Pixels are given low byte first: pixel i is the bytes i, 10 in the source, read as
        // 0x1000 | i, and i, 7C in the replacement, read as 0x7C00 | i.
        std::snprintf(t, sizeof t, "%02x%02x", i & 0xFF, 0x10);
        src += t;
        std::snprintf(t, sizeof t, "%02x%02x", i & 0xFF, 0x7C);
        repl += t;
    }
    translation("main.toml", "[[vram_patch]]\nx = 512\ny = 0\nw = 16\nh = 16\nsrc_hex = \"" + src +
                                 "\"\nen_hex = \"" + repl + "\"\n");
    init();
    struct Case {
        const char *name;
        int x, y, w, h;
        bool source_present;
        bool applied;
    };
    // The patch covers x 512 to 527 and y 0 to 15. An upload has to contain all of it: starting at
    // x 520 misses eight columns, and a height of 15 misses the last row. Even then the pixels
    // must equal the source.
    const Case cases[] = {
        {"upload around it", 512, 0, 64, 64, true, true},
        {"upload starting right of it", 520, 0, 64, 64, true, false},
        {"upload exactly it", 512, 0, 16, 16, true, true},
        {"upload one pixel short", 512, 0, 16, 15, true, false},
        {"pixels differ", 512, 0, 64, 64, false, false},
    };
    for (const Case &c : cases) {
        // Rewrites the whole rectangle before each upload, which also undoes the patch of the case
        // before. Without the source, OR-ing in 1 alters the even pixels while odd ones keep their
        // value, so pixel 255 is 0x10FF either way and pixel 0 becomes 0x1001.
        for (int i = 0; i < 256; i++)
            gr_vram_write(512 + i % 16, i / 16, (u16)(0x1000 | i | (c.source_present ? 0 : 1)));
        text_xlate_vram_upload(c.x, c.y, c.w, c.h);
        EXPECT_EQ(gr_vram_read(512 + 15, 15), c.applied ? 0x7CFF : 0x10FF) << c.name;
        EXPECT_EQ(gr_vram_read(512, 0), c.applied ? 0x7C00 : c.source_present ? 0x1000 : 0x1001) << c.name;
    }
    // There is one patch but two matching uploads, so the counter counts applications. A VRAM
    // patch can apply again whenever its source pixels return.
    EXPECT_NE(report("stats").find("\"vram_applied\":2,"), std::string::npos) << report("stats");
}

TEST_F(TextXlateTest, PatchedLabelPassesTheTextImageGuard) {
    translation("main.toml", k_label + "addr = 2147549200\nsrc_hex = \"83418343\"\nen = \"AB\"\nwidth = 4\n");
    init();
    poke(0x80010010u, {0x83, 0x41, 0x83, 0x43});
    const TextImage image(ram_);
    // Covers 0x80010000 to 0x8001003F, which takes in both the label at offset 0x10 and the byte
    // changed at offset 0x30 further down.
    const PsxGameCodeRange code[] = {{0x80010000u, 0x40}};
    ASSERT_EQ(dirty_ram_text_native_ok_ranges(code, 1), 1);
    run_passes();
    EXPECT_EQ(hex_text(peek(0x80010010u, 4)), "60826182");
    // The image was copied while RAM still held 83418343, so this passes only if the patch also
    // updated the image.
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(code, 1), 1) << "the patched bytes were blessed";
    ram_[0x10030] ^= 1;  // a change nobody blessed
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(code, 1), 0);
}

TEST_F(TextXlateTest, LabelAcrossTheEndOfRamWrapsIntoTheMirror) {
    // At 0x801FFFFC: four bytes before the end of RAM, four after.
    translation("main.toml", k_label + "addr = 2149580796\nsrc_hex = \"8341834383458347\"\nen = \"ABCD\"\nwidth = 8\n");
    init();
    poke(0x801FFFFCu, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47});
    std::unique_ptr<u8[]> image(new u8[PSX_RAM_SIZE]);
    std::copy(ram_, ram_ + PSX_RAM_SIZE, image.get());
    // The image spans all of RAM, so both halves of the wrapped label fall inside it and each half
    // has to be blessed separately.
    dirty_ram_register_text_image(0, image.get(), PSX_RAM_SIZE);
    run_passes();
    EXPECT_EQ(hex_text(Bytes(ram_ + 0x1FFFFC, ram_ + 0x200000)), "60826182");
    EXPECT_EQ(hex_text(Bytes(ram_, ram_ + 4)), "62826382");
    EXPECT_EQ(hex_text(Bytes(image.get() + 0x1FFFFC, image.get() + 0x200000)), "60826182") << "blessed at the end";
    EXPECT_EQ(hex_text(Bytes(image.get(), image.get() + 4)), "62826382") << "and at the start";
}

// ---- the report -----------------------------------------------------------------

TEST_F(TextXlateTest, ReportOfEveryCommand) {
    translation("main.toml",
                "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Hi\"\n"
                "[[glyph_label]]\naddr = 2147549184\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 2\n"
                "[[vram_patch]]\nx = 1\ny = 2\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"ff7f\"\n");
    init();
    // The whole string is compared, so key order and spacing are fixed as well. The entry has no
    // ram_addr and therefore counts as a table entry but not as an in-place message.
    const std::string fresh =
        "{\"lang\":\"en\",\"apply\":true,\"capture\":true,\"table_entries\":1,\"distinct_captured\":0,\"calls\":0,"
        "\"hits\":0,\"glyph_labels\":1,\"glyph_patched\":0,\"glyph_pending\":1,\"vram_patches\":1,\"vram_applied\":0,"
        "\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}";
    EXPECT_EQ(report("stats"), fresh);
    EXPECT_EQ(report(nullptr), fresh) << "no command is stats";

    poke(0x80010100u, {0x82, 0xA0, 0x82, 0xA2, 0x00});  // translated
    poke(0x80010200u, {0x83, 0x41, 0x83, 0x43, 0xFF, 0xFF});  // not
    dispatch(0x80010100u);
    dispatch(0x80010200u);
    const std::string all = report("all");
    const u8 first[] = {0x82, 0xA0, 0x82, 0xA2};
    char hash[40];
    // The hash is taken over the four text bytes without the terminator and printed as 16 hex
    // digits. The result has 28 characters plus the NUL, which fits the buffer.
    std::snprintf(hash, sizeof hash, "[{\"hash\":\"%016llx\",", (unsigned long long)sj_record_hash(first, 4));
    EXPECT_EQ(all.find(hash), 0u) << all;
    // The search text ends in "},{" and the next one in "}]", which pins down the order: the
    // translated message first, the untranslated one last.
    EXPECT_NE(all.find("\"addr\":\"80010100\",\"pc\":\"80020000\",\"ra\":\"80012345\",\"len\":4,\"count\":1,"
                       "\"term\":\"nul\",\"xl\":true,\"hex\":\"82a082a2\"},{"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\"addr\":\"80010200\",\"pc\":\"80020000\",\"ra\":\"80012345\",\"len\":4,\"count\":1,"
                       "\"term\":\"ffff\",\"xl\":false,\"hex\":\"83418343\"}]"),
              std::string::npos)
        << all;
    const std::string todo = report("todo");
    EXPECT_EQ(todo.find("82a082a2"), std::string::npos) << todo;
    EXPECT_NE(todo.find("83418343"), std::string::npos) << todo;
    EXPECT_EQ(report(""), all) << "any other text lists everything";

    // No pass has run in this test, so the label is still unpatched.
    EXPECT_EQ(report("glyph"), "[{\"addr\":\"80010000\",\"width\":2,\"patched\":false,\"en\":\"A\"}]");
    // This command applies the patch itself, without an upload: the zero pixel at (1, 2) matches
    // the source and ff7f, low byte first, becomes 0x7FFF.
    EXPECT_EQ(report("vpatch"),
              "{\"applied_now\":1,\"patches\":[{\"x\":1,\"y\":2,\"w\":1,\"h\":1,\"applied\":1}]}")
        << "applied whatever the upload rectangle";
    EXPECT_EQ(gr_vram_read(1, 2), 0x7FFF);
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":1}");
    EXPECT_NE(report("all").find("\"xl\":true"), std::string::npos) << "the reload set the has-translation flags again";
    // Captured messages and their counters survive the reload; two dispatches gave two calls, of
    // which one had a translation.
    EXPECT_NE(report("stats").find("\"distinct_captured\":2,\"calls\":2,\"hits\":1,"), std::string::npos);
}

TEST_F(TextXlateTest, VpatchAppliesNothingWhileDisarmed) {
    translation("main.toml", "[[vram_patch]]\nx = 1\ny = 2\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"ff7f\"\n");
    init("jp");
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[]}") << "a passive language loads no patches";
    EXPECT_EQ(gr_vram_read(1, 2), 0);
    // Switching the language is enough to load the patches; no second init is needed.
    set_language("en");
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":1,\"y\":2,\"w\":1,\"h\":1,\"applied\":1}]}");
}

TEST_F(TextXlateTest, ReportsStayValidJsonWithinTheirBuffer) {
    // The language name contains a quote, a backslash, a control character and a tab. The keys in
    // the TOML below unescape to the same name, so its texts are selected. It has to be set before
    // init.
    setenv("PSX_LANG", "f\"r\\\x01\t", 1);
    translation("main.toml", R"([[entry]]
src_hex = "82a082a2"
"f\"r\\\u0001\t" = "Hi"
[[glyph_label]]
addr = 65536
src_hex = "8341"
"f\"r\\\u0001\t" = "say \"hi\" \\ \u0007 \n"
width = 2
)");
    init();
    // Forty different messages, 8 bytes apart with lead characters 8340 to 8367, make the lists
    // too long for the smaller buffers.
    for (u32 i = 0; i < 40; i++) {
        poke(0x80040000u + i * 8, {0x83, (u8)(0x40 + i), 0x83, 0x41, 0x00});
        dispatch(0x80040000u + i * 8);
    }
    EXPECT_NE(report("stats").find("\"lang\":\"f\\\"r\\\\\\u0001\\t\""), std::string::npos) << report("stats");
    EXPECT_NE(report("glyph").find("\"en\":\"say \\\"hi\\\" \\\\ \\u0007 \\n\""), std::string::npos)
        << report("glyph");
    for (const char *cmd : {"stats", "reload", "vpatch", "glyph", "todo", "all"}) {
        for (int size : {1, 2, 3, 10, 100, 200, 600, 1000, 5000, 1 << 20}) {
            // Eight extra '#' bytes follow the size that is passed on, so a write just past the
            // end shows up.
            std::string buf((size_t)size + 8, '#');
            const int n = text_xlate_debug_json(cmd, buf.data(), size);
            ASSERT_GE(n, 0) << cmd << " " << size;
            ASSERT_LT(n, size) << cmd << " " << size;
            EXPECT_EQ(buf[(size_t)n], '\0') << cmd << " " << size;
            EXPECT_EQ(buf[(size_t)size], '#') << cmd << " " << size << ": nothing past the buffer";
            const std::string text = buf.substr(0, (size_t)n);
            EXPECT_EQ(n, (int)std::strlen(buf.c_str()));
            // An empty list or object needs two characters and a NUL, so sizes 1 and 2 give an
            // empty string. From 3 on, a report that is too long must be shortened to something
            // that still parses.
            EXPECT_TRUE(size < 3 ? text.empty() : JsonCheck::valid(text)) << cmd << " " << size << ": " << text;
        }
    }
    char small[100];
    // A single record does not fit into 100 bytes, so the list comes back empty but closed.
    EXPECT_EQ(text_xlate_debug_json("all", small, sizeof small), 2);
    EXPECT_STREQ(small, "[]");
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", small, 0), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", small, -5), 0);
}
