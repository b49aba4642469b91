# Start-up code of a RAM guest program (PS-X EXE at 0x80010000): clears .bss,
# calls main, reports its result through guest_done, then spins.
#include "asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    li      sp, GUEST_STACK_TOP
    la      t1, _bss_start
    la      t2, _bss_end
1:  beq     t1, t2, 2f
    nop
    sw      zero, 0(t1)
    b       1b
    addiu   t1, t1, 4
2:  jal     main
    nop
    jal     guest_done
    move    a0, v0
    .globl guest_spin
guest_spin:
    b       guest_spin
    nop
