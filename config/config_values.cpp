// Value conversions every configuration reader shares: the project root against
// which relative paths resolve, hexadecimal guest addresses, the default output
// stem, the file-name form of the game id, pad-mode texts and "W:H" aspect ratios.
// No state; runs on the thread that reads the configuration (start-up).
//
// parse_hex is exactly 32-bit on every platform: it does not lean on strtoul, whose
// range is 64 bits on Linux, so nine significant digits are refused everywhere.
#include "config/config_loader.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static constexpr int k_root_search_depth = 8;
static constexpr const char *k_root_markers[] = {".gitignore", ".git", "CMakeLists.txt"};

fs::path find_project_root(const fs::path &file) {
    const fs::path start = fs::absolute(file).parent_path();
    fs::path dir = start;
    for (int i = 0; i < k_root_search_depth; i++) {
        for (const char *marker : k_root_markers) {
            // Any kind of entry counts; a denied look-up throws.
            if (fs::symlink_status(dir / marker).type() != fs::file_type::not_found) return dir;
        }
        fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}

static bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

u32 parse_hex(const std::string &text, const std::string &field) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && is_c_space(text[i])) i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" is a prefix only when a digit follows; otherwise the 0 is the number.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0)
        i += 2;
    u64 value = 0;
    bool any = false, too_big = false;
    for (; i < n && hex_digit(text[i]) >= 0; i++) {
        any = true;
        value = value * 16 + (u64)hex_digit(text[i]);
        if (value > 0xFFFFFFFFull) {
            too_big = true;
            value = 0xFFFFFFFFull;  // keep accumulating without overflow; the result is refused anyway
        }
    }
    if (!any || too_big)
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
    u32 result = (u32)value;
    return negative ? (u32)(0u - result) : result;
}

static bool ends_with_ci(const std::string &name, const char *suffix) {
    const size_t len = 4;
    if (name.size() < len) return false;
    for (size_t k = 0; k < len; k++) {
        char c = name[name.size() - len + k];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != suffix[k]) return false;
    }
    return true;
}

std::string derive_out_stem(const std::string &name) {
    if (ends_with_ci(name, ".bin") || ends_with_ci(name, ".exe")) return name.substr(0, name.size() - 4);
    return name;
}

std::string sanitize_game_id(const std::string &id) {
    std::string safe = id;
    for (char &c : safe) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) c = '_';
    }
    // No "." or ".." names and no ".." inside: every dot next to another dot goes.
    for (size_t k = 0; k < safe.size(); k++) {
        if (safe[k] != '.') continue;
        const bool next_dot = k + 1 < safe.size() && id[k + 1] == '.';
        const bool prev_dot = k > 0 && id[k - 1] == '.';
        if (next_dot || prev_dot) safe[k] = '_';
    }
    if (safe == ".") safe = "_";
    return safe;
}

int pad_mode_from_string(const std::string &text, int fallback) {
    std::string lower = text;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (lower == "hybrid") return 0;
    if (lower == "analog") return 1;
    if (lower == "digital") return 2;
    return fallback;
}

const char *pad_mode_to_string(int mode) {
    if (mode == 1) return "analog";
    if (mode == 2) return "digital";
    return "hybrid";
}

// A whole text as a base-10 long, as strtol reads it (leading blanks and a sign).
static bool parse_whole_long(const std::string &text, long &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || end != text.c_str() + text.size()) return false;
    out = v;
    return true;
}

bool parse_aspect_ratio(const std::string &text, i32 &out_w, i32 &out_h) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    long w = 0, h = 0;
    if (!parse_whole_long(text.substr(0, colon), w) || !parse_whole_long(text.substr(colon + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    if (3 * w < 4 * h || 9 * w > 32 * h) return false;  // narrower than 4:3, wider than 32:9
    out_w = (i32)w;
    out_h = (i32)h;
    return true;
}

}  // namespace TolvaneV4
