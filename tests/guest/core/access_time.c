/* Cycles per load by region, timed the way a hardware test program times them:
 * a loop of loads on root counter 2 at the system clock, less the same loop
 * without the load. Memory control is left as the BIOS leaves it.
 *   values[3 * i + w] hundredths of a cycle per load of k_addr[i] at width
 *   1 << w (byte, half, word). */
#include "guest.h"

#define LOADS 256u
#define T2_MODE MMIO32(0x1F801124u)

typedef u32 (*loop_fn)(u32 addr, u32 n);
__attribute__((long_call)) u32 loop_none(u32 addr, u32 n);
__attribute__((long_call)) u32 loop_byte(u32 addr, u32 n);
__attribute__((long_call)) u32 loop_half(u32 addr, u32 n);
__attribute__((long_call)) u32 loop_word(u32 addr, u32 n);

static const u32 k_addr[] = {
    0x80000000u, /* RAM */
    0xBFC00000u, /* BIOS ROM */
    0x1F800000u, /* scratchpad */
    0x1F000000u, /* expansion 1 */
    0x1F802000u, /* expansion 2 */
    0x1FA00000u, /* expansion 3 */
    0x1F8010F0u, /* DPCR */
    0x1F801800u, /* CD-ROM status */
    0x1F801814u, /* GPUSTAT */
    0x1F801DA8u, /* SPU (the word holding the control register) */
    0xFFFE0130u, /* cache control */
};

int main(void) {
    static const loop_fn loops[3] = {loop_byte, loop_half, loop_word};
    T2_MODE = 0; /* system clock, free running */
    for (u32 i = 0; i < sizeof k_addr / sizeof k_addr[0]; ++i) {
        for (u32 w = 0; w < 3; ++w) {
            const u32 base = loop_none(k_addr[i], LOADS);
            const u32 with = loops[w](k_addr[i], LOADS);
            guest_result(3 * i + w, (with - base) * 100u / LOADS);
        }
    }
    return 0;
}
