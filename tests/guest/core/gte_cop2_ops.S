# COP2 helpers of the gte_cop2 guest: register moves by register number, a
# command stub the program patches, and timed sequences.
#
# The moves take the register number at run time: each jumps into a table of
# 16-byte entries, one per register, that holds the one move naming it.
#   gte_put_data(reg, value)   MTC2        gte_put_ctrl(reg, value)   CTC2
#   gte_get_data(reg)          MFC2        gte_get_ctrl(reg)          CFC2
#   gte_load_data(reg, addr)   LWC2        gte_store_data(reg, addr)  SWC2
#
# The timed sequences run from RAM (cached, so that a second run fetches
# without refills). Each reads root counter 2 (system clock), lets the read's
# load shadow pass, issues a command, GAP further instructions, reads a
# result (MFC2 of MAC1 or CFC2 of FLAG) and reads the counter again; it
# returns the difference.
#include "asm.h"

#define T2_COUNT 0x1120
#define COP2_CMD 0x4A000000

    .set noreorder
    .set noat

    .macro MOVE_TABLE name, op, reg_first
    .globl \name
\name:
    la      t0, 9f
    andi    a0, a0, 31
    sll     a0, a0, 4
    addu    t0, t0, a0
    jr      t0
    nop
    .p2align 4
9:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .if \reg_first
    \op     $\n, 0(a1)
    .else
    \op     a1, $\n
    .endif
    nop
    jr      ra
    nop
    .endr
    .endm

    .macro READ_TABLE name, op
    .globl \name
\name:
    la      t0, 9f
    andi    a0, a0, 31
    sll     a0, a0, 4
    addu    t0, t0, a0
    jr      t0
    nop
    .p2align 4
9:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    \op     v0, $\n
    nop
    jr      ra
    nop
    .endr
    .endm

    .text
    MOVE_TABLE gte_put_data, mtc2, 0
    MOVE_TABLE gte_put_ctrl, ctc2, 0
    MOVE_TABLE gte_load_data, lwc2, 1
    MOVE_TABLE gte_store_data, swc2, 1
    READ_TABLE gte_get_data, mfc2
    READ_TABLE gte_get_ctrl, cfc2

    # cmd: the command word; cmd2: a second command right after it (0: none);
    # flag: read FLAG with CFC2 instead of MAC1 with MFC2.
    .macro TIMED name, cmd, gap, cmd2=0, flag=0
    .globl \name
\name:
    lui     t9, 0x1F80
    lw      t0, T2_COUNT(t9)
    nop
    nop
    nop
    nop
    nop
    nop
    .word   COP2_CMD | \cmd
    .if \cmd2
    .word   COP2_CMD | \cmd2
    .endif
    .rept   \gap
    nop
    .endr
    .if \flag
    cfc2    t1, $31
    .else
    mfc2    t1, $25
    .endif
    lw      t2, T2_COUNT(t9)
    nop
    subu    v0, t2, t0
    jr      ra
    andi    v0, v0, 0xFFFF
    .endm

    .section .ramtext, "ax"
    # The command the program runs: word 2 is patched before each call, which
    # goes through the uncached alias so that the fetch sees the new word.
    .globl  gte_cmd_stub
gte_cmd_stub:
    nop
    nop
    .word   COP2_CMD
    nop
    nop
    jr      ra
    nop

    # RTPS (0x0180001), RTPT (0x0280030), NCDS (0x0E80413), NCLIP (0x1400006)
    TIMED t_rtps_0, 0x0180001, 0
    TIMED t_rtps_6, 0x0180001, 6
    TIMED t_rtps_12, 0x0180001, 12
    TIMED t_rtps_13, 0x0180001, 13
    TIMED t_rtps_14, 0x0180001, 14
    TIMED t_rtps_20, 0x0180001, 20
    TIMED t_rtps_40, 0x0180001, 40
    TIMED t_rtpt_0, 0x0280030, 0
    TIMED t_rtpt_40, 0x0280030, 40
    TIMED t_ncds_flag_0, 0x0E80413, 0, 0, 1
    TIMED t_ncds_flag_40, 0x0E80413, 40, 0, 1
    TIMED t_rtpt_nclip_0, 0x0280030, 0, 0x1400006
