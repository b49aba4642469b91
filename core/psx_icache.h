// Instruction cache model (1,024 tags).
#pragma once

#include "core/psx_types.h"

void psx_icache_reset();
