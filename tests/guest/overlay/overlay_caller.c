/* A game that loads an overlay and keeps calling it: sixteen words copied to
 * 0x80100000 (fourteen ADDIU t0,t0,0x100+i, then JR ra and its delay-slot NOP)
 * and called in an endless loop with the display on, so frames pass while it
 * runs.
 *   values[0] calls made; progress follows it. */
#include "guest.h"

#define GP1 MMIO32(0x1F801814u)
#define OVERLAY_ADDR 0x80100000u
#define OVERLAY_WORDS 16u

typedef void (*OverlayFn)(void);

int main(void) {
    volatile u32 *code = (volatile u32 *)OVERLAY_ADDR;
    u32 i, calls = 0;
    for (i = 0; i < OVERLAY_WORDS; i++)
        code[i] = i + 2 < OVERLAY_WORDS ? 0x25080000u | (0x100u + i) : i + 2 == OVERLAY_WORDS ? 0x03E00008u : 0;
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320 x 240 */
    GP1 = 0x03000000u; /* display on */
    for (;;) {
        ((OverlayFn)OVERLAY_ADDR)();
        calls++;
        guest_result(0, calls);
        MAILBOX->progress = calls;
    }
    return 0;
}
