// Diagnostic watch for RAM stores of one armed byte value (memory-card data).
#pragma once

#include "core/psx_types.h"

void card_data_writes_check(u32 offset, u32 value, int width);
