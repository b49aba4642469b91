// Overlay capture: the capture file's exact text, the content signature, the
// history and addendum, the preserve snapshot before a CD-ROM DMA, autocapture's
// back-off and futility, and the store's path limit and failed writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

namespace fs = std::filesystem;
using shard_test::lines_of;
using shard_test::read_file;
using shard_test::write_file;

namespace {

// One bit per index, 32 to a u32, lowest bit first: index 15360, the first RAM word of page 15, is
// bit 0 of word 480.
void set_bit(u32 *bits, u32 index) { bits[index >> 5] |= 1u << (index & 31); }
bool get_bit(const u32 *bits, u32 index) { return (bits[index >> 5] >> (index & 31)) & 1; }

std::string repeat(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

// One region object exactly as the file holds it.
std::string region_text(u32 load, u32 size, const std::string &b64, const std::string &exec,
                        const std::string &disp) {
    char head[128];
    std::snprintf(head, sizeof head, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n", load, size);
    return "  {\n    \"schema\": \"tolvane overlay capture v2\",\n" + std::string(head) + "    \"bytes_b64\": \"" +
           b64 + "\",\n    \"executed_pcs\": [" + exec + "],\n    \"dispatch_entry_pcs\": [" + disp +
           "],\n    \"function_entry_pcs\": [],\n    \"seeds\": [" + disp + "]\n  }";
}

// The error_code overload turns a missing folder into an empty list instead of an exception, so a
// test sees a wrong count. Sorting is needed because directory iteration has no defined order.
std::vector<fs::path> files_in(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code e;
    for (const auto &entry : fs::directory_iterator(dir, e)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}


}  // namespace

// Builds a 2 MiB image and its bitmaps by hand, with no live machine, and compares the entire
// text. A region is one page plus the 4 bytes after it, so 4,100 bytes, except where RAM ends.
// Pages 15 and 16 touch, as do 31 and 32, yet both pairs must come out as two regions.
TEST(OverlayCaptureFormat, ByteExactFileForSmallRam) {
    std::vector<u8> ram(0x200000, 0);
    std::vector<u32> exec(PSX_RAM_WORD_BITMAP_WORDS, 0), disp(PSX_RAM_WORD_BITMAP_WORDS, 0);
    u32 pages[16] = {};
    // Pages 15 and 16 straddle the 64 KiB window; 31 and 32 the floor at 0x20000;
    // 511 ends RAM; 100 has no executed or entry bit and is left out.
    for (u32 p : {15u, 16u, 31u, 32u, 100u, 511u}) set_bit(pages, p);
    std::memcpy(&ram[15 * 4096], "Man", 3);       // RFC 4648: "Man" -> "TWFu"
    // In a 4,100-byte region, bytes 4098 and 4099 are the last two. The 4,098 before them make
    // 1,366 full base64 groups, which leaves "Ma" alone in the final group as "TWE=".
    std::memcpy(&ram[16 * 4096 + 4098], "Ma", 2);  // last two bytes of the +4 word
    ram[0x1FFFFF] = 'M';                            // "M" -> "TQ=="
    set_bit(exec.data(), 15 * 1024);
    set_bit(exec.data(), 15 * 1024 + 1);
    set_bit(disp.data(), 15 * 1024);
    // Word 17 * 1024 is address 0x11000, listed as 0x80011000 although page 17 is not in the page
    // bitmap. It checks that addresses are gathered up to the end of the extension and not just to
    // the end of the page.
    set_bit(exec.data(), 16 * 1024 + 1024);  // the word after page 16: inside the +4 extension
    set_bit(exec.data(), 31 * 1024 + 2);
    // Page 32 has an entry bit and no executed bit, so one of the two is enough to keep a page.
    // Word 3 lies beyond the 4 bytes that page 31's region borrows, so 0x8002000C appears in one
    // region.
    set_bit(disp.data(), 32 * 1024 + 3);
    set_bit(exec.data(), 511 * 1024 + 1023);

    const std::string zeros4100 = repeat("AAAA", 1366) + "AAA=";  // 4,100 zero bytes
    const std::string b64_15 = "TWFu" + repeat("AAAA", 1365) + "AAA=";
    const std::string b64_16 = repeat("AAAA", 1366) + "TWE=";
    const std::string b64_511 = repeat("AAAA", 1365) + "TQ==";
    const std::string want = "[\n" +
                             region_text(0x8000F000, 4100, b64_15, "\"0x8000F000\", \"0x8000F004\"", "\"0x8000F000\"") +
                             ",\n" + region_text(0x80010000, 4100, b64_16, "\"0x80011000\"", "") + ",\n" +
                             region_text(0x8001F000, 4100, zeros4100, "\"0x8001F008\"", "") + ",\n" +
                             region_text(0x80020000, 4100, zeros4100, "", "\"0x8002000C\"") + ",\n" +
                             region_text(0x801FF000, 4096, b64_511, "\"0x801FFFFC\"", "") + "\n]\n";
    EXPECT_EQ(overlay_capture_json(ram.data(), exec.data(), disp.data(), pages, 0x20000), want);

    const u32 none[16] = {};
    EXPECT_EQ(overlay_capture_json(ram.data(), exec.data(), disp.data(), none, 0x20000), "[\n\n]\n");
}

TEST(OverlayCaptureFormat, SignatureStartsFromItsOwnConstant) {
    // Zero bytes leave the start value untouched, so this pins the constant itself. The step is
    // FNV-1a's with its 64-bit prime, but the usual FNV start value is a different one, so a stock
    // routine would give other signatures.
    EXPECT_EQ(overlay_capture_signature("", 0), 0x14650FB0739D0383ull);
    // One step by hand: (start ^ 'a') * 0x100000001B3 mod 2^64.
    const unsigned __int128 step = (unsigned __int128)(0x14650FB0739D0383ull ^ 0x61) * 0x100000001B3ull;
    EXPECT_EQ(overlay_capture_signature("a", 1), (u64)step);
    EXPECT_NE(overlay_capture_signature("ab", 2), overlay_capture_signature("ba", 2));
}

TEST(OverlayCaptureFormat, RetryBackOff) {
    // Six frames per step up to a ceiling: 2 gives 12, 10 gives 60, and 11 stays at 60 rather than
    // 66.
    const u32 cases[][2] = {{1, 6}, {2, 12}, {10, 60}, {11, 60}, {50, 60}};
    for (const auto &c : cases) EXPECT_EQ(overlay_capture_retry_frames(c[0]), c[1]) << c[0];
}

TEST(OverlayCapturePath, LimitIs767Characters) {
    overlay_capture_reset_for_tests();
    EXPECT_EQ(overlay_capture_set_path(std::string(767, 'a').c_str()), 1);
    EXPECT_EQ(overlay_capture_path(), std::string(767, 'a'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'b').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tolvane: overlay capture path is too long (768 bytes)\n");
    EXPECT_EQ(overlay_capture_path(), std::string(767, 'a'));  // unchanged
    EXPECT_EQ(overlay_capture_set_path(""), 1);
    EXPECT_EQ(overlay_capture_path(), "overlay_captures.json");
    overlay_capture_reset_for_tests();
}

// A live machine with capture on and active, writing into a scratch folder.
class OverlayCaptureLive : public ::testing::Test {
protected:
    fs::path dir, path;

    void SetUp() override {
        test_machine_reset();
        overlay_capture_reset_for_tests();
        overlay_loader_reset_for_tests();
        code_provider_set_for_tests(nullptr);
        std::fill(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + PSX_RAM_WORD_BITMAP_WORDS, 0u);
        std::fill(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + PSX_RAM_WORD_BITMAP_WORDS, 0u);
        std::fill(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + PSX_RAM_PAGE_BITMAP_WORDS, 0u);
        const u32 all_dirty[16] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
        dirty_ram_set_bitmap_words(all_dirty, 16);  // what a write of the current state takes
        dir = test_scratch_dir();
        path = dir / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
        overlay_capture_set_enabled(1);
        g_fntrace_game_started = 1;
        overlay_capture_on_dma(0x1000, 4, memory_get_ram_ptr() + 0x1000);  // first DMA after game start
        s_frame_count = 0;
    }
    void TearDown() override {
        overlay_capture_reset_for_tests();
        code_provider_set_for_tests(nullptr);
        g_fntrace_game_started = 0;
        s_frame_count = 0;
    }

    // Takes a physical byte address and sets the word bit and the page bit together, so that the
    // two views of what ran agree. 0x41010 becomes word 0x10404 and page 0x41. Dispatch entries
    // are left to the test.
    static void executed(u32 phys) {
        set_bit(g_dirty_ram_exec_pc_bitmap, phys / 4);
        set_bit(g_dirty_ram_exec_page_bitmap, phys / 4096);
    }
    // Polls without a time limit, so a test that makes writes fail must let them succeed before it
    // calls this. Callers read the files straight afterwards, which relies on a job staying
    // counted until its output is in place.
    static void wait_preserve_drained() {
        while (overlay_capture_preserve_queued() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST_F(OverlayCaptureLive, HistoryNamesTakeSuffixesForDifferentContent) {
    memory_get_ram_ptr()[0x50000] = 0x11;
    executed(0x50000);
    const u64 sig = overlay_capture_write_json();
    ASSERT_NE(sig, 0u);
    const std::string first = read_file(path);
    EXPECT_EQ(overlay_capture_signature(first.data(), first.size()), sig);
    char name[64];
    std::snprintf(name, sizeof name, "%016llX", (unsigned long long)sig);
    const fs::path hdir = fs::path(path.string() + ".d");
    EXPECT_EQ(read_file(hdir / (std::string(name) + ".json")), first);

    // Other bytes already under the plain name and under -1: the next free name.
    write_file(hdir / (std::string(name) + ".json"), "other");
    // RAM and bitmaps are unchanged, so the text and its signature repeat and the search starts
    // from the same plain name. Files are compared by content, since a name that merely exists
    // does not prove that the same capture is stored.
    EXPECT_EQ(overlay_capture_write_json(), sig);
    EXPECT_EQ(read_file(hdir / (std::string(name) + "-1.json")), first);
    write_file(hdir / (std::string(name) + "-1.json"), "other too");
    EXPECT_EQ(overlay_capture_write_json(), sig);
    EXPECT_EQ(read_file(hdir / (std::string(name) + "-2.json")), first);
    // Identical bytes under -2 now: nothing more is added.
    EXPECT_EQ(overlay_capture_write_json(), sig);
    EXPECT_EQ(files_in(hdir).size(), 3u);
}

TEST_F(OverlayCaptureLive, AddendumV1AndV2Lines) {
    executed(0x60000);
    // No persist folder is given, which selects the v1 record. The space and the quote in the game
    // name both come out as underscores, so the name needs no escaping in JSON.
    overlay_capture_configure_history(1, nullptr, "GAME 01\"x");
    const u64 sig = overlay_capture_write_json();
    ASSERT_NE(sig, 0u);
    EXPECT_EQ(overlay_capture_write_json(), sig);  // same content: no second line
    const fs::path addendum = dir / "overlay_captures.addendum.jsonl";
    std::vector<std::string> lines = lines_of(read_file(addendum));
    ASSERT_EQ(lines.size(), 1u);
    char sigtext[32];
    std::snprintf(sigtext, sizeof sigtext, "%016llX", (unsigned long long)sig);
    const std::string &v1 = lines[0];
    EXPECT_EQ(v1.rfind("{\"schema\":\"tolvane overlay capture addendum v1\",\"game\":\"GAME_01_x\",\"session\":\"", 0),
              0u)
        << v1;
    EXPECT_NE(v1.find(std::string(",\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"") + sigtext +
                      "\",\"captures\":[{\"schema\":\"tolvane overlay capture v2\",\"load_addr\":\"0x80010000\""),
              std::string::npos)
        << v1.substr(0, 300);
    EXPECT_EQ(v1.substr(v1.size() - 5), "[]}]}");  // the seeds, the region, the captures, the record
    // The capture file puts a space after colons and between list items; the addendum holds one
    // record per line, so the same regions are written compactly here.
    EXPECT_EQ(v1.find("\": "), std::string::npos);  // no white space outside strings
    EXPECT_EQ(v1.find(", \""), std::string::npos);

    // v2 with a persist folder whose name needs escaping; a cut last line gets its newline first.
    const fs::path persist = dir / "keep \"q\"\\";
    fs::create_directories(persist);
    {
        // Appending without a newline imitates a record whose write was interrupted. If the next
        // record were simply added behind it, both would share one line and neither would parse.
        FILE *f = std::fopen(addendum.c_str(), "ab");
        std::fputs("{cut", f);
        std::fclose(f);
    }
    overlay_capture_configure_history(1, persist.c_str(), "G");
    memory_get_ram_ptr()[0x60000] = 0x42;
    const u64 sig2 = overlay_capture_write_json();
    lines = lines_of(read_file(addendum));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "{cut");
    const std::vector<fs::path> kept = files_in(persist);
    ASSERT_EQ(kept.size(), 1u);
    // The tail is 27 characters: 6 for "_0001_", 16 hex digits, 5 for ".json". The number is 0001
    // again although the v1 record already used sequence 1, so reconfiguring the history restarts
    // the count.
    std::snprintf(sigtext, sizeof sigtext, "_0001_%016llX.json", (unsigned long long)sig2);
    const std::string kept_name = kept[0].filename().string();
    EXPECT_EQ(kept_name.rfind("G_", 0), 0u);
    EXPECT_EQ(kept_name.substr(kept_name.size() - std::strlen(sigtext)), sigtext);
    EXPECT_EQ(read_file(kept[0]), read_file(path));
    std::string escaped;
    for (char c : kept[0].string()) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    EXPECT_NE(lines[2].find("\"schema\":\"tolvane overlay capture addendum v2\",\"game\":\"G\""), std::string::npos);
    EXPECT_EQ(lines[2].substr(lines[2].find("\"snapshot\":")), "\"snapshot\":\"" + escaped + "\"}");
}

TEST_F(OverlayCaptureLive, DmaOverExecutedCodePreservesOnceWithNeighbours) {
    // Pages 0x40..0x42 executed; the DMA covers 0x41 only. Page 0x50 executed far away.
    executed(0x40000);
    executed(0x41010);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x41010 / 4);
    executed(0x42020);
    executed(0x50000);
    // The copy has to be taken before the transfer, while the old code is still in RAM. Pages 0x40
    // to 0x42 form one run, 3 * 4,096 + 4 = 12,292 bytes from 0x80040000; page 0x50 is not
    // connected to the run and stays out.
    overlay_capture_before_dma(0x41000, 0x1000);
    wait_preserve_drained();
    const std::string file = read_file(path);
    EXPECT_NE(file.find("\"load_addr\": \"0x80040000\",\n    \"size\": 12292,"), std::string::npos) << file.substr(0, 200);
    EXPECT_EQ(file.find("0x80050000"), std::string::npos);
    EXPECT_EQ(files_in(fs::path(path.string() + ".d")).size(), 1u);
    // The overwritten page starts a new epoch; its neighbours keep their bits.
    EXPECT_FALSE(get_bit(g_dirty_ram_exec_pc_bitmap, 0x41010 / 4));
    EXPECT_FALSE(get_bit(g_dirty_ram_dispatch_pc_bitmap, 0x41010 / 4));
    EXPECT_FALSE(get_bit(g_dirty_ram_exec_page_bitmap, 0x41));
    EXPECT_TRUE(get_bit(g_dirty_ram_exec_pc_bitmap, 0x40000 / 4));
    EXPECT_TRUE(get_bit(g_dirty_ram_exec_page_bitmap, 0x42));

    // Over pages without executed code: nothing written, nothing cleared.
    fs::remove(path);
    overlay_capture_before_dma(0x70000, 0x2000);
    wait_preserve_drained();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(get_bit(g_dirty_ram_exec_pc_bitmap, 0x50000 / 4));
}

TEST_F(OverlayCaptureLive, FailingWriteKeepsPreviousFileAndNoTemporary) {
    executed(0x30000);
    ASSERT_NE(overlay_capture_write_json(), 0u);
    const std::string before = read_file(path);
    memory_get_ram_ptr()[0x30000] = 0x77;
    // Files above 1,000 bytes cannot be written: the capture's temporary fails.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the size limit raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write returns an error that the capture can handle.
    void (*prev)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The soft limit alone drops, so the process may raise it again. One page is 5,468 base64
    // characters, well past 1,000. Both settings are restored before the checks, as they apply to
    // the whole process.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    const u64 sig = overlay_capture_write_json();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, prev);
    EXPECT_EQ(sig, 0u);
    EXPECT_EQ(read_file(path), before);
    for (const fs::path &p : files_in(dir)) EXPECT_EQ(p.string().find(".tmp"), std::string::npos) << p;
    for (const fs::path &p : files_in(fs::path(path.string() + ".d")))
        EXPECT_EQ(p.string().find(".tmp"), std::string::npos) << p;
}

// Failing preserve jobs are retried, but at most 8 wait: the next preserve is
// written at once instead (and, failing too, says the epoch is dropped).
TEST_F(OverlayCaptureLive, PreserveQueueIsBounded) {
    overlay_capture_fail_writes_for_tests(1);
    testing::internal::CaptureStderr();
    // Pages 0x40 to 0x48 take one job apiece. The first eight wait for a retry; the ninth finds
    // the queue full, is tried on the spot, fails and is dropped with the message checked below. A
    // DMA clears its own page's bits, so the next region does not join with it.
    for (u32 i = 0; i < 9; i++) {
        executed(0x40000 + i * 0x1000);
        overlay_capture_before_dma(0x40000 + i * 0x1000, 0x1000);
    }
    EXPECT_EQ(overlay_capture_preserve_queued(), 8);
    // Writes must work again before the wait, or the queue would stay at eight and the wait would
    // not end.
    overlay_capture_fail_writes_for_tests(0);
    wait_preserve_drained();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tolvane: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(files_in(fs::path(path.string() + ".d")).size(), 8u) << "each queued job was written in the end";
}

// A provider that accepts every request and counts them.
static int s_requests;
static const char *fake_name() { return "fake"; }
static int fake_configured() { return 1; }
static int fake_request() { return ++s_requests, 1; }
static int fake_busy() { return 0; }
static const CodeProviderOps k_fake = {fake_name, fake_configured, fake_request, fake_busy, nullptr};

TEST_F(OverlayCaptureLive, UnchangedCaptureIsFutileAndBacksOffUpTo128) {
    s_requests = 0;
    code_provider_set_for_tests(&k_fake);
    overlay_autocapture_set_enabled(1);
    executed(0x45000);
    // Each round: busy interpreter, a capture of the same RAM, its request.
    u32 mult = 0, futile = 0;
    // Expected multiplier per round: 1, 2, 4, 8, 16, 32, 64, 128, 128, 128. Round 0 has a new
    // signature and issues the request; the nine after it find the same content, add one to futile
    // and request nothing.
    u32 expect_mult = 1;
    for (int round = 0; round < 10; round++) {
        // The jump in frames outlasts the back-off at its longest, so a round tests the multiplier
        // without living through the wait.
        s_frame_count += 100000;
        g_dirty_window_dispatches += 1000;
        executed(0x45000);  // the capture clears the epoch; the same code runs again
        overlay_autocapture_tick();  // starts the writer
        // The capture is written in the background, so the tick is repeated, 2 ms apart, until
        // this round is booked as a trigger or as futile. After 2,000 tries, about 4 seconds, the
        // loop gives up and the checks report the missing round.
        for (int i = 0; i < 2000; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            s_frame_count++;
            overlay_autocapture_tick();  // joins it and requests
            u32 triggers = 0;
            overlay_autocapture_get_status(nullptr, &triggers, nullptr);
            overlay_autocapture_get_futility(&mult, &futile);
            if (triggers + futile == (u32)round + 1) break;
        }
        if (round > 0) expect_mult = std::min(expect_mult * 2, 128u);
        EXPECT_EQ(mult, expect_mult) << round;
    }
    EXPECT_EQ(s_requests, 1);
    EXPECT_EQ(futile, 9u);
}

TEST_F(OverlayCaptureLive, DmaCopyTableKeepsOneRecordPerDestination) {
    // SetUp recorded 0x1000 already.
    u8 block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    overlay_capture_on_dma(0x2000, 8, block);
    overlay_capture_on_dma(0x2000, 8, block);
    EXPECT_EQ(overlay_capture_count(), 2);
    block[0] = 9;
    overlay_capture_on_dma(0x2000, 8, block);
    EXPECT_EQ(overlay_capture_count(), 2);
    // The range begins 8 bytes below the destination: eight zeros, then the block. With 9 as its
    // first byte it must be the latest transfer, not one of the two before.
    std::vector<u8> want(16, 0);
    std::memcpy(want.data() + 8, block, 8);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1FF8, 16), crc32_compute(want.data(), 16));
}
