/* Shared by the program-level fixtures: the guest's own registers and how a
 * fixture ends its run.
 *
 * A fixture ends by returning from its top-level dispatch: it jumps to address 0
 * with the stack pointer 64 bytes above the mailbox, so the host's exit trace
 * (which dumps the 40 words from sp - 64) carries the mailbox: magic, status,
 * count, progress and the first 36 values. */
#ifndef TOLVANE_FRONTEND_GUEST_H
#define TOLVANE_FRONTEND_GUEST_H

#include "guest.h"

#define I_STAT MMIO32(0x1F801070)
#define I_MASK MMIO32(0x1F801074)
#define GPUSTAT MMIO32(0x1F801814)

/* Waits until any of the given I_STAT bits is set; 0 after `tries` reads. */
static inline u32 wait_istat(u32 bits, u32 tries) {
    while (tries--) {
        u32 v = I_STAT & bits;
        if (v) return v;
    }
    return 0;
}

/* Acknowledges I_STAT bits (a 0 bit written clears that bit). */
static inline void clear_istat(u32 bits) { I_STAT = ~bits; }

/* Ends the run as a boot program that returns does (a jump to address 0).
 * The runtime takes a BIOS image it does not know that ends before its first
 * frame for one that did not boot, so the end waits for a vblank first (I_STAT
 * bit 0, left as it is). */
static inline void end_top_level_dispatch(u32 status) __attribute__((noreturn));
static inline void end_top_level_dispatch(u32 status) {
    u32 tries = 4000000;
    while (!(I_STAT & 1) && --tries) {
    }
    guest_done(status);
    __asm__ volatile(
        ".set push\n"
        ".set noreorder\n"
        "lui $sp, 0x801F\n"
        "ori $sp, $sp, 0xFC40\n"
        "jr $zero\n"
        "nop\n"
        ".set pop\n");
    for (;;) {
    }
}

#endif
