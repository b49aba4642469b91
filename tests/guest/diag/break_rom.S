/* Loads a marker and executes BREAK 0x123 at 0xBFC00008; the loop behind it is
 * never reached. */
#include "asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui     t0, 0x1234
    ori     t0, t0, 0x5678
    break   0x123
    nop
1:  b       1b
    nop
