// The shard contract: library names, manifests line by line and as a whole,
// the structural test, the residency marker and the delay-slot rule over RAM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "overlay/overlay_path_canon.h"
#include "overlay/overlay_shard.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

using namespace shard_test;

// A name is two or three fields of eight hex digits joined by underscores, then ".so". The
// two-field form is accepted but not full, so the parser and overlay_shard_name_is_full have to be
// asked separately. Region and crc come from the first two fields.
TEST(ShardNames, TheTwoFormsAndWhatTheScanTakes) {
    struct Case {
        const char *name;
        int accepted;
        int full;
        u32 region, crc;
    };
    // Field widths count, not just the total: "0001000_1A2B3C4D_000000001.so" has seven and nine
    // digits at its ends, which makes it as long as a full name, and it is still refused. Hex
    // digits may be in either case, while the suffix may not.
    const Case cases[] = {
        {"00010000_1A2B3C4D_00000001.so", 1, 1, 0x00010000u, 0x1A2B3C4Du},
        {"0001abcd_1a2b3c4d_deadBEEF.so", 1, 1, 0x0001ABCDu, 0x1A2B3C4Du},
        {"00010000_1A2B3C4D.so", 1, 0, 0x00010000u, 0x1A2B3C4Du},
        {"00010000_1A2B3C4D_0000000G.so", 0, 0, 0, 0},  // non-hex in the third field
        {"00010000_1A2B3C4D_00000001.SO", 0, 0, 0, 0},  // the suffix is compared exactly
        {"00010000_1A2B3C4D_00000001.dll", 0, 0, 0, 0},
        {"00010000-1A2B3C4D_00000001.so", 0, 0, 0, 0},
        {"00010000_1A2B3C4D-00000001.so", 0, 0, 0, 0},
        {"0001000_1A2B3C4D_000000001.so", 0, 0, 0, 0},
        {"00010000_1A2B3C4D_00000001.so.1", 0, 0, 0, 0},
        {"x0010000_1A2B3C4D.so", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Both outputs start at a value no case expects, so a parser that accepts a name without
        // writing them fails below. What a refused name leaves in them is not checked.
        u32 region = 0xFFFFFFFFu, crc = 0xFFFFFFFFu;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &crc), c.accepted) << c.name;
        EXPECT_EQ(overlay_shard_name_is_full(c.name), c.full) << c.name;
        if (c.accepted) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(crc, c.crc) << c.name;
        }
    }
    // Both output pointers may be null, for a caller that wants just the verdict.
    EXPECT_EQ(psx_overlay_cache_name_parse("00010000_1A2B3C4D.so", nullptr, nullptr), 1);
    EXPECT_EQ(overlay_codegen_dir_name(), "cg6_8545e3a3");
    EXPECT_EQ(overlay_abi_marker_name(), ".abi_00000010.ok");
    EXPECT_EQ(overlay_shard_export_address("func_8001ABCD"), 0x8001ABCDu);
    EXPECT_EQ(overlay_shard_export_address("func_8001abcd"), 0x8001ABCDu);
    // Zero is the answer for "no address". The digits must be exactly eight: seven, nine or a
    // non-hex one give zero, as does a prefix other than func_.
    for (const char *other : {"func_8001ABC", "func_8001ABCDE", "func_8001ABCG", "fn___8001ABCD", "overlay_abi"})
        EXPECT_EQ(overlay_shard_export_address(other), 0u) << other;
    EXPECT_EQ(overlay_shard_sibling("/c/00010000_1A2B3C4D_00000001.so", ".ranges"),
              "/c/00010000_1A2B3C4D_00000001.ranges");
}

TEST(ShardManifest, LinesAndWholeManifests) {
    // A line may hold 128 characters, not counting its newline. This is "#" and 127 more, right at
    // the limit; the case that appends one "x" makes 129 and loses the whole manifest.
    const std::string comment128 = "#" + std::string(127, 'x');
    struct Case {
        const char *what;
        std::string text;
        int valid;
        size_t entries;
        u32 first_entry;
        int pair;  // has_pair
        u64 pair_value;
        // 0 means no provenance line, 1 hosted, 2 orphan, and -1 a line that is malformed or
        // repeated. Even -1 leaves the manifest valid, so a caller that cares must test this field
        // itself.
        int provenance;
    };
    // Addresses are folded to KSEG0 before they are compared, so 00012340 after 80012340 is a
    // duplicate entry. A range must end inside the 2 MiB of RAM: 801FFF00 + 200 is 80200100, past
    // the end at 80200000. An R line before the first F line is ignored, which is why its zero
    // length does no harm there, although the same length after an F line is an error.
    const Case cases[] = {
        {"one function, one range", "F 80012340 1234ABCD\nR 80012000 400\n", 1, 1, 0x80012340u, 0, 0, 0},
        {"zero range length", "F 80012340 1234ABCD\nR 80012000 0\n", 0, 0, 0, 0, 0, 0},
        {"address without the KSEG0 bit", "F 00012340 1\nR 80012000 400\n", 1, 1, 0x80012340u, 0, 0, 0},
        {"KSEG1 address folded", "F A0012340 1\nR 80012000 400\n", 1, 1, 0x80012340u, 0, 0, 0},
        {"CRLF lines, blanks and lower case", "\tf 1\r\nF\t80012340  abcd \r\n  R 80012000\t400\r\n", 1, 1, 0x80012340u,
         0, 0, 0},
        {"entry outside its ranges", "F 80013000 1\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"entry twice", "F 80012340 1\nR 80012000 400\nF 00012340 2\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"17 digits in P", "P 11223344556677889\nF 80012340 1\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"two P records", "P 1\nP 1\nF 80012340 1\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"P then a comment", "P 1122334455667788\n# built by hand\nF 80012340 1\nR 80012000 400\n", 1, 1, 0x80012340u,
         1, 0x1122334455667788ull, 0},
        {"hosted provenance", "# tolvane overlay provenance hosted-v1\nF 80012340 1\nR 80012000 400\n", 1, 1,
         0x80012340u, 0, 0, 1},
        {"orphan provenance, CRLF", "# tolvane overlay provenance orphan-v1\r\nF 80012340 1\nR 80012000 400\n", 1, 1,
         0x80012340u, 0, 0, 2},
        {"text after hosted-v1", "# tolvane overlay provenance hosted-v1 \nF 80012340 1\nR 80012000 400\n", 1, 1,
         0x80012340u, 0, 0, -1},
        {"two provenance lines",
         "# tolvane overlay provenance hosted-v1\n# tolvane overlay provenance hosted-v1\nF 80012340 1\nR 80012000 "
         "400\n",
         1, 1, 0x80012340u, 0, 0, -1},
        {"a word beginning with F is a comment", "Foo 1 2\nF 80012340 1\nR 80012000 400\n", 1, 1, 0x80012340u, 0, 0, 0},
        {"a lone F", "F\nF 80012340 1\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"a nine-digit address", "F 080012340 1\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"text after the fields", "F 80012340 1 x\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"a digit run ended by a letter", "F 80012340 1g\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"a range before any function", "R 1 0\nF 80012340 1\nR 80012000 400\n", 1, 1, 0x80012340u, 0, 0, 0},
        {"128 characters", comment128 + "\nF 80012340 1\nR 80012000 400\n", 1, 1, 0x80012340u, 0, 0, 0},
        {"129 characters", comment128 + "x\nF 80012340 1\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"byte 0x80 in a comment", "# caf\x80\nF 80012340 1\nR 80012000 400\n", 0, 0, 0, 0, 0, 0},
        {"no function", "# nothing\nP 1\n", 0, 0, 0, 0, 0, 0},
        {"range beyond RAM", "F 801FFF00 1\nR 801FFF00 200\n", 0, 0, 0, 0, 0, 0},
        {"range above 2 MiB", "F 80200000 1\nR 80200000 4\n", 0, 0, 0, 0, 0, 0},
        {"last entry not word aligned", "F 80012340 1\nR 80012002 400\n", 0, 0, 0, 0, 0, 0},
        {"no trailing newline", "F 80012340 1\nR 80012000 400", 1, 1, 0x80012340u, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ShardManifest m;
        std::string err;
        // Parsing is all or nothing: a refused text must leave no entries, even if its first
        // function was well formed, and must give a reason. The assertion on the size also
        // protects the read of entries[0] further down.
        EXPECT_EQ(overlay_manifest_parse(c.text.data(), c.text.size(), &m, &err), c.valid) << c.what << ": " << err;
        ASSERT_EQ(m.entries.size(), c.entries) << c.what;
        if (!c.valid) {
            EXPECT_FALSE(err.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(m.entries[0].entry, c.first_entry) << c.what;
        EXPECT_EQ(m.has_pair, c.pair) << c.what;
        EXPECT_EQ(m.pair, c.pair_value) << c.what;
        EXPECT_EQ(m.provenance, c.provenance) << c.what;
    }

    ShardManifest m;
    const std::string one = "F 80012340 1234ABCD\nR 80012000 400\n";
    // The error string is optional and is left out here. This pass checks the fields the table
    // does not cover: the checksum, the present flag and the range as stored.
    ASSERT_EQ(overlay_manifest_parse(one.data(), one.size(), &m), 1);
    EXPECT_EQ(m.entries[0].crc, 0x1234ABCDu);
    EXPECT_EQ(m.entries[0].present, 1u);
    EXPECT_EQ(m.entries[0].range_count, 1);
    EXPECT_EQ(m.entries[0].range_start[0], 0x80012000u);
    EXPECT_EQ(m.entries[0].range_len[0], 0x400u);

    // The length is given explicitly because a string built from the literal alone would stop at
    // the NUL. The two lines take 13 and 15 bytes and the tail "#", NUL, newline takes 3, which
    // makes 31.
    const std::string nul("F 80012340 1\nR 80012000 400\n#\0\n", 31);
    EXPECT_EQ(overlay_manifest_parse(nul.data(), nul.size(), &m), 0) << "an embedded NUL";
}

TEST(ShardManifest, SixteenRangesAndNotSeventeen) {
    // The sixteen ranges are 0x10 bytes long and start 0x20 apart, so none overlap, and the first
    // holds the entry. The seventeenth, at 80013000, is also well formed and clear of the others,
    // so its refusal can come only from the count.
    std::string text = "F 80012000 1\n";
    for (int i = 0; i < 16; i++) {
        char line[32];
        std::snprintf(line, sizeof line, "R %08X 10\n", 0x80012000u + 0x20u * (u32)i);
        text += line;
    }
    ShardManifest m;
    ASSERT_EQ(overlay_manifest_parse(text.data(), text.size(), &m), 1);
    EXPECT_EQ(m.entries[0].range_count, 16);
    text += "R 80013000 10\n";
    EXPECT_EQ(overlay_manifest_parse(text.data(), text.size(), &m), 0);
}

TEST(ShardManifest, StructuralTest) {
    // Builds an entry directly, without the parser, so that shapes the parser would fold or refuse
    // can reach the structural test. The ranges are stored with no bound check; the cases pass two
    // at most.
    auto entry = [](u32 address, std::initializer_list<std::pair<u32, u32>> ranges) {
        ShardManifestEntry e{};
        e.entry = address;
        e.present = 1;
        for (auto [s, l] : ranges) {
            e.range_start[e.range_count] = s;
            e.range_len[e.range_count] = l;
            e.range_count++;
        }
        return e;
    };
    struct Case {
        const char *what;
        ShardManifestEntry e;
        int valid;
    };
    // Valid in all other respects, so the cleared present flag alone must cause the refusal.
    ShardManifestEntry absent = entry(0x80012000u, {{0x80012000u, 0x40}});
    absent.present = 0;
    // Nothing is folded here, unlike in the parser: KSEG1 and physical addresses are refused. The
    // whole entry word must fit, so with a range of 80012000 to 80012040 the last good entry is
    // 8001203C. A second range starting at 8001203C shares that last word and overlaps, while one
    // starting at 80012040 only touches and is allowed.
    const Case cases[] = {
        {"plain", entry(0x80012000u, {{0x80012000u, 0x40}}), 1},
        {"entry word at the end", entry(0x8001203Cu, {{0x80012000u, 0x40}}), 1},
        {"entry word past the end", entry(0x80012040u, {{0x80012000u, 0x40}}), 0},
        {"second range holds the entry", entry(0x80013000u, {{0x80012000u, 0x40}, {0x80013000u, 8}}), 1},
        {"absent", absent, 0},
        {"no range", entry(0x80012000u, {}), 0},
        {"unaligned entry", entry(0x80012002u, {{0x80012000u, 0x40}}), 0},
        {"entry in KSEG1", entry(0xA0012000u, {{0x80012000u, 0x40}}), 0},
        {"range in physical form", entry(0x80012000u, {{0x00012000u, 0x40}}), 0},
        {"unaligned length", entry(0x80012000u, {{0x80012000u, 0x42}}), 0},
        {"length 0", entry(0x80012000u, {{0x80012000u, 0}}), 0},
        {"past the end of RAM", entry(0x801FFFF0u, {{0x801FFFF0u, 0x20}}), 0},
        {"overlapping ranges", entry(0x80012000u, {{0x80012000u, 0x40}, {0x8001203Cu, 8}}), 0},
        {"touching ranges", entry(0x80012000u, {{0x80012000u, 0x40}, {0x80012040u, 8}}), 1},
    };
    for (const Case &c : cases) EXPECT_EQ(man_structurally_valid(c.e), c.valid) << c.what;
}

TEST(ShardMarker, ResidencyTextInTheFirst255Bytes) {
    const fs::path dir = test_scratch_dir();
    struct Case {
        const char *what;
        std::string text;
        int resident;
    };
    const std::string text = "tolvane bios resident shard v1";
    // The text is 30 characters long. After 225 spaces it ends at byte 255 and is found; after 226
    // its last character is byte 256, outside the part examined, so the marker does not count.
    const Case cases[] = {
        {"alone", text, 1},
        {"after other text", "built 2024\n" + text + "\n", 1},
        {"ending at byte 255", std::string(255 - text.size(), ' ') + text, 1},
        {"ending at byte 256", std::string(256 - text.size(), ' ') + text, 0},
        {"another version", "tolvane bios resident shard v2", 0},
    };
    for (const Case &c : cases) {
        write_file(dir / "m.resident", c.text);
        EXPECT_EQ(overlay_resident_marker_present((dir / "m.resident").string()), c.resident) << c.what;
    }
    // A marker file that does not exist means not resident, rather than an error.
    EXPECT_EQ(overlay_resident_marker_present((dir / "none.resident").string()), 0);
}

// Words placed at 0x10000; one range over them unless a case gives two.
TEST(ShardRanges, DelaySlotRule) {
    const u32 NOP = 0, JR_RA = 0x03E00008u, ADDIU = 0x25080001u, BEQ = 0x10000003u, BEQL = 0x50000003u;
    const u32 J = 0x08004000u, BLTZ = 0x04000003u, BLTZAL = 0x04100003u, REGIMM_RT2 = 0x04020003u;
    const u32 BC2F = 0x49000003u, JALR = 0x0040F809u, LWC2 = 0xC8000000u;
    struct Case {
        const char *what;
        std::vector<u32> words;
        u32 first_len;  // bytes of the first range; the rest (if any) is a second range after a gap word
        int ok;
    };
    // A jump or branch needs the following word inside the ranges, and that word may not itself be
    // a jump or branch. Some words are refused even with a NOP behind them: branch-likely, the
    // coprocessor branch and REGIMM with rt 2. {ADDIU, J} over 8 bytes fails because the slot of J
    // would be at 0x10008, one word past the range.
    const Case cases[] = {
        {"plain code", {ADDIU, ADDIU, JR_RA, NOP}, 16, 1},
        {"branch with its slot", {BEQ, NOP, JR_RA, NOP}, 16, 1},
        {"jump as the last word", {ADDIU, J}, 8, 0},
        {"jump in a delay slot", {JR_RA, J, NOP}, 12, 0},
        {"branch in a delay slot", {BEQ, BLTZ, NOP}, 12, 0},
        {"JALR in a delay slot", {BEQ, JALR, NOP}, 12, 0},
        {"branch-likely", {BEQL, NOP}, 8, 0},
        {"coprocessor branch", {BC2F, NOP}, 8, 0},
        {"REGIMM with rt 2", {REGIMM_RT2, NOP}, 8, 0},
        {"BLTZAL with its slot", {BLTZAL, NOP}, 8, 1},
        {"opcode 50 is not examined", {LWC2, JR_RA, NOP}, 12, 1},
    };
    test_machine_reset();
    u8 *ram = memory_get_ram_ptr();
    for (const Case &c : cases) {
        // Clears away the previous case's words, so a shorter case is not followed by leftovers
        // that could pass for a delay slot.
        std::memset(ram + 0x10000, 0xFF, 0x100);
        std::memcpy(ram + 0x10000, c.words.data(), c.words.size() * 4);
        const u32 start[1] = {0x80010000u};
        const u32 len[1] = {c.first_len};
        EXPECT_EQ(ranges_delay_slots_hashed(start, len, 1), c.ok) << c.what;
    }
    // A delay slot held by a second range counts; one outside every range does not.
    std::memset(ram + 0x10000, 0, 0x100);
    const u32 words[] = {ADDIU, JR_RA};
    std::memcpy(ram + 0x10000, words, sizeof words);
    // JR_RA sits at 0x10004, so its slot is the zero word, a NOP, at 0x10008. The first range
    // stops just before it and the second holds just that word. Passing a count of 1 hides the
    // second range and turns the same code into a failure.
    const u32 starts[2] = {0x10000u, 0x10008u}, lens[2] = {8, 4};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 2), 1);
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 1), 0);
    const u32 bad_len[1] = {6};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, bad_len, 1), 0) << "ranges must be whole words";

    // The two ranges are adjacent, so running the checksum on from one to the next must equal a
    // single pass over 12 bytes. One start is in KSEG0 form and the other physical, and both must
    // reach the same RAM.
    const u32 crc_start[2] = {0x80010000u, 0x10008u}, crc_len[2] = {8, 4};
    EXPECT_EQ(overlay_ranges_crc(crc_start, crc_len, 2), crc32_compute(ram + 0x10000, 12));
}

TEST(ShardPaths, StrictlyUnderTheRoot) {
    // Root and path below one absolute base (the test's scratch folder); the
    // last case is relative to the working directory.
    struct Case {
        const char *root, *path;
        int under;
        bool absolute;
    };
    // The root itself is not under the root, with or without a trailing slash. A shared prefix is
    // not enough either: "/cachex" begins with "/cache" but is a different folder. Letter case
    // matters, and extra slashes after the root do not.
    const Case cases[] = {
        {"/cache", "/cache/a.so", 1, true},   {"/cache/", "/cache/a.so", 1, true}, {"/cache//", "/cache/g/a.so", 1, true},
        {"/cache", "/cache", 0, true},        {"/cache", "/cache/", 0, true},      {"/cache", "/cachex/a.so", 0, true},
        {"/cache", "/Cache/a.so", 0, true},   {"/cache", "/a.so", 0, true},       {"cache", "cache/a.so", 0, false},
    };
    const std::string base = test_scratch_dir();
    for (const Case &c : cases) {
        const std::string root = (c.absolute ? base : "") + c.root, path = (c.absolute ? base : "") + c.path;
        EXPECT_EQ(overlay_path_strictly_under(root.c_str(), path.c_str()), c.under) << path;
    }

    const fs::path dir = test_scratch_dir();
    write_file(dir / "f", "x");
    fs::create_directories(dir / "d");
    fs::create_symlink(dir / "f", dir / "d" / "link");
    char out[4096], tiny[4];
    // The path passes through ".." and ends in a symbolic link, and both must be resolved to reach
    // f. The expected value is also made canonical, since the scratch folder's own path may
    // contain links.
    ASSERT_EQ(overlay_path_canonicalize((dir / "d" / ".." / "d" / "link").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), fs::canonical(dir / "f").string());
    // A result that does not fit in the buffer is a failure, not a shortened path, which could
    // name something else.
    EXPECT_EQ(overlay_path_canonicalize((dir / "f").c_str(), tiny, sizeof tiny), 0);
    EXPECT_EQ(overlay_path_canonicalize((dir / "none").c_str(), out, sizeof out), 0);
    // Opening the link follows it, so the descriptor refers to f and the handle form must report
    // f's path, not the link's.
    const int fd = open((dir / "d" / "link").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(overlay_path_canonicalize_handle(fd, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), fs::canonical(dir / "f").string());
    close(fd);
}
