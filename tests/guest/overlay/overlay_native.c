/* Functions placed in RAM and called in turn, for shards built from them (the
 * test shard "shard_result" returns v0 = 2 where these give 1, so each result
 * tells whether the shard or the interpreter ran):
 *   values[0] function A as placed: the shard runs (2);
 *   values[1] A overwritten with other code: the interpreter runs it (3);
 *   values[2] A's bytes back: the shard again (2);
 *   values[3] function B, whose shard calls the guest code at STORE, which
 *             stores into B's own range: the shard ran (2);
 *   values[4] B again: blacklisted, interpreted from now on (1).
 * Status 0 when all five are as listed, else 1 + the index of the first that
 * is not. Ends by returning to address 0. */
#include "guest.h"
#include "../frontend/frontend_guest.h"

#define FN_A 0x80100000u
#define FN_B 0x80100040u
#define STORE 0x80100100u

static const u32 k_one[4] = {0x24020001u /* li v0,1 */, 0x03E00008u /* jr ra */, 0, 0};
static const u32 k_three[4] = {0x24020003u /* li v0,3 */, 0x03E00008u, 0, 0};
static const u32 k_store[4] = {0x3C088010u /* lui t0,0x8010 */, 0xAD00004Cu /* sw zero,0x4C(t0) */, 0x03E00008u,
                               0};
static const u32 k_expected[5] = {2, 3, 2, 2, 1};

static void place(u32 address, const u32 *code) {
    volatile u32 *p = (volatile u32 *)address;
    for (int i = 0; i < 4; i++) p[i] = code[i];
}

static u32 call(u32 address) { return ((u32(*)(void))address)(); }

int main(void) {
    u32 v[5];
    place(FN_A, k_one);
    place(FN_B, k_one);
    place(STORE, k_store);
    v[0] = call(FN_A);
    place(FN_A, k_three);
    v[1] = call(FN_A);
    place(FN_A, k_one);
    v[2] = call(FN_A);
    v[3] = call(FN_B);
    v[4] = call(FN_B);
    u32 status = 0;
    for (u32 i = 0; i < 5; i++) {
        guest_result(i, v[i]);
        if (!status && v[i] != k_expected[i]) status = 1 + i;
    }
    end_top_level_dispatch(status);
    return 0;
}
