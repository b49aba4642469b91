/* A game's input and save code in small: pad 1 polled once every vblank (the
 * vblank taken as an interrupt), then the polls written as one 128-byte sector
 * to the memory card in port 1 and read back. The serial port's acknowledge
 * line is not enabled in I_MASK: each byte waits for it in I_STAT, as the
 * console's pad and card drivers do.
 *   values[0] frames polled (POLL_FRAMES), values[1] pad ID byte of the last
 *   poll, values[2] the write's end byte ('G'), values[3] the read's end byte
 *   values[4] the checksum byte the card sent back with the read
 *   values[5] pad bytes, values[6] card bytes, after whose acknowledge status
 *   bit 0 (TX ready) read 1 again: each byte waits for it before it is sent
 *   values[16 + f] the vblank count poll f was made after
 *   values[48 + f] the 16 button bits poll f saw (active low)
 * Status: 0 pass; 1 the pad did not acknowledge; 2 a poll missed its vblank;
 * 3 the card did not acknowledge a byte; 4 a framing byte of the write was
 * wrong; 5 of the read; 6 the sector read back differs; 7 TX ready never came
 * back after an acknowledged byte. */
#include "guest_irq.h"

#define JOY_DATA MMIO8(0x1F801040u)
#define JOY_STAT MMIO16(0x1F801044u)
#define JOY_MODE MMIO16(0x1F801048u)
#define JOY_CTRL MMIO16(0x1F80104Au)
#define JOY_BAUD MMIO16(0x1F80104Eu)

#define POLL_FRAMES 24
#define SAVE_SECTOR 0x40u /* block 1, frame 0 */
#define ACK_TRIES 100000u

static u8 s_sector[128];
static u8 s_rx[140];
static u32 s_ready_after_ack; /* acknowledged bytes after which TX ready came back */
static int s_tx_stuck;        /* TX ready never came */

/* One byte on the bus, as drivers send it: TX ready waited for, the byte sent,
 * its answer taken once it arrived and, when the device is expected to
 * acknowledge it, the acknowledge waited for and cleared. The answer, -1
 * without an acknowledge, -2 when TX ready never came. */
static int sio_byte(u8 tx, int want_ack) {
    u32 tries = ACK_TRIES;
    u8 rx;
    while (!(JOY_STAT & 0x1) && --tries) {
    }
    if (!tries) {
        s_tx_stuck = 1;
        return -2;
    }
    tries = ACK_TRIES;
    guest_clear_istat(1u << IRQ_SIO);
    JOY_DATA = tx;
    while (!(JOY_STAT & 0x2) && --tries) {
    }
    rx = JOY_DATA;
    if (want_ack) {
        if (!guest_wait_istat(1u << IRQ_SIO, ACK_TRIES)) return -1;
        JOY_CTRL = JOY_CTRL | 0x10;
        guest_clear_istat(1u << IRQ_SIO);
        s_ready_after_ack += (JOY_STAT & 0x1) != 0;
    }
    return rx;
}

static void select_port1(void) { JOY_CTRL = 0x1003; /* port 1, TX on, acknowledge interrupt on */ }

/* The digital poll: 0x01 0x42 0x00 0x00 0x00; the button bits, or -1. */
static int poll_pad1(u32 *id_out) {
    int id, marker, lo, hi;
    select_port1();
    if (sio_byte(0x01, 1) < 0) return -1;
    id = sio_byte(0x42, 1);
    marker = sio_byte(0x00, 1);
    lo = sio_byte(0x00, 1);
    hi = sio_byte(0x00, (id & 0xF) > 1);
    JOY_CTRL = 0;
    if (id < 0 || marker != 0x5A || lo < 0 || hi < 0) return -1;
    *id_out = (u32)id;
    return lo | (hi << 8);
}

/* A card command: the bytes of tx sent in order, the answers into s_rx; every
 * byte but the last is acknowledged. 0, or 3 for a missing acknowledge. */
static int card_transfer(const u8 *tx, int n) {
    int i, rx;
    select_port1();
    for (i = 0; i < n; i++) {
        rx = sio_byte(tx[i], i + 1 < n);
        if (rx < 0) {
            JOY_CTRL = 0;
            return 3;
        }
        s_rx[i] = (u8)rx;
    }
    JOY_CTRL = 0;
    return 0;
}

static int write_sector(u32 sector, const u8 *data) {
    u8 tx[138];
    u8 sum = (u8)(sector >> 8) ^ (u8)sector;
    int i, rc;
    tx[0] = 0x81;
    tx[1] = 'W';
    tx[2] = tx[3] = 0;
    tx[4] = (u8)(sector >> 8);
    tx[5] = (u8)sector;
    for (i = 0; i < 128; i++) {
        tx[6 + i] = data[i];
        sum ^= data[i];
    }
    tx[134] = sum;
    tx[135] = tx[136] = tx[137] = 0;
    if ((rc = card_transfer(tx, 138))) return rc;
    guest_result(2, s_rx[137]);
    if (s_rx[2] != 0x5A || s_rx[3] != 0x5D || s_rx[135] != 0x5C || s_rx[136] != 0x5D || s_rx[137] != 'G') return 4;
    return 0;
}

static int read_sector(u32 sector, u8 *out) {
    u8 tx[140];
    int i, rc;
    for (i = 0; i < 140; i++) tx[i] = 0;
    tx[0] = 0x81;
    tx[1] = 'R';
    tx[4] = (u8)(sector >> 8);
    tx[5] = (u8)sector;
    if ((rc = card_transfer(tx, 140))) return rc;
    guest_result(3, s_rx[139]);
    guest_result(4, s_rx[138]);
    if (s_rx[2] != 0x5A || s_rx[3] != 0x5D || s_rx[6] != 0x5C || s_rx[7] != 0x5D || s_rx[8] != (u8)(sector >> 8) ||
        s_rx[9] != (u8)sector || s_rx[139] != 'G')
        return 5;
    for (i = 0; i < 128; i++) out[i] = s_rx[10 + i];
    return 0;
}

int main(void) {
    static const char k_tag[16] = "TOLVANE PADLOG\0";
    u8 back[128];
    u32 seen = 0, f, id = 0;
    int i, rc;

    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0;
    guest_irq_start(1u << IRQ_VBLANK);

    for (f = 0; f < POLL_FRAMES; f++) {
        u32 now = guest_wait_vblank(seen);
        int buttons = poll_pad1(&id);
        if (s_tx_stuck) return 7;
        if (buttons < 0) return 1;
        if (f && now != seen + 1) return 2;
        seen = now;
        guest_result(16 + f, now);
        guest_result(48 + f, (u32)buttons);
        s_sector[16 + 2 * f] = (u8)buttons;
        s_sector[17 + 2 * f] = (u8)(buttons >> 8);
    }
    guest_result(0, POLL_FRAMES);
    guest_result(1, id);
    guest_result(5, s_ready_after_ack);
    s_ready_after_ack = 0;

    for (i = 0; i < 16; i++) s_sector[i] = (u8)k_tag[i];
    for (i = 16 + 2 * POLL_FRAMES; i < 128; i++) s_sector[i] = (u8)(i * 5 + 1);
    rc = write_sector(SAVE_SECTOR, s_sector);
    if (!rc) rc = read_sector(SAVE_SECTOR, back);
    guest_result(6, s_ready_after_ack);
    if (s_tx_stuck) return 7;
    if (rc) return rc;
    for (i = 0; i < 128; i++)
        if (back[i] != s_sector[i]) return 6;
    return 0;
}
