// Instruction cache model. Inert until built.
#include "core/psx_icache.h"

void psx_icache_reset() {}
