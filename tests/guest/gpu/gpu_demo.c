/* A small animated scene, as a game draws it: a 320 x 240 display, the vertical
 * blank interrupt through the RAM exception vector, and every frame a DMA
 * linked list that clears the screen, draws three shaded textured triangles and
 * a 16 x 16 sprite moving right by 3 pixels a frame.
 *
 * Mailbox: values[0] the frame number last drawn (the vblank count it was drawn
 * for), values[1] that frame's sprite x, values[2] frames drawn; progress
 * follows values[0]. The program never ends: the host stops it. */
#include "guest_gpu_list.h"

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define I_STAT MMIO32(0x1F801070u)
#define I_MASK MMIO32(0x1F801074u)
#define DPCR MMIO32(0x1F8010F0u)

#define SPRITE_Y 100
#define PAGE15 (8u | 2u << 7) /* 15-bit texture page at column 512 */

volatile u32 g_vblanks;

/* The interrupt handler: acknowledges the vblank, counts it and returns to the
 * interrupted code. Uses only k0 and k1. */
void demo_irq_handler(void);
__asm__(".set push\n"
        ".set noreorder\n"
        ".set noat\n"
        ".globl demo_irq_handler\n"
        "demo_irq_handler:\n"
        "    lui   $k0, 0x1F80\n"
        "    addiu $k1, $zero, -2\n"
        "    sw    $k1, 0x1070($k0)\n"
        "    lui   $k0, %hi(g_vblanks)\n"
        "    lw    $k1, %lo(g_vblanks)($k0)\n"
        "    nop\n"
        "    addiu $k1, $k1, 1\n"
        "    sw    $k1, %lo(g_vblanks)($k0)\n"
        "    mfc0  $k0, $14\n"
        "    nop\n"
        "    jr    $k0\n"
        "    rfe\n"
        ".set pop\n");

/* The exception vector at 0x80000080: lui/addiu of the handler, jr. */
static void install_vector(void) {
    volatile u32 *v = (volatile u32 *)0x80000080u;
    const u32 h = (u32)demo_irq_handler;
    v[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    v[1] = 0x275A0000u | (h & 0xFFFFu);         /* addiu k0, k0, lo */
    v[2] = 0x03400008u;                         /* jr    k0 */
    v[3] = 0;                                   /* nop */
}

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

static u32 xy(int x, int y) { return ((u32)x & 0x7FFu) | ((u32)y & 0x7FFu) << 16; }

/* A 16 x 16 15-bit texture at (x, 0): pixel (i, j) = colour(i, j). */
static void upload_texture(int x, u16 (*colour)(int, int)) {
    GP0 = 0xA0000000u;
    GP0 = xy(x, 0);
    GP0 = 16u | 16u << 16;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; i += 2) GP0 = (u32)colour(i, j) | (u32)colour(i + 1, j) << 16;
}

static u16 sprite_texel(int i, int j) {
    (void)i;
    (void)j;
    return 0x03FFu; /* yellow */
}
static u16 checker_texel(int i, int j) { return ((i >> 2) ^ (j >> 2)) & 1 ? 0x7FFFu : 0x4210u; }

static void setup_display(void) {
    GP1 = 0x00000000u;                                 /* reset */
    GP1 = 0x08000001u;                                 /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12;
    GP1 = 0x07000000u | 0x10u | 0x100u << 10;
    GP1 = 0x05000000u;                                 /* display start (0, 0) */
    GP0 = 0xE1000000u | PAGE15;
    GP0 = 0xE3000000u;                                 /* drawing area (0, 0) .. */
    GP0 = 0xE4000000u | 319u | 239u << 10;             /* .. (319, 239) */
    GP0 = 0xE5000000u;                                 /* no offset */
    upload_texture(512, sprite_texel);
    upload_texture(528, checker_texel);
    GP1 = 0x03000000u; /* display on */
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
}

/* The frame's linked list: one node per command. */
static u32 s_words[128];
static GpuList s_list = {s_words, 0, 0};

static u32 node(const u32 *words, u32 n) { return gpu_list_node(&s_list, words, n); }

static void triangle(int x, int y, int size, u32 c0, u32 c1, u32 c2) {
    const u32 w[9] = {0x34000000u | c0, xy(x, y),          16u | 0u << 8,
                      c1,               xy(x + size, y),   31u | 0u << 8 | PAGE15 << 16,
                      c2,               xy(x, y + size),   16u | 15u << 8};
    node(w, 9);
}

static int sprite_x(u32 frame) { return 16 + (int)((frame * 3u) % 256u); }

static void draw_frame(u32 frame) {
    gpu_list_begin(&s_list);
    const u32 clear[3] = {0x02300000u, xy(0, 0), 320u | 240u << 16};
    node(clear, 3);
    for (int t = 0; t < 3; ++t) {
        const int x = 20 + t * 100 + (int)((frame * 2u + (u32)t * 17u) % 40u);
        triangle(x, 140 + t * 20, 60, 0x0000FFu, 0x00FF00u, 0xFF0000u);
    }
    const u32 sprite[3] = {0x7D808080u, xy(sprite_x(frame), SPRITE_Y), 0u};
    node(sprite, 3);
    gpu_list_send(&s_list);
}

int main(void) {
    setup_display();
    DPCR |= 0x00000800u; /* channel 2 enabled */
    install_vector();
    I_STAT = 0;
    I_MASK = 1; /* vblank */
    set_sr(0x00000401u); /* RAM vectors, interrupt line enabled, interrupts on */

    u32 seen = g_vblanks, drawn = 0;
    for (;;) {
        while (g_vblanks == seen) {
        }
        seen = g_vblanks;
        draw_frame(seen);
        guest_result(0, seen);
        guest_result(1, (u32)sprite_x(seen));
        guest_result(2, ++drawn);
        MAILBOX->progress = seen;
    }
    return 0;
}
