// Stand-in for the translated BIOS and game units: the same tables, with no
// rows. The runtime then runs every guest address in its interpreter. Linking a
// real translated unit (the TOLVANE_GENERATED_DIR build option) replaces this file.
#include "generated/psx_generated.h"

extern "C" {

// A C++ array cannot be empty: each table holds one unused row and a count of 0.
const PsxBiosDispatchRow dispatch_table[1] = {{0, 0, nullptr}};
const u32 psx_bios_dispatch_count = 0;
const PsxGameDispatchRow k_psx_game_dispatch[1] = {{0, 0, 0, 0, nullptr}};
const u32 psx_game_dispatch_count = 0;
const PsxGameCodeRange k_psx_game_code_ranges[1] = {{0, 0}};
const u32 psx_game_code_range_count = 0;
const PsxKernelBodyRow psx_bios_kernel_bodies[1] = {{0, 0, 0}};
const u32 psx_bios_kernel_body_count = 0;

int g_psx_cps_mode = 0;

}  // extern "C"

namespace {
struct CpsModeInit {
    CpsModeInit() { g_psx_cps_mode = 1; }
} s_cps_mode_init;
}  // namespace
