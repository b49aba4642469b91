// Active dispatch tables.
#include "exec/guest_tables.h"

// The values are positional, so they must follow PsxGuestTables' field order, each pointer before
// its count.
static PsxGuestTables linked_tables() {
    return PsxGuestTables{dispatch_table,          psx_bios_dispatch_count,   k_psx_game_dispatch,
                          psx_game_dispatch_count, k_psx_game_code_ranges,    psx_game_code_range_count,
                          psx_bios_kernel_bodies,  psx_bios_kernel_body_count};
}

PsxGuestTables g_psx_tables = linked_tables();

// Copies pointers and counts, not rows: the caller's arrays must outlive their use here.
void psx_tables_install(const PsxGuestTables &tables) { g_psx_tables = tables; }
void psx_tables_reset() { g_psx_tables = linked_tables(); }
