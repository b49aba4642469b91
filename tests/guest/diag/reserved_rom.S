/* Loads a marker and reaches the word 0x43E00000 (a COP0 command that is no
 * operation) at 0xBFC00008 with no exception handler; the loop behind it is
 * never reached. */
#include "asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui     t0, 0x1234
    ori     t0, t0, 0x5678
    .word   0x43E00000
    nop
1:  b       1b
    nop
