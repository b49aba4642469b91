/* A GP0 command list as games build it for DMA channel 2 in linked-list mode:
 * one node per command (a header word with the word count and the next node's
 * address, then the command's words), sent whole and waited for.
 *
 *   static u32 words[128];
 *   GpuList list = {words, 0, 0};
 *   gpu_list_begin(&list);
 *   gpu_list_node(&list, cmd, 3);
 *   gpu_list_send(&list);
 *
 * DPCR's channel 2 enable and GP1's DMA direction (0x04000002) are the
 * program's. */
#ifndef TOLVANE_GUEST_GPU_LIST_H
#define TOLVANE_GUEST_GPU_LIST_H

#include "guest.h"

#define GPU_LIST_END 0x00FFFFFFu
#define D2_MADR MMIO32(0x1F8010A0u)
#define D2_BCR MMIO32(0x1F8010A4u)
#define D2_CHCR MMIO32(0x1F8010A8u)

typedef struct {
    u32 *words;
    u32 len;   /* words used */
    u32 prev;  /* index of the last node's header, GPU_LIST_END before the first */
} GpuList;

static inline void gpu_list_begin(GpuList *l) {
    l->len = 0;
    l->prev = GPU_LIST_END;
}

/* Appends one command of n words; the address of its first word. */
static inline u32 gpu_list_node(GpuList *l, const u32 *words, u32 n) {
    const u32 at = l->len;
    u32 k;
    if (l->prev != GPU_LIST_END)
        l->words[l->prev] = (l->words[l->prev] & 0xFF000000u) | ((u32)&l->words[at] & 0x00FFFFFFu);
    l->words[at] = n << 24 | GPU_LIST_END;
    for (k = 0; k < n; ++k) l->words[at + 1 + k] = words[k];
    l->prev = at;
    l->len = at + 1 + n;
    return (u32)&l->words[at + 1];
}

/* Sends the list through DMA channel 2 and waits until it is drawn. */
static inline void gpu_list_send(const GpuList *l) {
    while (D2_CHCR & 0x01000000u) {
    }
    D2_MADR = (u32)&l->words[0] & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* linked list, from RAM, start */
    while (D2_CHCR & 0x01000000u) {
    }
}

#endif
