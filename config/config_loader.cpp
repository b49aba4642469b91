// game.toml and game_options.toml: strict, all-or-nothing readers. Called once by
// start-up on the main thread; no state.
//
// load_game_config runs its checks in a fixed order and the first failure ends the
// load with an exception, so a file with several faults always reports the same
// one. Its own messages begin with the file's absolute path; a few fixed ones do
// not (the executable-header ones, the empty patch id). Relative paths resolve
// against the project root, never the current directory. Layout values the file
// leaves out come from the executable's PS-X EXE header.
#include "config/config_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "config/config_toml.h"
#include "core/file_util.h"
#include "devices/ps1_exe_parser.h"

namespace fs = std::filesystem;

namespace TolvaneV4 {

// ---- shared reading helpers ------------------------------------------------

size_t config_utf8_fault_at(const std::string &text) {
    // The bytes are read as unsigned because plain char may be signed, and a lead byte such as
    // 0xE2 would then compare as negative and miss every range test below.
    const unsigned char *p = (const unsigned char *)text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // The lead byte alone fixes the length. 0x80 to 0xBF (a stray continuation byte), 0xC0 and
        // 0xC1 (they could only start overlong forms) and 0xF5 upwards match no branch and are
        // reported as the fault.
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // After 0xE0 a second byte below 0xA0 would spell a character that fits in two bytes,
            // and after 0xED one above 0x9F would spell a surrogate (U+D800 to U+DFFF). Both are
            // invalid UTF-8.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // The same idea for four bytes: 0xF0 needs at least 0x90 to rule out overlong forms,
            // and 0xF4 at most 0x8F to stay within U+10FFFF.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else
            return i;
        // A sequence cut off by the end of the text is a fault at its lead byte. This test must
        // come before the loop, which reads p[i + k] without a bounds check of its own.
        if (i + len > n) return i;
        for (size_t k = 1; k < len; k++) {
            const unsigned char b = p[i + k];
            // Only the second byte has the narrowed range; later ones take the full 0x80 to 0xBF.
            // The offset returned is that of the lead byte, not of the byte that failed.
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
        }
        i += len;
    }
    return std::string::npos;
}

// Skips the string that opens at t[i] (a quote) and returns the offset just
// past it, counting the line ends it holds. Basic strings honour backslash
// escapes; a single-line string also ends at its line end, where the library
// stops too (the line end itself is left for the caller).
static size_t toml_skip_string(const std::string &t, size_t i, int &line) {
    const char quote = t[i];
    // Three equal quotes open a multi-line string. An empty string "" fails this test unless a
    // third quote follows, so it is skipped as one opening and one closing quote.
    const bool multi = t.compare(i, 3, std::string(3, quote)) == 0;
    const bool basic = quote == '"';
    i += multi ? 3 : 1;
    while (i < t.size()) {
        const char c = t[i];
        if (basic && c == '\\') {
            if (i + 1 < t.size() && t[i + 1] == '\n') line++;
            i += 2;
            continue;
        }
        if (c == '\n') {
            if (!multi) return i;
            line++;
        } else if (c == quote && (!multi || t.compare(i, 3, std::string(3, quote)) == 0)) {
            return i + (multi ? 3 : 1);
        }
        i++;
    }
    // An unterminated string runs to the end of the text; no fault is raised here, as this walk
    // only measures nesting.
    return i;
}

// The nesting walk of config_toml_text_fault; returns the line of the first
// level beyond the limit, or 0.
static int toml_too_deep_at(const std::string &t) {
    struct Level {
        bool table;     // an inline table (else an array)
        int key_dots;   // dots of the key being read in the table
    };
    // One entry for each array or inline table still open, innermost last. Worked example without
    // a header: in a.b = [{c.d = 1}] the depth goes 1 at the first dot, 2 at '[', 3 at '{' and 4
    // at the second dot; '}' takes off 2, ']' takes off 1 and the line end takes off the last.
    std::vector<Level> open;  // never more than the limit plus one
    int header = 0;           // levels of the current [table] header
    int top_key_dots = 0;     // dots of the current top-level key
    int depth = 0;            // header + top_key_dots + each open level and its key's dots
    bool in_key = true;       // before the '=' of a key/value pair
    bool line_start = true;   // nothing but blanks yet on a top-level line
    int line = 1;
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '\n') {
            line++;
            // A line end closes a key/value pair only when nothing is open; inside a multi-line
            // array it is plain space. The header's share of depth stays, because the following
            // keys still belong to that table.
            if (open.empty()) {
                depth -= top_key_dots;
                top_key_dots = 0;
                in_key = true;
                line_start = true;
            }
            i++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        // Comments are skipped whole, so brackets, dots and quotes in them never count. The line
        // end is left for the branch above, which does the counting and the reset.
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') i++;
            continue;
        }
        // Only a bracket that comes first on a top-level line is a header; one after '=' opens an
        // array and goes to the switch. [a.b.c] counts 3 levels and [[a.b]] also 3, the second
        // bracket adding one.
        if (line_start && c == '[') {  // a [table] or [[array of tables]] header
            line_start = false;
            in_key = false;
            header = 1;
            i++;
            if (i < t.size() && t[i] == '[') {
                header++;
                i++;
            }
            while (i < t.size() && t[i] != ']' && t[i] != '\n') {
                // A quoted part of a header may hold dots or a ']' that are not syntax, so it is
                // skipped as a string.
                if (t[i] == '"' || t[i] == '\'') {
                    i = toml_skip_string(t, i, line);
                    continue;
                }
                if (t[i] == '.') header++;
                i++;
            }
            // Assigned rather than added, since a header names its table from the root and
            // replaces the previous one. No key dots are lost: line_start is only true when they
            // have already been taken off. The closing brackets are left to the main loop, where
            // they count as stray and change nothing.
            depth = header;
            if (depth > k_config_max_nesting) return line;
            continue;
        }
        line_start = false;
        if (c == '"' || c == '\'') {
            i = toml_skip_string(t, i, line);
            continue;
        }
        i++;
        switch (c) {
            case '.':
                // Dots count only in keys; the one in a value such as 1.5 adds no level.
                if (!in_key) break;
                if (open.empty())
                    top_key_dots++;
                else
                    open.back().key_dots++;
                if (++depth > k_config_max_nesting) return line;
                break;
            case '=':
                in_key = false;
                break;
            case '[':
            case '{':
                open.push_back({c == '{', 0});
                // An inline table starts with a key, an array with a value.
                in_key = c == '{';
                if (++depth > k_config_max_nesting) return line;
                break;
            case ']':
            case '}':
                if (open.empty()) break;  // a stray one: the library reports it
                // Closing a level gives back its own 1 plus the dots of the key last read in it,
                // which keeps depth equal to the sum described at its declaration.
                depth -= 1 + open.back().key_dots;
                open.pop_back();
                // What has just closed was a value, so no key can follow until a comma in an
                // inline table or a top-level line end.
                in_key = false;
                break;
            case ',':
                // A comma starts a new key only directly inside an inline table; in an array it
                // just separates values. The finished key's dots are taken off so that sibling
                // keys do not add up.
                if (open.empty() || !open.back().table) break;
                depth -= open.back().key_dots;
                open.back().key_dots = 0;
                in_key = true;
                break;
            default:
                break;
        }
    }
    return 0;
}

std::string config_toml_text_fault(const std::string &text) {
    // The encoding is checked first, so the nesting walk runs only on valid UTF-8. An empty result
    // means that neither check found a fault.
    const size_t bad = config_utf8_fault_at(text);
    if (bad != std::string::npos) {
        const long line = 1 + std::count(text.begin(), text.begin() + (std::ptrdiff_t)bad, '\n');
        return fmt::format("line {}: not UTF-8 text (byte 0x{:02X} at offset {})", line, (unsigned char)text[bad],
                           bad);
    }
    if (const int line = toml_too_deep_at(text))
        return fmt::format("line {}: nested more than {} levels deep (arrays, inline tables, table headers and "
                           "dotted keys together)",
                           line, k_config_max_nesting);
    return "";
}

toml::value config_read_toml(const fs::path &file) {
    std::string text, err;
    // The size limit is applied while reading, and the text is then checked and parsed from this
    // one copy in memory, so the parser sees exactly the bytes that passed the checks.
    if (!read_file_bounded(file.string(), &text, k_config_max_bytes, &err)) throw std::runtime_error(err);
    const std::string fault = config_toml_text_fault(text);
    if (!fault.empty()) throw std::runtime_error(fmt::format("{}: {}; the file was not read", file.string(), fault));
    std::istringstream in(text);
    // The file name is passed only for the parser's messages. Syntax errors leave here as the
    // library's own type, which lets config_read_strict tell them from read failures.
    return toml::parse(in, file.string());
}

toml::value config_read_strict(const fs::path &file) {
    try {
        // Only syntax errors are reworded. The runtime_error thrown for an unreadable, oversized
        // or rejected file passes through, since it is not a toml::syntax_error.
        return config_read_toml(file);
    } catch (const toml::syntax_error &e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", file.string(), e.what()));
    }
}

bool config_has(const toml::value &table, const char *key) { return table.contains(key); }

// The result refers into the given table, so the parsed document must outlive it; the loaders keep
// their root value alive for the whole load. An absent key throws, so optional keys are tested
// with config_has first.
const toml::value &config_at(const toml::value &table, const char *key) { return toml::find(table, key); }

std::string config_string(const toml::value &table, const char *key) { return toml::find<std::string>(table, key); }

bool config_bool(const toml::value &table, const char *key) { return toml::find(table, key).as_boolean(); }

void config_read_bool(const toml::value &table, const char *key, bool &out) {
    // An absent key leaves out untouched, which is how a record's default survives. A key that is
    // present but not a boolean still throws.
    if (config_has(table, key)) out = config_bool(table, key);
}

i64 config_int(const toml::value &table, const char *key) { return toml::find(table, key).as_integer(); }

u32 config_hex(const toml::value &table, const char *key, const std::string &field) {
    // The value must be a quoted string in the file: an unquoted 0x80010000 is a TOML integer and
    // fails with a type error. field is only the name handed on for the error message.
    return parse_hex(config_string(table, key), field);
}

void config_hex_list(const toml::value &table, const char *key, const std::string &field, std::vector<u32> &out) {
    // Items are appended, so anything already in out stays. Each item must be a string, and the
    // first bad one throws with the earlier ones already added.
    for (const toml::value &item : toml::find(table, key).as_array())
        out.push_back(parse_hex(item.as_string().str, field));
}

int config_word_index(const std::string &text, ConfigWords words) {
    int i = 0;
    // The match is exact, including case. The result is the position in the list, so reordering
    // the words changes the values callers receive.
    for (const char *w : words) {
        if (text == w) return i;
        i++;
    }
    return -1;
}

bool config_vsync_from_text(const std::string &text, i32 &out) {
    // Matching is case-sensitive, and each mode but adaptive has two spellings. out is written
    // only on a match, so after false the caller still holds its former value.
    if (text == "on" || text == "vsync")
        out = 1;
    else if (text == "off" || text == "immediate")
        out = 0;
    else if (text == "adaptive")
        out = -1;
    else
        return false;
    return true;
}

fs::path resolve_path(const fs::path &project_root, const std::string &text) {
    // Joining with an absolute text drops the root, so absolute paths in the file are kept as they
    // are: with root /g/demo, "roms/a.bin" gives /g/demo/roms/a.bin while "/d/a.bin" stays.
    // Whether the path exists is not tested.
    return fs::absolute(project_root / fs::path(text));
}

// ---- game.toml ---------------------------------------------------------------

struct ExeHeaderValues {
    // Tells header values of zero from no header at all; the numbers below mean something only
    // when this is true.
    bool found = false;
    u32 load_address = 0;
    u32 entry = 0;
    u32 text_size = 0;
    u32 stack = 0;
};

static ExeHeaderValues read_exe_header(const fs::path &exe) {
    ExeHeaderValues h;
    std::string error;
    std::optional<Tolvane::PS1Executable> parsed = Tolvane::PS1ExeParser::parse_file(exe, error);
    if (!parsed) return h;  // missing or not a PS-X EXE: no header values, the reason is dropped
    h.found = true;
    h.load_address = parsed->header.text_addr;
    h.entry = parsed->header.initial_pc;
    // Rounds up to a multiple of 4096: 4096 stays 4096, and 4097 becomes 8192. The sum is done in
    // 64 bits so that adding 4095 to a size near the 32-bit limit does not wrap.
    h.text_size = (u32)(((u64)parsed->header.text_size + 4095) / 4096 * 4096);
    h.stack = parsed->header.reserved1[0];  // the word at 0x38, not stack_base at 0x30
    return h;
}

static void read_patches(const toml::value &recompiler, const std::string &where, GameConfig &cfg) {
    // Both sets live for one call and cover the whole patch list: an id and a physical address may
    // each appear once.
    std::unordered_set<std::string> ids;
    std::unordered_set<u32> sites;
    for (const toml::value &entry : toml::find(recompiler, "patch").as_array()) {
        RecompilerPatch p;
        p.id = config_string(entry, "id");
        p.address = config_hex(entry, "address", "recompiler.patch.address");
        p.expected = config_hex(entry, "expected", "recompiler.patch.expected");
        p.replacement = config_hex(entry, "replacement", "recompiler.patch.replacement");
        if (config_has(entry, "note")) p.note = config_string(entry, "note");
        if (p.id.empty()) throw std::runtime_error("recompiler.patch.id must not be empty");
        // MIPS instructions are four bytes long and aligned to four, so another address cannot
        // name one.
        if (p.address % 4 != 0)
            throw std::runtime_error(fmt::format(
                "{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", where, p.id, p.address));
        if (!ids.insert(p.id).second)
            throw std::runtime_error(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", where, p.id));
        // Dropping the top three bits folds the segment aliases together: 0x80010000 and
        // 0xA0010000 both give 0x00010000, so patching the same word through two aliases is
        // caught. The record itself keeps the address as written.
        const u32 phys = p.address & 0x1FFFFFFFu;
        if (!sites.insert(phys).second)
            throw std::runtime_error(fmt::format(
                "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)", where,
                phys));
        cfg.patches.push_back(std::move(p));
    }
}

static void read_vsync_query(const toml::value &query, const std::string &where, GameConfig &cfg) {
    static const char *const keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                       "timer1_cache_addr"};
    int present = 0;
    // The five keys are all or nothing. With none present the function returns early, and the
    // event_horizon lists below are then not read even if the file has them.
    for (const char *key : keys) present += config_has(query, key) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        throw std::runtime_error(
            fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, "
                        "timer1_ptr_addr, and timer1_cache_addr must be set together",
                        where));
    // Paired with keys by position: fields[k] receives the value of keys[k]. Adding or moving an
    // entry means changing both arrays, and a new count also means changing the two 5s.
    u32 *const fields[] = {&cfg.vsync_func, &cfg.vsync_counter_addr, &cfg.vsync_gpustat_ptr_addr,
                           &cfg.vsync_timer1_ptr_addr, &cfg.vsync_timer1_cache_addr};
    for (int k = 0; k < 5; k++)
        *fields[k] = config_hex(query, keys[k], std::string("load_accel.vsync_query.") + keys[k]);
    if (config_has(query, "event_horizon_sites"))
        config_hex_list(query, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites",
                        cfg.vsync_event_horizon_sites);
    if (config_has(query, "event_horizon_extra_sites"))
        config_hex_list(query, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                        cfg.vsync_event_horizon_extra_sites);
}

GameConfig load_game_config(const fs::path &file) {
    GameConfig cfg;
    cfg.config_path = fs::absolute(file);
    const std::string where = cfg.config_path.string();
    // symlink_status looks at the link itself, so a link whose target is gone passes here and
    // fails later, when the file is read.
    if (fs::symlink_status(cfg.config_path).type() == fs::file_type::not_found)
        throw std::runtime_error(fmt::format("game config not found: {}", where));
    cfg.project_root = find_project_root(cfg.config_path);
    const fs::path &root_dir = cfg.project_root;
    const toml::value root = config_read_strict(cfg.config_path);

    // [game] wins when both blocks are present, and [program] is then ignored.
    const char *game_key = config_has(root, "game") ? "game" : config_has(root, "program") ? "program" : nullptr;
    if (!game_key) throw std::runtime_error(fmt::format("{}: missing [game] (or [program]) block", where));
    const toml::value &game = config_at(root, game_key);

    cfg.name = config_string(game, "name");
    if (config_has(game, "id")) cfg.id = config_string(game, "id");
    if (config_has(game, "region")) cfg.region = config_string(game, "region");
    if (config_has(game, "players")) cfg.players = (i32)(u32)config_int(game, "players");

    std::string exe_text;
    if (config_has(game, "exe"))
        exe_text = config_string(game, "exe");
    else if (config_has(game, "rom"))
        exe_text = config_string(game, "rom");
    else
        throw std::runtime_error(fmt::format("{}: [game] missing 'exe' or 'rom' field", where));
    cfg.exe_path = resolve_path(root_dir, exe_text);

    const bool has_load = config_has(game, "load_address"), has_entry = config_has(game, "entry_pc");
    const bool has_size = config_has(game, "text_size"), has_stack = config_has(game, "stack_base");
    ExeHeaderValues header;
    // The executable is opened only when at least one of the four layout values is absent. A file
    // that gives all four loads even if the executable is not there.
    if (!(has_load && has_entry && has_size && has_stack)) header = read_exe_header(cfg.exe_path);

    if (has_load)
        cfg.load_address = config_hex(game, "load_address", "game.load_address");
    else if (header.found)
        cfg.load_address = header.load_address;
    else
        throw std::runtime_error(
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // Without a key or a header the entry point falls back to the load address, which is why
    // load_address must be settled first. Unlike load_address and text_size, a missing entry is
    // not an error.
    if (has_entry)
        cfg.entry_pc = config_hex(game, "entry_pc", "game.entry_pc");
    else
        cfg.entry_pc = header.found ? header.entry : cfg.load_address;

    if (has_size)
        cfg.text_size = config_hex(game, "text_size", "game.text_size");
    else if (header.found)
        cfg.text_size = header.text_size;
    else
        throw std::runtime_error("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

    // The order is the file's key, then a non-zero header word, then the fixed default. A zero in
    // the header counts as not given.
    if (has_stack)
        cfg.stack_base = config_hex(game, "stack_base", "game.stack_base");
    else if (header.found && header.stack != 0)
        cfg.stack_base = header.stack;
    else
        cfg.stack_base = 0x801FFFF0u;

    // The list wins over the single "disc" key, which is not looked at when both are present. With
    // neither, discs stays empty and no error is raised.
    if (config_has(game, "discs")) {
        for (const toml::value &d : config_at(game, "discs").as_array())
            cfg.discs.push_back(resolve_path(root_dir, d.as_string().str));
    } else if (config_has(game, "disc")) {
        cfg.discs.push_back(resolve_path(root_dir, config_string(game, "disc")));
    }
    if (config_has(game, "disc_crc")) {
        // A separate flag is needed because 0 is a possible CRC value.
        cfg.has_disc_crc = true;
        cfg.disc_crc = config_hex(game, "disc_crc", "game.disc_crc");
    }
    if (config_has(game, "disc_sha1")) {
        // Folded to lower case so that the case used in the file does not matter. Length and
        // characters are not checked here.
        cfg.disc_sha1 = config_string(game, "disc_sha1");
        for (char &c : cfg.disc_sha1)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }

    if (!config_has(root, "recompiler")) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &rec = config_at(root, "recompiler");
    if (!config_has(rec, "seeds"))
        throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds_path = resolve_path(root_dir, config_string(rec, "seeds"));
    if (config_has(rec, "bios_thunks"))
        cfg.bios_thunks_path = resolve_path(root_dir, config_string(rec, "bios_thunks"));
    cfg.out_dir_path = resolve_path(root_dir, config_has(rec, "out_dir") ? config_string(rec, "out_dir") : "generated");
    if (config_has(rec, "strict")) cfg.strict = config_bool(rec, "strict");
    if (config_has(rec, "discovery")) cfg.discovery = config_string(rec, "discovery");
    // Checked whether or not the key was present; the record's default, "whole-image", passes.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        throw std::runtime_error(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", where));
    // The derived stem uses only the last component of the exe text, so "roms/GAME.EXE" hands
    // "GAME.EXE" to derive_out_stem.
    if (config_has(rec, "out_stem"))
        cfg.out_stem = config_string(rec, "out_stem");
    else
        cfg.out_stem = derive_out_stem(fs::path(exe_text).filename().string());

    if (config_has(rec, "patch")) read_patches(rec, where, cfg);

    if (config_has(root, "data_shards")) {
        const toml::value &shards = config_at(root, "data_shards");
        if (config_has(shards, "funcs")) config_hex_list(shards, "funcs", "data_shards.funcs", cfg.data_shard_funcs);
    }
    if (config_has(root, "load_accel")) {
        const toml::value &accel = config_at(root, "load_accel");
        if (config_has(accel, "vsync_query")) read_vsync_query(config_at(accel, "vsync_query"), where, cfg);
    }

    // These two come last, so a fault in an earlier block is reported before one in the widescreen
    // or runtime settings.
    parse_widescreen_block(root, where, cfg);
    cfg.runtime = parse_runtime_block(root, root_dir);
    return cfg;
}

// ---- game_options.toml -------------------------------------------------------

std::vector<GameOption> load_game_options(const fs::path &path) {
    std::vector<GameOption> options;
    // An empty path, a file that is missing or whose status cannot be had, and a file without
    // [[option]] entries all give an empty list. Once the file is found, a fault in it throws.
    if (path.empty()) return options;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) return options;
    // Read without the strict wrapper, so a syntax error reaches the caller as the TOML library's
    // own exception.
    const toml::value root = config_read_toml(path);
    if (!config_has(root, "option")) return options;
    for (const toml::value &entry : config_at(root, "option").as_array()) {
        GameOption o;
        // Read first because the later messages quote the name to show which entry is at fault.
        o.name = config_string(entry, "name");
        o.addr = config_hex(entry, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
        const i32 size = (i32)(u32)config_int(entry, "size");
        if (size != 1 && size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = (u32)size;
        if (config_has(entry, "init_store_pc"))
            o.init_store_pc =
                config_hex(entry, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name));
        // "max" is what creates a range; a "min" on its own is ignored. min defaults to 0, so a
        // negative max needs an explicit min: max = -1 alone fails the test below.
        if (config_has(entry, "max")) {
            o.max = config_int(entry, "max");
            o.min = config_has(entry, "min") ? config_int(entry, "min") : 0;
            if (o.max < o.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            o.has_range = true;
        }
        options.push_back(std::move(o));
    }
    return options;
}

fs::path game_options_values_path(const fs::path &state_dir, const std::string &game_id) {
    // The id is sanitised before it becomes part of a file name. An empty result falls back to
    // "game", giving game.options, so games without an id share that name within one state_dir.
    std::string stem = sanitize_game_id(game_id);
    if (stem.empty()) stem = "game";
    return state_dir / (stem + ".options");
}

}  // namespace TolvaneV4
