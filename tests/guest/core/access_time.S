/* Timed loops of loads for tests/guest/core/access_time.c. They run from RAM
 * (.ramtext). Each loop is a load, then a compiled counting loop's four
 * instructions that do not use the loaded value (decrement, a free slot,
 * branch, delay slot), repeated a1 times; the load reads a0. loop_none is the
 * same loop without the load. Every loop returns the ticks of root counter 2
 * (system clock) it took, from two reads of its count. */
#include "asm.h"
    .set noreorder
    .section .ramtext, "ax"

.macro TIMED_LOOP name, load
    .globl \name
\name:
    lui     t9, 0x1F80
    lhu     t0, 0x1120(t9)
1:  \load
    addiu   a1, a1, -1
    nop
    bnez    a1, 1b
    nop
    lhu     t2, 0x1120(t9)
    nop
    subu    v0, t2, t0
    jr      ra
    andi    v0, v0, 0xFFFF
.endm

    TIMED_LOOP loop_none, ""
    TIMED_LOOP loop_byte, "lbu $9, 0($4)"
    TIMED_LOOP loop_half, "lhu $9, 0($4)"
    TIMED_LOOP loop_word, "lw $9, 0($4)"
