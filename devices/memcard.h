// Memory-card images: two raw 131,072-byte cards in memory, one per controller
// port (index 0 = port 1), each backed by a file ("card1.mcd", "card2.mcd").
#pragma once

#include "core/psx_types.h"

inline constexpr u32 MEMCARD_SIZE = 131072u;
inline constexpr u32 MEMCARD_SECTOR_SIZE = 128u;
inline constexpr u32 MEMCARD_SECTORS = 1024u;
// Size of a card's path buffer, terminating NUL included; longer paths are refused.
inline constexpr int MEMCARD_PATH_MAX = 512;
// Size of the text that says why a port has no card.
inline constexpr int MEMCARD_PROBLEM_MAX = 768;

// Per-port start-up record: an explicit file (null or empty for the default name
// in the state directory) and whether the port has a card at all.
struct MemcardSlotConfig {
    const char *path;
    i32 enabled;
};

// Summary of a card file for the launcher's card view.
struct MemcardSummary {
    i32 present;      // the file could be opened
    i32 valid;        // 131,072 bytes were read and they start with "MC"
    i32 used;         // directory frames marked in use
    i32 slot_count;   // always 15
    u8 in_use[15];    // one flag per directory frame 1..15
    i64 mtime;        // modification time, seconds since 1970 (0 when unavailable)
    i64 bytes_read;   // at most 131,072
};

// Start-up: load each enabled port's file, or create a formatted one when no file
// exists. dir may be null or empty (no default names); slots may be null (both
// ports enabled, default names).
void memcard_init_slots(const char *dir, const MemcardSlotConfig *slots);
void memcard_init(const char *dir);

// Formatting: a freshly formatted image into a 131,072-byte buffer, or into a file.
void memcard_format(u8 *buf);
int memcard_format_file(const char *path);

// Sector access for the card protocol: 0, or -1 for a bad port, an absent card or
// a sector above 1,023. A write marks the image dirty.
int memcard_read_sector(int port, u32 sector, u8 *out);
int memcard_write_sector(int port, u32 sector, const u8 *in);
int memcard_is_present(int port);
// Why an enabled port has no card after start-up (the card could not be created,
// read or accepted), "" when it has one or is disabled.
const char *memcard_problem(int port);

// Persistence: memcard_flush hands the card's image, when it changed or its last
// write failed, to the writer thread and returns at once; the writer replaces the
// file (a newer image replaces one still waiting). memcard_flush_all does so for
// both cards and waits until every image handed over is written (exit).
// memcard_wait_writes only waits (any thread: the save-state writer waits for
// the cards a slot save handed over before it writes the slot).
void memcard_flush(int port);
void memcard_flush_all();
void memcard_wait_writes();
// Test support: writes what was handed over, then ends the writer thread (the
// next flush starts another), so no thread outlives a test.
void memcard_stop_writer_for_tests();

// Launcher: summarise a card file. -1 only for a null record.
int memcard_summary_path(const char *path, MemcardSummary *summary);

// Debug accessors. path_out, when given, holds MEMCARD_PATH_MAX bytes; magic_out
// receives the image's first two bytes.
int memcard_debug_info(int port, char *path_out, u8 *magic_out, int *present_out, int *dirty_out);
u32 memcard_debug_read_buffer(int port, u32 offset, u32 len, u8 *dst);
