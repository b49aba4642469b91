// The dispatch tables the runtime consults: by default the linked translated
// unit's (or the empty stand-in's); tests install tables of hand-written
// functions that follow the translated-function contract.
#pragma once

#include "generated/psx_generated.h"

struct PsxGuestTables {
    const PsxBiosDispatchRow *bios;
    u32 bios_count;
    const PsxGameDispatchRow *game;
    u32 game_count;
    const PsxGameCodeRange *ranges;
    u32 range_count;
    const PsxKernelBodyRow *kernel;
    u32 kernel_count;
};

// The active tables (never null; counts may be 0).
extern PsxGuestTables g_psx_tables;

// Install other tables (test seam) or go back to the linked ones.
void psx_tables_install(const PsxGuestTables &tables);
void psx_tables_reset();
