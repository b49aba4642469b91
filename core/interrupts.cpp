// Interrupt controller. Until exception delivery and the vblank timebase exist,
// raising a line only sets its I_STAT bit and no vblank is ever scheduled.
#include "core/interrupts.h"

u32 i_stat = 0;
u32 i_mask = 0;

void psx_irq_raise(int line, int) {
    if (line >= 0 && line <= 10) i_stat |= 1u << line;
}

int psx_get_in_exception() { return 0; }

u32 interrupts_cycles_to_vblank() { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(u32) {}
void interrupts_service_scheduled_events() {}
