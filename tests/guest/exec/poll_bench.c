/* Status-polling guest loop for the polling benchmark: waits for a number of
 * vertical blanks as games do, acknowledging I_STAT's vblank bit and then
 * reading I_STAT and GPUSTAT until it is set again. The loop runs from KSEG0
 * RAM; interrupts stay masked, so only the status registers show the blank. */
#include "guest.h"

#define I_STAT (*(volatile u32 *)0x1F801070u)
#define GPUSTAT (*(volatile u32 *)0x1F801814u)
#define FRAMES 20

__attribute__((section(".ramtext"), noinline, long_call)) static u32 poll_loop(u32 frames, u32 *seen) {
    u32 spins = 0, g = 0;
    for (u32 f = 0; f < frames; ++f) {
        I_STAT = ~1u;
        while (!(I_STAT & 1)) {
            g ^= GPUSTAT;
            spins++;
        }
        (*seen)++;
    }
    return spins + (g & 1);
}

int main(void) {
    u32 seen = 0;
    u32 spins = poll_loop(FRAMES, &seen);
    guest_result(0, seen);
    guest_result(1, spins != 0);
    guest_done(0);
    /* A jump below 0x10000 ends the interpreter's run at once. */
    ((void (*)(void))0x80000000u)();
    return 0;
}
