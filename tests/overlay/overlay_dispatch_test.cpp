// Native dispatch of shard functions over a temporary cache of test shards and
// the real memory map: validation as RAM changes under a candidate, the
// covering path and its rule that a range must start at the entry, the miss
// cache and the generations that clear it, the missing-label fallback,
// self-modifying stores into running shard code, the nesting limit, the block
// list and the start-up switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/event_ring.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_tables.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

using namespace shard_test;

namespace {

// The test shards' functions: guest code of 64 bytes each at these addresses.
constexpr u32 k_fn_a = 0x100000u, k_fn_b = 0x100040u, k_fn_bytes = 0x40;

std::vector<std::string> s_messages;
void collect(const char *message) { s_messages.push_back(message); }

class ShardDispatch : public ::testing::Test {
protected:
    fs::path root;
    CPUState ctx;

    void SetUp() override {
        test_machine_reset();
        overlay_loader_reset_for_tests();
        s_messages.clear();
        overlay_loader_set_log_observer_for_tests(collect);
        root = fs::path(test_scratch_dir()) / "cache";
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        for (const char *v : {"PSX_OVERLAY_NATIVE_OFF", "PSX_NATIVE_BLOCK", "TOLVANE_TEST_SHARD_CANARY"}) unsetenv(v);
        put_code(k_fn_a, k_fn_bytes / 4, 0x100);
        put_code(k_fn_b, k_fn_bytes / 4, 0x200);
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00u;
    }

    void TearDown() override {
        psx_dispatch_set_interp_for_tests(nullptr);
        overlay_loader_reset_for_tests();
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
        unsetenv("PSX_OVERLAY_NATIVE_OFF");
        unsetenv("PSX_NATIVE_BLOCK");
    }

    fs::path gcc() {
        const fs::path d = codegen_dir(root, "gcc");
        write_file(d / overlay_abi_marker_name(), "");
        return d;
    }

    // One library of the given variant holding manifest, then the loader started.
    void start(const char *variant, const std::string &manifest) {
        put_shard(gcc(), variant, "00100000_00000001_00000001.so", manifest);
        overlay_loader_init(root.c_str(), k_game);
        ASSERT_EQ(g_overlay_tables.active, 1);
    }

    static std::string both() { return function_lines(k_fn_a, k_fn_bytes) + function_lines(k_fn_b, k_fn_bytes); }

    // Dispatches the address; true when a shard ran (the test shards charge
    // two cycles).
    bool ran(u32 address) {
        const u64 before = psx_get_cycle_count();
        const int r = overlay_loader_dispatch(&ctx, 0x80000000u | address);
        EXPECT_EQ(r == 1, psx_get_cycle_count() - before == 2) << "the result says what happened";
        return r == 1;
    }

    static const ShardCandidate &cand(u32 entry) {
        const i32 c = overlay_entry_index_first(entry);
        EXPECT_GE(c, 0);
        return g_overlay_tables.cand[(size_t)std::max(c, 0)];
    }

    static bool logged(const std::string &text) {
        for (const std::string &m : s_messages)
            if (m == text) return true;
        return false;
    }
};

}  // namespace

// RAM changes under a loaded candidate: each step's state and counters.
TEST_F(ShardDispatch, ValidationFollowsRam) {
    start("shard_plain", both());
    const OverlayTables &t = g_overlay_tables;
    ASSERT_TRUE(ran(k_fn_a)) << "the first dispatch loads the library lazily and runs it";
    EXPECT_EQ(cand(k_fn_a).state, SHARD_STATE_VALID);
    const u32 word = psx_read_word(0x80000000u | (k_fn_a + 4));

    struct Step {
        const char *what;
        int write;  // 0 none, 1 a changed word, 2 the original word back
        bool native;
        i32 state;
        u64 rehashes, fastpath;  // added by the step
        u32 invalidations, revalidations;
        u64 stale_blocked;
    };
    const Step steps[] = {
        {"RAM unchanged: the fast path", 0, true, SHARD_STATE_VALID, 0, 1, 0, 0, 0},
        {"a word overwritten: rehashed, invalid", 1, false, SHARD_STATE_MISMATCH, 1, 0, 1, 0, 1},
        {"no store since: invalid without a rehash", 0, false, SHARD_STATE_MISMATCH, 0, 0, 1, 0, 1},
        {"the bytes return: one revalidation", 2, true, SHARD_STATE_VALID, 1, 0, 1, 1, 1},
        {"then the fast path again", 0, true, SHARD_STATE_VALID, 0, 1, 1, 1, 1},
    };
    for (const Step &s : steps) {
        if (s.write) psx_write_word(0x80000000u | (k_fn_a + 4), s.write == 1 ? word ^ 1 : word);
        const u64 rehashes = t.rehashes, fastpath = t.fastpath;
        EXPECT_EQ(ran(k_fn_a), s.native) << s.what;
        EXPECT_EQ(cand(k_fn_a).state, s.state) << s.what;
        EXPECT_EQ(t.rehashes - rehashes, s.rehashes) << s.what;
        EXPECT_EQ(t.fastpath - fastpath, s.fastpath) << s.what;
        EXPECT_EQ(t.invalidations, s.invalidations) << s.what;
        EXPECT_EQ(t.revalidations, s.revalidations) << s.what;
        EXPECT_EQ(t.stale_blocked, s.stale_blocked) << s.what;
    }
    EXPECT_EQ(t.valid_count, 2);
}

// An interior address runs through the candidate covering it, resumed at that
// address, only when the candidate's lowest range starts at its entry.
TEST_F(ShardDispatch, InteriorAddressNeedsARangeStartingAtTheEntry) {
    // fn_b's one range starts below its entry: it covers 0x100000..0x10007F.
    char lines[64];
    std::snprintf(lines, sizeof lines, "F %08X %08X\nR %08X 80\n", 0x80000000u | k_fn_b, ram_crc(k_fn_a, 0x80),
                  0x80000000u | k_fn_a);
    start("shard_plain", function_lines(k_fn_a, k_fn_bytes) + lines);
    ASSERT_EQ(try_load_region(k_fn_a), 1);
    struct Case {
        u32 address;
        bool native;
    };
    const Case cases[] = {{k_fn_a + 8, true}, {k_fn_a + 0x3C, true}, {k_fn_b + 4, false}, {k_fn_b + 0x3C, false}};
    for (const Case &c : cases) {
        ctx.pc = 0;
        EXPECT_EQ(ran(c.address), c.native) << std::hex << c.address;
        if (c.native) {
            EXPECT_EQ(ctx.pc, 0x80000000u | c.address) << "resumed at the dispatched address";
        }
    }
}

// A miss is remembered until one of its three generations moves.
TEST_F(ShardDispatch, MissCacheHoldsUntilAGenerationMoves) {
    struct Case {
        const char *what;
        void (*move)();
    };
    const Case cases[] = {
        {"code generation", [] { g_dirty_ram_code_gen++; }},
        {"store into a watched page", [] { psx_write_word(0x80100300u, 1); }},
        {"loader generation (rescan)", [] { overlay_loader_rescan(); }},
    };
    constexpr u32 k_nothing = 0x100200u;  // a watched page, no shard there
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        start("shard_plain", both());
        ASSERT_EQ(try_load_region(k_fn_a), 1);
        const OverlayTables &t = g_overlay_tables;
        EXPECT_FALSE(ran(k_nothing)) << c.what;
        EXPECT_EQ(t.miss_hits, 0u) << c.what;
        EXPECT_FALSE(ran(k_nothing)) << c.what;
        EXPECT_EQ(t.miss_hits, 1u) << c.what << ": remembered";
        c.move();
        EXPECT_FALSE(ran(k_nothing)) << c.what;
        EXPECT_EQ(t.miss_hits, 1u) << c.what << ": forgotten";
        EXPECT_FALSE(ran(k_nothing)) << c.what;
        EXPECT_EQ(t.miss_hits, 2u) << c.what << ": remembered again";
    }
}

// Generation wraps clear the whole miss cache.
TEST_F(ShardDispatch, WatchedGenerationWrapClearsTheMissCache) {
    start("shard_plain", both());
    ASSERT_EQ(try_load_region(k_fn_a), 1);
    EXPECT_FALSE(ran(0x100200u));
    overlay_dispatch_set_watched_gen_for_tests(0xFFFFFFFFu);
    overlay_loader_note_code_write();  // wraps to 1, the generation the miss was recorded at
    EXPECT_FALSE(ran(0x100200u));
    EXPECT_EQ(g_overlay_tables.miss_hits, 0u) << "the same generation after a wrap finds nothing stale";
}

TEST_F(ShardDispatch, MissingLabelFallsBackWithTheGuestStateUntouched) {
    start("shard_bad_entry", both());
    ASSERT_EQ(try_load_region(k_fn_a), 1);
    for (const u32 address : {k_fn_a, k_fn_a + 8}) {
        ctx.pc = 0x12345678u;
        ctx.gpr[2] = 7;
        u64 native = 0, interp = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, &interp, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | address), 0) << std::hex << address;
        EXPECT_EQ(ctx.pc, 0x12345678u);
        EXPECT_EQ(ctx.gpr[2], 7u);
        EXPECT_EQ(g_native_bad_entry, 0) << "the report is consumed";
        u64 native2 = 0, interp2 = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native2, &interp2, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        EXPECT_EQ(native2, native);
        EXPECT_EQ(interp2, interp + 1);
        EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
        EXPECT_EQ(g_exec_phase, 0);
    }
}

// The test shard calls guest code that stores into the shard's own range.
TEST_F(ShardDispatch, StoreIntoOwnRangeBlacklistsForGood) {
    start("shard_guest_call", both());
    static u32 s_inprogress_seen;
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32, u32 ret) {
        s_inprogress_seen = overlay_loader_native_inprogress();
        g_debug_last_store_pc = 0x80100100u;
        psx_write_word(0x80000000u | (k_fn_a + 8), 0);
        c->pc = ret;
        return 1;
    });
    EXPECT_TRUE(ran(k_fn_a));
    EXPECT_EQ(s_inprogress_seen, k_fn_a);
    EXPECT_EQ(cand(k_fn_a).state, SHARD_STATE_BLACKLISTED);
    EXPECT_TRUE(logged("blacklist self-mod entry 0x00100000 (write 0x00100008)"));
    u32 store_pc = 0, addr = 0;
    int size = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &store_pc, &addr, &size, nullptr,
                                nullptr);
    EXPECT_EQ(store_pc, 0x80100100u);
    EXPECT_EQ(addr, k_fn_a + 8);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(g_overlay_tables.valid_count, 1);
    put_code(k_fn_a, k_fn_bytes / 4, 0x100);
    g_dirty_ram_code_gen++;
    EXPECT_FALSE(ran(k_fn_a)) << "not even when the bytes return";
    EXPECT_TRUE(ran(k_fn_b)) << "a store into another candidate's range only moves generations";
}

// Nested native calls beyond the active stack would run with their stores
// unwatched: they are interpreted instead, and counted.
TEST_F(ShardDispatch, CallsNestedDeeperThanTheActiveStackAreInterpreted) {
    start("shard_guest_call", both());
    static int s_depth, s_refused_at;
    s_depth = 0;
    s_refused_at = -1;
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32, u32 ret) {
        ++s_depth;
        const int r = overlay_loader_dispatch(c, 0x80000000u | k_fn_a);
        if (!r && s_refused_at < 0) s_refused_at = s_depth;
        c->pc = ret;
        return 1;
    });
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a), 1);
    EXPECT_EQ(s_refused_at, 64) << "64 calls run natively, the 65th is refused";
    EXPECT_EQ(g_overlay_tables.deep_refusals, 1u);
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

// An event recorded while a shard function runs (here by an interrupt check in
// the guest code it calls) is tagged with the shard rather than the interpreter.
TEST_F(ShardDispatch, EventsDuringAShardCallAreTaggedNativeOverlay) {
    start("shard_guest_call", both());
    event_ring_reset_for_tests();
    g_dirty_interp_active = 1;
    i_stat = i_mask = 1;  // the check takes its full path and records the change
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32, u32 ret) {
        psx_check_interrupts(c);
        c->pc = ret;
        return 1;
    });
    ASSERT_TRUE(ran(k_fn_a));
    event_ring_record(EVR_MODE, 0);
    g_dirty_interp_active = 0;
    i_stat = i_mask = 0;
    static char buf[1 << 16];
    const std::string s(buf, (size_t)event_ring_dump_json(buf, sizeof buf, 0));
    const size_t change = s.find("\"kind\":\"ISTAT_CHANGE\",\"mode\":\"NATIVE_OVERLAY\"");
    ASSERT_NE(change, std::string::npos) << s;
    EXPECT_EQ(s.find("\"ovl\":\"0x00100000\"", change), s.find("\"ovl\":", change)) << s;
    EXPECT_NE(s.find("\"kind\":\"MODE\",\"mode\":\"INTERP\""), std::string::npos) << "after the shard returned";
    event_ring_reset_for_tests();
}

TEST_F(ShardDispatch, BlockListAndNativeSwitch) {
    start("shard_plain", both());
    ASSERT_EQ(try_load_region(k_fn_a), 1);
    for (u32 i = 0; i < 64; i++) ASSERT_EQ(overlay_loader_native_block_add(0x1000u + 4 * i), (int)i + 1);
    EXPECT_EQ(overlay_loader_native_block_add(0x2000u), -1) << "the 65th is refused";
    EXPECT_EQ(overlay_loader_native_block_add(0xA0001000u), 64) << "masked to 29 bits, a duplicate";
    u32 out[4] = {};
    EXPECT_EQ(overlay_loader_native_block_list(out, 2), 64);
    EXPECT_EQ(out[1], 0x1004u);
    EXPECT_EQ(out[2], 0u) << "no more than asked for";
    overlay_loader_native_block_clear();
    EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), 0);

    EXPECT_EQ(overlay_loader_native_block_add(0x80000000u | k_fn_a), 1);
    EXPECT_FALSE(ran(k_fn_a));
    EXPECT_FALSE(ran(k_fn_a + 8)) << "a covering dispatch checks the candidate's entry";
    EXPECT_EQ(overlay_loader_native_block_hits(), 2u);
    EXPECT_TRUE(ran(k_fn_b));
    overlay_loader_native_block_add(k_fn_b + 8);
    EXPECT_FALSE(ran(k_fn_b + 8)) << "and the dispatched address";
    EXPECT_TRUE(ran(k_fn_b));
    EXPECT_EQ(g_overlay_tables.would_run_native, 3u);

    EXPECT_EQ(overlay_loader_set_native_exec(0), 0);
    EXPECT_FALSE(ran(k_fn_b));
    EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80000000u | k_fn_b), 0);
    EXPECT_EQ(overlay_loader_set_native_exec(5), 1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80000000u | k_fn_b), 1);
}

TEST_F(ShardDispatch, CandidateTestsAndCallsNeedAnExactEntry) {
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 0) << "inactive loader";
    start("shard_plain", both());
    struct Case {
        u32 address;
        int candidate;
    };
    const Case cases[] = {{0x80100000u, 1}, {0x00100040u, 1}, {0xA0100000u, 1}, {0x80100004u, 0},
                          {0x80100002u, 0}, {0xBFC00000u, 0}, {0x80300000u, 0}};
    for (const Case &c : cases) EXPECT_EQ(overlay_loader_is_candidate(c.address), c.candidate) << std::hex << c.address;
    EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80100008u), 0) << "a call into a function's middle";
    const int depth = g_call_unit_depth;
    EXPECT_EQ(overlay_loader_call_native(&ctx, 0x80100000u), 1);
    EXPECT_EQ(g_call_unit_depth, depth);
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 0) << "native execution off";
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 1);
}

TEST_F(ShardDispatch, StartUpSwitchesAndTheirMessages) {
    struct Case {
        const char *block;
        bool off;
        int count;
        std::string message;
    };
    const Case cases[] = {
        {"0x80100000", false, 1, "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100000'"},
        {"0x100040, 0x80100040\t04000000,0,junk 16", false, 3,
         "PSX_NATIVE_BLOCK seeded 3 native-block entries from '0x100040, 0x80100040\t04000000,0,junk 16'"},
        {nullptr, true, 0, "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        if (c.block) setenv("PSX_NATIVE_BLOCK", c.block, 1);
        if (c.off) setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
        start("shard_plain", both());
        EXPECT_TRUE(logged(c.message)) << c.message;
        EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), c.count) << c.message;
        EXPECT_EQ(overlay_loader_get_native_exec(), c.off ? 0 : 1);
        EXPECT_FALSE(ran(k_fn_a)) << c.message;
    }
}

// Two libraries for one entry: the gcc one runs while RAM matches it, the tcc
// one when only it matches. The gcc test shard answers v0 = 2, the tcc one
// leaves v0 alone.
TEST_F(ShardDispatch, GccOverTccAndFallbackToAValidTccCandidate) {
    const std::string gcc_lines = both();
    put_code(k_fn_a, k_fn_bytes / 4, 0x300);  // what the tcc library was built from
    const std::string tcc_lines = both();
    put_code(k_fn_a, k_fn_bytes / 4, 0x100);
    put_shard(gcc(), "shard_result", "00100000_00000001_00000001.so", gcc_lines);
    const fs::path tcc = codegen_dir(root, "tcc");
    write_file(tcc / overlay_abi_marker_name(), "");
    put_shard(tcc, "shard_plain", "00100000_00000002_00000001.so", tcc_lines);
    overlay_loader_init(root.c_str(), k_game);

    struct Step {
        const char *what;
        u32 seed;
        u32 v0;  // 2 from the gcc shard, 7 left by the tcc one
    };
    const Step steps[] = {
        {"RAM as gcc's: gcc", 0x100, 2},
        {"RAM as tcc's: the stale gcc candidate is passed over", 0x300, 7},
        {"gcc's bytes back: gcc first again", 0x100, 2},
    };
    for (const Step &s : steps) {
        put_code(k_fn_a, k_fn_bytes / 4, s.seed);
        g_dirty_ram_code_gen++;
        psx_write_word(0x80000000u | (k_fn_a + 0x3C), 0);  // a store: the page generations move
        ctx.gpr[2] = 7;
        EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80000000u | k_fn_a), 1) << s.what;
        EXPECT_EQ(ctx.gpr[2], s.v0) << s.what;
    }
    EXPECT_EQ(g_overlay_tables.lib_count, 2);
    const ShardCandidate &first = cand(k_fn_a);
    EXPECT_EQ(first.backend, SHARD_BACKEND_GCC) << "the chain starts with gcc";
    EXPECT_EQ(g_overlay_tables.cand[(size_t)first.next_same_entry].backend, SHARD_BACKEND_TCC);
}
