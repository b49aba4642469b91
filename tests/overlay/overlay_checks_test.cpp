// The interrupt check points of shard code and their filters, the check after
// a native call, the diagnostics of native dispatch (dumps, rings, the probe,
// the fingerprint file), the shadow-diff gate, and the clean-up when an
// exception unwinds native calls. Over the real memory map and interrupt
// controller, with a scripted interrupt handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "devices/crc32.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/lockstep.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_tables.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/json_value.h"

using namespace shard_test;

namespace {

// Physical addresses of two adjacent functions of 16 instructions: A covers 0x100000 to 0x10003F
// and B starts right after. Dispatch calls add 0x80000000, which is the same RAM seen through the
// cached segment.
constexpr u32 k_fn_a = 0x100000u, k_fn_b = 0x100040u, k_fn_bytes = 0x40;
constexpr u32 k_handler = 0x80001000u;
constexpr u32 k_line_vblank = 1u, k_line_cdrom = 4u;

int s_handler_runs;

// The handler returns at once (RFE to EPC) and acknowledges nothing, so the
// line stays pending for the next check.
int handler(CPUState *ctx, u32 target, u32 ret) {
    if (target != k_handler) return dirty_ram_dispatch(ctx, target, ret);
    s_handler_runs++;
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    // RFE pops the mode stack: bits 2 to 5 move down to 0 to 3, while 4 and 5 keep their value.
    // Entry had turned 0x401 into 0x404; this gives 0x401 again, with interrupts enabled, so the
    // next check point can deliver the same line once more.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
    return 1;
}

void put_ram_word(u32 phys, u32 w) { std::memcpy(memory_get_ram_ptr() + phys, &w, 4); }

// Checks that reached the interrupt module's delivery test.
u64 reached() {
    // The six counters are added because the tests ask whether a check got through, whatever came
    // of it there. Callers compare two readings, so older counts do not matter.
    u64 a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    psx_interrupt_delivery_diag(&a, &b, &c, &d, &e, &f);
    return a + b + c + d + e + f;
}

class ShardChecks : public ::testing::Test {
protected:
    fs::path root;
    CPUState ctx;

    // Runs again in the middle of some tests, which call TearDown and SetUp between cases, so it
    // must build the full state itself. The shard is not loaded here but in start, which lets a
    // test set environment switches first.
    void SetUp() override {
        test_machine_reset();
        overlay_loader_reset_for_tests();
        root = fs::path(test_scratch_dir()) / "cache";
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        put_code(k_fn_a, k_fn_bytes / 4, 0x100);
        put_code(k_fn_b, k_fn_bytes / 4, 0x200);
        // lui k0, 0x8000; addiu k0, k0, 0x1000: the handler at 0x80001000
        put_ram_word(0x80, 0x3C1A8000);
        put_ram_word(0x84, 0x275A1000);
        psx_dispatch_set_interp_for_tests(handler);
        s_handler_runs = 0;
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0x80010040u;
        // Bit 0 enables interrupts and bit 10 unmasks the line that carries the interrupt
        // controller's request; without both, a pending line would not be delivered and the filter
        // counts would mean nothing.
        ctx.cop0[PSX_COP0_SR] = 0x401;
        g_call_unit_depth = 0;
    }

    void TearDown() override {
        psx_dispatch_set_interp_for_tests(nullptr);
        overlay_loader_reset_for_tests();
        i_stat = i_mask = 0;
        g_call_unit_depth = 0;
        // Environment variables belong to the process. One left set would be read by the next
        // overlay_loader_init and switch a filter on in an unrelated case.
        for (const char *v : {"PSX_OVERLAY_IMAGE_WARM", "PSX_OVERLAY_IRQ_SUPPRESS", "PSX_OVERLAY_IRQ_RATELIMIT",
                              "PSX_OVERLAY_IRQ_BUDGET", "PSX_OVERLAY_IRQ_NO_CDROM", "PSX_OVERLAY_IRQ_DEFER_CDROM",
                              "PSX_OVERLAY_IRQ_POST_PUMP", "PSX_OVERLAY_DIFF", "PSX_OVERLAY_DIFF_ADDR"})
            unsetenv(v);
    }

    // The shard and the marker go on disk before overlay_loader_init, since loading looks for them
    // there. One library serves both functions. When loading fails, the ASSERT leaves just this
    // helper, not the calling test.
    void start(const char *variant) {
        const fs::path d = codegen_dir(root, "gcc");
        write_file(d / overlay_abi_marker_name(), "");
        put_shard(d, variant, "00100000_00000001_00000001.so",
                  function_lines(k_fn_a, k_fn_bytes) + function_lines(k_fn_b, k_fn_bytes));
        overlay_loader_init(root.c_str(), k_game);
        ASSERT_EQ(try_load_region(k_fn_a), 1);
    }
};

}  // namespace

// The test shard's first function makes eight check points (slots 1 and 2 in
// turn) with an interrupt pending and enabled.
TEST_F(ShardChecks, FiltersDecideWhichCheckPointsReachTheInterruptLogic) {
    struct Case {
        const char *what;
        void (*setup)();
        u32 pending;
        u64 reached, suppressed;
    };
    // Eight check points give the numbers: a rate of 4 lets 2 through and counts 6, and the budget
    // lets the first through and holds back 7, because the function uses far less than a million
    // cycles. A suppressed check is one that a filter turned away, so the call-unit and
    // nothing-pending rows have 0 in both columns.
    const Case cases[] = {
        {"no filter", [] {}, k_line_vblank, 8, 0},
        {"inside a call unit: skipped uncounted", [] { g_call_unit_depth = 1; }, k_line_vblank, 0, 0},
        {"suppressed with rate 0", [] { overlay_loader_set_irq_suppress(1, 0); }, k_line_vblank, 0, 8},
        {"rate limit 4: every fourth", [] { overlay_loader_set_irq_suppress(1, 4); }, k_line_vblank, 2, 6},
        {"rate limit 1: all", [] { overlay_loader_set_irq_suppress(1, 1); }, k_line_vblank, 8, 0},
        {"cycle budget: one per million cycles", [] { overlay_loader_set_irq_budget(1000000); }, k_line_vblank, 1,
         7},
        {"CD-ROM only pending: skipped", [] { overlay_loader_set_irq_cdrom(1, 0); }, k_line_cdrom, 0, 8},
        {"CD-ROM and another line: checked", [] { overlay_loader_set_irq_cdrom(1, 0); },
         k_line_cdrom | k_line_vblank, 8, 0},
        {"nothing pending: no check, none suppressed", [] {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        start("shard_checks");
        c.setup();
        i_mask = k_line_vblank | k_line_cdrom;
        i_stat = c.pending;
        const u64 before = reached();
        EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a), 1) << c.what;
        EXPECT_EQ(reached() - before, c.reached) << c.what;
        u64 suppressed = 0;
        overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
        EXPECT_EQ(suppressed, c.suppressed) << c.what;
        EXPECT_EQ(s_handler_runs > 0, c.reached > 0) << c.what;
    }
}

TEST_F(ShardChecks, CdromDeferralHidesTheLineForTheCheckOnly) {
    for (const int defer : {0, 1}) {
        TearDown();
        SetUp();
        start("shard_checks");
        overlay_loader_set_irq_cdrom(0, defer);
        i_mask = k_line_cdrom;
        i_stat = k_line_cdrom;
        const u64 cdrom = g_cdrom_deliver_count;
        overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a);
        EXPECT_EQ(g_cdrom_deliver_count > cdrom, defer == 0) << defer;
        // The bit must be back in i_stat after the call; if the hiding were permanent, the
        // interrupt would be lost rather than delayed. The scripted handler acknowledges nothing,
        // so the bit is expected in both rounds.
        EXPECT_EQ(i_stat & k_line_cdrom, k_line_cdrom) << "still pending afterwards";
    }
}

TEST_F(ShardChecks, PostReturnPumpChecksAfterEveryNativeCall) {
    for (const int pump : {0, 1}) {
        TearDown();
        SetUp();
        start("shard_plain");
        overlay_loader_set_irq_post_pump(pump);
        i_mask = i_stat = k_line_vblank;
        EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_b), 1);  // no check points of its own
        EXPECT_EQ(s_handler_runs, pump) << pump;
    }
}

TEST_F(ShardChecks, StartUpSwitchesAndTheirMessages) {
    struct Case {
        const char *name, *value;
        std::string message;
        int on;
        u32 rate;
    };
    // Two meanings of zero meet here: a rate limit of 0 from the environment is raised to 1, so
    // checks go through, whereas the plain suppress switch leaves the rate at 0, which holds them
    // back altogether.
    const Case cases[] = {
        {"PSX_OVERLAY_IRQ_SUPPRESS", "1",
         "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot", 1, 0},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "4", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 4 call(s)",
         1, 4},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "0", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)",
         1, 1},
        {"PSX_OVERLAY_IRQ_BUDGET", "5000",
         "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 5000 guest cycle(s)", 0, 0},
        {"PSX_OVERLAY_IRQ_NO_CDROM", "1",
         "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed", 0, 0},
        {"PSX_OVERLAY_IRQ_DEFER_CDROM", "yes",
         "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred", 0, 0},
        {"PSX_OVERLAY_IRQ_POST_PUMP", "1",
         "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled", 0, 0},
        {"PSX_OVERLAY_DIFF", "1", "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot", 0, 0},
        {"PSX_OVERLAY_DIFF_ADDR", "0x80100000", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80100000", 0,
         0},
    };
    // Static, so that the captureless lambdas used as log observers can reach it; it therefore has
    // to be emptied before each case.
    static std::vector<std::string> s_seen;
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        s_seen.clear();
        setenv(c.name, c.value, 1);
        overlay_loader_set_log_observer_for_tests([](const char *m) { s_seen.push_back(m); });
        start("shard_plain");
        EXPECT_NE(std::find(s_seen.begin(), s_seen.end(), c.message), s_seen.end()) << c.message;
        int on = -1;
        u32 rate = 99;
        overlay_loader_get_irq_suppress(&on, &rate, nullptr);
        EXPECT_EQ(on, c.on) << c.name;
        EXPECT_EQ(rate, c.rate) << c.name;
    }
    TearDown();
    SetUp();
    s_seen.clear();
    // A value of 0 leaves the suppress switch off, unlike the rate limit, where 0 still turns rate
    // limiting on.
    setenv("PSX_OVERLAY_IRQ_SUPPRESS", "0", 1);
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "", 1);
    overlay_loader_set_log_observer_for_tests([](const char *m) { s_seen.push_back(m); });
    start("shard_plain");
    for (const std::string &m : s_seen) EXPECT_EQ(m.find("PSX_OVERLAY_IRQ"), std::string::npos) << m;
}

// ---- diagnostics --------------------------------------------------------------------------------

namespace {

bool parses(const std::string &text, test_json::Value *v = nullptr) {
    test_json::Value scratch;
    std::string error;
    const bool ok = test_json::parse(text, v ? v : &scratch, &error);
    EXPECT_TRUE(ok) << error << "\n" << text;
    return ok;
}

}  // namespace

TEST_F(ShardChecks, EveryDumpParsesWholeAndWhenCutShort) {
    start("shard_plain");
    // Even rounds run B and odd rounds A, so call 40, at i = 39, is A; the ring check at the end
    // depends on that.
    for (int i = 0; i < 40; i++) overlay_loader_dispatch(&ctx, 0x80000000u | (i & 1 ? k_fn_a : k_fn_b));
    struct Dump {
        const char *what;
        int (*write)(char *, int);
        size_t min_items;  // in the whole dump
    };
    const Dump dumps[] = {
        {"candidates", overlay_loader_dump_candidates, 2},
        {"candidates at A", [](char *b, int n) { return overlay_loader_dump_candidates_at(0x80100000u, b, n); }, 1},
        {"lazy at A", [](char *b, int n) { return overlay_loader_dump_lazy_at(0x80100000u, b, n); }, 1},
        {"native ring", overlay_loader_dump_native_ring, 40},
        {"shadow", overlay_loader_dump_shadow, 0},
        {"shadow detail", overlay_loader_dump_shadow_detail, 0},
    };
    for (const Dump &d : dumps) {
        std::vector<char> whole(1 << 16);
        const int n = d.write(whole.data(), (int)whole.size());
        ASSERT_GT(n, 0) << d.what;
        test_json::Value v;
        ASSERT_TRUE(parses(std::string(whole.data(), (size_t)n), &v)) << d.what;
        // The dumps put their list in different places: the top-level array, or an object's
        // recent, entries, records or regs. The chain takes the first that exists and falls back
        // to regs.
        const test_json::Value &list = v.kind == test_json::Value::Array ? v
                                       : !v["recent"].is_null()          ? v["recent"]
                                       : !v["entries"].is_null()         ? v["entries"]
                                       : !v["records"].is_null()         ? v["records"]
                                                                         : v["regs"];
        EXPECT_GE(list.items.size(), d.min_items) << d.what;
        // One hundred sizes, 300 to 1,587 in steps of 13, move the cut through different parts of
        // an entry. The result must still parse, so a writer has to leave out what does not fit
        // and close its brackets within the limit.
        for (int size = 300; size < 1600; size += 13) {
            // Filled with 0x7F, not zeros, so the terminator found at m was written by the dump.
            // The length m excludes it and stays below size.
            std::vector<char> cut((size_t)size, '\x7F');
            const int m = d.write(cut.data(), size);
            ASSERT_LT(m, size) << d.what;
            EXPECT_EQ(cut[(size_t)m], '\0') << d.what;
            parses(std::string(cut.data(), (size_t)m));
        }
    }
    test_json::Value ring;
    std::vector<char> buf(1 << 16);
    parses(std::string(buf.data(), (size_t)overlay_loader_dump_native_ring(buf.data(), (int)buf.size())), &ring);
    EXPECT_EQ(ring["calls_total"].text, "40");
    EXPECT_EQ(ring["recent"].items[0]["addr"].text, "0x00100000") << "newest first";
    EXPECT_EQ(ring["recent"].items[0]["seq"].text, "40");
    EXPECT_EQ(ring["recent"].items[0]["returned"].text, "1");
}

namespace {

std::string slurp(const fs::path &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// A call can be recognised by its numbers: a0 is i before, v0 is 3 * i after, and odd calls are
// marked native. Call 1 thus has 1, 3 and 1.
void log_calls(u32 from, u32 to) {
    // Static storage starts zeroed and keeps its values between calls. Here r2 alone is changed,
    // so the other registers are zero in the after-state, which the CRC check relies on.
    static CPUState s_ctx;
    CPUState *ctx = &s_ctx;
    OverlayRegsSnapshot before{};
    for (u32 i = from; i < to; i++) {
        before.gpr[4] = i;
        ctx->gpr[2] = i * 3;
        overlay_fp_log(0x80100000u, &before, ctx, (int)(i & 1));
    }
}

}  // namespace

TEST_F(ShardChecks, FingerprintFileHoldsTheLast65536CallsOldestFirst) {
    const fs::path file = fs::path(test_scratch_dir()) / "fp.json";
    log_calls(0, 3);
    ASSERT_EQ(overlay_loader_write_fp_file(file.c_str()), 3u);
    test_json::Value few;
    ASSERT_TRUE(parses(slurp(file), &few));
    ASSERT_EQ(few.items.size(), 3u);
    EXPECT_EQ(few.items[1]["seq"].text, "1");
    EXPECT_EQ(few.items[1]["addr"].text, "0x00100000");
    EXPECT_EQ(few.items[1]["native"].text, "1");
    EXPECT_EQ(few.items[1]["in_regs"].items[4].text, "0x00000001");
    EXPECT_EQ(few.items[1]["out_regs"].items[2].text, "0x00000003");
    // The 34 values are the 32 general registers plus HI and LO. The CRC covers 33, as r0 is left
    // out, so r2 is the second word, at byte 4.
    EXPECT_EQ(few.items[1]["out_regs"].items.size(), 34u);
    // The register CRC: r1..r31, HI, LO as little-endian words.
    std::vector<u8> bytes(33 * 4, 0);
    const u32 v0 = 3;
    std::memcpy(&bytes[4], &v0, 4);  // r2
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(bytes.data(), bytes.size()));
    EXPECT_EQ(few.items[1]["out"].text, crc);

    // Brings the total to 70,000 calls. The ring holds 65,536, so the first 4,464 are gone and
    // call 4464, with a0 = 0x1170, is the oldest left.
    log_calls(3, 70000);
    ASSERT_EQ(overlay_loader_write_fp_file(file.c_str()), 65536u);
    const std::string text = slurp(file);
    ASSERT_EQ(text.substr(0, 8), "[{\"seq\":");
    ASSERT_EQ(text.substr(text.size() - 3), "}]\n");
    size_t entries = 0;
    for (size_t at = text.find("{\"seq\":"); at != std::string::npos; at = text.find("{\"seq\":", at + 1)) entries++;
    EXPECT_EQ(entries, 65536u);
    // The oldest and the newest entry, each whole JSON.
    const size_t first_end = text.find(",\n{");
    const size_t last_start = text.rfind(",\n{");
    test_json::Value first, last;
    ASSERT_TRUE(parses(text.substr(1, first_end - 1), &first));
    // The entry begins 2 characters after the comma's position, and the closing bracket and
    // newline take 2 at the end, so its length is the size less last_start less 4.
    ASSERT_TRUE(parses(text.substr(last_start + 2, text.size() - last_start - 4), &last));
    EXPECT_EQ(first["seq"].text, std::to_string(70000 - 65536));
    EXPECT_EQ(first["in_regs"].items[4].text, "0x00001170") << "a0 of call 4464";
    EXPECT_EQ(last["seq"].text, "69999");
    EXPECT_EQ(overlay_loader_write_fp_file((fs::path(test_scratch_dir()) / "no/such/dir/fp.json").c_str()),
              0xFFFFFFFFu);
}

TEST_F(ShardChecks, ProbeRecordsTheCoveringPath) {
    start("shard_plain");
    // Two instructions into A, so dispatch finds no entry at this address and has to look for a
    // candidate whose range contains it. The probe is set with the segment bits and reports the
    // physical address.
    overlay_loader_cps_probe_set(0x80100008u);
    struct Step {
        const char *what;
        void (*before)();
        i32 matched, outcome;
    };
    // The steps run in order on one loader and build on each other: the third turns native
    // execution on again first, so its outcome comes from the changed code word and not from the
    // second step's switch.
    const Step steps[] = {
        {"runs natively", [] {}, 1, PROBE_NATIVE},
        {"refused with native execution off", [] { overlay_loader_set_native_exec(0); }, 1, PROBE_REFUSED},
        {"bytes changed", [] {
             overlay_loader_set_native_exec(1);
             psx_write_word(0x80100004u, 0);
         }, -1, PROBE_NONE},
    };
    u64 hits = 0;
    for (const Step &s : steps) {
        s.before();
        overlay_loader_dispatch(&ctx, 0x80100008u);
        u32 addr = 0, found = 0;
        u64 count = 0;
        i32 candidate = 0, nranges = 0, matched = 0, outcome = 0, containing = 0;
        overlay_loader_cps_probe_get(&addr, &count, &found, &candidate, &nranges, &matched, &outcome, &containing);
        EXPECT_EQ(addr, k_fn_a + 8) << s.what;
        EXPECT_EQ(count, ++hits) << s.what;
        EXPECT_EQ(outcome, s.outcome) << s.what;
        EXPECT_EQ(containing, 1) << s.what;
        // After the code word changed, the range still contains the address, so containing stays
        // 1, but no candidate was used and the outputs that describe one are not compared.
        if (s.outcome != PROBE_NONE) {
            EXPECT_EQ(found, k_fn_a) << s.what;
            EXPECT_EQ(nranges, 1) << s.what;
            EXPECT_EQ(matched, s.matched) << s.what;
        }
    }
    overlay_loader_dispatch(&ctx, 0x80100000u);
    u64 count = 0;
    overlay_loader_cps_probe_get(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, hits) << "another address is not counted";
}

TEST_F(ShardChecks, HotNativeTableNeedsThePerformanceSwitch) {
    for (const int on : {0, 1}) {
        TearDown();
        SetUp();
        if (on) setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        start("shard_plain");
        unsetenv("PSX_RUNTIME_PERF_DIAG");
        for (int i = 0; i < 5; i++) overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_b);
        overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a);
        u32 addr = 1;
        u64 count = 1;
        overlay_loader_take_hot_native(&addr, &count);
        EXPECT_EQ(addr, on ? k_fn_b : 0u);
        EXPECT_EQ(count, on ? 5u : 0u);
        // A had one call as well. A second take that returned it would mean that just the reported
        // entry had been reset.
        overlay_loader_take_hot_native(&addr, &count);
        EXPECT_EQ(count, 0u) << "every count restarts";
    }
}

TEST_F(ShardChecks, StatusCopiesAreAlwaysTerminated) {
    start("shard_plain");
    char dir[8], game[3];
    std::memset(dir, 'x', sizeof dir);
    std::memset(game, 'x', sizeof game);
    int active = 0;
    overlay_loader_get_status(&active, nullptr, nullptr, dir, sizeof dir, game, sizeof game, nullptr, 0, nullptr,
                              nullptr, nullptr);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(std::string(dir), root.string().substr(0, 7));
    EXPECT_EQ(std::string(game), "GA");
}

// Shadow-diff mode holds a candidate back for the shadow run; here the guest
// runs the interpreter's way and the candidate is left as it was.
TEST_F(ShardChecks, DiffModeGatesCandidatesAndTheGuestKeepsTheInterpretersState) {
    start("shard_plain");
    EXPECT_EQ(overlay_loader_set_diff_mode(1), 1);
    psx_dispatch_set_interp_for_tests(nullptr);
    // Covering path: held back and interpreted.
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | (k_fn_a + 8)), 0);
    EXPECT_EQ(g_overlay_tables.diff_gated, 1u);
    const u64 cycles = psx_get_cycle_count();
    // Exact entry: the shadow run interprets the function for real and replays
    // the shard, which leaves t0 alone: a divergence.
    ctx.gpr[31] = 0;
    ctx.gpr[8] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a), 1);
    // Fourteen additions, 0x100 to 0x10D, make 0xE5B. That value in t0 tells which of the two runs
    // the guest's registers come from.
    EXPECT_EQ(ctx.gpr[8], 0x100u + 0x101 + 0x102 + 0x103 + 0x104 + 0x105 + 0x106 + 0x107 + 0x108 + 0x109 + 0x10A +
                              0x10B + 0x10C + 0x10D)
        << "the guest code's sum, not the shard's";
    EXPECT_GT(psx_get_cycle_count() - cycles, 2u);
    u64 calls = 0, divergences = 0;
    u32 last = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, &last);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divergences, 1u);
    EXPECT_EQ(last, k_fn_a);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1) << "restored after the shadow run";
    overlay_loader_set_diff_mode(0);
    // Diff mode is off now, so the refusal comes from the mark that the divergence left on the
    // candidate; the unchanged call count shows that no second shadow run took place.
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a), 0) << "diverged: interpreted from then on";
    EXPECT_EQ(g_overlay_shadow.calls, 1u);
}

// An exception that leaves a shadow run during its native part: the shard's
// guest call reaches code that unwinds to an exception frame opened before the
// shadow began, calling the escape hook first as the unwinder does. The
// candidate is never run natively again, the replays and recorders end, and
// what the shadow run changed is put back.
TEST_F(ShardChecks, AnExceptionDuringTheNativePartIsAnEscape) {
    start("shard_guest_call");
    overlay_loader_set_diff_mode(1);
    static std::jmp_buf s_frame;
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32 target, u32 ret) {
        if (target != 0x80100100u) return dirty_ram_dispatch(c, target, ret);
        // The clean-up has to be done before longjmp, which drops the frames between here and
        // setjmp without passing through the shadow run's own ending.
        overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch(), 1);
        std::longjmp(s_frame, 1);
    });
    const u64 before = psx_get_cycle_count();
    // setjmp returns 0 at first and 1 when longjmp comes back, so the checks below run after the
    // escape. The variable before is not changed in between, which is what keeps its value defined
    // after the jump.
    if (setjmp(s_frame) == 0) {
        overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a);
        ADD_FAILURE() << "the escape unwinds past here";
    }
    const OverlayShadowState &sh = g_overlay_shadow;
    EXPECT_EQ(sh.escapes, 1u);
    EXPECT_EQ(sh.escapes_native, 1u);
    EXPECT_EQ(sh.in_shadow, 0);
    EXPECT_EQ(sh.candidate, -1);
    const ShardCandidate &c = g_overlay_tables.cand[(size_t)overlay_entry_index_first(k_fn_a)];
    // The candidate is marked although no comparison was completed, and its passes stay at 0: an
    // interrupted run proves nothing in its favour.
    EXPECT_EQ(c.diverged, 1);
    EXPECT_EQ(c.diff_passes, 0u);
    EXPECT_EQ(g_ls_mode, PSX_LS_OFF);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    EXPECT_FALSE(Tolvane::GTE::gte_replay_sandbox_active());
    EXPECT_GE(psx_get_cycle_count() - before, 14u) << "the live count, with the interpreted run's time";
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(g_shadow_mmio_watch, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
    // Begin answers 1 when the recording pass is available. It succeeded here, so abort has to
    // give the pass back for later tests.
    EXPECT_EQ(ls_shadow_record_begin(), 1) << "the lockstep pass is free again";
    ls_shadow_abort();
}

// A diff address selects the candidates at it, holding it, or overlapping one
// that starts there; the others run natively.
TEST_F(ShardChecks, DiffAddressSelectsCandidates) {
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    // 0x80100048 is B + 8. A ends at 0x10003F, so it runs natively without a shadow, while B's
    // range, 0x100040 to 0x10007F, contains the address.
    setenv("PSX_OVERLAY_DIFF_ADDR", "0x80100048", 1);
    start("shard_plain");
    psx_dispatch_set_interp_for_tests(nullptr);
    ctx.gpr[31] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a), 1);
    EXPECT_EQ(g_overlay_shadow.calls, 0u) << "A does not hold the address";
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_b), 1);
    EXPECT_EQ(g_overlay_shadow.calls, 1u) << "B holds it";
}

// An exception that unwinds out of native code: the interrupt handler calls a
// shard, whose guest call returns from the exception (RFE), so the delivery
// unwinds past the shard's frame. The native call is gone from the active
// stack: a later store into its range blacklists nothing.
TEST_F(ShardChecks, AnUnwoundNativeCallLeavesTheActiveStack) {
    start("shard_guest_call");
    static u32 s_inprogress_seen;
    s_inprogress_seen = 0;
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32 target, u32 ret) {
        if (target == k_handler) {
            // The line is acknowledged first, or a check during the shard could deliver the same
            // interrupt again inside the handler.
            i_stat = 0;
            overlay_loader_dispatch(c, 0x80000000u | k_fn_a);
            ADD_FAILURE() << "the escape unwinds past here";
            return 1;
        }
        if (target != 0x80100100u) return dirty_ram_dispatch(c, target, ret);
        s_inprogress_seen = overlay_loader_native_inprogress();
        u32 &sr = c->cop0[PSX_COP0_SR];
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        psx_rfe_mark_escape();
        c->pc = c->cop0[PSX_COP0_EPC];
        return 1;
    });
    i_mask = i_stat = k_line_vblank;
    // Delivery enters the handler, the handler dispatches A, and A's guest call performs the RFE.
    // The unwind then ends here without passing back through A or the handler's return.
    psx_check_interrupts_at(&ctx, 0x80010040u);
    EXPECT_EQ(s_inprogress_seen, k_fn_a) << "the shard was running when the handler returned";
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    // A guest store into A's code. If A were still listed as running, this would count as code
    // changing itself and the range would be blacklisted.
    psx_write_word(0x80000000u | (k_fn_a + 8), 0);
    EXPECT_EQ(g_overlay_tables.selfmod_blacklists, 0u);
}
