// Persisted game options: guest values (one or two bytes, little-endian) that the
// runtime keeps across runs in a text file of name=value lines.
//
// Start-up arms the module once (game_options_configure), which reads the values
// file; the exit handler game_options_save_now writes the current RAM values back;
// the debug server reads the state through game_options_debug_json. Everything runs
// on the emulation thread or in the exit handlers; no lock.
//
// Invariants: at most GAME_OPTIONS_MAX options are armed; nothing read from a file
// counts as loaded unless the file's format version is one this module writes; a
// first run that never set an option leaves no file; the file is replaced
// atomically, so a crash at exit never leaves it cut short.
#include "config/game_options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file_util.h"
#include "core/memory.h"
#include "diag/json_writer.h"

static constexpr int k_name_max = 32;   // 31 characters and the terminator
static constexpr int k_line_max = 256;  // lines longer than 255 are read in pieces
static const char k_file_comment[] = "# Persistent game options (issue #5). Written by the runtime on exit.";

struct GameOptionsState {
    int count;
    u32 addr[GAME_OPTIONS_MAX];
    u8 size[GAME_OPTIONS_MAX];
    char name[GAME_OPTIONS_MAX][k_name_max];
    i32 vmin[GAME_OPTIONS_MAX];
    i32 vmax[GAME_OPTIONS_MAX];
    u32 loaded[GAME_OPTIONS_MAX];
    u8 loaded_valid[GAME_OPTIONS_MAX];
    int have_file;  // the values file gave at least one valid value
    std::string path;
    int dbg_fopen;
    int dbg_matched;
    int dbg_rejected;
    int dbg_ver_bad;  // the file declared a newer format
};

static GameOptionsState s_opts;

void game_options_reset_for_tests() { s_opts = GameOptionsState{}; }

static u32 current_value(int i) {
    u32 v = 0;
    for (u32 b = 0; b < s_opts.size[i]; b++) v |= (psx_read_byte(s_opts.addr[i] + b) & 0xFFu) << (8 * b);
    return v;
}

// strtol in base 0, held to the i32 range whatever the width of long.
static i32 parse_value(const char *text) {
    const long v = std::strtol(text, nullptr, 0);
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return (i32)v;
}

static void read_values_file() {
    FILE *f = fopen_regular_file(s_opts.path);
    if (!f) return;  // first run
    s_opts.dbg_fopen = 1;
    int matched = 0;
    char line[k_line_max];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char *eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        const i32 value = parse_value(eq + 1);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > GAME_OPTIONS_FORMAT_VERSION) {
                // A newer writer's file: nothing in it counts.
                s_opts.dbg_ver_bad = 1;
                for (int i = 0; i < s_opts.count; i++) s_opts.loaded_valid[i] = 0;
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < s_opts.count; i++) {
            if (std::strcmp(line, s_opts.name[i]) != 0) continue;
            if (value < s_opts.vmin[i] || value > s_opts.vmax[i]) {
                s_opts.dbg_rejected++;
            } else {
                s_opts.loaded[i] = (u32)value;
                s_opts.loaded_valid[i] = 1;
                matched++;
            }
            break;
        }
    }
    std::fclose(f);
    s_opts.dbg_matched = matched;
    s_opts.have_file = matched != 0;
}

void game_options_configure(const char *path, const u32 *addrs, const u8 *sizes, const char *const *names,
                            const i32 *mins, const i32 *maxs, int count) {
    s_opts.count = 0;
    if (!path || count <= 0) return;
    const int n = count < GAME_OPTIONS_MAX ? count : GAME_OPTIONS_MAX;
    s_opts.path = path;
    for (int i = 0; i < n; i++) {
        s_opts.addr[i] = addrs ? addrs[i] : 0;
        s_opts.size[i] = sizes && sizes[i] == 2 ? 2 : 1;
        std::snprintf(s_opts.name[i], sizeof s_opts.name[i], "%s", names && names[i] ? names[i] : "f");
        s_opts.vmin[i] = mins ? mins[i] : INT32_MIN;
        s_opts.vmax[i] = maxs ? maxs[i] : INT32_MAX;
        s_opts.loaded[i] = 0;
        s_opts.loaded_valid[i] = 0;
    }
    s_opts.have_file = 0;
    s_opts.dbg_fopen = 0;
    s_opts.dbg_matched = 0;
    s_opts.dbg_rejected = 0;
    s_opts.dbg_ver_bad = 0;
    s_opts.count = n;
    read_values_file();
}

static i32 clamp_i32(i64 v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (i32)v; }

int game_options_arm(const std::filesystem::path &values_file, const std::vector<TolvaneV4::GameOption> &options) {
    const int n = options.size() < (size_t)INT_MAX ? (int)options.size() : INT_MAX;
    std::vector<u32> addrs;
    std::vector<u8> sizes;
    std::vector<const char *> names;
    std::vector<i32> mins, maxs;
    for (const TolvaneV4::GameOption &o : options) {
        addrs.push_back(o.addr);
        sizes.push_back((u8)o.size);
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? clamp_i32(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? clamp_i32(o.max) : INT32_MAX);
    }
    const std::string path = values_file.string();
    game_options_configure(path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(), n);
    return n;
}

void game_options_save_now() {
    if (s_opts.count <= 0) return;
    u32 values[GAME_OPTIONS_MAX];
    bool any_set = false;
    for (int i = 0; i < s_opts.count; i++) {
        values[i] = current_value(i);
        any_set = any_set || values[i] != 0;
    }
    if (!any_set && !s_opts.have_file) return;  // a first run that never set an option
    std::string text = k_file_comment;
    text += "\nformat_version=" + std::to_string(GAME_OPTIONS_FORMAT_VERSION) + "\n";
    for (int i = 0; i < s_opts.count; i++) text += std::string(s_opts.name[i]) + "=" + std::to_string(values[i]) + "\n";
    atomic_write_file(s_opts.path, text.data(), text.size());  // a failure at exit is silently not written
}

u32 psx_game_option_store(u32 addr, u32 value) {
    if (!s_opts.have_file) return value;
    for (int i = 0; i < s_opts.count; i++) {
        if ((s_opts.addr[i] & 0x1FFFFFFFu) != (addr & 0x1FFFFFFFu)) continue;
        return s_opts.loaded_valid[i] ? s_opts.loaded[i] : value;
    }
    return value;
}

int game_options_debug_json(char *buf, size_t size) {
    std::string path = s_opts.path;
    for (char &c : path)
        if (c == '\\') c = '/';
    JsonOut o;
    json_init(&o, buf, size);
    json_obj_begin(&o);
    json_kv_i64(&o, "count", s_opts.count);
    json_kv_i64(&o, "have_file", s_opts.have_file);
    json_kv_i64(&o, "fopen", s_opts.dbg_fopen);
    json_kv_i64(&o, "matched", s_opts.dbg_matched);
    json_kv_i64(&o, "rejected", s_opts.dbg_rejected);
    json_kv_i64(&o, "version_rejected", s_opts.dbg_ver_bad);
    json_kv_i64(&o, "format_version", GAME_OPTIONS_FORMAT_VERSION);
    json_kv_str(&o, "path", path.c_str());
    json_key(&o, "fields");
    json_arr_begin(&o);
    for (int i = 0; i < s_opts.count && !o.overflow; i++) {
        json_obj_begin(&o);
        json_kv_str(&o, "name", s_opts.name[i]);
        json_kv_hex32(&o, "addr", s_opts.addr[i]);
        json_kv_i64(&o, "size", s_opts.size[i]);
        json_kv_i64(&o, "min", s_opts.vmin[i]);
        json_kv_i64(&o, "max", s_opts.vmax[i]);
        json_kv_u64(&o, "loaded", s_opts.loaded[i]);
        json_kv_i64(&o, "valid", s_opts.loaded_valid[i]);
        json_kv_u64(&o, "cur", current_value(i));
        json_obj_end(&o);
    }
    json_arr_end(&o);
    json_obj_end(&o);
    if (o.overflow) return size > (size_t)INT_MAX ? INT_MAX : (int)size;
    return (int)o.len;
}
