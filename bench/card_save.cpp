// A game saving one memory-card block: 64 sector writes over the serial port, each
// byte written, shifted, acknowledged and read back as the BIOS does, with the
// card file in a scratch folder under the working directory (a real disk, so the
// file writes cost what they cost). Counter "emu_time_per_sector": the time the
// calling (emulation) thread spends per saved sector, file writes it waits for
// included. The writer's last image is waited for after the timed loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/sio.h"

namespace {

constexpr u32 kData = 0x1F801040u, kStat = 0x1F801044u, kCtrl = 0x1F80104Au;

// One byte as the BIOS exchanges it: write, wait for the exchange and its
// acknowledge, read the answer, acknowledge the interrupt.
u8 exchange(u8 tx) {
    sio_write(kData, tx);
    sio_advance(1088 + 170);
    const u8 rx = (u8)sio_read(kData);
    (void)sio_read(kStat);
    sio_write(kCtrl, (u16)sio_peek_ctrl() | 0x10);
    i_stat = 0;
    return rx;
}

void write_sector(u16 sector, u8 fill) {
    u8 sum = (u8)(sector >> 8) ^ (u8)sector;
    sio_write(kCtrl, 0x1003);
    for (u8 b : {0x81, 0x57, 0x00, 0x00, (int)(sector >> 8), (int)(sector & 0xFF)}) exchange((u8)b);
    for (int i = 0; i < 128; i++) {
        const u8 d = (u8)(fill + i);
        sum ^= d;
        exchange(d);
    }
    exchange(sum);
    for (int i = 0; i < 3; i++) exchange(0x00);
    sio_write(kCtrl, 0);
}

void BM_CardSaveBlock(benchmark::State &state) {
    char tmpl[] = "card_save_bench_XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) {
        state.SkipWithError("cannot make a scratch folder");
        return;
    }
    memcard_init_slots(dir, nullptr);
    sio_init();
    u8 fill = 0;
    for (auto _ : state) {
        for (u16 s = 0; s < 64; s++) write_sector((u16)(64 + s), fill);
        fill++;
    }
    state.counters["emu_time_per_sector"] =
        benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    memcard_flush_all();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_CardSaveBlock)->Unit(benchmark::kMillisecond);

}  // namespace
