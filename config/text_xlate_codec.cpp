// Shift-JIS records and transcoding for the text patches (config/text_xlate.cpp).
//
// Every encoder maps one decoded character to one full-width Shift-JIS code
// (two bytes) through the same character map; they differ only in byte order and
// in what becomes of line feed, form feed and carriage return. The UTF-8 decoder
// is deliberately lax (continuation bytes are not checked, four-byte forms are
// not decoded): a byte it cannot start a character with becomes one full-width
// space, so every input byte yields output and nothing is ever skipped silently.
#include "config/text_xlate_codec.h"

#include "config/config_loader.h"
#include "core/env_switch.h"

static constexpr u16 k_fullwidth_space = 0x8140;

// U+0021..U+005F; the digit and capital-letter slots are never read (their
// ranges are mapped before the table is consulted).
static constexpr u16 k_ascii_to_sj[63] = {
    0x8149, 0x8168, 0x8140, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169,  // ! " # $ % & ' (
    0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,          // ) * + , - . /
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 0 .. 7
    0x8257, 0x8258,                                                  // 8 9
    0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197,          // : ; < = > ? @
    0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266, 0x8267,  // A .. H
    0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E, 0x826F,  // I .. P
    0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276, 0x8277,  // Q .. X
    0x8278, 0x8279,                                                  // Y Z
    0x816D, 0x8140, 0x816E, 0x8140, 0x8151,                          // [ \ ] ^ _
};

static struct CodecState {
    int little_endian = -1;  // PSX_XLATE_LE; -1 until the first sj_transcode
} s_codec;

void sj_reset_for_tests() { s_codec = CodecState{}; }

// ---- records ----------------------------------------------------------------------

bool sj_read_record(const u8 *ram, u32 addr, u8 *out, u32 *out_len, int *out_term, u64 *hash) {
    if (!ram || !sj_in_window(addr) || !sj_first_byte_textish(ram[addr & SJ_RAM_MASK])) return false;
    u32 n = 0, chars = 0, doubles = 0;
    int term = 0;
    u64 h = SJ_HASH_BASIS;
    auto copy = [&](u8 b) {
        out[n++] = b;
        h = (h ^ b) * SJ_HASH_PRIME;
    };
    for (u32 i = 0; i < SJ_RECORD_MAX;) {
        const u32 a = addr + i;
        if (!sj_in_window(a)) {
            term = SJ_TERM_NUL;
            break;
        }
        const u8 b = ram[a & SJ_RAM_MASK];
        if (b == 0) {
            term = SJ_TERM_NUL;
            break;
        }
        const bool next_readable = sj_in_window(a + 1);
        const u8 next = next_readable ? ram[(a + 1) & SJ_RAM_MASK] : 0;
        if (b == 0xFF && next_readable && next == 0xFF) {
            term = SJ_TERM_FFFF;
            break;
        }
        if (sj_is_lead(b) && i + 1 < SJ_RECORD_MAX && next_readable && sj_is_trail(next)) {
            copy(b);
            copy(next);
            chars++;
            doubles++;
            i += 2;
            continue;
        }
        copy(b);
        if (sj_is_single(b)) chars++;
        i++;
    }
    if (!term || (doubles < 2 && chars < 3)) return false;
    *out_len = n;
    *out_term = term;
    if (hash) *hash = h;
    return true;
}

u64 sj_record_hash(const u8 *bytes, size_t len) {
    u64 h = SJ_HASH_BASIS;
    for (size_t i = 0; i < len; i++) h = (h ^ bytes[i]) * SJ_HASH_PRIME;
    return h;
}

bool sj_capture_worthy(const u8 *bytes, size_t len) {
    if (len <= 3) return false;
    size_t doubles = 0, japanese = 0, kana = 0;
    for (size_t i = 0; i < len;) {
        const u8 b = bytes[i];
        if (sj_is_lead(b) && i + 1 < len && sj_is_trail(bytes[i + 1])) {
            const u8 t = bytes[i + 1];
            doubles++;
            if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) japanese++;
            if (b == 0x83 || (b == 0x82 && t > 0x4E)) kana++;
            i += 2;
        } else {
            i++;
        }
    }
    return kana >= 2 && doubles >= 1 && 5 * japanese >= 4 * doubles && 4 * japanese >= len;
}

// ---- encoders -----------------------------------------------------------------------

// One character from utf8 at i (advancing i); a byte that starts no character
// gives U+FFFD, which the map turns into a full-width space.
static u32 next_code_point(const std::string &utf8, size_t &i) {
    const size_t n = utf8.size();
    const u8 b = (u8)utf8[i];
    if (b < 0x80) {
        i += 1;
        return b;
    }
    if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
        const u32 cp = ((u32)(b & 0x1F) << 6) | ((u8)utf8[i + 1] & 0x3Fu);
        i += 2;
        return cp;
    }
    if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
        const u32 cp = ((u32)(b & 0x0F) << 12) | (((u8)utf8[i + 1] & 0x3Fu) << 6) | ((u8)utf8[i + 2] & 0x3Fu);
        i += 3;
        return cp;
    }
    i += 1;
    return 0xFFFD;
}

static u16 sj_map(u32 cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;  // full-width forms: as their ASCII twins
    if (cp >= 'A' && cp <= 'Z') return (u16)(0x8260 + (cp - 'A'));
    if (cp >= 'a' && cp <= 'z') return (u16)(0x8281 + (cp - 'a'));
    if (cp >= '0' && cp <= '9') return (u16)(0x824F + (cp - '0'));
    if (cp >= 0x21 && cp <= 0x5F) return k_ascii_to_sj[cp - 0x21];
    return k_fullwidth_space;
}

static void put_code(std::vector<u8> &out, u16 code, bool trail_first) {
    const u8 lead = (u8)(code >> 8), trail = (u8)code;
    if (trail_first) {
        out.push_back(trail);
        out.push_back(lead);
    } else {
        out.push_back(lead);
        out.push_back(trail);
    }
}

std::vector<u8> sj_transcode(const std::string &utf8) {
    if (s_codec.little_endian < 0) s_codec.little_endian = env_switch_one("PSX_XLATE_LE");
    std::vector<u8> out;
    out.reserve(utf8.size() * 2);
    for (size_t i = 0; i < utf8.size();) {
        const u32 cp = next_code_point(utf8, i);
        if (cp == 0x0A || cp == 0x0C || cp == 0x0D)
            out.push_back((u8)cp);
        else
            put_code(out, sj_map(cp), s_codec.little_endian != 0);
    }
    return out;
}

std::vector<u8> sj_encode_message(const std::string &utf8) {
    std::vector<u8> out;
    out.reserve(utf8.size() * 2);
    for (size_t i = 0; i < utf8.size();) {
        const u32 cp = next_code_point(utf8, i);
        if (cp == 0x0A)
            out.insert(out.end(), {0xFE, 0xFF});
        else if (cp == 0x0C)
            out.insert(out.end(), {0x30, 0xFC});
        else if (cp == 0x0D)
            out.insert(out.end(), {0x10, 0xFC});
        else
            put_code(out, sj_map(cp), true);
    }
    return out;
}

std::vector<u8> sj_encode_label(const std::string &utf8, size_t max_bytes) {
    std::vector<u8> out;
    for (size_t i = 0; i < utf8.size() && out.size() + 2 <= max_bytes;)
        put_code(out, sj_map(next_code_point(utf8, i)), true);
    return out;
}

void sj_expand_controls(std::vector<u8> &bytes, bool ends_ffff) {
    std::vector<u8> out;
    out.reserve(bytes.size() + 8);
    for (u8 b : bytes) {
        if (b == 0x0C)
            out.insert(out.end(), {0x30, 0xFC});
        else if (b == 0x0D)
            out.insert(out.end(), {0x10, 0xFC});
        else if (b == 0x0A) {
            if (ends_ffff) out.insert(out.end(), {0xFE, 0xFF});
        } else
            out.push_back(b);
    }
    bytes.swap(out);
}

// ---- hex texts ------------------------------------------------------------------------

std::vector<u8> hex_to_bytes(const std::string &text) {
    std::vector<u8> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = TolvaneV4::hex_digit(text[i]), lo = TolvaneV4::hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back((u8)(hi << 4 | lo));
    }
    return out;
}

std::vector<u16> hex_to_halfwords(const std::string &text) {
    const std::vector<u8> bytes = hex_to_bytes(text);
    if (bytes.empty() || bytes.size() % 2) return {};
    std::vector<u16> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = (u16)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}
