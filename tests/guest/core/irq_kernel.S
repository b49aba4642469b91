# A mini kernel in a boot ROM: it installs the lui/addiu exception vector at
# 0x80000080, lets root counter 2 raise its target interrupt every
# TIMER_PERIOD cycles and enables the vblank line; its handler (in ROM) saves
# the registers it uses, acknowledges and counts what is pending and returns
# with RFE. Meanwhile the main code checks that its registers, HI and LO stay
# intact across the interrupts; it takes Enter/ExitCriticalSection results; it
# lets one handler enable interrupts so that a second one nests inside it (the
# nested one enables them too and waits for another line, which must not
# nest a third time); and, when the host has installed a translated function
# at NATIVE_FN (DATA word OFF_NATIVE), it calls it and lets it run until a
# later vblank. The live counters stay in DATA for the host.
#
# Mailbox values: 0 timer interrupts, 1 vblanks, 2 register errors, 3 loop
# iterations, 4-6 v0 of Enter, Enter again and Exit, 7/8 SR & 0x401 after
# Enter / Exit, 9 timer interrupts taken inside the critical section, 10
# interrupts taken right after Exit, 11 deepest nesting, 12 nested entries,
# 13/14 errors and iterations reported by the translated function.
#include "asm.h"

#define DATA 0x80002000
#define OFF_TIMER 0x00
#define OFF_VBL 0x04
#define OFF_OTHER 0x08
#define OFF_DEPTH 0x0C
#define OFF_MAXD 0x10
#define OFF_NESTED 0x14
#define OFF_MODE 0x18
#define OFF_NATIVE 0x3FC /* set by the host; not cleared */
#define SAVE 0x100
#define TIMER_PERIOD 30000
#define NATIVE_FN 0x80020000
#define MB_VALUES (GUEST_MAILBOX_ADDR + 16)
#define SR $12
#define EPC $14

    .set noreorder
    .set noat

    # branch to 19 forward when reg differs from value
    .macro CHECK reg, value
    li      t0, \value
    bne     \reg, t0, 19f
    nop
    .endm

    .section .text.start, "ax"
    .globl _start
_start:
    li      sp, GUEST_STACK_TOP
    li      s7, DATA
    # clear the counters and save areas
    addiu   t0, s7, 0
    addiu   t1, s7, 0x200
1:  sw      zero, 0(t0)
    addiu   t0, t0, 4
    bne     t0, t1, 1b
    nop

    INSTALL_VECTOR irq_handler

    # root counter 2: CPU clock, target TIMER_PERIOD, reset and interrupt at the target, repeat
    lui     v1, 0x1F80
    li      t0, TIMER_PERIOD
    sw      t0, 0x1128(v1)
    li      t0, 0x58
    sw      t0, 0x1124(v1)
    sw      zero, 0x1070(v1)
    li      t0, 0x41            # vblank and root counter 2
    sw      t0, 0x1074(v1)
    li      t0, 0x401           # RAM vectors, IM2, IEc
    mtc0    t0, SR
    nop

    # phase A: registers across interrupts until the second vblank
    li      a0, 2
    jal     integrity
    nop
    move    s5, v0              # errors
    move    s6, v1              # iterations

    # phase B: critical sections, right after a timer interrupt
    lw      t0, OFF_TIMER(s7)
2:  lw      t1, OFF_TIMER(s7)
    nop
    beq     t0, t1, 2b
    nop
    li      a0, 1               # EnterCriticalSection
    syscall
    nop
    li      t9, MB_VALUES
    sw      v0, 16(t9)
    mfc0    t0, SR
    nop
    andi    t0, t0, 0x401
    sw      t0, 28(t9)
    li      a0, 1               # again, already inside
    syscall
    nop
    sw      v0, 20(t9)
    lw      s0, OFF_TIMER(s7)
    lui     v1, 0x1F80
3:  lw      t0, 0x1070(v1)      # wait until the timer line is pending
    nop
    andi    t0, t0, 0x40
    beq     t0, zero, 3b
    nop
    li      t1, 16              # check points with the line pending, interrupts off
4:  addiu   t1, t1, -1
    bne     t1, zero, 4b
    nop
    lw      t0, OFF_TIMER(s7)
    nop
    subu    t0, t0, s0
    sw      t0, 36(t9)
    li      a0, 2               # ExitCriticalSection
    syscall
    nop
    sw      v0, 24(t9)
    mfc0    t0, SR
    nop
    andi    t0, t0, 0x401
    sw      t0, 32(t9)
    li      t1, 4               # the pending line is taken at the next check point
5:  addiu   t1, t1, -1
    bne     t1, zero, 5b
    nop
    lw      t0, OFF_TIMER(s7)
    nop
    subu    t0, t0, s0
    sw      t0, 40(t9)

    # phase C: one handler lets another nest inside it
    li      t0, 1
    sw      t0, OFF_MODE(s7)
    li      t1, 2000000
    li      t2, 2
6:  lw      t0, OFF_MODE(s7)
    nop
    beq     t0, t2, 7f
    nop
    addiu   t1, t1, -1
    bne     t1, zero, 6b
    nop
7:  li      t9, MB_VALUES
    lw      t0, OFF_MAXD(s7)
    nop
    sw      t0, 44(t9)
    lw      t0, OFF_NESTED(s7)
    nop
    sw      t0, 48(t9)

    # phase D: translated code, when the host installed it
    lw      t0, OFF_NATIVE(s7)
    nop
    beq     t0, zero, 8f
    nop
    lw      a0, OFF_VBL(s7)
    nop
    addiu   a0, a0, 2
    li      t0, NATIVE_FN
    jalr    t0
    nop
    li      t9, MB_VALUES
    sw      v0, 52(t9)
    sw      v1, 56(t9)

    # phase E: registers again until the sixth vblank
8:  li      a0, 6
    lw      t0, OFF_VBL(s7)
    nop
    addiu   t0, t0, 1
    slt     t1, a0, t0
    beq     t1, zero, 9f
    nop
    move    a0, t0              # at least one more vblank
9:  jal     integrity
    nop
    addu    s5, s5, v0
    addu    s6, s6, v1

    # report
    li      t9, MB_VALUES
    lw      t0, OFF_TIMER(s7)
    lw      t1, OFF_VBL(s7)
    sw      t0, 0(t9)
    sw      t1, 4(t9)
    sw      s5, 8(t9)
    sw      s6, 12(t9)
    li      t9, GUEST_MAILBOX_ADDR
    li      t0, 15
    sw      t0, 8(t9)           # count
    sw      zero, 4(t9)         # status
    li      t0, GUEST_MAILBOX_MAGIC
    sw      t0, 0(t9)
spin:
    b       spin
    nop

# integrity(a0 = vblank count to reach) -> v0 errors, v1 iterations. Fills
# registers with known values and checks them, HI and LO every iteration.
integrity:
    move    s0, zero
    move    v0, zero
    move    t9, zero
    li      s1, 0x11111111
    li      s2, 0x22222222
    li      s3, 0x33333333
    li      s4, 0x44444444
    li      t3, 0x0BADF00D
    li      t4, 0x0CAFE000
    li      t5, 0x5A5A5A5A
    li      t6, 0xA5A5A5A5
    li      t7, 0x76543210
    li      a1, 0xA1A1A1A1
    li      a2, 0xA2A2A2A2
    li      a3, 0xA3A3A3A3
    li      fp, 0x3F3F3F3F
    li      gp, 0x1C1C1C1C
    li      t0, 0x12345678
    mthi    t0
    li      t0, 0x9ABCDEF0
    mtlo    t0
10:
    CHECK   s1, 0x11111111
    CHECK   s2, 0x22222222
    CHECK   s3, 0x33333333
    CHECK   s4, 0x44444444
    CHECK   t3, 0x0BADF00D
    CHECK   t4, 0x0CAFE000
    CHECK   t5, 0x5A5A5A5A
    CHECK   t6, 0xA5A5A5A5
    CHECK   t7, 0x76543210
    CHECK   a1, 0xA1A1A1A1
    CHECK   a2, 0xA2A2A2A2
    CHECK   a3, 0xA3A3A3A3
    CHECK   fp, 0x3F3F3F3F
    CHECK   gp, 0x1C1C1C1C
    CHECK   s7, DATA
    CHECK   sp, GUEST_STACK_TOP
    mfhi    t0
    li      t1, 0x12345678
    bne     t0, t1, 19f
    nop
    mflo    t0
    li      t1, 0x9ABCDEF0
    bne     t0, t1, 19f
    sll     t0, s0, 1           # t9 = 3 * s0
    addu    t0, t0, s0
    bne     t0, t9, 19f
    nop
    addiu   s0, s0, 1
    sll     t9, s0, 1
    b       18f
    addu    t9, t9, s0
19: addiu   v0, v0, 1
18: lw      t0, OFF_VBL(s7)
    nop
    slt     t0, t0, a0
    bne     t0, zero, 10b
    nop
    jr      ra
    move    v1, s0

# The interrupt handler: k0 holds its address (the vector's lui/addiu). Saves
# at, v0, v1, t0-t2, ra and EPC in a save area of its nesting level.
irq_handler:
    li      k1, DATA
    lw      k0, OFF_DEPTH(k1)
    nop
    addiu   k0, k0, 1
    sw      k0, OFF_DEPTH(k1)
    sll     k0, k0, 6
    addu    k0, k0, k1
    sw      at, SAVE+0x00(k0)
    sw      v0, SAVE+0x04(k0)
    sw      v1, SAVE+0x08(k0)
    sw      t0, SAVE+0x0C(k0)
    sw      t1, SAVE+0x10(k0)
    sw      t2, SAVE+0x14(k0)
    mfc0    t0, EPC
    sw      ra, SAVE+0x1C(k0)
    sw      t0, SAVE+0x18(k0)
    move    t2, k0
    lw      t0, OFF_DEPTH(k1)
    lw      t1, OFF_MAXD(k1)
    nop
    slt     at, t1, t0
    beq     at, zero, 20f
    nop
    sw      t0, OFF_MAXD(k1)
20: jal     ack_and_count
    nop
    lw      t0, OFF_MODE(k1)
    lw      t1, OFF_DEPTH(k1)
    li      v0, 1
    bne     t0, v0, 29f         # not the nesting phase
    nop
    beq     t1, v0, 25f         # first level: let one nest
    li      v0, 2
    bne     t1, v0, 29f
    nop
    # second level: interrupts on, wait for another timer line (which must
    # not nest a third time), interrupts off, take it
    lw      t0, OFF_NESTED(k1)
    nop
    addiu   t0, t0, 1
    sw      t0, OFF_NESTED(k1)
    mfc0    t0, SR
    nop
    ori     t0, t0, 1
    mtc0    t0, SR
    nop
    lui     v1, 0x1F80
21: lw      t0, 0x1070(v1)
    nop
    andi    t0, t0, 0x40
    beq     t0, zero, 21b
    nop
    li      t1, 16
22: addiu   t1, t1, -1
    bne     t1, zero, 22b
    nop
    mfc0    t0, SR
    li      t1, -2
    and     t0, t0, t1
    mtc0    t0, SR
    nop
    jal     ack_and_count
    nop
    b       29f
    nop
    # first level: interrupts on until a handler has nested inside
25: mfc0    t0, SR
    nop
    ori     t0, t0, 1
    mtc0    t0, SR
    li      t1, 400000
26: lw      t0, OFF_NESTED(k1)
    nop
    bne     t0, zero, 27f
    nop
    addiu   t1, t1, -1
    bne     t1, zero, 26b
    nop
27: mfc0    t0, SR
    li      t1, -2
    and     t0, t0, t1
    mtc0    t0, SR
    li      t0, 2
    sw      t0, OFF_MODE(k1)
    jal     ack_and_count
    nop
29: lw      t0, OFF_DEPTH(k1)
    nop
    addiu   t0, t0, -1
    sw      t0, OFF_DEPTH(k1)
    move    k0, t2
    lw      ra, SAVE+0x1C(k0)
    lw      at, SAVE+0x00(k0)
    lw      v0, SAVE+0x04(k0)
    lw      v1, SAVE+0x08(k0)
    lw      t0, SAVE+0x0C(k0)
    lw      t1, SAVE+0x10(k0)
    lw      t2, SAVE+0x14(k0)
    lw      k0, SAVE+0x18(k0)
    nop
    jr      k0
    rfe

# Acknowledges every pending enabled line and counts it (k1 = DATA; uses t0,
# t1, v1).
ack_and_count:
    lui     v1, 0x1F80
    lw      t0, 0x1070(v1)
    lw      t1, 0x1074(v1)
    nop
    and     t0, t0, t1
    nor     t1, t0, zero
    sw      t1, 0x1070(v1)
    andi    t1, t0, 0x40
    beq     t1, zero, 30f
    nop
    lw      t1, OFF_TIMER(k1)
    nop
    addiu   t1, t1, 1
    sw      t1, OFF_TIMER(k1)
30: andi    t1, t0, 1
    beq     t1, zero, 31f
    nop
    lw      t1, OFF_VBL(k1)
    nop
    addiu   t1, t1, 1
    sw      t1, OFF_VBL(k1)
31: andi    t1, t0, 0xBE
    beq     t1, zero, 32f
    nop
    lw      t1, OFF_OTHER(k1)
    nop
    addiu   t1, t1, 1
    sw      t1, OFF_OTHER(k1)
32: jr      ra
    nop
