/* Sound RAM uploads the way the reference describes them, waiting on the status
 * register (SPUSTAT) at every step: the transfer mode written to SPUCNT must show
 * in SPUSTAT before the next step, and after a transfer starts its busy bit
 * (bit 10) must go off again. First a manual write of 32 halfwords through the
 * FIFO, then a DMA channel 4 write of 64 words, then a DMA read of both back.
 *   values[0] SPUSTAT once Stop applied
 *   values[1] the first SPUSTAT read after setting Manual Write
 *   values[2] SPUSTAT reads until busy went off after the manual write
 *   values[3] SPUSTAT then
 *   values[4] SPUSTAT once DMA Write applied, values[5] the first read after
 *             the DMA started, values[6] SPUSTAT once the DMA ended
 *   values[7] SPUSTAT once DMA Read applied
 *   values[8] halfwords read back as written (32 + 128)
 * Status: 0 pass; 1 a mode never showed in SPUSTAT; 2 busy never went off;
 * 3 a DMA transfer did not end. */
#include "guest.h"

#define SPU_TRANSFER_ADDR MMIO16(0x1F801DA6u)
#define SPU_TRANSFER_FIFO MMIO16(0x1F801DA8u)
#define SPU_TRANSFER_CTRL MMIO16(0x1F801DACu)
#define SPU_CONTROL MMIO16(0x1F801DAAu)
#define SPU_STATUS MMIO16(0x1F801DAEu)
#define D4_MADR MMIO32(0x1F8010C0u)
#define D4_BCR MMIO32(0x1F8010C4u)
#define D4_CHCR MMIO32(0x1F8010C8u)
#define DPCR MMIO32(0x1F8010F0u)

#define TRIES 100000u
#define MANUAL_HALFWORDS 32
#define DMA_WORDS 64
#define RAM_ADDR 0x2000u

static u32 s_dma[DMA_WORDS];
static u32 s_back[(MANUAL_HALFWORDS / 2) + DMA_WORDS];

/* Sets the transfer mode and waits until SPUSTAT shows it; SPUSTAT then. */
static u32 set_mode(u32 mode) {
    u32 tries = TRIES, st;
    SPU_CONTROL = (u16)(0xC000u | (mode << 4));
    while (((st = SPU_STATUS) & 0x3Fu) != (mode << 4))
        if (!--tries) {
            guest_done(1);
            for (;;) {
            }
        }
    return st;
}

static int dma4(u32 *buf, u32 words, int to_spu) {
    u32 tries = TRIES;
    D4_MADR = (u32)buf & 0x1FFFFCu;
    D4_BCR = ((words / 16) << 16) | 16u;
    D4_CHCR = 0x01000200u | (to_spu ? 1u : 0u);
    while ((D4_CHCR & 0x01000000u) && --tries) {
    }
    return tries ? 0 : 3;
}

int main(void) {
    u32 i, polls = 0, st, same = 0;
    const u16 *back;

    for (i = 0; i < DMA_WORDS; i++) s_dma[i] = 0x01010101u * i ^ 0xA5C3E1F0u;
    DPCR = DPCR | 0x00080000u; /* channel 4 enabled */
    SPU_TRANSFER_CTRL = 0x0004;

    /* Manual write: the FIFO is filled while stopped; Manual Write sends it. */
    guest_result(0, set_mode(0));
    SPU_TRANSFER_ADDR = RAM_ADDR / 8;
    for (i = 0; i < MANUAL_HALFWORDS; i++) SPU_TRANSFER_FIFO = (u16)(0x1111u * i + 7u);
    SPU_CONTROL = 0xC010u;
    guest_result(1, SPU_STATUS);
    set_mode(1);
    while ((st = SPU_STATUS) & 0x400u)
        if (++polls == TRIES) return 2;
    guest_result(2, polls);
    guest_result(3, st);

    /* DMA write right behind the manual block. */
    set_mode(0);
    SPU_TRANSFER_ADDR = (RAM_ADDR + 2 * MANUAL_HALFWORDS) / 8;
    guest_result(4, set_mode(2));
    D4_MADR = (u32)s_dma & 0x1FFFFCu;
    D4_BCR = ((DMA_WORDS / 16) << 16) | 16u;
    D4_CHCR = 0x01000201u;
    guest_result(5, SPU_STATUS);
    for (i = TRIES; (D4_CHCR & 0x01000000u) && --i;) {
    }
    if (!i) return 3;
    guest_result(6, SPU_STATUS);

    /* Both back by DMA read. */
    set_mode(0);
    SPU_TRANSFER_ADDR = RAM_ADDR / 8;
    guest_result(7, set_mode(3));
    if (dma4(s_back, sizeof s_back / 4, 0)) return 3;
    set_mode(0);
    back = (const u16 *)s_back;
    for (i = 0; i < MANUAL_HALFWORDS; i++) same += back[i] == (u16)(0x1111u * i + 7u);
    for (i = 0; i < DMA_WORDS; i++) same += 2 * (s_back[MANUAL_HALFWORDS / 2 + i] == s_dma[i]);
    guest_result(8, same);
    return 0;
}
