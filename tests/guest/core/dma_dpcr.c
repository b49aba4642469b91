/* Sound samples uploaded the way a hardware test program does it: DMA channel
 * 4 is started by its CHCR while DPCR still has it disabled, and runs when
 * DPCR enables it. Then the words are read back from sound RAM by channel 4.
 *   values[0] CHCR right after the start [0x01000201: waiting]
 *   values[1] CHCR after a while with the channel disabled [the same]
 *   values[2] CHCR once DPCR enabled it and the transfer ended [0x00000201]
 *   values[3] polls left when it ended [non-zero]
 *   values[4] words read back as uploaded [WORDS]
 * Status 1: the read-back transfer did not end. */
#include "guest.h"
#include "guest_dma.h"

#define SPU_TRANSFER_ADDR MMIO16(0x1F801DA6u)
#define SPU_CONTROL MMIO16(0x1F801DAAu)
#define SPU_ENABLE (1u << 19)

#define SOUND_ADDR 0x2000u
#define WORDS 64u

static u32 s_sample[WORDS];
static u32 s_back[WORDS];

static void spu_transfer_mode(u32 mode) {
    SPU_CONTROL = 0x8000u; /* enabled, transfers stopped */
    SPU_TRANSFER_ADDR = SOUND_ADDR / 8;
    SPU_CONTROL = 0x8000u | mode;
}

static u32 wait_idle(void) {
    u32 tries = 200000;
    while ((DMA_CHCR(4) & DMA_BUSY) && --tries) {
    }
    return tries;
}

int main(void) {
    for (u32 i = 0; i < WORDS; ++i) s_sample[i] = 0xA5000000u ^ (i * 0x01030507u);
    DPCR = DPCR & ~SPU_ENABLE;

    spu_transfer_mode(0x20); /* DMA write */
    DMA_MADR(4) = (u32)s_sample & 0x1FFFFCu;
    DMA_BCR(4) = (WORDS / 4) << 16 | 4u; /* blocks of 4 words */
    DMA_CHCR(4) = 0x01000201u;           /* block mode, from RAM, start */
    guest_result(0, DMA_CHCR(4));
    for (volatile int i = 0; i < 2000; ++i) {
    }
    guest_result(1, DMA_CHCR(4));
    DPCR = DPCR | SPU_ENABLE;
    const u32 left = wait_idle();
    guest_result(2, DMA_CHCR(4));
    guest_result(3, left);

    spu_transfer_mode(0x30); /* DMA read */
    DMA_MADR(4) = (u32)s_back & 0x1FFFFCu;
    DMA_BCR(4) = (WORDS / 4) << 16 | 4u;
    DMA_CHCR(4) = 0x01000200u; /* block mode, to RAM, start */
    if (!wait_idle()) return 1;
    SPU_CONTROL = 0x8000u;
    u32 same = 0;
    for (u32 i = 0; i < WORDS; ++i) same += s_back[i] == s_sample[i];
    guest_result(4, same);
    return 0;
}
