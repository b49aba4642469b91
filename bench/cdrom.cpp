// The CD-ROM read stream at double speed with a guest that waits for each sector:
// one benchmark iteration is one data sector, taken the way a loader takes it
// (wait for interrupt line 2, acknowledge INT1, set the data request, move the
// 512 words as DMA channel 3 does, clear I_STAT). Guest time runs through
// psx_advance_cycles; the guest's wait loop polls I_STAT through the memory map
// every `poll` cycles (the argument): 64 is a tight polling loop, 16,384 a guest
// that idles between service points. The disc (a 4,096-sector CUE/BIN in the
// system's temporary directory, removed at exit) is read through the disc reader.
// Columns:
//   sectors_per_s        data sectors delivered per host second
//   x_console            that rate over the console's 150 sectors per second at
//                        2x (a plain ratio; the library prints it with "/s")
//   guest_sectors_per_s  sectors per guest second, a check on the pacing (just
//                        under 150: each pass over the disc restarts the read)
#include <benchmark/benchmark.h>

#include "bench_disc.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"

namespace {

constexpr u32 k_sectors = 4096;
constexpr u32 I_STAT_ADDR = 0x1F801070;
constexpr u32 CD0 = 0x1F801800, CD1 = 0x1F801801, CD2 = 0x1F801802, CD3 = 0x1F801803;
constexpr double CONSOLE_SECTORS_PER_S_2X = 150.0;

// Mode 2 Form 1 data sectors: header mode byte 2, data submode, patterned user data.
const BenchDisc &disc() {
    return bench_disc("cdrom", k_sectors, [](u32 lba, u8 *sector) {
        for (u32 i = 0; i < 2352; i++) sector[i] = (u8)(lba * 3 + i);
        sector[15] = 2;
        for (int copy = 0; copy < 2; copy++) {
            u8 *sub = sector + 16 + 4 * copy;
            sub[0] = 0;     // file
            sub[1] = 0;     // channel
            sub[2] = 0x08;  // submode: data
            sub[3] = 0;     // coding
        }
    });
}

void command(u8 cmd, std::initializer_list<u8> params = {}) {
    psx_write_byte(CD0, 0);
    for (u8 p : params) psx_write_byte(CD2, p);
    psx_write_byte(CD1, cmd);
}

// The guest's wait: charge `poll` cycles, read I_STAT, until line 2 is up.
void wait_for_cdrom(u32 poll) {
    while (!(psx_read_word(I_STAT_ADDR) & (1u << PSX_IRQ_CDROM))) psx_advance_cycles(poll);
}

// Acknowledges the interrupt; returns its type.
u8 acknowledge() {
    psx_write_byte(CD0, 1);
    const u8 type = psx_read_byte(CD3) & 7;
    psx_write_byte(CD3, 0x1F);
    psx_write_word(I_STAT_ADDR, ~(1u << PSX_IRQ_CDROM));
    return type;
}

// SetLoc 00:02:00 and ReadN; waits out ReadN's first response.
void start_stream(u32 poll) {
    command(0x02, {0x00, 0x02, 0x00});
    wait_for_cdrom(poll);
    acknowledge();
    command(0x06);
    wait_for_cdrom(poll);
    acknowledge();
}

void CdromStream2x(benchmark::State &state) {
    const u32 poll = (u32)state.range(0);
    const BenchDisc &d = disc();
    memory_reset_for_tests();
    psx_cycles_reset_for_tests();
    i_stat = 0;
    cdrom_init(d.cue.c_str());
    command(0x0E, {0x80});
    wait_for_cdrom(poll);
    acknowledge();
    start_stream(poll);

    u32 in_run = 0;
    u64 checksum = 0;
    const u64 cycles_before = psx_cycle_count;
    for (auto _ : state) {
        for (;;) {
            wait_for_cdrom(poll);
            if (acknowledge() == 1) break;
        }
        psx_write_byte(CD0, 0);
        psx_write_byte(CD3, 0x80);
        const int words = cdrom_dma_sector_word_count();
        for (int i = 0; i < words && cdrom_dma_ready(); i++) checksum += cdrom_dma_read();
        if (++in_run == k_sectors - 16) {
            start_stream(poll);
            in_run = 0;
        }
    }
    benchmark::DoNotOptimize(checksum);
    const double guest_seconds = (double)(psx_cycle_count - cycles_before) / PSX_CPU_HZ;
    state.counters["sectors_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter((double)state.iterations() / CONSOLE_SECTORS_PER_S_2X,
                                                     benchmark::Counter::kIsRate);
    state.counters["guest_sectors_per_s"] =
        guest_seconds > 0 ? (double)state.iterations() / guest_seconds : 0.0;
}
BENCHMARK(CdromStream2x)->Arg(64)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
