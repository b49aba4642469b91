// settings.toml: the player's own choices, read next to the executable by start-up
// and written back after the launcher returns with a launch.
//
// The reader is lenient: a value of the wrong type, out of range or outside its
// vocabulary is skipped and leaves its flag false. Only a file that exists but
// cannot be read or parsed is reported (load_failed), and start-up then moves it
// aside as ".bad" so the player's text is kept for repair.
//
// The writer emits a fixed layout with only the values whose flag is set. Every
// text it writes (paths included) is a TOML basic string with all the escapes the
// format requires, so any path reads back byte for byte and a single odd value can
// never make the whole file unreadable; a text that is not valid UTF-8 cannot be a
// TOML string at all and is left out. The file is replaced atomically.
#include <fmt/format.h>

#include <cstring>
#include <sstream>

#include "config/config_toml.h"
#include "core/file_util.h"

namespace fs = std::filesystem;

namespace TolvaneV4 {

// ---- reader ------------------------------------------------------------------

// Each getter fills out and returns true only for a present key of the right type.
static bool get_string(const toml::value &t, const char *key, std::string &out) {
    if (!t.contains(key)) return false;
    const toml::value &v = t.at(key);
    if (!v.is_string()) return false;
    out = v.as_string().str;
    return true;
}

static bool get_nonempty_string(const toml::value &t, const char *key, std::string &out) {
    std::string s;
    if (!get_string(t, key, s) || s.empty()) return false;
    out = std::move(s);
    return true;
}

static void get_bool(const toml::value &t, const char *key, bool &flag, bool &out) {
    if (!t.contains(key) || !t.at(key).is_boolean()) return;
    out = t.at(key).as_boolean();
    flag = true;
}

static bool get_int(const toml::value &t, const char *key, i64 &out) {
    if (!t.contains(key) || !t.at(key).is_integer()) return false;
    out = t.at(key).as_integer();
    return true;
}

// An integer key in [lo, hi], compared as unsigned so negatives fail.
static void get_ranged(const toml::value &t, const char *key, u64 lo, u64 hi, bool &flag, u32 &out) {
    i64 v;
    if (!get_int(t, key, v) || (u64)v < lo || (u64)v > hi) return;
    out = (u32)v;
    flag = true;
}

static void get_word(const toml::value &t, const char *key, ConfigWords words, bool &flag, u32 &out) {
    std::string s;
    if (!get_string(t, key, s)) return;
    const int k = config_word_index(s, words);
    if (k < 0) return;
    out = (u32)k;
    flag = true;
}

static void get_path(const toml::value &t, const char *key, bool &flag, fs::path &out) {
    std::string s;
    if (!get_nonempty_string(t, key, s)) return;
    out = fs::path(s);
    flag = true;
}

static void read_video(const toml::value &v, UserSettings &s) {
    get_word(v, "renderer", k_renderer_words, s.has_renderer, s.renderer);
    get_ranged(v, "supersampling", 1, 4, s.has_supersampling, s.supersampling);
    get_ranged(v, "window_width", 640, 3840, s.has_window_width, s.window_width);
    get_bool(v, "antialiasing", s.has_antialiasing, s.antialiasing);
    get_word(v, "texture_filtering", k_texture_filter_words, s.has_texture_filtering, s.texture_filtering);
    get_word(v, "crt_filter", k_crt_filter_words, s.has_crt_filter, s.crt_filter);
    get_bool(v, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    get_bool(v, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    get_bool(v, "fast_boot", s.has_fast_boot, s.fast_boot);
    get_bool(v, "bios_hle", s.has_bios_hle, s.bios_hle);
    get_bool(v, "fullscreen", s.has_fullscreen, s.fullscreen);
    get_bool(v, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    std::string text;
    if (get_string(v, "vsync", text) && config_vsync_from_text(text, s.vsync)) s.has_vsync = true;
    get_bool(v, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    i64 n;
    if (get_int(v, "frame_interpolation_fps", n)) {
        // The value is kept even when refused; only the flag says it counts.
        s.frame_interpolation_fps = (i32)n;
        s.has_frame_interpolation_fps = s.frame_interpolation_fps == 0 || s.frame_interpolation_fps >= 90;
    }
    if (get_string(v, "aspect_ratio", text) && parse_aspect_ratio(text, s.aspect_num, s.aspect_den))
        s.has_aspect_ratio = true;
}

static void read_memcard(const toml::value &m, UserSettings &s) {
    get_path(m, "dir", s.has_memcard_dir, s.memcard_dir);
    get_path(m, "card1", s.has_card1, s.card1);
    get_path(m, "card2", s.has_card2, s.card2);
    get_bool(m, "enable1", s.has_enable1, s.enable1);
    get_bool(m, "enable2", s.has_enable2, s.enable2);
}

static void read_controller(const toml::value &c, UserSettings &s) {
    if (get_nonempty_string(c, "p1_device", s.p1_device)) s.has_p1_device = true;
    if (get_nonempty_string(c, "p2_device", s.p2_device)) s.has_p2_device = true;
    // An analog key gives mode 1 or 2; a mode key read after it wins.
    struct Player {
        const char *analog_key, *mode_key;
        bool &has_mode;
        i32 &mode;
    };
    const Player players[] = {{"p1_analog", "p1_mode", s.has_p1_mode, s.p1_mode},
                              {"p2_analog", "p2_mode", s.has_p2_mode, s.p2_mode}};
    for (const Player &p : players) {
        bool seen = false, analog = false;
        get_bool(c, p.analog_key, seen, analog);
        if (seen) {
            p.mode = analog ? 1 : 2;
            p.has_mode = true;
        }
        std::string text;
        if (get_string(c, p.mode_key, text)) {
            p.mode = pad_mode_from_string(text, 0);
            p.has_mode = true;
        }
    }
    get_ranged(c, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
}

static void read_audio(const toml::value &a, UserSettings &s) {
    get_bool(a, "spu_hq", s.has_spu_hq, s.spu_hq);
    get_ranged(a, "volume", 0, 100, s.has_volume, s.volume);
    get_ranged(a, "sample_rate", 8000, 192000, s.has_sample_rate, s.sample_rate);
}

UserSettings load_user_settings(const fs::path &path) {
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) return s;
    UserSettings failed;
    failed.load_failed = true;
    if (st.type() == fs::file_type::directory) {
        failed.load_problem = "cannot be read (" + path.string() + " is a directory)";
        return failed;
    }
    toml::value root;
    try {
        root = config_read_toml(path);
    } catch (const toml::syntax_error &e) {
        const std::string where = toml_error_position(e.what());
        failed.load_problem = "has a TOML syntax error" + (where.empty() ? std::string() : " at " + where);
        failed.load_syntax_error = true;
        return failed;
    } catch (const std::exception &e) {
        failed.load_problem = std::string("cannot be read (") + e.what() + ")";
        return failed;
    }
    struct Table {
        const char *name;
        void (*read)(const toml::value &, UserSettings &);
    };
    static const Table tables[] = {
        {"video", read_video},
        {"audio", read_audio},
        {"launcher", [](const toml::value &t,
                        UserSettings &u) { get_bool(t, "skip_launcher", u.has_skip_launcher, u.skip_launcher); }},
        {"bios", [](const toml::value &t, UserSettings &u) { get_path(t, "path", u.has_bios_path, u.bios_path); }},
        {"disc", [](const toml::value &t, UserSettings &u) { get_path(t, "path", u.has_disc_path, u.disc_path); }},
        {"memcard", read_memcard},
        {"localization",
         [](const toml::value &t, UserSettings &u) {
             if (get_nonempty_string(t, "language", u.language)) u.has_language = true;
         }},
        {"controller", read_controller},
    };
    for (const Table &t : tables) {
        if (!root.contains(t.name) || !root.at(t.name).is_table()) continue;
        t.read(root.at(t.name), s);
    }
    return s;
}

// ---- writer ------------------------------------------------------------------

// A TOML basic string: quotes, backslash and every control character escaped.
static std::string toml_quote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", (unsigned)c);
                else
                    out += (char)c;
        }
    }
    out += '"';
    return out;
}

struct SettingsText {
    std::string out;
    int width;  // the key column of the current table; 0 for none

    void line(const char *key, const std::string &value, bool align = true) {
        out += key;
        const int pad = align ? width - (int)std::strlen(key) : 0;
        if (pad > 0) out.append((size_t)pad, ' ');
        out += " = ";
        out += value;
        out += '\n';
    }
    void flag(const char *key, bool v) { line(key, v ? "true" : "false"); }
    // A text value; one that no TOML string can hold is left out.
    void text(const char *key, const std::string &v) {
        if (config_utf8_fault_at(v) == std::string::npos) line(key, toml_quote(v));
    }
    void path(const char *key, const fs::path &p) { text(key, p.generic_string()); }
    void table(const char *name, int key_width) {
        out += '\n';
        out += '[';
        out += name;
        out += "]\n";
        width = key_width;
    }
};

static std::string quoted(const char *word) { return std::string("\"") + word + "\""; }

static const char *renderer_word(u32 r) { return r == 2 ? "vulkan" : r == 1 ? "opengl" : "software"; }
static const char *crt_word(u32 c) { return c == 1 ? "crt" : c == 2 ? "composite" : c == 3 ? "trinitron" : "raw"; }
static const char *vsync_word(i32 v) { return v > 0 ? "on" : v == 0 ? "immediate" : "adaptive"; }

static std::string settings_text(const UserSettings &s) {
    SettingsText t{"", 17};
    t.out =
        "# tolvane user settings - written by the launcher. Safe to hand-edit.\n"
        "# Overrides the bundled game.toml; the command line overrides this file.\n"
        "\n"
        "[video]\n";
    if (s.has_renderer) t.line("renderer", quoted(renderer_word(s.renderer)));
    if (s.has_supersampling) t.line("supersampling", std::to_string(s.supersampling));
    if (s.has_window_width) t.line("window_width", std::to_string(s.window_width));
    if (s.has_antialiasing) t.flag("antialiasing", s.antialiasing);
    if (s.has_texture_filtering) t.line("texture_filtering", quoted(s.texture_filtering ? "bilinear" : "nearest"));
    if (s.has_crt_filter) t.line("crt_filter", quoted(crt_word(s.crt_filter)));
    if (s.has_auto_skip_fmv) t.flag("auto_skip_fmv", s.auto_skip_fmv);
    if (s.has_turbo_loads) t.flag("turbo_loads", s.turbo_loads);
    if (s.has_fast_boot) t.flag("fast_boot", s.fast_boot);
    if (s.has_bios_hle) t.flag("bios_hle", s.bios_hle);
    if (s.has_fullscreen) t.flag("fullscreen", s.fullscreen);
    if (s.has_low_latency_input) t.flag("low_latency_input", s.low_latency_input);
    if (s.has_vsync) t.line("vsync", quoted(vsync_word(s.vsync)));
    if (s.has_frame_interpolation) t.line("frame_interpolation", s.frame_interpolation ? "true" : "false", false);
    if (s.has_frame_interpolation_fps)
        t.line("frame_interpolation_fps", std::to_string(s.frame_interpolation_fps), false);
    if (s.has_aspect_ratio) t.line("aspect_ratio", fmt::format("\"{}:{}\"", s.aspect_num, s.aspect_den));

    t.table("audio", 0);
    if (s.has_spu_hq) t.flag("spu_hq", s.spu_hq);
    if (s.has_volume) t.line("volume", std::to_string(s.volume));
    if (s.has_sample_rate) t.line("sample_rate", std::to_string(s.sample_rate));

    if (s.has_skip_launcher) {
        t.table("launcher", 0);
        t.flag("skip_launcher", s.skip_launcher);
    }
    if (s.has_bios_path) {
        t.table("bios", 0);
        t.path("path", s.bios_path);
    }
    if (s.has_disc_path) {
        t.table("disc", 0);
        t.path("path", s.disc_path);
    }
    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        t.table("memcard", 7);
        if (s.has_memcard_dir) t.path("dir", s.memcard_dir);
        if (s.has_card1) t.path("card1", s.card1);
        if (s.has_card2) t.path("card2", s.card2);
        if (s.has_enable1) t.flag("enable1", s.enable1);
        if (s.has_enable2) t.flag("enable2", s.enable2);
    }
    if (s.has_p1_device || s.has_p2_device || s.has_p1_mode || s.has_p2_mode || s.has_deadzone) {
        t.table("controller", 9);
        if (s.has_p1_device) t.text("p1_device", s.p1_device);
        if (s.has_p1_mode) t.line("p1_mode", quoted(pad_mode_to_string(s.p1_mode)));
        if (s.has_p2_device) t.text("p2_device", s.p2_device);
        if (s.has_p2_mode) t.line("p2_mode", quoted(pad_mode_to_string(s.p2_mode)));
        if (s.has_deadzone) t.line("deadzone", std::to_string(s.deadzone));
    }
    if (s.has_language) {
        t.table("localization", 0);
        t.text("language", s.language);
    }
    return t.out;
}

bool save_user_settings(const fs::path &path, const UserSettings &settings) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);  // a failure shows in the write below
    }
    const std::string text = settings_text(settings);
    return atomic_write_file(path.string(), text.data(), text.size()) == 1;
}

std::string toml_error_position(const std::string &parser_message) {
    // The message quotes the offending lines as " N | text", each followed by a
    // line " | " whose caret marks the place; the last caret is the error's.
    std::istringstream in(parser_message);
    std::string line, first, quoted;
    unsigned long line_no = 0, at_line = 0, at_column = 0;
    std::getline(in, first);
    while (std::getline(in, line)) {
        const size_t bar = line.find(" | ");
        if (bar == std::string::npos) continue;
        const std::string head = line.substr(0, bar);
        const size_t digits = head.find_first_not_of(' ');
        if (digits != std::string::npos && head.find_first_not_of("0123456789", digits) == std::string::npos) {
            line_no = std::stoul(head.substr(digits));
            continue;
        }
        const size_t caret = line.find('^', bar + 3);
        if (digits == std::string::npos && caret != std::string::npos && line_no != 0) {
            at_line = line_no;
            at_column = caret - (bar + 3) + 1;
        }
    }
    if (at_line == 0) return "";
    // "[error] toml::parse_key: an invalid key appeared." -> "an invalid key appeared."
    std::string what = first;
    if (what.rfind("[error] ", 0) == 0) what.erase(0, 8);
    if (what.rfind("toml::", 0) == 0 && what.find(": ") != std::string::npos) what.erase(0, what.find(": ") + 2);
    return fmt::format("line {}, column {}{}", at_line, at_column, what.empty() ? "" : " (" + what + ")");
}

// The name a broken settings file is set aside under: the first free one of
// ".bad", ".bad.1" ... ".bad.<k_settings_bad_keep - 1>"; when all are taken the
// oldest copy (by modification time) is removed and its name used. Copies
// kept from earlier runs are never overwritten otherwise.
static fs::path set_aside_name(const fs::path &path) {
    fs::path oldest;
    fs::file_time_type oldest_time{};
    for (int i = 0; i < k_settings_bad_keep; i++) {
        fs::path name = path;
        name += i == 0 ? std::string(".bad") : ".bad." + std::to_string(i);
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(name, ec);
        if (ec || st.type() == fs::file_type::not_found) return name;
        const fs::file_time_type t = fs::last_write_time(name, ec);
        if (oldest.empty() || (!ec && t < oldest_time)) {
            oldest = name;
            oldest_time = ec ? fs::file_time_type{} : t;
        }
    }
    std::error_code ec;
    fs::remove(oldest, ec);
    return oldest;
}

bool set_aside_broken_settings(const fs::path &path, const UserSettings &broken, std::string *warning) {
    const fs::path bad = set_aside_name(path);
    std::error_code ec;
    bool moved = false;
    if (!fs::exists(fs::symlink_status(bad, ec))) {
        fs::rename(path, bad, ec);
        moved = !ec;
    }
    if (warning) {
        const std::string problem = broken.load_problem.empty() ? "has a TOML syntax error" : broken.load_problem;
        *warning = "settings.toml " + problem +
                   ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n";
        *warning += moved ? "The broken file was preserved as:\n" + bad.string()
                          : "The broken file was left at:\n" + path.string();
        *warning += broken.load_problem.empty() || broken.load_syntax_error
                        ? "\n\nFix the syntax error and restore the file"
                        : "\n\nMake the file readable and restore it";
        *warning += ", or set your options again from the launcher (a fresh settings.toml will be written).";
    }
    return moved;
}

}  // namespace TolvaneV4
