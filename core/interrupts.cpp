// Interrupt controller. Until exception delivery exists, raising a line only
// sets its I_STAT bit.
#include "core/interrupts.h"

u32 i_stat = 0;
u32 i_mask = 0;

void psx_irq_raise(int line) {
    if (line >= 0 && line <= 10) i_stat |= 1u << line;
}

int psx_get_in_exception() { return 0; }
