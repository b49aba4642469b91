// DMA controller, driven through the memory map at 0x1F801080-0x1F8010FF:
// registers and open bus, DICR's master flag and acknowledge, DPCR gating, every
// channel's modes and completions (GPU, CD-ROM and the overlay-capture hooks
// as recording fakes; SPU and MDEC the machine's devices), cancel, the event
// distances the cycle module uses, the snapshot block and the diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/core_hooks.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/spu.h"
#include "diag/crash_trace.h"
#include "gpu/mdec.h"
#include "support/guest_fixture.h"

namespace {

// The event-distance functions answer this when nothing is scheduled, and the read log gives it as
// the LBA of an entry it does not hold.
constexpr u32 NONE = 0xFFFFFFFFu;
constexpr u32 DPCR = 0x1F8010F0u;
constexpr u32 DICR = 0x1F8010F4u;
constexpr u32 MDEC0 = 0x1F801820u;
constexpr u32 SPU_TRANSFER_ADDR = 0x1F801DA6u;
// Every channel but 5 enabled, priorities as at reset.
constexpr u32 DPCR_ALL = 0x0F6DCBA9u;

// CHCR values: start bit, sync mode, direction.
constexpr u32 START = 1u << 24;
// Channel 6 runs only when this bit is set together with START. Channel 3 accepts a start without
// it and clears it as the transfer begins.
constexpr u32 TRIGGER = 1u << 28;
constexpr u32 TO_DEVICE = 1u;
constexpr u32 STEP_BACK = 2u;
// The sync mode is a two-bit field at bits 9-10, so block is 1 << 9, list is 2 << 9, and one GPU
// case below writes 3 << 9 directly.
constexpr u32 SYNC_BLOCK = 1u << 9;
constexpr u32 SYNC_LIST = 2u << 9;

// Channels lie 0x10 bytes apart, with the block control 4 bytes and the channel control 8 bytes
// above the address register. Channel 2, for example, has MADR at 0x1F8010A0, BCR at 0x1F8010A4
// and CHCR at 0x1F8010A8.
u32 madr_reg(int ch) { return 0x1F801080u + 0x10u * (u32)ch; }
u32 bcr_reg(int ch) { return madr_reg(ch) + 4; }
u32 chcr_reg(int ch) { return madr_reg(ch) + 8; }

// CHCR has to be written last, because the store that sets bit 24 can move the words and even
// complete the transfer before it returns. MADR and BCR must hold their values by then.
void start(int ch, u32 madr, u32 bcr, u32 chcr) {
    psx_write_word(madr_reg(ch), madr);
    psx_write_word(bcr_reg(ch), bcr);
    psx_write_word(chcr_reg(ch), chcr);
}

// Reads the host's copy of guest RAM directly. The mask 0x1FFFFC drops the segment bits, wraps at
// 2 MB and aligns to a word, so 0x801FFFFC and 0x1FFFFC name the same word.
u32 ram(u32 a) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFC), 4);
    return v;
}

// Writes host memory directly, not through psx_write_word, so preparing test data does not pass
// through the CPU store path that the watch ring records.
void set_ram(u32 a, u32 v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFC), &v, 4); }

// Whether line 3 was raised since the last call.
bool took_irq3() {
    // Test and clear: the bit is dropped after it is read, so a second call answers true only if
    // the line has been raised again in between. Tests use this to tell one rising edge from a
    // level that simply stays high.
    bool r = (i_stat >> PSX_IRQ_DMA) & 1;
    i_stat &= ~(1u << PSX_IRQ_DMA);
    return r;
}

bool busy(int ch) { return (psx_read_word(chcr_reg(ch)) >> 24) & 1; }
// Bits 24-30 of DICR hold the completion flags of channels 0-6. A flag is set only for a channel
// whose enable bit was on at completion, so a test that expects one calls enable_irq or writes
// DICR first.
bool flag(int ch) { return (dma_get_dicr() >> (24 + ch)) & 1; }
// Writes the whole register: master enable in bit 23, channel enables in bits 16-22. enable_irq(1u
// << 2) stores 0x00840000. Enables set earlier are replaced, while flags already set stay, since
// their bits are written as 0.
void enable_irq(u32 channels) { psx_write_word(DICR, 0x00800000u | (channels & 0x7F) << 16); }

// Returns a copy taken at the moment of the call. After another dma_advance or register write it
// is stale, so tests that follow a transfer step by step fetch it again.
DmaDebugChannel channel_state(int ch) {
    DmaDebugState s;
    dma_debug_get_state(&s);
    return s.ch[ch];
}

// Steps the controller to the end of the channel's scheduled transfer time.
void run_out(int ch) { dma_advance(channel_state(ch).delayed_cycles); }

// ---- recording device sides --------------------------------------------------------

struct Fakes {
    std::vector<u32> gp0, gp0_src;
    // Each read returns the next number from 0 up, so the value in RAM names the read that
    // produced it, and the counter afterwards equals the number of reads.
    u32 gpuread_next = 0;
    int list_begins = 0;
    std::deque<u32> cd_data;
    // The length used when BCR is 0. 512 words are one 2,048-byte sector.
    int cd_sector_words = 512;
    // -1 means that no LBA is known; a completed transfer is then kept out of the read log but
    // still reaches the capture hook.
    int cd_lba = -1;
    // Pairs of physical start address and byte count, so eight words to 0x80030000 appear as
    // {0x30000, 32}.
    std::vector<std::pair<u32, u32>> capture_before, capture_on;
    std::vector<u32> capture_on_first_word;
    i32 depth_seen = 0, ch_seen = -1;
    u32 initiator_seen = 0;
};
// Global because the fakes are lambdas without captures and have nowhere else to keep state. SetUp
// replaces it whole, so recordings do not pass from one test to the next.
Fakes g_fake;

// Called from inside the fake GP0 write and CD-ROM read, while the controller is still moving
// words. The three globals must be copied at that point, since the depth is back at 0 and the
// channel at -1 once the transfer returns.
void note_context() {
    g_fake.depth_seen = g_dma_exec_depth;
    g_fake.ch_seen = g_dma_cur_ch;
    g_fake.initiator_seen = g_dma_initiator_pc;
}

// The machine's devices with the GPU, the CD-ROM controller and the overlay
// capture replaced by recording fakes (the SPU and MDEC stay the real ones).
DmaDeviceOps fakes_over(DmaDeviceOps ops) {
    // The table arrives by value and just the entries assigned here change; the others keep the
    // machine's functions, which is how the SPU and MDEC stay real.
    ops.gpu_set_gp0_source = [](u32 a) { g_fake.gp0_src.push_back(a); };
    ops.gpu_write_gp0 = [](u32 w) {
        g_fake.gp0.push_back(w);
        note_context();
    };
    ops.gpu_read_gpuread = []() -> u32 { return g_fake.gpuread_next++; };
    ops.gpu_ws_begin_linked_list = [] { g_fake.list_begins++; };
    ops.gpu_set_gp0_time = [](u64) {};
    // Time 0 as the ready time, together with the ignored GP0 time above, keeps the state of a
    // real GPU out of the transfer delays the tests measure.
    ops.gpu_dma_ready_at = []() -> u64 { return 0; };
    ops.cdrom_dma_sector_word_count = [] { return g_fake.cd_sector_words; };
    ops.cdrom_dma_ready = [] { return g_fake.cd_data.empty() ? 0 : 1; };
    // front() on an empty deque is undefined, so this depends on the controller asking
    // cdrom_dma_ready before each word it reads.
    ops.cdrom_dma_read = []() -> u32 {
        note_context();
        u32 w = g_fake.cd_data.front();
        g_fake.cd_data.pop_front();
        return w;
    };
    ops.cdrom_get_setloc_lba = [] { return g_fake.cd_lba; };
    ops.cdrom_dma_state = [](DmaCdromState *s) {
        s->lba = 4321;
        s->sector_size = 2048;
        s->sector_available = g_fake.cd_data.empty() ? 0 : 1;
        // Treats the queue as the unread tail of a 2,048-byte sector: eight words left give
        // position 2,016, an empty queue gives 2,048.
        s->sector_read_pos = (u32)(2048 - 4 * g_fake.cd_data.size());
        s->mode = 0x80;
    };
    ops.overlay_capture_before_dma = [](u32 a, u32 b) { g_fake.capture_before.push_back({a, b}); };
    // Copies the first word during the call, which shows that the data is already in RAM when the
    // hook runs.
    ops.overlay_capture_on_dma = [](u32 a, u32 b, const u8 *ram_at) {
        u32 w;
        std::memcpy(&w, ram_at, 4);
        g_fake.capture_on.push_back({a, b});
        g_fake.capture_on_first_word.push_back(w);
    };
    return ops;
}

// Turns a fatal halt into an exception, so that EXPECT_NO_THROW can show that a strange guest
// transfer does not stop the machine.
[[noreturn]] void fatal_hook(const char *reason) { throw std::runtime_error(reason ? reason : "(fatal)"); }

class DmaTest : public ::testing::Test {
protected:
    // The machine is reset first and the fakes go in afterwards, before the first register write
    // of the test. Pending interrupt lines are cleared last, so took_irq3 sees only what the test
    // itself raises. Tests that loop over rows call this again to give each row a fresh
    // controller.
    void SetUp() override {
        test_machine_reset();
        mdec_init();
        spu_init();
        g_fake = Fakes{};
        const DmaDeviceOps fakes = fakes_over(machine_ops_);
        dma_set_device_ops(&fakes);
        psx_fatal_halt_set_test_hook(fatal_hook);
        psx_write_word(DPCR, DPCR_ALL);
        i_stat = 0;
        i_mask = 0;
    }
    // Device table and halt hook outlive the fixture object, so both are put back here; otherwise
    // later tests in the same program would run against the fakes.
    void TearDown() override {
        dma_set_device_ops(&machine_ops_);
        psx_fatal_halt_set_test_hook(nullptr);
    }
    // Kept from before the first SetUp (a test may call SetUp again).
    const DmaDeviceOps machine_ops_ = dma_get_device_ops();
};

// ---- registers ---------------------------------------------------------------------

TEST_F(DmaTest, RegistersReadBackAndUnusedAddressesAreOpenBus) {
    // A second init undoes the DPCR value that SetUp wrote, so the true reset value can be read:
    // priorities 1 to 7 and no channel enabled.
    dma_init();
    EXPECT_EQ(psx_read_word(DPCR), 0x07654321u) << "reset value";
    EXPECT_EQ(psx_read_word(DICR), 0u);
    struct Row {
        u32 addr, value;
    } const rows[] = {
        {madr_reg(0), 0x00123457u}, {bcr_reg(3), 0x00010200u}, {chcr_reg(6), 0x00000002u},
        {madr_reg(6), 0x00FFFFFFu}, {DPCR, 0x00000000u},
    };
    for (const Row &r : rows) {
        psx_write_word(r.addr, r.value);
        EXPECT_EQ(psx_read_word(r.addr), r.value) << std::hex << r.addr;
    }

    // The address register keeps 24 bits.
    psx_write_word(madr_reg(1), 0x80123457u);
    EXPECT_EQ(psx_read_word(madr_reg(1)), 0x00123457u);

    // The fourth word of a channel mirrors its control word; the words after
    // DICR and misaligned offsets are open bus.
    u64 reads = g_io_openbus_reads, writes = g_io_openbus_writes;
    // 0x1234 has bit 24 clear, so storing it through the mirror changes CHCR without starting
    // channel 2.
    psx_write_word(madr_reg(2) + 0xC, 0x1234);
    EXPECT_EQ(psx_read_word(madr_reg(2) + 0xC), 0x1234u);
    EXPECT_EQ(psx_read_word(chcr_reg(2)), 0x1234u);
    EXPECT_EQ(g_io_openbus_reads, reads);
    EXPECT_EQ(g_io_openbus_writes, writes);
    psx_write_word(0x1F8010F8, 0x1234);
    psx_write_word(0x1F8010FC, 0x1234);
    EXPECT_EQ(psx_read_word(0x1F8010F8), 0u);
    EXPECT_EQ(psx_read_word(0x1F8010FC), 0u);
    EXPECT_EQ(dma_read(madr_reg(1) + 2), 0u);
    // Three open-bus reads are the two words after DICR and the misaligned address; the two writes
    // are those to the words after DICR. The mirror at offset 0xC added nothing to either counter.
    EXPECT_EQ(g_io_openbus_reads, reads + 3);
    EXPECT_EQ(g_io_openbus_writes, writes + 2);
}

// The two registers treat narrow stores differently. BCR replaces just the addressed bytes: 0xAB
// into byte 1 of 0x11223344 gives 0x1122AB44. CHCR takes the value shifted to its byte position as
// a whole new word, with the other bits written as 0.
TEST_F(DmaTest, NarrowStoresMergeIntoBlockControlAndWriteWholeControlWords) {
    psx_write_word(bcr_reg(4), 0x11223344);
    psx_write_byte(bcr_reg(4) + 1, 0xAB);
    EXPECT_EQ(psx_read_word(bcr_reg(4)), 0x1122AB44u);
    psx_write_half(bcr_reg(4) + 2, 0x5566);
    EXPECT_EQ(psx_read_word(bcr_reg(4)), 0x5566AB44u);
    EXPECT_EQ(psx_read_half(bcr_reg(4) + 2), 0x5566u);

    // OTC, one entry: a byte store of 0x02 to CHCR writes 0x00000002, no start...
    psx_write_word(madr_reg(6), 0x100);
    // A table of one entry consists of the end marker alone, so the word at 0x100 becomes 0xFFFFFF
    // exactly when the channel has run.
    psx_write_word(bcr_reg(6), 1);
    psx_write_word(chcr_reg(6), 0x00000002);
    psx_write_byte(chcr_reg(6), 0x02);
    EXPECT_EQ(ram(0x100), 0u);
    // ...a half store of 0x1100 to the upper half writes 0x11000000 and starts it.
    psx_write_half(chcr_reg(6) + 2, 0x1100);
    EXPECT_EQ(ram(0x100), 0xFFFFFFu);
    EXPECT_EQ(psx_read_word(chcr_reg(6)) & 0x11000000u, 0u) << "bits 24 and 28 cleared at completion";

    // A byte store into CHCR's top byte covers bit 24: clearing it cancels.
    enable_irq(1u << 2);
    // One block of eight words goes to GP0 inside the store, but its completion is still to come.
    // That gap is what lets the next store cancel it: the words are gone, the flag never arrives.
    start(2, 0x1000, 0x00010008, START | TO_DEVICE | SYNC_BLOCK);
    psx_write_byte(chcr_reg(2) + 3, 0x00);
    dma_advance(100);
    EXPECT_FALSE(flag(2)) << "cancelled transfers set no flag";
    EXPECT_EQ(g_fake.gp0.size(), 8u) << "words sent at the start stay sent";
}

// ---- DICR --------------------------------------------------------------------------

TEST_F(DmaTest, DicrStoresWritableBitsAndComputesTheMasterFlag) {
    // The rows run in order on one register and depend on each other. The interrupt comes from bit
    // 31 going from 0 to 1, so the second force write, made while bit 31 is already set, raises
    // nothing.
    struct Row {
        const char *what;
        u32 write;
        u32 read;
        bool irq;
    } const rows[] = {
        {"enables and low bits stored, bits 7-14 and 31 not", 0x80FF7F7Fu, 0x00FF007Fu, false},
        {"force raises the master flag", 0x00008000u, 0x80008000u, true},
        {"force again raises nothing", 0x00008000u, 0x80008000u, false},
        {"force off", 0x00000000u, 0x00000000u, false},
        {"master enable alone sets no flag", 0x00800000u, 0x00800000u, false},
    };
    for (const Row &r : rows) {
        // Discards a line raised by the row before, so the check below covers this write alone.
        took_irq3();
        psx_write_word(DICR, r.write);
        EXPECT_EQ(psx_read_word(DICR), r.read) << r.what;
        EXPECT_EQ(took_irq3(), r.irq) << r.what;
    }
}

TEST_F(DmaTest, CompletionFlagsAreAcknowledgedByWritingOne) {
    // Master and channel 2 enabled; a GPU completion sets bit 26 and raises once.
    psx_write_word(DICR, 0x00840000);
    start(2, 0x1000, 0x00010001, START | TO_DEVICE | SYNC_BLOCK);
    run_out(2);
    // 0x84840000 is the master flag (bit 31), channel 2's flag (bit 26), the master enable (bit
    // 23) and channel 2's enable (bit 18).
    EXPECT_EQ(psx_read_word(DICR), 0x84840000u);
    EXPECT_TRUE(took_irq3());
    // A second completion before the acknowledge sets nothing new, raises nothing.
    start(2, 0x1000, 0x00010001, START | TO_DEVICE | SYNC_BLOCK);
    run_out(2);
    EXPECT_EQ(psx_read_word(DICR), 0x84840000u);
    EXPECT_FALSE(took_irq3());
    // Turning the master enable off hides the flag from bit 31 but keeps it;
    // turning it on again is a rising edge.
    psx_write_word(DICR, 0x00040000);
    // Bit 26 survives without the master enable, while bit 31 is worked out from flags and enables
    // and drops to 0. Setting bit 23 again makes it rise, which counts as a new interrupt although
    // no transfer completed.
    EXPECT_EQ(psx_read_word(DICR), 0x04040000u);
    psx_write_word(DICR, 0x00840000);
    EXPECT_EQ(psx_read_word(DICR), 0x84840000u);
    EXPECT_TRUE(took_irq3());
    // Writing 1 to the flag clears it.
    psx_write_word(DICR, 0x04840000);
    EXPECT_EQ(psx_read_word(DICR), 0x00840000u);
    // A channel whose enable bit is clear sets no flag.
    start(4, 0x1000, 1, START | TO_DEVICE);
    // 48 cycles are the full time of a one-word SPU transfer, so channel 4 has completed here and
    // the missing flag is due to its enable bit alone.
    dma_advance(48);
    EXPECT_EQ(psx_read_word(DICR), 0x00840000u);
    EXPECT_FALSE(took_irq3());
}

TEST_F(DmaTest, ByteStoresToDicrWriteTheWholeShiftedRegister) {
    psx_write_word(DICR, 0x00FF0000);
    // Both transfers finish inside the CHCR store, an immediate burst on channel 2 and a triggered
    // one on channel 6. This leaves bits 26 and 30 set with no call to dma_advance.
    for (int ch : {2, 6}) start(ch, 0x1000, 1, START | TRIGGER | TO_DEVICE);
    ASSERT_EQ(psx_read_word(DICR), 0xC4FF0000u);
    psx_write_byte(DICR + 2, 0x84);  // 0x00840000: enables channel 2 and master only
    EXPECT_EQ(psx_read_word(DICR), 0xC4840000u) << "flags written as 0 stay";
    // The shifted word has zeros in bits 16-23, so acknowledging by byte store also turns the
    // enables off. With no master enable bit 31 falls too, and channel 6's flag in bit 30 is all
    // that remains.
    psx_write_byte(DICR + 3, 0x04);  // 0x04000000: acknowledges channel 2, enables written as 0
    EXPECT_EQ(psx_read_word(DICR), 0x40000000u);
    psx_write_half(DICR + 2, 0x4000);  // 0x40000000: acknowledges channel 6
    EXPECT_EQ(psx_read_word(DICR), 0x00000000u);
}

// ---- DPCR --------------------------------------------------------------------------

TEST_F(DmaTest, DpcrEnableBitsGateStartsAndPriorityBitsDoNot) {
    // Only the enable bits, every priority 0.
    psx_write_word(DPCR, 0x08888888);
    // Channel n is enabled by bit 4n + 3, so 0x08888888 turns all seven on with priority 0. A
    // channel of priority 0 must still run.
    enable_irq(0x7F);
    start(6, 0x100, 1, START | TRIGGER);
    EXPECT_TRUE(flag(6));

    // Channel 6 disabled: the start does nothing and keeps bit 24 and 28...
    psx_write_word(DICR, 0x40FF0000);
    // Channel 6's field is 7: the highest priority value, but without the enable bit 27. The start
    // must wait all the same.
    psx_write_word(DPCR, 0x00888888 | 0x07000000);
    set_ram(0x200, 0);
    start(6, 0x200, 1, START | TRIGGER);
    EXPECT_EQ(ram(0x200), 0u);
    // Bit 1 shows although it was not written, because channel 6 reads it as 1.
    EXPECT_EQ(psx_read_word(chcr_reg(6)), START | TRIGGER | STEP_BACK);
    // ...until DPCR enables it: then it starts.
    psx_write_word(DPCR, 0x08888888);
    EXPECT_EQ(ram(0x200), 0xFFFFFFu);
    EXPECT_TRUE(flag(6));
    EXPECT_EQ(psx_read_word(chcr_reg(6)), STEP_BACK) << "completed";

    // The same gate for every channel that moves words at once.
    psx_write_word(DPCR, 0x08888888 & ~(8u << 8) & ~(8u << 16));
    for (int ch : {2, 4}) {
        start(ch, 0x1000, 4, START | TO_DEVICE);
        // 1,000 cycles are well past the 4 x 48 = 192 that the SPU transfer would need, so a
        // missing flag means the channel never started, not that it is still running.
        dma_advance(1000);
        EXPECT_FALSE(flag(ch)) << "channel " << ch;
        EXPECT_TRUE(busy(ch)) << "channel " << ch;
    }
    EXPECT_TRUE(g_fake.gp0.empty());
}

// A channel started while DPCR had it disabled starts when a DPCR write
// enables it; a write that leaves the bit on, or enables a channel whose
// transfer is already under way, starts nothing again.
TEST_F(DmaTest, EnablingAChannelInDpcrStartsAPendingTransfer) {
    psx_write_word(DPCR, 0x08888888 & ~(8u << 8));  // channel 2 off
    start(2, 0x1000, 0x00010004, START | TO_DEVICE | SYNC_BLOCK);
    EXPECT_TRUE(g_fake.gp0.empty());
    psx_write_word(DPCR, 0x08888888);
    EXPECT_EQ(g_fake.gp0.size(), 4u) << "sent when enabled";
    EXPECT_TRUE(busy(2)) << "its completion follows";
    psx_write_word(DPCR, 0x08888888);
    // Switching the channel off and on gives DPCR a rising enable edge while CHCR bit 24 is still
    // set, the same picture as a pending start. The controller has to remember that the words have
    // already gone, or they would be sent twice.
    psx_write_word(DPCR, 0x08888888 & ~(8u << 8));
    psx_write_word(DPCR, 0x08888888);
    EXPECT_EQ(g_fake.gp0.size(), 4u) << "a transfer under way is not started again";
    run_out(2);
    EXPECT_FALSE(busy(2));
    psx_write_word(DPCR, 0x08888888 & ~(8u << 8));
    psx_write_word(DPCR, 0x08888888);
    EXPECT_EQ(g_fake.gp0.size(), 4u) << "a completed channel stays idle";
}

// ---- GPU ---------------------------------------------------------------------------

TEST_F(DmaTest, GpuImmediateAndBlockTransfers) {
    // Expected sizes follow from BCR. Block 3 x 4 is 12 words or 0x30 bytes, so MADR ends at
    // 0x1030. Immediate mode with BCR 0 moves 0x10000 words or 0x40000 bytes and ends at 0x41000.
    // Stepping down three words from 0x1010 ends at 0x1004. Rows that move nothing still complete,
    // with flag and interrupt.
    struct Row {
        const char *what;
        u32 madr, bcr, chcr;
        u32 words;       // sent to GP0 (from RAM) or written to RAM
        bool timed;      // completes after its transfer time (else inside the store)
        u32 madr_after;
    } const rows[] = {
        // A burst holds the bus to its end: the CPU waits for it, so it is
        // complete when the store returns and the CPU owes the time.
        {"immediate", 0x80001000u, 4, START | TO_DEVICE, 4, false, 0x1010},
        {"immediate, BCR 0 is 65,536 words", 0x1000, 0, START | TO_DEVICE, 0x10000, false, 0x41000},
        {"immediate, stepping down", 0x1010, 3, START | TO_DEVICE | STEP_BACK, 3, false, 0x1004},
        {"sync mode 3 behaves like immediate", 0x1000, 2, START | TO_DEVICE | (3u << 9), 2, false, 0x1008},
        {"block 3 x 4", 0x1000, 0x00030004, START | TO_DEVICE | SYNC_BLOCK, 12, true, 0x1030},
        {"block with BA 0 sends nothing", 0x80001000u, 0x00000010, START | TO_DEVICE | SYNC_BLOCK, 0, false, 0x1000},
        {"to RAM, block 2 x 2", 0x2000, 0x00020002, START | SYNC_BLOCK, 4, true, 0x2010},
        {"to RAM, block with BS 0 moves nothing", 0x2000, 0x00020000, START | SYNC_BLOCK, 0, false, 0x2000},
        {"to RAM, immediate moves nothing", 0x2000, 4, START, 0, false, 0x2000},
    };
    for (const Row &r : rows) {
        SetUp();
        // Gives each of the 65,536 words the longest row sends its own value, so a word taken from
        // the wrong address shows in the comparison.
        for (u32 i = 0; i < 0x10000; ++i) set_ram(0x1000 + 4 * i, 0xC0DE0000u + i);
        enable_irq(1u << 2);
        start(2, r.madr, r.bcr, r.chcr);
        if (r.chcr & TO_DEVICE) {
            ASSERT_EQ(g_fake.gp0.size(), r.words) << r.what;
            for (u32 i = 0; i < r.words; ++i) {
                // Follows the same path as the controller. -4u times i wraps as unsigned
                // arithmetic and the mask brings it back into RAM: from 0x1010 stepping down, word
                // 2 is at 0x1008.
                u32 a = ((r.madr & 0x1FFFFC) + (r.chcr & STEP_BACK ? -4u : 4u) * i) & 0x1FFFFC;
                ASSERT_EQ(g_fake.gp0[i], ram(a)) << r.what << " word " << i;
                ASSERT_EQ(g_fake.gp0_src[i], a) << r.what << " word " << i;
            }
        } else {
            EXPECT_EQ(g_fake.gpuread_next, r.words) << r.what;
            for (u32 i = 0; i < r.words; ++i) EXPECT_EQ(ram(0x2000 + 4 * i), i) << r.what;
        }
        const bool burst = (r.chcr & TO_DEVICE) && !r.timed && r.words;
        // A burst charges the CPU more than one cycle a word. Timed and empty rows must not owe
        // that much, as the CPU goes on running beside them.
        EXPECT_EQ(psx_cycles_stall_owed() > r.words, burst) << r.what;
        EXPECT_EQ(psx_read_word(madr_reg(2)), r.madr_after) << r.what;
        if (r.timed) {
            const u32 delay = channel_state(2).delayed_cycles;
            EXPECT_GT(delay, r.words) << r.what;
            EXPECT_TRUE(busy(2)) << r.what;
            // Stopping one cycle short and then adding one shows that the completion falls on the
            // exact cycle reported, neither early nor late.
            dma_advance(delay - 1);
            EXPECT_FALSE(flag(2)) << r.what;
            dma_advance(1);
        }
        EXPECT_TRUE(flag(2)) << r.what;
        EXPECT_FALSE(busy(2)) << r.what;
        EXPECT_TRUE(took_irq3()) << r.what;
    }
}

TEST_F(DmaTest, TransferContextIsSetWhileWordsMove) {
    // Stands in for a guest store instruction. The controller takes this PC as the transfer's
    // initiator, which the fake GP0 write then sees.
    g_debug_last_store_pc = 0x80012340;
    start(2, 0x1000, 1, START | TO_DEVICE);
    EXPECT_EQ(g_fake.depth_seen, 1);
    EXPECT_EQ(g_fake.ch_seen, 2);
    EXPECT_EQ(g_fake.initiator_seen, 0x80012340u);
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_EQ(g_dma_cur_ch, -1);

    // DMA stores go through the CPU store path: the watched word at 0x79D44
    // records the channel that wrote it.
    start(6, 0x79D48, 2, START | TRIGGER);
    // Two entries from 0x79D48 put a link in 0x79D48 and the end marker in 0x79D44, so the watched
    // word is written once, with 0xFFFFFF. The recorded address is the transfer's start, since
    // channel 6 does not move MADR.
    u64 seq = 0;
    const D44Record *ring = memory_get_d44_ring(&seq);
    ASSERT_EQ(seq, 1u);
    EXPECT_EQ(ring[0].new_value, 0xFFFFFFu);
    EXPECT_EQ(ring[0].dma_depth, 1u);
    EXPECT_EQ(ring[0].dma_channel, 6u);
    EXPECT_EQ(ring[0].dma_madr, 0x79D48u);
}

// Writes a linked list: each node is {address, payload words}; the last one's
// header carries the end marker.
void write_list(const std::vector<std::pair<u32, std::vector<u32>>> &nodes) {
    // A header holds the payload length in its top byte and the next node's address in the low 24
    // bits: two words at 0x3000 followed by a node at 0x2000 give 0x02002000. The payload starts
    // right after it, and its length must stay below 256.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto &[addr, payload] = nodes[i];
        u32 next = i + 1 < nodes.size() ? nodes[i + 1].first : 0xFFFFFFu;
        set_ram(addr, (u32)payload.size() << 24 | next);
        for (size_t k = 0; k < payload.size(); ++k) set_ram(addr + 4 + 4 * (u32)k, payload[k]);
    }
}

TEST_F(DmaTest, LinkedListWalk) {
    struct Row {
        const char *what;
        std::vector<std::pair<u32, std::vector<u32>>> nodes;
        std::vector<u32> sent;
        // Headers count as well as payload: three nodes with two, one and no words make 3 + 3 = 6.
        // The count in turn is what the transfer is timed by, so even a lone end marker takes
        // time.
        u32 counted;
    } const rows[] = {
        {"three nodes, backwards in RAM",
         {{0x3000, {0xA1, 0xA2}}, {0x2000, {0xB1}}, {0x1000, {}}},
         {0xA1, 0xA2, 0xB1},
         6},
        {"the end node's words are sent", {{0x1000, {0xC1, 0xC2, 0xC3}}}, {0xC1, 0xC2, 0xC3}, 4},
        {"an end marker first sends nothing but counts a word", {{0x1000, {}}}, {}, 1},
    };
    for (const Row &r : rows) {
        SetUp();
        write_list(r.nodes);
        enable_irq(1u << 2);
        // BCR is 0 because the length of a list comes from its headers.
        start(2, r.nodes[0].first, 0, START | TO_DEVICE | SYNC_LIST);
        EXPECT_EQ(g_fake.gp0, r.sent) << r.what;
        EXPECT_EQ(g_fake.list_begins, 1) << r.what;
        EXPECT_EQ(psx_read_word(madr_reg(2)), 0xFFFFFFu) << r.what;
        const DmaDebugChannel c = channel_state(2);
        EXPECT_EQ(c.delayed_words, r.counted) << r.what;
        dma_advance(c.delayed_cycles - 1);
        EXPECT_FALSE(flag(2)) << r.what;
        dma_advance(1);
        EXPECT_TRUE(flag(2)) << r.what;
    }
}

TEST_F(DmaTest, LinkedListWithoutAnEndStopsAfterTheNodeLimit) {
    // Two nodes pointing at each other, one payload word each.
    set_ram(0x1000, 1u << 24 | 0x2000);
    set_ram(0x1004, 0x11);
    set_ram(0x2000, 1u << 24 | 0x1000);
    set_ram(0x2004, 0x22);
    enable_irq(1u << 2);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(start(2, 0x1000, 0, START | TO_DEVICE | SYNC_LIST));
    // The second start walks the list again although the first one's completion is still due, so a
    // new CHCR store restarts this channel. start() writes MADR anew, which puts the walk back at
    // 0x1000.
    EXPECT_NO_THROW(start(2, 0x1000, 0, START | TO_DEVICE | SYNC_LIST));
    std::string log = testing::internal::GetCapturedStderr();
    // First and last match are also equal when there is no match at all, so the check that follows
    // is needed to show that the message was logged.
    EXPECT_EQ(log.find("linked list"), log.rfind("linked list")) << "logged once: " << log;
    EXPECT_NE(log.find("linked list"), std::string::npos);

    const u32 nodes = DMA_LINKED_LIST_MAX_NODES;
    ASSERT_EQ(g_fake.gp0.size(), 2u * nodes);
    EXPECT_EQ(g_fake.gp0[0], 0x11u);
    EXPECT_EQ(g_fake.gp0[nodes - 1], 0x11u) << "an odd node count ends on the first node";
    EXPECT_EQ(psx_read_word(madr_reg(2)), 0x2000u) << "MADR holds the next node";
    DmaDebugChannel c = channel_state(2);
    // Header plus one payload word for each node, for the second run alone; the count is not added
    // to that of the first.
    EXPECT_EQ(c.delayed_words, 2 * nodes);
    run_out(2);
    EXPECT_TRUE(flag(2));
}

// ---- OTC ---------------------------------------------------------------------------

TEST_F(DmaTest, OrderingTableClear) {
    enable_irq(1u << 6);
    start(6, 0x801FFFFCu, 4, START | TRIGGER | STEP_BACK);
    // Each entry holds the address of the word below it, and the lowest holds the end marker.
    // Links are stored without the segment bits, so 0x801FFFFC leads to 0x1FFFF8.
    EXPECT_EQ(ram(0x1FFFFC), 0x1FFFF8u);
    EXPECT_EQ(ram(0x1FFFF8), 0x1FFFF4u);
    EXPECT_EQ(ram(0x1FFFF4), 0x1FFFF0u);
    EXPECT_EQ(ram(0x1FFFF0), 0xFFFFFFu);
    EXPECT_EQ(psx_read_word(madr_reg(6)), 0x001FFFFCu) << "MADR unchanged (24 bits)";
    EXPECT_TRUE(flag(6)) << "completes at once";
    EXPECT_FALSE(busy(6));

    // BCR 0 builds 65,536 entries; walking down through 0 wraps to the top.
    start(6, 0x20000, 0, START | TRIGGER);
    EXPECT_EQ(ram(0x20000), 0x1FFFCu);
    EXPECT_EQ(ram(0x4), 0x0u);
    // The link is 0 - 4 cut to 24 bits, 0xFFFFFC, and not the RAM address 0x1FFFFC where the next
    // entry really goes.
    EXPECT_EQ(ram(0x0), 0xFFFFFCu);
    // Entry 0x8000 is at address 0 and entry 0x8001 at 0x1FFFFC after the wrap. The last entry,
    // 0xFFFF, lies 0x7FFE words lower, at 0x1E0004.
    EXPECT_EQ(ram(0x1FFFFC - 4 * (0x10000 - 0x8002)), 0xFFFFFFu);
}

// Channel 6 keeps only bits 24, 28 and 30 of what is written, reads bit 1 as
// 1 always, and starts only on the manual trigger (bit 28): a console reads
// 0x50000002 after 0x70770703 is written.
TEST_F(DmaTest, OrderingTableClearControlKeepsThreeBitsAndNeedsTheTrigger) {
    // In 0x70770703 bits 28 and 30 survive, bit 1 is added and bit 24 is clear, hence 0x50000002
    // and no run. A run clears bits 24 and 28 but leaves bit 30, so 0x51000000 reads back as
    // 0x40000002.
    struct Row {
        u32 write, read;
        bool runs;
    } const rows[] = {
        {0x70770703u, 0x50000002u, false},
        {0x00000000u, 0x00000002u, false},
        {0x01000002u, 0x01000002u, false},  // started, waiting for the trigger
        {0x41000000u, 0x41000002u, false},
        {0x11000002u, 0x00000002u, true},   // ran and completed
        {0x51000000u, 0x40000002u, true},
        {0xFFFFFFFFu, 0x40000002u, true},
    };
    for (const Row &r : rows) {
        set_ram(0x300, 0);
        // Drops a start left waiting by the row before; two of the rows set bit 24 without the
        // trigger.
        psx_write_word(chcr_reg(6), 0);
        start(6, 0x300, 1, r.write);
        EXPECT_EQ(psx_read_word(chcr_reg(6)), r.read) << std::hex << r.write;
        EXPECT_EQ(ram(0x300) == 0xFFFFFFu, r.runs) << std::hex << r.write;
    }
    // A started channel waiting for its trigger runs when a later store sets it.
    set_ram(0x300, 0);
    start(6, 0x300, 1, START);
    psx_write_byte(chcr_reg(6) + 3, 0x11);
    EXPECT_EQ(ram(0x300), 0xFFFFFFu);
    EXPECT_EQ(psx_read_word(chcr_reg(6)), STEP_BACK);
}

// ---- SPU ---------------------------------------------------------------------------

TEST_F(DmaTest, SpuBothDirectionsThroughSoundRam) {
    enable_irq(1u << 4);
    for (u32 i = 0; i < 256; ++i) set_ram(0x4000 + 4 * i, 0x5A000000u + i * 0x10101u);
    // The transfer address register counts in units of 8 bytes.
    psx_write_half(SPU_TRANSFER_ADDR, 0x1000 / 8);
    start(4, 0x4000, 0x00100010, START | TO_DEVICE | SYNC_BLOCK);
    EXPECT_EQ(psx_read_word(madr_reg(4)), 0x4400u);
    std::vector<u8> want(memory_get_ram_ptr() + 0x4000, memory_get_ram_ptr() + 0x4400), got(1024);
    // Read before any cycles have passed: the sound RAM is filled inside the CHCR store, and just
    // the completion waits for the transfer time.
    spu_ram_peek(0x1000, got.data(), 1024);
    EXPECT_EQ(got, want);
    // 256 words at 48 cycles each are 12,288, so this stops one cycle before the end.
    dma_advance(12287);
    EXPECT_FALSE(flag(4));
    dma_advance(1);
    EXPECT_TRUE(flag(4)) << "16 x 16 words complete 12,288 cycles after the start";

    // Back into guest RAM: the sound RAM words, not zeros.
    psx_write_word(DICR, 0x10900000);
    // The address is set again so that the way back starts at the same sound RAM location as the
    // upload.
    psx_write_half(SPU_TRANSFER_ADDR, 0x1000 / 8);
    start(4, 0x8000, 0x00100010, START | SYNC_BLOCK);
    for (u32 i = 0; i < 256; ++i) ASSERT_EQ(ram(0x8000 + 4 * i), ram(0x4000 + 4 * i)) << i;
    dma_advance(12288);
    EXPECT_TRUE(flag(4));

    // Sync mode 0 with BS 0: 65,536 words and 0x300000 cycles.
    start(4, 0x8000, 0, START | TO_DEVICE);
    // 65,536 words x 48 cycles = 0x300000.
    EXPECT_EQ(channel_state(4).delayed_cycles, 0x300000u);
}

// ---- MDEC --------------------------------------------------------------------------

// A small monochrome stream: three blocks, packed two half-words a word.
std::vector<u32> mdec_stream() {
    const u16 h[] = {0x0400 | 100, 0x0005, 0x0BF9, 0xFE00,  // q 1, dc 100, two AC values
                     0x0800 | 0x3F0, 0x0030, 0xFE00,         // q 2, dc -16, one AC value
                     0x0C00 | 7, 0xFE00, 0xFE00};
    std::vector<u32> w;
    // The first half-word goes into the low half, so the first word is 0x00050464. Reading h[i +
    // 1] needs an even count: there are ten half-words, thanks to the second 0xFE00 at the end,
    // and five words come out.
    for (size_t i = 0; i < sizeof h / sizeof h[0]; i += 2) w.push_back(h[i] | (u32)h[i + 1] << 16);
    return w;
}

// The low bits carry the number of stream words that follow the command. Callers pass the exact
// size of the stream, five words here.
u32 mdec_decode_cmd(u32 words) { return 0x20000000u | 1u << 27 | words; }  // 8-bit mono

// Sends a command and the 32 words belonging to it. It must come before the decode command, and
// again after each mdec_init, as the tests do.
void mdec_prepare_tables() {
    mdec_write(MDEC0, 0x60000000u);
    for (u32 i = 0; i < 32; ++i) mdec_dma_write_word(0x20002000u + 0x01010101u * i);
}

TEST_F(DmaTest, MdecInAndOutAgainstTheDecoder) {
    const std::vector<u32> in = mdec_stream();
    // What the decoder gives for the stream fed directly.
    mdec_prepare_tables();
    mdec_write(MDEC0, mdec_decode_cmd((u32)in.size()));
    for (u32 w : in) mdec_dma_write_word(w);
    std::vector<u32> want;
    while (mdec_dma_read_ready()) want.push_back(mdec_dma_read_word());
    // One decoded block is 64 one-byte pixels, or 16 words. A whole number of blocks is needed
    // because channel 1 is programmed below in blocks of 16 words.
    ASSERT_TRUE(!want.empty() && want.size() % 16 == 0) << want.size();
    const u32 out_words = (u32)want.size();

    // The same through channels 0 and 1, both paced by dma_advance.
    mdec_init();
    mdec_prepare_tables();
    for (u32 i = 0; i < in.size(); ++i) set_ram(0x10000 + 4 * i, in[i]);
    enable_irq(3);
    psx_write_word(MDEC0, mdec_decode_cmd((u32)in.size()));
    // The input is one block of five words and the output out_words / 16 blocks of 16. Both
    // channels are started before any cycles pass, so output has to wait until the decoder has
    // produced something.
    start(0, 0x10000, 0x00010000 | (u32)in.size(), START | TO_DEVICE | SYNC_BLOCK);
    start(1, 0x20000, (out_words / 16) << 16 | 16, START | SYNC_BLOCK);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u) << "input moves a word a cycle";
    // Advances by exactly the distance the controller reports, so a distance that is too long or
    // missing shows up as a stalled or wrong transfer. The guard ends the loop if the channels
    // never finish.
    for (int guard = 0; guard < 10000 && (busy(0) || busy(1)); ++guard) {
        u32 ev = dma_cycles_to_internal_event();
        ASSERT_NE(ev, NONE) << "transfers waiting with no event";
        dma_advance(ev);
    }
    EXPECT_TRUE(flag(0));
    EXPECT_TRUE(flag(1));
    for (u32 i = 0; i < want.size(); ++i) EXPECT_EQ(ram(0x20000 + 4 * i), want[i]) << i;
    EXPECT_EQ(psx_read_word(madr_reg(0)), 0x10000u + 4 * (u32)in.size());
    EXPECT_EQ(psx_read_word(madr_reg(1)), 0x20000u + 4 * out_words);
    MdecDebugState s;
    mdec_debug_get_state(&s);
    // Five are expected although the 32 table words also entered through mdec_dma_write_word after
    // mdec_init; the figure covers the stream alone.
    EXPECT_EQ(s.dma_in_words, (u32)in.size());
}

TEST_F(DmaTest, MdecOutputCostsFourteenCyclesAWord) {
    const std::vector<u32> in = mdec_stream();
    mdec_prepare_tables();
    mdec_write(MDEC0, mdec_decode_cmd((u32)in.size()));
    for (u32 w : in) mdec_dma_write_word(w);
    start(1, 0x20000, 48, START);
    // Thirteen cycles are one short of a word, so they stay as credit and the next event is one
    // cycle off. Adding 15 makes 28 = 2 x 14: two words move, no credit remains and MADR rises by
    // 8.
    dma_advance(13);
    DmaDebugChannel c = channel_state(1);
    EXPECT_EQ(c.remaining_words, 48u);
    EXPECT_EQ(c.cycles_accum, 13u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(15);
    c = channel_state(1);
    EXPECT_EQ(c.remaining_words, 46u);
    EXPECT_EQ(c.cycles_accum, 0u);
    EXPECT_EQ(psx_read_word(madr_reg(1)), 0x20008u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 14u);
}

TEST_F(DmaTest, MdecWrongDirectionCancelAndRestart) {
    enable_irq(3);
    // Channel 0 towards RAM and channel 1 towards the device end at the next step.
    start(0, 0x10000, 16, START);
    start(1, 0x20000, 16, START | TO_DEVICE);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_TRUE(flag(0));
    EXPECT_TRUE(flag(1));
    EXPECT_EQ(psx_read_word(madr_reg(0)), 0x10000u) << "nothing moved";

    // A second start while active changes nothing; clearing bit 24 cancels.
    psx_write_word(DICR, 0x03830000);
    start(0, 0x10000, 16, START | TO_DEVICE);
    // While the channel is active a new CHCR store does not take over the new length: the total
    // stays 16, not 99. The GPU channel, by contrast, sends its list again when restarted.
    start(0, 0x30000, 99, START | TO_DEVICE);
    EXPECT_EQ(channel_state(0).total_words, 16u);
    // Bit 24 is written as 0 with the direction unchanged, which is the cancel. The running state
    // is dropped and no completion event remains.
    psx_write_word(chcr_reg(0), TO_DEVICE);
    EXPECT_EQ(channel_state(0).active, 0u);
    dma_advance(100);
    EXPECT_FALSE(flag(0));
    EXPECT_EQ(dma_cycles_to_internal_event(), NONE);
}

// ---- CD-ROM ------------------------------------------------------------------------

void cd_push(u32 first, u32 n) {
    for (u32 i = 0; i < n; ++i) g_fake.cd_data.push_back(first + i);
}

TEST_F(DmaTest, CdromTransferWaitsForDataAndIsPacedByCredit) {
    g_fake.cd_lba = 1234;
    enable_irq(1u << 3);
    g_debug_last_store_pc = 0x80045678;
    start(3, 0x80030000u, 0x00010008, START | TRIGGER);
    EXPECT_EQ(psx_read_word(chcr_reg(3)), START) << "bit 28 cleared at the start";
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), NONE) << "no data yet";
    dma_advance(1000);
    // Had the 1,000 idle cycles been saved up, all eight words would move at once when data
    // arrives. With no credit the next three cycles move exactly three.
    EXPECT_EQ(channel_state(3).cycles_accum, 0u) << "waiting earns no credit";

    cd_push(0xCD000000u, 8);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(3);
    EXPECT_EQ(channel_state(3).remaining_words, 5u);
    EXPECT_EQ(psx_read_word(madr_reg(3)), 0x3000Cu);
    EXPECT_EQ(g_fake.ch_seen, 3);
    EXPECT_EQ(g_fake.initiator_seen, 0x80045678u);
    ASSERT_EQ(g_fake.capture_before.size(), 1u);
    // The hook before the transfer gets the full range, 32 bytes, although just three words have
    // moved so far.
    EXPECT_EQ(g_fake.capture_before[0], (std::pair<u32, u32>{0x30000, 32}));
    dma_advance(100);
    EXPECT_TRUE(flag(3));
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ram(0x30000 + 4 * i), 0xCD000000u + i);
    // The bitmap has one bit for each 4 KB page, 32 pages to a word. Address 0x30000 is page 48,
    // which is word 1, bit 16.
    EXPECT_TRUE((dirty_ram_get_bitmap_word(0x30000 >> 17) >> ((0x30000 >> 12) & 31)) & 1) << "loaded code page";
    ASSERT_EQ(g_fake.capture_on.size(), 1u);
    EXPECT_EQ(g_fake.capture_on[0], (std::pair<u32, u32>{0x30000, 32}));
    EXPECT_EQ(g_fake.capture_on_first_word[0], 0xCD000000u);

    // The read log and the history.
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    u32 lba = 0, addr = 0, bytes = 0;
    cd_dma_log_get_entry(0, &lba, &addr, &bytes);
    // The read log takes its LBA from cdrom_get_setloc_lba (1234), the history below takes it from
    // cdrom_dma_state (4321). The fakes return different values so that a mix-up would show.
    EXPECT_EQ(lba, 1234u);
    EXPECT_EQ(addr, 0x30000u);
    EXPECT_EQ(bytes, 32u);
    cd_dma_log_get_entry(1, &lba, &addr, &bytes);
    EXPECT_EQ(lba, 0xFFFFFFFFu);
    const DmaCdromHistoryRecord *h = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h[0].start_addr, 0x30000u);
    EXPECT_EQ(h[0].final_addr, 0x30020u);
    EXPECT_EQ(h[0].requested_words, 8u);
    EXPECT_EQ(h[0].moved_words, 8u);
    EXPECT_EQ(h[0].completed, 1);
    EXPECT_EQ(h[0].pc, 0x80045678u);
    EXPECT_EQ(h[0].lba, 4321);
    EXPECT_EQ(h[0].sector_available_start, 0u);
    EXPECT_EQ(h[0].sector_read_pos_end, 2048u);
    // The transfer is shorter than the 16 words the tail can keep, so head and tail both hold all
    // eight.
    EXPECT_EQ(h[0].first_count, 8);
    EXPECT_EQ(h[0].last_count, 8);
    EXPECT_EQ(h[0].first_words[7], 0xCD000007u);
    EXPECT_EQ(h[0].last_words[0], 0xCD000000u);
}

TEST_F(DmaTest, CdromHistoryKeepsTheLastSixteenWordsInOrder) {
    g_fake.cd_sector_words = 20;  // BS 0 takes the sector's word count
    cd_push(0, 20);
    start(3, 0x40000, 0, START);
    dma_advance(20);
    const DmaCdromHistoryRecord *h = nullptr;
    // Of the words 0 to 19 the tail must hold 4 to 19, oldest first, even though the transfer is
    // longer than the 16 words kept.
    ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
    EXPECT_EQ(h[0].requested_words, 20u);
    EXPECT_EQ(h[0].last_count, 16);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(h[0].last_words[i], 4 + i);
    EXPECT_EQ(cd_dma_log_get_total(), 0u) << "no LBA known, nothing logged";
    EXPECT_EQ(g_fake.capture_on.size(), 1u) << "capture runs without an LBA";
}

TEST_F(DmaTest, CdromStartsThatMoveNothing) {
    enable_irq(1u << 3);
    g_fake.cd_lba = 7;
    cd_push(0, 64);
    // Channel 3's DPCR field is the fourth hex digit from the right: C is enabled with priority 4,
    // 4 is the same priority without the enable.
    struct Row {
        const char *what;
        u32 dpcr, madr, chcr;
        bool busy_after, flag_after, logged, captured;
    } const rows[] = {
        {"from RAM: bits 24 and 28 cleared, no flag", 0x0765C321, 0x1000, START | TRIGGER | TO_DEVICE, false,
         false, false, false},
        {"disabled in DPCR: nothing, bit 24 kept", 0x07654321, 0x1000, START, true, false, false, false},
        {"stepping down: completes, not logged", 0x0765C321, 0x1010, START | STEP_BACK, false, true, false,
         false},
        {"above the capture limit: completes, not logged", 0x0765C321, 0x1C0000, START, false, true, false,
         false},
    };
    for (const Row &r : rows) {
        // Writes ones to all seven flags to clear them, and keeps the master and channel 3
        // enables. The CHCR store after it cancels what the row before left pending in the
        // disabled channel.
        psx_write_word(DICR, 0x7F880000);
        psx_write_word(chcr_reg(3), 0);
        g_fake.capture_on.clear();
        // The log total only grows within the loop, so each row is judged by the difference.
        u32 logged = cd_dma_log_get_total();
        psx_write_word(DPCR, r.dpcr);
        start(3, r.madr, 4, r.chcr);
        dma_advance(10);
        EXPECT_EQ(busy(3), r.busy_after) << r.what;
        EXPECT_EQ(flag(3), r.flag_after) << r.what;
        EXPECT_EQ(cd_dma_log_get_total() - logged, r.logged ? 1u : 0u) << r.what;
        EXPECT_EQ(g_fake.capture_on.size(), r.captured ? 1u : 0u) << r.what;
    }
}

TEST_F(DmaTest, CdromPausesWhileDisabledAndCancelClosesTheHistory) {
    psx_write_word(DPCR, 0x0765C321);
    enable_irq(1u << 3);
    cd_push(0, 64);
    start(3, 0x1000, 16, START);
    dma_advance(4);
    psx_write_word(DPCR, 0x07654321);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    dma_advance(100);
    EXPECT_EQ(channel_state(3).remaining_words, 12u) << "paused";
    psx_write_word(DPCR, 0x0765C321);
    // Four cycles move four words, which shows that the 100 cycles spent disabled were not saved
    // up as credit.
    dma_advance(4);
    EXPECT_EQ(channel_state(3).remaining_words, 8u) << "resumed";

    psx_write_word(chcr_reg(3), 0);
    EXPECT_EQ(channel_state(3).active, 0u);
    dma_advance(100);
    EXPECT_FALSE(flag(3));
    const DmaCdromHistoryRecord *h = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
    // A cancelled transfer still leaves its history record, marked as not completed and with the
    // eight words that did move.
    EXPECT_EQ(h[0].completed, 0);
    EXPECT_EQ(h[0].moved_words, 8u);
    EXPECT_EQ(cd_dma_log_get_total(), 0u);
}

TEST_F(DmaTest, CdReadLogHoldsTheNewest65536) {
    g_fake.cd_lba = 100;
    // Two more than the log holds, so entries 0 and 1 are overwritten. An index counts from the
    // first transfer ever logged, not from the oldest one kept: index 2 is now the oldest, and
    // index n has not been written yet.
    const u32 n = CD_DMA_LOG_SIZE + 2;
    for (u32 i = 0; i < n; ++i) {
        g_fake.cd_data.push_back(i);
        // The address changes with i, so index 2 must give 0x1008. Were a slot mixed up with a
        // neighbour, the address would differ.
        start(3, 0x1000 + 4 * (i & 0xFF), 1, START);
        dma_advance(1);
    }
    ASSERT_EQ(cd_dma_log_get_total(), n);
    struct Row {
        u32 index;
        u32 lba, addr;
    } const rows[] = {{0, NONE, 0}, {1, NONE, 0}, {2, 100, 0x1008}, {n - 1, 100, 0x1000 + 4 * ((n - 1) & 0xFF)},
                      {n, NONE, 0}};
    for (const Row &r : rows) {
        u32 lba = 0, addr = 0, bytes = 0;
        cd_dma_log_get_entry(r.index, &lba, &addr, &bytes);
        EXPECT_EQ(lba, r.lba) << r.index;
        if (r.lba != NONE) {
            EXPECT_EQ(addr, r.addr) << r.index;
            EXPECT_EQ(bytes, 4u) << r.index;
        }
    }
}

// ---- faults the guest can cause ----------------------------------------------------

TEST_F(DmaTest, Channel5CompletesWithoutMovingDataAndLogsOnce) {
    // Channel 5's field goes from 6 to E: same priority, enable bit 23 added.
    psx_write_word(DPCR, 0x07E54321);  // enable channel 5
    enable_irq(1u << 5);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(start(5, 0x1000, 4, START | TO_DEVICE));
    EXPECT_TRUE(flag(5));
    EXPECT_FALSE(busy(5));
    EXPECT_NO_THROW(start(5, 0x1000, 4, START));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ch5"), std::string::npos);
    EXPECT_EQ(log.find("ch5"), log.rfind("ch5")) << log;
    EXPECT_EQ(ram(0x1000), 0u);
}

// A core without devices (no table set, or a table with empty entries) and
// without diagnostics: a device channel behaves as one with nothing attached.
// Its words go nowhere, reads give 0, and a paced transfer waits for a device
// that never asks; nothing crashes.
TEST_F(DmaTest, ChannelsWithNothingAttachedMoveNoData) {
    // Value-initialised, so each entry except gpu_write_gp0 is null. Together with the null table
    // this covers both a missing table and missing entries.
    DmaDeviceOps only_gp0{};
    only_gp0.gpu_write_gp0 = [](u32 w) { g_fake.gp0.push_back(w); };
    const DmaDeviceOps *const tables[] = {nullptr, &only_gp0};
    // g_core_hooks is global and the fixture does not restore it, so the test keeps a copy and
    // puts it back at the end. The checks in between are EXPECTs, which do not leave the test
    // early.
    const CoreHooks hooks = g_core_hooks;
    g_core_hooks.event_record = nullptr;
    struct Row {
        const char *what;
        int ch;
        u32 bcr, chcr;
        bool busy_after;
        u32 madr_after;
    } const rows[] = {
        {"MDEC in waits for room", 0, 0x00010010, START | TO_DEVICE | SYNC_BLOCK, true, 0x1000},
        {"MDEC out waits for data", 1, 0x00010010, START | SYNC_BLOCK, true, 0x1000},
        {"GPU burst to nowhere", 2, 4, START | TO_DEVICE, false, 0x1010},
        {"GPU blocks to RAM read 0", 2, 0x00020002, START | SYNC_BLOCK, false, 0x1010},
        {"CD-ROM with BCR 0 has no sector to move", 3, 0, START, false, 0x1000},
        {"CD-ROM waits for data", 3, 4, START, true, 0x1000},
        {"SPU to RAM reads 0", 4, 4, START, false, 0x1010},
        {"SPU from RAM to nowhere", 4, 4, START | TO_DEVICE, false, 0x1010},
    };
    for (const DmaDeviceOps *table : tables) {
        dma_set_device_ops(table);
        for (const Row &r : rows) {
            // Refilled for each row, since the transfers that read 0 from an absent device
            // overwrite these words.
            for (u32 i = 0; i < 4; ++i) set_ram(0x1000 + 4 * i, 0xC0DE0000u + i);
            psx_write_word(chcr_reg(r.ch), 0);
            start(r.ch, 0x1000, r.bcr, r.chcr);
            // Longer than the timed transfers here need, so a channel that is still busy is
            // waiting for its device and not for time.
            dma_advance(0x10000);
            EXPECT_EQ(busy(r.ch), r.busy_after) << r.what;
            EXPECT_EQ(psx_read_word(madr_reg(r.ch)), r.madr_after) << r.what;
            // A moved MADR shows that a transfer towards RAM did store words. The CD-ROM rows
            // point towards RAM too, but MADR stays at 0x1000 and the pattern must be intact.
            const bool wrote_ram = !(r.chcr & TO_DEVICE) && r.madr_after != 0x1000;
            EXPECT_EQ(ram(0x1000), wrote_ram ? 0u : 0xC0DE0000u) << r.what;
            psx_write_word(chcr_reg(r.ch), 0);
        }
    }
    // Four words from the one GPU burst with the second table; the same burst with no table
    // reached no fake.
    EXPECT_EQ(g_fake.gp0.size(), 4u) << "the one entry set is used";
    g_core_hooks = hooks;
}

TEST_F(DmaTest, BlockTransferLongerThanRamWraps) {
    enable_irq(1u << 2);
    testing::internal::CaptureStderr();
    // 0x8001 blocks of 16 words from GPUREAD into RAM from 0x100000.
    EXPECT_NO_THROW(start(2, 0x100000, 0x80010010, START | SYNC_BLOCK));
    EXPECT_NO_THROW(start(2, 0x100000, 0x80010010, START | SYNC_BLOCK));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ch2"), std::string::npos);
    EXPECT_EQ(log.find("ch2"), log.rfind("ch2")) << "logged once: " << log;
    // Second run: words 0x80010..0x10001F.
    EXPECT_EQ(ram(0x100000), 0x80010u + 0x80000u) << "the last 16 words overwrite the start";
    EXPECT_EQ(ram(0x100040), 0x80010u + 0x10u);
    // Address 0 is 0x100000 bytes above the start once RAM wraps, which makes it word 0x40000 of
    // the run.
    EXPECT_EQ(ram(0x000000), 0x80010u + 0x40000u) << "wrapped past the end of RAM";
    EXPECT_EQ(psx_read_word(madr_reg(2)), 0x100040u);
    EXPECT_GT(channel_state(2).delayed_cycles, 0x80010u) << "a cycle a word at least";
}

// ---- event distances and the cycle module ------------------------------------------

TEST_F(DmaTest, EventDistances) {
    constexpr u32 IRQ3 = 1u << 3;
    EXPECT_EQ(dma_cycles_to_internal_event(), NONE);
    EXPECT_EQ(dma_cycles_to_irq(IRQ3), NONE);
    start(2, 0x1000, 0x00010001, START | TO_DEVICE | SYNC_BLOCK);  // completes in gpu cycles
    const u32 gpu = channel_state(2).delayed_cycles;
    // Needed for the table below: the GPU has to finish before the CD-ROM's remaining 28 cycles,
    // or gpu - 2 would not be the nearest event.
    ASSERT_LT(gpu, 28u);
    start(4, 0x1000, 1, START | TO_DEVICE);           // completes in 48
    // Just channel 3 stays enabled. Channels 2 and 4 are already under way and run on to their
    // completion, as their distances below show.
    psx_write_word(DPCR, 0x0765C321);
    cd_push(0, 4);
    start(3, 0x1000, 30, START);                       // 30 words, 4 available
    dma_advance(2);
    // After two cycles the GPU has gpu - 2 left, the SPU 48 - 2 = 46 and the CD-ROM 28 words at
    // one cycle each. The plain distance ignores DICR; the deliverable one counts only channels
    // whose enable and the master enable are set. The CD-ROM's 28 assumes that data keeps coming,
    // although just two words are queued.
    struct Row {
        const char *what;
        u32 dicr, i_mask;
        u32 irq, deliverable;
    } const rows[] = {
        {"line 3 masked", 0x00FF0000, 0, NONE, NONE},
        {"all channels", 0x00FF0000, IRQ3, gpu - 2, gpu - 2},
        {"master enable off", 0x007F0000, IRQ3, gpu - 2, NONE},
        {"only the SPU let through", 0x00900000, IRQ3, gpu - 2, 46},
        {"only the CD-ROM let through", 0x00880000, IRQ3, gpu - 2, 28},
    };
    for (const Row &r : rows) {
        psx_write_word(DICR, r.dicr);
        EXPECT_EQ(dma_cycles_to_irq(r.i_mask), r.irq) << r.what;
        EXPECT_EQ(dma_cycles_to_deliverable_irq(r.i_mask), r.deliverable) << r.what;
    }
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u) << "CD-ROM data waiting";
    // Takes the last two queued words. The CD-ROM then has no event of its own until more data
    // arrives.
    dma_advance(2);
    EXPECT_EQ(dma_cycles_to_internal_event(), gpu - 4) << "CD-ROM drained: the GPU completion next";
}

TEST_F(DmaTest, CycleModuleStepsCompletionsToTheExactCycle) {
    psx_devices_mmio_sync();
    // The SPU's transfer leaves the CPU its cycles (a GPU block transfer would
    // take some of them).
    enable_irq(1u << 4);
    start(4, 0x1000, 2, START | TO_DEVICE);
    // The delay is read before any time passes and split into delay - 1 and 1, so the completion
    // must come from the cycle module's own stepping, without a direct call to dma_advance.
    const u32 delay = channel_state(4).delayed_cycles;
    psx_advance_cycles(delay - 1);
    EXPECT_EQ((psx_read_word(DICR) >> 28) & 1, 0u);
    psx_advance_cycles(1);
    EXPECT_EQ((psx_read_word(DICR) >> 28) & 1, 1u);
}

// ---- snapshot ----------------------------------------------------------------------

std::vector<u8> snapshot() {
    std::vector<u8> b(DMA_SNAPSHOT_BYTES);
    dma_snapshot_write(b.data());
    return b;
}

// Copies four bytes in host order, so the values compare correctly on a little-endian host.
u32 le32(const std::vector<u8> &b, size_t off) {
    u32 v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// Transfers of every kind in flight.
void busy_machine() {
    // Changes channel 1's priority from A to B and stores 5 in DICR's low bits, so neither
    // register has the value left by SetUp or dma_init and a field that was not saved would be
    // noticed.
    psx_write_word(DPCR, 0x0F6DCBB9);
    psx_write_word(DICR, 0x00FF0005);
    start(0, 0x10000, 0x00020010, START | TO_DEVICE | SYNC_BLOCK);
    start(2, 0x1000, 0x0001000A, START | TO_DEVICE | SYNC_BLOCK);
    start(4, 0x1000, 2, START | TO_DEVICE);
    cd_push(0, 3);
    start(3, 0x30000, 8, START);
    dma_advance(3);
}

TEST_F(DmaTest, SnapshotRoundTrip) {
    // The layout adds up as 7 x 12 bytes of channel registers, DPCR at 84, DICR at 88, three
    // 20-byte blocks for MDEC input, MDEC output and CD-ROM at 92, 112 and 132, then 7 x 12 bytes
    // of delayed completions from 152: 236 in all.
    ASSERT_EQ(dma_snapshot_bytes(), 236);
    busy_machine();
    std::vector<u8> a = snapshot();
    EXPECT_EQ(le32(a, 84), 0x0F6DCBB9u);
    EXPECT_EQ(le32(a, 88), 0x00FF0005u);
    EXPECT_EQ(a[92], 1);
    EXPECT_EQ(a[93], 1);
    EXPECT_EQ(le32(a, 96), 32u);
    EXPECT_EQ(a[132], 1);
    // Eight words were asked for and three were queued, so after three cycles five remain and MADR
    // has moved on 12 bytes.
    EXPECT_EQ(le32(a, 136), 8u);
    EXPECT_EQ(le32(a, 140), 5u);
    EXPECT_EQ(le32(a, 148), 0x30000u);
    EXPECT_EQ(a[152 + 12 * 2], 1);
    EXPECT_EQ(le32(a, 152 + 12 * 2 + 4), 10u);
    const u32 gpu_left = le32(a, 152 + 12 * 2 + 8);
    EXPECT_GT(gpu_left, 7u);
    EXPECT_EQ(le32(a, 12 * 3), 0x3000Cu) << "channel 3 MADR";

    // Clears the controller first, so that the state compared afterwards can come from nothing but
    // the block.
    dma_init();
    ASSERT_EQ(dma_snapshot_read(a.data(), (int)a.size()), 1);
    EXPECT_EQ(snapshot(), a);
    dma_advance(gpu_left);
    EXPECT_TRUE(flag(2)) << "the restored delayed completion runs on";
    cd_push(3, 5);
    dma_advance(5);
    EXPECT_TRUE(flag(3));
    // The words 0 to 2 moved before the snapshot and 3 to 7 after the restore. The eighth, at
    // 0x30000 + 0x1C, is 7 only if address and remaining count were both carried over.
    EXPECT_EQ(ram(0x3001C), 7u);
}

TEST_F(DmaTest, SnapshotReaderRefusesBlocksItCouldNotHaveWritten) {
    busy_machine();
    const std::vector<u8> good = snapshot();
    EXPECT_EQ(dma_snapshot_read(good.data(), 235), 0);
    EXPECT_EQ(dma_snapshot_read(good.data(), 237), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 236), 0);
    // Each row spoils a single field of a good block. Examples are 9 words remaining of 8, a start
    // of 0x200000, which is the first address past RAM, and 0x30002, which is not word aligned.
    struct Row {
        const char *what;
        size_t off;
        u32 value;  // stored little-endian over 4 bytes, or 1 byte when width 1
        int width;
    } const rows[] = {
        {"DICR bit 31 stored", 88, 0x80FF0005u, 4},
        {"DICR bits 7-14 stored", 88, 0x00FF0085u, 4},
        {"MDEC input active flag 2", 92, 2, 1},
        {"MDEC output padding", 114, 1, 1},
        {"MDEC input reserved word", 108, 1, 4},
        {"more remaining than total", 140, 9, 4},
        {"CD-ROM started flag", 133, 1, 1},
        {"CD-ROM start outside RAM", 148, 0x200000, 4},
        {"CD-ROM start misaligned", 148, 0x30002, 4},
        {"delayed completion pending 2", 152 + 24, 2, 1},
        {"delayed completion padding", 152 + 25, 1, 1},
    };
    for (const Row &r : rows) {
        std::vector<u8> bad = good;
        if (r.width == 1) bad[r.off] = (u8)r.value;
        else std::memcpy(bad.data() + r.off, &r.value, 4);
        EXPECT_EQ(dma_snapshot_read(bad.data(), (int)bad.size()), 0) << r.what;
        // The reader must check the whole block before it takes over anything; a refusal halfway
        // through would leave the controller with mixed state.
        EXPECT_EQ(snapshot(), good) << r.what << ": state changed";
    }
}

// ---- diagnostics -------------------------------------------------------------------

TEST_F(DmaTest, TraceRecordsStartsDicrWritesAndCompletions) {
    g_debug_last_store_pc = 0x80011110;
    psx_write_word(DICR, 0x00840000);
    start(2, 0x1000, 0x00030004, START | TO_DEVICE | SYNC_BLOCK);
    // Another interrupt line is set by hand, so the completion record has to show the real values
    // around it: 0x1 before and 0x1 | 0x8 = 0x9 after.
    i_stat = 0x1;
    run_out(2);
    const DmaTraceRecord *t = nullptr;
    // Three records from five register writes: DICR, the start and the completion. The stores to
    // DPCR, MADR and BCR leave none.
    ASSERT_EQ(dma_debug_get_trace(&t), 3u);
    ASSERT_NE(t, nullptr);

    EXPECT_EQ(t[0].kind, (u32)'W');
    EXPECT_EQ(t[0].ch, 0xFFFFFFFFu);
    EXPECT_EQ(t[0].reg_addr, DICR);
    EXPECT_EQ(t[0].value, 0x00840000u);
    EXPECT_EQ(t[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(t[0].dicr_after, 0x00840000u);

    EXPECT_EQ(t[1].seq, 1u);
    EXPECT_EQ(t[1].kind, (u32)'S');
    EXPECT_EQ(t[1].ch, 2u);
    EXPECT_EQ(t[1].words, 12u);
    EXPECT_EQ(t[1].madr, 0x1000u);
    EXPECT_EQ(t[1].bcr, 0x00030004u);
    EXPECT_EQ(t[1].dpcr, DPCR_ALL);
    EXPECT_EQ(t[1].pc, 0x80011110u);

    EXPECT_EQ(t[2].kind, (u32)'C');
    EXPECT_EQ(t[2].words, 12u);
    EXPECT_EQ(t[2].madr, 0x1030u);
    EXPECT_EQ(t[2].chcr & START, 0u);
    EXPECT_EQ(t[2].dicr_before, 0x00840000u);
    EXPECT_EQ(t[2].dicr_after, 0x84840000u);
    EXPECT_EQ(t[2].i_stat_before, 0x1u);
    EXPECT_EQ(t[2].i_stat_after, 0x9u);

    dma_debug_clear_trace();
    EXPECT_EQ(dma_debug_get_trace(&t), 0u);
    // The pointer obtained earlier still refers to the trace's storage, so this reads the cleared
    // record itself: its sequence number was 1 before.
    EXPECT_EQ(t[1].seq, 0u);
}

TEST_F(DmaTest, InitEmptiesTraceAndHistoryButKeepsTheReadLog) {
    g_fake.cd_lba = 9;
    cd_push(0, 1);
    start(3, 0x1000, 1, START);
    dma_advance(1);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    dma_init();
    // A null pointer is accepted when just the count is wanted.
    EXPECT_EQ(dma_debug_get_trace(nullptr), 0u);
    EXPECT_EQ(dma_debug_get_cdrom_history(nullptr), 0u);
    EXPECT_EQ(cd_dma_log_get_total(), 1u);
    EXPECT_EQ(psx_read_word(DPCR), 0x07654321u);
    EXPECT_EQ(psx_read_word(madr_reg(3)), 0u);
}

}  // namespace
