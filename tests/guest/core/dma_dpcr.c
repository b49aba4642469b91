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

#define SPU_TRANSFER_ADDR MMIO16(0x1F801DA6u)
#define SPU_CONTROL MMIO16(0x1F801DAAu)
#define D4_MADR MMIO32(0x1F8010C0u)
#define D4_BCR MMIO32(0x1F8010C4u)
#define D4_CHCR MMIO32(0x1F8010C8u)
#define DPCR MMIO32(0x1F8010F0u)
#define SPU_ENABLE (1u << 19)
#define BUSY 0x01000000u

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
    while ((D4_CHCR & BUSY) && --tries) {
    }
    return tries;
}

int main(void) {
    for (u32 i = 0; i < WORDS; ++i) s_sample[i] = 0xA5000000u ^ (i * 0x01030507u);
    DPCR = DPCR & ~SPU_ENABLE;

    spu_transfer_mode(0x20); /* DMA write */
    D4_MADR = (u32)s_sample & 0x1FFFFCu;
    D4_BCR = (WORDS / 4) << 16 | 4u; /* blocks of 4 words */
    D4_CHCR = 0x01000201u;           /* block mode, from RAM, start */
    guest_result(0, D4_CHCR);
    for (volatile int i = 0; i < 2000; ++i) {
    }
    guest_result(1, D4_CHCR);
    DPCR = DPCR | SPU_ENABLE;
    const u32 left = wait_idle();
    guest_result(2, D4_CHCR);
    guest_result(3, left);

    spu_transfer_mode(0x30); /* DMA read */
    D4_MADR = (u32)s_back & 0x1FFFFCu;
    D4_BCR = (WORDS / 4) << 16 | 4u;
    D4_CHCR = 0x01000200u; /* block mode, to RAM, start */
    if (!wait_idle()) return 1;
    SPU_CONTROL = 0x8000u;
    u32 same = 0;
    for (u32 i = 0; i < WORDS; ++i) same += s_back[i] == s_sample[i];
    guest_result(4, same);
    return 0;
}
