/* Store-heavy guest loop for the interpreter benchmark: per step four word
 * stores, two half-word stores and two byte stores over a RAM table, with
 * only the address arithmetic between them, so the memory map's store path
 * (and every hook on it) dominates. Runs from KSEG0 RAM like game code. */
#include "guest.h"

#define TABLE_WORDS 1024
#define ROUNDS 1000

static u32 table[TABLE_WORDS] __attribute__((aligned(4096)));

__attribute__((section(".ramtext"), noinline, long_call)) static void store_loop(u32 rounds, u32 *t) {
    for (u32 r = 0; r < rounds; ++r) {
        for (u32 i = 0; i < TABLE_WORDS; i += 4) {
            volatile u32 *w = &t[i];
            volatile u16 *h = (volatile u16 *)w;
            volatile u8 *b = (volatile u8 *)w;
            w[0] = r;
            w[1] = i;
            w[2] = r + i;
            w[3] = r ^ i;
            h[1] = (u16)i;
            h[3] = (u16)r;
            b[9] = (u8)i;
            b[13] = (u8)r;
        }
    }
}

int main(void) {
    store_loop(ROUNDS, table);
    guest_result(0, table[2]);
    guest_done(0);
    /* A jump below 0x10000 ends the interpreter's run at once. */
    ((void (*)(void))0x80000000u)();
    return 0;
}
