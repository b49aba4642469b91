// The exit trace's exact text: the call-trace tail by sequence counter, and the
// 40 stack words around the final stack pointer (wrapping below 64).
#include <gtest/gtest.h>

#include <sstream>

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "exec/fntrace.h"
#include "frontend/guest_run.h"

namespace {

// Every word reads as its address turned around, so the dump shows what it read.
u32 fake_read_word(u32 address) { return ~address; }

// Builds a CPU state with a known pc, ra (r31) and stack pointer (r29), the three registers the
// trace's header prints; value-initialisation leaves the other fields zero.
CPUState context(u32 sp) {
    CPUState ctx{};
    ctx.pc = 0x80010234u;
    ctx.gpr[29] = sp;
    ctx.gpr[31] = 0x8001ABCDu;
    ctx.read_word = fake_read_word;
    return ctx;
}

// getline yields no empty line after the final newline, so the line count is exact, and the
// trailing newline has to be checked on the text itself.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The tail's records, in order, as "seq" numbers.
std::vector<u64> tail_seqs(const std::vector<std::string> &lines) {
    std::vector<u64> out;
    // The prefix is 11 characters long, so substr(11) starts at the number and stoull stops at the
    // comma. Stack entries start with addr and are passed over.
    for (const std::string &l : lines)
        if (l.rfind("    {\"seq\":", 0) == 0) out.push_back(std::stoull(l.substr(11)));
    return out;
}

}  // namespace

TEST(ExitTrace, EmptyTailAndTheWholeLayout) {
    const CPUState ctx = context(0x801FFF00u);
    const std::string text = exit_trace_text(ctx, 0, nullptr);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 10u + 40u);
    EXPECT_EQ(lines[0], "{");
    EXPECT_EQ(lines[1], "  \"final_pc\": \"0x80010234\",");
    EXPECT_EQ(lines[2], "  \"final_ra\": \"0x8001ABCD\",");
    EXPECT_EQ(lines[3], "  \"final_sp\": \"0x801FFF00\",");
    EXPECT_EQ(lines[4], "  \"fntrace_seq\": 0,");
    EXPECT_EQ(lines[5], "  \"tail\": [");
    EXPECT_EQ(lines[6], "  ],");
    EXPECT_EQ(lines[7], "  \"stack\": [");
    EXPECT_EQ(lines[8], "    {\"addr\":\"0x801FFEC0\",\"val\":\"0x7FE0013F\"},") << "sp - 64 first";
    // The 40 words run from sp - 64 to sp - 64 + 39 x 4 = sp + 92, and val is the inverted
    // address: ~0x801FFF5C = 0x7FE000A3.
    EXPECT_EQ(lines[47], "    {\"addr\":\"0x801FFF5C\",\"val\":\"0x7FE000A3\"}") << "sp + 92 last, no comma";
    EXPECT_EQ(lines[48], "  ]");
    EXPECT_EQ(lines[49], "}");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ExitTrace, TailIsTheNewest128Records) {
    // The varying fields are derived from the index, so a printed record tells which one was read.
    // Counters up to 1000 fit the vector, so a sequence number is also its index here.
    std::vector<FntraceRecord> ring(1000);
    for (u32 i = 0; i < ring.size(); i++) ring[i] = FntraceRecord{i / 10, 0x80010000u + i, 0x80020000u + i, i, 2 * i,
                                                                   0, 0, 0, 0x801FF000u - i};
    struct Row {
        u64 seq;
        u64 first, count;
    };
    // A counter of 1000 leaves 1000 - 128 = 872 as the first record; up to 128 the tail starts at
    // 0.
    for (const Row &r : {Row{5, 0, 5}, Row{1, 0, 1}, Row{128, 0, 128}, Row{1000, 872, 128}}) {
        const std::vector<std::string> lines = lines_of(exit_trace_text(context(0x801FFF00u), r.seq, ring.data()));
        const std::vector<u64> seqs = tail_seqs(lines);
        ASSERT_EQ(seqs.size(), r.count) << r.seq;
        EXPECT_EQ(seqs.front(), r.first) << r.seq;
        EXPECT_EQ(seqs.back(), r.seq - 1) << r.seq;
        const std::string &last = lines[6 + r.count - 1];
        EXPECT_EQ(last.back(), '}') << "the last record has no comma";
        EXPECT_EQ(lines[6].back(), r.count > 1 ? ',' : '}');
    }
    const std::vector<std::string> lines = lines_of(exit_trace_text(context(0x801FFF00u), 5, ring.data()));
    EXPECT_EQ(lines[10], "    {\"seq\":4,\"frame\":0,\"target\":\"0x80010004\",\"ra\":\"0x80020004\",\"sp\":\"0x801FEFFC\","
                         "\"a0\":\"0x00000004\",\"a1\":\"0x00000008\"}");
}

TEST(ExitTrace, StackWordsWrapBelowTheFirst64Bytes) {
    struct Row {
        u32 sp, first, last;
    };
    // 0x20 - 64 wraps to 0xFFFFFFE0 in 32 bits. The unaligned 0x801FFF03 starts at 0x801FFEC0, not
    // at 0x801FFEC3, so the addresses are brought down to a multiple of four.
    for (const Row &r : {Row{0x20u, 0xFFFFFFE0u, 0x0000007Cu}, Row{0x801FFF03u, 0x801FFEC0u, 0x801FFF5Cu},
                         Row{0u, 0xFFFFFFC0u, 0x0000005Cu}}) {
        const std::vector<std::string> lines = lines_of(exit_trace_text(context(r.sp), 0, nullptr));
        char first[32], last[32];
        std::snprintf(first, sizeof first, "0x%08X", r.first);
        std::snprintf(last, sizeof last, "0x%08X", r.last);
        EXPECT_EQ(lines[8].substr(13, 10), first) << std::hex << r.sp;
        EXPECT_EQ(lines[47].substr(13, 10), last) << std::hex << r.sp;
    }
}

// The start-up line's BIOS names: the recompiled BIOS's own words when code is
// translated, and never "LLE" or "recompiled" while the BIOS is interpreted.
TEST(GuestRunNames, BiosBackendAndBoot) {
    struct Row {
        bool interpreted;
        int hle, skip;
        const char *backend, *boot;
    };
    // hle picks the backend text and skip the boot text; two of the interpreted rows set one
    // without the other to show that they are independent.
    const Row rows[] = {
        {false, 0, 0, "LLE (recompiled BIOS)", "LLE (real intro)"},
        {false, 1, 1, "HLE (LLE fallback)", "HLE (shell skipped)"},
        {true, 0, 0, "interpreted BIOS", "BIOS intro runs"},
        {true, 1, 0, "HLE (interpreted BIOS fallback)", "BIOS intro runs"},
        {true, 0, 1, "interpreted BIOS", "HLE (shell skipped)"},
    };
    for (const Row &r : rows) {
        bios_hle_reset_for_tests();
        psx_bios_hle_configure(r.hle, r.skip);
        EXPECT_STREQ(bios_backend_text(r.interpreted), r.backend) << r.interpreted << r.hle << r.skip;
        EXPECT_STREQ(bios_boot_text(r.interpreted), r.boot) << r.interpreted << r.hle << r.skip;
    }
    // Leaves the process-wide BIOS settings at their reset state for later tests.
    bios_hle_reset_for_tests();
}
