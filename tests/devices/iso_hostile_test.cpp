// Hostile disc images: directory sizes far beyond the image, identifiers longer
// than their records, directories that point back at themselves, extents at the
// end of the LBA space, directories larger than the 512 KiB cap, and random
// directory bytes. Nothing may crash (the suite also runs under AddressSanitizer)
// and no allocation may exceed the image size.
//
// This file replaces the global operator new of test_devices with a pass-through
// that records the largest single request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "devices/disc_identity.h"
#include "devices/iso_reader.h"
#include "support/disc_fixture.h"

static std::atomic<size_t> g_largest_allocation{0};

void *operator new(size_t size) {
    size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Not inlined: the compiler would otherwise pair this free() with the new-expression
// at each call site and warn about a mismatch that is not there.
PSX_NOINLINE void operator delete(void *p) noexcept { std::free(p); }
PSX_NOINLINE void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr u32 k_sectors = 24;
constexpr size_t k_image_bytes = (size_t)k_sectors * 2048;

// Root directory at LBA 20 (one sector) holding ".", "..", then the given records.
struct HostileImage {
    std::vector<u8> img = iso_blank_image(k_sectors);
    size_t at = 20 * 2048;

    explicit HostileImage(u32 root_size = 2048, u32 root_lba = 20) {
        iso_put_pvd(img, "HOSTILE", root_lba, root_size);
        at += iso_put_record(img, at, 20, 2048, true, std::string(1, '\0'));
        at += iso_put_record(img, at, 20, 2048, true, std::string(1, '\1'));
    }
    void add(u32 lba, u32 size, bool is_dir, const std::string &ident, u32 record_len = 0, int id_len = -1) {
        at += iso_put_record(img, at, lba, size, is_dir, ident, record_len, id_len);
    }
    std::string write(const std::string &dir, const std::string &name) const {
        write_bytes(dir + "/" + name, img);
        return dir + "/" + name;
    }
};

class IsoHostile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_scratch_dir();
        g_largest_allocation = 0;
    }
    void TearDown() override {
        EXPECT_LE(g_largest_allocation.load(), k_image_bytes) << "an allocation larger than the image";
    }
    std::string dir;
};

TEST_F(IsoHostile, DirectorySizesBeyondTheImage) {
    struct Case {
        const char *what;
        u32 lba;
        u32 size;
    };
    const Case cases[] = {
        {"4 GiB directory", 20, 0xFFFFF000u},
        {"size with no whole-sector rounding", 20, 0xFFFFFFFFu},
        {"one byte past the image", 20, (k_sectors - 20) * 2048 + 1},
        {"extent past the image", 1000, 2048},
        {"extent at the last LBA", 0xFFFFFFFFu, 2048},
    };
    for (const Case &c : cases) {
        HostileImage h(c.size, c.lba);
        h.add(22, 10, false, "FILE.BIN;1");
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(h.write(dir, "size.iso"))) << c.what;
        EXPECT_TRUE(r.ListFiles("").empty()) << c.what;
        PS1::ISOFileEntry e;
        EXPECT_FALSE(r.FindFile("FILE.BIN", e)) << c.what;
        EXPECT_TRUE(r.ListFilesByLBA(c.lba, c.size).empty()) << c.what;
    }
    // A subdirectory claiming 4 GiB is refused the same way.
    HostileImage h;
    h.add(21, 0xFFFFF000u, true, "BIG");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(h.write(dir, "sub.iso")));
    EXPECT_EQ(r.ListFiles("").size(), 1u);
    EXPECT_TRUE(r.ListFiles("BIG").empty());
}

// A sparse image of a few sectors on disk whose root directory claims 3 GiB, all
// of it inside the image: refused before anything is read or allocated for it,
// with one message per disc however many look-ups follow.
TEST_F(IsoHostile, ThreeGiBRootInASparseImageIsRefusedOncePerDisc) {
    const u32 size = 3u << 30;
    HostileImage h(size);
    h.add(22, 10, false, "FILE.BIN;1");
    const std::string path = h.write(dir, "sparse.iso");
    const u64 bytes = (20ull + size / 2048 + 1) * 2048;  // not a multiple of 2,352: user-data sectors
    ASSERT_EQ(truncate(path.c_str(), (off_t)bytes), 0);
    const std::string message = "tolvane: " + path + ": the directory at sector 20 claims 3221225472 bytes, more "
                                "than a directory may hold (524288); it is not read\n";
    for (int open = 0; open < 2; open++) {
        PS1::ISOReader r;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(r.Open(path));
        PS1::ISOFileEntry e;
        EXPECT_FALSE(r.FindFile("FILE.BIN", e));
        u8 text[64];
        EXPECT_EQ(r.ReadFile("SYSTEM.CNF", text, sizeof text), 0u);
        EXPECT_FALSE(r.FindFile("DIR/MAIN.EXE", e));
        EXPECT_TRUE(r.ListFiles("").empty());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), message) << "open " << open;
    }
    unlink(path.c_str());  // 3 GiB to anything that copies the scratch tree
}

// The cap itself: a directory of exactly 512 KiB is read, one byte more is not.
TEST(IsoHostileCap, DirectoryOfHalfAMebibyteIsTheLargestRead) {
    const std::string dir = test_scratch_dir();
    struct Case {
        u32 size;
        size_t entries;
    };
    const Case cases[] = {{512 * 1024, 1}, {512 * 1024 + 1, 0}};
    for (const Case &c : cases) {
        std::vector<u8> img = iso_blank_image(20 + 257);
        iso_put_pvd(img, "CAP", 20, c.size);
        iso_put_record(img, 20 * 2048, 22, 10, false, "FILE.BIN;1");
        write_bytes(dir + "/cap.iso", img);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(dir + "/cap.iso"));
        ::testing::internal::CaptureStderr();
        g_largest_allocation = 0;
        EXPECT_EQ(r.ListFiles("").size(), c.entries) << c.size;
        EXPECT_LE(g_largest_allocation.load(), 512u * 1024) << c.size;
        EXPECT_EQ(::testing::internal::GetCapturedStderr().empty(), c.entries == 1) << c.size;
    }
}

TEST_F(IsoHostile, BadRecordsAndLoops) {
    HostileImage h;
    h.add(22, 5, false, "LONGNAME.BIN;1", 40, 255);  // identifier runs past the record
    h.add(20, 2048, true, "LOOP");                   // points back at the root
    h.add(0xFFFFFFFFu, 4096, false, "END.BIN;1");    // extent at the end of the LBA space
    h.add(23, 0xFFFFFFFFu, false, "HUGE.BIN;1");     // 4 GiB file in a 24-sector image
    // Long records up to byte 1,900, then one whose length runs past the directory.
    for (int i = 0; i < 6; i++) h.add(22, 1, false, "PAD" + std::to_string(i), 255);
    h.add(22, 1, false, "PAD6", 138);
    ASSERT_EQ(h.at, 20u * 2048 + 1900);
    h.add(22, 1, false, "TAIL.BIN;1", 250);
    h.img[23 * 2048] = 'h';
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(h.write(dir, "loop.iso")));

    std::vector<std::string> names;
    for (const PS1::ISOFileEntry &e : r.ListFiles("")) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"LONGNAM", "LOOP", "END.BIN", "HUGE.BIN", "PAD0", "PAD1", "PAD2",
                                               "PAD3", "PAD4", "PAD5", "PAD6"}));
    EXPECT_EQ(r.ListFiles("LOOP").size(), names.size()) << "a looping directory is listed once, not followed";
    PS1::ISOFileEntry e;
    EXPECT_TRUE(r.FindFile("LOOP/LOOP", e));
    EXPECT_FALSE(r.FindFile("LOOP/LOOP/LOOP", e));

    std::vector<u8> buf(8192, 0);
    EXPECT_EQ(r.ReadFile("END.BIN", buf.data(), buf.size()), 0u) << "no wrap from the last LBA to LBA 0";
    EXPECT_EQ(r.ReadFile("HUGE.BIN", buf.data(), buf.size()), 2048u) << "stops at the end of the image";
    EXPECT_EQ(buf[0], 'h');
}

TEST_F(IsoHostile, RandomDirectoryBytes) {
    std::mt19937 rng(1234);
    std::vector<u8> buf(4096);
    for (int round = 0; round < 300; round++) {
        HostileImage h((u32)(rng() % 3 + 1) * 2048);
        for (size_t i = 20 * 2048 + 68; i < k_image_bytes; i++) h.img[i] = (u8)rng();
        // Keep some records plausible so the walker gets past the first bytes.
        for (int k = 0; k < 8; k++) h.img[20 * 2048 + 68 + (rng() % 4000)] = (u8)(33 + rng() % 40);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(h.write(dir, "random.iso")));
        std::vector<PS1::ISOFileEntry> root = r.ListFiles("");
        for (const PS1::ISOFileEntry &e : root) {
            r.ListFiles(e.name);
            r.ReadFile(e.name, buf.data(), buf.size());
            r.ReadFile(e.name + "/" + e.name, buf.data(), buf.size());
        }
    }
}

// Disc identity reads the same image on its own streams (its buffers are fixed:
// at most 16 MiB for the scan, 1 MiB for the CRC, so no size check here).
TEST(IsoHostileIdentity, IdentityOfHostileImage) {
    const std::string dir = test_scratch_dir();
    HostileImage h(0xFFFFF000u);
    const std::string text = "cdrom:";  // a boot tag at the very end of the image
    std::copy(text.begin(), text.end(), h.img.end() - (long)text.size());
    const std::string path = h.write(dir, "identity.iso");
    TolvaneV4::DiscIdentity id = TolvaneV4::identify_disc(path, "SLUS-00001", 0, true, true);
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_EQ(id.volume_id, "HOSTILE");
    EXPECT_EQ(id.serial, "");
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_TRUE(id.crc_computed);
}

}  // namespace
