# Two guest threads in a boot ROM, switched with the ChangeThread system call
# (a0 = 3, a1 = target thread control block). The program sets up the kernel
# words the scheduler reads (0x108 process control block, 0x110/0x114 the
# TCB array) with TCB0 current for the boot thread A and TCB1 prepared for
# thread B. A switches to B; B switches back; A switches to B again, which
# returns from its top-level code, so the scheduler goes back to A; A then
# switches to itself (nothing happens). Each thread checks that its own
# registers survived the switches and appends a mark to a log.
#
# Mailbox values: 0 A's registers intact after the first switch back, 1 after
# B returned, 2 B's registers intact when resumed, 3 v0 of the switch to
# itself, 4 log length, 5.. the log (0xA1 0xB1 0xA2 0xB2 0xA3 0xA4).
#include "asm.h"

#define DATA 0x80003000
#define PCB 0x80003000
#define TCB0 0x80003100
#define TCB1 0x800031C0
#define LOG 0x80003400
#define B_STACK 0x801F0000
#define MB_VALUES (GUEST_MAILBOX_ADDR + 16)

    .set noreorder
    .set noat

    # appends mark to the log (uses t0, t1, at)
    .macro MARK mark
    li      t1, LOG
    lw      t0, 0(t1)
    nop
    addiu   t0, t0, 1
    sw      t0, 0(t1)
    sll     t0, t0, 2
    addu    t0, t0, t1
    li      at, \mark
    sw      at, 0(t0)
    .endm

    .section .text.start, "ax"
    .globl _start
_start:
    li      sp, GUEST_STACK_TOP
    li      t0, LOG
    sw      zero, 0(t0)
    # kernel words and thread control blocks
    li      t0, PCB
    sw      t0, 0x108(zero)
    li      t1, TCB0
    sw      t1, 0(t0)
    sw      t1, 0x110(zero)
    li      t0, 0x180
    sw      t0, 0x114(zero)
    li      t0, 0x4000
    li      t1, TCB0
    sw      t0, 0(t1)
    li      t1, TCB1
    sw      t0, 0(t1)
    la      t0, thread_b
    sw      t0, 0x88(t1)        # resume pc
    li      t0, B_STACK
    sw      t0, 0x7C(t1)        # r29
    sw      zero, 0x84(t1)      # r31
    sw      zero, 0x94(t1)      # SR
    sw      zero, 0x50(t1)      # r18: B's return address from its top level

    MARK    0xA1
    li      s0, 0xA0A0A0A0
    li      s1, 0xA1A1A1A1
    li      a0, TCB1
    jal     change_thread
    nop
    jal     a_regs_ok
    nop
    li      t9, MB_VALUES
    sw      v0, 0(t9)
    MARK    0xA2

    li      a0, TCB1
    jal     change_thread
    nop
    jal     a_regs_ok
    nop
    li      t9, MB_VALUES
    sw      v0, 4(t9)
    MARK    0xA3

    li      a0, TCB0            # to itself
    jal     change_thread
    li      v0, 0x55
    li      t9, MB_VALUES
    sw      v0, 12(t9)
    MARK    0xA4

    # report: the log after the values
    li      t9, MB_VALUES
    li      t1, LOG
    lw      t0, 0(t1)
    nop
    sw      t0, 16(t9)
    move    t2, zero
1:  beq     t2, t0, 2f
    nop
    addiu   t2, t2, 1
    sll     t3, t2, 2
    addu    t4, t3, t1
    lw      t5, 0(t4)
    addu    t4, t3, t9
    sw      t5, 16(t4)
    b       1b
    nop
2:  li      t9, GUEST_MAILBOX_ADDR
    addiu   t0, t0, 5
    sw      t0, 8(t9)
    sw      zero, 4(t9)
    li      t0, GUEST_MAILBOX_MAGIC
    sw      t0, 0(t9)
spin:
    b       spin
    nop

# v0 = 1 when A's registers hold A's values
a_regs_ok:
    li      v0, 0
    li      t0, 0xA0A0A0A0
    bne     s0, t0, 3f
    nop
    li      t0, 0xA1A1A1A1
    bne     s1, t0, 3f
    nop
    li      t0, GUEST_STACK_TOP
    bne     sp, t0, 3f
    nop
    li      v0, 1
3:  jr      ra
    nop

# ChangeThread(a0 = target TCB) -> v0
change_thread:
    move    a1, a0
    li      a0, 3
    syscall
    nop
    jr      ra
    nop

thread_b:
    MARK    0xB1
    li      s0, 0xB0B0B0B0
    li      s1, 0xB1B1B1B1
    li      a0, TCB0
    jal     change_thread
    nop
    li      v0, 0
    li      t0, 0xB0B0B0B0
    bne     s0, t0, 4f
    nop
    li      t0, 0xB1B1B1B1
    bne     s1, t0, 4f
    nop
    li      t0, B_STACK
    bne     sp, t0, 4f
    nop
    li      v0, 1
4:  li      t9, MB_VALUES
    sw      v0, 8(t9)
    MARK    0xB2
    jr      s2                  # B's top level returns (to 0)
    nop
