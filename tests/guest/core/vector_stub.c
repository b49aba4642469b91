/* A guest that installs its own exception vector at 0x80000080 in the forms
 * other than the kernel's lui/addiu pair, and takes vblank interrupts through
 * each: first `j ram_tramp`, then lui k0 / ori k0 / jr k0 to ram_tramp_hi
 * (whose low half is 0x8000 or more, where ori and addiu differ). Both
 * trampolines run from RAM and jump on to the handler of guest_irq.c.
 * The word at the address the two first words would give if they were a
 * lui/addiu pair is made an invalid instruction, as memory that holds no
 * handler would be.
 *   values[0] vblanks counted through the j form [VBLANKS]
 *   values[1] vblanks counted through the lui/ori/jr form [VBLANKS]
 *   values[2] interrupts of any other line [0]
 *   values[3] the word at 0x80000080 while the j form was installed
 *   values[4] the word at 0x80000084 while the lui/ori/jr form was installed
 * Status 1: ram_tramp_hi is not where its low half is 0x8000 or more. */
#include "guest_irq.h"

#define VBLANKS 3
#define VECTOR ((volatile u32 *)0x80000080u)

void guest_irq_handler(void);
void ram_tramp(void);
void ram_tramp_hi(void);
__asm__(".pushsection .ramtext, \"ax\"\n"
        ".set push\n"
        ".set noreorder\n"
        ".globl ram_tramp\n"
        "ram_tramp:\n"
        "    lui   $k0, %hi(guest_irq_handler)\n"
        "    addiu $k0, $k0, %lo(guest_irq_handler)\n"
        "    jr    $k0\n"
        "    nop\n"
        "    .space 0x8000 - 16\n"
        ".globl ram_tramp_hi\n"
        "ram_tramp_hi:\n"
        "    lui   $k0, %hi(guest_irq_handler)\n"
        "    addiu $k0, $k0, %lo(guest_irq_handler)\n"
        "    jr    $k0\n"
        "    nop\n"
        ".set pop\n"
        ".popsection\n");

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

/* The word where the first two vector words would lead as lui/addiu, when
 * that is RAM outside the trampolines: no instruction there. */
static void poison_pair_target(void) {
    const u32 target = (VECTOR[0] << 16) + (u32)(i32)(i16)(VECTOR[1] & 0xFFFFu);
    const u32 phys = target & 0x1FFFFFFCu;
    const u32 lo = (u32)ram_tramp & 0x1FFFFFFCu, hi = ((u32)ram_tramp_hi & 0x1FFFFFFCu) + 16;
    if (phys < 0x200000u && (phys < lo || phys >= hi) && phys != 0x80u && phys != 0x84u)
        *(volatile u32 *)(0x80000000u | phys) = 0xFFFFFFFFu;
}

static u32 take_vblanks(void) {
    const u32 first = g_irq_counts[IRQ_VBLANK];
    u32 seen = first;
    poison_pair_target();
    I_STAT = 0;
    I_MASK = 1u << IRQ_VBLANK;
    set_sr(0x401); /* RAM vectors, line 2 on, IEc */
    while (seen - first < VBLANKS) seen = guest_wait_vblank(seen);
    set_sr(0);
    return seen - first;
}

int main(void) {
    const u32 t = (u32)ram_tramp_hi;
    if ((t & 0xFFFFu) < 0x8000u) return 1;
    set_sr(0);

    VECTOR[0] = 0x08000000u | (((u32)ram_tramp >> 2) & 0x03FFFFFFu); /* j ram_tramp */
    VECTOR[1] = 0;
    VECTOR[2] = 0;
    VECTOR[3] = 0;
    guest_result(3, VECTOR[0]);
    guest_result(0, take_vblanks());

    VECTOR[0] = 0x3C1A0000u | (t >> 16);    /* lui k0, hi */
    VECTOR[1] = 0x375A0000u | (t & 0xFFFFu); /* ori k0, k0, lo */
    VECTOR[2] = 0x03400008u;                /* jr k0 */
    VECTOR[3] = 0;
    guest_result(4, VECTOR[1]);
    guest_result(1, take_vblanks());

    u32 other = 0;
    for (int i = 1; i < 11; ++i) other += g_irq_counts[i];
    guest_result(2, other);
    return 0;
}
