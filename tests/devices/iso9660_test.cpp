// ISO 9660 file system of the disc reader: listings and file reads checked against
// images written by genisoimage (an independent writer), path lookup rules, and
// hand-made directory records that no writer produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devices/iso_reader.h"
#include "support/disc_fixture.h"

namespace {

// The i / 251 term breaks the 256-byte period that i * 131 has on its own: with seed 0, byte 0 is
// 0 and byte 256 is 1. Data taken from the wrong offset or sector therefore fails the comparison.
std::vector<u8> pattern(size_t size, u8 seed) {
    std::vector<u8> v(size);
    for (size_t i = 0; i < size; i++) v[i] = (u8)((i * 131 + seed * 17 + i / 251) & 0xFF);
    return v;
}

// A host tree, its image made by genisoimage, and the same image wrapped into raw
// Mode 2 sectors behind a CUE sheet by the disc builder.
class IsoOracle : public ::testing::Test {
protected:
    // The order matters: the tree is complete before genisoimage runs, and raw.cue is wrapped from
    // the finished disc.iso. A fatal failure here keeps the test body from running.
    void SetUp() override {
        dir = test_scratch_dir();
        const std::string tree = dir + "/tree";
        std::filesystem::create_directories(tree + "/SUBDIR/INNER");
        // The sizes sit on both sides of the 2,048-byte sector, plus an empty file and one that
        // ends inside a sector: 100,000 is 48 sectors and 1,696 bytes.
        const size_t sizes[] = {0, 1, 2047, 2048, 2049, 100000};
        // The index picks the letter, so A.BIN is the empty file and F.BIN the 100,000-byte one;
        // the other tests rely on both names.
        for (size_t i = 0; i < std::size(sizes); i++) add(tree, std::string(1, (char)('A' + i)) + ".BIN", sizes[i]);
        // Enough entries that the root directory needs a second sector.
        for (int i = 0; i < 60; i++) add(tree, "FILE" + std::to_string(1000 + i) + ".DAT", 10 + i);
        add(tree + "/SUBDIR", "X.TXT", 5000, "SUBDIR/");
        add(tree + "/SUBDIR/INNER", "Y.TXT", 10, "SUBDIR/INNER/");
        std::string out;
        // The space in the label is deliberate: the listing test expects the reader to drop it.
        ASSERT_EQ(run_program({"genisoimage", "-quiet", "-V", "TWO WORDS", "-o", dir + "/disc.iso", tree}, &out), 0)
            << out;
        ASSERT_TRUE(run_mkdisc({"-o", dir + "/raw.cue", "--iso", dir + "/disc.iso"}, &out)) << out;
    }

    // The seed is the number of files added before this one, so the 68 files get seeds 0 to 67 and
    // differ in content. The prefix goes only into the map key, because host_dir already names the
    // directory on the host.
    void add(const std::string &host_dir, const std::string &name, size_t size, const std::string &prefix = "") {
        std::vector<u8> bytes = pattern(size, (u8)files.size());
        write_bytes(host_dir + "/" + name, bytes);
        files[prefix + name] = bytes;
    }

    std::string dir;
    std::map<std::string, std::vector<u8>> files;  // disc path -> contents
};

TEST_F(IsoOracle, ListingsAndFilesMatchTheWrittenTree) {
    for (const char *image : {"disc.iso", "raw.cue"}) {
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(dir + "/" + image)) << image;
        EXPECT_EQ(r.GetVolumeID(), "TWOWORDS") << image;
        // Each FILE1000.DAT;1 record takes 33 + 14 bytes, padded to 48, so the 60 of them alone
        // need 2,880 bytes.
        EXPECT_GT(r.GetRootDirectory().size, 2048u) << "the root should span two sectors";

        // The whole map is compared, so a "." or ".." entry or a name that kept its ";1" would
        // fail. The order of the root entries is not checked here.
        std::map<std::string, std::pair<u32, bool>> root;
        for (const PS1::ISOFileEntry &e : r.ListFiles("")) root[e.name] = {e.size, e.is_directory};
        std::map<std::string, std::pair<u32, bool>> expected_root;
        for (const auto &[path, bytes] : files)
            if (path.find('/') == std::string::npos) expected_root[path] = {(u32)bytes.size(), false};
        // A directory's extent is a whole sector even though SUBDIR has just two entries of its
        // own.
        expected_root["SUBDIR"] = {2048, true};
        EXPECT_EQ(root, expected_root) << image;

        std::vector<std::string> sub;
        // The lower-case name checks that letter case is ignored; the vector also fixes the order,
        // INNER before X.TXT.
        for (const PS1::ISOFileEntry &e : r.ListFiles("subdir")) sub.push_back(e.name);
        EXPECT_EQ(sub, (std::vector<std::string>{"INNER", "X.TXT"})) << image;

        for (const auto &[path, bytes] : files) {
            if (path.find("INNER/") != std::string::npos) continue;  // two levels down: not reachable
            // The buffer is larger than the file, so the read has to stop at the file's size.
            // Copying the whole last sector would overwrite the 0xCC right behind the data.
            std::vector<u8> buf(bytes.size() + 4096, 0xCC);
            ASSERT_EQ(r.ReadFile(path, buf.data(), buf.size()), bytes.size()) << image << " " << path;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buf.begin())) << image << " " << path;
            EXPECT_EQ(buf[bytes.size()], 0xCC) << "nothing written past the file: " << path;
            EXPECT_EQ(r.GetFileSize(path), bytes.size()) << path;
        }
    }
}

TEST_F(IsoOracle, PathLookupRules) {
    struct Case {
        const char *path;
        bool found;
        const char *name;
    };
    // Either separator works, and one may lead the path. A version suffix, a trailing separator, a
    // file used as a directory and a second directory level all find nothing. The empty path finds
    // no entry, although ListFiles takes it as the root.
    const Case cases[] = {
        {"F.BIN", true, "F.BIN"},
        {"f.bin", true, "F.BIN"},
        {"F.BIN;1", false, ""},
        {"SUBDIR", true, "SUBDIR"},
        {"SUBDIR/X.TXT", true, "X.TXT"},
        {"subdir\\x.txt", true, "X.TXT"},
        {"/F.BIN", true, "F.BIN"},
        {"\\F.BIN", true, "F.BIN"},
        {"SUBDIR/INNER/Y.TXT", false, ""},
        {"SUBDIR/", false, ""},
        {"F.BIN/X.TXT", false, ""},
        {"MISSING.BIN", false, ""},
        {"", false, ""},
    };
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/disc.iso"));
    for (const Case &c : cases) {
        // A fresh entry for each case keeps a name from an earlier match out of the comparison.
        PS1::ISOFileEntry e;
        ASSERT_EQ(r.FindFile(c.path, e), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(e.name, c.name) << c.path;
        }
    }
    EXPECT_TRUE(r.ListFiles("F.BIN").empty()) << "a file is not a directory";
    EXPECT_TRUE(r.ListFiles("SUBDIR/INNER").empty()) << "one level below the root only";
}

TEST_F(IsoOracle, PartialReads) {
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/raw.cue"));
    const std::vector<u8> &f = files["F.BIN"];
    std::vector<u8> buf(f.size(), 0);
    // Limits of nothing, one byte, a whole sector, one byte into the next, and 5,000 bytes, which
    // end 904 bytes into the third sector. All are below the size of F.BIN, so the limit decides
    // the count.
    for (u64 max : {(u64)0, (u64)1, (u64)2048, (u64)2049, (u64)5000}) {
        // Refilled each round, since a longer read would otherwise leave file bytes where the next
        // guard is checked.
        std::fill(buf.begin(), buf.end(), 0xCC);
        ASSERT_EQ(r.ReadFile("F.BIN", buf.data(), max), max);
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + (long)max, buf.begin())) << max;
        EXPECT_EQ(buf[max], 0xCC) << max;
    }
    EXPECT_EQ(r.ReadFile("F.BIN", nullptr, 10), 0u);
    EXPECT_EQ(r.ReadFile("A.BIN", buf.data(), 10), 0u) << "empty file";
}

TEST(Iso9660, ImageWithoutAVolume) {
    const std::string dir = test_scratch_dir();
    // Forty sectors reach past sector 16, where a volume descriptor would stand, so the reader
    // finds bytes there that are not one.
    write_bytes(dir + "/plain.bin", pattern(40 * 2048, 9));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/plain.bin")) << "a non-ISO image still opens";
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory().lba, 0u);
    EXPECT_EQ(r.GetRootDirectory().size, 0u);
    PS1::ISOFileEntry e;
    EXPECT_TRUE(r.ListFiles("").empty());
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
    std::vector<u8> buf(4096);
    // Without a volume a read by name returns 0, the same answer as for an empty file.
    EXPECT_EQ(r.ReadFile("SYSTEM.CNF", buf.data(), buf.size()), 0u);
}

// Records as the walker must take them: short records skipped, a zero length in
// mid-sector continues in the next sector, a zero length at a sector start ends it.
TEST(Iso9660, DirectoryRecordWalk) {
    const std::string dir = test_scratch_dir();
    // Sectors 20 to 22 hold the directory, 24 and 25 the contents of the two files.
    std::vector<u8> img = iso_blank_image(26);
    iso_put_pvd(img, "  MY  DISC ", 20, 3 * 2048);
    size_t at = 20 * 2048;
    at += iso_put_record(img, at, 20, 3 * 2048, true, std::string(1, '\0'));
    at += iso_put_record(img, at, 20, 3 * 2048, true, std::string(1, '\1'));
    at += iso_put_record(img, at, 24, 3, false, "SHORT.BIN;1", 32);  // too short to be a record: skipped
    at += iso_put_record(img, at, 24, 3, false, "FIRST.BIN;1");
    // A name without ";1" is legal input and comes back whole.
    at += iso_put_record(img, at, 24, 3, false, "NOVERSION");
    at += iso_put_record(img, at, 24, 3, false, "", 40);  // identifier length 0: skipped
    // Zero padding to the end of sector 20, then more records in sector 21.
    at = 21 * 2048;
    at += iso_put_record(img, at, 25, 2, false, "SECOND.BIN;1");
    // SUB has the root's own extent, so the lookup of sub/second.bin below finds the root's
    // records again.
    at += iso_put_record(img, at, 20, 3 * 2048, true, "SUB");
    // Sector 22 starts with a zero length: whatever follows is not read.
    iso_put_record(img, 22 * 2048 + 64, 25, 2, false, "HIDDEN.BIN;1");
    // One distinct byte per data sector shows which extent a read came from.
    img[24 * 2048] = 'a';
    img[25 * 2048] = 'b';
    write_bytes(dir + "/walk.iso", img);

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/walk.iso"));
    EXPECT_EQ(r.GetVolumeID(), "MYDISC") << "spaces are removed wherever they stand";
    std::vector<std::string> names;
    for (const PS1::ISOFileEntry &e : r.ListFiles("")) names.push_back(e.name);
    // The names come in record order; "." and ".." are left out of the listing.
    EXPECT_EQ(names, (std::vector<std::string>{"FIRST.BIN", "NOVERSION", "SECOND.BIN", "SUB"}));

    // Sizes beyond the recorded directory are not walked; a zero size lists nothing.
    EXPECT_EQ(r.ListFilesByLBA(20, 2048).size(), 2u);
    EXPECT_TRUE(r.ListFilesByLBA(20, 0).empty());
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());

    PS1::ISOFileEntry e;
    ASSERT_TRUE(r.FindFile("sub/second.bin", e));
    EXPECT_EQ(e.lba, 25u);
    u8 buf[8] = {};
    // The recorded size of 2 limits the read, not the 8 bytes of room.
    EXPECT_EQ(r.ReadFile("SECOND.BIN", buf, sizeof buf), 2u);
    EXPECT_EQ(buf[0], 'b');
}

TEST(Iso9660, ParseDirectoryRecord) {
    // The reader is never opened: parsing works on the record's bytes alone.
    PS1::ISOReader r;
    struct Case {
        const char *what;
        std::string ident;
        u32 record_len;
        int id_len;
        bool ok;
        const char *name;
    };
    // A record has 33 fixed bytes before its identifier, so 32 is too short, and a length of 40
    // leaves 40 - 33 = 7 characters: "ABCDEFG". Lengths of 0 and -1 leave the values to
    // iso_put_record.
    const Case cases[] = {
        {"file with version", "README.TXT;1", 0, -1, true, "README.TXT"},
        {"current directory", std::string(1, '\0'), 0, -1, true, "."},
        {"parent directory", std::string(1, '\1'), 0, -1, true, ".."},
        {"32-byte record", "X", 32, -1, false, "unchanged"},
        {"identifier length 0", "X", 40, 0, false, "unchanged"},
        {"identifier longer than its record is clamped", "ABCDEFGHIJ", 40, 200, true, "ABCDEFG"},
    };
    for (const Case &c : cases) {
        // The record length is a single byte, so 256 bytes hold the longest record.
        std::vector<u8> buf(256, 0);
        iso_put_record(buf, 0, 77, 1234, true, c.ident, c.record_len, c.id_len);
        PS1::ISOFileEntry e;
        // The marker shows that a refused record leaves the name alone.
        e.name = "unchanged";
        ASSERT_EQ(r.ParseDirectoryRecord(buf.data(), e), c.ok) << c.what;
        EXPECT_EQ(e.name, c.name) << c.what;
        // The record with identifier length 0 is refused too, yet its extent, size and directory
        // flag are already filled in. Callers must go by the return value, not by the fields.
        if (c.record_len != 32) {
            EXPECT_EQ(e.lba, 77u) << c.what;
            EXPECT_EQ(e.size, 1234u) << c.what;
            EXPECT_TRUE(e.is_directory) << c.what;
        }
    }
}

}  // namespace
