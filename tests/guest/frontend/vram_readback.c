/* Boot ROM: draws a scene of every kind of GP0 work through the GP0 port
 * (uploads with bit 15, fills that wrap, copies up, sideways and down, flat and
 * shaded polygons in the four semi-transparency modes with dithering, textured
 * sprites of three depths, mirrored, windowed, under the mask bits, lines), then
 * reads all of VRAM back through GPUREAD and ends its top-level dispatch.
 *
 * Mailbox: values[0..31] a hash of each band of 16 VRAM rows as read through
 * GPUREAD, values[32] the words read. Status 0. */
#include "frontend_guest.h"

#define GP0 MMIO32(0x1F801810u)
#define GP1 MMIO32(0x1F801814u)

static u32 xy(int x, int y) { return ((u32)x & 0x7FFu) | ((u32)y & 0x7FFu) << 16; }
static u32 wh(int w, int h) { return (u32)w | (u32)h << 16; }
static u32 rgb(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; }

static void upload(int x, int y, int w, int h, u16 (*px)(int, int)) {
    GP0 = 0xA0000000u;
    GP0 = xy(x, y);
    GP0 = wh(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; i += 2) GP0 = (u32)px(i, j) | (u32)px(i + 1, j) << 16;
}

static u16 texel15(int u, int v) {
    if ((u * 7 + v) % 13 == 0) return 0;
    return (u16)(((u * 3 + v) & 31) | ((v * 5 + u) & 31) << 5 | ((u ^ v) & 31) << 10 | ((u + v) % 5 == 0 ? 0x8000 : 0));
}
static u16 indices4(int w, int v) {
    u16 word = 0;
    for (int k = 0; k < 4; ++k) word |= (u16)(((w * 4 + k + v) & 15) << (4 * k));
    return word;
}
static u16 clut_entry(int i, int j) {
    (void)j;
    return i == 0 ? 0 : (u16)((i * 9 & 31) | (31 - i) << 5 | (i * 2 & 31) << 10 | (i % 4 == 0 ? 0x8000 : 0));
}
static u16 backdrop(int x, int y) { return (u16)((x & 31) | (y & 31) << 5 | ((x + y) & 31) << 10 | ((x * y) % 7 == 0 ? 0x8000 : 0)); }

static void fill(int x, int y, int w, int h, u32 c) {
    GP0 = 0x02000000u | c;
    GP0 = xy(x, y);
    GP0 = wh(w, h);
}

static void copy(int sx, int sy, int dx, int dy, int w, int h) {
    GP0 = 0x80000000u;
    GP0 = xy(sx, sy);
    GP0 = xy(dx, dy);
    GP0 = wh(w, h);
}

static void scene(void) {
    GP0 = 0xE3000000u;                          /* drawing area: all of VRAM */
    GP0 = 0xE4000000u | 1023u | 511u << 10;
    GP0 = 0xE5000000u;
    upload(512, 0, 32, 32, texel15);
    upload(576, 0, 8, 32, indices4);
    upload(0, 480, 16, 1, clut_entry);
    upload(0, 64, 96, 32, backdrop);
    fill(992, 500, 64, 24, rgb(8, 120, 200));   /* wraps at both edges */
    copy(0, 64, 200, 64, 40, 20);               /* disjoint */
    copy(0, 70, 0, 66, 50, 20);                 /* upwards */
    copy(0, 64, 4, 65, 40, 20);                 /* downwards, overlapping */
    for (u32 mode = 0; mode < 4; ++mode) {
        GP0 = 0xE1000200u | mode << 5;          /* dithering on */
        GP0 = 0x62000000u | rgb(200, 104, 16 + 40 * mode);
        GP0 = xy(10 + 20 * (int)mode, 70);
        GP0 = wh(16, 20);
        GP0 = 0x32000000u | rgb(255, 0, 0);     /* shaded triangle, semi-transparent */
        GP0 = xy(100 + 40 * (int)mode, 120);
        GP0 = rgb(0, 255, 0);
        GP0 = xy(140 + 40 * (int)mode, 130);
        GP0 = rgb(0, 0, 255);
        GP0 = xy(110 + 40 * (int)mode, 180);
        GP0 = 0xE1000000u | 8u | mode << 5 | 2u << 7; /* 15-bit page, the mode */
        GP0 = 0x66808080u;                      /* semi-transparent sprite at the neutral colour */
        GP0 = xy(20 * (int)mode, 200);
        GP0 = 0;                                /* u, v 0 */
        GP0 = wh(18, 24);
    }
    GP0 = 0xE1001000u | 9u;                     /* 4-bit page at 576, mirrored in x */
    GP0 = 0x65000000u;
    GP0 = xy(300, 10);
    GP0 = (u32)(0 | 480u << 6) << 16 | 31u;     /* CLUT at (0, 480), u 31 */
    GP0 = wh(32, 24);
    GP0 = 0xE2000000u | 3u | 1u << 5 | 2u << 10; /* texture window */
    GP0 = 0xE1000000u | 8u | 2u << 7;
    GP0 = 0x24C08040u;                          /* modulated textured triangle */
    GP0 = xy(340, 40);
    GP0 = 0;
    GP0 = xy(420, 60);
    GP0 = (8u | 2u << 7) << 16 | 31u;
    GP0 = xy(350, 110);
    GP0 = 31u << 8;
    GP0 = 0xE2000000u;
    GP0 = 0xE6000003u;                          /* mask bits set and checked */
    GP0 = 0x60F8F8F8u;
    GP0 = xy(0, 60);
    GP0 = wh(100, 40);
    GP0 = 0xE6000000u;
    GP0 = 0x40FFFF00u;                          /* lines */
    GP0 = xy(10, 300);
    GP0 = xy(200, 340);
    GP0 = 0x50FF0000u;
    GP0 = xy(5, 400);
    GP0 = 0x000000FFu;
    GP0 = xy(60, 330);
}

int main(void) {
    GP1 = 0x00000000u;
    scene();
    /* All of VRAM through GPUREAD. */
    GP0 = 0xC0000000u;
    GP0 = xy(0, 0);
    GP0 = 0;                                    /* 1024 x 512 */
    u32 words = 0;
    for (int band = 0; band < 32; ++band) {
        u32 h = 0x811C9DC5u;
        for (int i = 0; i < 16 * 1024 / 2; ++i) {
            h = (h << 5 | h >> 27) ^ MMIO32(0x1F801810u);
            h += 0x9E3779B9u;
            ++words;
        }
        guest_result((u32)band, h);
    }
    guest_result(32, words);
    end_top_level_dispatch(0);
}
