// Sequential sector reads from a CUE/BIN through the disc reader's handle, against
// plain reads of the same file. The image (64 MiB of raw sectors, in the system's
// temporary directory, removed at exit) is read once before timing, so every
// variant reads from the page cache. Compare the bytes/s columns:
//   IsoRead/ReadSector     2,048 user bytes per sector (the drive's data path)
//   IsoRead/ReadRawSector  2,352 bytes per sector (CD-DA and XA paths)
//   PlainPreadSector       one pread of 2,048 bytes per sector at the same offsets
//   PlainFileRead          the whole BIN read front to back in 1 MiB pieces
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "bench_disc.h"
#include "devices/iso_reader_c.h"

namespace {

constexpr u32 k_sectors = 64 * 1024 * 1024 / 2352;

// Sector lba: byte i is lba + i.
const BenchDisc &disc() {
    return bench_disc("iso", k_sectors, [](u32 lba, u8 *sector) {
        for (u32 i = 0; i < 2352; i++) sector[i] = (u8)(lba + i);
    });
}

// Brings the whole file into the page cache before a timed loop.
void warm(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
}

// One sector per iteration through the handle, wrapping at the end of the disc.
void BM_IsoRead(benchmark::State &state, bool raw) {
    const BenchDisc &d = disc();
    warm(d.bin);
    IsoHandle *h = iso_open(d.cue.c_str());
    if (!h) {
        state.SkipWithError("cannot open the bench disc");
        return;
    }
    u8 buf[2352];
    const int size = raw ? 2352 : 2048;
    u32 lba = 0;
    for (auto _ : state) {
        if (raw) iso_read_raw_sector(h, lba, buf, size);
        else iso_read_sector(h, lba, buf);
        benchmark::DoNotOptimize(buf);
        if (++lba == k_sectors) lba = 0;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * size);
    iso_close(h);
}
BENCHMARK_CAPTURE(BM_IsoRead, ReadSector, false);
BENCHMARK_CAPTURE(BM_IsoRead, ReadRawSector, true);

void BM_PlainPreadSector(benchmark::State &state) {
    const BenchDisc &d = disc();
    warm(d.bin);
    int fd = open(d.bin.c_str(), O_RDONLY);
    u8 buf[2048];
    u32 lba = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pread(fd, buf, sizeof buf, (off_t)lba * 2352 + 24));
        if (++lba == k_sectors) lba = 0;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 2048);
    close(fd);
}
BENCHMARK(BM_PlainPreadSector);

void BM_PlainFileRead(benchmark::State &state) {
    const BenchDisc &d = disc();
    warm(d.bin);
    int fd = open(d.bin.c_str(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    int64_t bytes = 0;
    for (auto _ : state) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) {
            lseek(fd, 0, SEEK_SET);
            continue;
        }
        bytes += n;
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(bytes);
    close(fd);
}
BENCHMARK(BM_PlainFileRead);

}  // namespace
