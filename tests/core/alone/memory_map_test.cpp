// Memory map of the core alone: its own registers (memory control, RAM size,
// the interrupt registers), decode of RAM, scratchpad, BIOS and cache control,
// the store side effects and memory_init.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core_fixture.h"

namespace {

// Drives the bus through the psx_read and psx_write calls, then checks both what reads back and
// the counters, bitmaps and trace rings that stores leave behind. The core state is global, so
// each fixture test starts from core_alone_reset, and several tests compare a counter with a
// snapshot instead of an absolute value. The memory_init tests at the end do without the fixture,
// because that call has to set up RAM and BIOS by itself.
class MemoryMapTest : public ::testing::Test {
protected:
    void SetUp() override { core_alone_reset(); }
    // The isolation test registers the address of a local variable. Without this reset, a store in
    // a later test would read the status register through a dangling pointer.
    void TearDown() override { memory_set_sr_ptr(nullptr); }
};

TEST_F(MemoryMapTest, PlainRegistersLatchTheWholeBusWord) {
    psx_write_word(0x1F801008, 0x11223344);
    // A narrow store shifts the register value into its lane and replaces the whole word. At
    // offset 2, 0xAABBCCDD << 16 gives 0xCCDD0000, so the earlier 0x3344 in the low half is lost.
    psx_write_byte(0x1F80100A, 0xAABBCCDD);
    EXPECT_EQ(psx_read_word(0x1F801008), 0xCCDD0000u);
    psx_write_half(0x1F801008, 0xBEEF);
    EXPECT_EQ(psx_read_half(0x1F80100A), 0u);
    EXPECT_EQ(psx_read_word(0x1F801008), 0x0000BEEFu);

    psx_write_word(0x1F801060, 0x00000B88);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x00000B88u);
    // 0x0B at offset 1 becomes 0x0B00, which also wipes the 0x88 in the low byte.
    psx_write_byte(0x1F801061, 0x0B);
    EXPECT_EQ(psx_read_byte(0x1F801061), 0x0Bu);
    EXPECT_EQ(memory_get_ram_size_reg(), 0x00000B00u);
    u64 ob = g_io_openbus_writes;
    psx_write_word(0x1F801064, 5);  // only 0x1F801060 itself stores
    EXPECT_EQ(g_io_openbus_writes - ob, 1u);
}

// ---- interrupt registers ------------------------------------------------------------

struct IstatCase {
    const char *what;
    u32 before;
    u32 addr;
    int width;
    u32 value;
    u32 after;
    // Expected rise of g_vblank_ack_count, which counts only when bit 0 goes from 1 to 0.
    u64 vblank_acks;
};

// A write ANDs bits 0-10 with the value shifted to its lane, so a 0 acknowledges and a 1 keeps.
// Lanes below the address receive zeros: 0xFF02 at offset 1 becomes 0xFF0200, and 0x7FF & 0xFF0200
// leaves 0x200, acknowledging bit 0 on the way.
TEST_F(MemoryMapTest, IstatWritesAcknowledgeInTheirLanes) {
    const IstatCase cases[] = {
        {"0xFFFFFFFE clears only bit 0", 0x7FF, 0x1F801070, 4, 0xFFFFFFFE, 0x7FE, 1},
        {"0 clears bits 0-10", 0x7FF, 0x1F801070, 4, 0, 0, 1},
        {"bits above 10 are never touched", 0xFFFF07FF, 0x1F801070, 4, 0, 0xFFFF0000, 1},
        {"clearing an already clear bit 0 is no vblank ack", 0x004, 0x1F801070, 4, 0, 0, 0},
        {"half at +0 writes the whole register", 0x7FF, 0x1F801070, 2, 0xFFFF0004, 0x004, 1},
        {"half at +2 writes 0 below bit 16", 0x7FF, 0x1F801072, 2, 0xFFFF, 0, 1},
        {"byte at +1 writes 0 in bits 0-7", 0x7FF, 0x1F801071, 1, 0xFF02, 0x200, 1},
        {"byte at +0 keeps bits written as 1", 0x0FF, 0x1F801070, 1, 0x7F0, 0x0F0, 1},
    };
    for (const IstatCase &c : cases) {
        SCOPED_TRACE(c.what);
        i_stat = c.before;
        u64 acks = g_vblank_ack_count;
        core_write_width(c.addr, c.value, c.width);
        EXPECT_EQ(i_stat, c.after);
        EXPECT_EQ(g_vblank_ack_count - acks, c.vblank_acks);
    }
}

TEST_F(MemoryMapTest, ImaskStoresKeepBits0To10AndAreTraced) {
    psx_write_word(0x1F801074, 0xFFFFFFFF);
    EXPECT_EQ(i_mask, 0x7FFu);
    psx_write_half(0x1F801076, 0xFFFF);  // bus word 0xFFFF0000: bits 0-10 written as 0
    EXPECT_EQ(i_mask, 0u);
    // 0x0D << 8 is 0xD00, and the 11-bit mask drops bit 11, leaving 0x500.
    psx_write_byte(0x1F801075, 0x0D);
    EXPECT_EQ(i_mask, 0x500u);
    psx_write_half(0x1F801074, 0x0080);
    EXPECT_EQ(i_mask, 0x080u);

    u32 idx = 0;
    u64 count = 0;
    const ImaskTraceRecord *t = memory_get_imask_trace(&idx, &count);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(count, 4u);
    // Four stores from a fresh reset have not wrapped the ring, so the index equals the count and
    // records 0 to 3 are in store order.
    EXPECT_EQ(idx, 4u);
    EXPECT_EQ(t[0].old_mask, 0u);
    EXPECT_EQ(t[0].new_mask, 0x7FFu);
    EXPECT_EQ(t[0].width, 32);
    EXPECT_EQ(t[0].bit7_set, 1);
    EXPECT_EQ(t[1].width, 16);
    EXPECT_EQ(t[1].bit7_cleared, 1);
    EXPECT_EQ(t[2].width, 8);
    EXPECT_EQ(t[3].bit7_set, 1);
    // The mask went 0, 0x7FF, 0, 0x500, 0x080, so bit 7 rose on the first and fourth stores and
    // fell on the second.
    EXPECT_EQ(memory_get_imask_bit7_set_count(), 2u);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), 1u);
}

// ---- decode without devices -------------------------------------------------------

TEST_F(MemoryMapTest, RamIsMirroredAcrossSegmentsAndTheFirst8MiB) {
    psx_write_word(0x80000000, 0xCAFEBABE);
    // The 2 MiB of RAM repeats every 0x200000, so 0x00600000 is the fourth copy of offset 0. The
    // upper address bits select a segment, not different memory.
    for (u32 a : {0x00000000u, 0xA0000000u, 0x00200000u, 0x00600000u, 0x80600000u})
        EXPECT_EQ(psx_read_word(a), 0xCAFEBABEu) << std::hex << a;
    // The last halfword of RAM. Little-endian order puts 0x12 in the final byte, which the byte
    // read below checks.
    psx_write_half(0xA01FFFFE, 0x1234);
    EXPECT_EQ(psx_read_half(0x001FFFFE), 0x1234u);
    EXPECT_EQ(psx_read_byte(0x801FFFFF), 0x12u);
}

TEST_F(MemoryMapTest, ScratchpadIsOneKibAndNotMirrored) {
    psx_write_word(0x1F800000, 0x01020304);
    psx_write_byte(0x1F8003FF, 0xEE);
    EXPECT_EQ(psx_read_word(0x1F800000), 0x01020304u);
    // The same last byte, reached through the cached segment at 0x9F800000.
    EXPECT_EQ(psx_read_byte(0x9F8003FF), 0xEEu);
    EXPECT_EQ(psx_read_word(0x1F800400), 0u) << "past the scratchpad is unmapped";
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x04);
    EXPECT_EQ(psx_read_word(0x00000000), 0u) << "scratchpad is not RAM";
}

TEST_F(MemoryMapTest, CacheControlAnswersAtItsWordAddressOnly) {
    psx_write_word(0xFFFE0130, 0x0001E988);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x0001E988u);
    EXPECT_EQ(psx_read_half(0xFFFE0130), 0xE988u);
    EXPECT_EQ(psx_read_byte(0xFFFE0130), 0x88u);
    // Zero here shows that the accesses above were decoded as the register and did not fall
    // through to the ignored KSEG2 path.
    EXPECT_EQ(g_kseg2_ignored_writes, 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, 0u);
    psx_write_half(0xFFFE0130, 0x00001234);  // a narrow store latches the whole register
    EXPECT_EQ(memory_get_cache_ctrl(), 0x00001234u);
    psx_write_byte(0xFFFE0130, 0x00C40804);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x00C40804u);
    psx_write_half(0xFFFE0132, 0xFFFF);  // not at the word address: ignored
    psx_write_byte(0xFFFE0131, 0xFF);
    EXPECT_EQ(g_kseg2_ignored_writes, 2u);
    EXPECT_EQ(psx_read_half(0xFFFE0132), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, 1u);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x00C40804u);
    psx_write_word(0xFFFE0134, 7);
    EXPECT_EQ(g_kseg2_ignored_writes, 3u);
}

TEST_F(MemoryMapTest, CacheIsolationDropsStoresButNotCacheControl) {
    // Bit 16 of the status register isolates the cache.
    u32 sr = 1u << 16;
    psx_write_word(0x80001000, 0x11111111);
    // Taken after the store to page 1, so the bitmap is already nonzero. A leaked store to
    // 0x80002000 would add bit 2 and show up.
    u32 dirty_before = dirty_ram_get_bitmap();
    memory_set_sr_ptr(&sr);
    const u32 store_count = (u32)g_guest_store_count;
    psx_write_word(0x80002000, 0x22222222);
    psx_write_half(0x80002000, 0x2222);
    psx_write_byte(0x80002000, 0x22);
    psx_write_word(0xFFFE0130, 0x804);
    EXPECT_EQ(psx_read_word(0x80002000), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap(), dirty_before) << "an isolated store feeds no dirty-code bit";
    EXPECT_EQ(memory_get_cache_ctrl(), 0x804u);
    // The four are the word, half and byte stores to RAM plus the cache control write.
    EXPECT_EQ(g_guest_store_count - store_count, 4u) << "isolated stores are still counted";
    psx_write_half(0xFFFE0000, 1);
    EXPECT_EQ(g_kseg2_ignored_writes, 0u) << "half stores test isolation before KSEG2";
    // Memory keeps the pointer rather than a copy of the value, so changing the local ends
    // isolation without another call.
    sr = 0;
    psx_write_word(0x80002000, 0x33333333);
    EXPECT_EQ(psx_read_word(0x80002000), 0x33333333u);
}

TEST_F(MemoryMapTest, UnalignedAccessesAtRegionEndsWrapInsideTheRegion) {
    psx_write_word(0x801FFFFE, 0xAABBCCDD);  // bytes 1FFFFE, 1FFFFF, 0, 1
    EXPECT_EQ(memory_get_ram_ptr()[0x1FFFFE], 0xDD);
    EXPECT_EQ(memory_get_ram_ptr()[0x1FFFFF], 0xCC);
    EXPECT_EQ(memory_get_ram_ptr()[0], 0xBB);
    EXPECT_EQ(memory_get_ram_ptr()[1], 0xAA);
    EXPECT_EQ(psx_read_word(0x801FFFFE), 0xAABBCCDDu);
    // Only three bytes fit before the end at 0x3FF. They take 04, 03 and 02, and the top byte 01
    // wraps to offset 0.
    psx_write_word(0x1F8003FD, 0x01020304);
    EXPECT_EQ(psx_read_word(0x1F8003FD), 0x01020304u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x01);
    // The half joins the last BIOS byte with the first one. It is compared with byte reads, so the
    // test does not depend on the BIOS contents.
    EXPECT_EQ(psx_read_half(0xBFC7FFFF), psx_read_byte(0xBFC7FFFF) | (psx_read_byte(0xBFC00000) << 8));
}

// ---- store side effects -------------------------------------------------------------

TEST_F(MemoryMapTest, StoresIntoTheKernelAreaMarkPagesDirty) {
    u32 gen = g_dirty_ram_code_gen;
    psx_write_byte(0x80003000, 1);
    // Pages are 4 KiB, so offset 0x3000 is page 3. The 64 KiB kernel area has 16 of them, and
    // 0x80010000 would be page 16.
    EXPECT_EQ(dirty_ram_get_bitmap(), 1u << 3);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80003004, 1);  // same page: no new generation
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80010000, 1);  // above 64 KiB: no dirty bit
    EXPECT_EQ(dirty_ram_get_bitmap(), 1u << 3);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 1u << 3);
}

TEST_F(MemoryMapTest, StoresIntoExecutedPagesClearTheInterpreterBitmaps) {
    const u32 page = 0x40;  // offset 0x40000
    // The page bitmap has one bit per page: page 0x40 is bit 0 of word 2. The pc bitmaps have one
    // bit per instruction, so a 4 KiB page takes 1024 bits, or 32 words.
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    g_dirty_ram_exec_pc_bitmap[page * 32 + 5] = 0xFFFFFFFF;
    g_dirty_ram_dispatch_pc_bitmap[page * 32 + 31] = 0xFFFFFFFF;
    g_dirty_ram_exec_pc_bitmap[(page + 1) * 32] = 0x1;  // next page untouched
    // The store hits the last halfword of the page, yet words 5 and 31 must both clear, because
    // the whole page is invalidated and not just the instruction written.
    psx_write_half(0x80040FFE, 7);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32 + 5], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[page * 32 + 31], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(page + 1) * 32], 1u);
    // The store leaves this bit set on purpose, so the test removes it from the global bitmap
    // itself.
    g_dirty_ram_exec_pc_bitmap[(page + 1) * 32] = 0;
}

TEST_F(MemoryMapTest, WatchedPagesCountEveryStore) {
    // The range ends at 0x517FF but is watched in whole pages, which is why the store to 0x51FFF
    // below still counts.
    overlay_watch_set_range(0x50000, 0x1800);  // pages 0x50 and 0x51
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x2000), 0u);
    psx_write_word(0x80050010, 1);
    psx_write_byte(0x80051FFF, 1);
    psx_write_word(0x80052000, 1);  // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x1000), 1u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x3000), 2u);
}

TEST_F(MemoryMapTest, D44RingRecordsTheOldValueBeforeTheStore) {
    psx_write_word(0x80079D44, 0x11);
    psx_write_word(0x80079D44, 0x22);
    psx_write_half(0x80079D44, 0x33);  // word stores only
    u64 seq = 0;
    const D44Record *r = memory_get_d44_ring(&seq);
    // seq is the number of records written so far, while the seq inside a record starts at 0, so
    // the second record holds 1.
    EXPECT_EQ(seq, 2u);
    EXPECT_EQ(r[0].old_value, 0u);
    EXPECT_EQ(r[0].new_value, 0x11u);
    EXPECT_EQ(r[1].old_value, 0x11u);
    EXPECT_EQ(r[1].new_value, 0x22u);
    EXPECT_EQ(r[1].seq, 1u);
}

// The post-game-start filters are behind a switch, and before game start (or
// with the switch off) the same stores land. Game start is not marked in this
// build's tests yet, so the filtered branch is exercised where game start exists.
TEST_F(MemoryMapTest, StoreFiltersAreOffUnlessSwitchedOn) {
    EXPECT_EQ(memory_store_filters_enabled(), 0);
    g_debug_last_store_pc = 0xBFC10A00;
    psx_write_word(0x80000004, 0x1234);
    EXPECT_EQ(psx_read_word(0x80000004), 0x1234u);
    memory_set_store_filters(1);
    EXPECT_EQ(memory_store_filters_enabled(), 1);
    psx_write_word(0x80000008, 0x5678);  // game not started: still lands
    EXPECT_EQ(psx_read_word(0x80000008), 0x5678u);
}

// ---- memory_init ----------------------------------------------------------------------

// A file of `size` bytes (i * 7) in the working directory, removed with the
// object.
struct TempBios {
    std::string path;
    TempBios(const char *name, size_t size) : path(std::string("memtest_") + name) {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::vector<u8> data(size);
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats.
        for (size_t i = 0; i < size; ++i) data[i] = (u8)(i * 7);
        std::fwrite(data.data(), 1, size, f);
        std::fclose(f);
    }
    ~TempBios() { std::remove(path.c_str()); }
    // A copy would delete the same file a second time, or while the other object still needs it.
    TempBios(const TempBios &) = delete;
    TempBios &operator=(const TempBios &) = delete;
};

// 524287 is one byte below the required size, which pins the boundary. EXPECT_EXIT runs the call
// in a child process, so the exit does not end the test program, and it matches the message as a
// regular expression, hence the escaped parentheses.
TEST(MemoryInitDeathTest, ShortOrMissingBiosExitsWithCode1) {
    const TempBios short_bios("short.bin", 524287);
    const std::string &short_path = short_bios.path;
    EXPECT_EXIT(memory_init(short_path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file memtest_short.bin is 524287 bytes \\(expected 524288\\)");
    EXPECT_EXIT(memory_init("no_such_bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: no_such_bios.bin");
}

TEST(MemoryInit, LoadsExactlyTheFirst512KibAndSumsThem) {
    // The longer file shows that bytes past 512 KiB are left out: both sizes must give the same
    // sum and the same last byte.
    for (size_t size : {size_t(524288), size_t(600000)}) {
        SCOPED_TRACE(size);
        const TempBios bios("bios.bin", size);
        // Puts a nonzero word in RAM first, so that reading 0 afterwards proves memory_init
        // cleared it.
        psx_write_word(0x80000100, 0xFFFFFFFF);
        memory_init(bios.path.c_str());
        EXPECT_EQ(psx_read_word(0x80000100), 0u) << "RAM is cleared";
        u32 sum = 0;
        for (u32 i = 0; i < 524288; i += 4) {
            u8 b[4] = {(u8)(i * 7), (u8)((i + 1) * 7), (u8)((i + 2) * 7), (u8)((i + 3) * 7)};
            // The checksum adds little-endian words and wraps modulo 2^32.
            sum += (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
        }
        EXPECT_EQ(memory_get_bios_checksum(), sum);
        // 524287 is 255 modulo 256, and 255 * 7 = 1785 truncates to 0xF9.
        EXPECT_EQ(psx_read_byte(0xBFC7FFFF), (u32)(u8)(524287 * 7));
    }
}

}  // namespace
