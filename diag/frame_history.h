// Per-frame histories of the debug server: the frame history (registers,
// interrupt, display and serial state and four 128-byte RAM snapshots per
// frame, 36,000 frames), the fingerprint ring (per-frame hashes and counts,
// 32,768 entries), the display ring (the displayed picture and a VRAM copy of
// the last 64 frames) and the four snapshot slots that choose the RAM areas.
//
// debug_server_record_frame fills all three for the frame that has just ended
// and advances the frame counter; the host advances the counter itself and
// does not call it, so in a normal run the histories stay empty. Storage is
// allocated, zero-filled, at the first recorded frame: server start-up only
// empties the counters, and reading or clearing a history that was never
// written allocates nothing.
//
// Emulation thread only (recording, commands, start-up), except that the
// freeze dump reads the frame history from other threads without locks and
// shows a slot only while it holds the frame sought.
#pragma once

#include "core/psx_types.h"
#include "diag/lazy_ring.h"

// ---- frame history ------------------------------------------------------------------------

inline constexpr u32 FRAME_HISTORY_SIZE = 36000;  // frame n lives in slot n % 36,000
inline constexpr u32 FRAME_SNAPSHOT_SLOTS = 4;
inline constexpr u32 FRAME_SNAPSHOT_BYTES = 128;

struct FrameRecord {
    u32 frame;
    i32 verify;      // -1: not verified (0 would be a failed frame)
    i32 diff_count;
    u32 gpr[32];
    u32 hi, lo;
    u32 sr, cause, epc;
    u32 i_stat, i_mask;
    u16 disp_x, disp_y, disp_w, disp_h;
    u8 disp_off;     // display switched off
    u8 written;      // 1 once a frame was recorded here (a zero slot holds no frame 0)
    u16 pad, sio_stat, sio_ctrl;
    u32 dispatch_count;
    u64 total_dispatches;
    char last_func[32];
    u32 snap_addr[FRAME_SNAPSHOT_SLOTS];
    u8 snap[FRAME_SNAPSHOT_SLOTS][FRAME_SNAPSHOT_BYTES];
};

// Frames recorded: frame n was recorded as the count went from n to n + 1.
u64 frame_history_count();
// The first frame still retained: max(0, count - 36,000).
u64 frame_history_oldest();
// The record of frame n while it is retained and its slot holds it; null
// otherwise (and always while the history has no storage).
const FrameRecord *frame_history_get(u64 frame);
// 1 once server start-up has run (before it the history is "not allocated").
int frame_history_started();

// ---- snapshot slots -----------------------------------------------------------------------

// A slot is active while its address is not 0; each recorded frame copies 128
// bytes from every active slot's address.
void frame_snapshot_set(u32 slot, u32 addr);
u32 frame_snapshot_addr(u32 slot);  // 0 for a slot above 3

// ---- fingerprint ring ---------------------------------------------------------------------

inline constexpr u32 FINGERPRINT_RING_SIZE = 32768;
struct FingerprintEntry {
    u64 frame;
    u64 wr_hash, pc_hash, write_count, mmio_hash, mmio_count, sp_hash, sp_count;
    u64 cycle;
};
// seq is the total; the head (next entry) is seq & (size - 1).
const LazyRing<FingerprintEntry, FINGERPRINT_RING_SIZE> &fingerprint_ring();

// The per-frame fingerprint the recorder copies into the ring: hashes start
// at 0x739D0383, counts at 0; nothing in the runtime updates them.
inline constexpr u64 FINGERPRINT_HASH_SEED = 0x739D0383u;
extern u64 g_fp_wr_hash, g_fp_pc_hash, g_fp_mmio_hash, g_fp_sp_hash;
extern u64 g_fp_write_count, g_fp_mmio_count, g_fp_sp_count;

// ---- display ring -------------------------------------------------------------------------

inline constexpr u32 DISPLAY_RING_SIZE = 64;  // frame n lives in slot n & 63
inline constexpr int DISPLAY_RING_MAX_W = 640;
inline constexpr int DISPLAY_RING_MAX_H = 256;
struct DisplayRingSlot {
    u32 frame;
    u16 width, height;  // the stored display area (at most 640 x 256)
    u8 is_24bit;
    u8 valid;           // 1 once the frame's picture and VRAM copy are stored
    u16 pixels[DISPLAY_RING_MAX_W * DISPLAY_RING_MAX_H];  // width x height words, rows packed
    u16 vram[1024 * 512];
};
// 1 once the ring has storage (the first frame recorded with the ring on).
int display_ring_started();
// Slot frame & 63 (whatever it holds); null before the ring started.
const DisplayRingSlot *display_ring_slot(u64 frame);
// The slot holding frame with its picture stored, or null.
const DisplayRingSlot *display_ring_frame(u32 frame);
// Valid slots, and the smallest and largest frame among them (0 when none).
int display_ring_stats(u32 *oldest, u32 *newest);

// ---- recording and start-up -----------------------------------------------------------------

// Records the frame that has just ended (c = s_frame_count): the frame
// history's slot, the display ring's slot (unless PSX_DISPLAY_RING starts
// with "0", read once) and a fingerprint entry; then the count and the frame
// counter become c + 1. Nothing before server start-up or without a
// registered guest context.
void debug_server_record_frame();
// Server start-up (again after a shutdown): the frame history and fingerprint
// ring emptied (storage kept, none allocated) and the snapshot slots cleared.
void frame_history_startup();

// ---- test support -------------------------------------------------------------------------

// Back to process start: not started, storage returned, fingerprint globals
// at their start values, PSX_DISPLAY_RING read again at the next record.
void frame_history_reset_for_tests();
