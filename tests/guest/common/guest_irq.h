/* Interrupts for C guest programs, the way a game's kernel takes them: the
 * exception vector at 0x80000080 jumps to a handler that acknowledges every
 * pending enabled line, counts it and returns with RFE. Main code sees the
 * counts change; lines left out of I_MASK are only flagged in I_STAT and can
 * be polled there.
 *
 * Link tests/guest/common/guest_irq.c with the program. */
#ifndef TOLVANE_GUEST_IRQ_H
#define TOLVANE_GUEST_IRQ_H

#include "guest.h"

#define I_STAT MMIO32(0x1F801070u)
#define I_MASK MMIO32(0x1F801074u)

#define IRQ_VBLANK 0
#define IRQ_CDROM 2
#define IRQ_DMA 3
#define IRQ_TIMER0 4
#define IRQ_TIMER1 5
#define IRQ_TIMER2 6
#define IRQ_SIO 7

/* Deliveries per interrupt line, counted by the handler. */
extern volatile u32 g_irq_counts[11];

/* Installs the vector, acknowledges everything, enables the lines in `mask`
 * and turns interrupts on. */
void guest_irq_start(u32 mask);

/* Waits for the vblank after the one counted as `seen`; the new count. */
static inline u32 guest_wait_vblank(u32 seen) {
    u32 now;
    while ((now = g_irq_counts[IRQ_VBLANK]) == seen) {
    }
    return now;
}

/* Waits until any of the given I_STAT bits is set; 0 after `tries` reads. */
static inline u32 guest_wait_istat(u32 bits, u32 tries) {
    while (tries--) {
        u32 v = I_STAT & bits;
        if (v) return v;
    }
    return 0;
}

/* Acknowledges I_STAT bits (a 0 bit written clears that bit). */
static inline void guest_clear_istat(u32 bits) { I_STAT = ~bits; }

#endif
