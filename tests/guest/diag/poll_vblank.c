/* A main loop that waits for each vblank by polling I_STAT, as a game without
 * an interrupt handler does: interrupts stay off, every read of I_STAT is one
 * I/O register read, and the vblank bit is acknowledged once seen.
 *   values[0] vblanks seen (FRAMES)
 *   values[1] I_STAT reads in all
 * Status: 0 pass; 1 a vblank did not come within the read budget. */
#include "guest.h"

#define I_STAT MMIO32(0x1F801070u)
#define I_MASK MMIO32(0x1F801074u)
#define FRAMES 4u
#define TRIES 2000000u

int main(void) {
    u32 frame, reads = 0;
    I_MASK = 0;
    I_STAT = 0; /* acknowledge whatever is pending */
    for (frame = 0; frame < FRAMES; frame++) {
        u32 tries = TRIES;
        while (!(I_STAT & 1u)) {
            reads++;
            if (!--tries) {
                guest_done(1);
                for (;;) {
                }
            }
        }
        reads++;
        I_STAT = ~1u;
    }
    guest_result(0, frame);
    guest_result(1, reads);
    guest_done(0);
    return 0;
}
