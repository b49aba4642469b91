// Guest clock and I/O: each access to a device's port brings the devices to
// its cycle when its value or effect may depend on them, with the sync kinds
// the assembled machine gives each port.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "cycles_fake_devices.h"
#include "frontend/machine.h"
#include "support/guest_fixture.h"

namespace {

class CyclesIoTest : public CyclesFixture {
protected:
    void reset_machine() override { test_machine_reset(); }
    // A test that stops on a failed assertion must not leave its fake ports
    // mapped for the next test.
    void restore_machine() override { machine_assemble(); }
};

// ---- I/O synchronisation ---------------------------------------------------------------

u64 g_synced_at_read = 0;

u32 note_synced_cycle() {
    g_synced_at_read = psx_cycles_devices_synced_cycle();
    return 0;
}

// Each access brings the devices to its cycle when its value or effect may
// depend on them, and drops the service point when it may change a device's
// schedule; a read of a value that only events and writes change, with no
// event due, neither syncs nor drops it.
// Fake ports over the modules the tests below touch: each word keeps the sync
// kinds the machine gives it; a read or write notes the synced cycle, an I_STAT
// read too (in the serial port's place).
u32 noting_read(u32, int) { return note_synced_cycle(); }
void noting_write(u32, u32, int) { note_synced_cycle(); }

void install_noting_ports() {
    const u32 ranges[][2] = {{0x1F801040, 0x20}, {0x1F801080, 0x80}, {0x1F801100, 0x30},
                             {0x1F801800, 4},    {0x1F801810, 8},    {0x1F801820, 8}};
    for (const auto &r : ranges)
        for (u32 a = r[0]; a < r[0] + r[1]; a += 4)
            io_map_register(a, 4, noting_read, noting_write, io_port_sync(a, 0), io_port_sync(a, 1));
    io_set_istat_read_hook([] { note_synced_cycle(); }, io_port_sync(0x1F801070, 0) & ~PSX_IO_KIND_MASK);
}

TEST_F(CyclesIoTest, IoAccessSyncsTheDevicesItDependsOn) {
    install_noting_ports();
    struct Case {
        const char *what;
        u32 advance;
        bool write;
        u32 addr;
        bool syncs;
        bool keeps_service_point;
    } const cases[] = {
        {"timer count read after a short advance", 100, false, 0xBF801100, true, true},
        {"timer target read", 50, false, 0x1F801128, true, true},
        {"timer mode read (clears the reached flags)", 50, false, 0x1F801114, true, false},
        {"DMA register read", 40, false, 0x1F8010F4, true, true},
        {"CD-ROM read (may pop a FIFO)", 40, false, 0x1F801801, true, false},
        {"timer write after a short advance", 37, true, 0x1F801104, true, false},
        {"timer count read with nothing elapsed", 0, false, 0xBF801100, true, true},
        {"I_STAT read, no event due", 100, false, 0x1F801070, false, true},
        {"I_MASK read, no event due", 100, false, 0x1F801074, false, true},
        {"GPUSTAT read, no event due", 100, false, 0x1F801814, false, true},
    };
    for (const Case &c : cases) {
        settle();
        const u64 synced = psx_cycles_devices_synced_cycle();
        psx_advance_cycles(c.advance);
        ASSERT_LT(psx_cycle_count, psx_cycles_next_service_cycle()) << c.what;
        u64 now = psx_cycle_count;
        g_synced_at_read = ~0ull;
        if (c.write) psx_write_word(c.addr, 0);
        else psx_read_word(c.addr & ~3u);
        const u64 expected_synced = c.syncs ? now : synced;
        EXPECT_EQ(psx_cycles_devices_synced_cycle(), expected_synced) << c.what;
        if (g_synced_at_read != ~0ull) {
            EXPECT_EQ(g_synced_at_read, expected_synced) << c.what;  // before the access
        }
        EXPECT_EQ(psx_cycle_count, now) << c.what;
        const bool walked = c.syncs && c.advance;
        EXPECT_EQ(sio_spans(), walked ? std::vector<u32>{c.advance} : std::vector<u32>{}) << c.what;
        g_steps.clear();
        psx_advance_cycles(1);
        if (c.keeps_service_point) {
            EXPECT_NE(g_psx_cycle_fast_limit, 0u) << c.what;
            EXPECT_TRUE(g_steps.empty()) << c.what;  // a plain add
        } else {
            EXPECT_EQ(sio_spans(), std::vector<u32>{1}) << c.what;  // the next advance services
        }
    }
    machine_assemble();
}

// Each device's next event is kept from service to service: an access asks
// again only the devices whose next event it can move (the vblank's distance
// is asked every time), an event landing or a change naming no device all of
// them.
TEST_F(CyclesIoTest, ServicesAskAgainOnlyTheDevicesAnAccessCanMove) {
    install_noting_ports();
    struct Case {
        const char *what;
        bool write;
        u32 addr;  // 0: a timer event lands instead
        std::vector<Dev> asked;
    } const cases[] = {
        {"timer write", true, 0x1F801104, {TIMERS}},
        {"serial port write", true, 0x1F801048, {SIO}},
        {"CD-ROM write (channel 3 reads its sectors)", true, 0x1F801800, {CDROM, DMA}},
        {"GP1 write (the video mode sets the counters' blanks)", true, 0x1F801814, {DMA, TIMERS}},
        {"MDEC write", true, 0x1F801824, {DMA}},
        {"DMA write", true, 0x1F8010F4, {SIO, CDROM, DMA, TIMERS}},
        {"I_STAT acknowledge", true, 0x1F801070, {}},
        {"I_STAT read (counts down the serial port's interrupt)", false, 0x1F801070, {SIO}},
        {"GPUSTAT read", false, 0x1F801814, {}},
        {"a timer event", false, 0, {SIO, CDROM, DMA, TIMERS}},
    };
    for (const Case &c : cases) {
        SetUp();
        install_noting_ports();
        if (!c.addr) g_dev[TIMERS].next = 5000;
        settle();
        if (c.addr && c.write) psx_write_word(c.addr, 0xFFFFFFFFu);
        else if (c.addr) psx_read_word(c.addr);
        for (int &n : g_asked) n = 0;
        // To the next service point (at once after a change), where the timer's
        // event lands.
        const u64 next = psx_cycles_next_service_cycle();
        psx_advance_cycles(next > psx_cycle_count ? (u32)(next - psx_cycle_count) : 1);
        std::vector<Dev> asked;
        for (int d = 0; d < DEV_COUNT; ++d)
            if (d != IRQ && g_asked[d]) asked.push_back((Dev)d);
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_GT(g_asked[IRQ], 0) << c.what;
        EXPECT_FALSE(g_dev[TIMERS].overshot) << c.what;
    }
    machine_assemble();
}

// With an event due (the count at or past the service point), even a read
// that only events change brings the devices up first, so it sees the event.
TEST_F(CyclesIoTest, EventOnlyReadSyncsOnceAnEventIsDue) {
    install_noting_ports();
    for (u32 addr : {0x1F801070u, 0x1F801814u}) {
        g_dev[TIMERS].next = 500;
        settle();
        const u64 due = psx_cycles_next_service_cycle();
        psx_cycle_count = due;  // charged by a path that services later
        g_synced_at_read = ~0ull;
        psx_read_word(addr);
        EXPECT_EQ(g_synced_at_read, due) << std::hex << addr;
        EXPECT_EQ(g_dev[TIMERS].fired_at, std::vector<u64>{due}) << std::hex << addr;
        g_dev[TIMERS].fired_at.clear();
    }
    machine_assemble();
}

}  // namespace
