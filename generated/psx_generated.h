// Layout of the translated guest code's tables, as the outside translator emits
// them: a BIOS unit (dispatch_table, psx_bios_kernel_bodies) and the game units
// (k_psx_game_dispatch, k_psx_game_code_ranges). Each table comes with its row
// count; everything that reads a table takes its size from the count.
#pragma once

#include "core/dirty_ram.h"  // PsxGameCodeRange, PsxKernelBodyRow
#include "core/psx_types.h"

struct CPUState;

extern "C" {

// A translated guest function: func_XXXXXXXX(ctx). The result is unused.
typedef u64 (*GuestFunction)(CPUState *ctx);

// BIOS table row, sorted by key (a physical address), keys unique.
struct PsxBiosDispatchRow {
    u32 key;
    u32 zero;
    GuestFunction fn;
};

// Game table row, sorted by address (KSEG0 form), unique. resume_label is 0 for
// a function entry and equal to address for an interior resume label.
struct PsxGameDispatchRow {
    u32 address;
    u32 resume_label;
    u32 range_index;
    u32 range_count;
    GuestFunction fn;
};

extern const PsxBiosDispatchRow dispatch_table[];
extern const u32 psx_bios_dispatch_count;
extern const PsxGameDispatchRow k_psx_game_dispatch[];
extern const u32 psx_game_dispatch_count;
extern const PsxGameCodeRange k_psx_game_code_ranges[];
extern const u32 psx_game_code_range_count;
extern const PsxKernelBodyRow psx_bios_kernel_bodies[];
extern const u32 psx_bios_kernel_body_count;

// Set to 1 by a static constructor of each translated unit: the linked code uses
// the next-address convention.
extern int g_psx_cps_mode;

}  // extern "C"
