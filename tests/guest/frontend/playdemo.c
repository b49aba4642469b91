/* The play demo: the executable on the demo disc, loaded by the disc boot ROM.
 * It runs the way a game does, once per vertical blank (counted by its own
 * interrupt handler through the RAM exception vector):
 *   - polls pad 1 through the serial port;
 *   - turns a square with the GTE (rotation about Y, perspective) and draws it
 *     as two shaded textured triangles, with a Gouraud triangle beside it and a
 *     sprite, through a DMA linked list, into one of two framebuffers (x 0 and
 *     x 320, drawing area and offset set by each frame's list), then shows it;
 *   - plays a 441 Hz tone on SPU voice 0 from the start;
 *   - writes one sector of memory card 1 at frame 30 and whenever Start is
 *     pressed.
 * Left and right move the square, L1 and R1 turn it (it starts facing the
 * viewer), cross changes its colours, Select ends the run. Without any pad
 * input the run ends by itself after 600 frames (so a run without a window
 * comes to an end).
 *
 * Mailbox: values[0] frames drawn, values[1] vblanks counted, values[2] pad 1's
 * button word as last read (active low), values[3] its ID byte, values[4] the
 * square's X offset, values[5] card write status (0 none yet, 1 written, 2 no
 * card answer, 3 refused), values[6] card writes, values[7] the card's end
 * byte, values[8] 1 once the tone is keyed on, values[9] the projected screen
 * position of the square's first corner (SXY), values[10] button presses seen;
 * progress follows values[0]. */
#include "frontend_guest.h"
#include "guest_gpu_list.h"

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)
#define DPCR MMIO32(0x1F8010F0u)

#define JOY_DATA MMIO8(0x1F801040)
#define JOY_STAT MMIO16(0x1F801044)
#define JOY_MODE MMIO16(0x1F801048)
#define JOY_CTRL MMIO16(0x1F80104A)
#define JOY_BAUD MMIO16(0x1F80104E)
#define IRQ_SIO 0x80u

#define SPU_VOICE0 0x1F801C00u
#define SPU_MAIN_VOL_L MMIO16(0x1F801D80u)
#define SPU_MAIN_VOL_R MMIO16(0x1F801D82u)
#define SPU_KON_LO MMIO16(0x1F801D88u)
#define SPU_TRANSFER_ADDR MMIO16(0x1F801DA6u)
#define SPU_TRANSFER_FIFO MMIO16(0x1F801DA8u)
#define SPU_CONTROL MMIO16(0x1F801DAAu)

#define PAGE15 (8u | 1u << 4 | 2u << 7) /* 15-bit texture page at (512, 256), below the framebuffers */
#define CARD_SECTOR 64u
#define QUIET_FRAMES 600u

/* Pad buttons (active low in the pad's word). */
#define PAD_SELECT 0x0001u
#define PAD_START 0x0008u
#define PAD_RIGHT 0x0020u
#define PAD_LEFT 0x0080u
#define PAD_L1 0x0400u
#define PAD_R1 0x0800u
#define PAD_CROSS 0x4000u

volatile u32 g_vblanks;

/* sin(2 pi i / 64) in 1.3.12. */
static const short k_sin[64] = {
    0,     401,   799,   1189,  1567,  1931,  2276,  2598,  2896,  3166,  3406,  3612,  3784,  3920,  4017,  4076,
    4096,  4076,  4017,  3920,  3784,  3612,  3406,  3166,  2896,  2598,  2276,  1931,  1567,  1189,  799,   401,
    0,     -401,  -799,  -1189, -1567, -1931, -2276, -2598, -2896, -3166, -3406, -3612, -3784, -3920, -4017, -4076,
    -4096, -4076, -4017, -3920, -3784, -3612, -3406, -3166, -2896, -2598, -2276, -1931, -1567, -1189, -799,  -401};

/* ---- interrupts ------------------------------------------------------------------ */

/* Acknowledges the vblank, counts it and returns to the interrupted code; only
 * k0 and k1 are touched. */
void playdemo_irq_handler(void);
__asm__(".set push\n"
        ".set noreorder\n"
        ".set noat\n"
        ".globl playdemo_irq_handler\n"
        "playdemo_irq_handler:\n"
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

static void install_vector(void) {
    volatile u32 *v = (volatile u32 *)0x80000080u;
    const u32 h = (u32)playdemo_irq_handler;
    v[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    v[1] = 0x275A0000u | (h & 0xFFFFu);         /* addiu k0, k0, lo */
    v[2] = 0x03400008u;                         /* jr    k0 */
    v[3] = 0;                                   /* nop */
}

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(v)); }

/* ---- serial port: pad 1 and memory card 1 ------------------------------------------ */

/* One byte with the selected device; the answer, or -1 when a byte that expects
 * an acknowledge got none. */
static int sio_byte(u8 tx, int want_ack) {
    u32 tries = 100000;
    u8 rx;
    clear_istat(IRQ_SIO);
    JOY_DATA = tx;
    while (!(JOY_STAT & 0x2) && --tries) {
    }
    rx = JOY_DATA;
    if (want_ack) {
        if (!wait_istat(IRQ_SIO, 100000)) return -1;
        JOY_CTRL = JOY_CTRL | 0x10;
        clear_istat(IRQ_SIO);
    }
    return rx;
}

static void sio_select_port1(void) {
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0x1003; /* port 1, TX on, acknowledge interrupt on */
}

/* Pad 1's button word (active low), 0xFFFF when no pad answered. */
static u32 poll_pad1(void) {
    int id, lo, hi;
    u32 word = 0xFFFFu;
    sio_select_port1();
    if (sio_byte(0x01, 1) >= 0) {
        id = sio_byte(0x42, 1);
        if (id >= 0 && sio_byte(0x00, 1) == 0x5A) {
            lo = sio_byte(0x00, 1);
            hi = sio_byte(0x00, (id & 0xF) > 1);
            if (lo >= 0 && hi >= 0) word = (u32)lo | ((u32)hi << 8);
            guest_result(3, (u32)id);
        }
    }
    JOY_CTRL = 0;
    return word;
}

/* Writes one 128-byte sector of card 1; returns the status of values[5]. */
static u32 card_write(u32 sector, const u8 *data) {
    u8 check = (u8)(sector >> 8) ^ (u8)sector;
    int rx, i;
    u32 status = 1;
    sio_select_port1();
    if (sio_byte(0x81, 1) < 0) {
        status = 2;
    } else {
        sio_byte('W', 1);
        sio_byte(0x00, 1);
        sio_byte(0x00, 1);
        sio_byte((u8)(sector >> 8), 1);
        sio_byte((u8)sector, 1);
        for (i = 0; i < 128; i++) {
            check ^= data[i];
            sio_byte(data[i], 1);
        }
        sio_byte(check, 1);
        sio_byte(0x00, 1);
        sio_byte(0x00, 1);
        rx = sio_byte(0x00, 0);
        guest_result(7, (u32)rx);
        if (rx != 'G') status = 3;
    }
    JOY_CTRL = 0;
    return status;
}

static void save_to_card(u32 frame) {
    static u8 sector[128];
    static u32 writes;
    const char tag[] = "TOLVANE PLAY DEMO";
    u32 i;
    for (i = 0; i < sizeof tag - 1; i++) sector[i] = (u8)tag[i];
    for (i = sizeof tag - 1; i < 124; i++) sector[i] = (u8)(frame + i);
    sector[124] = (u8)frame;
    sector[125] = (u8)(frame >> 8);
    sector[126] = (u8)(frame >> 16);
    sector[127] = (u8)(frame >> 24);
    guest_result(5, card_write(CARD_SECTOR, sector));
    guest_result(6, ++writes);
}

/* ---- sound ----------------------------------------------------------------------- */

/* Two ADPCM blocks of a square wave, 28 samples high and 28 low (shift 2,
 * filter 0: nibbles 7 and -7), looping; 56 samples a period, 441 Hz at pitch
 * 0x08F6. */
static void start_tone(void) {
    static const u8 flags[2] = {0x04, 0x03}; /* loop start, then loop end + repeat */
    u32 b, i;
    SPU_CONTROL = 0x8000;
    SPU_TRANSFER_ADDR = 0x1000 / 8;
    for (b = 0; b < 2; b++) {
        SPU_TRANSFER_FIFO = (u16)(0x02u | (u32)flags[b] << 8);
        for (i = 0; i < 7; i++) SPU_TRANSFER_FIFO = b == 0 ? 0x7777u : 0x9999u;
    }
    MMIO16(SPU_VOICE0 + 0) = 0x3FFF;                 /* volume left */
    MMIO16(SPU_VOICE0 + 2) = 0x3FFF;                 /* volume right */
    MMIO16(SPU_VOICE0 + 4) = 0x08F6;                 /* pitch */
    MMIO16(SPU_VOICE0 + 6) = 0x1000 / 8;             /* start address */
    MMIO16(SPU_VOICE0 + 8) = 0x20FF;                 /* ADSR: linear attack, sustain level max */
    MMIO16(SPU_VOICE0 + 10) = 0x1FCA;                /* sustain held */
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
    SPU_KON_LO = 1;
    guest_result(8, 1);
}

/* ---- GTE ------------------------------------------------------------------------- */

#define GTE_RTPT 0x4A280030u

static inline void ctc2_rt(u32 r0, u32 r1, u32 r2, u32 r3, u32 r4) {
    __asm__ volatile("ctc2 %0, $0\n\tctc2 %1, $1\n\tctc2 %2, $2\n\tctc2 %3, $3\n\tctc2 %4, $4\n\tnop\n\tnop"
                     :
                     : "r"(r0), "r"(r1), "r"(r2), "r"(r3), "r"(r4));
}

static inline void ctc2_tr(u32 x, u32 y, u32 z) {
    __asm__ volatile("ctc2 %0, $5\n\tctc2 %1, $6\n\tctc2 %2, $7\n\tnop\n\tnop" : : "r"(x), "r"(y), "r"(z));
}

static void gte_setup(void) {
    u32 ofx = 160u << 16, ofy = 120u << 16, h = 300;
    __asm__ volatile("ctc2 %0, $24\n\tctc2 %1, $25\n\tctc2 %2, $26\n\tnop\n\tnop" : : "r"(ofx), "r"(ofy), "r"(h));
}

static u32 vxy(int x, int y) { return ((u32)y << 16) | ((u32)x & 0xFFFFu); }

/* Projects three vertices (z 0) and returns their screen positions. */
static void rtpt(const u32 v[3], u32 sxy[3]) {
    u32 z = 0;
    __asm__ volatile("mtc2 %0, $0\n\tmtc2 %3, $1\n\tmtc2 %1, $2\n\tmtc2 %3, $3\n\tmtc2 %2, $4\n\tmtc2 %3, $5\n\t"
                     "nop\n\tnop\n\t.word 0x4A280030\n\tnop\n\tnop"
                     :
                     : "r"(v[0]), "r"(v[1]), "r"(v[2]), "r"(z));
    __asm__ volatile("mfc2 %0, $12\n\tmfc2 %1, $13\n\tmfc2 %2, $14\n\tnop"
                     : "=r"(sxy[0]), "=r"(sxy[1]), "=r"(sxy[2]));
}

/* ---- GPU ------------------------------------------------------------------------- */

static u32 xy(int x, int y) { return ((u32)x & 0x7FFu) | ((u32)y & 0x7FFu) << 16; }

static void upload_texture(int x) {
    int i, j;
    GP0 = 0xA0000000u;
    GP0 = xy(x, 256);
    GP0 = 16u | 16u << 16;
    for (j = 0; j < 16; ++j)
        for (i = 0; i < 16; i += 2) {
            const u32 a = ((i >> 2) ^ (j >> 2)) & 1 ? 0x7FFFu : 0x4210u;
            const u32 b = (((i + 1) >> 2) ^ (j >> 2)) & 1 ? 0x7FFFu : 0x4210u;
            GP0 = a | b << 16;
        }
}

static void setup_display(void) {
    GP1 = 0x00000000u;                     /* reset */
    GP1 = 0x08000001u;                     /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12;
    GP1 = 0x07000000u | 0x10u | 0x100u << 10;
    GP1 = 0x05000000u;                     /* display start (0, 0) */
    GP0 = 0xE1000000u | PAGE15 | 0x200u;   /* texture page, dithering */
    GP0 = 0xE3000000u;                     /* drawing area (0, 0) .. */
    GP0 = 0xE4000000u | 319u | 239u << 10; /* .. (319, 239) */
    GP0 = 0xE5000000u;                     /* no offset */
    upload_texture(512);
    GP1 = 0x03000000u;                     /* display on */
    GP1 = 0x04000002u;                     /* DMA: CPU to GP0 */
}

static u32 s_words[160];
static GpuList s_list = {s_words, 0, 0};

static u32 node(const u32 *words, u32 n) { return gpu_list_node(&s_list, words, n); }

static void textured_triangle(const u32 sxy[3], const u32 uv[3], const u32 col[3]) {
    const u32 w[9] = {0x34000000u | col[0], sxy[0], uv[0],
                      col[1],               sxy[1], uv[1] | PAGE15 << 16,
                      col[2],               sxy[2], uv[2]};
    node(w, 9);
}

static void draw_frame(u32 frame, int x_offset, int angle, int alt_colours) {
    static const u32 k_uv[4] = {0x0000u, 0x000Fu, 0x0F00u, 0x0F0Fu};
    const u32 warm[4] = {0x0000FFu, 0x00FFFFu, 0xFF00FFu, 0xFFFFFFu};
    const u32 cool[4] = {0xFF0000u, 0xFFFF00u, 0x00FF00u, 0x808080u};
    const u32 *col = alt_colours ? cool : warm;
    const int fb = (frame & 1u) ? 320 : 0; /* the framebuffer drawn into */
    const int c = k_sin[(angle + 16) & 63], s = k_sin[angle & 63];
    const u32 corner[4] = {vxy(-80, -80), vxy(80, -80), vxy(-80, 80), vxy(80, 80)};
    u32 sxy[6], v[3], uv[3], cs[3];

    /* Rotation about Y, the square 500 units in front of the eye. */
    ctc2_rt((u32)c & 0xFFFFu, (u32)s & 0xFFFFu, 4096u, (u32)(-s) & 0xFFFFu, (u32)c & 0xFFFFu);
    ctc2_tr((u32)x_offset, 0, 500);
    v[0] = corner[0], v[1] = corner[1], v[2] = corner[2];
    rtpt(v, sxy);
    v[0] = corner[1], v[1] = corner[3], v[2] = corner[2];
    rtpt(v, sxy + 3);
    guest_result(9, sxy[0]);

    gpu_list_begin(&s_list);
    {
        const u32 env[3] = {0xE3000000u | (u32)fb, 0xE4000000u | (u32)(fb + 319) | 239u << 10, 0xE5000000u | (u32)fb};
        const u32 clear[3] = {0x02201008u, xy(fb, 0), 320u | 240u << 16};
        node(env, 3);
        node(clear, 3);
    }
    uv[0] = k_uv[0], uv[1] = k_uv[1], uv[2] = k_uv[2];
    cs[0] = col[0], cs[1] = col[1], cs[2] = col[2];
    textured_triangle(sxy, uv, cs);
    uv[0] = k_uv[1], uv[1] = k_uv[3], uv[2] = k_uv[2];
    cs[0] = col[1], cs[1] = col[3], cs[2] = col[2];
    textured_triangle(sxy + 3, uv, cs);
    {
        const int tx = 20 + (int)(frame % 60u);
        const u32 gouraud[6] = {0x300000FFu, xy(tx, 200), 0x0000FF00u, xy(tx + 40, 200), 0x00FF0000u, xy(tx + 20, 230)};
        node(gouraud, 6);
    }
    {
        const u32 sprite[3] = {0x7D808080u, xy(300 - (int)(frame % 280u), 16), 0u};
        node(sprite, 3);
    }
    gpu_list_send(&s_list);
    GP1 = 0x05000000u | (u32)fb; /* show it */
}

/* ---- the game loop ---------------------------------------------------------------- */

int main(void) {
    u32 seen, drawn = 0, prev_buttons = 0xFFFFu, presses = 0;
    int x_offset = 0, angle = 0, alt_colours = 0;

    set_sr(0x40000000u); /* GTE on, interrupts off */
    setup_display();
    gte_setup();
    start_tone();
    DPCR |= 0x00000800u; /* DMA channel 2 */
    install_vector();
    I_STAT = 0;
    I_MASK = 1; /* vblank */
    set_sr(0x40000401u); /* GTE on, RAM vectors, interrupt line on, interrupts on */

    seen = g_vblanks;
    for (;;) {
        u32 buttons, pressed;
        while (g_vblanks == seen) {
        }
        seen = g_vblanks;
        buttons = poll_pad1();
        pressed = prev_buttons & ~buttons & 0xFFFFu; /* newly held (active low) */
        prev_buttons = buttons;
        if (pressed) presses++;
        if (!(buttons & PAD_LEFT)) x_offset -= 4;
        if (!(buttons & PAD_RIGHT)) x_offset += 4;
        if (!(buttons & PAD_L1)) angle = (angle + 63) & 63;
        if (!(buttons & PAD_R1)) angle = (angle + 1) & 63;
        if (pressed & PAD_CROSS) alt_colours = !alt_colours;
        if (pressed & PAD_SELECT) end_top_level_dispatch(0);

        draw_frame(drawn, x_offset, angle, alt_colours);
        ++drawn;
        if (drawn == 30 || (pressed & PAD_START)) save_to_card(drawn);

        guest_result(0, drawn);
        guest_result(1, seen);
        guest_result(2, buttons);
        guest_result(4, (u32)x_offset);
        guest_result(10, presses);
        MAILBOX->progress = drawn;
        if (presses == 0 && drawn >= QUIET_FRAMES) end_top_level_dispatch(0);
    }
    return 0;
}
