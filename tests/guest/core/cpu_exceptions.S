# CPU corner cases a BIOS or game may meet, on the whole machine: a SYSCALL
# in the delay slot of a taken and of a not-taken branch, REGIMM branches with
# every kind of rt, MTC0/MFC0 of Cause, and Cause.IP2 following the interrupt
# controller. Interrupts stay disabled (SR.IEc = 0) throughout; the RAM vector
# at 0x80000080 (lui/addiu/jr to exc_handler) takes the system calls.
#
# The handler counts its entries and records EPC, Cause and SR; it returns
# with RFE to EPC + 4, or, with Cause.BD set, to where the branch at EPC goes
# (beq zero, zero: its target; bne zero, zero: EPC + 8).
#
# Mailbox values (each expected value in brackets is for the host to check):
#   0      handler entries [3]
#   1-4    taken branch: EPC, the branch's address, Cause [0x80000020], path [0x600D]
#   5-8    not-taken branch: the same four
#   9, 10  SR seen by the handler [0x10], SR after its RFE [0x14] (SR was 0x04)
#   16-33  REGIMM cases, two values each: taken (1/0), link (1 r31 = branch + 8,
#          0 r31 untouched, 0xEE anything else)
#   40-42  Cause after a plain SYSCALL [0x20], after MTC0 of all ones [0x320],
#          after MTC0 of 0 [0x20]
#   43, 44 the plain SYSCALL's EPC and its address
#   45-47  Cause with the vblank line pending and enabled [0x420], after I_STAT
#          is acknowledged [0x20], pending but masked [0x20]
#include "asm.h"

#define SR $12
#define CAUSE $13
#define EPC $14
#define MB_VALUES (GUEST_MAILBOX_ADDR + 16)
#define DATA 0x2F00 /* scratch words in low RAM, addressed from r0 */
#define D_COUNT (DATA + 0)
#define D_EPC (DATA + 4)
#define D_CAUSE (DATA + 8)
#define D_SR (DATA + 12)
#define D_T0 (DATA + 16)
#define D_PATH (DATA + 20)

    .set noreorder
    .set noat

    .text
    .globl main
main:
    move    s7, ra
    li      s6, MB_VALUES
    mtc0    zero, SR            # RAM vectors, interrupts off
    nop
    sw      zero, D_COUNT(zero)

    INSTALL_VECTOR exc_handler

    li      t0, 0x04            # IEp set, IEc clear
    mtc0    t0, SR
    nop

    # ---- SYSCALL in the delay slot of a taken branch
    li      a0, 0x10            # not a call the runtime performs natively
    sw      zero, D_PATH(zero)
1:  beq     zero, zero, 2f
    syscall
    li      t0, 0xBAD           # the fall-through: wrong
    b       3f
    sw      t0, D_PATH(zero)
2:  li      t0, 0x600D
    sw      t0, D_PATH(zero)
3:  la      t1, 1b
    lw      t0, D_EPC(zero)
    sw      t1, 8(s6)
    sw      t0, 4(s6)
    lw      t0, D_CAUSE(zero)
    lw      t1, D_PATH(zero)
    sw      t0, 12(s6)
    sw      t1, 16(s6)
    mfc0    t0, SR
    lw      t1, D_SR(zero)
    sw      t0, 40(s6)
    sw      t1, 36(s6)
    li      t0, 0x04
    mtc0    t0, SR
    nop

    # ---- SYSCALL in the delay slot of a branch not taken
    sw      zero, D_PATH(zero)
4:  bne     zero, zero, 5f
    syscall
    li      t0, 0x600D          # after the branch: right
    b       6f
    sw      t0, D_PATH(zero)
5:  li      t0, 0xBAD
    sw      t0, D_PATH(zero)
6:  la      t1, 4b
    lw      t0, D_EPC(zero)
    sw      t1, 24(s6)
    sw      t0, 20(s6)
    lw      t0, D_CAUSE(zero)
    lw      t1, D_PATH(zero)
    sw      t0, 28(s6)
    sw      t1, 32(s6)

    # ---- REGIMM: rt bit 0 picks BGEZ over BLTZ; rt 0x10/0x11 link r31
    .macro REGIMM_CASE rt, value, slot
    li      t1, \value
    li      ra, 0x1234
    li      t4, 1
10: .word   0x04000000 | (9 << 21) | (\rt << 16) | 2   # to 10b + 12
    nop
    li      t4, 0               # only when not taken
    la      t2, 10b
    addiu   t2, t2, 8
    li      t3, 0xEE
    bne     ra, t2, 11f
    nop
    li      t3, 1
11: li      t2, 0x1234
    bne     ra, t2, 12f
    nop
    li      t3, 0
12: sw      t4, (64 + 8 * \slot)(s6)
    sw      t3, (68 + 8 * \slot)(s6)
    .endm

    REGIMM_CASE 0x02, -1, 0     # as BLTZ, taken
    REGIMM_CASE 0x02, 1, 1      # as BLTZ, not taken
    REGIMM_CASE 0x03, 1, 2      # as BGEZ, taken
    REGIMM_CASE 0x03, -1, 3     # as BGEZ, not taken
    REGIMM_CASE 0x12, -1, 4     # as BLTZ (no link), taken
    REGIMM_CASE 0x13, -1, 5     # as BGEZ (no link), not taken
    REGIMM_CASE 0x10, 1, 6      # BLTZAL not taken: links
    REGIMM_CASE 0x11, -1, 7     # BGEZAL not taken: links
    REGIMM_CASE 0x11, 0, 8      # BGEZAL taken

    # ---- a plain SYSCALL, then MTC0/MFC0 of Cause
    li      a0, 0x10
7:  syscall
    la      t1, 7b
    lw      t0, D_EPC(zero)
    sw      t1, 176(s6)
    sw      t0, 172(s6)
    mfc0    t0, CAUSE
    nop
    sw      t0, 160(s6)
    li      t1, -1
    mtc0    t1, CAUSE
    nop
    mfc0    t0, CAUSE
    nop
    sw      t0, 164(s6)
    mtc0    zero, CAUSE
    nop
    mfc0    t0, CAUSE
    nop
    sw      t0, 168(s6)

    # ---- Cause.IP2 follows I_STAT & I_MASK
    lui     v1, 0x1F80
    sw      zero, 0x1070(v1)    # acknowledge everything
    li      t0, 1
    sw      t0, 0x1074(v1)      # vblank enabled
8:  lw      t0, 0x1070(v1)
    nop
    andi    t0, t0, 1
    beq     t0, zero, 8b
    nop
    mfc0    t0, CAUSE
    nop
    sw      t0, 180(s6)
    li      t0, -2
    sw      t0, 0x1070(v1)      # acknowledge the vblank
    mfc0    t0, CAUSE
    nop
    sw      t0, 184(s6)
    sw      zero, 0x1074(v1)    # nothing enabled
9:  lw      t0, 0x1070(v1)
    nop
    andi    t0, t0, 1
    beq     t0, zero, 9b
    nop
    mfc0    t0, CAUSE
    nop
    sw      t0, 188(s6)

    # ---- report
    lw      t0, D_COUNT(zero)
    nop
    sw      t0, 0(s6)
    li      t9, GUEST_MAILBOX_ADDR
    li      t0, 48
    sw      t0, 8(t9)
    move    ra, s7
    jr      ra
    move    v0, zero

# The exception handler (reached through the vector stub; k0, k1 free).
exc_handler:
    lw      k0, D_COUNT(zero)
    nop
    addiu   k0, k0, 1
    sw      k0, D_COUNT(zero)
    mfc0    k0, EPC
    nop
    sw      k0, D_EPC(zero)
    mfc0    k0, SR
    nop
    sw      k0, D_SR(zero)
    mfc0    k0, CAUSE
    nop
    sw      k0, D_CAUSE(zero)
    bltz    k0, 20f             # BD
    nop
    mfc0    k0, EPC
    nop
    addiu   k0, k0, 4
    jr      k0
    rfe
20: sw      t0, D_T0(zero)
    mfc0    k0, EPC
    nop
    lw      k1, 0(k0)           # the branch
    nop
    srl     t0, k1, 16
    xori    t0, t0, 0x1000      # beq zero, zero: taken
    bne     t0, zero, 21f
    addiu   k0, k0, 8           # not taken: after the delay slot
    sll     k1, k1, 16
    sra     k1, k1, 14          # the offset in bytes
    addiu   k0, k0, -4
    addu    k0, k0, k1          # EPC + 4 + offset
21: lw      t0, D_T0(zero)
    nop
    jr      k0
    rfe
