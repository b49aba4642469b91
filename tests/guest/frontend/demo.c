/* Demo boot ROM: looks at the machine the way a boot program does first and
 * reports what it saw, then ends its top-level dispatch.
 *   values[0] GPUSTAT once the GPU reports ready for commands and DMA
 *   values[1] CD-ROM Getstat: interrupt type of the first response
 *   values[2] CD-ROM Getstat: the status byte
 *   values[3] pad 1: the ID byte (0x41 digital, 0x73 analog), values[4] the 0x5A marker
 *   values[5] pad 1: the 16 button bits (active low)
 * Status 0 when every step answered; 1 GPU not ready, 2 no CD-ROM answer,
 * 3 no pad acknowledge. */
#include "cdrom_io.h"

#define JOY_DATA MMIO8(0x1F801040)
#define JOY_STAT MMIO16(0x1F801044)
#define JOY_MODE MMIO16(0x1F801048)
#define JOY_CTRL MMIO16(0x1F80104A)
#define JOY_BAUD MMIO16(0x1F80104E)
#define IRQ_SIO 0x80u

/* One byte exchanged with the selected pad; the answer, or -1 when the pad did
 * not acknowledge a byte that expects it. */
static int pad_byte(u8 tx, int want_ack) {
    u32 tries = 100000;
    u8 rx;
    clear_istat(IRQ_SIO);
    JOY_DATA = tx;
    while (!(JOY_STAT & 0x2) && --tries) {
    }
    rx = JOY_DATA;
    if (want_ack) {
        if (!wait_istat(IRQ_SIO, 100000)) return -1;
        JOY_CTRL = JOY_CTRL | 0x10;
        clear_istat(IRQ_SIO);
    }
    return rx;
}

static int poll_pad1(void) {
    int id, marker, lo, hi;
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0x1003; /* port 1 selected, TX on, acknowledge interrupt on */
    if (pad_byte(0x01, 1) < 0) return 3;
    id = pad_byte(0x42, 1);
    marker = pad_byte(0x00, 1);
    lo = pad_byte(0x00, 1);
    hi = pad_byte(0x00, (id & 0xF) > 1);
    JOY_CTRL = 0;
    if (id < 0 || marker < 0 || lo < 0 || hi < 0) return 3;
    guest_result(3, (u32)id);
    guest_result(4, (u32)marker);
    guest_result(5, (u32)lo | ((u32)hi << 8));
    return 0;
}

int main(void) {
    u32 tries = 100000, stat;
    u8 cd_status = 0;
    int type, rc;
    while (((stat = GPUSTAT) & 0x14000000u) != 0x14000000u && --tries) {
    }
    guest_result(0, stat);
    if (!tries) end_top_level_dispatch(1);

    cd_init_port();
    type = cd_command(0x01, 0, 0, &cd_status);
    guest_result(1, (u32)type);
    guest_result(2, cd_status);
    if (type != CD_INT3) end_top_level_dispatch(2);

    rc = poll_pad1();
    end_top_level_dispatch((u32)rc);
    return 0;
}
