// Shift-JIS records and transcoding: reading a string out of guest RAM, the
// record hash, capture worthiness, the three encoders with their control codes,
// and the hex texts of translation files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/text_xlate_codec.h"
#include "text_xlate_fixture.h"

namespace {

// Drives the codec with small byte tables and compares its output as hex text. Record tests place
// bytes in a zeroed 2 MB image of guest RAM and read them back through a guest address; the
// encoder, control-code and hex tests need no RAM. The byte order of sj_transcode is process-wide
// state, taken from PSX_XLATE_LE at the first call and then kept. For that reason both the
// variable and the kept value are cleared around every test.
class SjCodec : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_XLATE_LE");
        sj_reset_for_tests();
        ram_.assign(0x200000, 0);
    }
    // Cleared again here because a test may end with the variable set, and the kept byte order
    // would otherwise reach whatever test runs next in this process.
    void TearDown() override {
        unsetenv("PSX_XLATE_LE");
        sj_reset_for_tests();
    }
    // Masks each byte's address on its own, so a KSEG0 address such as 0x80010000 lands at index
    // 0x10000 and a run past the end of RAM wraps instead of leaving the vector.
    void put(u32 addr, const Bytes &b) {
        for (size_t i = 0; i < b.size(); i++) ram_[(addr + i) & SJ_RAM_MASK] = b[i];
    }
    std::vector<u8> ram_;
};

}  // namespace

TEST_F(SjCodec, RecordsEndAtZeroOrFfFfAndNeedEnoughText) {
    struct Case {
        const char *name;
        u32 addr;
        Bytes bytes;  // placed at addr (RAM is zero elsewhere)
        bool ok;
        u32 len;
        int term;
    };
    // Two ASCII characters are too few, while three, or two double-byte ones, are enough. Length
    // and text are counted apart: 41 0A 42 7F is four bytes but only two characters, so it fails,
    // and 41 0A 42 43 passes with length 4. In the last case the text ends at 0x807FFFFF; the next
    // address, 0x80800000, has bit 23 set, and the end is reported as a zero terminator.
    const Case cases[] = {
        {"two double-byte characters", 0x80010000u, {0x82, 0xA0, 0x82, 0xA2, 0x00}, true, 4, SJ_TERM_NUL},
        {"two characters only", 0x80010000u, {0x41, 0x42, 0x00}, false, 0, 0},
        {"three characters, FF FF", 0x80010000u, {0x41, 0x42, 0x43, 0xFF, 0xFF}, true, 3, SJ_TERM_FFFF},
        {"a single FF is copied", 0x80010000u, {0x41, 0xFF, 0x42, 0x43, 0x00}, true, 4, SJ_TERM_NUL},
        {"control bytes copied, not counted", 0x80010000u, {0x41, 0x0A, 0x42, 0x7F, 0x00}, false, 0, 0},
        {"control bytes between enough text", 0x80010000u, {0x41, 0x0A, 0x42, 0x43, 0x00}, true, 4, SJ_TERM_NUL},
        {"a lead without its trail is not counted", 0x80010000u, {0x41, 0x42, 0x82, 0x00}, false, 0, 0},
        {"first byte not text", 0x80010000u, {0x0A, 0x41, 0x42, 0x43, 0x00}, false, 0, 0},
        {"bit 23 set fails at once", 0x00800000u, {0x41, 0x42, 0x43, 0x00}, false, 0, 0},
        {"KUSEG mirror reads the same RAM", 0x00210000u, {0x41, 0x42, 0x43, 0x00}, true, 3, SJ_TERM_NUL},
        {"ends where the window ends", 0x807FFFFDu, {0x41, 0x42, 0x43}, true, 3, SJ_TERM_NUL},
    };
    for (const Case &c : cases) {
        std::fill(ram_.begin(), ram_.end(), 0);
        put(c.addr, c.bytes);
        u8 out[SJ_RECORD_MAX];
        u32 len = 0;
        int term = 0;
        u64 hash = 0;
        const bool ok = sj_read_record(ram_.data(), c.addr, out, &len, &term, &hash);
        EXPECT_EQ(ok, c.ok) << c.name;
        // Length, terminator and bytes are compared only for a record that was accepted; the zeros
        // in the failing rows are fillers.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(len, c.len) << c.name;
        EXPECT_EQ(term, c.term) << c.name;
        EXPECT_EQ(0, std::memcmp(out, c.bytes.data(), len)) << c.name;
        // The hash covers the copied bytes without the terminator.
        EXPECT_EQ(hash, sj_record_hash(c.bytes.data(), len)) << c.name << ": hashed in the same pass";
    }
}

TEST_F(SjCodec, RecordWithoutAnEndWithin512BytesFails) {
    struct Case {
        u32 text_bytes;
        bool ok;
    };
    // The terminator has to fall within the 512 bytes: 511 characters and a zero just fit, 512
    // characters leave no room for it.
    for (const Case &c : {Case{600, false}, Case{512, false}, Case{511, true}}) {
        std::fill(ram_.begin(), ram_.end(), 0);
        for (u32 i = 0; i < c.text_bytes; i++) ram_[0x10000 + i] = 0x41;
        u8 out[SJ_RECORD_MAX];
        u32 len = 0;
        int term = 0;
        EXPECT_EQ(sj_read_record(ram_.data(), 0x80010000u, out, &len, &term), c.ok) << c.text_bytes;
        if (c.ok) {
            EXPECT_EQ(len, c.text_bytes);
        }
    }
}

TEST_F(SjCodec, RecordHashUsesTheSystemsOwnBasis) {
    // An empty record hashes to the start value itself, and a null pointer is accepted with length
    // 0.
    EXPECT_EQ(sj_record_hash(nullptr, 0), 0x14650FB0739D0383ull);
    const u8 a = 0x61;
    // One FNV-1a step: XOR the byte in, then multiply by the 64-bit FNV prime, wrapping at 64
    // bits. Another start value would change the hash of every record.
    EXPECT_EQ(sj_record_hash(&a, 1), (0x14650FB0739D0383ull ^ 0x61) * 0x100000001B3ull);
}

TEST_F(SjCodec, CaptureWorthiness) {
    struct Case {
        const char *name;
        Bytes bytes;
        bool worthy;
    };
    // Two kana are needed, hiragana or katakana; one kana beside a kanji isn't enough. They don't
    // suffice when ASCII outweighs them: 83 41 83 43 passes alone and fails with five ASCII
    // letters behind it.
    const Case cases[] = {
        {"two hiragana, two kanji", {0x82, 0xA0, 0x82, 0xA2, 0x88, 0x9F, 0x88, 0xA0}, true},
        {"eight ASCII letters", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}, false},
        {"three bytes", {0x82, 0xA0, 0x82}, false},
        {"two katakana", {0x83, 0x41, 0x83, 0x43}, true},
        {"one kana only", {0x83, 0x41, 0x88, 0x9F}, false},
        {"symbols are not kana", {0x81, 0x40, 0x81, 0x41, 0x81, 0x42}, false},
        {"mostly ASCII", {0x83, 0x41, 0x83, 0x43, 0x41, 0x42, 0x43, 0x44, 0x45}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(sj_capture_worthy(c.bytes.data(), c.bytes.size()), c.worthy) << c.name;
}

TEST_F(SjCodec, EncodersMapCharactersAndOrderBytes) {
    struct Case {
        const char *name;
        std::string utf8;
        const char *transcode;  // lead byte first
        const char *message;    // trail byte first, controls in the game's codes
        const char *label;      // trail byte first, controls as spaces
    };
    // What can't be mapped becomes the full-width space 81 40. A decoded character gives one space
    // (U+00E9), but a four-byte sequence gives one for each of its bytes, so four, and a cut-short
    // one two.
    const Case cases[] = {
        {"Hi!", "Hi!", "826782898149", "678289824981", "678289824981"},
        {"A space B", "A B", "826081408261", "608240816182", "608240816182"},
        {"U+00E9", "\xC3\xA9", "8140", "4081", "4081"},
        {"four-byte character", "\xF0\x9F\x98\x80", "8140814081408140", "4081408140814081", "4081408140814081"},
        {"cut-short sequence", "\xE3\x81", "81408140", "40814081", "40814081"},
        {"full-width A", "\xEF\xBC\xA1", "8260", "6082", "6082"},
        {"digits and punctuation", "0:9_", "824f81468258815" "1", "4f824681588251" "81", "4f824681588251" "81"},
        {"unmapped ASCII", "#\\^`{|}~", "81408140814081408140814081408140", "40814081408140814081408140814081",
         "40814081408140814081408140814081"},
        {"line feed, form feed, return", "A\n\f\r", "82600a0c0d", "6082feff30fc10fc", "6082408140814081"},
        {"a tab is a space", "\t", "8140", "4081", "4081"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hex_text(sj_transcode(c.utf8)), c.transcode) << c.name;
        EXPECT_EQ(hex_text(sj_encode_message(c.utf8)), c.message) << c.name;
        // The longest label here takes 16 bytes, so the limit of 64 never cuts one.
        EXPECT_EQ(hex_text(sj_encode_label(c.utf8, 64)), c.label) << c.name;
    }
}

TEST_F(SjCodec, LittleEndianSwitchIsReadOnceAtFirstTranscode) {
    setenv("PSX_XLATE_LE", "1", 1);
    EXPECT_EQ(hex_text(sj_transcode("Hi!")), "678289824981");
    unsetenv("PSX_XLATE_LE");
    EXPECT_EQ(hex_text(sj_transcode("Hi!")), "678289824981") << "kept for the process";
    sj_reset_for_tests();
    // The value matters, not just its presence: "0" keeps the lead byte first.
    setenv("PSX_XLATE_LE", "0", 1);
    EXPECT_EQ(hex_text(sj_transcode("Hi!")), "826782898149");
    EXPECT_EQ(hex_text(sj_transcode("A\n")), "82600a") << "control bytes stay single either way";
}

TEST_F(SjCodec, LabelEncoderStopsBeforeTheCharacterThatWouldNotFit) {
    // The limit is in bytes and a pair is never split: 8 bytes hold four characters, 7 hold three
    // and leave one byte unused, 1 holds none.
    EXPECT_EQ(hex_text(sj_encode_label("ABCDE", 8)), "6082618262826382");
    EXPECT_EQ(hex_text(sj_encode_label("ABCDE", 7)), "608261826282");
    EXPECT_EQ(hex_text(sj_encode_label("ABCDE", 1)), "");
}

TEST_F(SjCodec, ControlCodeExpansion) {
    struct Case {
        Bytes in;
        bool ends_ffff;
        const char *out;
    };
    // Only the line feed depends on the record's end: it becomes FE FF where the record ends in FF
    // FF and is dropped otherwise, so the five bytes of the first case grow to six and those of
    // the second shrink to four. 0C and 0D expand the same way in both, and 0B is left alone.
    const Case cases[] = {
        {{0x82, 0x60, 0x0A, 0x82, 0x61}, true, "8260feff8261"},
        {{0x82, 0x60, 0x0A, 0x82, 0x61}, false, "82608261"},
        {{0x0C, 0x0D}, false, "30fc10fc"},
        {{0x0C, 0x0D}, true, "30fc10fc"},
        {{0x0A}, false, ""},
        {{0x81, 0x40, 0x0B}, false, "81400b"},
    };
    for (const Case &c : cases) {
        // Works on a copy because the expansion edits its argument in place, and the failure text
        // still needs the input.
        Bytes b = c.in;
        sj_expand_controls(b, c.ends_ffff);
        EXPECT_EQ(hex_text(b), c.out) << hex_text(c.in) << " ends_ffff=" << c.ends_ffff;
    }
}

TEST_F(SjCodec, HexTexts) {
    struct Case {
        const char *text;
        const char *bytes;
        std::vector<u16> halfwords;
    };
    // One bad digit empties the whole result, even after good pairs (82a08z). Halfwords take the
    // low byte first, so 34 12 becomes 0x1234.
    const Case cases[] = {
        {"82a082a2", "82a082a2", {0xA082, 0xA282}},
        {"82A082A2", "82a082a2", {0xA082, 0xA282}},
        {"82a0 82a2", "", {}},
        {"82a082a", "82a082", {}},  // a lone last digit is ignored; three bytes make no halfwords
        {"82a08z", "", {}},
        {"0x82", "", {}},
        {"", "", {}},
        {"3412", "3412", {0x1234}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hex_text(hex_to_bytes(c.text)), c.bytes) << c.text;
        EXPECT_EQ(hex_to_halfwords(c.text), c.halfwords) << c.text;
    }
}
