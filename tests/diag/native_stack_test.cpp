// The crash report's native stack scan over synthetic stack words: which
// bytes count as a call before a return address, how frames fold into runs
// and the histogram, and the caps; and the fault-free memory probe.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "diag/native_stack.h"

namespace {

// A code buffer whose bytes just before offset `at` are `before`, scanned as
// if it were the program's text starting at `base`.
struct Code {
    // 0x90 is a nop, so wherever no pattern was placed, the bytes before an address look like no
    // call.
    std::vector<u8> bytes = std::vector<u8>(4096, 0x90);
    // The last byte of `before` lands at at - 1, so `at` must be at least before.size(): five
    // bytes placed at 100 fill offsets 95 to 99.
    void place(size_t at, std::vector<u8> before) {
        std::memcpy(&bytes[at - before.size()], before.data(), before.size());
    }
    uintptr_t addr(size_t at) const { return (uintptr_t)bytes.data() + at; }
    uintptr_t base() const { return (uintptr_t)bytes.data(); }
};

TEST(NativeStackScan, CallPatternsBeforeAReturnAddress) {
    const struct Case {
        const char *name;
        std::vector<u8> before;  // the bytes ending at the return address
        int is_call;
    } cases[] = {
        {"call rel32", {0xE8, 1, 2, 3, 4}, 1},
        {"call rel32, another opcode", {0xE9, 1, 2, 3, 4}, 0},
        {"call reg (D0)", {0xFF, 0xD0, 0x90}, 1},
        {"call reg (D7)", {0xFF, 0xD7, 0x90}, 1},
        {"past call reg (D8)", {0xFF, 0xD8, 0x90}, 0},
        {"call [reg] (10)", {0xFF, 0x10, 0x90}, 1},
        {"call [reg] (17)", {0xFF, 0x17, 0x90}, 1},
        {"past call [reg] (18)", {0xFF, 0x18, 0x90}, 0},
        {"call [rip+disp32]", {0xFF, 0x15, 1, 2, 3, 4}, 1},
        {"call [reg+disp8] (50)", {0xFF, 0x50, 8, 0x90}, 1},
        {"call [reg+disp8] (57)", {0xFF, 0x57, 8, 0x90}, 1},
        {"past call [reg+disp8] (58)", {0xFF, 0x58, 8, 0x90}, 0},
        {"below call [reg+disp8] (4F)", {0xFF, 0x4F, 8, 0x90}, 0},
        {"no call", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        // At offset 64 even the longest pattern has nops ahead of it, so only the placed bytes can
        // decide. {0xFF, 0xD0, 0x90} puts FF at 61 and D0 at 62.
        code.place(64, c.before);
        EXPECT_EQ(native_call_precedes(&code.bytes[64]), c.is_call);
    }
}

// Two return addresses after calls, one address that follows no call.
struct ScanFixture : ::testing::Test {
    Code code;
    NativeScan scan;
    uintptr_t a, b, not_after_call;
    void SetUp() override {
        code.place(100, {0xE8, 0, 0, 0, 0});
        code.place(200, {0xFF, 0xD3, 0x90});
        a = code.addr(100);
        b = code.addr(200);
        not_after_call = code.addr(300);
        // The last argument is the base that run_rva and hist_rva count from, so address a reads
        // back as 100. The lower bound of base + 7 keeps a look back of up to seven bytes inside
        // the buffer.
        native_scan_begin(&scan, code.base() + 7, code.base() + code.bytes.size(), code.base());
    }
    // Ends the scan too, so a test that needs it open feeds the words itself. Runs are checked
    // only after native_scan_end, while total_frames and hist_count are also read mid-scan.
    void feed(const std::vector<uintptr_t> &words) {
        for (uintptr_t w : words) native_scan_word(&scan, w);
        native_scan_end(&scan);
    }
};

TEST_F(ScanFixture, AlternatingReturnAddressesGiveRunsOfOneUpTo256AndAHistogramOfTwo) {
    std::vector<uintptr_t> words;
    // No two neighbours are equal, so the 1000 frames form 1000 runs, far more than the 256 kept.
    for (int i = 0; i < 1000; i++) words.push_back(i % 2 ? b : a);
    feed(words);
    EXPECT_EQ(scan.total_frames, 1000);
    EXPECT_EQ(scan.runs_emitted, 256);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(scan.run_n[i], 1) << i;
        EXPECT_EQ(scan.run_rva[i], i % 2 ? 200u : 100u) << i;
    }
    ASSERT_EQ(scan.hist_count, 2);
    EXPECT_EQ(scan.hist_rva[0], 100u);
    // 500 + 500 makes the full 1000: frames beyond the last kept run still count in the histogram.
    EXPECT_EQ(scan.hist_n[0], 500u);
    EXPECT_EQ(scan.hist_rva[1], 200u);
    EXPECT_EQ(scan.hist_n[1], 500u);
}

TEST_F(ScanFixture, EqualNeighboursFoldIntoRunsAndOtherWordsAreSkipped) {
    const uintptr_t outside = code.base() + code.bytes.size();
    // Skipped words do not break a run: a stays a run of three across the 0, and b a run of two
    // across `outside`, the scan's upper bound, and base + 3, which lies under its lower bound.
    feed({a, a, 0, a, not_after_call, b, outside, code.base() + 3, b, a});
    EXPECT_EQ(scan.total_frames, 6);
    ASSERT_EQ(scan.runs_emitted, 3);
    EXPECT_EQ(scan.run_rva[0], 100u);
    EXPECT_EQ(scan.run_n[0], 3);
    EXPECT_EQ(scan.run_rva[1], 200u);
    EXPECT_EQ(scan.run_n[1], 2);
    EXPECT_EQ(scan.run_rva[2], 100u);
    EXPECT_EQ(scan.run_n[2], 1);
    ASSERT_EQ(scan.hist_count, 2);
    // One entry per address, however many runs it has: 3 + 1 frames for a.
    EXPECT_EQ(scan.hist_n[0], 4u);
    EXPECT_EQ(scan.hist_n[1], 2u);
}

TEST_F(ScanFixture, TheHistogramKeeps24AddressesAndTheScanEndsAt300000Frames) {
    std::vector<uintptr_t> words;
    for (int i = 0; i < 30; i++) {
        // Offsets 400 to 864 in steps of 16, so the five-byte calls overlap neither each other nor
        // those at 100 and 200.
        const size_t at = 400 + (size_t)i * 16;
        code.place(at, {0xE8, 0, 0, 0, 0});
        words.push_back(code.addr(at));
    }
    for (uintptr_t w : words) native_scan_word(&scan, w);
    EXPECT_EQ(scan.hist_count, 24);
    // Entries stand in order of first sight, the 24th being offset 768. The six later addresses
    // get no entry but still count as frames.
    EXPECT_EQ(scan.hist_rva[23], 400u + 23 * 16);
    // A return of 0 says the scan is full. The loop relies on it to end, since a is a valid frame
    // every time.
    int accepted = 1;
    while (accepted) accepted = native_scan_word(&scan, a);
    EXPECT_EQ(scan.total_frames, NATIVE_SCAN_MAX_FRAMES);
    EXPECT_EQ(native_scan_word(&scan, b), 0);
    native_scan_end(&scan);
    EXPECT_EQ(scan.total_frames, NATIVE_SCAN_MAX_FRAMES);
    EXPECT_EQ(scan.runs_emitted, 31) << "30 single frames and the long run";
    // The long run opens at index 30 because a differs from the last single address; the singles
    // use up 30 frames of the cap.
    EXPECT_EQ(scan.run_n[30], NATIVE_SCAN_MAX_FRAMES - 30);
}

TEST_F(ScanFixture, AMemoryWalkStopsAtItsTopAndAtAPageThatCannotBeRead) {
    native_probe_open();
    const size_t page = 4096;
    u8 *mem = static_cast<u8 *>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    uintptr_t *words = reinterpret_cast<uintptr_t *>(mem);
    const size_t per_page = page / sizeof(uintptr_t);
    // All three pages are filled while still writable; after the mprotect below, a store to the
    // third would fault.
    for (size_t i = 0; i < 3 * per_page; i++) words[i] = a;
    ASSERT_EQ(mprotect(mem + 2 * page, page, PROT_NONE), 0);
    EXPECT_EQ(native_readable((uintptr_t)mem), 1);
    EXPECT_EQ(native_readable((uintptr_t)mem + 2 * page), 0);

    // The top is exclusive: words 10 to 19 are scanned. (size_t)-1 leaves the byte limit out of
    // play.
    native_scan_memory(&scan, (uintptr_t)(words + 10), (uintptr_t)(words + 20), (size_t)-1);
    EXPECT_EQ(scan.total_frames, 10) << "stops before its top";
    // Starting again zeroes total_frames; otherwise the ten frames above would add to the next
    // count.
    native_scan_begin(&scan, code.base() + 7, code.base() + code.bytes.size(), code.base());
    // The 3 extra bytes round down to word 10, and a top of 0 sets no top. With 8-byte words that
    // gives 2 * 512 - 10 = 1014 frames.
    native_scan_memory(&scan, (uintptr_t)(words + 10) + 3, 0, (size_t)-1);
    EXPECT_EQ(scan.total_frames, (int)(2 * per_page - 10)) << "aligned down, stops at the unreadable page";
    native_scan_begin(&scan, code.base() + 7, code.base() + code.bytes.size(), code.base());
    native_scan_memory(&scan, (uintptr_t)words, 0, 64);
    // 64 bytes hold eight 8-byte words.
    EXPECT_EQ(scan.total_frames, 8) << "at most max_bytes";
    munmap(mem, 3 * page);
}

TEST(NativeModules, TheProgramAndItsCodeAreFound) {
    native_modules_refresh();
    NativeModule mod;
    ASSERT_EQ(native_module_of((uintptr_t)&native_call_precedes, &mod), 1);
    // The path must contain the test binary's name, so renaming that binary means changing this
    // string.
    EXPECT_NE(std::strstr(mod.path, "test_diag"), nullptr) << mod.path;
    EXPECT_LE(mod.base, (uintptr_t)&native_call_precedes);
    EXPECT_EQ(native_addr_executable((uintptr_t)&native_call_precedes), 1);
    // Static, so it lies in the program's own data, which is mapped without execute permission.
    static int data_word;
    EXPECT_EQ(native_addr_executable((uintptr_t)&data_word), 0);
    EXPECT_EQ(native_module_of(0x10, &mod), 0);
    ASSERT_EQ(native_text_load(), 1);
    uintptr_t base, lo, hi;
    ASSERT_EQ(native_text_range(&base, &lo, &hi), 1);
    EXPECT_LE(lo, (uintptr_t)&native_call_precedes);
    EXPECT_GT(hi, (uintptr_t)&native_call_precedes);
    // The std::string makes this compare text, not pointers.
    EXPECT_EQ(native_file_name("/a/b/c.so"), std::string("c.so"));
    EXPECT_EQ(native_file_name("plain"), std::string("plain"));
}

}  // namespace
