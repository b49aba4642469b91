// Save-state slots as the hotkeys use them: a save and a load of slot 3 at an
// interrupt check point, with the slot files in a scratch folder under the
// working directory (a real disk, so the file writes cost what they cost).
// BM_SlotSave's iteration time is what the emulation thread spends in the
// check point that serves the save (the devices brought up to the clock, the
// machine encoded, the image handed over); "write_ms" is the time until the
// file is in place, waited for outside the timed part; "first_save_ms" the
// emulation thread's time for the process's first save (its buffers and the
// writer are made when the slots are configured) and "max_save_ms" the
// longest of every save, the three before the timed ones included. BM_SlotLoad's is the
// check point that serves a load (the file read, checked and applied). The
// save's and the load's messages go to /dev/null while they run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/savestate.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "support/guest_fixture.h"

namespace {

constexpr u32 kSlot = 3;
constexpr u32 kResume = 0x80010040u;  // RAM: a place a guest can resume

void noop_resume(u32) {}

// The standard streams into /dev/null while it lives.
class Quiet {
public:
    Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
        out_ = dup(1);
        err_ = dup(2);
        if (null_ >= 0) {
            dup2(null_, 1);
            dup2(null_, 2);
        }
    }
    ~Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (out_ >= 0) dup2(out_, 1);
        if (err_ >= 0) dup2(err_, 2);
        for (int fd : {null_, out_, err_})
            if (fd >= 0) close(fd);
    }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

private:
    int null_ = -1, out_ = -1, err_ = -1;
};

// A machine with slots in a scratch folder; the folder's name, "" when none.
// Every device is started as the program starts it, after the slot module's
// reset (which forgets the devices' blocks), so an image holds what a
// player's does: VRAM read back from the renderer, sound RAM, every device's
// block.
std::string machine_with_slots(CPUState *ctx) {
    static char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "savestate_bench_XXXXXX");
    const char *dir = mkdtemp(tmpl);
    if (!dir) return "";
    savestate_reset_for_tests();
    test_machine_reset();
    dma_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    psx_cpu_state_init(ctx);
    savestate_configure(dir, memory_get_bios_checksum(), 0x80010000u);
    savestate_set_resume_handler(noop_resume);
    return dir;
}

void BM_SlotSave(benchmark::State &state) {
    CPUState ctx;
    const std::string dir = machine_with_slots(&ctx);
    if (dir.empty()) {
        state.SkipWithError("cannot make a scratch folder");
        return;
    }
    double write_s = 0, first_s = 0, max_s = 0;
    {
        Quiet quiet;
        // The first saves use each of the buffers a save rotates through once.
        for (int i = 0; i < 3; ++i) {
            savestate_request_save(kSlot);
            const auto t0 = std::chrono::steady_clock::now();
            savestate_poll(&ctx, kResume);
            const auto t1 = std::chrono::steady_clock::now();
            const double s = std::chrono::duration<double>(t1 - t0).count();
            if (i == 0) first_s = s;
            max_s = std::max(max_s, s);
            savestate_wait_writes();
        }
        for (auto _ : state) {
            savestate_request_save(kSlot);
            const auto t0 = std::chrono::steady_clock::now();
            savestate_poll(&ctx, kResume);
            const auto t1 = std::chrono::steady_clock::now();
            savestate_wait_writes();
            const auto t2 = std::chrono::steady_clock::now();
            const double s = std::chrono::duration<double>(t1 - t0).count();
            state.SetIterationTime(s);
            max_s = std::max(max_s, s);
            write_s += std::chrono::duration<double>(t2 - t0).count();
        }
    }
    state.counters["write_ms"] = write_s * 1000.0 / (double)state.iterations();
    state.counters["first_save_ms"] = first_s * 1000.0;
    state.counters["max_save_ms"] = max_s * 1000.0;
    savestate_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SlotSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SlotLoad(benchmark::State &state) {
    CPUState ctx;
    const std::string dir = machine_with_slots(&ctx);
    if (dir.empty()) {
        state.SkipWithError("cannot make a scratch folder");
        return;
    }
    {
        Quiet quiet;
        savestate_request_save(kSlot);
        savestate_poll(&ctx, kResume);
        savestate_wait_writes();
        for (auto _ : state) {
            savestate_request_load(kSlot);
            const auto t0 = std::chrono::steady_clock::now();
            savestate_poll(&ctx, kResume);
            const auto t1 = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        }
    }
    savestate_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SlotLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
