// Memory-card data-write watch. Inert until built (never armed).
#include "devices/card_data_writes.h"

void card_data_writes_check(u32, u32, int) {}
