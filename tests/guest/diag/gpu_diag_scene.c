/* A game loop for the GPU debug commands: a 320 x 240 15-bit display at (0, 0)
 * with the drawing offset (5, 7); at start eight known pixels uploaded at
 * (1016, 0) (values 1 to 8) and known GTE registers (control 5 TRX 0x1234,
 * control 26 H 300, data 0 VXY0 0x00050006); then, every vertical blank, one
 * linked list with a fill of the display in blue 0x30, three Gouraud-shaded
 * quads and one VRAM-to-VRAM copy, and a GP1 display-start write.
 *
 * Quad q (0-2) of every frame: corners (20 + 100 q, 30), (60 + 100 q, 30),
 * (20 + 100 q, 70), (60 + 100 q, 70) before the offset, colours 0x0000FF,
 * 0x00FF00, 0xFF0000 and 0x10 * (q + 1) grey.
 *
 * Mailbox: values[0] the vblank count of the frame last drawn, values[1] frames
 * drawn; progress follows values[0]. The program never ends: the host stops
 * it. */
#include "guest_gpu_list.h"
#include "guest_irq.h"

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define DPCR MMIO32(0x1F8010F0u)

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(v)); }

static u32 xy(int x, int y) { return ((u32)x & 0x7FFu) | ((u32)y & 0x7FFu) << 16; }

static void gte_setup(void) {
    const u32 trx = 0x1234u, h = 300u, vxy0 = 0x00050006u;
    __asm__ volatile("ctc2 %0, $5\n\tctc2 %1, $26\n\tmtc2 %2, $0\n\tnop\n\tnop" : : "r"(trx), "r"(h), "r"(vxy0));
}

static u32 s_words[128];
static GpuList s_list = {s_words, 0, 0};

static void draw_frame(void) {
    gpu_list_begin(&s_list);
    const u32 clear[3] = {0x02300000u, xy(0, 0), 320u | 240u << 16};
    gpu_list_node(&s_list, clear, 3);
    for (int q = 0; q < 3; ++q) {
        const int x = 20 + 100 * q;
        const u32 grey = 0x101010u * (u32)(q + 1);
        const u32 quad[8] = {0x380000FFu, xy(x, 30), 0x0000FF00u, xy(x + 40, 30),
                             0x00FF0000u, xy(x, 70), grey,        xy(x + 40, 70)};
        gpu_list_node(&s_list, quad, 8);
    }
    const u32 copy[4] = {0x80000000u, xy(0, 0), xy(0, 256), 16u | 16u << 16};
    gpu_list_node(&s_list, copy, 4);
    gpu_list_send(&s_list);
}

int main(void) {
    set_sr(0x40000000u); /* coprocessor 2 usable */
    gte_setup();
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12;
    GP1 = 0x07000000u | 0x10u | 0x100u << 10;
    GP1 = 0x05000000u;
    GP0 = 0xE3000000u;                     /* drawing area (0, 0) .. */
    GP0 = 0xE4000000u | 319u | 239u << 10; /* .. (319, 239) */
    GP0 = 0xE5000000u | 5u | 7u << 11;     /* offset (5, 7) */
    GP0 = 0xA0000000u;                     /* eight pixels at (1016, 0) */
    GP0 = xy(1016, 0);
    GP0 = 8u | 1u << 16;
    for (u32 i = 1; i <= 8; i += 2) GP0 = i | (i + 1) << 16;
    GP1 = 0x03000000u; /* display on */
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    DPCR |= 0x00000800u;
    guest_irq_start(1u << IRQ_VBLANK);
    set_sr(0x40000401u); /* interrupts stay on, coprocessor 2 usable */

    u32 seen = g_irq_counts[IRQ_VBLANK], drawn = 0;
    for (;;) {
        seen = guest_wait_vblank(seen);
        draw_frame();
        GP1 = 0x05000000u; /* display start (0, 0) */
        guest_result(0, seen);
        guest_result(1, ++drawn);
        MAILBOX->progress = seen;
    }
    return 0;
}
