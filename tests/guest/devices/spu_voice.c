/* Sound the way a game starts it: a looped tone encoded in RAM as SPU ADPCM
 * blocks, uploaded to sound RAM by DMA channel 4 and read back the same way,
 * then voice 0 set up and keyed on after a vblank, keyed off KEY_FRAMES vblanks
 * later, and left to fade for TAIL_FRAMES more. The host renders the SPU's
 * output as time passes; the program watches the voice through its registers.
 *
 * The sample: a sine of period 100 samples (441 Hz at pitch 0x1000) and
 * amplitude 16,000, 700 samples in 25 blocks; block 0 marks the loop start,
 * block 24 ends it with repeat. Envelope: attack rate 0x20 linear (586 frames
 * to 0x7FFF), sustain level 15 held, release rate 10 linear (2,048 frames to 0).
 *   values[0] the vblank count after which the voice was keyed on
 *   values[1] the vblank count after which it was keyed off
 *   values[2] words that read back as uploaded (100)
 *   values[3] ENDX (low half) at the key off
 *   values[4] the largest difference between the sine and its encoding
 *   values[5] the pitch voice 0 played at
 * The pitch is 0x1000 unless the test leaves INPUT_MAGIC and a pitch at
 * INPUT_PITCH_AT.
 *   values[16 + k] voice 0's envelope (ENVX) after the k-th vblank following
 *                  the key on, for k = 0 .. KEY_FRAMES + TAIL_FRAMES
 * Status: 0 pass; 1 a DMA transfer did not end; 2 the read-back differs. */
#include "guest_irq.h"

#define SPU_VOICE0 0x1F801C00u
#define SPU_MAIN_VOL_L MMIO16(0x1F801D80u)
#define SPU_MAIN_VOL_R MMIO16(0x1F801D82u)
#define SPU_KON_LO MMIO16(0x1F801D88u)
#define SPU_KOFF_LO MMIO16(0x1F801D8Cu)
#define SPU_ENDX_LO MMIO16(0x1F801D9Cu)
#define SPU_TRANSFER_ADDR MMIO16(0x1F801DA6u)
#define SPU_CONTROL MMIO16(0x1F801DAAu)
#define SPU_STATUS MMIO16(0x1F801DAEu)
#define VOICE_REG(v, r) MMIO16(SPU_VOICE0 + 16u * (v) + 2u * (r))
#define D4_MADR MMIO32(0x1F8010C0u)
#define D4_BCR MMIO32(0x1F8010C4u)
#define D4_CHCR MMIO32(0x1F8010C8u)
#define DPCR MMIO32(0x1F8010F0u)

#define INPUT_MAGIC 0x48435450u /* "PTCH" */
#define INPUT_PITCH_AT 0x80180000u
#define SAMPLE_ADDR 0x1000u
#define BLOCKS 25
#define WORDS (BLOCKS * 4)
#define KEY_FRAMES 12
#define TAIL_FRAMES 4
#define ADSR_LO 0x20FFu
#define ADSR_HI 0x1FCAu

#define SAMPLES (BLOCKS * 28)
#define PERIOD 100
#define AMPLITUDE 16000
#define SHIFT 4 /* nibble steps of 256 */

static u32 s_sample[WORDS];
static u32 s_back[WORDS];

/* Sample i of the sine, by the rational approximation
 * sin(pi p / h) ~ 16 p (h - p) / (5 h^2 - 4 p (h - p)), h = half a period
 * (within 0.2% of the amplitude). */
static int sine(int i) {
    const int h = PERIOD / 2;
    int p = i % PERIOD, sign = 1, q;
    if (p >= h) {
        p -= h;
        sign = -1;
    }
    q = p * (h - p);
    return sign * (AMPLITUDE * 16 * q / (5 * h * h - 4 * q));
}

/* Encodes the sine with filter 1 (prediction 60/64 of the previous sample) and
 * a fixed shift, each nibble the nearest to what the decoder will need. The
 * whole loop is encoded twice and the second pass kept, so that the decoder's
 * history at the loop's end matches the one the loop's start was encoded with.
 * Returns the largest difference from the sine. */
static int encode_sample(void) {
    u8 *p = (u8 *)s_sample;
    int prev = 0, pass, i, worst = 0;
    for (pass = 0; pass < 2; pass++) {
        for (i = 0; i < SAMPLES; i++) {
            u8 *blk = p + 16 * (i / 28);
            const int j = i % 28, target = sine(i), pred = (prev * 60 + 32) >> 6;
            int nib = target - pred, err;
            nib = nib >= 0 ? (nib + 128) >> 8 : -((-nib + 128) >> 8);
            nib = nib < -8 ? -8 : nib > 7 ? 7 : nib;
            prev = pred + ((nib << 12) >> SHIFT);
            if (j == 0) {
                int k;
                blk[0] = SHIFT | 1 << 4;
                blk[1] = i == 0 ? 0x04 : i / 28 == BLOCKS - 1 ? 0x03 : 0x00;
                for (k = 2; k < 16; k++) blk[k] = 0;
            }
            blk[2 + j / 2] |= (u8)((nib & 0xF) << ((j & 1) * 4));
            err = prev - target;
            if (pass && (err < 0 ? -err : err) > worst) worst = err < 0 ? -err : err;
        }
    }
    return worst;
}

/* One DMA channel 4 transfer of WORDS words at the sound RAM address: to the
 * SPU (SPUCNT transfer mode 2) or from it (mode 3). 0, or 1 when it never ended. */
static int spu_dma(u32 *buf, int to_spu) {
    u32 tries = 1000000;
    SPU_CONTROL = 0x8000u; /* enabled, transfer mode stop */
    SPU_TRANSFER_ADDR = SAMPLE_ADDR / 8;
    SPU_CONTROL = 0x8000u | (to_spu ? 0x20u : 0x30u);
    D4_MADR = (u32)buf & 0x1FFFFCu;
    D4_BCR = (BLOCKS << 16) | 4u; /* 25 blocks of 4 words */
    D4_CHCR = 0x01000200u | (to_spu ? 1u : 0u);
    while ((D4_CHCR & 0x01000000u) && --tries) {
    }
    SPU_CONTROL = 0x8000u;
    return tries ? 0 : 1;
}

int main(void) {
    u32 seen, k, same = 0, pitch = 0x1000;
    int i;

    if (MMIO32(INPUT_PITCH_AT) == INPUT_MAGIC) pitch = MMIO32(INPUT_PITCH_AT + 4);
    guest_result(5, pitch);

    guest_result(4, (u32)encode_sample());
    DPCR = DPCR | 0x00080000u; /* channel 4 enabled */
    if (spu_dma(s_sample, 1)) return 1;
    if (spu_dma(s_back, 0)) return 1;
    for (i = 0; i < WORDS; i++) same += s_back[i] == s_sample[i];
    guest_result(2, same);
    if (same != WORDS) return 2;

    VOICE_REG(0, 0) = 0x3FFF; /* volume left */
    VOICE_REG(0, 1) = 0x3FFF; /* volume right */
    VOICE_REG(0, 2) = (u16)pitch; /* 0x1000: 44,100 Hz */
    VOICE_REG(0, 3) = SAMPLE_ADDR / 8;
    VOICE_REG(0, 4) = ADSR_LO;
    VOICE_REG(0, 5) = ADSR_HI;
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
    SPU_CONTROL = 0xC000u; /* enabled, unmuted */

    guest_irq_start(1u << IRQ_VBLANK);
    seen = guest_wait_vblank(0);
    SPU_KON_LO = 1;
    guest_result(0, seen);
    guest_result(16, VOICE_REG(0, 6));
    for (k = 1; k <= KEY_FRAMES + TAIL_FRAMES; k++) {
        seen = guest_wait_vblank(seen);
        guest_result(16 + k, VOICE_REG(0, 6));
        if (k == KEY_FRAMES) {
            guest_result(3, SPU_ENDX_LO);
            SPU_KOFF_LO = 1;
            guest_result(1, seen);
        }
    }
    return 0;
}
