// Fake devices for the guest clock's tests: each device the service steps is
// replaced by one whose next event is programmable and which records its
// steps, and a fixture that registers them over the machine the test starts
// from and puts the machine's own back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/exec_state.h"
#include "core/psx_cycles.h"

constexpr u32 NONE = 0xFFFFFFFFu;

enum Dev { SIO, CDROM, DMA, TIMERS, IRQ, DEV_COUNT };
inline const char *const k_dev_names[DEV_COUNT] = {"sio", "cdrom", "dma", "timers", "irq"};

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

inline FakeDevice g_dev[DEV_COUNT];
inline int g_asked[DEV_COUNT];  // how often the service asked each device for its next event
inline std::vector<Step> g_steps;
inline int g_events_serviced = 0;
inline u32 g_deliverable_dma = NONE;  // what the idle skip's DMA query answers

inline void step(Dev d, u32 n) {
    g_steps.push_back({d, n, psx_cycle_count});
    g_dev[d].advance(n);
}

inline u32 ask(Dev d) {
    g_asked[d]++;
    return g_dev[d].next;
}

// The fakes, registered in place of every device the service steps.
inline const PsxStepDevice k_fake_devices[PSX_STEP_KINDS] = {
    {[](u32 n) { step(SIO, n); }, [] { return ask(SIO); }, [](u32) { return ask(SIO); }, nullptr},
    {[](u32 n) { step(CDROM, n); }, [] { return ask(CDROM); }, [](u32) { return ask(CDROM); }, nullptr},
    {[](u32 n) { step(DMA, n); }, [] { return ask(DMA); }, [](u32) { return g_deliverable_dma; }, nullptr},
    {[](u32 n) { step(TIMERS, n); }, [] { return ask(TIMERS); }, [](u32) { return ask(TIMERS); }, nullptr},
    {[](u32 n) { step(IRQ, n); }, [] { return ask(IRQ); }, [](u32) { return ask(IRQ); },
     [] { g_events_serviced++; }},
};

inline void register_devices(const PsxStepDevice *devs) {
    for (int k = 0; k < PSX_STEP_KINDS; ++k) psx_cycles_register_device((PsxStepKind)k, &devs[k]);
}

// The spans by which the serial port was stepped (every device is stepped by
// the same spans, so one device shows the walk).
inline std::vector<u32> sio_spans() {
    std::vector<u32> out;
    for (const Step &s : g_steps)
        if (s.dev == SIO) out.push_back(s.n);
    return out;
}

class CyclesFixture : public ::testing::Test {
protected:
    // The machine the test starts from, and what puts it back afterwards.
    virtual void reset_machine() = 0;
    virtual void restore_machine() = 0;

    // The machine's devices, put back once the test is over.
    PsxStepDevice saved_[PSX_STEP_KINDS];
    CyclesFixture() {
        for (int k = 0; k < PSX_STEP_KINDS; ++k) saved_[k] = psx_cycles_registered_device((PsxStepKind)k);
    }
    ~CyclesFixture() override { register_devices(saved_); }

    void SetUp() override {
        unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
        unsetenv("PSX_IDLE_SKIP");
        reset_machine();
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
        restore_machine();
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
