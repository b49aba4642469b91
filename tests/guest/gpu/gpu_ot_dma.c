/* An ordering table drawn the way a game draws it: DMA channel 6 clears an
 * eight-entry table, the program links GPU primitives into its slots, DMA
 * channel 2 sends it to GP0 as a linked list, and the program waits for the
 * channel's DICR interrupt, taken by a handler at the RAM exception vector
 * that acknowledges DICR and I_STAT.
 *
 * The list runs from the last slot down to slot 0, and a primitive added to a
 * slot goes in front of what the slot already holds:
 *   slot 7  fill (0, 0) 64 x 32, colour BG
 *   slot 5  16 x 16 tile at (20, 8) GREEN, added second: drawn first
 *           24 x 16 tile at (4, 4) RED, added first: drawn over the green one
 *   slot 3  flat triangle (44, 2) (60, 2) (44, 18) YELLOW
 *   slot 2  flat quad (12, 12) - (40, 28) WHITE, drawn last
 * Slots 0, 1, 4 and 6 stay empty.
 *
 * Mailbox: values[0] slot 0 after the clear, values[1] slot 7 after the
 * clear, values[2] the table's address (low 24 bits), values[3] interrupts
 * taken, values[4] DICR and values[5] I_STAT & I_MASK as the handler saw
 * them, values[6] DICR after the handler, values[7] channel 2's CHCR and
 * values[8] its MADR after the transfer, values[9] polls of the wait loop
 * before the interrupt, values[10] interrupts taken after a further wait.
 * Status 1: no interrupt came. */
#include "guest.h"

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define I_STAT MMIO32(0x1F801070u)
#define I_MASK MMIO32(0x1F801074u)
#define D2_MADR MMIO32(0x1F8010A0u)
#define D2_BCR MMIO32(0x1F8010A4u)
#define D2_CHCR MMIO32(0x1F8010A8u)
#define D6_MADR MMIO32(0x1F8010E0u)
#define D6_BCR MMIO32(0x1F8010E4u)
#define D6_CHCR MMIO32(0x1F8010E8u)
#define DPCR MMIO32(0x1F8010F0u)
#define DICR MMIO32(0x1F8010F4u)

#define OT_LEN 8
#define LIST_END 0x00FFFFFFu
#define IRQ_DMA 0x08u

/* Colours as GP0 takes them (0xBBGGRR). */
#define BG 0x402010u
#define GREEN 0x00F800u
#define RED 0x0000F8u
#define YELLOW 0x00F8F8u
#define WHITE 0xF8F8F8u

volatile u32 g_irqs, g_irq_dicr, g_irq_stat;

/* DMA interrupt handler: records DICR and the pending lines, writes DICR back
 * (a 1 in a flag bit acknowledges it, the enables stay), acknowledges line 3
 * in I_STAT and returns. Uses only k0 and k1. */
void ot_irq_handler(void);
__asm__(".set push\n"
        ".set noreorder\n"
        ".set noat\n"
        ".globl ot_irq_handler\n"
        "ot_irq_handler:\n"
        "    lui   $k0, 0x1F80\n"
        "    lw    $k1, 0x1070($k0)\n"
        "    lui   $k0, %hi(g_irq_stat)\n"
        "    sw    $k1, %lo(g_irq_stat)($k0)\n"
        "    lui   $k0, 0x1F80\n"
        "    lw    $k1, 0x10F4($k0)\n"
        "    nop\n"
        "    sw    $k1, 0x10F4($k0)\n"
        "    lui   $k0, %hi(g_irq_dicr)\n"
        "    sw    $k1, %lo(g_irq_dicr)($k0)\n"
        "    lui   $k0, 0x1F80\n"
        "    addiu $k1, $zero, -9\n" /* ~IRQ_DMA */
        "    sw    $k1, 0x1070($k0)\n"
        "    lui   $k0, %hi(g_irqs)\n"
        "    lw    $k1, %lo(g_irqs)($k0)\n"
        "    nop\n"
        "    addiu $k1, $k1, 1\n"
        "    sw    $k1, %lo(g_irqs)($k0)\n"
        "    mfc0  $k0, $14\n"
        "    nop\n"
        "    jr    $k0\n"
        "    rfe\n"
        ".set pop\n");

/* The exception vector at 0x80000080: lui/addiu of the handler, jr. */
static void install_vector(void) {
    volatile u32 *v = (volatile u32 *)0x80000080u;
    const u32 h = (u32)ot_irq_handler;
    v[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    v[1] = 0x275A0000u | (h & 0xFFFFu);         /* addiu k0, k0, lo */
    v[2] = 0x03400008u;                         /* jr    k0 */
    v[3] = 0;                                   /* nop */
}

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

static u32 xy(int x, int y) { return ((u32)x & 0x7FFu) | ((u32)y & 0x7FFu) << 16; }

static u32 s_ot[OT_LEN];
static u32 s_prims[64];
static u32 s_used;

/* A primitive of n words: its tag word, then the words; linked in front of
 * the slot's current first entry. */
static void add_prim(u32 slot, const u32 *words, u32 n) {
    u32 *p = &s_prims[s_used];
    s_used += 1 + n;
    for (u32 k = 0; k < n; ++k) p[1 + k] = words[k];
    p[0] = n << 24 | (s_ot[slot] & 0x00FFFFFFu);
    s_ot[slot] = (s_ot[slot] & 0xFF000000u) | ((u32)p & 0x00FFFFFFu);
}

int main(void) {
    GP1 = 0x00000000u;                     /* reset */
    GP0 = 0xE1000000u;                     /* texture page 0, no dithering */
    GP0 = 0xE3000000u;                     /* drawing area (0, 0) .. */
    GP0 = 0xE4000000u | 63u | 31u << 10;   /* .. (63, 31) */
    GP0 = 0xE5000000u;                     /* no offset */
    GP0 = 0xE6000000u;                     /* no mask bits */
    DPCR |= 0x08000800u;                   /* channels 2 and 6 enabled */

    /* The clear: from the table's last entry down to its first. */
    D6_MADR = (u32)&s_ot[OT_LEN - 1];
    D6_BCR = OT_LEN;
    D6_CHCR = 0x11000002u; /* start, trigger, addresses decreasing */
    while (D6_CHCR & 0x01000000u) {
    }
    guest_result(0, s_ot[0]);
    guest_result(1, s_ot[OT_LEN - 1]);
    guest_result(2, (u32)s_ot & 0x00FFFFFFu);

    const u32 fill[3] = {0x02000000u | BG, xy(0, 0), xy(64, 32)};
    const u32 red[3] = {0x60000000u | RED, xy(4, 4), xy(24, 16)};
    const u32 green[2] = {0x78000000u | GREEN, xy(20, 8)};
    const u32 tri[4] = {0x20000000u | YELLOW, xy(44, 2), xy(60, 2), xy(44, 18)};
    const u32 quad[5] = {0x28000000u | WHITE, xy(12, 12), xy(40, 12), xy(12, 28), xy(40, 28)};
    add_prim(7, fill, 3);
    add_prim(5, red, 3);
    add_prim(5, green, 2);
    add_prim(3, tri, 4);
    add_prim(2, quad, 5);

    install_vector();
    I_STAT = 0;
    I_MASK = IRQ_DMA;
    DICR = 0x00840000u;  /* master enable, channel 2 enable */
    set_sr(0x00000401u); /* RAM vectors, interrupt line 2 enabled, interrupts on */

    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    D2_MADR = (u32)&s_ot[OT_LEN - 1];
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* linked list, from RAM, start */

    u32 polls = 0;
    while (g_irqs == 0 && polls < 1000000u) ++polls;
    if (g_irqs == 0) return 1;
    guest_result(3, g_irqs);
    guest_result(4, g_irq_dicr);
    guest_result(5, g_irq_stat & IRQ_DMA);
    guest_result(6, DICR);
    guest_result(7, D2_CHCR);
    guest_result(8, D2_MADR);
    guest_result(9, polls);
    for (volatile u32 i = 0; i < 1000u; ++i) {
    }
    guest_result(10, g_irqs);
    return 0;
}
