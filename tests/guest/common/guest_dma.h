/* DMA and MDEC registers for guest programs that drive them. */
#ifndef TOLVANE_GUEST_DMA_H
#define TOLVANE_GUEST_DMA_H

#include "guest.h"

#define DMA_MADR(ch) MMIO32(0x1F801080u + 0x10u * (ch))
#define DMA_BCR(ch) MMIO32(0x1F801084u + 0x10u * (ch))
#define DMA_CHCR(ch) MMIO32(0x1F801088u + 0x10u * (ch))
#define DPCR MMIO32(0x1F8010F0u)
#define DICR MMIO32(0x1F8010F4u)
#define DMA_BUSY 0x01000000u /* CHCR bit 24: started, not yet complete */
#define MDEC0 MMIO32(0x1F801820u)
#define MDEC1 MMIO32(0x1F801824u)

#endif
