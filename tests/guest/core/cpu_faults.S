/* Guest faults the console raises as exceptions, each taken by the guest's own
 * handler: words that are no operation (Reserved Instruction, code 10),
 * instructions of a coprocessor that is absent or not enabled (Coprocessor
 * Unusable, code 11, the coprocessor in Cause.CE), and instruction fetches from
 * the scratchpad and the I/O space (bus error, code 6). Kernel mode, interrupts
 * enabled (SR 0x01) but none enabled in I_MASK; the handler is reached through
 * the RAM vector at 0x80000080 (lui/addiu/jr), and in the last case, with
 * SR.BEV set, through the ROM vector at 0xBFC00180.
 *
 * The handler records, for case n, four words at mailbox value 4n: EPC, Cause,
 * the SR it sees, and the address the case expects in EPC (the faulting word,
 * the branch for a fault in a delay slot, the fetched address for a bus
 * error). It returns with RFE to EPC + 4, past the branch and its slot for a
 * fault in a delay slot (EPC + 8), and to ra for a bus error (the case jumped
 * with jalr). Mailbox count: 4 x the number of cases (20). */
#include "asm.h"

#define SR $12
#define CAUSE $13
#define EPC $14
#define MB_VALUES (GUEST_MAILBOX_ADDR + 16)
#define D_SLOT 0x2F00    /* where the current case's four words go */
#define D_EXPECT 0x2F04  /* the EPC the current case expects */

    .set noreorder
    .set noat

    /* Case n: the slot, the expected EPC (label 1 in the case's code), SR. */
    .macro CASE n, sr
    li      t0, MB_VALUES + 16 * \n
    sw      t0, D_SLOT(zero)
    la      t0, 1f
    sw      t0, D_EXPECT(zero)
    li      t0, \sr
    mtc0    t0, SR
    nop
    nop
    .endm

    .text
    .globl main
main:
    move    s7, ra
    mtc0    zero, SR
    nop
    lui     v1, 0x1F80
    sw      zero, 0x1074(v1)    # no interrupt line enabled
    INSTALL_VECTOR exc_handler

    CASE 0, 0x01
1:  .word   0x43E00000          # COP0 command 0: reserved
    CASE 1, 0x01
1:  .word   0x40486000          # CFC0: reserved
    CASE 2, 0x01
1:  .word   0x41000000          # BC0F: coprocessor 0 unusable
    CASE 3, 0x01
1:  .word   0xC0880000          # LWC0
    CASE 4, 0x01
1:  .word   0xE0880000          # SWC0
    CASE 5, 0x01
1:  .word   0x44000000          # MFC1: coprocessor 1 unusable
    CASE 6, 0x01
1:  .word   0xC4880000          # LWC1
    CASE 7, 0x01
1:  .word   0xE4880000          # SWC1
    CASE 8, 0x01
1:  .word   0x4A180001          # RTPS with SR.CU2 clear: coprocessor 2 unusable
    CASE 9, 0x01
1:  .word   0xC8880000          # LWC2 with SR.CU2 clear
    CASE 10, 0x01
1:  .word   0xE8880000          # SWC2 with SR.CU2 clear
    CASE 11, 0x40000001
1:  .word   0x48200000          # COP2 rs 1 with SR.CU2 set: reserved
    CASE 12, 0x01
1:  .word   0x4C000000          # MFC3: coprocessor 3 unusable
    CASE 13, 0x01
1:  .word   0xCC880000          # LWC3
    CASE 14, 0x01
1:  .word   0xEC880000          # SWC3
    CASE 15, 0x01
1:  .word   0x00000001          # SPECIAL function 1: reserved
    CASE 16, 0x01
1:  .word   0x60000000          # primary opcode 0x18: reserved
    CASE 17, 0x01
1:  beq     zero, zero, 2f      # a reserved word in a branch delay slot
    .word   0x43E00000
2:  nop
    CASE 18, 0x01
    li      t1, 0x1F800000      # the scratchpad
    sw      t1, D_EXPECT(zero)
1:  jalr    t1
    nop
    CASE 19, 0x00400001         # SR.BEV: the ROM vector
    li      t1, 0xBF801000      # the I/O ports
    sw      t1, D_EXPECT(zero)
1:  jalr    t1
    nop

    mtc0    zero, SR
    nop
    li      t9, GUEST_MAILBOX_ADDR
    li      t0, 80
    sw      t0, 8(t9)
    move    ra, s7
    jr      ra
    move    v0, zero

    .globl  guest_bev_exception
guest_bev_exception:
exc_handler:
    lw      k1, D_SLOT(zero)
    mfc0    k0, EPC
    nop
    sw      k0, 0(k1)
    mfc0    k0, CAUSE
    nop
    sw      k0, 4(k1)
    mfc0    k0, SR
    nop
    sw      k0, 8(k1)
    lw      k0, D_EXPECT(zero)
    nop
    sw      k0, 12(k1)
    mfc0    k0, CAUSE
    nop
    andi    k1, k0, 0x7C
    xori    k1, k1, 6 << 2      # bus error: back to the caller
    bne     k1, zero, 10f
    nop
    jr      ra
    rfe
10: mfc0    k1, EPC
    bltz    k0, 11f             # BD: past the branch and its slot
    addiu   k1, k1, 4
    jr      k1
    rfe
11: addiu   k1, k1, 4
    jr      k1
    rfe
