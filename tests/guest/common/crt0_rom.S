# Start-up code of a boot-ROM guest program: runs from the reset vector at
# 0xBFC00000, copies .data into RAM, clears .bss, calls main and reports its
# result through guest_done, then spins. The ROM exception vector at 0xBFC00180
# jumps to guest_bev_exception, which a program may define (default: spin).
#include "asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li      sp, GUEST_STACK_TOP
    la      t0, _data_lma
    la      t1, _data_start
    la      t2, _data_end
1:  beq     t1, t2, 2f
    nop
    lw      t3, 0(t0)
    addiu   t0, t0, 4
    sw      t3, 0(t1)
    b       1b
    addiu   t1, t1, 4
2:  la      t1, _bss_start
    la      t2, _bss_end
3:  beq     t1, t2, 4f
    nop
    sw      zero, 0(t1)
    b       3b
    addiu   t1, t1, 4
4:  jal     main
    nop
    jal     guest_done
    move    a0, v0
    .globl guest_spin
guest_spin:
    b       guest_spin
    nop

    .org    0x180
    j       guest_bev_exception
    nop

    .weak   guest_bev_exception
guest_bev_exception:
    b       guest_bev_exception
    nop
