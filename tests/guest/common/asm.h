/* Register names and shared constants for guest assembly sources. */
#ifndef TOLVANE_GUEST_ASM_H
#define TOLVANE_GUEST_ASM_H
#define zero $0
#define at $1
#define v0 $2
#define v1 $3
#define a0 $4
#define a1 $5
#define a2 $6
#define a3 $7
#define t0 $8
#define t1 $9
#define t2 $10
#define t3 $11
#define t4 $12
#define t5 $13
#define t6 $14
#define t7 $15
#define s0 $16
#define s1 $17
#define s2 $18
#define s3 $19
#define s4 $20
#define s5 $21
#define s6 $22
#define s7 $23
#define t8 $24
#define t9 $25
#define k0 $26
#define k1 $27
#define gp $28
#define sp $29
#define fp $30
#define ra $31
#define GUEST_MAILBOX_ADDR 0x801FFC00
#define GUEST_MAILBOX_MAGIC 0x53525654
#define GUEST_STACK_TOP 0x801FFB00

/* The kernel's exception vector stub written at 0x80000080: lui k0, hi;
 * addiu k0, k0, lo; jr k0; nop, leading to handler (uses at and t0-t3; the
 * caller has .set noat). */
.macro INSTALL_VECTOR handler
    la      $9, \handler
    li      $1, 0x80000080
    addiu   $10, $9, 0x7FFF
    addiu   $10, $10, 1
    srl     $10, $10, 16
    lui     $8, 0x3C1A
    or      $11, $8, $10
    sw      $11, 0($1)
    andi    $10, $9, 0xFFFF
    lui     $8, 0x275A
    or      $11, $8, $10
    sw      $11, 4($1)
    li      $11, 0x03400008
    sw      $11, 8($1)
    sw      $0, 12($1)
.endm
#endif
