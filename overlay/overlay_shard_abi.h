/* The binary interface between the runtime and an overlay shard library: what a
 * shard exports and the table of runtime entry points it is handed. Plain C, so
 * that a shard's own sources (written by the overlay toolchain, or the test
 * shards in tests/overlay/shards) include this header and nothing else of the
 * runtime; the runtime includes it too and fills the table.
 *
 * A shard is an ELF shared object that exports, with C linkage:
 *   uint32_t overlay_abi(void);                 returns OVERLAY_ABI_VERSION
 *   uint64_t overlay_pair_id(void);             only when its manifest has a "P" record
 *   void overlay_init(const OverlayHostCallbacks *host);   called once per load, first
 *   void overlay_flush_cycles(void);            charges the cycles it has counted
 *   uint64_t func_XXXXXXXX(struct CPUState *ctx);          one per manifest entry
 * Shard code reaches every runtime service through the table; guest calls go
 * through overlay_dispatch_call_probed. The table's slot order is fixed: never
 * reorder, insert or remove a slot. */
#ifndef TOLVANE_OVERLAY_SHARD_ABI_H
#define TOLVANE_OVERLAY_SHARD_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVERLAY_ABI_VERSION 0x10u
#define OVERLAY_HOST_CALLBACK_SLOTS 37

struct CPUState;

typedef uint64_t (*OverlayShardFunction)(struct CPUState *ctx);

typedef struct OverlayHostCallbacks {
    void (*overlay_dispatch_call_probed)(struct CPUState *ctx, uint32_t target, uint32_t return_address); /* 0 */
    void (*overlay_ci_wrapper)(struct CPUState *ctx);                                 /* 1 */
    int (*overlay_ci_at_wrapper)(struct CPUState *ctx, uint32_t target);              /* 2 */
    void (*psx_advance_cycles)(uint32_t cycles);                                      /* 3 */
    void (*gte_execute)(struct CPUState *ctx, uint32_t command);                      /* 4 */
    int (*psx_syscall)(struct CPUState *ctx, uint32_t unused);                        /* 5 */
    void (*psx_unknown_dispatch)(struct CPUState *ctx, uint32_t target, uint32_t key); /* 6 */
    void *reserved_7;                                                                 /* 7: always null */
    int (*psx_restore_state_escape)(void);                                            /* 8 */
    int *g_psx_call_bail;                                                             /* 9 */
    uint64_t *g_psx_bail_first;                                                       /* 10 */
    uint64_t *g_psx_bail_resolved;                                                    /* 11 */
    int32_t (*psx_ws_backdrop_x)(int32_t x);                                          /* 12 */
    int32_t (*psx_ws_x_margin)(void);                                                 /* 13 */
    void (*psx_ws_sprite_tag)(struct CPUState *ctx);                                  /* 14 */
    int32_t (*psx_ws_backdrop_value)(int32_t value, int32_t upper, int32_t count);    /* 15 */
    void (*psx_native_bad_entry)(struct CPUState *ctx, uint32_t owner, uint32_t pc);  /* 16 */
    uint32_t (*psx_cyc_load_word)(struct CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t names); /* 17 */
    uint32_t (*psx_cyc_load_half)(struct CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t names); /* 18 */
    uint32_t (*psx_cyc_load_byte)(struct CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t names); /* 19 */
    uint32_t (*psx_cyc_lwc2_read)(struct CPUState *ctx, uint32_t addr);              /* 20 */
    void (*psx_icache_fetch)(struct CPUState *ctx, uint32_t addr);                    /* 21 */
    void (*psx_muldiv_set)(struct CPUState *ctx, uint32_t cycles);                    /* 22 */
    void (*psx_muldiv_stall)(struct CPUState *ctx);                                   /* 23 */
    uint32_t (*psx_mult_latency_s)(uint32_t x);                                       /* 24 */
    uint32_t (*psx_mult_latency_u)(uint32_t x);                                       /* 25 */
    void (*psx_gte_stall)(struct CPUState *ctx);                                      /* 26 */
    void (*psx_gte_read)(struct CPUState *ctx, uint32_t rt);                          /* 27 */
    int (*psx_slice_block)(struct CPUState *ctx, uint32_t block, uint32_t n, int flag); /* 28 */
    uint32_t (*gte_read_data)(const struct CPUState *ctx, uint32_t reg);              /* 29 */
    uint32_t (*gte_read_ctrl)(const struct CPUState *ctx, uint32_t reg);              /* 30 */
    void (*gte_write_data)(struct CPUState *ctx, uint32_t reg, uint32_t value);       /* 31 */
    void (*gte_write_ctrl)(struct CPUState *ctx, uint32_t reg, uint32_t value);       /* 32 */
    int (*psx_rfe_mark_escape)(void);                                                 /* 33 */
    int32_t (*psx_ws_player_x_bound)(int32_t b);                                      /* 34 */
    void (*gte_precision_store_word)(uint32_t address, uint32_t reg);                 /* 35 */
    int32_t (*psx_ws_depth_bound)(int32_t b);                                         /* 36 */
} OverlayHostCallbacks;

#ifdef __cplusplus
}
static_assert(sizeof(OverlayHostCallbacks) == OVERLAY_HOST_CALLBACK_SLOTS * sizeof(void *),
              "one pointer-sized slot per entry");
#else
_Static_assert(sizeof(OverlayHostCallbacks) == OVERLAY_HOST_CALLBACK_SLOTS * sizeof(void *),
               "one pointer-sized slot per entry");
#endif

#endif
