/* CPU-bound guest loop for the interpreter benchmark: xorshift ALU work, a load
 * and a store per step over a table, and a data-dependent branch. The loop is
 * linked into .ramtext, so the start-up code copies it to RAM and it runs from
 * KSEG0 RAM, as game code does; the table lies on a page of its own. */
#include "guest.h"

#define TABLE_WORDS 256
#define ROUNDS 4000

static u32 table[TABLE_WORDS] __attribute__((aligned(4096)));

__attribute__((section(".ramtext"), noinline, long_call)) static u32 bench_loop(u32 rounds, u32 *t) {
    u32 acc = 0x12345678u, x = 1;
    for (u32 r = 0; r < rounds; ++r) {
        for (u32 i = 0; i < TABLE_WORDS; ++i) {
            u32 v = t[i];
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            if (x & 1) acc += v;
            else acc ^= v >> 3;
            t[i] = v + (acc & 0xFF);
        }
    }
    return acc;
}

int main(void) {
    for (u32 i = 0; i < TABLE_WORDS; ++i) table[i] = i * 7u;
    guest_result(0, bench_loop(ROUNDS, table));
    guest_result(1, table[17]);
    guest_done(0);
    /* A jump below 0x10000 ends the interpreter's run at once, so a host that
     * stops at the mailbox does not also time the start-up code's final spin. */
    ((void (*)(void))0x80000000u)();
    return 0;
}
