/* Instruction-class checks for the interpreter's boot-ROM fixture. Each t_*
 * routine is a leaf (o32: arguments in a0/a1, t-registers clobbered) that
 * stores its results to consecutive words at a0, in the order the host test
 * lists them. A nop follows each load and coprocessor read, as the R3000A's
 * load delay asks. The ram_* routines are position independent: the C side
 * copies them into RAM and calls them there. */
#include "asm.h"
    .set    noreorder
    .set    noat
    .text

/* ALU, shifts and immediates: 26 words. */
    .globl  t_alu
t_alu:
    li      t0, 0x12345678
    li      t1, 0xF0F0F0F0
    addu    t2, t0, t1
    sw      t2, 0(a0)
    subu    t2, t0, t1
    sw      t2, 4(a0)
    and     t2, t0, t1
    sw      t2, 8(a0)
    or      t2, t0, t1
    sw      t2, 12(a0)
    xor     t2, t0, t1
    sw      t2, 16(a0)
    nor     t2, t0, t1
    sw      t2, 20(a0)
    slt     t2, t1, t0
    sw      t2, 24(a0)
    sltu    t2, t1, t0
    sw      t2, 28(a0)
    sll     t2, t0, 4
    sw      t2, 32(a0)
    srl     t2, t1, 4
    sw      t2, 36(a0)
    sra     t2, t1, 4
    sw      t2, 40(a0)
    li      t3, 36                  /* variable shifts use the low five bits */
    sllv    t2, t0, t3
    sw      t2, 44(a0)
    srlv    t2, t1, t3
    sw      t2, 48(a0)
    srav    t2, t1, t3
    sw      t2, 52(a0)
    addiu   t2, t0, -0x5678
    sw      t2, 56(a0)
    slti    t2, t1, -1
    sw      t2, 60(a0)
    sltiu   t2, t0, -1              /* against 0xFFFFFFFF */
    sw      t2, 64(a0)
    andi    t2, t1, 0xFFFF
    sw      t2, 68(a0)
    ori     t2, zero, 0x8000        /* zero-extended */
    sw      t2, 72(a0)
    xori    t2, t0, 0xFFFF
    sw      t2, 76(a0)
    lui     t2, 0x8001
    sw      t2, 80(a0)
    addu    zero, t0, t1            /* r0 stays 0 */
    sw      zero, 84(a0)
    add     t2, t0, t1
    sw      t2, 88(a0)
    sub     t2, t0, t0
    sw      t2, 92(a0)
    addi    t2, t0, 1
    sw      t2, 96(a0)
    slti    t2, t0, 0x1234
    sw      t2, 100(a0)
    jr      ra
    nop

/* Branches and jumps with their delay slots: 10 words. */
    .globl  t_branch
t_branch:
    move    t9, ra
    li      t0, 0
    li      t1, 11
    beq     t0, zero, 1f            /* taken: the delay slot runs */
    addiu   t0, t0, 1
    addiu   t0, t0, 100
1:  bne     t0, t1, 2f              /* taken */
    addiu   t0, t0, 10
    addiu   t0, t0, 1000
2:  beq     t0, zero, 3f            /* not taken: the delay slot still runs */
    addiu   t0, t0, 2
    addiu   t0, t0, 20
3:  sw      t0, 0(a0)               /* 33 */
    li      t2, -3
    li      t3, 0
    blez    t2, 4f                  /* taken */
    addiu   t3, t3, 1
    addiu   t3, t3, 100
4:  bgtz    t2, 5f                  /* not taken */
    addiu   t3, t3, 2
    addiu   t3, t3, 4
5:  bltz    t2, 6f                  /* taken */
    addiu   t3, t3, 8
    addiu   t3, t3, 500
6:  bgez    t2, 7f                  /* not taken */
    addiu   t3, t3, 16
    addiu   t3, t3, 32
7:  bgtz    t1, 8f                  /* taken */
    addiu   t3, t3, 64
    addiu   t3, t3, 700
8:  sw      t3, 4(a0)               /* 127 */
    li      t4, 0
    bgezal  zero, 9f                /* taken, links */
    addiu   t4, t4, 1
.Lafter_bgezal:
    addiu   t4, t4, 1000
9:  la      t5, .Lafter_bgezal
    subu    t5, ra, t5              /* 0: the link is the address after the delay slot */
    sw      t5, 8(a0)
    li      t6, 1
    bltzal  t6, .Lnever             /* not taken, links all the same */
    addiu   t4, t4, 2
.Lafter_bltzal:
    la      t5, .Lafter_bltzal
    subu    t5, ra, t5              /* 0 */
    sw      t5, 12(a0)
    j       10f
    addiu   t4, t4, 4               /* the jump's delay slot */
    addiu   t4, t4, 2000
10: sw      t4, 16(a0)              /* 7 */
    jal     t_leaf                  /* v0 = a1 + 5, returning with jr ra and its delay slot */
    li      a1, 37                  /* the call's delay slot sets the argument */
    sw      v0, 20(a0)              /* 42 */
    la      t7, t_leaf
    jalr    t7
    li      a1, 10
    sw      v0, 24(a0)              /* 15 */
    la      t7, t_leaf_t8
    jalr    t8, t7                  /* link in t8 */
    li      a1, 1
    sw      v0, 28(a0)              /* 101 */
    la      t7, 11f
    jr      t7
    addiu   t4, t4, 8
    addiu   t4, t4, 3000
11: sw      t4, 32(a0)              /* 15 */
    move    ra, t9
    jr      ra
    sw      t1, 36(a0)              /* 11, stored in the return's delay slot */
.Lnever:
    jr      t9
    nop

t_leaf:
    jr      ra
    addiu   v0, a1, 5
t_leaf_t8:
    jr      t8
    addiu   v0, a1, 100

/* Loads and stores, aligned and unaligned (a1: 32 bytes of RAM): 34 words. */
    .globl  t_mem
t_mem:
    li      t0, 0x80FF7F01
    sw      t0, 0(a1)
    lb      t1, 0(a1)
    nop
    sw      t1, 0(a0)
    lb      t1, 1(a1)
    nop
    sw      t1, 4(a0)
    lb      t1, 2(a1)
    nop
    sw      t1, 8(a0)
    lb      t1, 3(a1)
    nop
    sw      t1, 12(a0)
    lbu     t1, 3(a1)
    nop
    sw      t1, 16(a0)
    lh      t1, 0(a1)
    nop
    sw      t1, 20(a0)
    lh      t1, 2(a1)
    nop
    sw      t1, 24(a0)
    lhu     t1, 2(a1)
    nop
    sw      t1, 28(a0)
    lw      t1, 0(a1)
    nop
    sw      t1, 32(a0)
    li      t2, 0xAB
    sb      t2, 1(a1)
    li      t3, 0xCDEF
    sh      t3, 2(a1)
    lw      t1, 0(a1)
    nop
    sw      t1, 36(a0)              /* 0xCDEFAB01 */
    lw      zero, 0(a1)             /* a load into r0 leaves it 0 */
    nop
    sw      zero, 40(a0)
    li      t0, 0x13121110          /* bytes 0x10..0x17 at offsets 4..11 */
    sw      t0, 4(a1)
    li      t0, 0x17161514
    sw      t0, 8(a1)
    li      t1, 0
    lwr     t1, 5(a1)               /* the unaligned word at offset 5 */
    lwl     t1, 8(a1)
    nop
    sw      t1, 44(a0)              /* 0x14131211 */
    li      t1, 0xAAAAAAAA
    lwl     t1, 4(a1)
    nop
    sw      t1, 48(a0)
    li      t1, 0xAAAAAAAA
    lwl     t1, 5(a1)
    nop
    sw      t1, 52(a0)
    li      t1, 0xAAAAAAAA
    lwl     t1, 6(a1)
    nop
    sw      t1, 56(a0)
    li      t1, 0xAAAAAAAA
    lwl     t1, 7(a1)
    nop
    sw      t1, 60(a0)
    li      t1, 0xAAAAAAAA
    lwr     t1, 4(a1)
    nop
    sw      t1, 64(a0)
    li      t1, 0xAAAAAAAA
    lwr     t1, 5(a1)
    nop
    sw      t1, 68(a0)
    li      t1, 0xAAAAAAAA
    lwr     t1, 6(a1)
    nop
    sw      t1, 72(a0)
    li      t1, 0xAAAAAAAA
    lwr     t1, 7(a1)
    nop
    sw      t1, 76(a0)
    li      t0, 0x11223344          /* SWL at offsets 0..3 of the word at 12 */
    li      t1, 0xAABBCCDD
    sw      t0, 12(a1)
    swl     t1, 12(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 80(a0)
    sw      t0, 12(a1)
    swl     t1, 13(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 84(a0)
    sw      t0, 12(a1)
    swl     t1, 14(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 88(a0)
    sw      t0, 12(a1)
    swl     t1, 15(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 92(a0)
    sw      t0, 12(a1)              /* SWR at offsets 0..3 */
    swr     t1, 12(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 96(a0)
    sw      t0, 12(a1)
    swr     t1, 13(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 100(a0)
    sw      t0, 12(a1)
    swr     t1, 14(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 104(a0)
    sw      t0, 12(a1)
    swr     t1, 15(a1)
    lw      t2, 12(a1)
    nop
    sw      t2, 108(a0)
    sw      zero, 16(a1)            /* a whole unaligned word stored at offset 17 */
    sw      zero, 20(a1)
    swr     t1, 17(a1)
    swl     t1, 20(a1)
    lw      t2, 16(a1)
    nop
    sw      t2, 112(a0)             /* 0xBBCCDD00 */
    lw      t2, 20(a1)
    nop
    sw      t2, 116(a0)             /* 0x000000AA */
    jr      ra
    nop

/* Multiply and divide, the division corner cases, HI/LO moves: 18 words. */
    .globl  t_muldiv
t_muldiv:
    li      t0, -3
    li      t1, 7
    mult    t0, t1
    mfhi    t2
    mflo    t3
    sw      t2, 0(a0)
    sw      t3, 4(a0)
    li      t0, -1
    multu   t0, t0
    mfhi    t2
    mflo    t3
    sw      t2, 8(a0)
    sw      t3, 12(a0)
    li      t0, 7
    li      t1, -2
    div     zero, t0, t1            /* the plain instruction, no checking macro */
    mflo    t2
    mfhi    t3
    sw      t2, 16(a0)
    sw      t3, 20(a0)
    li      t0, -5
    move    t1, zero
    div     zero, t0, t1            /* negative by zero */
    mflo    t2
    mfhi    t3
    sw      t2, 24(a0)
    sw      t3, 28(a0)
    li      t0, 5
    div     zero, t0, t1            /* positive by zero */
    mflo    t2
    mfhi    t3
    sw      t2, 32(a0)
    sw      t3, 36(a0)
    li      t0, 0x80000000
    li      t1, -1
    div     zero, t0, t1            /* the one overflowing quotient */
    mflo    t2
    mfhi    t3
    sw      t2, 40(a0)
    sw      t3, 44(a0)
    li      t0, 5
    move    t1, zero
    divu    zero, t0, t1
    mflo    t2
    mfhi    t3
    sw      t2, 48(a0)
    sw      t3, 52(a0)
    li      t0, -1
    li      t1, 16
    divu    zero, t0, t1
    mflo    t2
    mfhi    t3
    sw      t2, 56(a0)
    sw      t3, 60(a0)
    li      t0, 0x1234
    mthi    t0
    li      t1, 0x5678
    mtlo    t1
    mfhi    t2
    mflo    t3
    sw      t2, 64(a0)
    sw      t3, 68(a0)
    jr      ra
    nop

/* COP0 moves and RFE: 3 words. */
    .globl  t_cop0
t_cop0:
    mfc0    t0, $12                 /* SR */
    nop
    sw      t0, 0(a0)
    li      t1, 0x80001234
    mtc0    t1, $3                  /* BPC */
    nop
    mfc0    t2, $3
    nop
    sw      t2, 4(a0)
    li      t1, 0x0040003C
    mtc0    t1, $12
    nop
    nop
    rfe                             /* mode stack popped, bits 4-5 kept */
    mfc0    t2, $12
    nop
    sw      t2, 8(a0)
    mtc0    t0, $12
    nop
    jr      ra
    nop

/* GTE moves, a command and LWC2/SWC2 (a1: 8 bytes of RAM): 5 words. COP2 is
   made usable (SR.CU2) for them and SR put back after. */
    .globl  t_gte
t_gte:
    mfc0    t8, $12
    lui     t0, 0x4000
    or      t0, t0, t8
    mtc0    t0, $12
    nop
    nop
    li      t0, 3
    mtc2    t0, $9                  /* IR1..IR3 */
    li      t0, 4
    mtc2    t0, $10
    li      t0, 5
    mtc2    t0, $11
    nop
    nop
    .word   0x4AA00428              /* SQR: MAC = IR * IR */
    nop
    nop
    mfc2    t1, $25
    nop
    sw      t1, 0(a0)
    mfc2    t1, $26
    nop
    sw      t1, 4(a0)
    mfc2    t1, $27
    nop
    sw      t1, 8(a0)
    li      t0, 0x00020001
    ctc2    t0, $0
    nop
    nop
    cfc2    t1, $0
    nop
    sw      t1, 12(a0)
    li      t0, 0x00050004
    sw      t0, 0(a1)
    lwc2    $0, 0(a1)               /* VXY0 */
    nop
    nop
    swc2    $0, 4(a1)
    lw      t1, 4(a1)
    nop
    sw      t1, 16(a0)
    mtc0    t8, $12
    nop
    jr      ra
    nop

/* System calls the runtime performs itself: 3 words. */
    .globl  t_syscall
t_syscall:
    move    t9, a0
    li      a0, 1                   /* EnterCriticalSection: v0 = old IEc */
    syscall
    sw      v0, 0(t9)
    li      a0, 2                   /* ExitCriticalSection: SR |= 0x401 */
    syscall
    sw      v0, 4(t9)
    mfc0    t0, $12
    nop
    sw      t0, 8(t9)
    li      t0, 0x00400000
    mtc0    t0, $12
    nop
    jr      ra
    nop

/* Copied into RAM and run there. */
    .globl  ram_code_begin, ram_code_end, ram_sum, ram_call
ram_code_begin:
ram_sum:                            /* v0 = a0 + (a0 - 1) + ... + 1, summed in a stack word */
    addiu   sp, sp, -8
    sw      zero, 0(sp)
1:  lw      t0, 0(sp)
    nop
    addu    t0, t0, a0
    sw      t0, 0(sp)
    addiu   a0, a0, -1
    bgtz    a0, 1b
    nop
    lw      v0, 0(sp)
    jr      ra
    addiu   sp, sp, 8
ram_call:                           /* v0 = fn(a0) + 1, fn in a1 (back into ROM) */
    addiu   sp, sp, -8
    sw      ra, 4(sp)
    jalr    a1
    nop
    lw      ra, 4(sp)
    addiu   sp, sp, 8
    jr      ra
    addiu   v0, v0, 1
ram_code_end:
