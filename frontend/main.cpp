// Process entry point; everything else lives in the runtime library. A build
// with its guest programs tells the runtime the CRC-32 of the demo boot ROM it
// made, so that ROM loads as the project's own rather than as an unknown BIOS.
#include "frontend/tolvane_main.h"

#ifdef TOLVANE_HAVE_DEMO_ROM_CRC
#include "demo_rom_crc.h"
#include "frontend/bios_disc.h"
#endif

int main(int argc, char **argv) {
#ifdef TOLVANE_HAVE_DEMO_ROM_CRC
    bios_set_own_rom_crc32(TOLVANE_DEMO_ROM_CRC32);
#endif
    return tolvane_main(argc, argv);
}
