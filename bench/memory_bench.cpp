// Accessor throughput of the memory map: RAM, scratchpad and I/O reads and writes,
// against a plain array read over the same offsets. The RamReadVsPlain case reports
// the ratio of the two in one run (counter "ratio").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"

namespace {

constexpr u32 kOffsets = 4096;

// Word-aligned offsets spread over RAM, the same for every benchmark.
const std::vector<u32> &offsets() {
    static std::vector<u32> v = [] {
        std::vector<u32> o(kOffsets);
        u32 x = 12345;
        for (u32 &e : o) {
            x = x * 1664525u + 1013904223u;
            e = (x >> 8) & 0x1FFFFC;
        }
        return o;
    }();
    return v;
}

CPUState &ctx() {
    static CPUState c = [] {
        CPUState s;
        psx_cpu_state_init(&s);
        return s;
    }();
    return c;
}

// A read through a pointer the compiler cannot see through, like the context slot.
u32 (*volatile g_read_word)(u32) = psx_read_word;

void BM_PlainArrayRead(benchmark::State &state) {
    static std::vector<u8> ram(PSX_RAM_SIZE, 1);
    const u8 *base = ram.data();
    const auto &off = offsets();
    u32 i = 0;
    for (auto _ : state) {
        u32 v;
        std::memcpy(&v, base + off[i++ & (kOffsets - 1)], 4);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PlainArrayRead);

void BM_RamReadWord(benchmark::State &state) {
    auto read = ctx().read_word;
    const auto &off = offsets();
    u32 i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(read(0x80000000u | off[i++ & (kOffsets - 1)]));
}
BENCHMARK(BM_RamReadWord);

// The floor of any out-of-line accessor: a call through a pointer to a function
// that only reads the array.
std::vector<u8> g_floor_ram(PSX_RAM_SIZE, 1);
__attribute__((noinline)) u32 floor_read(u32 addr) {
    u32 v;
    std::memcpy(&v, g_floor_ram.data() + (addr & 0x1FFFFC), 4);
    return v;
}
u32 (*volatile g_floor_read)(u32) = floor_read;

void BM_CallFloorRead(benchmark::State &state) {
    auto read = g_floor_read;
    const auto &off = offsets();
    u32 i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(read(0x80000000u | off[i++ & (kOffsets - 1)]));
}
BENCHMARK(BM_CallFloorRead);

void BM_RamReadVsPlain(benchmark::State &state) {
    static std::vector<u8> ram(PSX_RAM_SIZE, 1);
    const auto &off = offsets();
    const u32 n = 1u << 22;
    double plain_ns = 0, accessor_ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (u32 i = 0; i < n; ++i) {
            u32 v;
            std::memcpy(&v, ram.data() + off[i & (kOffsets - 1)], 4);
            benchmark::DoNotOptimize(v);
        }
        auto t1 = std::chrono::steady_clock::now();
        auto read = g_read_word;
        for (u32 i = 0; i < n; ++i) benchmark::DoNotOptimize(read(0x80000000u | off[i & (kOffsets - 1)]));
        auto t2 = std::chrono::steady_clock::now();
        plain_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
        accessor_ns += std::chrono::duration<double, std::nano>(t2 - t1).count() / n;
    }
    state.counters["plain_ns"] = plain_ns / (double)state.iterations();
    state.counters["accessor_ns"] = accessor_ns / (double)state.iterations();
    state.counters["ratio"] = accessor_ns / plain_ns;
}
BENCHMARK(BM_RamReadVsPlain)->Iterations(5);

// The same comparison with each read's address taken from the previous value (a
// dependent chain, as when a guest load feeds the next address).
void BM_RamReadChainVsPlain(benchmark::State &state) {
    static std::vector<u8> plain(PSX_RAM_SIZE);
    u8 *ram = memory_get_ram_ptr();
    const auto &off = offsets();
    for (u32 i = 0; i < kOffsets; ++i) {  // a cycle through all offsets
        u32 next = off[(i + 1) & (kOffsets - 1)];
        std::memcpy(ram + off[i], &next, 4);
        std::memcpy(plain.data() + off[i], &next, 4);
    }
    const u32 n = 1u << 22;
    double plain_ns = 0, accessor_ns = 0;
    for (auto _ : state) {
        u32 a = off[0];
        auto t0 = std::chrono::steady_clock::now();
        for (u32 i = 0; i < n; ++i) std::memcpy(&a, plain.data() + a, 4);
        benchmark::DoNotOptimize(a);
        auto t1 = std::chrono::steady_clock::now();
        auto read = g_read_word;
        a = off[0];
        for (u32 i = 0; i < n; ++i) a = read(0x80000000u | a);
        benchmark::DoNotOptimize(a);
        auto t2 = std::chrono::steady_clock::now();
        plain_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
        accessor_ns += std::chrono::duration<double, std::nano>(t2 - t1).count() / n;
    }
    state.counters["plain_ns"] = plain_ns / (double)state.iterations();
    state.counters["accessor_ns"] = accessor_ns / (double)state.iterations();
    state.counters["ratio"] = accessor_ns / plain_ns;
}
BENCHMARK(BM_RamReadChainVsPlain)->Iterations(5);

void BM_RamWriteWord(benchmark::State &state) {
    auto write = ctx().write_word;
    const auto &off = offsets();
    u32 i = 0;
    for (auto _ : state) {
        write(0x80000000u | (off[i & (kOffsets - 1)] | 0x10000), i);
        ++i;
    }
}
BENCHMARK(BM_RamWriteWord);

void BM_ScratchpadReadWord(benchmark::State &state) {
    auto read = ctx().read_word;
    u32 i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(read(0x1F800000u | ((i++ * 4) & 0x3FC)));
}
BENCHMARK(BM_ScratchpadReadWord);

void BM_ScratchpadWriteWord(benchmark::State &state) {
    auto write = ctx().write_word;
    u32 i = 0;
    for (auto _ : state) {
        write(0x1F800000u | ((i * 4) & 0x3FC), i);
        ++i;
    }
}
BENCHMARK(BM_ScratchpadWriteWord);

void BM_IoReadWord(benchmark::State &state) {
    auto read = ctx().read_word;
    for (auto _ : state) benchmark::DoNotOptimize(read(0x1F801074));  // I_MASK
}
BENCHMARK(BM_IoReadWord);

void BM_IoWriteWord(benchmark::State &state) {
    auto write = ctx().write_word;
    for (auto _ : state) write(0x1F801074, 0x0D);
}
BENCHMARK(BM_IoWriteWord);

}  // namespace
