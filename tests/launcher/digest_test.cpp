// Digests against the published check values (and, where installed, the system's
// sha1sum and sha256sum around the padding boundaries), the IPS patcher on small
// hand-made patches, and the blank memory card written to disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/crc32.h"
#include "devices/memcard.h"
#include "launcher/launcher_digest.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;

namespace {

// Checks the launcher's hashing, patching and blank-card code against answers that come from
// elsewhere. The small helpers turn digests into lowercase hex and strings into byte vectors, so
// the tests can compare whole values and print readable failures. The digest tests use fixed
// values first and then external programs run over scratch files. The patch test builds its
// patches from record-making lambdas and checks the result, the output pointer and the length
// together. The card test compares a written file with an image formatted in memory.
std::string hex(const u8 *d, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    // The high half of the byte comes first, so 0xA9 becomes "a9".
    for (size_t i = 0; i < n; i++) s += k[d[i] >> 4], s += k[d[i] & 15];
    return s;
}

std::string sha256_hex(const std::string &m) {
    u8 d[32];
    mirelui_sha256_compute(reinterpret_cast<const u8 *>(m.data()), m.size(), d);
    return hex(d, 32);
}

// Goes through the launcher's own hex formatter and compares it with hex(), so a formatting error
// shows up apart from a wrong digest. A mismatch marks the calling test as failed but still
// returns the text.
std::string sha1_hex(const std::string &m) {
    u8 d[20];
    // 20 bytes give 40 digits, plus the terminating zero.
    char text[41];
    mirelui_sha1_compute(reinterpret_cast<const u8 *>(m.data()), m.size(), d);
    mirelui_sha1_hex(d, text);
    EXPECT_EQ(std::string(text), hex(d, 20));
    return text;
}

// Built from the string's length, so no terminating zero ends up in a patch.
std::vector<u8> bytes(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

}  // namespace

TEST(LauncherDigest, CheckValues) {
    const std::string nine = "123456789";
    EXPECT_EQ(mirelui_crc32_compute(reinterpret_cast<const u8 *>(nine.data()), nine.size()), 0xCBF43926u);
    // Null data is allowed when the length is 0.
    EXPECT_EQ(mirelui_crc32_compute(nullptr, 0), 0u);

    struct Case {
        std::string message;
        const char *sha1, *sha256;
    };
    // The third message is 56 bytes long, the shortest length whose padding needs a second 64-byte
    // block, and the million bytes run through many blocks.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sha1_hex(c.message), c.sha1) << c.message.size() << " bytes";
        EXPECT_EQ(sha256_hex(c.message), c.sha256) << c.message.size() << " bytes";
    }
}

TEST(LauncherDigest, MatchesTheSystemToolsAroundPaddingBoundaries) {
    // The shell's exit status is 0 only if both tools are found, otherwise the test is skipped
    // rather than failed.
    if (std::system("command -v sha1sum >/dev/null 2>&1 && command -v sha256sum >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sha1sum or sha256sum not installed";
    const std::string dir = test_scratch_dir();
    // Padding adds at least 9 bytes, a marker and an 8-byte length. 55 + 9 = 64 just fills one
    // block while 56 spills into a second, and 119 and 120 do the same one block later.
    const size_t lengths[] = {1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    std::vector<std::string> files;
    for (size_t len : lengths) {
        std::string m(len, '\0');
        // The length is mixed in, so files of different lengths also differ in their first bytes:
        // 55 starts with 55, 56 with 56.
        for (size_t i = 0; i < len; i++) m[i] = (char)(i * 31 + len);
        files.push_back(dir + "/m" + std::to_string(len));
        write_text(files.back(), m);
        const u32 crc = mirelui_crc32_compute(reinterpret_cast<const u8 *>(m.data()), m.size());
        // Two separate CRC routines, the launcher's and the devices' one, must agree.
        EXPECT_EQ(crc, crc32_compute(reinterpret_cast<const u8 *>(m.data()), m.size())) << len;
    }
    for (const char *tool : {"sha1sum", "sha256sum"}) {
        std::vector<std::string> argv = {tool};
        // The tools print one line per file in argument order, which is what lets line i be
        // matched with files[i] and lengths[i] below.
        argv.insert(argv.end(), files.begin(), files.end());
        std::string out;
        ASSERT_EQ(run_program(argv, &out), 0) << out;
        std::istringstream lines(out);
        for (size_t i = 0; i < files.size(); i++) {
            std::string digest, name;
            // The name is read just to reach the next digest. Reading stops at white space, so the
            // scratch path must not contain any.
            lines >> digest >> name;
            // Hashes the bytes read back from disk, the same ones the tool saw.
            std::ifstream f(files[i], std::ios::binary);
            const std::string m((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const std::string ours = std::string(tool) == "sha1sum" ? sha1_hex(m) : sha256_hex(m);
            EXPECT_EQ(ours, digest) << tool << " of " << lengths[i] << " bytes";
        }
    }
}

TEST(LauncherIps, Patches) {
    struct Case {
        const char *name;
        std::vector<u8> source;
        std::vector<u8> patch;
        int ok;
        std::vector<u8> output;
    };
    // An ordinary record is a 3-byte offset, a 2-byte size, both high byte first, then the data.
    // rec(0x100, {9, 8, 7}) gives 00 01 00 00 03 09 08 07. The data must not be empty, because
    // size 0 marks a run-length record.
    auto rec = [](u32 offset, std::vector<u8> data) {
        std::vector<u8> r = {(u8)(offset >> 16), (u8)(offset >> 8), (u8)offset, (u8)(data.size() >> 8),
                             (u8)data.size()};
        r.insert(r.end(), data.begin(), data.end());
        return r;
    };
    // Size 0 is followed by a 2-byte count and the fill byte, so rle(1, 3, 0xEE) gives 00 00 01 00
    // 00 00 03 EE.
    auto rle = [](u32 offset, u16 count, u8 fill) {
        return std::vector<u8>{(u8)(offset >> 16), (u8)(offset >> 8), (u8)offset, 0, 0, (u8)(count >> 8), (u8)count,
                               fill};
    };
    auto join = [](std::initializer_list<std::vector<u8>> parts) {
        std::vector<u8> v;
        for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    const std::vector<u8> src = {1, 2, 3, 4, 5, 6, 7, 8};
    // The gap between the end of the source and the record's offset is expected to be zeros: 256
    // of them, then the three data bytes.
    std::vector<u8> at_0x100(0x100, 0);
    at_0x100.insert(at_0x100.end(), {9, 8, 7});
    std::vector<u8> rle_extends = src;
    rle_extends.resize(0x20, 0);
    // The refused rows each stop at a different point of the format. In "record cut short after a
    // valid one" the last header promises 9 bytes and 2 follow, so even the good record before it
    // must not be delivered.
    const Case cases[] = {
        {"PATCH then EOF", src, bytes("PATCHEOF"), 1, src},
        {"record into an empty source", {}, join({bytes("PATCH"), rec(0x100, {9, 8, 7}), bytes("EOF")}), 1, at_0x100},
        {"record inside keeps the length", src, join({bytes("PATCH"), rec(2, {0xAA, 0xBB}), bytes("EOF")}), 1,
         {1, 2, 0xAA, 0xBB, 5, 6, 7, 8}},
        {"record across the end", src, join({bytes("PATCH"), rec(6, {0xAA, 0xBB, 0xCC}), bytes("EOF")}), 1,
         {1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 0xCC}},
        {"run-length fill", src, join({bytes("PATCH"), rle(1, 3, 0xEE), bytes("EOF")}), 1,
         {1, 0xEE, 0xEE, 0xEE, 5, 6, 7, 8}},
        {"run of 0 beyond the end extends with zeros", src, join({bytes("PATCH"), rle(0x20, 0, 0xEE), bytes("EOF")}),
         1, rle_extends},
        // A patch cut short after a whole record is still cut short: refused whole.
        {"no EOF after a complete record", src, join({bytes("PATCH"), rec(0, {0x77})}), 0, {}},
        {"no EOF after a run-length record", src, join({bytes("PATCH"), rle(1, 3, 0xEE)}), 0, {}},
        {"EOF cut to two bytes", src, join({bytes("PATCH"), rec(0, {0x77}), bytes("EO")}), 0, {}},
        {"record cut short after a valid one", src,
         join({bytes("PATCH"), rec(0, {0x77}), std::vector<u8>{0, 0, 1, 0, 9, 1, 2}}), 0, {}},
        {"run-length cut short", src, join({bytes("PATCH"), std::vector<u8>{0, 0, 1, 0, 0, 1}}), 0, {}},
        {"record header cut short", src, join({bytes("PATCH"), std::vector<u8>{0, 0, 1, 0}}), 0, {}},
        {"seven bytes", src, bytes("PATCHEO"), 0, {}},
        {"bad header", src, bytes("PATCXEOF"), 0, {}},
    };
    for (const Case &c : cases) {
        // A marker address that is compared but never read, so any write to the outputs on failure
        // is noticed.
        u8 *out = reinterpret_cast<u8 *>(0x1);
        size_t out_len = 12345;
        // An empty source is passed as null with length 0, which must work as a patch base.
        const int ok = ips_apply(c.source.empty() ? nullptr : c.source.data(), c.source.size(), c.patch.data(),
                                 c.patch.size(), &out, &out_len);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) {
            EXPECT_EQ(out, reinterpret_cast<u8 *>(0x1)) << c.name << ": outputs untouched";
            EXPECT_EQ(out_len, 12345u) << c.name;
            // Must skip the free below, since out still holds the marker and not an allocation.
            continue;
        }
        EXPECT_EQ(std::vector<u8>(out, out + out_len), c.output) << c.name;
        EXPECT_NE(out, c.source.data()) << c.name << ": a new buffer";
        // On success the caller owns the buffer and releases it with free.
        std::free(out);
    }

    // The highest reachable end (24-bit offset + 16-bit run) grows the buffer by
    // doubling from a small source.
    const std::vector<u8> far = join({bytes("PATCH"), rle(0xFFFFFF, 0xFFFF, 0x5A), bytes("EOF")});
    u8 *out = nullptr;
    size_t out_len = 0;
    ASSERT_EQ(ips_apply(src.data(), src.size(), far.data(), far.size(), &out, &out_len), 1);
    // 16777215 + 65535 = 16842750 bytes.
    ASSERT_EQ(out_len, 0xFFFFFFu + 0xFFFFu);
    // The next checks sit on both sides of each border: last source byte, first and last zero of
    // the gap, first and last byte of the run.
    EXPECT_EQ(out[7], 8);
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(out[0xFFFFFE], 0);
    EXPECT_EQ(out[0xFFFFFF], 0x5A);
    EXPECT_EQ(out[out_len - 1], 0x5A);
    std::free(out);
    EXPECT_EQ(ips_apply(nullptr, 4, far.data(), far.size(), &out, &out_len), 0) << "no source bytes for a length";
    EXPECT_EQ(ips_apply(src.data(), src.size(), nullptr, 0, &out, &out_len), 0);
}

TEST(LauncherBlankCard, ImageOnDiskAndFailedWrites) {
    const std::string dir = test_scratch_dir();
    // The expected image comes from the formatter the runtime uses, so the two cannot disagree
    // about a blank card.
    std::vector<u8> expected(MEMCARD_SIZE);
    memcard_format(expected.data());

    const std::string path = dir + "/new.mcd";
    ASSERT_EQ(mirelui_memcard_format_file(path.c_str()), 0);
    std::ifstream f(path, std::ios::binary);
    const std::vector<u8> written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected) << "byte for byte the runtime's blank card";

    EXPECT_EQ(mirelui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(mirelui_memcard_format_file(""), -1);
    // Missing directories are not created, the call fails instead.
    EXPECT_EQ(mirelui_memcard_format_file((dir + "/no/such/dir/card.mcd").c_str()), -1);

    // A name long enough that no temporary file can be made beside it: the write
    // fails and the card already there keeps its bytes.
    const std::string old_card = dir + "/" + std::string(250, 'c');
    // 250 characters still fit the usual 255-byte limit on a file name, so this plain write works,
    // while a longer temporary name does not.
    write_text(old_card, "old card");
    EXPECT_EQ(mirelui_memcard_format_file(old_card.c_str()), -1);
    std::ifstream g(old_card, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>()), "old card");
}
