// The memory map's store watchers and read hooks, with fakes registered in the
// core's hook table: what arms the store path's one bit, which stores each
// watcher sees, and in what order. Core headers only.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/core_hooks.h"
#include "core/dirty_ram.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/memory.h"

namespace {

struct Seen {
    std::string who;
    u32 addr;
    u32 value;  // stored or read value; the parity trace's pc
    int width;
    bool operator==(const Seen &o) const {
        return who == o.who && addr == o.addr && value == o.value && width == o.width;
    }
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << s.who << "(" << std::hex << s.addr << ", " << s.value << ", " << std::dec << s.width << ")";
}

std::vector<Seen> g_seen;

void see(const char *who, u32 addr, u32 value, int width) { g_seen.push_back({who, addr, value, width}); }

// Watchers that record their calls; lockstep's replay answers 0xEE.
void install_fakes() {
    CoreHooks &h = g_core_hooks;
    h.ls_read_hook = [](u32 a, int w, u32 v) -> u32 {
        see("ls_read", a, v, w);
        return 0xEEu;
    };
    h.ls_write_hook = [](u32 a, int w, u32 v) { see("ls_write", a, v, w); };
    h.ds_note_read = [](u32 a, int n) { see("ds_read", a, 0, n); };
    h.ds_note_write = [](u32 a, int n) { see("ds_write", a, 0, n); };
    h.ds_note_dma_write = []() { see("ds_dma", 0, 0, 0); };
    h.parity_trace_note_write_body = [](u32 a, u32 n, u32 pc) { see("parity", a, pc, (int)n); };
    h.card_data_writes_record = [](u32 o, u32 v, int w) -> int {
        see("card", o, v, w);
        return 0;
    };
    h.debug_server_trace_ram_read_watch = [](u32 a, u32 v) { see("read_watch", a, v, 4); };
}

class MemoryWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_core_hooks;
        install_fakes();
        memory_reset_for_tests();
        dirty_ram_reset_for_tests();
        psx_interrupts_set_in_exception_for_tests(0);
        g_seen.clear();
    }
    void TearDown() override {
        disarm();
        g_core_hooks = saved_;
        memory_reset_for_tests();
        psx_interrupts_set_in_exception_for_tests(0);
    }
    static void disarm() {
        g_ls_mode = PSX_LS_OFF;
        g_ds_recording = 0;
        g_ram_read_watch_active = 0;
        g_parity_write_notes = 0;
        g_card_data_writes_armed = 0;
        s_ls_op_active = 0;
        g_ls_suppress_record = 0;
        memory_refresh_hook_flags();
    }

private:
    CoreHooks saved_ = {};
};

struct Arming {
    const char *what;
    int ls_mode, ds, read_watch, parity, card;
    u32 word;  // g_mem_hooks_active after the refresh
};

TEST_F(MemoryWatchTest, EveryStoreWatcherArmsTheStoreBitAndOnlyTheReadHooksOthers) {
    const Arming cases[] = {
        {"nothing armed", PSX_LS_OFF, 0, 0, 0, 0, 0},
        {"lockstep recording", PSX_LS_RECORD, 0, 0, 0, 0, MEM_HOOK_LOCKSTEP | MEM_HOOK_STORE_WATCH},
        {"lockstep replay", PSX_LS_REPLAY, 0, 0, 0, 0, MEM_HOOK_LOCKSTEP | MEM_HOOK_STORE_WATCH},
        {"data-shard recording", PSX_LS_OFF, 1, 0, 0, 0, MEM_HOOK_DATA_SHARDS | MEM_HOOK_STORE_WATCH},
        {"RAM read watch", PSX_LS_OFF, 0, 1, 0, 0, MEM_HOOK_READ_WATCH},
        {"parity write notes", PSX_LS_OFF, 0, 0, 1, 0, MEM_HOOK_STORE_WATCH},
        {"card data-write watch", PSX_LS_OFF, 0, 0, 0, 1, MEM_HOOK_STORE_WATCH},
        {"parity and card", PSX_LS_OFF, 0, 0, 1, 1, MEM_HOOK_STORE_WATCH},
    };
    for (const Arming &c : cases) {
        g_ls_mode = c.ls_mode;
        g_ds_recording = c.ds;
        g_ram_read_watch_active = c.read_watch;
        g_parity_write_notes = c.parity;
        g_card_data_writes_armed = (u8)c.card;
        memory_refresh_hook_flags();
        EXPECT_EQ(g_mem_hooks_active, c.word) << c.what;
        disarm();
    }
}

TEST_F(MemoryWatchTest, NothingArmedCallsNoWatcher) {
    psx_write_word(0x80001000, 0x12345678);
    psx_write_half(0x80001004, 0xABCD);
    psx_write_byte(0x1F800010, 0x42);
    EXPECT_EQ(psx_read_word(0x80001000), 0x12345678u);
    EXPECT_EQ(psx_read_half(0x80001004), 0xABCDu);
    EXPECT_EQ(psx_read_byte(0x1F800010), 0x42u);
    EXPECT_TRUE(g_seen.empty());
}

// RAM store watchers see the physical offset, the width and the stored bits of
// the width; the parity trace gets the storing pc. Stores outside RAM reach
// neither.
TEST_F(MemoryWatchTest, RamWatchersSeeRamStoresOnly) {
    g_parity_write_notes = 1;
    g_card_data_writes_armed = 1;
    memory_refresh_hook_flags();
    g_debug_last_store_pc = 0x80012340;
    psx_write_half(0xA0001236, 0xFFFF5A5A);
    psx_write_byte(0x1F800020, 0x11);  // scratchpad
    psx_write_word(0xFFFE0130, 0x800);  // cache control
    const std::vector<Seen> want = {{"parity", 0x1236, 0x80012340, 2}, {"card", 0x1236, 0x5A5A, 2}};
    EXPECT_EQ(g_seen, want);
    EXPECT_EQ(psx_read_half(0x80001236), 0x5A5Au);
    EXPECT_EQ(psx_read_byte(0x1F800020), 0x11u) << "reads pass the watchers untouched";
}

// With every watcher armed a store meets data-shard recording, lockstep, then
// the parity trace and the card watch; a byte store is no data-shard note.
TEST_F(MemoryWatchTest, StoresMeetTheWatchersInTheirFixedOrder) {
    g_ls_mode = PSX_LS_RECORD;
    g_ds_recording = 1;
    g_parity_write_notes = 1;
    g_card_data_writes_armed = 1;
    memory_refresh_hook_flags();
    g_debug_last_store_pc = 0x80020000;
    psx_write_word(0x80002000, 0xCAFEF00D);
    psx_write_byte(0x80002004, 0x1234);
    const std::vector<Seen> want = {
        {"ds_write", 0x80002000, 0, 4},          {"ls_write", 0x80002000, 0xCAFEF00D, 4},
        {"parity", 0x2000, 0x80020000, 4},        {"card", 0x2000, 0xCAFEF00D, 4},
        {"ls_write", 0x80002004, 0x34, 1},        {"parity", 0x2004, 0x80020000, 1},
        {"card", 0x2004, 0x34, 1},
    };
    EXPECT_EQ(g_seen, want);
    EXPECT_EQ(psx_read_word(0x80002000) & 0xFF, 0x0Du) << "the recorded stores land";
}

// A lockstep replay takes the store and answers the read from its recording:
// guest memory is not touched and no other watcher runs.
TEST_F(MemoryWatchTest, ReplayTakesStoresAndAnswersReads) {
    g_ls_mode = PSX_LS_REPLAY;
    g_parity_write_notes = 1;
    memory_refresh_hook_flags();
    psx_write_word(0x80003000, 0x77);
    EXPECT_EQ(psx_read_half(0x80003000), 0xEEu);
    const std::vector<Seen> want = {{"ls_write", 0x80003000, 0x77, 4}, {"ls_read", 0x80003000, 0, 2}};
    EXPECT_EQ(g_seen, want);
    disarm();
    EXPECT_EQ(psx_read_word(0x80003000), 0u);
}

// The read watch sees RAM word reads only; data-shard recording notes half
// and word reads outside exceptions.
TEST_F(MemoryWatchTest, ReadHooksSeeTheirReads) {
    memory_get_ram_ptr()[0x4000] = 0x99;
    g_ram_read_watch_active = 1;
    g_ds_recording = 1;
    memory_refresh_hook_flags();
    psx_read_word(0x80004000);
    psx_read_byte(0x80004000);
    psx_read_half(0x1F800000);
    psx_interrupts_set_in_exception_for_tests(1);
    psx_read_word(0x00004000);
    psx_interrupts_set_in_exception_for_tests(0);
    const std::vector<Seen> want = {{"ds_read", 0x80004000, 0, 4},
                                    {"read_watch", 0x80004000, 0x99, 4},
                                    {"ds_read", 0x1F800000, 0, 2},
                                    {"read_watch", 0x00004000, 0x99, 4}};
    EXPECT_EQ(g_seen, want);
}

// A layer left out of the build leaves its entries empty: an armed switch then
// changes nothing.
TEST_F(MemoryWatchTest, EmptyEntriesAreSkipped) {
    g_core_hooks = CoreHooks{};
    g_ls_mode = PSX_LS_RECORD;
    g_ds_recording = 1;
    g_ram_read_watch_active = 1;
    g_parity_write_notes = 1;
    g_card_data_writes_armed = 1;
    memory_refresh_hook_flags();
    psx_write_word(0x80005000, 0x31);
    EXPECT_EQ(psx_read_word(0x80005000), 0x31u);
    EXPECT_TRUE(g_seen.empty());
}

}  // namespace
