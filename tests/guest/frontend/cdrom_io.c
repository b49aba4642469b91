/* Polling CD-ROM driver and ISO 9660 lookups for boot-ROM fixtures. */
#include "cdrom_io.h"

/* The value last written to CD_INDEX selects what the other ports mean: CD_REG2 takes command
   parameters at index 0 but the interrupt enable bits at index 1. Reading CD_INDEX gives status
   bits instead. */
#define CD_INDEX MMIO8(0x1F801800)
#define CD_REG1 MMIO8(0x1F801801)
#define CD_REG2 MMIO8(0x1F801802)
#define CD_REG3 MMIO8(0x1F801803)
#define DMA3_MADR MMIO32(0x1F8010B0)
#define DMA3_BCR MMIO32(0x1F8010B4)
#define DMA3_CHCR MMIO32(0x1F8010B8)
#define DMA_DPCR MMIO32(0x1F8010F0)

#define CD_WAIT_TRIES 4000000u
#define IRQ_CDROM 0x4u

/* Scratch for iso_find_root_file, aligned because the DMA address loses its low two bits. Each
   read overwrites the last. */
static u8 s_sector[CD_SECTOR] __attribute__((aligned(4)));
static u8 s_response[16];
static int s_response_len;

void cd_init_port(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* acknowledge whatever is up */
    CD_REG2 = 0x1F; /* every interrupt type enabled */
    clear_istat(IRQ_CDROM);
    I_MASK = I_MASK | IRQ_CDROM;
    DMA_DPCR = DMA_DPCR | 0x8000; /* channel 3 enabled */
}

/* I_STAT latches the rising edge of the controller's line, so the controller has to drop it before
   another interrupt can show. */
static void cd_ack(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    clear_istat(IRQ_CDROM);
}

/* The type of the next interrupt once its line is up, or 0. */
static int cd_wait_irq(void) {
    if (!wait_istat(IRQ_CDROM, CD_WAIT_TRIES)) return 0;
    CD_INDEX = 1;
    return CD_REG3 & 7;
}

/* Empties the response FIFO; the first byte. With keep, the bytes go to
 * s_response. */
static u8 cd_response_first(int keep) {
    u8 first = 0;
    int n = 0;
    /* Bit 5 stays set while response bytes remain. Draining goes on past the 16 bytes that
       s_response can hold. */
    while (CD_INDEX & 0x20) {
        u8 b = CD_REG1;
        if (n == 0) first = b;
        if (keep && n < (int)sizeof s_response) s_response[n] = b;
        n++;
    }
    if (keep) s_response_len = n < (int)sizeof s_response ? n : (int)sizeof s_response;
    return first;
}

/* The result can exceed cap, so only the smaller of the two counts bytes valid in out. */
int cd_last_response(u8 *out, int cap) {
    int i;
    for (i = 0; i < s_response_len && i < cap; i++) out[i] = s_response[i];
    return s_response_len;
}

/* The next interrupt that is not a data-ready one, acknowledged; its type or 0. */
static int cd_next_response(u8 *status) {
    for (;;) {
        int type = cd_wait_irq();
        u8 s;
        if (!type) return 0;
        /* A data-ready response is drained without being kept, so it cannot replace the bytes
           cd_last_response reports. */
        s = cd_response_first(type != CD_INT1);
        cd_ack();
        if (type == CD_INT1) continue;
        if (status) *status = s;
        return type;
    }
}

int cd_command(u8 cmd, const u8 *params, int count, u8 *status) {
    int i;
    CD_INDEX = 0;
    /* Parameters go in first, because writing the command byte starts it with whatever is queued. */
    for (i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return cd_next_response(status);
}

int cd_second_response(void) { return cd_next_response(0); }

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* One sector from the data FIFO into dst by DMA channel 3. */
static int cd_dma_sector(void *dst) {
    u32 tries = CD_WAIT_TRIES;
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    DMA3_MADR = (u32)dst & 0x1FFFFCu;
    DMA3_BCR = 0x00010200u; /* one block of 512 words */
    /* Sets start (bit 24) and trigger (bit 28); the hardware clears bit 24 at the end, which the
       loop polls. */
    DMA3_CHCR = 0x11000000u;
    while ((DMA3_CHCR & 0x01000000u) && --tries) {
    }
    return tries ? 0 : 1;
}

int cd_read(u32 lba, u32 count, void *dst) {
    /* Disc time starts 150 sectors before LBA 0, at 75 sectors a second: LBA 16 becomes 166, sent
       as 00:02:16 in BCD. */
    u32 a = lba + 150, k;
    u8 msf[3];
    u8 *out = (u8 *)dst;
    msf[0] = bcd(a / 4500);
    msf[1] = bcd(a % 4500 / 75);
    msf[2] = bcd(a % 75);
    if (cd_command(0x02, msf, 3, 0) != CD_INT3) return 10;
    if (cd_command(0x06, 0, 0, 0) != CD_INT3) return 11;
    for (k = 0; k < count; k++) {
        /* Waits directly, since cd_next_response would discard the data-ready interrupt. The
           sector is copied out before the acknowledgement. */
        int type = cd_wait_irq();
        if (type != CD_INT1) return 12;
        cd_response_first(0);
        if (cd_dma_sector(out + k * CD_SECTOR)) return 13;
        cd_ack();
    }
    /* Reading continues until this pause; sectors arriving meanwhile are skipped by
       cd_next_response. */
    if (cd_command(0x09, 0, 0, 0) != CD_INT3) return 14;
    if (cd_second_response() != CD_INT2) return 15;
    return 0;
}

static u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* Whether a directory identifier names `name` (its ";1" version ignored). */
static int same_name(const u8 *ident, u32 len, const char *name) {
    u32 i = 0;
    for (; i < len && ident[i] != ';'; i++)
        if (!name[i] || upper(ident[i]) != upper(name[i])) return 0;
    /* A name longer than the identifier fails here, a shorter one inside the loop. */
    return name[i] == 0;
}

int iso_find_root_file(const char *name, u32 *lba, u32 *size) {
    u32 root_lba, root_size, s;
    if (cd_read(16, 1, s_sector)) return 1;
    if (s_sector[0] != 1 || s_sector[1] != 'C' || s_sector[5] != '1') return 2;
    /* The root directory record sits at byte 156, with its extent at +2 and size at +10. Both are
       saved before s_sector is reused. */
    root_lba = le32(s_sector + 156 + 2);
    root_size = le32(s_sector + 156 + 10);
    /* The size is rounded up to whole sectors, and at most eight are searched. */
    for (s = 0; s < (root_size + CD_SECTOR - 1) / CD_SECTOR && s < 8; s++) {
        u32 off = 0;
        if (cd_read(root_lba + s, 1, s_sector)) return 3;
        while (off < CD_SECTOR) {
            u32 len = s_sector[off];
            u32 id_len;
            /* Records never cross sectors, so a zero length means padding and the search moves to
               the next sector. */
            if (len == 0 || off + len > CD_SECTOR) break;
            id_len = s_sector[off + 32];
            if (33 + id_len <= len && same_name(s_sector + off + 33, id_len, name)) {
                *lba = le32(s_sector + off + 2);
                *size = le32(s_sector + off + 10);
                return 0;
            }
            off += len;
        }
    }
    return 4;
}

/* cap must be at least 1 for the terminator, and a longer name is cut yet still returns 0. From
   "BOOT=cdrom:\MAIN.EXE;1" the result is "MAIN.EXE". */
int boot_name_from_cnf(const char *text, u32 len, char *out, u32 cap) {
    u32 i, n = 0;
    for (i = 0; i + 6 <= len; i++) {
        if (upper(text[i]) == 'C' && upper(text[i + 1]) == 'D' && upper(text[i + 2]) == 'R' &&
            upper(text[i + 3]) == 'O' && upper(text[i + 4]) == 'M' && text[i + 5] == ':')
            break;
    }
    if (i + 6 > len) return 1;
    i += 6;
    while (i < len && (text[i] == '\\' || text[i] == '/')) i++;
    while (i < len && text[i] != ';' && text[i] != ' ' && text[i] != '\r' && text[i] != '\n' && text[i] != '\t' &&
           text[i] != 0 && n + 1 < cap)
        out[n++] = text[i++];
    out[n] = 0;
    return n ? 0 : 2;
}
