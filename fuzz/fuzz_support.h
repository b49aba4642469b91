// Shared by the fuzz targets: a scratch directory of the process's own (on a RAM
// file system where there is one) for readers that take a path, and writing the
// input's bytes into it. Each target is one libFuzzer program; run them through
// scripts/fuzz.sh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Created on first use, removed with its contents at exit.
const std::string &fuzz_scratch_dir();
// Writes the bytes to dir/name (replacing what was there) and returns the path.
std::string fuzz_write(const std::string &name, const uint8_t *data, size_t size);
// The input split at its first NUL byte: the part before it and the part after.
// Without a NUL both parts are the whole input.
struct FuzzSplit {
    const uint8_t *first;
    size_t first_size;
    const uint8_t *second;
    size_t second_size;
};
FuzzSplit fuzz_split_at_nul(const uint8_t *data, size_t size);
