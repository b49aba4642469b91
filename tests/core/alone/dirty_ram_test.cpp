// Dirty pages, the text-image guard, kernel bless and overlay watch pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core_hooks.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core_fixture.h"

namespace {

// The kernel hook and the environment switches belong to the whole process, so TearDown removes
// them; left set, they would leak into the tests that run next.
class DirtyRamTest : public ::testing::Test {
protected:
    void SetUp() override { core_alone_reset(); }
    void TearDown() override {
        g_core_hooks.kernel_bodies = nullptr;
        unsetenv("PSX_KERNEL_BLESS");
        unsetenv("PSX_FORCE_INTERP");
        unsetenv("PSX_SHELLWIN_INTERP");
    }
};

TEST_F(DirtyRamTest, IsDirtyRules) {
    // A length of 1 still marks the whole page 0x12, which is why 0x12FFF is dirty and 0x13000 is
    // not. 0x98000 was never marked: it is dirty because it lies at the overlay floor in force
    // after the reset.
    dirty_ram_mark_executable_range(0x12000, 1);
    struct {
        u32 a;
        int dirty;
    } cases[] = {
        {0x00000, 0},  {0x12000, 1}, {0x12FFF, 1},   {0x13000, 0},
        {0x97FFF, 0},  {0x98000, 1}, {0x1FFFFF, 1},  {0x200000, 0},  // beyond RAM
    };
    for (auto &c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.a), c.dirty) << std::hex << c.a;

    // Raising the floor turns 0x98000 clean again, since its page has no dirty bit of its own.
    g_overlay_region_floor = 0x150000;
    EXPECT_EQ(dirty_ram_is_dirty(0x98000), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x150000), 1);
}

TEST_F(DirtyRamTest, InterpretationSwitches) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    setenv("PSX_SHELLWIN_INTERP", "yes", 1);
    // The switches take effect at this reset, so each change to the environment is followed by
    // one.
    dirty_ram_reset_for_tests();
    EXPECT_EQ(dirty_ram_is_dirty(0xFFFF), 0) << "the kernel area is never forced";
    EXPECT_EQ(dirty_ram_is_dirty(0x10000), 1);
    // "0" counts as off while "yes" above counts as on. With the general switch off, the other one
    // alone still forces addresses such as 0x30000 and 0x5AFFF, but not 0x10000 or 0x5B000.
    setenv("PSX_FORCE_INTERP", "0", 1);
    dirty_ram_reset_for_tests();
    EXPECT_EQ(dirty_ram_is_dirty(0x10000), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x30000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x5AFFF), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x5B000), 0);
}

TEST_F(DirtyRamTest, MarkExecutableRangeEdges) {
    // The code generation moves only when a call has a page to mark, so the two empty calls must
    // leave it alone.
    u32 gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x1000, 0);  // nothing
    dirty_ram_mark_executable_range(0x200000, 16);
    EXPECT_EQ(g_dirty_ram_code_gen, gen);
    // Page 511 is 15 * 32 + 31, hence bit 31 of word 15.
    dirty_ram_mark_executable_range(0x1FF000, 0x2000);  // runs past 2 MiB: page 511 only
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
    // In 32 bits the end would be 0x1FFFFE, below the start, so the clamp must not rely on start +
    // length.
    dirty_ram_mark_executable_range(0x1FFFFF, 0xFFFFFFFF);  // wraps: still page 511 only
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
    dirty_ram_mark_executable_range(0x10FFF, 2);  // straddles pages 0x10 and 0x11
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x00030000u);
    // Three calls had pages to mark. The second counts although the bit of page 511 was already
    // set.
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 3);
    // Index 16 is one past the last word (512 pages / 32 = 16 words) and reads as 0.
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16);
}

TEST_F(DirtyRamTest, BaselineClearsThePagesOfTheLoadedExecutable) {
    dirty_ram_mark_executable_range(0x0, 0x200000);
    // The floor 0x30000 is page 48, so pages 16 to 47 are cleared: the upper half of word 0 and
    // the lower half of word 1.
    g_overlay_region_floor = 0x30000;
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x0000FFFFu) << "pages 16..0x2F cleared, kernel area kept";
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0xFFFF0000u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(2), 0xFFFFFFFFu);

    g_overlay_region_floor = 0x10000;  // not above 0x10000: nothing
    // Marks everything again, so that a word 0 still full of ones proves the call cleared nothing.
    dirty_ram_mark_executable_range(0x0, 0x200000);
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0xFFFFFFFFu);

    g_overlay_region_floor = 0x300000;  // beyond RAM: capped at 2 MiB
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x0000FFFFu);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0u);
}

TEST_F(DirtyRamTest, SetBitmapWordsCopiesAtMost16) {
    // Four words more than the bitmap holds; the surplus must be dropped instead of written past
    // its end.
    std::vector<u32> words(20, 0xAAAAAAAA);
    dirty_ram_set_bitmap_words(words.data(), 20);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xAAAAAAAAu);
    u32 one = 5;
    // A short copy replaces only the words it supplies: word 0 becomes 5 and word 1 keeps its
    // earlier value.
    dirty_ram_set_bitmap_words(&one, 1);
    EXPECT_EQ(dirty_ram_get_bitmap(), 5u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0xAAAAAAAAu);
}

// ---- text-image guard ---------------------------------------------------------------

class TextGuardTest : public DirtyRamTest {
protected:
    // The guard keeps using this buffer after registration, and a bless writes into it, so it must
    // stay alive and must not be resized during a test.
    std::vector<u8> image;
    void SetUp() override {
        DirtyRamTest::SetUp();
        image.resize(0x3000);
        // Neighbouring bytes differ, so a comparison at the wrong offset would show up as a
        // mismatch.
        for (size_t i = 0; i < image.size(); ++i) image[i] = (u8)(i * 13 + 1);
        // Copied straight into RAM, not through the store functions, so RAM equals the image over
        // pages 0x10 to 0x12 before the guard starts watching.
        std::memcpy(memory_get_ram_ptr() + 0x10000, image.data(), image.size());
        dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());
    }
};

// With no image there is nothing to compare, so the address check goes by the dirty state alone,
// while the range check refuses because it cannot prove the bytes equal.
TEST_F(DirtyRamTest, WithoutAnImageCleanPagesBelowTheFloorRunNatively) {
    EXPECT_EQ(dirty_ram_text_image_registered(), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x98000), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x1F000000), 1) << "outside RAM";
    PsxGameCodeRange r{0x80010000, 4};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(&r, 1), 0);
}

// Zero length, a start at the end of RAM and a null pointer are each turned down, and none of them
// leaves an image registered.
TEST_F(DirtyRamTest, RegistrationIgnoresUselessImages) {
    u8 byte = 0;
    dirty_ram_register_text_image(0x10000, &byte, 0);
    dirty_ram_register_text_image(0x200000, &byte, 1);
    dirty_ram_register_text_image(0x10000, nullptr, 1);
    EXPECT_EQ(dirty_ram_text_image_registered(), 0);
}

TEST_F(TextGuardTest, StoringTheSameBytesKeepsThePageOnTheFastPath) {
    u32 word;
    std::memcpy(&word, image.data() + 0x100, 4);
    // The store goes through the normal write path, but its bytes equal the image at offset 0x100,
    // so no modified bit is set.
    psx_write_word(0x80010100, word);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10100), 1);
}

TEST_F(TextGuardTest, AChangedByteBlocksThePageUntilBlessed) {
    // Flipping all bits guarantees a value that differs from the image. Address 0x80011234 is
    // image offset 0x1234, in page 0x11.
    u8 patched = (u8)(image[0x1234] ^ 0xFF);
    psx_write_byte(0x80011234, patched);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x11);
    // Within 256 bytes of the change the comparison fails and the page diverges.
    EXPECT_EQ(dirty_ram_text_native_ok(0x11200), 0);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 1u << 0x11);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    // The 256 bytes from 0x11000 do not include 0x11234, so a comparison would succeed here; only
    // the recorded divergence refuses it.
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 0) << "a diverged page stays blocked";
    // Both refusals count, the failed comparison and the one due to the diverged page.
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);
    // Another page is unaffected.
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1);

    // The runtime's own patch announces the byte: the image takes it.
    dirty_ram_text_bless(0x80011234, &patched, 1);
    // The bless changed the test's own vector, which shows that the guard works on the registered
    // buffer itself. RAM and image now agree, so the page is released.
    EXPECT_EQ(image[0x1234], patched);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x11200), 1);
}

TEST_F(TextGuardTest, ComparisonLooksAtMost256BytesAhead) {
    psx_write_byte(0x80011300, (u8)(image[0x1300] ^ 1));
    // This passing check has to come first: the failing one below marks the page diverged, after
    // which 0x11200 would be refused as well. From 0x11200 the comparison ends at 0x112FF; from
    // 0x11201 it reaches the changed byte at 0x11300.
    EXPECT_EQ(dirty_ram_text_native_ok(0x11200), 1) << "0x11300 is 256 bytes away";
    EXPECT_EQ(dirty_ram_text_native_ok(0x11201), 0);
}

TEST_F(TextGuardTest, BlessOutsideTheImageOrUnchangedDoesNothing) {
    u8 same = image[0x10];
    dirty_ram_text_bless(0x10010, &same, 1);
    u8 outside[4] = {1, 2, 3, 4};
    dirty_ram_text_bless(0x20000, outside, 4);
    // A span that straddles the image's start is clipped to it.
    dirty_ram_text_bless(0xFFFE, outside, 4);
    // The span covers 0xFFFE to 0x10001. Its first two bytes fall before the image, so image[0]
    // takes outside[2] and image[1] takes outside[3].
    EXPECT_EQ(image[0], 3);
    EXPECT_EQ(image[1], 4);
}

// A range must lie wholly inside the image, 0x10000 to 0x12FFF. Partial overlap is not enough:
// 0x12FFC plus 8 ends at 0x13004, four bytes too far.
TEST_F(TextGuardTest, RangeChecks) {
    struct {
        const char *what;
        PsxGameCodeRange range;
        int ok;
    } cases[] = {
        {"whole image", {0x80010000, 0x3000}, 1},
        {"zero length", {0x80010000, 0}, 0},
        {"starts before the image", {0x8000FFFC, 8}, 0},
        {"runs past the image", {0x80012FFC, 8}, 0},
        {"starts past the image", {0x80013000, 4}, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The counter keeps growing across the cases, so each one checks the difference.
        u64 blocked = dirty_ram_text_native_blocked();
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(&c.range, 1), c.ok);
        EXPECT_EQ(dirty_ram_text_native_blocked() - blocked, c.ok ? 0u : 1u);
    }
    u64 mismatches = 0;
    dirty_ram_text_exact_mismatch_stats(&mismatches, nullptr);
    EXPECT_EQ(mismatches, 0u) << "bounds failures are not byte mismatches";
}

TEST_F(TextGuardTest, RangeMismatchIsRecordedAndDivergesEveryTouchedPage) {
    // The range check has to compare the bytes themselves, since no modified bit hints at this
    // change.
    memory_get_ram_ptr()[0x11FF0] ^= 0x5A;  // behind the store path: no modified bit
    // The first range matches. The second runs from 0x10F00 to 0x120FF, so it contains the changed
    // byte and touches pages 0x10, 0x11 and 0x12.
    PsxGameCodeRange ranges[2] = {{0x80010000, 0x100}, {0x80010F00, 0x1200}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 2), 0);
    u64 count = 0;
    TextExactMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&count, &last);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(last.range_start, 0x80010F00u);
    EXPECT_EQ(last.range_length, 0x1200u);
    EXPECT_EQ(last.mismatch_address, 0x80011FF0u);
    EXPECT_EQ(last.image_byte, image[0x1FF0]);
    EXPECT_EQ(last.ram_byte, (u32)(image[0x1FF0] ^ 0x5A));
    // All three pages of the failing range diverge, although only page 0x11 holds a differing
    // byte.
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), (1u << 0x10) | (1u << 0x11) | (1u << 0x12));
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 3u);
}

// ---- kernel bless -------------------------------------------------------------------

// The kernel routines the dispatcher's tables would list, handed to the core
// through its hook.
const PsxKernelBodyRow k_kernel_rows[3] = {
    {0x0500, 0x0500, 0x0600},
    {0x0540, 0x0500, 0x0600},  // interior entry shares its function's range
    {0x0C80, 0x0C80, 0x0D00},
};

// The reported count must equal the length of k_kernel_rows, and the returned table is static, so
// it outlives the call.
const PsxKernelBodyRow *kernel_rows(u32 *count) {
    *count = 3;
    return k_kernel_rows;
}

class KernelBlessTest : public DirtyRamTest {
protected:
    std::vector<u8> bios;
    void SetUp() override {
        DirtyRamTest::SetUp();
        bios.assign(PSX_BIOS_SIZE, 0);
        // Fills the ROM area that corresponds to RAM 0x500 to 0x84FF with a varying pattern; a
        // kernel address a matches ROM offset 0x10000 + (a - 0x500).
        for (u32 i = 0; i < 0x8000; ++i) bios[0x10000 + i] = (u8)(i * 3 + 7);
        memory_load_bios_for_tests(bios.data(), bios.size());
        // The BIOS copies ROM 0x1FC10000.. to RAM 0x500..
        std::memcpy(memory_get_ram_ptr() + 0x500, bios.data() + 0x10000, 0x8000);
        // Installs the table for this fixture only; the base TearDown takes it out again.
        g_core_hooks.kernel_bodies = kernel_rows;
    }
    KernelBlessStats stats() {
        KernelBlessStats s;
        psx_kernel_bless_stats(&s);
        return s;
    }
};

TEST_F(KernelBlessTest, VerifyOnceThenHit) {
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0500), 1);
    // The second call relies on the row's verified mark: verifies stays at 1 while native_hits
    // counts both calls. Keys without a row add to neither.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0500), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0504), 0) << "not a row";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0400), 0) << "below the kernel area";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x8500), 0) << "above the kernel area";
    KernelBlessStats s = stats();
    EXPECT_EQ(s.total, 3u);
    EXPECT_EQ(s.verified, 1u);
    EXPECT_EQ(s.verifies, 1u);
    EXPECT_EQ(s.native_hits, 2u);
}

TEST_F(KernelBlessTest, AStoreIntoAVerifiedBodyForcesARecompare) {
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x0500), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x0C80), 1);
    u8 b = memory_get_ram_ptr()[0x5F0];
    // 0x5F0 lies in 0x500 to 0x5FF but not in the 0x0C80 body. The 0x0540 row covers the byte too,
    // but it was not yet verified, so only one invalidation is counted.
    psx_write_byte(0x800005F0, b ^ 1);
    KernelBlessStats s = stats();
    EXPECT_EQ(s.verified, 1u) << "only the body that contains the store is reset";
    EXPECT_EQ(s.invalidations, 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0540), 0) << "the changed bytes no longer match";
    // Rows keep their own state even when they share a range: only 0x0540 has been compared
    // against the changed bytes so far.
    EXPECT_EQ(stats().mismatched, 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0500), 0) << "the entry sharing the body re-verifies and fails too";
    psx_write_byte(0x800005F0, b);  // restoring resets the mismatched rows: they verify again
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0540), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0500), 1);
}

TEST_F(KernelBlessTest, SwitchOffMakesEveryKernelKeyNonDispatchable) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    dirty_ram_reset_for_tests();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0500), 0);
    // No comparison ran, so the switch refuses the key before any bytes are looked at.
    EXPECT_EQ(stats().verifies, 0u);
}

TEST_F(KernelBlessTest, LoadedRangesReachingTheKernelAreaResetEveryRow) {
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x0500), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x0C80), 1);
    // The range runs past the end of RAM; it must be cut there and not wrap round to the kernel
    // area.
    dirty_ram_mark_executable_range(0x1FF000, 0x2000);
    EXPECT_EQ(stats().verified, 2u) << "far away: rows kept";
    dirty_ram_mark_executable_range(0x400, 0x100);  // ends at 0x500: not reaching
    EXPECT_EQ(stats().verified, 2u);
    // Ends at 0x600, inside the kernel area. Unlike a single store this resets all verified rows,
    // even 0x0C80, which the range does not touch.
    dirty_ram_mark_executable_range(0x400, 0x200);
    EXPECT_EQ(stats().verified, 0u);
    EXPECT_EQ(stats().invalidations, 2u);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x0500), 1);
    // 0x8500 is the first address after the kernel area, so the row stays verified. 0x84FF below
    // is the last address inside; no body contains it, yet it still resets the row.
    psx_kernel_bless_note_range(0x8500, 4);
    EXPECT_EQ(stats().verified, 1u);
    psx_kernel_bless_note_range(0x84FF, 1);
    EXPECT_EQ(stats().verified, 0u);
}

// This fixture installs no kernel_bodies hook, so the table has no rows and a lookup simply
// misses.
TEST_F(DirtyRamTest, EmptyKernelTableIsAMiss) {
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x0500), 0);
    KernelBlessStats s;
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(s.total, 0u);
}

// ---- overlay watch ------------------------------------------------------------------

TEST_F(DirtyRamTest, WatchRangesAreClampedLikeDirtyRanges) {
    // Watching starts at 0x1FF800 but applies to the whole page, and the part beyond 2 MiB is cut
    // off.
    overlay_watch_set_range(0x1FF800, 0x10000);  // page 511 only
    psx_write_word(0x801FFFF0, 1);
    // One store into the watched page raised its generation by one. An empty range and a range
    // beyond RAM both sum to 0.
    EXPECT_EQ(overlay_watch_pagegen_sum(0x1FF000, 0x1000), 1u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x1FF000, 0), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x200000, 4), 0u);
    // A length of 1 stops watching the whole page. The generation already reached is kept, so the
    // sum stays 1 after the second store instead of becoming 2 or 0.
    overlay_watch_clear_range(0x1FF000, 1);
    psx_write_word(0x801FFFF0, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x1FF000, 0x1000), 1u);
}

}  // namespace
