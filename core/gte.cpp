// Geometry transformation engine. Inert until built.
#include "core/gte.h"

void gte_precision_invalidate_word(u32) {}
