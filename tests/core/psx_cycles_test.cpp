// Guest clock: service points, event-exact stepping, I/O synchronisation,
// conservative mode, the replay timeline and the idle-loop skip, driven
// through fake devices whose next event is programmable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "frontend/machine.h"
#include "support/guest_fixture.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;

enum Dev { SIO, CDROM, DMA, TIMERS, IRQ, DEV_COUNT };
const char *const k_dev_names[DEV_COUNT] = {"sio", "cdrom", "dma", "timers", "irq"};

// One fake device: its next event lies `next` cycles ahead of its own time
// (NONE: nothing scheduled); after an event it schedules the next one
// `period` cycles on (NONE: stop). It records where the clock stood when each
// event fired, and flags any step that jumps past an event.
struct FakeDevice {
    u32 next = NONE;
    u32 period = NONE;
    std::vector<u64> fired_at;
    bool overshot = false;

    void advance(u32 n) {
        if (next == NONE) return;
        if (n > next) overshot = true;
        if (n >= next) {
            fired_at.push_back(psx_cycle_count);
            next = period;
        } else {
            next -= n;
        }
    }
};

struct Step {
    Dev dev;
    u32 n;
    u64 count;  // psx_cycle_count when the device was stepped
};

FakeDevice g_dev[DEV_COUNT];
int g_asked[DEV_COUNT];  // how often the service asked each device for its next event
std::vector<Step> g_steps;
int g_events_serviced = 0;
u32 g_deliverable_dma = NONE;  // what the idle skip's DMA query answers

void step(Dev d, u32 n) {
    g_steps.push_back({d, n, psx_cycle_count});
    g_dev[d].advance(n);
}

u32 ask(Dev d) {
    g_asked[d]++;
    return g_dev[d].next;
}

// The fakes, registered in place of every device the service steps.
const PsxStepDevice k_fake_devices[PSX_STEP_KINDS] = {
    {[](u32 n) { step(SIO, n); }, [] { return ask(SIO); }, [](u32) { return ask(SIO); }, nullptr},
    {[](u32 n) { step(CDROM, n); }, [] { return ask(CDROM); }, [](u32) { return ask(CDROM); }, nullptr},
    {[](u32 n) { step(DMA, n); }, [] { return ask(DMA); }, [](u32) { return g_deliverable_dma; }, nullptr},
    {[](u32 n) { step(TIMERS, n); }, [] { return ask(TIMERS); }, [](u32) { return ask(TIMERS); }, nullptr},
    {[](u32 n) { step(IRQ, n); }, [] { return ask(IRQ); }, [](u32) { return ask(IRQ); },
     [] { g_events_serviced++; }},
};

void register_devices(const PsxStepDevice *devs) {
    for (int k = 0; k < PSX_STEP_KINDS; ++k) psx_cycles_register_device((PsxStepKind)k, &devs[k]);
}

// The spans by which the serial port was stepped (every device is stepped by
// the same spans, so one device shows the walk).
std::vector<u32> sio_spans() {
    std::vector<u32> out;
    for (const Step &s : g_steps)
        if (s.dev == SIO) out.push_back(s.n);
    return out;
}

class CyclesTest : public ::testing::Test {
protected:
    // The machine's devices, put back once the test is over.
    PsxStepDevice saved_[PSX_STEP_KINDS];
    CyclesTest() {
        for (int k = 0; k < PSX_STEP_KINDS; ++k) saved_[k] = psx_cycles_registered_device((PsxStepKind)k);
    }
    ~CyclesTest() override { register_devices(saved_); }

    void SetUp() override {
        unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
        unsetenv("PSX_IDLE_SKIP");
        test_machine_reset();
        for (FakeDevice &d : g_dev) d = FakeDevice{};
        for (int &n : g_asked) n = 0;
        g_steps.clear();
        g_events_serviced = 0;
        g_deliverable_dma = NONE;
        register_devices(k_fake_devices);
    }
    void TearDown() override {
        unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
        unsetenv("PSX_IDLE_SKIP");
        register_devices(saved_);
        // A test that stops on a failed assertion must not leave its fake
        // ports mapped for the next test.
        machine_assemble();
        g_ls_replay_active = 0;
        g_ls_mode = 0;
        g_psx_call_bail = 0;
    }
    // Brings the devices to the current count and sets the next service point
    // from their events, as at the end of any service.
    static void settle() {
        psx_devices_mmio_sync();
        psx_advance_cycles(1);
        g_steps.clear();
    }
};

// ---- service points ---------------------------------------------------------------

TEST_F(CyclesTest, NextServicePointIsTheNearestEventCappedAt16384) {
    struct Case {
        const char *what;
        Dev dev;
        u32 distance;  // the device's distance to its event after the service
        u64 expected_ahead;
    } const cases[] = {
        {"all idle", SIO, NONE, 16384},
        {"event beyond the cap", TIMERS, 20000, 16384},
        {"event exactly at the cap", CDROM, 16384, 16384},
        {"event one past the cap", DMA, 16385, 16384},
        {"near vblank", IRQ, 100, 100},
        {"serial port due next cycle", SIO, 1, 1},
        {"an event due now counts as one cycle", TIMERS, 0, 1},
        {"cd-rom", CDROM, 7000, 7000},
        {"dma internal event", DMA, 3, 3},
    };
    for (const Case &c : cases) {
        SetUp();
        settle();
        // The service below walks one cycle, then asks for the next event.
        g_dev[c.dev].next = c.distance == NONE ? NONE : c.distance + 1;
        g_dev[c.dev].period = c.distance;
        psx_devices_mmio_sync();
        psx_advance_cycles(1);
        EXPECT_EQ(psx_cycles_next_service_cycle() - psx_cycle_count, c.expected_ahead) << c.what;
        EXPECT_EQ(g_psx_cycle_fast_limit, psx_cycles_next_service_cycle() - 1) << c.what;
    }
}

TEST_F(CyclesTest, IdleDevicesAreServicedEvery16384Cycles) {
    settle();
    std::vector<u64> serviced_at;
    for (int i = 0; i < 3 * 16384 + 10; ++i) {
        size_t before = g_steps.size();
        psx_advance_cycles(1);
        if (g_steps.size() != before) serviced_at.push_back(psx_cycle_count);
    }
    ASSERT_EQ(serviced_at.size(), 3u);
    EXPECT_EQ(serviced_at[1] - serviced_at[0], 16384u);
    EXPECT_EQ(serviced_at[2] - serviced_at[1], 16384u);
    // Nothing reaches the devices between service points: each service stepped
    // them by the whole span in one go.
    for (const Step &s : g_steps) EXPECT_EQ(s.n, 16384u);
}

TEST_F(CyclesTest, AnEventInsideALargeAdvanceLandsOnItsExactCycle) {
    struct Case {
        const char *what;
        Dev dev;
        u32 first, period, advance;
        std::vector<u32> spans;        // how the devices were walked
        std::vector<u64> fired_after;  // event cycles relative to the start
    } const cases[] = {
        {"one timer event", TIMERS, 1000, NONE, 5000, {999, 1, 4000}, {1000}},
        {"periodic serial-port events", SIO, 300, 300, 1000, {299, 1, 299, 1, 299, 1, 100}, {300, 600, 900}},
        {"event on the last cycle", CDROM, 500, NONE, 500, {499, 1}, {500}},
        {"event on the first cycle", DMA, 1, NONE, 10, {1, 9}, {1}},
        {"event just past the advance", IRQ, 501, NONE, 500, {500}, {}},
    };
    for (const Case &c : cases) {
        SetUp();
        settle();
        u64 start = psx_cycle_count;
        g_dev[c.dev].next = c.first;
        g_dev[c.dev].period = c.period;
        psx_devices_mmio_sync();  // as when a register access scheduled the event
        psx_advance_cycles(c.advance);
        EXPECT_EQ(sio_spans(), c.spans) << c.what;
        std::vector<u64> rel;
        for (u64 at : g_dev[c.dev].fired_at) rel.push_back(at - start);
        EXPECT_EQ(rel, c.fired_after) << c.what;
        EXPECT_FALSE(g_dev[c.dev].overshot) << c.what;
        EXPECT_EQ(psx_cycle_count, start + c.advance) << c.what;
        EXPECT_EQ(psx_cycles_devices_synced_cycle(), psx_cycle_count) << c.what;
    }
}

TEST_F(CyclesTest, EveryStepVisitsTheDevicesInOrderThenFiresDueEvents) {
    settle();
    g_dev[TIMERS].next = 10;
    psx_devices_mmio_sync();
    int serviced_before = g_events_serviced;
    psx_advance_cycles(20);
    std::vector<std::string> order;
    for (const Step &s : g_steps) order.push_back(k_dev_names[s.dev]);
    const std::vector<std::string> one = {"sio", "cdrom", "dma", "timers", "irq"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());  // 9, 1, 10
    EXPECT_EQ(order, expected);
    // Once before the walk, then once after each of the three steps.
    EXPECT_EQ(g_events_serviced - serviced_before, 4);
}

// A machine without a serial port or CD-ROM (nothing registered for them):
// the others are walked as before, and the absent ones' events never count.
TEST_F(CyclesTest, AnAbsentDeviceIsNeitherSteppedNorAsked) {
    psx_cycles_register_device(PSX_STEP_SIO, nullptr);
    psx_cycles_register_device(PSX_STEP_CDROM, nullptr);
    g_dev[SIO].next = g_dev[CDROM].next = 5;  // would land inside the advance
    settle();
    g_dev[TIMERS].next = 10;
    psx_devices_mmio_sync();
    psx_advance_cycles(20);
    std::vector<std::string> order;
    std::vector<u32> timer_spans;
    for (const Step &s : g_steps) {
        order.push_back(k_dev_names[s.dev]);
        if (s.dev == TIMERS) timer_spans.push_back(s.n);
    }
    const std::vector<std::string> one = {"dma", "timers", "irq"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(order, expected);
    EXPECT_EQ(timer_spans, (std::vector<u32>{9, 1, 10}));
    EXPECT_EQ(g_asked[SIO], 0);
    EXPECT_EQ(g_asked[CDROM], 0);
}

TEST_F(CyclesTest, AdvancesBelowTheServicePointOnlyCount) {
    settle();
    g_dev[CDROM].next = 1000;
    psx_devices_mmio_sync();
    psx_advance_cycles(1);
    g_steps.clear();
    for (int i = 0; i < 998; ++i) psx_advance_cycles(1);
    EXPECT_TRUE(g_steps.empty());
    psx_advance_cycles(1);  // reaches the CD-ROM's event
    EXPECT_EQ(g_dev[CDROM].fired_at.size(), 1u);
    EXPECT_FALSE(g_dev[CDROM].overshot);
}

TEST_F(CyclesTest, InlineChargeStaysBelowTheFastLimit) {
    settle();
    u64 limit = g_psx_cycle_fast_limit;
    while (psx_cycle_count < limit) psx_charge_cycles(1);
    EXPECT_TRUE(g_steps.empty());
    psx_charge_cycles(1);  // the service point itself goes through the service
    EXPECT_FALSE(g_steps.empty());
}

TEST_F(CyclesTest, ZeroCyclesDoNothing) {
    psx_devices_mmio_sync();  // next service due at once
    u64 before = psx_cycle_count;
    psx_advance_cycles(0);
    EXPECT_EQ(psx_cycle_count, before);
    EXPECT_TRUE(g_steps.empty());
}

// A device that charges time while it is stepped only moves the counter.
TEST_F(CyclesTest, ReentrantAdvanceDuringServiceOnlyCounts) {
    static const PsxStepDevice reentrant = [] {
        PsxStepDevice dma = k_fake_devices[PSX_STEP_DMA];
        dma.advance = [](u32 n) {
            step(DMA, n);
            psx_advance_cycles(5);
            psx_devices_mmio_sync();
        };
        return dma;
    }();
    settle();
    psx_cycles_register_device(PSX_STEP_DMA, &reentrant);
    psx_devices_mmio_sync();
    u64 start = psx_cycle_count;
    psx_advance_cycles(100);
    EXPECT_EQ(sio_spans(), std::vector<u32>{100});
    EXPECT_EQ(psx_cycle_count, start + 105);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), start + 100);
    psx_cycles_register_device(PSX_STEP_DMA, &k_fake_devices[PSX_STEP_DMA]);
    g_steps.clear();
    psx_devices_mmio_sync();  // the cycles charged meanwhile reach the devices later
    EXPECT_EQ(sio_spans(), std::vector<u32>{5});
}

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

TEST_F(CyclesTest, IoAccessSyncsTheDevicesItDependsOn) {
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
TEST_F(CyclesTest, ServicesAskAgainOnlyTheDevicesAnAccessCanMove) {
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
TEST_F(CyclesTest, EventOnlyReadSyncsOnceAnEventIsDue) {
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

TEST_F(CyclesTest, ResyncAfterRestoreTakesTheRestoredCountAsSynced) {
    settle();
    psx_cycle_count = 5000000;
    psx_cycles_resync_after_restore();
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 5000000u);
    EXPECT_EQ(g_psx_cycle_fast_limit, 0u);
    psx_advance_cycles(3);
    EXPECT_EQ(sio_spans(), std::vector<u32>{3});
}

// ---- conservative mode ----------------------------------------------------------------------

TEST_F(CyclesTest, ConservativeModeOnlyForAValueStartingWithOne) {
    struct Case {
        const char *value;
        bool conservative;
    } const cases[] = {{"1", true}, {"1yes", true}, {"true", false}, {"0", false}, {"", false}, {nullptr, false}};
    for (const Case &c : cases) {
        SetUp();
        if (c.value) setenv("PSX_EVENT_STEP_CONSERVATIVE", c.value, 1);
        psx_event_step_conservative_env_init();
        settle();
        psx_advance_cycles(5);
        std::vector<u32> expected = c.conservative ? std::vector<u32>{1, 1, 1, 1, 1} : std::vector<u32>{};
        EXPECT_EQ(sio_spans(), expected) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(psx_cycles_devices_synced_cycle() == psx_cycle_count, c.conservative) << (c.value ? c.value : "(unset)");
        g_event_step_conservative = 0;
    }
}

TEST_F(CyclesTest, ConservativeModeTakesTheVblankDistanceInOneStep) {
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
    psx_event_step_conservative_env_init();
    g_dev[IRQ].next = 4;
    u64 start = psx_cycle_count;
    psx_advance_cycles(10);
    // 1, then the remaining 3 to the vblank at once, then one at a time.
    EXPECT_EQ(sio_spans(), (std::vector<u32>{1, 3, 1, 1, 1, 1, 1, 1}));
    ASSERT_EQ(g_dev[IRQ].fired_at.size(), 1u);
    EXPECT_EQ(g_dev[IRQ].fired_at[0] - start, 4u);
    EXPECT_EQ(psx_cycle_count, start + 10);
}

// ---- lockstep replay --------------------------------------------------------------------------

TEST_F(CyclesTest, LockstepReplayFreezesTheClockUnlessACycleReplayRuns) {
    settle();
    u64 live = psx_cycle_count;
    EXPECT_EQ(psx_cycle_replay_begin(100), 0) << "only during a lockstep replay";
    g_ls_replay_active = 1;
    psx_advance_cycles(50);
    EXPECT_EQ(psx_cycle_count, live);

    ASSERT_EQ(psx_cycle_replay_begin(100), 1);
    EXPECT_EQ(psx_cycle_replay_begin(200), 0) << "one replay at a time";
    EXPECT_EQ(psx_cycle_count, 100u);
    psx_advance_cycles(70000);  // counts, but never services
    EXPECT_EQ(psx_cycle_count, 70100u);
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_cycle_replay_end(), 70100u);
    EXPECT_EQ(psx_cycle_count, live);
    EXPECT_EQ(psx_cycle_replay_end(), live) << "a second end only reports";
}

// ---- idle-loop skip ----------------------------------------------------------------------------

struct IdleRun {
    u64 skipped_cycles;
    u32 counter_after;
};

// Runs a polling loop of `iterations` at `quantum` cycles each; with
// counts_down, r5 counts down by one per iteration from `counter`.
IdleRun run_idle_loop(CPUState &ctx, int iterations, u32 quantum, bool counts_down, u32 counter) {
    ctx.gpr[5] = counter;
    ctx.gpr[4] = 0x1234;
    u64 clock_before = psx_cycle_count;
    psx_idle_note_check(&ctx, 0x80012340);
    for (int i = 0; i < iterations; ++i) {
        psx_advance_cycles(quantum);
        if (counts_down) ctx.gpr[5]--;
        psx_idle_note_check(&ctx, 0x80012340);
    }
    u64 plain = (u64)iterations * quantum;
    return {psx_cycle_count - clock_before - plain, ctx.gpr[5]};
}

TEST_F(CyclesTest, IdleSkipJumpsAPollingLoopToTheNextDeliverableEvent) {
    struct Case {
        const char *what;
        u32 event;
        u32 quantum;
        bool counts_down;
        u32 counter;
        u64 skipped;
        u32 counter_after;
    } const cases[] = {
        {"loop without a counter", 1000, 10, false, 0, 1000, 0},
        {"rounded up to whole iterations", 1005, 10, false, 0, 1010, 0},
        {"counter limits the skip and stays at 1", 100000, 10, true, 20, 15 * 10, 1},
        {"counter far from 1", 1000, 10, true, 5000, 1000, 5000 - 4 - 100},
        {"counter already at 1 is left alone", 1000, 10, true, 5, 0, 1},
        {"skip of exactly 1,200,000", 1200000, 10, false, 0, 1200000, 0},
        {"skip above 1,200,000 is refused", 1200001, 10, false, 0, 0, 0},
        {"event within one iteration", 10, 10, false, 0, 0, 0},
        {"quantum above 32,768 never qualifies", 1000000, 32769, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        setenv("PSX_IDLE_SKIP", "1", 1);
        CPUState ctx{};
        g_deliverable_dma = c.event;
        IdleRun r = run_idle_loop(ctx, 4, c.quantum, c.counts_down, c.counter);  // skips at the 4th
        EXPECT_EQ(r.skipped_cycles, c.skipped) << c.what;
        if (c.counts_down) {
            EXPECT_EQ(r.counter_after, c.counter_after) << c.what;
        }
        EXPECT_EQ(g_idle_skip_count, c.skipped ? 1u : 0u) << c.what;
        EXPECT_EQ(g_idle_skip_cycles, c.skipped) << c.what;
        if (c.skipped) {
            EXPECT_EQ(g_idle_skip_last_quantum, c.quantum) << c.what;
        }
    }
}

TEST_F(CyclesTest, IdleSkipNeedsAQuietLoop) {
    struct Case {
        const char *what;
        const char *env;
        void (*disturb)(CPUState &ctx, int iteration);
    } const cases[] = {
        {"off by default", nullptr, nullptr},
        {"switch must start with 1", "yes", nullptr},
        {"a store each iteration", "1", [](CPUState &, int) { g_guest_store_count++; }},
        {"an I/O access each iteration", "1", [](CPUState &, int) { g_mmio_access_count++; }},
        {"two registers change", "1", [](CPUState &ctx, int) { ctx.gpr[6]--, ctx.gpr[7]--; }},
        {"a register counts up", "1", [](CPUState &ctx, int) { ctx.gpr[6]++; }},
        {"hi changes", "1", [](CPUState &ctx, int) { ctx.hi++; }},
        {"detection suppressed", "1", [](CPUState &, int) { g_idle_note_suppress = 1; }},
        {"call bail pending", "1", [](CPUState &, int) { g_psx_call_bail = 1; }},
        {"lockstep record mode", "1", [](CPUState &, int) { g_ls_mode = PSX_LS_RECORD; }},
        {"quantum changes", "1", [](CPUState &, int i) { psx_advance_cycles(i & 1); }},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.env) setenv("PSX_IDLE_SKIP", c.env, 1);
        CPUState ctx{};
        g_deliverable_dma = 1000;
        psx_idle_note_check(&ctx, 0x80012340);
        for (int i = 0; i < 10; ++i) {
            psx_advance_cycles(10);
            if (c.disturb) c.disturb(ctx, i);
            psx_idle_note_check(&ctx, 0x80012340);
        }
        EXPECT_EQ(g_idle_skip_count, 0u) << c.what;
        g_idle_note_suppress = 0;
        g_psx_call_bail = 0;
        g_ls_mode = 0;
    }
}

}  // namespace
