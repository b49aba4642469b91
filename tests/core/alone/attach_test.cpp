// Devices attach to the core by registering with it: a fake GPU behind DMA
// channel 2, a fake serial port and CD-ROM stepped by the scheduler. With
// nothing attached the core still runs what is its own (the ordering-table
// clear, the root counters).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/savestate.h"
#include "core_fixture.h"

namespace {

// The tests drive the core as a guest would, through register writes and cycle advances, and check
// guest RAM or the logs that fake devices leave behind. The fakes are plain functions and lambdas
// without captures, so they report through globals, which a test or the fixture clears beforehand.
// Transfers and device steps run on emulated time: a test starts the work, advances the cycles,
// then looks at the log. The last two tests attach a port to the I/O table and a block to the save
// state, and detach them again at their end.
constexpr u32 DPCR = 0x1F8010F0u;
constexpr u32 START = 1u << 24;
constexpr u32 TRIGGER = 1u << 28;
constexpr u32 TO_DEVICE = 1u;
constexpr u32 STEP_BACK = 2u;
constexpr u32 SYNC_BLOCK = 1u << 9;

// Channel register sets lie 0x10 apart: channel 2 starts at 0x1F8010A0 and channel 6 at
// 0x1F8010E0.
u32 madr_reg(int ch) { return 0x1F801080u + 0x10u * (u32)ch; }

// The control word goes last because its start bit sets the channel going, so the address and
// count must already be in place.
void start(int ch, u32 madr, u32 bcr, u32 chcr) {
    psx_write_word(madr_reg(ch), madr);
    psx_write_word(madr_reg(ch) + 4, bcr);
    psx_write_word(madr_reg(ch) + 8, chcr);
}

// The mask drops the segment bits and the two low bits, so 0x801FFFFC and 0x1FFFFC name the same
// word of the 2 MB.
u32 ram(u32 a) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFC), 4);
    return v;
}

std::vector<u32> g_gp0;
std::vector<std::string> g_steps;

class AttachTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The step devices are kept before the reset so that TearDown can put back what was
        // registered before the test.
        for (int k = 0; k < PSX_STEP_KINDS; ++k) saved_[k] = psx_cycles_registered_device((PsxStepKind)k);
        core_alone_reset();
        dma_set_device_ops(nullptr);
        psx_cycles_register_device(PSX_STEP_SIO, nullptr);
        psx_cycles_register_device(PSX_STEP_CDROM, nullptr);
        g_gp0.clear();
        g_steps.clear();
        // One nibble a channel, with its bit 3 the enable: channel 5 holds 6, where that bit is
        // clear, and channel 6 holds F.
        psx_write_word(DPCR, 0x0F6DCBA9u);  // every channel but 5 enabled
    }
    void TearDown() override {
        for (int k = 0; k < PSX_STEP_KINDS; ++k) psx_cycles_register_device((PsxStepKind)k, &saved_[k]);
        dma_set_device_ops(nullptr);
    }
    PsxStepDevice saved_[PSX_STEP_KINDS];
};

TEST_F(AttachTest, OrderingTableClearNeedsNoDevice) {
    // Three words, stepping down from 0x1FFFFC. Each links to the word 4 bytes below as a bare RAM
    // address without the 0x80 segment, and the third holds the end mark instead of a link.
    start(6, 0x801FFFFCu, 3, START | TRIGGER | STEP_BACK);
    EXPECT_EQ(ram(0x1FFFFC), 0x1FFFF8u);
    EXPECT_EQ(ram(0x1FFFF8), 0x1FFFF4u);
    EXPECT_EQ(ram(0x1FFFF4), 0xFFFFFFu) << "the last entry ends the list";
}

TEST_F(AttachTest, BlockTransferReachesTheGpuRegisteredBehindChannelTwo) {
    DmaDeviceOps ops{};
    ops.gpu_write_gp0 = [](u32 w) { g_gp0.push_back(w); };
    dma_set_device_ops(&ops);
    for (u32 i = 0; i < 4; ++i) {
        const u32 w = 0xC0DE0000u + i;
        std::memcpy(memory_get_ram_ptr() + 0x1000 + 4 * i, &w, 4);
    }
    // The count word is one block (high half) of four words (low half), matching the four words
    // just put at 0x1000.
    start(2, 0x1000, 0x00010004u, START | TO_DEVICE | SYNC_BLOCK);
    DmaDebugState s;
    dma_debug_get_state(&s);
    // The wait is taken from the channel's own state, so the test holds whatever length the core
    // gives the transfer.
    dma_advance(s.ch[2].delayed_cycles);
    EXPECT_EQ(g_gp0, (std::vector<u32>{0xC0DE0000u, 0xC0DE0001u, 0xC0DE0002u, 0xC0DE0003u}));

    // Detached again: the same transfer moves its words to nothing.
    dma_set_device_ops(nullptr);
    // Emptied so that words from the first transfer can't be taken for words of the second.
    g_gp0.clear();
    start(2, 0x1000, 0x00010004u, START | TO_DEVICE | SYNC_BLOCK);
    dma_debug_get_state(&s);
    dma_advance(s.ch[2].delayed_cycles);
    EXPECT_TRUE(g_gp0.empty());
}

TEST_F(AttachTest, TheSchedulerStepsWhatIsRegisteredInItsOrder) {
    PsxStepDevice sio{};
    sio.advance = [](u32 n) { g_steps.push_back("sio " + std::to_string(n)); };
    // All ones means no event in sight, so the fake never asks to be stepped early.
    sio.cycles_to_event = []() -> u32 { return 0xFFFFFFFFu; };
    sio.cycles_to_irq = [](u32) -> u32 { return 0xFFFFFFFFu; };
    PsxStepDevice cd = sio;
    cd.advance = [](u32 n) { g_steps.push_back("cdrom " + std::to_string(n)); };
    // Registered in the reverse of the expected order, which shows that the step order comes from
    // the device kind and not from who registered first.
    psx_cycles_register_device(PSX_STEP_CDROM, &cd);
    psx_cycles_register_device(PSX_STEP_SIO, &sio);
    psx_advance_cycles(100);
    // Brings the devices up to the present cycle, so nothing of the 100 cycles is still owed when
    // the log is read.
    psx_devices_mmio_sync();
    ASSERT_GE(g_steps.size(), 2u);
    u32 sio_total = 0, cd_total = 0;
    for (size_t i = 0; i < g_steps.size(); ++i) {
        const bool is_sio = g_steps[i].rfind("sio ", 0) == 0;
        // Even entries must be the serial port and odd ones the CD-ROM, however many steps the
        // time was cut into; the totals are compared for the same reason.
        EXPECT_EQ(is_sio, i % 2 == 0) << "the serial port steps before the CD-ROM: " << g_steps[i];
        (is_sio ? sio_total : cd_total) += (u32)std::stoul(g_steps[i].substr(g_steps[i].find(' ') + 1));
    }
    EXPECT_EQ(sio_total, cd_total);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), psx_get_cycle_count());
}

}  // namespace

namespace {

// A device of one 16-byte slot: four words it keeps, reached through the table.
u32 g_regs[4];
std::vector<std::string> g_port_log;
// Address bits 2-3 pick the word, so 0x1F801814 is g_regs[1]; the lane helper then cuts out the
// bytes a narrower read asked for.
u32 fake_port_read(u32 addr, int width) {
    g_port_log.push_back("r" + std::to_string(width));
    return io_lane_of(g_regs[(addr >> 2) & 3], addr, width);
}
void fake_port_write(u32 addr, u32 value, int width) {
    g_port_log.push_back("w" + std::to_string(width));
    g_regs[(addr >> 2) & 3] = io_bus_word(addr, value, width);
}

TEST_F(AttachTest, APortMappedIntoTheTableAnswersAndTheRestIsOpenBus) {
    io_map_reset();
    g_port_log.clear();
    std::memset(g_regs, 0, sizeof g_regs);
    // Eight bytes cover 0x1F801810 to 0x1F801817, half of the 16-byte slot, which leaves
    // 0x1F801818 in the same slot unmapped.
    io_map_register(0x1F801810, 8, fake_port_read, fake_port_write, PSX_IO_READ, PSX_IO_CHANGES);
    psx_write_word(0x1F801814, 0x12345678u);
    EXPECT_EQ(psx_read_word(0x1F801814), 0x12345678u);
    // Little-endian lanes: the half at offset 2 of 0x12345678 is 0x1234 and the byte at offset 1
    // is 0x56.
    EXPECT_EQ(psx_read_half(0x1F801816), 0x1234u);
    EXPECT_EQ(psx_read_byte(0x1F801815), 0x56u);
    EXPECT_EQ(g_port_log, (std::vector<std::string>{"w4", "r4", "r2", "r1"}));

    const u64 open_reads = g_io_openbus_reads;
    EXPECT_EQ(psx_read_word(0x1F801818), 0u) << "the slot's unmapped words";
    EXPECT_EQ(psx_read_word(0x1F801C00), 0u) << "no SPU attached";
    EXPECT_EQ(g_io_openbus_reads, open_reads + 2);
    EXPECT_EQ(psx_read_word(0x1F802000), 0xFFFFFFFFu) << "expansion 2 floats high";
    io_map_reset();
}

// A device's save-state block is the device's own: the core carries its bytes
// through a machine image and gives them back on load.
u8 g_block[8];
TEST_F(AttachTest, ASaveStateBlockRegisteredByADeviceTravelsThroughTheImage) {
    static constexpr SnapshotProvider k_block = {
        [] { return (int)sizeof g_block; },
        [](u8 *out) { std::memcpy(out, g_block, sizeof g_block); },
        [](const u8 *in, int size) {
            // A block of another size is refused with 0 before any byte is copied.
            if (size != (int)sizeof g_block) return 0;
            std::memcpy(g_block, in, sizeof g_block);
            return 1;
        },
    };
    ASSERT_EQ(savestate_register_provider(SAVESTATE_SECTION_SIO, &k_block), 1);
    std::memcpy(g_block, "devstate", 8);
    CPUState ctx{};
    psx_cpu_state_init(&ctx);
    std::string image, err;
    ASSERT_EQ(savestate_encode(&ctx, memory_get_bios_checksum(), 0x80010000u, &image, &err), 1) << err;
    // Wiped so that the final comparison can pass only if the load wrote the bytes back.
    std::memset(g_block, 0, sizeof g_block);
    ASSERT_EQ(savestate_decode_apply((const u8 *)image.data(), image.size(), memory_get_bios_checksum(), 0x80010000u,
                                     &ctx, &err),
              1)
        << err;
    EXPECT_EQ(std::memcmp(g_block, "devstate", 8), 0);
    // TearDown restores step devices and DMA only, so the provider is withdrawn here.
    savestate_register_provider(SAVESTATE_SECTION_SIO, nullptr);
}

}  // namespace
