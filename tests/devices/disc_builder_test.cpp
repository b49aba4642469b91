// The disc-image builder (tools/mkdisc.py) that the disc tests stand on: every
// raw sector is checked against the CD-ROM XA format from first principles (EDC as
// a bitwise CRC, ECC by its Reed-Solomon syndromes, not by re-encoding), and its
// ISO 9660 volume is read back with isoinfo, a reader that is not ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devices/iso_reader.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

namespace {

u32 edc_bitwise(const u8 *p, size_t n) {
    u32 crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
u8 gf_mul(u8 a, u8 b) {
    u8 r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = (u8)((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

// A codeword v[0..n) of the P or Q code has S0 = sum v[m] and S1 = sum alpha^(n-1-m) v[m] zero.
bool syndromes_zero(const std::vector<u8> &v) {
    u8 s0 = 0, s1 = 0;
    for (u8 c : v) {
        s0 ^= c;
        s1 = (u8)(gf_mul(s1, 2) ^ c);  // Horner's rule in alpha = 2
    }
    return s0 == 0 && s1 == 0;
}

// Mode 2 Form 1 ECC over the 1,170 16-bit words from byte 0x0C, header taken as zero.
bool ecc_ok(const u8 *raw) {
    u8 s[2352];
    std::memcpy(s, raw, sizeof s);
    std::memset(s + 12, 0, 4);
    for (int plane = 0; plane < 2; plane++) {
        auto word = [&](int w) { return s[12 + 2 * w + plane]; };
        for (int col = 0; col < 43; col++) {
            std::vector<u8> v;
            for (int m = 0; m < 26; m++) v.push_back(word(43 * m + col));
            if (!syndromes_zero(v)) return false;
        }
        for (int diag = 0; diag < 26; diag++) {
            std::vector<u8> v;
            for (int m = 0; m < 43; m++) v.push_back(word((44 * m + 43 * diag) % 1118));
            v.push_back(word(1118 + diag));
            v.push_back(word(1144 + diag));
            if (!syndromes_zero(v)) return false;
        }
    }
    return true;
}

u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

// Sync, header, subheader copy, EDC and (Form 1) ECC of one data sector; returns
// "" or what is wrong.
std::string check_data_sector(const u8 *s, u32 lba) {
    static const u8 sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (std::memcmp(s, sync, 12) != 0) return "sync";
    const u32 a = lba + 150;
    if (s[12] != bcd(a / 4500) || s[13] != bcd(a / 75 % 60) || s[14] != bcd(a % 75) || s[15] != 2) return "header";
    if (std::memcmp(s + 16, s + 20, 4) != 0) return "subheader copy";
    u32 stored;
    if (s[18] & 0x20) {
        std::memcpy(&stored, s + 0x92C, 4);
        if (stored != edc_bitwise(s + 16, 0x92C - 16)) return "form 2 EDC";
    } else {
        std::memcpy(&stored, s + 0x818, 4);
        if (stored != edc_bitwise(s + 16, 0x818 - 16)) return "form 1 EDC";
        if (!ecc_ok(s)) return "ECC";
    }
    return "";
}

TEST(DiscBuilder, CheckerCatchesDamage) {
    // The checker itself must see a single flipped byte in the data or in the parity.
    const std::string dir = test_scratch_dir();
    write_text(dir + "/a.txt", "some file data");
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", dir + "/d.bin", "--file", "A.TXT=" + dir + "/a.txt"}, &out)) << out;
    std::vector<u8> img = read_binary_file(dir + "/d.bin");
    u8 *pvd = img.data() + 16 * 2352;
    ASSERT_EQ(check_data_sector(pvd, 16), "");
    EXPECT_TRUE(ecc_ok(pvd));
    pvd[0x8D0] ^= 1;  // Q parity
    EXPECT_FALSE(ecc_ok(pvd));
    pvd[0x8D0] ^= 1;
    pvd[0x830] ^= 0x40;  // P parity
    EXPECT_FALSE(ecc_ok(pvd));
    pvd[0x830] ^= 0x40;
    pvd[100] ^= 2;
    EXPECT_EQ(check_data_sector(pvd, 16), "form 1 EDC");
}

TEST(DiscBuilder, RawSectorsFollowTheFormat) {
    const std::string dir = test_scratch_dir();
    std::vector<u8> exe(70000), xa(3 * 2324 + 500);
    for (size_t i = 0; i < exe.size(); i++) exe[i] = (u8)(i * 13 + 7);
    for (size_t i = 0; i < xa.size(); i++) xa[i] = (u8)(i * 5 + 1);
    write_bytes(dir + "/main.exe", exe);
    write_bytes(dir + "/music.xa", xa);
    write_bytes(dir + "/song.raw", std::vector<u8>(3 * 2352, 0x11));
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", dir + "/disc.cue", "--boot", "MAIN.EXE", "--file", "MAIN.EXE=" + dir + "/main.exe",
                            "--xa", "MUSIC.XA=" + dir + "/music.xa,file=3,channel=5,coding=0x05", "--cdda",
                            dir + "/song.raw", "--min-sectors", "200"},
                           &out))
        << out;

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/disc.cue"));
    ASSERT_EQ(r.TrackCount(), 2);
    const u32 data_sectors = r.TrackPregapLBA(2);
    ASSERT_EQ(data_sectors, 200u);
    std::vector<u8> s(2352);
    for (u32 lba = 0; lba < data_sectors; lba++) {
        ASSERT_TRUE(r.ReadRawSector(lba, s.data()));
        ASSERT_EQ(check_data_sector(s.data(), lba), "") << "sector " << lba;
    }

    // The XA file: Form 2 sectors with the requested subheader, listed with the
    // XA attributes and its file number, its size counted in 2,048-byte sectors.
    PS1::ISOFileEntry entry;
    ASSERT_TRUE(r.FindFile("MUSIC.XA", entry));
    EXPECT_EQ(entry.size, 4u * 2048);
    for (u32 i = 0; i < 4; i++) {
        ASSERT_TRUE(r.ReadRawSector(entry.lba + i, s.data()));
        EXPECT_EQ(s[16], 3) << i;
        EXPECT_EQ(s[17], 5) << i;
        EXPECT_EQ(s[18], 0x64) << i;
        EXPECT_EQ(s[19], 0x05) << i;
        const size_t n = std::min<size_t>(2324, xa.size() - i * 2324);
        EXPECT_TRUE(std::equal(xa.begin() + i * 2324, xa.begin() + i * 2324 + n, s.begin() + 24)) << i;
    }
    std::vector<u8> root(2048);
    ASSERT_TRUE(r.ReadSector(r.GetRootDirectory().lba, root.data()));
    const u8 ident[] = {'M', 'U', 'S', 'I', 'C', '.', 'X', 'A', ';', '1'};
    auto at = std::search(root.begin(), root.end(), std::begin(ident), std::end(ident));
    ASSERT_NE(at, root.end());
    const u8 *su = &*at + sizeof ident + 1;  // identifier of even length: one pad byte
    EXPECT_EQ((su[4] << 8) | su[5], 0x3D55);
    EXPECT_EQ(su[6], 'X');
    EXPECT_EQ(su[7], 'A');
    EXPECT_EQ(su[8], 3);

    // Form 1 file sectors: data subheader, end-of-file marks on the last one.
    ASSERT_TRUE(r.FindFile("MAIN.EXE", entry));
    const u32 last = entry.lba + (u32)((exe.size() + 2047) / 2048) - 1;
    ASSERT_TRUE(r.ReadRawSector(entry.lba, s.data()));
    EXPECT_EQ(s[18], 0x08);
    ASSERT_TRUE(r.ReadRawSector(last, s.data()));
    EXPECT_EQ(s[18], 0x89);
    std::vector<u8> cnf(256, 0);
    EXPECT_EQ(r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()), 65u);
    EXPECT_EQ(std::string(cnf.begin(), cnf.begin() + 28), "BOOT = cdrom:\\MAIN.EXE;1\r\nTC");
}

// Our ISO 9660 writer read back by isoinfo: the same paths, sizes and contents.
TEST(DiscBuilder, VolumeReadsBackWithIsoinfo) {
    const std::string dir = test_scratch_dir();
    struct File {
        std::string disc;
        size_t size;
    };
    const File files[] = {{"README.TXT", 10}, {"DATA/LEVEL1.BIN", 5000}, {"DATA/DEEP/ENDING.STR", 4096},
                          {"EMPTY.BIN", 0}, {"ZZZ.BIN", 70000}};
    std::vector<std::string> args = {"-o", dir + "/disc.iso", "--volume-id", "MY VOLUME", "--dir", "NOTHING"};
    for (const File &f : files) {
        std::vector<u8> bytes(f.size);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i * 7 + f.disc.size());
        const std::string host = dir + "/" + std::to_string(&f - files) + ".host";
        write_bytes(host, bytes);
        args.push_back("--file");
        args.push_back(f.disc + "=" + host);
    }
    std::string out;
    ASSERT_TRUE(run_mkdisc(args, &out)) << out;

    ASSERT_EQ(run_program({"isoinfo", "-d", "-i", dir + "/disc.iso"}, &out), 0) << out;
    EXPECT_NE(out.find("Volume id: MY VOLUME"), std::string::npos) << out;
    ASSERT_EQ(run_program({"isoinfo", "-f", "-i", dir + "/disc.iso"}, &out), 0) << out;
    std::vector<std::string> listed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"/DATA", "/DATA/DEEP", "/DATA/DEEP/ENDING.STR;1", "/DATA/LEVEL1.BIN;1",
                                                "/EMPTY.BIN;1", "/NOTHING", "/README.TXT;1", "/ZZZ.BIN;1"}));
    for (const File &f : files) {
        ASSERT_EQ(run_program({"isoinfo", "-x", "/" + f.disc + ";1", "-i", dir + "/disc.iso"}, &out), 0) << out;
        const std::vector<u8> host = read_binary_file(dir + "/" + std::to_string(&f - files) + ".host");
        EXPECT_EQ(std::vector<u8>(out.begin(), out.end()), host) << f.disc;
    }
}

// The wrapper keeps a 2,048-byte image's sectors as the user data of raw sectors.
TEST(DiscBuilder, WrapsAnExistingImage) {
    const std::string dir = test_scratch_dir();
    std::vector<u8> iso(20 * 2048 + 100);
    for (size_t i = 0; i < iso.size(); i++) iso[i] = (u8)(i * 11 + i / 2048);
    write_bytes(dir + "/in.iso", iso);
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", dir + "/out.bin", "--iso", dir + "/in.iso"}, &out)) << out;
    const std::vector<u8> raw = read_binary_file(dir + "/out.bin");
    ASSERT_EQ(raw.size(), 21u * 2352);
    iso.resize(21 * 2048, 0);
    for (u32 lba = 0; lba < 21; lba++) {
        ASSERT_EQ(check_data_sector(raw.data() + lba * 2352, lba), "") << lba;
        EXPECT_EQ(std::memcmp(raw.data() + lba * 2352 + 24, iso.data() + lba * 2048, 2048), 0) << lba;
    }
}

}  // namespace
