// A disc image for the benchmarks: one CUE sheet with one MODE2/2352 track of raw
// sectors, in the system's temporary directory, removed when the program exits.
// One image per program: the first call writes it, later calls return it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_types.h"

struct BenchDisc {
    std::filesystem::path dir;
    std::string bin;
    std::string cue;

    BenchDisc() = default;
    BenchDisc(const BenchDisc &) = delete;
    ~BenchDisc() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// fill(lba, sector) writes the 2,352 bytes of each sector.
inline const BenchDisc &bench_disc(const char *tag, u32 sectors, void (*fill)(u32 lba, u8 *sector)) {
    static BenchDisc d;
    if (!d.dir.empty()) return d;
    d.dir = std::filesystem::temp_directory_path() / ("tolvane_bench_" + std::string(tag) + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(d.dir);
    d.bin = (d.dir / "disc.bin").string();
    d.cue = (d.dir / "disc.cue").string();
    std::vector<u8> sector(2352);
    std::ofstream bin(d.bin, std::ios::binary);
    for (u32 lba = 0; lba < sectors; lba++) {
        fill(lba, sector.data());
        bin.write(reinterpret_cast<const char *>(sector.data()), (std::streamsize)sector.size());
    }
    bin.close();
    std::ofstream(d.cue) << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return d;
}
