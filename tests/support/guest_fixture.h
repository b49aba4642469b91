// Test-side helpers for guest programs built by the cross toolchain: their
// paths, their bytes, and the mailbox through which they report.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

inline constexpr u32 GUEST_MAILBOX_PHYS = 0x1FFC00u;
inline constexpr u32 GUEST_MAILBOX_MAGIC = 0x53525654u;  // "TVRS"
inline constexpr u32 GUEST_MAILBOX_VALUES = 252;

struct GuestMailbox {
    u32 magic;
    u32 status;
    u32 count;
    u32 progress;
    u32 values[GUEST_MAILBOX_VALUES];
};

// Path of a built guest program: guest_program_path("hello", "rom").
std::string guest_program_path(const std::string &name, const std::string &ext);
std::vector<u8> read_binary_file(const std::string &path);

// The mailbox in guest RAM (a view into the memory map's RAM).
const GuestMailbox *guest_mailbox();
bool guest_finished();

// Resets the machine-core modules the tests touch to their start-of-process
// state and loads the given boot ROM image (or an all-zero one) as the BIOS.
void test_machine_reset(const std::vector<u8> *bios = nullptr);
// test_machine_reset with the software renderer on a fresh GPU and every DMA
// channel but 5 enabled in DPCR: the machine the timing tests drive by its
// registers.
void test_machine_reset_for_timing();

// Whether this build runs guest code without translated code: a four-instruction
// boot ROM (store the mailbox magic, jump to 0) is run through psx_scheduler_run
// in a child process. False, with the reason in *why, while the interpreter or
// the scheduler is not there yet. Decided once per test process.
bool guest_execution_available(std::string *why = nullptr);
