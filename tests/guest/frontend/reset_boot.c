/* A boot ROM that counts its boots in a RAM word, which a console reset leaves
 * alone, to see what the reset button leaves of a running machine.
 *
 * First boot: the machine is left as a running game leaves it: the vblank,
 * timer 2 and CD-ROM lines enabled in I_MASK, timer 2 counting to a target with
 * its interrupt on, DMA channels and their interrupts enabled, the display on
 * in another mode, the SPU on, the CD-ROM drive reading, and kernel thread words
 * in RAM naming a current thread whose resume address reports a failure. Then
 * progress is set to 1 and the program spins until the console is reset.
 *
 * Second boot, before anything is written:
 *   values[0] boots (2), values[1] I_MASK, values[2] timer 2 mode, values[3]
 *   timer 2 target, values[4] DPCR, values[5] DICR, values[6] SPUCNT,
 *   values[7] the status register at entry, values[8] GetStat's status byte
 *   after Init, values[9..10] the first 8 bytes of sector 16 of the disc.
 * Status: 0 done; 1 the first boot's thread ran after the reset; 2 Init or
 * GetStat failed after the reset; 3 the disc could not be read; 4 a third boot;
 * 5 the first boot's CD-ROM commands failed. */
#include "cdrom_io.h"

#define BOOTS MMIO32(0x801F0000u)
#define T2_MODE MMIO32(0x1F801124u)
#define T2_TARGET MMIO32(0x1F801128u)
#define DPCR MMIO32(0x1F8010F0u)
#define DICR MMIO32(0x1F8010F4u)
#define GP1 MMIO32(0x1F801814u)
#define SPUCNT MMIO16(0x1F801DAAu)

/* Kernel words: the process control block pointer, the thread table's base and
 * size; a thread control block is 192 bytes, 0x4000 in use, its resume address
 * at 0x88 and r29 at 0x08 + 4 * 29. */
#define K_PCB_PTR MMIO32(0x80000108u)
#define K_TCB_BASE MMIO32(0x80000110u)
#define K_TCB_SIZE MMIO32(0x80000114u)
#define PCB 0x80001000u
#define TCB 0x80001100u

static u32 status_register(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    return sr;
}

static void stale_thread(void) {
    guest_done(1);
    for (;;) {
    }
}

/* Returns only when a CD-ROM command failed (5). */
static int first_boot(void) {
    static const u8 k_loc[3] = {0x00, 0x02, 0x16}; /* sector 16 */
    cd_init_port();
    if (cd_command(0x0A, 0, 0, 0) != CD_INT3 || cd_second_response() != CD_INT2) return 5;
    if (cd_command(0x02, k_loc, 3, 0) != CD_INT3 || cd_command(0x06, 0, 0, 0) != CD_INT3) return 5;
    I_MASK = 0x55; /* vblank, CD-ROM, timer 0 and timer 2 */
    T2_TARGET = 0x1234;
    T2_MODE = 0x0058;
    DPCR = 0x0FFFFFFFu;
    DICR = 0x00FF0000u;
    GP1 = 0x03000000u; /* display on */
    GP1 = 0x08000009u; /* 320 x 240, PAL */
    SPUCNT = 0xC000;

    MMIO32(PCB) = TCB;
    MMIO32(TCB) = 0x4000;
    MMIO32(TCB + 0x88) = (u32)stale_thread;
    MMIO32(TCB + 0x08 + 4 * 29) = GUEST_STACK_TOP;
    K_TCB_BASE = TCB;
    K_TCB_SIZE = 192;
    K_PCB_PTR = PCB;
    MAILBOX->progress = 1;
    for (;;) {
    }
}

int main(void) {
    const u32 sr = status_register();
    u32 boots = BOOTS + 1, sector[512];
    u8 stat = 0, mode = 0x80; /* double speed, 2,048-byte sectors */
    BOOTS = boots;
    if (boots == 1) return first_boot();
    if (boots != 2) return 4;
    guest_result(0, boots);
    guest_result(1, I_MASK);
    guest_result(2, T2_MODE);
    guest_result(3, T2_TARGET);
    guest_result(4, DPCR);
    guest_result(5, DICR);
    guest_result(6, SPUCNT);
    guest_result(7, sr);
    cd_init_port();
    if (cd_command(0x0A, 0, 0, 0) != CD_INT3 || cd_second_response() != CD_INT2) return 2;
    if (cd_command(0x01, 0, 0, &stat) != CD_INT3) return 2;
    guest_result(8, stat);
    if (cd_command(0x0E, &mode, 1, 0) != CD_INT3 || cd_read(16, 1, sector)) return 3;
    guest_result(9, sector[0]);
    guest_result(10, sector[1]);
    return 0;
}
