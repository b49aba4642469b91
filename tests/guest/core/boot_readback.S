# A boot ROM with known words at known places, for loading and read-back tests:
# the reset vector holds a short loop, 0xBFC00100 a table of marker words and the
# last word of the image (0xBFC7FFFC) a final marker placed by the padding check.
#include "asm.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui     t0, 0x1234
    ori     t0, t0, 0x5678
1:  b       1b
    nop

    .org    0x100
    .globl markers
markers:
    .word   0xDEADBEEF
    .word   0x01234567
    .word   0x89ABCDEF
    .byte   0x11, 0x22, 0x33, 0x44
    .ascii  "TOLVANE!"
