// Geometry transformation engine (coprocessor 2): the register file kept in
// CPUState, the 22 commands, and the side tables beside them (precise screen
// coordinates for the GPU, the geometry-correction cache and the widescreen X
// scaling of the perspective transform).
#pragma once

#include <cstddef>

#include "core/cpu_state.h"
#include "core/psx_types.h"

// Entry points of translated code, the interpreter and overlay shards.
// Commands charge their own latency; register moves do not wait (the callers
// stall on the GTE first).
extern "C" {
void gte_execute(CPUState *ctx, u32 cmd);  // cmd: the 25-bit COP2 command field
u32 gte_read_data(const CPUState *ctx, u32 reg);   // MFC2, SWC2
u32 gte_read_ctrl(const CPUState *ctx, u32 reg);   // CFC2
void gte_write_data(CPUState *ctx, u32 reg, u32 value);  // MTC2, LWC2
void gte_write_ctrl(CPUState *ctx, u32 reg, u32 value);  // CTC2
// After an SWC2 has stored data register reg at address.
void gte_precision_store_word(u32 address, u32 reg);
}

// Brings the stored register words to canonical form and forgets the precise
// coordinate timeline (after a save state is loaded).
void gte_canonicalize_cpu_state(CPUState *ctx);

// Replay sandbox for the overlay loader's shadow re-execution: arithmetic is
// unchanged, every side effect outside the register file is suppressed.
int gte_replay_side_effects_begin();  // 0 when already active
void gte_replay_side_effects_end();

i64 gte_get_exec_count();  // no counter is kept: always 0

// Widescreen X scaling of projected vertices.
void gte_set_display_aspect(int num, int den);
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_configure_dome_sites(const u32 *sites, int n);
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int *min, int *max, int *n, int *far);  // then resets them
void gte_ws_set_suppress(int on);
// Dome probe: on != 0 arms it and clears its table, 0 disarms; a threshold
// above 0 is stored (the second form stores it alone).
void gte_dome_probe(int on, int threshold);
void gte_dome_probe_set_threshold(int threshold);
int gte_dome_probe_dump(u32 *addresses, u32 *hits, i32 *max_sz, int capacity);

// Precise screen coordinates filed under the RAM words SWC2 stored them to.
void gte_precision_tracking_set(int on);
// Called by every guest store: forgets a remembered precise vertex stored there.
// Only the flag is tested inline; the slot lookup runs while tracking is on.
extern int g_gte_precision_tracking;  // set by gte_precision_tracking_set
void gte_precision_invalidate_tracked(u32 address);
inline void gte_precision_invalidate_word(u32 address) {
    if (PSX_UNLIKELY(g_gte_precision_tracking)) gte_precision_invalidate_tracked(address);
}
int gte_precision_load_word(u32 address, u32 word, i32 *x, i32 *y, u16 *sz);
void gte_precision_timeline_invalidate();
void gte_precision_speculative_begin();
void gte_precision_speculative_end();

// Geometry-correction cache keyed by packed screen coordinates (off unless set).
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
int gte_geometry_correction_lookup(u32 sxy, i32 *x, i32 *y);
int gte_geometry_correction_hits();

// Diagnostic ring queries of the debug server: no rings are kept.
u64 gte_rtp_ring_total();
u64 gte_latch_total();
u64 gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char *buf, size_t size, int count, int newest);
int gte_latch_dump_json(char *buf, size_t size, int count);
int gte_intpl_ring_dump_json(char *buf, size_t size, int count, int newest, int offset);
int gte_fstat_dump_json(char *buf, size_t size, int frames);

namespace Tolvane::GTE {

struct GTEVector {
    i16 x, y, z;
};

// The working record of one command, unpacked from the 64 stored words.
// Component arrays are indexed 1..3 where the console numbers them so (IR,
// MAC; index 0 of IR and MAC is IR0 and MAC0); matrices are [row][column].
struct GTEState {
    GTEVector V[3];  // V0, V1, V2
    u32 SXY[4];      // SXY0, SXY1, SXY2, SXYP
    u16 SZ[4];       // SZ0..SZ3
    u32 RGBC;
    u32 RGB[3];      // colour FIFO RGB0..RGB2
    u32 RES1;        // unused by the commands; reads back the word written
    i16 RT[3][3];
    i32 TR[3];       // TRX, TRY, TRZ
    i16 LLM[3][3];
    i32 BK[3];       // RBK, GBK, BBK
    i16 LCM[3][3];
    i32 FC[3];       // RFC, GFC, BFC
    i32 OFX, OFY;
    u16 H;
    i16 DQA;
    i32 DQB;
    i16 ZSF3, ZSF4;
    i16 IR[4];       // IR0..IR3
    i32 MAC[4];      // MAC0..MAC3
    u16 OTZ;
    u32 LZCS, LZCR;
    u32 FLAG;
};

// The register rules of MTC2, MFC2, CTC2 and CFC2 applied to a working record.
void gte_mtc2(GTEState &g, u32 reg, u32 value);
u32 gte_mfc2(const GTEState &g, u32 reg);
void gte_ctc2(GTEState &g, u32 reg, u32 value);
u32 gte_cfc2(const GTEState &g, u32 reg);

// Between the command executor and the side tables: the X scaling of one
// projected X product, and the recording of one transformed vertex.
i64 gte_ws_scale_x(i64 x_product, u32 sz3);
void gte_precise_record(u32 sxy, i32 sx, i32 sy, i32 precise_x, i32 precise_y, u16 sz3);
void gte_precise_fifo_forget();  // clears the four valid marks
bool gte_replay_sandbox_active();
u32 gte_caller_ra();

}  // namespace Tolvane::GTE
