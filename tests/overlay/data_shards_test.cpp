// Data shards driven as a memoising caller would drive them: psx_datashard_enter
// before the call, the call's guest reads and writes through the memory map,
// psx_datashard_ret at its return; then the same call again, replayed. The
// interrupt checks of a replay are seen through a scripted guest handler (the
// dispatcher's road to the interpreter replaced by a function that records
// the cycle and returns from the exception).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "overlay/data_shards.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/json_member.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 FUNC = 0x80045670;
constexpr u32 OTHER = 0x80045700;
constexpr u32 RA = 0x80012344;
constexpr u32 SP = 0x801FFE00;
constexpr u32 HANDLER = 0x80001000;
constexpr u32 LINE_TIMER2 = 1u << 6;
constexpr u32 LINE_SIO = 1u << 7;

// Guest addresses the recorded call touches.
constexpr u32 INPUT = 0x80100000;        // read: an input
// Lies in the scratchpad, so ram_word and put_ram_word must not be given it: masked to 21 bits it
// becomes 0x20, an address in main RAM.
constexpr u32 SCRATCH_IN = 0x1F800020;   // read (halfword): an input
constexpr u32 OUTPUT = 0x80100010;       // written, then read back: not an input
constexpr u32 SCRATCH_OUT = 0x1F800010;  // written (halfword)
// Larger than twice 2,048 and no multiple of it, so a replay has to split it into two full steps
// and a remainder of 904.
constexpr u64 CALL_CYCLES = 5000;

u8 *ram() { return memory_get_ram_ptr(); }
// Copies from the RAM array directly, without going through the memory map, so a test can look at
// guest memory without making a guest access. The mask turns 0x80100010 into offset 0x100010 of
// the 2 MB.
u32 ram_word(u32 addr) {
    u32 w;
    std::memcpy(&w, ram() + (addr & 0x1FFFFF), 4);
    return w;
}
void put_ram_word(u32 addr, u32 w) { std::memcpy(ram() + (addr & 0x1FFFFF), &w, 4); }

std::string stats() {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    return buf;
}

// Takes a fresh snapshot at each call, so two calls around an action give the change in a counter.
long long stat(const char *key) { return json_member_number(stats(), key); }

// The scripted interrupt handler: records the cycle, acknowledges what it was
// raised for and raises the other line (so that every check delivers, with no
// cooldown), returns with RFE.
std::vector<u64> g_handler_cycles;

// Targets other than HANDLER go on to the real interpreter entry, so the hook changes nothing
// else.
int fake_interp(CPUState *ctx, u32 target, u32 ret) {
    if (target != HANDLER) return dirty_ram_dispatch(ctx, target, ret);
    g_handler_cycles.push_back(psx_cycle_count);
    const u32 pending = i_stat & i_mask;
    // Writing a 0 bit to the interrupt status register acknowledges that line and a 1 bit leaves
    // it alone, hence the inverted mask.
    ctx->write_word(0x1F801070, ~pending);
    i_stat |= (pending & LINE_SIO) ? LINE_TIMER2 : LINE_SIO;
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    // The pop that RFE performs: bits 2 to 5 move down to bits 0 to 3 and the rest stays. An SR of
    // 0x401 that the exception pushed to 0x404 becomes 0x401 again, with interrupts enabled for
    // the next check.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    // Resumes at the interrupted address, as the handler's own jump through EPC would.
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
    return 1;
}

class DataShardsTest : public ::testing::Test {
protected:
    CPUState ctx{};
    std::string dir;

    void SetUp() override {
        test_machine_reset();
        ds_reset_for_tests();
        psx_cpu_state_init(&ctx);
        ctx.pc = 0;
        dir = test_scratch_dir();
        ds_set_enabled(1);
        // The counter is set by assignment and not by advancing time, so the resync has to follow
        // it.
        psx_cycle_count = 1000000;
        psx_cycles_resync_after_restore();
    }
    void TearDown() override {
        // The hook is global to the process; left in place, it would catch interrupts in later
        // tests.
        psx_dispatch_set_interp_for_tests(nullptr);
        ds_reset_for_tests();
    }

    // Sets what identifies a call: the four arguments a0 to a3, the stack pointer that marks its
    // frame, and the return address where a replay leaves pc.
    void call_registers() {
        ctx.gpr[4] = 1;
        ctx.gpr[5] = 2;
        ctx.gpr[6] = 3;
        ctx.gpr[7] = 4;
        ctx.gpr[29] = SP;
        ctx.gpr[31] = RA;
    }

    // The call: an input word and halfword, a word written then read back, a
    // halfword written to the scratchpad, 5,000 cycles, results in v0, v1, t9,
    // HI and LO (s0 is no result).
    void run_call() {
        const u32 a = psx_read_word(INPUT);
        // With the recorded input the sum is 0x11223344 + 0x01010101 = 0x12233445, the value that
        // the replay tests look for in memory and in v0.
        psx_write_word(OUTPUT, a + 0x01010101u);
        const u32 back = psx_read_word(OUTPUT);
        psx_write_half(SCRATCH_OUT, 0xBEEF);
        const u32 s = psx_read_half(SCRATCH_IN);
        psx_advance_cycles((u32)CALL_CYCLES);
        ctx.gpr[2] = back;
        ctx.gpr[3] = s;
        ctx.gpr[25] = 0x25252525;
        ctx.gpr[16] = 0x16161616;
        ctx.hi = 0x0000A1A1;
        ctx.lo = 0x0000B2B2;
    }

    void record() {
        // Both inputs are in place before the recording opens, so they count as memory the call
        // found and not as its writes. The check for one finished capture needs counters that
        // start at zero: a test that records twice must reset in between.
        put_ram_word(INPUT, 0x11223344);
        psx_write_half(SCRATCH_IN, 0x5566);
        call_registers();
        ASSERT_EQ(psx_datashard_enter(&ctx, FUNC), 0) << "no shard yet: the function runs";
        ASSERT_EQ(g_ds_recording, 1);
        run_call();
        psx_datashard_ret(&ctx);
        ASSERT_EQ(g_ds_recording, 0);
        ASSERT_EQ(stat("captures_ok"), 1) << stats();
    }

    // Undoes the call's effects on memory and registers.
    void undo_call() {
        put_ram_word(OUTPUT, 0);
        psx_write_half(SCRATCH_OUT, 0);
        // Gives the registers recognisable junk (s0 becomes 0xDEAD0010), so a value that a replay
        // restores cannot be one left over. The arguments, sp and ra are overwritten too, which is
        // why call_registers comes last. The call's inputs in memory stay as they were.
        for (int r = 1; r < 32; r++) ctx.gpr[r] = 0xDEAD0000u + (u32)r;
        ctx.hi = ctx.lo = 0;
        call_registers();
    }
};

// ---- record and replay -----------------------------------------------------------------

TEST_F(DataShardsTest, ReplayWritesRegistersAndCyclesWithAnInterruptCheckAfterEachStep) {
    record();
    undo_call();
    // Every interrupt check delivers to the scripted handler.
    psx_dispatch_set_interp_for_tests(fake_interp);
    // The two instructions sit at the general exception vector and build 0x80000000 + 0x1000 =
    // 0x80001000, which is HANDLER.
    put_ram_word(0x80, 0x3C1A8000);  // lui k0, 0x8000
    put_ram_word(0x84, 0x275A1000);  // addiu k0, k0, 0x1000
    // Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt input; without both, no
    // check could deliver.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    // Both lines are unmasked and one is already pending. The handler raises the other each time,
    // so the next check finds something to deliver.
    i_mask = LINE_TIMER2 | LINE_SIO;
    i_stat = LINE_TIMER2;
    g_handler_cycles.clear();

    const u64 t0 = psx_cycle_count;
    // A result of 1 means the call is already done: its effects are applied and pc is at the
    // return address, so the caller must not run the function.
    ASSERT_EQ(psx_datashard_enter(&ctx, FUNC), 1) << stats();
    EXPECT_EQ(ctx.pc, RA);
    EXPECT_EQ(ram_word(OUTPUT), 0x12233445u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x10], 0xEF);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x11], 0xBE);
    EXPECT_EQ(ctx.gpr[2], 0x12233445u);
    EXPECT_EQ(ctx.gpr[3], 0x5566u);
    EXPECT_EQ(ctx.gpr[25], 0x25252525u);
    EXPECT_EQ(ctx.hi, 0xA1A1u);
    EXPECT_EQ(ctx.lo, 0xB2B2u);
    EXPECT_EQ(ctx.gpr[16], 0xDEAD0010u) << "not a result register";
    EXPECT_EQ(ctx.gpr[8], 0u) << "every result register takes the value it had at the recorded return";
    EXPECT_EQ(psx_cycle_count - t0, CALL_CYCLES);
    EXPECT_EQ(g_handler_cycles, (std::vector<u64>{t0 + 2048, t0 + 4096, t0 + 5000}))
        << "2,048 + 2,048 + 904, checked after each step";
    EXPECT_EQ(stat("replays"), 1);
    EXPECT_EQ(stat("cyc_credited"), (long long)CALL_CYCLES);
    // The word and the halfword written: 4 + 2 bytes. Bytes read as inputs are not counted.
    EXPECT_EQ(stat("bytes_replayed"), 6);
}

TEST_F(DataShardsTest, AByteReadAfterTheCallWroteItIsNoInput) {
    struct Case {
        const char *what;
        u32 addr;
        int replayed;
    } cases[] = {
        {"the written word read back changed", OUTPUT, 1},
        {"an input word changed", INPUT, 0},
        {"the scratchpad input changed", SCRATCH_IN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty shards and zeroed counters, as record expects exactly one
        // finished capture.
        ds_reset_for_tests();
        ds_set_enabled(1);
        record();
        undo_call();
        // The scratchpad halfword has to go through the memory map, since the RAM helpers would
        // change offset 0x20 of main RAM instead. The others flip one bit: the input 0x11223344
        // becomes 0x11223244.
        if (c.addr == SCRATCH_IN) psx_write_half(SCRATCH_IN, 0x5567);
        else put_ram_word(c.addr, ram_word(c.addr) ^ 0x00000100u);
        const long long fails = stat("verify_fail");
        EXPECT_EQ(psx_datashard_enter(&ctx, FUNC), c.replayed);
        EXPECT_EQ(stat("verify_fail") - fails, c.replayed ? 0 : 1);
        if (!c.replayed) {
            EXPECT_EQ(g_ds_recording, 1) << "the function runs, recorded anew";
        }
    }
}

TEST_F(DataShardsTest, OtherArgumentsRunTheFunction) {
    record();
    undo_call();
    // Changes a3 from 4 to 5 and leaves memory as recorded, so the argument alone rules the shard
    // out. The miss arms a second recording, which makes captures_armed 2.
    ctx.gpr[7] = 5;
    EXPECT_EQ(psx_datashard_enter(&ctx, FUNC), 0);
    EXPECT_EQ(stat("verify_fail"), 0) << "a shard of other arguments is not compared";
    EXPECT_EQ(stat("captures_armed"), 2);
}

// ---- poisoning ---------------------------------------------------------------------------

TEST_F(DataShardsTest, DeviceAccessDmaThreadSwitchBudgetAndReentryPoisonTheRecording) {
    struct Case {
        const char *what;
        const char *counter;
        // Runs in the middle of an open recording, after one ordinary read that by itself does no
        // harm.
        void (*during)(CPUState *ctx);
    } cases[] = {
        {"a device register read", "poison_mmio", [](CPUState *) { (void)psx_read_word(0x1F801070); }},
        {"a device register write", "poison_mmio", [](CPUState *) { psx_write_half(0x1F801C00, 0); }},
        {"a DMA write", "poison_dma", [](CPUState *) { ds_note_dma_write(); }},
        {"a thread switch", "poison_thread", [](CPUState *) { ds_note_thread_switch(); }},
        {"more bytes than the budget", "poison_budget",
         [](CPUState *) {
             // Lowers the budget while the recording is open. The three words written come to 12
             // bytes, past the limit of 8 whatever was counted before them.
             ds_set_budget_for_tests(8);
             for (u32 a = 0x80100100; a < 0x8010010C; a += 4) psx_write_word(a, 1);
         }},
        {"the function entered again", "poison_stale", [](CPUState *c) { (void)psx_datashard_enter(c, FUNC); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ds_reset_for_tests();
        ds_set_enabled(1);
        call_registers();
        ASSERT_EQ(psx_datashard_enter(&ctx, FUNC), 0);
        (void)psx_read_word(INPUT);
        c.during(&ctx);
        EXPECT_EQ(g_ds_recording, 0) << "the hooks are off once poisoned";
        EXPECT_EQ(stat(c.counter), 1) << stats();
        EXPECT_EQ(stats().find("\"last_poison_key\":\"0x80045670\"") != std::string::npos, true) << stats();
        // The function still returns after its recording was dropped, so the return hook must
        // accept that and neither store a shard nor count a success.
        psx_datashard_ret(&ctx);
        EXPECT_EQ(stat("captures_poisoned"), 1);
        EXPECT_EQ(stat("captures_ok"), 0);
        EXPECT_EQ(stat("shards"), 0) << "no shard from a poisoned recording";
    }
}

TEST_F(DataShardsTest, CallsTheRecordedCallMakesArePartOfIt) {
    call_registers();
    ASSERT_EQ(psx_datashard_enter(&ctx, FUNC), 0);
    // The nested call returns 0, so the callee runs as usual, while the outer recording stays open
    // and no second one replaces it.
    EXPECT_EQ(psx_datashard_enter(&ctx, OTHER), 0);
    EXPECT_EQ(g_ds_recording, 1) << "a callee of the same context";
    // The copy has the same register values, sp included, so contexts must be told apart by their
    // address and not by their contents.
    CPUState other = ctx;
    EXPECT_EQ(psx_datashard_enter(&other, OTHER), 0);
    EXPECT_EQ(stat("poison_stale"), 1) << "another context";
    EXPECT_EQ(g_ds_recording, 0);
}

TEST_F(DataShardsTest, ReturnCompletesOnlyTheRecordingsOwnFrame) {
    call_registers();
    ASSERT_EQ(psx_datashard_enter(&ctx, FUNC), 0);
    // Only sp differs here, as ra still holds the recorded return address. The stack pointer is
    // therefore what keeps a callee's return from closing the recording too early.
    ctx.gpr[29] = SP - 32;  // a callee's return
    psx_datashard_ret(&ctx);
    EXPECT_EQ(g_ds_recording, 1);
    ctx.gpr[29] = SP;
    psx_datashard_ret(&ctx);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(stat("captures_ok"), 1);
}

TEST_F(DataShardsTest, DisabledReplayNeitherCountsNorArms) {
    ds_set_enabled(0);
    call_registers();
    EXPECT_EQ(psx_datashard_enter(&ctx, FUNC), 0);
    // A disabled enter leaves before it counts, so the statistics describe only the time replay
    // was switched on.
    EXPECT_EQ(stat("enters"), 0);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(stat("enabled"), 0);
}

// ---- the store ---------------------------------------------------------------------------

TEST_F(DataShardsTest, InitCreatesTheStoreDirectory) {
    ds_init(nullptr, "GAME");
    EXPECT_STREQ(ds_store_dir(), "");
    ds_init((dir + "/cache").c_str(), nullptr);
    EXPECT_STREQ(ds_store_dir(), "");
    // Neither the cache directory nor its child exists yet, so the whole chain of parents has to
    // be created.
    ds_init((dir + "/cache/deeper").c_str(), "SLUS-00001");
    EXPECT_EQ(std::string(ds_store_dir()), dir + "/cache/deeper/SLUS-00001/datashards");
    EXPECT_TRUE(fs::is_directory(dir + "/cache/deeper/SLUS-00001/datashards"));
    ds_reset_for_tests();
    // The 1,020 characters and the 13 of "/G/datashards" make 1,033, over the limit, although the
    // base path alone would fit.
    ds_init(std::string(1020, 'x').c_str(), "G");
    EXPECT_STREQ(ds_store_dir(), "") << "a path past 1,023 characters is not cut short";
}

// Builds the value byte by byte, so the check does not depend on the host's byte order. The caller
// must make sure that four bytes exist from the given offset.
u32 le32(const std::vector<u8> &b, size_t at) {
    return (u32)b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24;
}
void put_le32(std::vector<u8> &b, size_t at, u32 v) {
    for (int i = 0; i < 4; i++) b[at + (size_t)i] = (u8)(v >> (8 * i));
}

// The one ".dss" file of the store.
std::string only_file(const std::string &store) {
    // Returns an empty string when the store holds no file. A second file fails the test without
    // stopping the loop.
    std::string found;
    for (const auto &e : fs::directory_iterator(store)) {
        EXPECT_TRUE(found.empty()) << "a second file " << e.path();
        found = e.path().string();
    }
    return found;
}

TEST_F(DataShardsTest, FileHoldsTheRangesAndRoundTrips) {
    // The store has to be set before the recording, because the shard is written out when the
    // capture completes.
    ds_init(dir.c_str(), "G");
    record();
    const std::string path = only_file(ds_store_dir());
    ASSERT_EQ(fs::path(path).filename().string().substr(0, 9), "80045670_");
    const std::vector<u8> f = read_bytes(path);
    // Reads: 4 bytes at 0x100000 and 2 at the scratchpad's 0x20; writes: 4 at
    // 0x100010 and 2 at the scratchpad's 0x10.
    ASSERT_EQ(f.size(), 124u + 16 + 6 + 16 + 6);
    EXPECT_EQ(le32(f, 0), 0x31534450u);
    EXPECT_EQ(le32(f, 4), FUNC);
    EXPECT_EQ(le32(f, 8), (u32)CALL_CYCLES);
    // Range counts stand at 16 and 20, byte totals at 24 and 28, and the arguments a0 to a3 at 32
    // to 44. The result registers follow from 48: nineteen words, ending at 124 where the first
    // range table starts.
    EXPECT_EQ(le32(f, 16), 2u);
    EXPECT_EQ(le32(f, 20), 2u);
    EXPECT_EQ(le32(f, 24), 6u);
    EXPECT_EQ(le32(f, 28), 6u);
    EXPECT_EQ(le32(f, 32), 1u);
    EXPECT_EQ(le32(f, 44), 4u);
    EXPECT_EQ(le32(f, 48 + 4 * 2), 0x5566u) << "v1";
    EXPECT_EQ(le32(f, 48 + 4 * 18), 0xB2B2u) << "LO";
    // Each range is an offset and a length. Scratchpad offsets follow the 2 MB of RAM, so
    // 0x1F800020 is stored as 0x200020.
    const u32 ranges[] = {0x100000, 4, 0x200020, 2};
    for (int i = 0; i < 4; i++) EXPECT_EQ(le32(f, 124 + 4 * (size_t)i), ranges[i]) << i;
    // The data of all ranges follows their table without padding, in table order and guest byte
    // order: the word's four bytes, then the halfword's two.
    EXPECT_EQ(std::vector<u8>(f.begin() + 140, f.begin() + 146), (std::vector<u8>{0x44, 0x33, 0x22, 0x11, 0x66, 0x55}));
    // The write table begins right after the read data, at 124 + 16 + 6 = 146, and its own data at
    // 162.
    const u32 writes[] = {0x100010, 4, 0x200010, 2};
    for (int i = 0; i < 4; i++) EXPECT_EQ(le32(f, 146 + 4 * (size_t)i), writes[i]) << i;
    EXPECT_EQ(std::vector<u8>(f.begin() + 162, f.end()), (std::vector<u8>{0x45, 0x34, 0x23, 0x12, 0xEF, 0xBE}));

    // A fresh run loads the file on the function's first call and replays it.
    ds_reset_for_tests();
    ds_init(dir.c_str(), "G");
    ds_set_enabled(1);
    undo_call();
    EXPECT_EQ(psx_datashard_enter(&ctx, FUNC), 1) << stats();
    EXPECT_EQ(ram_word(OUTPUT), 0x12233445u);
    EXPECT_EQ(ctx.gpr[3], 0x5566u);
    EXPECT_EQ(stat("shards"), 1);
    // The enter above has already read this function's files, so an explicit load finds nothing
    // new.
    EXPECT_EQ(ds_load_key(FUNC), 0) << "read once";
}

TEST_F(DataShardsTest, TruncatedInflatedAndInconsistentFilesAreIgnored) {
    ds_init(dir.c_str(), "G");
    record();
    const std::string path = only_file(ds_store_dir());
    const std::vector<u8> good = read_bytes(path);
    struct Case {
        const char *what;
        // Edits a fresh copy of a valid file, one fault per case. The limits are those of the
        // offset space, 0x200000 + 0x400 = 0x200400: a total of 0x200401 is one too many, and two
        // bytes at 0x2003FF end one past it.
        void (*change)(std::vector<u8> &f);
    } cases[] = {
        {"truncated by a byte", [](std::vector<u8> &f) { f.pop_back(); }},
        {"a byte past its end", [](std::vector<u8> &f) { f.push_back(0); }},
        {"shorter than a header", [](std::vector<u8> &f) { f.resize(100); }},
        {"another magic", [](std::vector<u8> &f) { f[3] = 'X'; }},
        {"another function", [](std::vector<u8> &f) { put_le32(f, 4, OTHER); }},
        {"a huge read-range count", [](std::vector<u8> &f) { put_le32(f, 16, 0x40000000); }},
        {"counts that overflow 32 bits", [](std::vector<u8> &f) {
             // At eight bytes per range, 0x20000000 ranges take 0x100000000 bytes, which is 0 in
             // 32 bits. A size check done in 32 bits would see empty tables.
             put_le32(f, 16, 0x20000000);
             put_le32(f, 20, 0x20000000);
         }},
        {"a byte total beyond the offset space", [](std::vector<u8> &f) { put_le32(f, 28, 0x200401); }},
        {"a range past the offset space", [](std::vector<u8> &f) { put_le32(f, 132, 0x2003FF); }},
        {"a range length of zero", [](std::vector<u8> &f) {
             // The second length grows to 6 so that the lengths still add up to the total; the
             // zero length is the one thing left to reject.
             put_le32(f, 128, 0);
             put_le32(f, 136, 6);
         }},
        {"ranges that do not add up to the total", [](std::vector<u8> &f) { put_le32(f, 128, 3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> f = good;
        c.change(f);
        write_bytes(path, f);
        ds_reset_for_tests();
        ds_init(dir.c_str(), "G");
        EXPECT_EQ(ds_load_key(FUNC), 0);
        EXPECT_EQ(stat("shards"), 0);
    }
    // The unchanged bytes written back through the same steps must load, which shows that the
    // rejections above came from the edits.
    write_bytes(path, good);
    ds_reset_for_tests();
    ds_init(dir.c_str(), "G");
    EXPECT_EQ(ds_load_key(FUNC), 1) << "the file itself loads";
}

TEST_F(DataShardsTest, FunctionsBeyondTheRememberedOnesGainNoDuplicates) {
    ds_init(dir.c_str(), "G");
    record();
    ds_reset_for_tests();
    ds_init(dir.c_str(), "G");
    // None of these 256 addresses has a file, but each takes a place in the list. FUNC then finds
    // no room and is read from disk again at the second load, where the duplicate check has to
    // stop it.
    for (u32 k = 0; k < 256; k++) ds_load_key(0x80200000 + 4 * k);  // fills the list of read functions
    EXPECT_EQ(ds_load_key(FUNC), 1);
    EXPECT_EQ(ds_load_key(FUNC), 0) << "read again, but the shard is held already";
    EXPECT_EQ(stat("shards"), 1);
}

TEST_F(DataShardsTest, StatisticsMembers) {
    EXPECT_EQ(stats(),
              "\"enabled\":1,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,"
              "\"captures_poisoned\":0,\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,"
              "\"recording\":0,\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,"
              "\"poison_dma\":0,\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0");
    char small[16];
    // The result is the length actually written, 15 characters plus the terminator in 16 bytes,
    // and not the length the full text would need as snprintf would report.
    EXPECT_EQ(ds_stats_json(small, sizeof small), 15);
    EXPECT_EQ(std::string(small), "\"enabled\":1,\"en");
}

}  // namespace
