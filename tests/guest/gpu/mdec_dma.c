/* MDEC jobs fed by DMA channel 0 and drained by DMA channel 1, as a movie
 * player drives the decoder: reset it, enable both DMA requests, then for each
 * job write the command to MDEC0, start channel 1 into the output buffer (when
 * the job has output) and channel 0 from the input, both in block mode of
 * 32-word blocks, and wait until both channels are idle.
 *
 * Job list, placed by the host at JOBS: the number of jobs, then per job the
 * command word, the input address and size in words, the output address and
 * size in words (0: no output); sizes are multiples of 32.
 * Mailbox per job j: values[2j] MDEC1 status and values[2j + 1] DICR after the
 * job (DICR is then written back, acknowledging its flags).
 * Status 1: too many jobs; 2 + j: job j did not finish. */
#include "guest.h"
#include "guest_dma.h"

#define JOBS ((const volatile u32 *)0x80180000u)
#define MAX_JOBS 16

static u32 blocks_of_32(u32 words) { return (words / 32u) << 16 | 32u; }

static int wait_idle(void) {
    for (u32 polls = 0; polls < 2000000u; ++polls)
        if (!(DMA_CHCR(0) & DMA_BUSY) && !(DMA_CHCR(1) & DMA_BUSY)) return 1;
    return 0;
}

int main(void) {
    const u32 n = JOBS[0];
    if (n > MAX_JOBS) return 1;
    MDEC1 = 0x80000000u; /* reset */
    MDEC1 = 0x60000000u; /* data-in and data-out DMA requests */
    DPCR |= 0x00000088u; /* channels 0 and 1 enabled */
    DICR = 0x00830000u;  /* master, channel 0 and channel 1 flags */

    for (u32 j = 0; j < n; ++j) {
        const volatile u32 *job = JOBS + 1 + 5 * j;
        MDEC0 = job[0];
        if (job[4]) {
            DMA_MADR(1) = job[3];
            DMA_BCR(1) = blocks_of_32(job[4]);
            DMA_CHCR(1) = 0x01000200u; /* block mode, to RAM, start */
        }
        DMA_MADR(0) = job[1];
        DMA_BCR(0) = blocks_of_32(job[2]);
        DMA_CHCR(0) = 0x01000201u; /* block mode, from RAM, start */
        if (!wait_idle()) return 2 + (int)j;
        guest_result(2 * j, MDEC1);
        const u32 dicr = DICR;
        guest_result(2 * j + 1, dicr);
        DICR = dicr;
    }
    return 0;
}
