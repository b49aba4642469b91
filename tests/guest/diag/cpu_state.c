/* State for the CPU, interrupt, timer and guest memory debug commands
 * (tests/diag/debug_cmd_cpu_test.cpp), run from RAM as a game's executable is:
 * interrupts taken through the RAM vector; I_MASK written with bit 7 set,
 * cleared and set again; root counter 2 counting to its target; DMA enables in
 * DPCR and DICR; a 2 x 2 image uploaded to VRAM and read back; and in every
 * frame two Y drawing offsets, 16 and then -8. Reports done at the FRAMES-th
 * vblank and goes on as before (the host stops it).
 *   values[0] vblanks taken, values[1] and values[2] the words read back */
#include "guest_irq.h"

#define FRAMES 4u
#define T2_MODE MMIO32(0x1F801124u)
#define T2_TARGET MMIO32(0x1F801128u)
#define DPCR MMIO32(0x1F8010F0u)
#define DICR MMIO32(0x1F8010F4u)
#define GP0 MMIO32(0x1F801810u)
#define GPUREAD MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)

static void image_round_trip(void) {
    GP0 = 0xA0000000u; /* CPU to VRAM */
    GP0 = 16u | 32u << 16;
    GP0 = 2u | 2u << 16;
    GP0 = 0x03E0001Fu;
    GP0 = 0x7FFF7C00u;
    GP0 = 0xC0000000u; /* VRAM to CPU */
    GP0 = 16u | 32u << 16;
    GP0 = 2u | 2u << 16;
    guest_result(1, GPUREAD);
    guest_result(2, GPUREAD);
}

static void draw_offsets(void) {
    GP0 = 0xE5000000u | 5u | 16u << 11;    /* (5, 16) */
    GP0 = 0xE5000000u | 5u | 0x7F8u << 11; /* (5, -8) */
}

int main(void) {
    u32 seen = 0;
    GP1 = 0x00000000u;
    GP1 = 0x08000001u; /* 320 x 240 */
    GP1 = 0x03000000u; /* display on */
    DPCR = 0x0F654321u;
    DICR = 0x00800000u;
    T2_TARGET = 0x1000u;
    T2_MODE = 0x0258u; /* clock / 8, reset and interrupt at the target, repeat */
    guest_irq_start(1u << IRQ_VBLANK | 1u << IRQ_TIMER2);
    I_MASK = 0xC1u;
    I_MASK = 0x41u;
    I_MASK = 0xC1u;
    image_round_trip();
    for (;;) {
        seen = guest_wait_vblank(seen);
        draw_offsets();
        guest_result(0, seen);
        if (seen == FRAMES) guest_done(0);
    }
    return 0;
}
