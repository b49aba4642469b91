/* The interrupt handler of guest_irq.h. It runs with interrupts disabled (the
 * exception entry clears SR.IEc), keeps t0-t2 in a save area and uses k0/k1. */
#include "guest_irq.h"

volatile u32 g_irq_counts[11];
u32 g_irq_save[3];

void guest_irq_handler(void);
__asm__(".set push\n"
        ".set noreorder\n"
        ".set noat\n"
        ".globl guest_irq_handler\n"
        "guest_irq_handler:\n"
        "    lui   $k0, %hi(g_irq_save)\n"
        "    addiu $k0, $k0, %lo(g_irq_save)\n"
        "    sw    $t0, 0($k0)\n"
        "    sw    $t1, 4($k0)\n"
        "    sw    $t2, 8($k0)\n"
        "    lui   $k1, 0x1F80\n"
        "    lw    $t0, 0x1070($k1)\n" /* I_STAT */
        "    lw    $t1, 0x1074($k1)\n" /* I_MASK */
        "    nop\n"
        "    and   $t0, $t0, $t1\n"
        "    nor   $t1, $t0, $zero\n"
        "    sw    $t1, 0x1070($k1)\n" /* acknowledge what is pending */
        "    lui   $k1, %hi(g_irq_counts)\n"
        "    addiu $k1, $k1, %lo(g_irq_counts)\n"
        "1:  beq   $t0, $zero, 3f\n"
        "    andi  $t2, $t0, 1\n"
        "    beq   $t2, $zero, 2f\n"
        "    nop\n"
        "    lw    $t2, 0($k1)\n"
        "    nop\n"
        "    addiu $t2, $t2, 1\n"
        "    sw    $t2, 0($k1)\n"
        "2:  srl   $t0, $t0, 1\n"
        "    b     1b\n"
        "    addiu $k1, $k1, 4\n"
        "3:  lw    $t0, 0($k0)\n"
        "    lw    $t1, 4($k0)\n"
        "    lw    $t2, 8($k0)\n"
        "    mfc0  $k0, $14\n"
        "    nop\n"
        "    jr    $k0\n"
        "    rfe\n"
        ".set pop\n");

void guest_irq_start(u32 mask) {
    volatile u32 *v = (volatile u32 *)0x80000080u;
    const u32 h = (u32)guest_irq_handler;
    v[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    v[1] = 0x275A0000u | (h & 0xFFFFu);         /* addiu k0, k0, lo */
    v[2] = 0x03400008u;                         /* jr    k0 */
    v[3] = 0;                                   /* nop */
    I_STAT = 0;
    I_MASK = mask;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(0x00000401u)); /* RAM vectors, line 2 on, IEc */
}
