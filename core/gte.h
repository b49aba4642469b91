// Geometry transformation engine (COP2).
#pragma once

#include "core/psx_types.h"

// Called by every guest store: forgets a remembered precise vertex stored there.
void gte_precision_invalidate_word(u32 address);
