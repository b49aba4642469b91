// Interrupt controller: I_STAT/I_MASK, the line-raising call every device uses,
// the vblank timebase and the interrupt check points.
#pragma once

#include "core/psx_types.h"

enum : int {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
};

// Interrupt status and mask registers (bits 0-10). The memory map performs the
// guest's bus reads and writes of them.
extern "C" {
extern u32 i_stat;
extern u32 i_mask;
}

// Devices raise their lines here (value goes to the device trace).
void psx_irq_raise(int line, int value);
int psx_get_in_exception();

// Time interface for the cycle module: distance to the next vblank, stepping
// by n cycles, and firing the vblanks that have become due.
u32 interrupts_cycles_to_vblank();
void interrupts_advance_cycles(u32 n);
void interrupts_service_scheduled_events();
