/* A game's main loop in small, for save states: frames counted by the vblank
 * interrupt, time by root counters (counter 2 interrupts every 32,768 cycles,
 * counter 1 counts horizontal blanks), and every frame work that leaves its
 * mark on RAM, DMA and the GPU: a pseudo-random walk over a 64 KiB table, an
 * ordering table cleared by DMA channel 6 and a rectangle filled in VRAM in the
 * frame's colour. Between vblanks the loop keeps writing RAM too. It never
 * ends: the host stops it.
 *   values[0] frames (vblanks taken), values[1] counter-2 interrupts,
 *   values[2] counter 1 at the frame, values[3] counter 0 at the frame,
 *   values[4] loop iterations, values[5] the table's running hash;
 *   progress follows values[0]. */
#include "guest_irq.h"

#define T0_COUNT MMIO32(0x1F801100u)
#define T0_MODE MMIO32(0x1F801104u)
#define T1_COUNT MMIO32(0x1F801110u)
#define T1_MODE MMIO32(0x1F801114u)
#define T2_MODE MMIO32(0x1F801124u)
#define T2_TARGET MMIO32(0x1F801128u)
#define D6_MADR MMIO32(0x1F8010E0u)
#define D6_BCR MMIO32(0x1F8010E4u)
#define D6_CHCR MMIO32(0x1F8010E8u)
#define DPCR MMIO32(0x1F8010F0u)
#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)

#define TABLE_WORDS 16384u
#define OT_ENTRIES 64u

static u32 s_table[TABLE_WORDS];
static u32 s_ot[OT_ENTRIES];
static u32 s_seed = 12345u;

static u32 next_random(void) {
    s_seed = s_seed * 1103515245u + 12345u;
    return s_seed;
}

static void frame_work(u32 frame) {
    u32 i, hash = 0;
    for (i = 0; i < 256; i++) {
        const u32 r = next_random();
        s_table[(r >> 8) % TABLE_WORDS] ^= r + frame;
    }
    for (i = 0; i < TABLE_WORDS; i += 64) hash = (hash ^ s_table[i]) * 16777619u;
    guest_result(5, hash);

    D6_MADR = (u32)&s_ot[OT_ENTRIES - 1] & 0x1FFFFCu;
    D6_BCR = OT_ENTRIES;
    D6_CHCR = 0x11000002u; /* ordering table clear, start */
    while (D6_CHCR & 0x01000000u) {
    }

    GP0 = 0x02000000u | (frame * 0x030507u & 0xFFFFFFu); /* fill in the frame's colour */
    GP0 = (frame % 16u) * 16u | ((frame % 8u) * 16u) << 16;
    GP0 = 32u | 32u << 16;
}

int main(void) {
    u32 seen = 0, loops = 0;

    GP1 = 0x00000000u;     /* reset */
    GP1 = 0x08000001u;     /* 320 x 240 */
    GP1 = 0x03000000u;     /* display on */
    DPCR = DPCR | 0x08000000u; /* channel 6 enabled */
    T0_MODE = 0x0000u;     /* counter 0: CPU clock, free running */
    T1_MODE = 0x0100u;     /* counter 1: horizontal blanks */
    T2_TARGET = 0x1000u;
    T2_MODE = 0x0258u;     /* counter 2: clock / 8, reset and interrupt at the target, repeat */
    guest_irq_start(1u << IRQ_VBLANK | 1u << IRQ_TIMER2);

    for (;;) {
        const u32 now = g_irq_counts[IRQ_VBLANK];
        if (now != seen) {
            seen = now;
            frame_work(now);
            guest_result(0, now);
            guest_result(1, g_irq_counts[IRQ_TIMER2]);
            guest_result(2, T1_COUNT & 0xFFFFu);
            guest_result(3, T0_COUNT & 0xFFFFu);
            MAILBOX->progress = now;
        }
        s_table[loops % TABLE_WORDS] += loops;
        guest_result(4, ++loops);
    }
    return 0;
}
