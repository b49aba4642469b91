/* Root counters against the video timing, interrupts off throughout. Counter
 * reads are paired with counter 2 on the CPU clock, read back to back from one
 * place in the code, so that both see the same span of time.
 *   values[0, 1]  width 256: dots counted by counter 0, CPU cycles counted by
 *                 counter 2, over one frame (564,480 cycles) or a little more
 *   values[2, 3]  the same at width 640
 *   values[4]     counter 1 on horizontal blanks, reset at vblank: the largest
 *                 count reached in a whole frame (320 pixels, NTSC)
 *   values[5]     its first count after each reset (the largest of three)
 *   values[6]     resets seen [3]
 *   values[7]     counter 0 on the CPU clock, paused during horizontal blanks:
 *                 what it counted from the hblank where counter 1 reached 40 to
 *                 the one where it reached 48 (eight scanlines) */
#include "guest.h"

#define FRAME_CYCLES 564480u
#define T_COUNT(i) MMIO32(0x1F801100u + 0x10u * (i))
#define T_MODE(i) MMIO32(0x1F801104u + 0x10u * (i))
#define GP1 MMIO32(0x1F801814u)

static void dots_over_a_frame(u32 gp1_08_mode, u32 slot) {
    GP1 = 0x08000000u | gp1_08_mode;
    T_MODE(0) = 0x100; /* dot clock, free */
    T_MODE(2) = 0;     /* CPU clock, free */
    u32 d0 = 0, d2 = 0, pa = 0, pb = 0;
    int first = 1;
    for (;;) {
        const u32 a = T_COUNT(0);
        const u32 b = T_COUNT(2);
        if (!first) {
            d0 += (a - pa) & 0xFFFF;
            d2 += (b - pb) & 0xFFFF;
        }
        first = 0;
        pa = a;
        pb = b;
        if (d2 >= FRAME_CYCLES) break;
    }
    guest_result(slot, d0);
    guest_result(slot + 1, d2);
}

static void wait_count(int i, u32 value) {
    while (T_COUNT(i) != value) {
    }
}

int main(void) {
    __asm__ volatile("mtc0 $0, $12\n\tnop");
    MMIO32(0x1F801074u) = 0; /* I_MASK */

    dots_over_a_frame(0, 0); /* 256 pixels */
    dots_over_a_frame(3, 2); /* 640 pixels */

    GP1 = 0x08000001u;   /* 320 pixels, NTSC */
    T_MODE(1) = 0x0103u; /* horizontal blanks, reset at vblank */
    u32 prev = T_COUNT(1), largest = 0, after_reset = 0, resets = 0;
    while (resets < 3) {
        const u32 v = T_COUNT(1);
        if (v < prev) {
            resets++;
            if (v > after_reset) after_reset = v;
        } else if (resets && v > largest) {
            largest = v;
        }
        prev = v;
    }
    guest_result(4, largest);
    guest_result(5, after_reset);
    guest_result(6, resets);

    T_MODE(0) = 0x0001u; /* CPU clock, paused during horizontal blanks */
    wait_count(1, 40);
    const u32 a = T_COUNT(0);
    wait_count(1, 48);
    const u32 b = T_COUNT(0);
    guest_result(7, (b - a) & 0xFFFF);
    return 0;
}
