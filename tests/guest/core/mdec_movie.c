/* A movie player's loop: the same frame of 32 colour macroblocks (15 bits) is
 * decoded again and again, its stream fed by DMA channel 0 and its pixels
 * drained by channel 1 into a buffer cleared before each decode, with vblank
 * interrupts on. Every decode must give the first one's pixels.
 *   values[0] decodes done, values[1] decodes whose pixels differed,
 *   values[2] the first decode's checksum
 * Status 0 pass; 1 a decode did not finish; 2 pixels differed. */
#include "guest_irq.h"
#include "guest_dma.h"

#define DECODES 60
#define MACROBLOCKS 32
#define IN_WORDS (6 * MACROBLOCKS)    /* a DC and the end code per block */
#define OUT_WORDS (128 * MACROBLOCKS) /* 16 x 16 pixels of 16 bits */

/* The IDCT matrix games upload, two entries a word. */
static const u32 k_scale[32] = {
    0x5A825A82, 0x5A825A82, 0x5A825A82, 0x5A825A82, 0x6A6D7D8A, 0x18F8471C, 0xB8E3E707, 0x82759592,
    0x30FB7641, 0x89BECF04, 0xCF0489BE, 0x764130FB, 0xE7076A6D, 0xB8E38275, 0x7D8A471C, 0x959218F8,
    0xA57D5A82, 0x5A82A57D, 0xA57D5A82, 0x5A82A57D, 0x8275471C, 0x6A6D18F8, 0xE7079592, 0xB8E37D8A,
    0x89BE30FB, 0xCF047641, 0x7641CF04, 0x30FB89BE, 0xB8E318F8, 0x82756A6D, 0x95927D8A, 0xE707471C,
};

static u32 s_in[IN_WORDS];
static u32 s_out[OUT_WORDS];

static u32 blocks_of_32(u32 words) { return (words / 32u) << 16 | 32u; }

static int decode(void) {
    for (u32 i = 0; i < OUT_WORDS; ++i) s_out[i] = 0;
    MDEC0 = 0x38000000u | IN_WORDS; /* decode at 15 bits */
    DMA_MADR(1) = (u32)s_out & 0x1FFFFCu;
    DMA_BCR(1) = blocks_of_32(OUT_WORDS);
    DMA_CHCR(1) = 0x01000200u;
    DMA_MADR(0) = (u32)s_in & 0x1FFFFCu;
    DMA_BCR(0) = blocks_of_32(IN_WORDS);
    DMA_CHCR(0) = 0x01000201u;
    for (u32 polls = 0; polls < 4000000u; ++polls)
        if (!(DMA_CHCR(0) & DMA_BUSY) && !(DMA_CHCR(1) & DMA_BUSY)) return 1;
    return 0;
}

int main(void) {
    guest_irq_start(1u << IRQ_VBLANK);
    MDEC1 = 0x80000000u; /* reset */
    MDEC1 = 0x60000000u; /* data-in and data-out requests */
    DPCR |= 0x00000088u;
    MDEC0 = 0x60000000u; /* the scale table */
    for (u32 i = 0; i < 32; ++i) MDEC0 = k_scale[i];
    for (u32 i = 0; i < IN_WORDS; ++i) s_in[i] = 0xFE000000u | (0x0800u + ((i * 37u) & 0x1FFu));

    u32 first = 0, differed = 0;
    for (u32 n = 0; n < DECODES; ++n) {
        if (!decode()) return 1;
        u32 sum = 0;
        for (u32 i = 0; i < OUT_WORDS; ++i) sum = (sum << 1 | sum >> 31) ^ s_out[i];
        if (n == 0) first = sum;
        else if (sum != first) differed++;
        guest_result(0, n + 1);
        guest_result(1, differed);
        guest_result(2, first);
    }
    return differed ? 2 : 0;
}
