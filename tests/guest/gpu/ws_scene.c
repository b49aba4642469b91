/* A game loop for the widescreen layer: every vertical blank the program
 * projects a square with RTPT and draws a frame into one of two framebuffers
 * (x 0 and x 320, drawing area and offset set in each frame's list), then shows
 * it. A frame holds, in this order: a fill of the framebuffer, a backdrop quad
 * across the top, three textured sprites (one in each outer third and one the
 * host tags in the middle), the square's two triangles and three HUD rectangles
 * (one in each third).
 *
 * Phases by vblank F: 1..19 scenes; 20..23 the same with a 24-bit display;
 * 24..29 scenes; from 30 on a menu: no projection and no square, and no tagged
 * sprite.
 *
 * Mailbox: values[0] the frame last drawn (its vblank), values[1] the
 * framebuffer's X, values[2..5] the four projected corners (SXY: top left, top
 * right, bottom left, bottom right), values[6] the address of the tagged
 * sprite's command in the list (0 when none was drawn), values[7] the address
 * of the sprite anchor word; progress follows values[0]. The program never
 * ends: the host stops it. */
#include "guest_gpu_list.h"
#include "guest_irq.h"

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define DPCR MMIO32(0x1F8010F0u)

#define PAGE15 (10u | 2u << 7) /* 15-bit texture page at column 640 */
#define MENU_FROM 30u

volatile u32 g_anchor; /* the tagged sprite's anchor X, read by the layer */

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(v)); }

static u32 xy(int x, int y) { return ((u32)x & 0x7FFu) | ((u32)y & 0x7FFu) << 16; }

/* ---- GTE ------------------------------------------------------------------------- */

static void gte_setup(void) {
    const u32 one = 4096u, ofx = 160u << 16, ofy = 120u << 16, h = 300, tz = 500;
    const u32 zero = 0;
    /* Identity rotation, the square 500 units in front of the eye. */
    __asm__ volatile("ctc2 %0, $0\n\tctc2 %1, $1\n\tctc2 %0, $2\n\tctc2 %1, $3\n\tctc2 %0, $4\n\tnop"
                     :
                     : "r"(one), "r"(zero));
    __asm__ volatile("ctc2 %0, $5\n\tctc2 %0, $6\n\tctc2 %1, $7\n\tnop" : : "r"(zero), "r"(tz));
    __asm__ volatile("ctc2 %0, $24\n\tctc2 %1, $25\n\tctc2 %2, $26\n\tnop\n\tnop" : : "r"(ofx), "r"(ofy), "r"(h));
}

static u32 vxy(int x, int y) { return ((u32)y << 16) | ((u32)x & 0xFFFFu); }

static void rtpt(u32 a, u32 b, u32 c, u32 sxy[3]) {
    const u32 z = 0;
    __asm__ volatile("mtc2 %0, $0\n\tmtc2 %3, $1\n\tmtc2 %1, $2\n\tmtc2 %3, $3\n\tmtc2 %2, $4\n\tmtc2 %3, $5\n\t"
                     "nop\n\tnop\n\t.word 0x4A280030\n\tnop\n\tnop"
                     :
                     : "r"(a), "r"(b), "r"(c), "r"(z));
    __asm__ volatile("mfc2 %0, $12\n\tmfc2 %1, $13\n\tmfc2 %2, $14\n\tnop" : "=r"(sxy[0]), "=r"(sxy[1]), "=r"(sxy[2]));
}

/* ---- GPU ------------------------------------------------------------------------- */

/* A 32 x 16 green texture at (640, 0). */
static void upload_texture(void) {
    GP0 = 0xA0000000u;
    GP0 = xy(640, 0);
    GP0 = 32u | 16u << 16;
    for (int i = 0; i < 32 * 16 / 2; ++i) GP0 = 0x03E003E0u;
}

static void setup_display(u32 depth24) {
    GP1 = 0x08000001u | (depth24 ? 0x10u : 0u); /* 320 x 240, NTSC */
}

static u32 s_words[192];
static GpuList s_list = {s_words, 0, 0};

static u32 node(const u32 *words, u32 n) { return gpu_list_node(&s_list, words, n); }

static u32 sprite(int x, int y, int w, int h) {
    const u32 s[4] = {0x65808080u, xy(x, y), 0u, (u32)w | (u32)h << 16};
    return node(s, 4);
}

static void hud(int x, int y) {
    const u32 r[3] = {0x6000FFFFu, xy(x, y), 40u | 16u << 16}; /* yellow 40 x 16 */
    node(r, 3);
}

static void draw_frame(u32 frame, int fb, const u32 sxy[4]) {
    gpu_list_begin(&s_list);
    {
        const u32 env[3] = {0xE3000000u | (u32)fb, 0xE4000000u | (u32)(fb + 319) | 239u << 10, 0xE5000000u | (u32)fb};
        node(env, 3);
    }
    {
        const u32 fill[3] = {0x02400000u, xy(fb, 0), 320u | 240u << 16}; /* dark blue */
        node(fill, 3);
        const u32 backdrop[5] = {0x28804000u, xy(0, 0), xy(320, 0), xy(0, 100), xy(320, 100)}; /* teal */
        node(backdrop, 5);
    }
    const u32 tagged = frame < MENU_FROM ? sprite(148, 40, 32, 16) : 0u;
    sprite(24, 20, 16, 16);
    sprite(280, 20, 16, 16);
    if (frame < MENU_FROM) {
        const u32 t0[4] = {0x200000FFu, sxy[0], sxy[1], sxy[2]}; /* red */
        const u32 t1[4] = {0x200000FFu, sxy[1], sxy[3], sxy[2]};
        node(t0, 4);
        node(t1, 4);
    }
    hud(8, 200);
    hud(140, 210);
    hud(272, 200);
    guest_result(6, tagged);

    gpu_list_send(&s_list);
    GP1 = 0x05000000u | (u32)fb; /* show it */
}

int main(void) {
    set_sr(0x40000000u); /* GTE on, interrupts off */
    GP1 = 0x00000000u;   /* reset */
    setup_display(0);
    GP1 = 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12;
    GP1 = 0x07000000u | 0x10u | 0x100u << 10;
    GP1 = 0x05000000u;
    GP0 = 0xE1000000u | PAGE15;
    upload_texture();
    GP1 = 0x03000000u; /* display on */
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    gte_setup();
    DPCR |= 0x00000800u;
    g_anchor = 164;
    guest_result(7, (u32)&g_anchor);
    guest_irq_start(1u << IRQ_VBLANK);
    set_sr(0x40000401u); /* GTE on as well */

    u32 seen = g_irq_counts[IRQ_VBLANK], sxy[6] = {0, 0, 0, 0, 0, 0};
    for (;;) {
        seen = guest_wait_vblank(seen);
        setup_display(seen >= 20 && seen <= 23);
        if (seen < MENU_FROM) {
            rtpt(vxy(-60, -60), vxy(60, -60), vxy(-60, 60), sxy);
            rtpt(vxy(60, -60), vxy(60, 60), vxy(-60, 60), sxy + 3);
        }
        const u32 corners[4] = {sxy[0], sxy[1], sxy[2], sxy[4]};
        const int fb = (seen & 1) ? 320 : 0;
        draw_frame(seen, fb, corners);
        for (int k = 0; k < 4; ++k) guest_result(2 + (u32)k, corners[k]);
        guest_result(1, (u32)fb);
        guest_result(0, seen);
        MAILBOX->progress = seen;
    }
    return 0;
}
