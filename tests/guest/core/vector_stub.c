/* A guest that installs its own exception vector at 0x80000080 in the forms
 * other than the kernel's lui/addiu pair, and takes vblank interrupts through
 * each: first `j ram_tramp` (a RAM trampoline that jumps on to the handler of
 * guest_irq.c), then lui k0 / ori k0 / jr k0 straight to the handler.
 *   values[0] vblanks counted through the j form [VBLANKS]
 *   values[1] vblanks counted through the lui/ori/jr form [VBLANKS]
 *   values[2] interrupts of any other line [0]
 *   values[3] the word at 0x80000080 while the j form was installed
 *   values[4] the word at 0x80000084 while the lui/ori/jr form was installed */
#include "guest_irq.h"

#define VBLANKS 3
#define VECTOR ((volatile u32 *)0x80000080u)

void guest_irq_handler(void);
void ram_tramp(void);
__asm__(".pushsection .ramtext, \"ax\"\n"
        ".set push\n"
        ".set noreorder\n"
        ".globl ram_tramp\n"
        "ram_tramp:\n"
        "    lui   $k0, %hi(guest_irq_handler)\n"
        "    addiu $k0, $k0, %lo(guest_irq_handler)\n"
        "    jr    $k0\n"
        "    nop\n"
        ".set pop\n"
        ".popsection\n");

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

static u32 take_vblanks(void) {
    const u32 first = g_irq_counts[IRQ_VBLANK];
    u32 seen = first;
    I_STAT = 0;
    I_MASK = 1u << IRQ_VBLANK;
    set_sr(0x401); /* RAM vectors, line 2 on, IEc */
    while (seen - first < VBLANKS) seen = guest_wait_vblank(seen);
    set_sr(0);
    return seen - first;
}

int main(void) {
    const u32 h = (u32)guest_irq_handler;
    set_sr(0);

    VECTOR[0] = 0x08000000u | (((u32)ram_tramp >> 2) & 0x03FFFFFFu); /* j ram_tramp */
    VECTOR[1] = 0;
    VECTOR[2] = 0;
    VECTOR[3] = 0;
    guest_result(3, VECTOR[0]);
    guest_result(0, take_vblanks());

    VECTOR[0] = 0x3C1A0000u | (h >> 16);    /* lui k0, hi */
    VECTOR[1] = 0x375A0000u | (h & 0xFFFFu); /* ori k0, k0, lo */
    VECTOR[2] = 0x03400008u;                /* jr k0 */
    VECTOR[3] = 0;
    guest_result(4, VECTOR[1]);
    guest_result(1, take_vblanks());

    u32 other = 0;
    for (int i = 1; i < 11; ++i) other += g_irq_counts[i];
    guest_result(2, other);
    return 0;
}
