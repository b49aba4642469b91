// Memory map in the assembled machine: routing to the devices, narrow accesses
// to the real devices, the regions no device answers for, and memory_init with
// a boot ROM.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "frontend/machine.h"
#include "alone/core_fixture.h"
#include "support/guest_fixture.h"

namespace {

// ---- recording device fakes -----------------------------------------------------

struct Call {
    std::string name;
    u32 addr;
    u32 value;
    // Reads leave this at 0 and put the access width in value. Writes put the source register in
    // value and the width here, so a half store of 0xBEEF to the MDEC is recorded as
    // {"mdec_write", 0x1F801822, 0xBEEF, 2}.
    u32 mask;
    // The tests compare whole vectors of calls, so an extra, missing or reordered call fails just
    // as a wrong argument does.
    bool operator==(const Call &o) const {
        return name == o.name && addr == o.addr && value == o.value && mask == o.mask;
    }
};

// One log shared by the fake ports and the sync and I_STAT hooks, in the order they ran. It must
// be cleared before each access under test, because the checks rely on the sync being entry 0.
std::vector<Call> g_calls;

// Arguments left out are recorded as 0, which is why the hook that passes just a name compares
// equal to {"sio_tick", 0, 0, 0}.
void rec(const char *name, u32 addr = 0, u32 value = 0, u32 mask = 0) { g_calls.push_back({name, addr, value, mask}); }

// Fakes answer with a value derived from the address so routing mistakes show.
u32 answer(u32 addr) { return 0xA5000000u | (addr & 0xFFFF); }

// A recording port in place of each module the machine maps beside the core's
// own registers: a read records (name, address, width), a write (name, address,
// source register, width). The lanes are the module's business.
template <int Port>
struct FakePort {
    // Index 0 is the read name, index 1 the write name. The template gives no general definition,
    // so a new port number also needs its own specialization below or the program will not link.
    static const char *const names[2];
    // The port number is part of the type, so each device gets its own static handler and can be
    // told apart without any context argument.
    static u32 read(u32 a, int w) {
        rec(names[0], a, (u32)w);
        return answer(a);
    }
    // The value is logged unmasked, so a test can see whether the memory code cut a narrow store
    // down before handing it over.
    static void write(u32 a, u32 v, int w) { rec(names[1], a, v, (u32)w); }
};
template <> const char *const FakePort<0>::names[2] = {"sio_read", "sio_write"};
template <> const char *const FakePort<1>::names[2] = {"dma_read", "dma_write"};
template <> const char *const FakePort<2>::names[2] = {"timers_read", "timers_write"};
template <> const char *const FakePort<3>::names[2] = {"cdrom_read", "cdrom_write"};
template <> const char *const FakePort<4>::names[2] = {"gpu_read", "gpu_write"};
template <> const char *const FakePort<5>::names[2] = {"mdec_read", "mdec_write"};
template <> const char *const FakePort<6>::names[2] = {"spu_read", "spu_write"};

// Each word keeps the sync kinds the machine gives it.
void fake_range(u32 base, u32 size, IoReadFn r, IoWriteFn w) {
    // The current sync kinds of the word are looked up before the registration replaces its
    // mapping. Going word by word matters because neighbouring words of one device may have
    // different kinds.
    for (u32 a = base; a < base + size; a += 4) io_map_register(a, 4, r, w, io_port_sync(a, 0), io_port_sync(a, 1));
}

template <int Port>
void fake(u32 base, u32 size) {
    fake_range(base, size, FakePort<Port>::read, FakePort<Port>::write);
}

// Needs the machine's own map to be in place already, since the sync kinds are copied from it. The
// ranges here replace the device handlers and leave the core's own registers, such as I_MASK, as
// they are.
void install_fake_ports() {
    fake<0>(0x1F801040, 0x20);
    fake<1>(0x1F801080, 0x80);
    fake<2>(0x1F801100, 0x30);
    fake<3>(0x1F801800, 4);
    fake<4>(0x1F801810, 8);
    fake<5>(0x1F801820, 8);
    fake<6>(0x1F801C00, 0x400);
    // I_STAT keeps its own register and just has its read hook replaced. The hook is given the
    // sync value of an I_STAT read with the kind bits masked off.
    io_set_istat_read_hook([] { rec("sio_tick"); }, io_port_sync(0x1F801070, 0) & ~PSX_IO_KIND_MASK);
    // The access kind is stored as the value, so a sync shows up as {"sync", 0, kind, 0}.
    io_set_sync([](int access) { rec("sync", 0, (u32)access); });
}

class MemoryTest : public ::testing::Test {
protected:
    // The order matters: the reset supplies the map whose sync kinds the fakes copy, and the log
    // is cleared last so that nothing recorded during setup reaches a test.
    void SetUp() override {
        test_machine_reset();
        install_fake_ports();
        g_calls.clear();
    }
    // The I/O map outlives the fixture, so it is assembled again to stop the fake handlers from
    // answering in later tests.
    void TearDown() override {
        machine_assemble();
        memory_set_sr_ptr(nullptr);
    }
};

// Any width other than 4 or 2 is read as a byte. The result is not cut to the width, so a floating
// byte is expected as 0xFFFFFFFF, not 0xFF.
u32 read_w(u32 addr, int w) {
    return w == 4 ? psx_read_word(addr) : w == 2 ? psx_read_half(addr) : psx_read_byte(addr);
}

// ---- I/O reads -------------------------------------------------------------------

struct IoReadCase {
    const char *what;
    u32 addr;
    int width;
    u32 expected;
    std::vector<Call> calls;  // after the leading sync
    u64 openbus;              // open-bus reads counted
};

TEST_F(MemoryTest, IoReadsRouteToTheirDevices) {
    // Rows without calls are answered by the memory code itself. The control word at 0x1F801004
    // reads 0x1F802000, so the half at +2 is its upper 16 bits, 0x1F80. In the KSEG1 row the port
    // must see 0x1F801040, with the segment bits of 0xBF801040 removed.
    const IoReadCase cases[] = {
        {"sio word", 0x1F801040, 4, answer(0x1F801040), {{"sio_read", 0x1F801040, 4, 0}}, 0},
        {"sio half", 0x1F801044, 2, answer(0x1F801044), {{"sio_read", 0x1F801044, 2, 0}}, 0},
        {"sio byte at its own address", 0x1F801041, 1, answer(0x1F801041), {{"sio_read", 0x1F801041, 1, 0}}, 0},
        {"serial-port byte", 0x1F80105A, 1, answer(0x1F80105A), {{"sio_read", 0x1F80105A, 1, 0}}, 0},
        {"memory control word, as the BIOS leaves it", 0x1F801004, 4, 0x1F802000, {}, 0},
        {"memory control half lane", 0x1F801006, 2, 0x1F80, {}, 0},
        {"ram size word", 0x1F801060, 4, 0, {}, 0},
        {"ram size word elsewhere is open bus", 0x1F801064, 4, 0, {}, 1},
        {"I_STAT ticks the serial port first", 0x1F801070, 4, 0, {{"sio_tick", 0, 0, 0}}, 0},
        {"I_MASK", 0x1F801074, 4, 0, {}, 0},
        {"gap after I_MASK", 0x1F801078, 4, 0, {}, 1},
        {"dma word", 0x1F8010F0, 4, answer(0x1F8010F0), {{"dma_read", 0x1F8010F0, 4, 0}}, 0},
        {"dma top byte", 0x1F801083, 1, answer(0x1F801083), {{"dma_read", 0x1F801083, 1, 0}}, 0},
        {"timer half", 0x1F801114, 2, answer(0x1F801114), {{"timers_read", 0x1F801114, 2, 0}}, 0},
        {"cdrom byte", 0x1F801801, 1, answer(0x1F801801), {{"cdrom_read", 0x1F801801, 1, 0}}, 0},
        {"cdrom word", 0x1F801800, 4, answer(0x1F801800), {{"cdrom_read", 0x1F801800, 4, 0}}, 0},
        {"gap after the cdrom port", 0x1F801804, 4, 0, {}, 1},
        {"GPUREAD", 0x1F801810, 4, answer(0x1F801810), {{"gpu_read", 0x1F801810, 4, 0}}, 0},
        {"GPUSTAT high half", 0x1F801816, 2, answer(0x1F801816), {{"gpu_read", 0x1F801816, 2, 0}}, 0},
        {"gap after GPUSTAT", 0x1F801818, 4, 0, {}, 1},
        {"mdec byte lane 2", 0x1F801826, 1, answer(0x1F801826), {{"mdec_read", 0x1F801826, 1, 0}}, 0},
        {"gap after the mdec ports", 0x1F80182C, 4, 0, {}, 1},
        {"spu word", 0x1F801D80, 4, answer(0x1F801D80), {{"spu_read", 0x1F801D80, 4, 0}}, 0},
        {"spu byte", 0x1F801FFF, 1, answer(0x1F801FFF), {{"spu_read", 0x1F801FFF, 1, 0}}, 0},
        {"expansion 2 word floats high", 0x1F802041, 4, 0xFFFFFFFF, {}, 0},
        {"expansion 2 half", 0x1F802000, 2, 0xFFFFFFFF, {}, 0},
        {"expansion 2 byte", 0x1F803FFF, 1, 0xFFFFFFFF, {}, 0},
        {"unassigned I/O", 0x1F801500, 4, 0, {}, 1},
        {"KSEG1 alias of I/O", 0xBF801040, 4, answer(0x1F801040), {{"sio_read", 0x1F801040, 4, 0}}, 0},
    };
    for (const IoReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        // The counters keep running from row to row, so each row compares differences against
        // these snapshots.
        u64 ob = g_io_openbus_reads, mmio = g_mmio_access_count;
        EXPECT_EQ(read_w(c.addr, c.width), c.expected);
        // Stops the test here if nothing was logged, because the next check indexes entry 0 and
        // begin() + 1 needs at least one element.
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls[0].name, "sync") << "devices are brought up to date first";
        std::vector<Call> rest(g_calls.begin() + 1, g_calls.end());
        EXPECT_EQ(rest, c.calls);
        EXPECT_EQ(g_io_openbus_reads - ob, c.openbus);
        // Every row counts as exactly one access, including those that end on open bus or in
        // expansion 2.
        EXPECT_EQ(g_mmio_access_count - mmio, 1u);
    }
}

// ---- I/O writes ------------------------------------------------------------------

struct IoWriteCase {
    const char *what;
    u32 addr;
    int width;
    // The full source register, not the part that fits the width: a byte store of 0x1FF must reach
    // the port as 0x1FF.
    u32 value;
    std::vector<Call> calls;
    u64 openbus;
};

TEST_F(MemoryTest, IoWritesRouteToTheirDevices) {
    const IoWriteCase cases[] = {
        {"sio word", 0x1F801048, 4, 0x1234ABCD, {{"sio_write", 0x1F801048, 0x1234ABCD, 4}}, 0},
        {"sio byte gets the whole register", 0x1F801042, 1, 0x1FF, {{"sio_write", 0x1F801042, 0x1FF, 1}}, 0},
        {"memory control half latches the shifted register", 0x1F80103E, 2, 0x12345678, {}, 0},
        {"dma half", 0x1F801086, 2, 0x1234, {{"dma_write", 0x1F801086, 0x1234, 2}}, 0},
        {"timer byte", 0x1F801101, 1, 0x12345677, {{"timers_write", 0x1F801101, 0x12345677, 1}}, 0},
        {"cdrom byte", 0x1F801803, 1, 0x1F, {{"cdrom_write", 0x1F801803, 0x1F, 1}}, 0},
        {"cdrom half reaches the port", 0x1F801802, 2, 0x1F, {{"cdrom_write", 0x1F801802, 0x1F, 2}}, 0},
        {"GP0 byte", 0x1F801813, 1, 0xE1, {{"gpu_write", 0x1F801813, 0xE1, 1}}, 0},
        {"GP1 word", 0x1F801814, 4, 0x08000001, {{"gpu_write", 0x1F801814, 0x08000001, 4}}, 0},
        {"mdec half", 0x1F801822, 2, 0xBEEF, {{"mdec_write", 0x1F801822, 0xBEEF, 2}}, 0},
        {"spu byte at a halfword's high byte reaches the port", 0x1F801D83, 1, 0xAABBCCDD,
         {{"spu_write", 0x1F801D83, 0xAABBCCDD, 1}}, 0},
        {"ram size elsewhere is open bus", 0x1F801068, 4, 1, {}, 1},
        {"gap after GPUSTAT", 0x1F80181C, 2, 1, {}, 1},
        {"expansion 2 word ignored, not counted", 0x1F802041, 4, 0x55, {}, 0},
        {"expansion 2 half ignored, not counted", 0x1F802041, 2, 0x55, {}, 0},
        {"unassigned I/O", 0x1F801500, 4, 1, {}, 1},
    };
    for (const IoWriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        u64 ob = g_io_openbus_writes;
        core_write_width(c.addr, c.value, c.width);
        ASSERT_FALSE(g_calls.empty());
        // The kind of sync is left to EachWordSyncsWithTheKindItWasMappedWith; here it just has to
        // come before the port call.
        EXPECT_EQ(g_calls[0].name, "sync");
        std::vector<Call> rest(g_calls.begin() + 1, g_calls.end());
        EXPECT_EQ(rest, c.calls);
        EXPECT_EQ(g_io_openbus_writes - ob, c.openbus);
    }
}

// Words of one slot keep their own sync kinds; the handler gets the access as made.
TEST_F(MemoryTest, EachWordSyncsWithTheKindItWasMappedWith) {
    // The words from 0x1F801500 are unassigned in the normal map, so these mappings disturb no
    // device. Read and write get different kinds to show that the direction picks the right one.
    io_map_register(0x1F801500, 4, FakePort<0>::read, FakePort<0>::write, PSX_IO_READ, PSX_IO_DEV_SIO);
    // Eight bytes cover the words at 0x1F801504 and 0x1F801508, which leaves 0x1F80150C unmapped
    // for the last two cases.
    io_map_register(0x1F801504, 8, FakePort<0>::read, FakePort<0>::write, PSX_IO_READ_EVENTS, PSX_IO_DEV_CDROM);
    struct Case {
        u32 addr;
        bool write;
        int sync;
        // A mapped word logs the sync and then the port call, two entries. An unmapped one logs
        // the sync alone, with PSX_IO_CHANGES in both directions.
        bool reaches_port;
    } const cases[] = {
        {0x1F801500, false, PSX_IO_READ, true},        {0x1F801502, true, PSX_IO_DEV_SIO, true},
        {0x1F801507, false, PSX_IO_READ_EVENTS, true}, {0x1F801508, true, PSX_IO_DEV_CDROM, true},
        {0x1F80150C, false, PSX_IO_CHANGES, false},    {0x1F80150C, true, PSX_IO_CHANGES, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr);
        g_calls.clear();
        // Narrow accesses at odd offsets show that the lookup goes by the containing word: the
        // byte at 0x1F801507 uses the kind of 0x1F801504.
        if (c.write) psx_write_half(c.addr, 7);
        else psx_read_byte(c.addr);
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls[0], (Call{"sync", 0, (u32)c.sync, 0}));
        EXPECT_EQ(g_calls.size(), c.reaches_port ? 2u : 1u);
    }
    EXPECT_EQ(io_port_sync(0x1F801504, 0), PSX_IO_READ_EVENTS);
    // The query reports -1 for an unmapped word, although an access to that same word syncs with
    // PSX_IO_CHANGES.
    EXPECT_EQ(io_port_sync(0x1F80150C, 0), -1);
    machine_assemble();
    EXPECT_EQ(io_port_sync(0x1F801500, 1), -1) << "assembling starts from the core's own registers";
}

// ---- narrow stores and reads against the real devices -------------------------------

class MemoryDeviceTest : public ::testing::Test {
protected:
    // No fakes are installed here, so stores and reads go through the real device registers.
    void SetUp() override { test_machine_reset(); }
};

// A half or byte store to a register on the CPU's own bus writes the whole
// source register shifted into the addressed lane; DMA block-control words take
// their lanes only.
TEST_F(MemoryDeviceTest, NarrowStoresToWordRegisters) {
    struct Case {
        const char *what;
        u32 addr;  // the word register
        // Stored as a whole word first, so that lanes the narrow store should clear or keep hold
        // known bits beforehand.
        u32 baseline;
        int offset;
        int width;
        u32 source;
        // The source is shifted left by 8 * offset, then limited to the bits the register has.
        // DPCR at +1 turns 0xAABBCCDD into 0xBBCCDD00 and loses its baseline. DMA0 address at +2
        // gives 0x56780000, of which 24 bits stay: 0x780000. Block control at +1 replaces one
        // lane, 0x11223344 becoming 0x1122AB44.
        u32 expected;
    } const cases[] = {
        {"DMA0 address, byte +0", 0x1F801080, 0, 0, 1, 0x12345678, 0x345678},
        {"DMA0 address, half +2", 0x1F801080, 0, 2, 2, 0x12345678, 0x780000},
        {"DPCR byte +0", 0x1F8010F0, 0x11223344, 0, 1, 0xAABBCCDD, 0xAABBCCDD},
        {"DPCR byte +1", 0x1F8010F0, 0x11223344, 1, 1, 0xAABBCCDD, 0xBBCCDD00},
        {"DPCR byte +2", 0x1F8010F0, 0x11223344, 2, 1, 0xAABBCCDD, 0xCCDD0000},
        {"DPCR byte +3", 0x1F8010F0, 0x11223344, 3, 1, 0xAABBCCDD, 0xDD000000},
        {"DPCR half +0", 0x1F8010F0, 0xFFFFFFFF, 0, 2, 0xAABBCCDD, 0xAABBCCDD},
        {"DPCR half +2", 0x1F8010F0, 0xFFFFFFFF, 2, 2, 0xAABBCCDD, 0xCCDD0000},
        {"DICR enables by byte +2 clear bits 0-5", 0x1F8010F4, 0x3F, 2, 1, 0x7F, 0x007F0000},
        {"I_MASK byte +1", 0x1F801074, 0x7FF, 1, 1, 0x05, 0x500},
        {"I_MASK half +2", 0x1F801074, 0x7FF, 2, 2, 0xFFFF, 0},
        {"timer 0 target byte +1", 0x1F801108, 0xFFFF, 1, 1, 0x12, 0x1200},
        {"timer 2 target half +2", 0x1F801128, 0xFFFF, 2, 2, 0x1234, 0},
        {"DMA0 block control keeps the other lanes, byte +1", 0x1F801084, 0x11223344, 1, 1, 0xAB, 0x1122AB44},
        {"DMA0 block control keeps the other lanes, half +2", 0x1F801084, 0x11223344, 2, 2, 0xBEEF, 0xBEEF3344},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a fresh machine so that registers set by an earlier row cannot
        // affect it.
        test_machine_reset();
        psx_write_word(c.addr, c.baseline);
        core_write_width(c.addr + (u32)c.offset, c.source, c.width);
        EXPECT_EQ(psx_read_word(c.addr), c.expected);
    }
}

TEST_F(MemoryDeviceTest, WideReadsOfByteAndHalfwordPorts) {
    // The CD-ROM status register after reset (index 0, parameter FIFO empty and
    // not full) repeats in every lane of a wider read.
    EXPECT_EQ(psx_read_word(0x1F801800), 0x18181818u);
    // Narrower reads return just their own width of the repeated status: two copies of 0x18 for a
    // half, one for a byte.
    EXPECT_EQ(psx_read_half(0x1F801800), 0x1818u);
    EXPECT_EQ(psx_read_byte(0x1F801800), 0x18u);
}

TEST_F(MemoryDeviceTest, SerialPortRegistersReadBackTheirBits) {
    struct Case {
        const char *what;
        // Comes first because the mode decides which control bits are kept. The low two bits are
        // the reload factor: 0 in 0x4C, 2 in 0x4E.
        u32 mode;  // written first
        u32 addr;
        // Zero means that nothing is written to addr, as in the status row, which just reads. The
        // control rows use 0xFFBF, every bit but bit 6, because bit 6 is the reset that 0x0040
        // triggers.
        u32 value;
        u32 expected;
    } const cases[] = {
        {"status: transmitter ready and idle, nothing received", 0, 0x1F801054, 0, 0x0005},
        {"mode keeps bits 0-7", 0, 0x1F801058, 0xFFFF, 0x00FF},
        {"control without a reload factor: bits 0-3, 5, 8-12", 0x4C, 0x1F80105A, 0xFFBF, 0x1F2F},
        {"control with a reload factor keeps bit 7 too", 0x4E, 0x1F80105A, 0xFFBF, 0x1FAF},
        {"control reset clears mode and control", 0x4E, 0x1F80105A, 0x0040, 0},
        {"baud rate", 0x4E, 0x1F80105E, 0x00DC, 0x00DC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_machine_reset();
        psx_write_half(0x1F801058, c.mode);
        if (c.value) psx_write_half(c.addr, c.value);
        EXPECT_EQ(psx_read_half(c.addr), c.expected);
    }
    // The reset row above reads back control alone, so the mode is set again and checked
    // separately after the same reset.
    psx_write_half(0x1F801058, 0x4E);
    psx_write_half(0x1F80105A, 0x0040);
    EXPECT_EQ(psx_read_half(0x1F801058), 0u) << "a control reset clears the mode";
}

// ---- decode: regions no device answers for ------------------------------------------

TEST_F(MemoryTest, RegionsOtherThanRamAndIo) {
    std::vector<u8> bios(PSX_BIOS_SIZE, 0);
    // Stored low byte first, so the word reads 0x12345678 and the half at +2 reads 0x1234.
    bios[0] = 0x78;
    bios[1] = 0x56;
    bios[2] = 0x34;
    bios[3] = 0x12;
    // Marks the end of the image: this byte is at 0x1FC7FFFF, and the next address, 0x1FC80000,
    // must already read 0.
    bios[PSX_BIOS_SIZE - 1] = 0x9A;
    memory_load_bios_for_tests(bios.data(), bios.size());

    // Expansion 1 and 3 float high at every width, while the unmapped areas read 0. The BIOS rows
    // reach the same image through its physical, KSEG0 and KSEG1 addresses.
    struct {
        const char *what;
        u32 addr;
        int width;
        u32 expected;
    } reads[] = {
        {"expansion 1 word", 0x1F000000, 4, 0xFFFFFFFF},
        {"expansion 1 byte", 0x1F000001, 1, 0xFFFFFFFF},
        {"expansion 1 half, KSEG1", 0xBF7FFFFE, 2, 0xFFFFFFFF},
        {"BIOS word", 0xBFC00000, 4, 0x12345678},
        {"BIOS via KSEG0", 0x9FC00000, 4, 0x12345678},
        {"BIOS half", 0x1FC00002, 2, 0x1234},
        {"BIOS last byte", 0xBFC7FFFF, 1, 0x9A},
        {"past the BIOS", 0x1FC80000, 4, 0},
        {"unmapped", 0x1F900000, 4, 0},
        {"expansion 3 word", 0x1FA00000, 4, 0xFFFFFFFF},
        {"expansion 3 byte, KSEG1", 0xBFBFFFFF, 1, 0xFFFFFFFF},
        {"KSEG2", 0xFFFE0000, 4, 0},
    };
    for (auto &r : reads) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(read_w(r.addr, r.width), r.expected);
    }
    // Checked as an absolute count, so it relies on the counter being 0 when the test starts. The
    // last row is the single KSEG2 read.
    EXPECT_EQ(g_kseg2_ignored_reads, 1u);
    // The log would also hold a sync, so an empty one shows that these reads do not bring the
    // devices up to date either, unlike open bus inside the I/O area.
    EXPECT_TRUE(g_calls.empty()) << "none of these reaches a device";

    psx_write_word(0xBFC00000, 0);  // ROM ignores stores
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x12345678u);
    // Stores to the expansion areas must leave no trace: a later read still floats high instead of
    // returning the 0 just written.
    psx_write_word(0x1F000000, 0);
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    psx_write_half(0x1FA00000, 0);
    EXPECT_EQ(psx_read_half(0x1FA00000), 0xFFFFFFFFu);
}

// ---- memory_init with a boot ROM built by the cross toolchain ---------------------------

TEST(MemoryInitGuest, BootRomFixtureReadsBackThroughTheAccessors) {
    test_machine_reset();
    std::string rom = guest_program_path("boot_readback", "rom");
    memory_init(rom.c_str());
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    // lui t0, 0x1234 / ori t0, t0, 0x5678 at the reset vector.
    EXPECT_EQ(ctx.read_word(ctx.pc), 0x3C081234u);
    // The instruction after the reset vector, the ori that completes the constant 0x12345678 in
    // t0.
    EXPECT_EQ(ctx.read_word(0xBFC00004), 0x35085678u);
    EXPECT_EQ(ctx.read_word(0xBFC00100), 0xDEADBEEFu);
    EXPECT_EQ(ctx.read_word(0x9FC00104), 0x01234567u);
    // This half is the upper 16 bits of the word at 0x1FC00108, read through the physical address
    // where the lines before used KSEG1 and KSEG0.
    EXPECT_EQ(ctx.read_half(0x1FC0010A), 0x89ABu);
    EXPECT_EQ(ctx.read_byte(0xBFC0010C), 0x11u);
    EXPECT_EQ(ctx.read_byte(0xBFC0010F), 0x44u);
    EXPECT_EQ(ctx.read_word(0xBFC00110), 0x564C4F54u);  // "TOLV"
    // The last word of the ROM area.
    EXPECT_EQ(ctx.read_word(0xBFC7FFFC), 0u) << "padded to 512 KiB with zeros";
    // The context is local to this test, so the memory code must not keep a pointer to its SR once
    // the test returns.
    memory_set_sr_ptr(nullptr);
}

}  // namespace
