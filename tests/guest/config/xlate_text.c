/* Text patches as a game meets them. The program passes a Shift-JIS string in a0
 * to a routine reached through a vector stub at 0xA0 (so each call is a
 * dispatch), keeps calling until a label it wrote into RAM changes, then uploads
 * two pixels to VRAM and reads them back through GPUREAD. The host's translation
 * files (tests/config/text_xlate_guest_test.cpp) translate the string to "Hi!",
 * the label to "OK" and the two pixels to red and green.
 *
 * Mailbox: values[0] the address the routine received, [1] 1 when the bytes there
 * were the translation, [2] stub calls until the label changed (0: never),
 * [3] and [4] the label's eight bytes as two little-endian words, [5] the GPUREAD
 * word. Status 0 when all three arrived replaced, else 1 (string), 2 (label) or
 * 3 (pixels). The run ends by returning from the top-level dispatch. */
#include "guest.h"
#include "../frontend/frontend_guest.h"

#define GP0 MMIO32(0x1F801810u)
#define GPUREAD MMIO32(0x1F801810u)
#define LABEL ((volatile u8 *)0x80180000u)
#define LABEL_BYTES 8
#define MAX_CALLS 1000

/* "あいう", in RAM (initialised data), with its terminator. */
static u8 g_text[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00};
static const u8 k_translated[] = {0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00}; /* "Hi!" */
/* "アイウエ", and what the label holds once patched: "OK" trail byte first,
 * padded with full-width spaces. */
static const u8 k_label_source[LABEL_BYTES] = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47};
static const u8 k_label_patched[LABEL_BYTES] = {0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0x40, 0x81};

static u32 g_received;
static u32 g_received_ok;

static void take_text(const u8 *s) {
    g_received = (u32)s;
    g_received_ok = memcmp(s, k_translated, sizeof k_translated) == 0;
}

/* The kernel's call-stub form at 0xA0: lui t0, hi; addiu t0, t0, lo; jr t0; nop. */
static void install_stub(void) {
    volatile u32 *v = (volatile u32 *)0x800000A0u;
    const u32 h = (u32)take_text;
    v[0] = 0x3C080000u | ((h + 0x8000u) >> 16);
    v[1] = 0x25080000u | (h & 0xFFFFu);
    v[2] = 0x01000008u;
    v[3] = 0;
}

typedef void (*TextRoutine)(const u8 *);

static void call_stub(void) { ((TextRoutine)0xA0u)(g_text); }

static u32 label_word(int at) {
    return (u32)LABEL[at] | (u32)LABEL[at + 1] << 8 | (u32)LABEL[at + 2] << 16 | (u32)LABEL[at + 3] << 24;
}

static int label_patched(void) {
    for (int i = 0; i < LABEL_BYTES; i++)
        if (LABEL[i] != k_label_patched[i]) return 0;
    return 1;
}

static u32 xy(int x, int y) { return ((u32)x & 0x7FFu) | ((u32)y & 0x1FFu) << 16; }

/* Two pixels at (512, 0) up, and back down through GPUREAD. */
static u32 pixels_round_trip(void) {
    u32 tries = 100000;
    GP0 = 0xA0000000u;
    GP0 = xy(512, 0);
    GP0 = 2u | 1u << 16;
    GP0 = 0x1234u | 0x5678u << 16;
    GP0 = 0xC0000000u;
    GP0 = xy(512, 0);
    GP0 = 2u | 1u << 16;
    while (!(GPUSTAT & 0x08000000u) && --tries) {
    }
    return GPUREAD;
}

int main(void) {
    u32 calls = 0, status = 0, pixels;
    install_stub();
    for (int i = 0; i < LABEL_BYTES; i++) LABEL[i] = k_label_source[i];

    call_stub();
    guest_result(0, g_received);
    guest_result(1, g_received_ok);
    if (!g_received_ok) status = 1;

    while (!label_patched() && calls < MAX_CALLS) {
        call_stub();
        calls++;
    }
    guest_result(2, label_patched() ? calls : 0);
    guest_result(3, label_word(0));
    guest_result(4, label_word(4));
    if (!status && !label_patched()) status = 2;

    pixels = pixels_round_trip();
    guest_result(5, pixels);
    if (!status && pixels != (0x7C00u | 0x03E0u << 16)) status = 3;
    end_top_level_dispatch(status);
    return 0;
}
