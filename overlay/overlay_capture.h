// Overlay capture: turns the guest code the game loaded from disc and ran into
// input for the overlay toolchain. RAM is written with the interpreter's
// executed-word and dispatch-entry bitmaps, as runs of executed pages, to the
// capture file (JSON); periodically while the interpreter is busy
// (autocapture, which then asks the code provider for a build), just before a
// CD-ROM DMA overwrites executed code (preserve), and at shutdown.
//
// Every capture file written is kept, content-addressed, in "<path>.d"; an
// append-only addendum ("overlay_captures.addendum.jsonl" beside the capture
// file) records the sequence of snapshots. Replacing moves are a temporary
// file in the same folder, fsync, rename, fsync of the folder.
//
// The DMA hooks, the tick and the synchronous writes run on the emulation
// thread; snapshots are written from private copies on the worker threads
// "overlay-capture" (periodic) and "overlay-preserv" (preserve queue). The
// commit step is serialised: an older snapshot never replaces a newer one.
#pragma once

#include <string>

#include "core/psx_types.h"

// CD-ROM DMA hooks: before a transfer writes bytes at the physical address
// (preserves executed code it is about to overwrite), and after each block
// (records the block in the DMA copy table; ram points at the bytes written).
void overlay_capture_before_dma(u32 address, u32 bytes);
void overlay_capture_on_dma(u32 address, u32 bytes, const u8 *ram);
// The DMA copy table: records, and the CRC-32 of size bytes at address with
// only the recorded copies laid in (zero elsewhere).
int overlay_capture_count();
u32 overlay_capture_get_region_crc(u32 address, u32 size);

// Capture store (start-up): the JSON file captures go to (refused, result 0,
// when OVERLAY_CAPTURE_PATH_MAX + 1 bytes or longer; null or empty selects
// "overlay_captures.json"); init and set_out_dir take a folder instead. Capture
// on or off; history on or off with an optional persist folder and the game
// id (sanitised here).
inline constexpr int OVERLAY_CAPTURE_PATH_MAX = 767;
int overlay_capture_set_path(const char *path);
void overlay_capture_init(const char *dir);
void overlay_capture_set_out_dir(const char *dir);
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int on, const char *persist_dir, const char *game_id);
// The capture file's path in use.
std::string overlay_capture_path();

// Automatic capture with code-provider requests, driven by the frame tick.
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick();
void overlay_autocapture_get_status(int *enabled, u32 *triggers, u64 *last_dispatch_delta);
u64 overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(u32 *multiplier, u32 *futile_count);

// Shutdown, in this order: the periodic writer joined, pending preserve jobs
// drained, the final snapshot written. write_json also serves "write now":
// the signature of the file written, 0 when nothing was written.
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();
u64 overlay_capture_write_json();

// ---- exposed for tests ----------------------------------------------------------------

// The capture file's text for a RAM image and its bitmaps (word bitmaps of
// 16,384 words, page bitmap of 16) with the region floor.
std::string overlay_capture_json(const u8 *ram, const u32 *exec_bits, const u32 *dispatch_bits, const u32 *pages,
                                 u32 floor);
// The content signature of a file's bytes.
u64 overlay_capture_signature(const void *data, size_t size);
// Frames to wait after the n-th consecutive failure (n from 1).
u32 overlay_capture_retry_frames(u32 failures);
// Jobs waiting for the preserve writer; the test hook that makes every
// snapshot write fail (1) or not (0).
int overlay_capture_preserve_queued();
void overlay_capture_fail_writes_for_tests(int on);
// Everything back to the start-of-process state (threads joined).
void overlay_capture_reset_for_tests();
