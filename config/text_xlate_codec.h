// Byte-level rules of the text patches: Shift-JIS records in guest RAM (how a
// string is read, hashed and judged worth recording), UTF-8 translations turned
// into full-width Shift-JIS in the three layouts the patches write, and the hex
// texts of translation files. Pure functions over their arguments; the only state
// is the PSX_XLATE_LE switch, read once.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

// Guest address window: bits 23..28 clear; such an address reads RAM byte
// (address & SJ_RAM_MASK), so the 2 MiB RAM repeats through the first 8 MiB.
inline constexpr u32 SJ_WINDOW_MASK = 0x1F800000u;
inline constexpr u32 SJ_RAM_MASK = 0x1FFFFFu;
inline constexpr u32 SJ_RECORD_MAX = 512;  // bytes scanned for a terminator
inline bool sj_in_window(u32 addr) { return (addr & SJ_WINDOW_MASK) == 0; }

// Terminator kinds of a record.
inline constexpr int SJ_TERM_NUL = 1;   // a zero byte, or the end of the window
inline constexpr int SJ_TERM_FFFF = 2;  // the pair FF FF

// Byte classes.
inline constexpr bool sj_is_lead(u8 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline constexpr bool sj_is_trail(u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
inline constexpr bool sj_is_single(u8 b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }
// A single-byte character or a lead byte; one table load, as the dispatch hook
// asks it of every argument register.
inline constexpr struct SjTextishTable {
    bool v[256];
    constexpr SjTextishTable() : v() {
        for (int b = 0; b < 256; b++) v[b] = sj_is_single((u8)b) || sj_is_lead((u8)b);
    }
} k_sj_textish;
inline bool sj_first_byte_textish(u8 b) { return k_sj_textish.v[b]; }

// Records. sj_read_record reads the string at a guest address into out (room for
// SJ_RECORD_MAX bytes, terminator excluded) and hashes it in the same pass (hash
// may be null); false when the address is outside the window, the first byte is
// not text, no terminator comes within SJ_RECORD_MAX bytes, or the string holds
// fewer than two double-byte or three characters in all.
bool sj_read_record(const u8 *ram, u32 addr, u8 *out, u32 *out_len, int *out_term, u64 *hash = nullptr);
// FNV-1a 64 with this system's offset basis; translation files are keyed by it.
inline constexpr u64 SJ_HASH_BASIS = 0x14650FB0739D0383ull;
inline constexpr u64 SJ_HASH_PRIME = 0x100000001B3ull;
u64 sj_record_hash(const u8 *bytes, size_t len);
// Whether a captured string looks like Japanese text worth listing.
bool sj_capture_worthy(const u8 *bytes, size_t len);

// Encoders from UTF-8. sj_transcode: lead byte first (trail first when
// PSX_XLATE_LE begins with "1"), line feed, form feed and carriage return kept as
// single bytes for sj_expand_controls. The message encoder (in-place messages)
// and the label encoder (fixed-width labels) are trail byte first always; the
// label encoder stops before the character that would pass max_bytes.
std::vector<u8> sj_transcode(const std::string &utf8);
std::vector<u8> sj_encode_message(const std::string &utf8);
std::vector<u8> sj_encode_label(const std::string &utf8, size_t max_bytes);
// The single control bytes sj_transcode leaves, in the game's own codes: 0C to
// 30 FC, 0D to 10 FC, 0A to FE FF when the text ends in FF FF (else dropped).
void sj_expand_controls(std::vector<u8> &bytes, bool ends_ffff);

// Hex texts of translation files: pairs of hex digits, the first the high
// nibble; any other character empties the result, a lone last digit is ignored.
// hex_to_halfwords pairs the bytes low byte first (empty for an odd count).
std::vector<u8> hex_to_bytes(const std::string &text);
std::vector<u16> hex_to_halfwords(const std::string &text);

// Test support: PSX_XLATE_LE is read again at the next encoding.
void sj_reset_for_tests();
