// Shared by the configuration readers only (config/*.cpp): reading a TOML file
// into a document, the runtime and widescreen blocks of game.toml, and the strict
// typed look-ups whose failures are the TOML library's own exceptions.
#pragma once

#include <toml.hpp>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/config_loader.h"

namespace TolvaneV4 {

// Reading: the whole file (at most k_config_max_bytes) parsed as TOML. A file that
// cannot be read, or that fails config_toml_text_fault, throws std::runtime_error
// naming the path (and the line) and the reason; a syntax error is the library's
// toml::syntax_error.
inline constexpr size_t k_config_max_bytes = 16u << 20;
toml::value config_read_toml(const std::filesystem::path &file);

// config_read_toml for the strict readers: a syntax error becomes
// std::runtime_error("TOML syntax error in <path>: <reason>").
toml::value config_read_strict(const std::filesystem::path &file);
// What the TOML library needs of a text before it may see it: well-formed UTF-8
// (it reads past its buffer on some bytes that are not) and nesting of at most
// k_config_max_nesting levels (it recurses once per level, so a deep text would
// overflow the stack). Levels are open arrays and inline tables, the parts of a
// [table] or [[array]] header and the dots of a key; brackets, braces and dots
// inside strings and comments do not count. "" for a text that passes, else
// "line N: reason".
inline constexpr int k_config_max_nesting = 64;
std::string config_toml_text_fault(const std::string &text);
// The offset of the first byte that breaks well-formed UTF-8 (no overlong forms,
// no surrogates, nothing above U+10FFFF), or std::string::npos.
size_t config_utf8_fault_at(const std::string &text);

// The fixed vocabularies game.toml and settings.toml share; the index of a word
// is its stored value. Case-sensitive.
using ConfigWords = std::initializer_list<const char *>;
inline constexpr ConfigWords k_renderer_words = {"software", "opengl", "vulkan"};
inline constexpr ConfigWords k_texture_filter_words = {"nearest", "bilinear"};
inline constexpr ConfigWords k_crt_filter_words = {"raw", "crt", "composite", "trinitron"};
// The index of text among words, or -1.
int config_word_index(const std::string &text, ConfigWords words);
// "on"/"vsync" 1, "off"/"immediate" 0, "adaptive" -1; false for anything else.
bool config_vsync_from_text(const std::string &text, i32 &out);

// A path of a configuration file: an absolute one unchanged, a relative one
// under the project root (never the current directory).
std::filesystem::path resolve_path(const std::filesystem::path &project_root, const std::string &text);

// Blocks of game.toml read by their own files; both throw on the first fault.
RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &project_root);
void parse_widescreen_block(const toml::value &root, const std::string &path_text, GameConfig &cfg);

// Strict look-ups: a table that is not a table, a missing key or a value of the
// wrong TOML type throw the library's errors.
bool config_has(const toml::value &table, const char *key);
const toml::value &config_at(const toml::value &table, const char *key);
std::string config_string(const toml::value &table, const char *key);
bool config_bool(const toml::value &table, const char *key);
// Sets out only when the key is present.
void config_read_bool(const toml::value &table, const char *key, bool &out);
i64 config_int(const toml::value &table, const char *key);
u32 config_hex(const toml::value &table, const char *key, const std::string &field);
// Appends the parse_hex value of every string of the array, in order.
void config_hex_list(const toml::value &table, const char *key, const std::string &field, std::vector<u32> &out);

}  // namespace TolvaneV4
