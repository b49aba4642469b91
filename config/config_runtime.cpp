// game.toml's run settings: [localization], [runtime], [video], [audio] and
// [controller] into one RuntimeConfig. Called by load_game_config as its last step.
//
// Strict: a value outside its range or vocabulary throws std::runtime_error naming
// the table and key, and no part of the block survives. Integers are read as 64-bit
// values and range-tested as unsigned, so a negative number fails like a too large
// one. Lenient only where the file format always was: an unknown pad-mode text
// means hybrid, and [localization] languages without a code are skipped.
#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "config/config_toml.h"

namespace fs = std::filesystem;

namespace TolvaneV4 {

// Fills one RuntimeConfig from the tables of an already parsed TOML document. parse_runtime_block
// creates the object and hands it by reference to one reader per table, so values written before a
// throw vanish with that local object. Tables are read in a fixed order and a later write replaces
// an earlier one, which is what settles overlapping keys. An absent key leaves its field at the
// default, and for some settings a has_ flag records that the file supplied a value. The limit
// below is the largest i32, so an LBA that passes it can be cast without loss.
static constexpr i64 k_lba_max = 2147483647;

static void read_localization(const toml::value &loc, RuntimeConfig &rc) {
    if (config_has(loc, "language")) rc.language = config_string(loc, "language");
    // Read second so that "default" beats "language" when both are given; [runtime] language, read
    // later still, beats both.
    if (config_has(loc, "default")) rc.language = config_string(loc, "default");
    if (!config_has(loc, "languages")) return;
    const toml::value &list = config_at(loc, "languages");
    // A "languages" value that is not an array is ignored rather than refused, and the language
    // chosen above stays.
    if (!list.is_array()) return;
    for (const toml::value &entry : list.as_array()) {
        entry.as_table();  // every entry must be a table
        if (!config_has(entry, "code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = config_string(entry, "code");
        // An empty code counts as no code. Entries that remain keep their file order, and two with
        // the same code both stay.
        if (opt.code.empty()) continue;
        opt.label = config_has(entry, "label") ? config_string(entry, "label") : opt.code;
        rc.languages.push_back(std::move(opt));
    }
}

// Serves both the single-table and the array spelling; ctx is the prefix that tells them apart in
// error texts. The route is built in a local and appended only after the last check, so
// rc.warm_cd_routes holds complete routes only.
static void read_warm_route(const toml::value &route, const std::string &ctx, RuntimeConfig &rc) {
    if (!config_has(route, "arm_lba") || !config_has(route, "lbas"))
        throw std::runtime_error(ctx + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute r;
    const i64 arm = config_int(route, "arm_lba");
    // The unsigned cast folds two tests into one: -1 becomes 18446744073709551615 and fails the
    // same comparison as 2147483648, while 0 and 2147483647 pass.
    if ((u64)arm > (u64)k_lba_max) throw std::runtime_error(fmt::format("{} arm_lba out of range: {}", ctx, arm));
    r.arm_lba = (i32)arm;
    const toml::array &lbas = config_at(route, "lbas").as_array();
    // The lower bound matters beyond this check: the duplicate test below calls front() on these
    // lists, which is undefined for an empty vector.
    if (lbas.empty() || lbas.size() > 64) throw std::runtime_error(ctx + " lbas must contain 1..64 entries");
    for (const toml::value &item : lbas) {
        const i64 lba = item.as_integer();
        if ((u64)lba > (u64)k_lba_max) throw std::runtime_error(fmt::format("{} LBA out of range: {}", ctx, lba));
        r.lbas.push_back((i32)lba);
    }
    // Without this key the route keeps its own default; the [runtime] key of the same name is not
    // copied into it here.
    if (config_has(route, "instant_max_per_frame")) {
        const i64 v = config_int(route, "instant_max_per_frame");
        if (v < 1 || v > 4096)
            throw std::runtime_error(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", ctx, v));
        r.max_per_frame = (u32)v;
    }
    // A route is identified by its arm LBA and its first LBA alone. Arm 100 with [200, 201]
    // collides with arm 100 with [200, 300], but not with arm 100 with [201, 200]. The search
    // covers the routes gathered so far from both spellings, so repeating the single-table route
    // in the array is refused.
    for (const RuntimeConfig::WarmCdRoute &other : rc.warm_cd_routes)
        if (other.arm_lba == r.arm_lba && other.lbas.front() == r.lbas.front())
            throw std::runtime_error(
                fmt::format("{} duplicates route arm {} / first LBA {}", ctx, r.arm_lba, r.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(r));
}

// Compares whole path components, so "a/../b" is caught while a name such as "a..b" passes. It
// works on the text alone and does not consult the disk.
static bool path_has_dotdot(const fs::path &p) {
    for (const fs::path &part : p)
        if (part == "..") return true;
    return false;
}

static void read_runtime(const toml::value &rt, const fs::path &project_root, RuntimeConfig &rc) {
    if (config_has(rt, "language")) rc.language = config_string(rt, "language");
    if (config_has(rt, "debug_port")) {
        const i64 v = config_int(rt, "debug_port");
        if ((u64)v > 65535)
            throw std::runtime_error(fmt::format("[runtime] debug_port out of range (0..65535): {}", v));
        // Port 0 is a legal value, so the flag, not the number, tells whether the file set one.
        rc.debug_port = (u16)v;
        rc.has_debug_port = true;
    }
    if (config_has(rt, "window_title")) {
        rc.window_title = config_string(rt, "window_title");
        rc.has_window_title = true;
    }
    if (config_has(rt, "controller")) {
        std::string c = config_string(rt, "controller");
        // Folds ASCII letters only, independent of locale: "DualShock" is accepted and stored as
        // "dualshock". The error below therefore shows the folded text, not the original spelling.
        for (char &ch : c)
            if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
        if (c != "digital" && c != "dualshock")
            throw std::runtime_error(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
        rc.controller = c;
        rc.has_controller = true;
    }
    if (config_has(rt, "memcard_dir")) {
        // Joining with an absolute path yields that path and drops the project root, so both forms
        // work here. fs::absolute then matters when project_root is itself relative, since it
        // completes the path from the current directory.
        rc.memcard_dir = fs::absolute(project_root / fs::path(config_string(rt, "memcard_dir")));
        rc.has_memcard_dir = true;
    }
    if (config_has(rt, "disc_speed")) {
        rc.disc_speed = config_string(rt, "disc_speed");
        rc.has_disc_speed = true;
    }
    if (config_has(rt, "instant_max_per_frame")) {
        const i64 v = config_int(rt, "instant_max_per_frame");
        if (v < 1 || v > 4096)
            throw std::runtime_error(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", v));
        rc.instant_max_per_frame = (u32)v;
        rc.has_instant_max_per_frame = true;
    }
    if (config_has(rt, "warm_cd_route")) {
        std::fprintf(stderr,
                     "tolvane: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
        // Read before the array, so this route comes first in the list. The limit of 16 below
        // counts array entries only; both spellings together can give 17 routes.
        read_warm_route(config_at(rt, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (config_has(rt, "warm_cd_routes")) {
        const toml::value &routes = config_at(rt, "warm_cd_routes");
        // is_array must be tested first, because as_array throws the library's own type error on
        // anything else. An empty array is refused too; leave the key out to have no routes.
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            throw std::runtime_error("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        // Counts from zero, so an error about the second route says "entry 1".
        size_t i = 0;
        for (const toml::value &route : routes.as_array()) {
            // Checked here so that a wrong entry gives this message instead of the library's
            // exception from the first look-up in read_warm_route.
            if (!route.is_table()) throw std::runtime_error("[[runtime.warm_cd_routes]] entries must be tables");
            read_warm_route(route, fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
            i++;
        }
    }
    config_read_bool(rt, "fast_boot", rc.fast_boot);
    config_read_bool(rt, "bios_hle", rc.bios_hle);
    config_read_bool(rt, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    config_read_bool(rt, "hle_scheduler", rc.hle_scheduler);
    config_read_bool(rt, "overlay_cache", rc.overlay_cache);
    config_read_bool(rt, "overlay_capture_history", rc.overlay_capture_history);
    if (config_has(rt, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = config_string(rt, "overlay_capture_persist_dir");
        const fs::path dir(rc.overlay_capture_persist_dir);
        // The directory is stored as written, not joined to the project root as memcard_dir is. An
        // absolute path would replace the root in such a join, hence the refusal.
        if (dir.is_absolute()) throw std::runtime_error("runtime.overlay_capture_persist_dir must be project-relative");
        if (path_has_dotdot(dir))
            throw std::runtime_error("runtime.overlay_capture_persist_dir must stay inside the project");
    }
    config_read_bool(rt, "turbo_loads", rc.turbo_loads);
    config_read_bool(rt, "turbo_audio_sink", rc.turbo_audio_sink);
    config_read_bool(rt, "idle_skip", rc.idle_skip);
    if (config_has(rt, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = config_string(rt, "overlay_autocompile_cmd");
        // An empty command counts as not set, unlike window_title, where an empty text still
        // raises its flag. The _tcc variant below follows the same rule.
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (config_has(rt, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = config_string(rt, "overlay_autocompile_cmd_tcc");
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    if (config_has(rt, "overlay_backend")) rc.overlay_backend = config_string(rt, "overlay_backend");
    if (config_has(rt, "overlay_native_block"))
        config_hex_list(rt, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_blocks);
}

static void read_video(const toml::value &v, RuntimeConfig &rc) {
    if (config_has(v, "supersampling")) {
        const i64 n = config_int(v, "supersampling");
        if (n < 1 || n > 4) throw std::runtime_error(fmt::format("[video] supersampling out of range (1..4): {}", n));
        rc.supersampling = (u32)n;
    }
    config_read_bool(v, "antialiasing", rc.antialiasing);
    if (config_has(v, "texture_filtering")) {
        const std::string t = config_string(v, "texture_filtering");
        // The word's position is the stored value: "nearest" gives 0, "bilinear" 1, and "Bilinear"
        // gives -1 because case counts. The test for a negative index must precede the cast, which
        // would turn -1 into 4294967295.
        const int k = config_word_index(t, k_texture_filter_words);
        if (k < 0)
            throw std::runtime_error(
                fmt::format("[video] texture_filtering must be \"nearest\" or \"bilinear\": {}", t));
        rc.texture_filtering = (u32)k;
    }
    if (config_has(v, "renderer")) {
        const std::string t = config_string(v, "renderer");
        // Reordering k_renderer_words changes what gets stored; today "opengl" is 1 and "vulkan"
        // 2. New words belong at the end, and in the message below.
        const int k = config_word_index(t, k_renderer_words);
        if (k < 0)
            throw std::runtime_error(
                fmt::format("[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", t));
        rc.renderer = (u32)k;
    }
    if (config_has(v, "crt_filter")) {
        const std::string t = config_string(v, "crt_filter");
        const int k = config_word_index(t, k_crt_filter_words);
        if (k < 0)
            throw std::runtime_error(
                fmt::format("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", t));
        rc.crt_filter = (u32)k;
    }
    config_read_bool(v, "auto_skip_fmv", rc.auto_skip_fmv);
    if (config_has(v, "fmv_skip_total_table")) rc.fmv_skip_total_table = (u32)config_int(v, "fmv_skip_total_table");
    if (config_has(v, "fmv_skip_movie_id")) rc.fmv_skip_movie_id = (u32)config_int(v, "fmv_skip_movie_id");
    if (config_has(v, "fmv_skip_end_total")) rc.fmv_skip_end_total = (u32)config_int(v, "fmv_skip_end_total");
    config_read_bool(v, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (config_has(v, "fmv_skip_no_xa_hold")) {
        const i64 n = config_int(v, "fmv_skip_no_xa_hold");
        if (n < 4 || n > 3600)
            throw std::runtime_error("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = (u32)n;
    }
    config_read_bool(v, "low_latency_input", rc.low_latency_input);
    if (config_has(v, "vsync")) {
        const std::string t = config_string(v, "vsync");
        // Uses a function instead of a word table because several texts share one value and
        // "adaptive" is negative, which an index cannot express.
        if (!config_vsync_from_text(t, rc.vsync))
            throw std::runtime_error(
                fmt::format("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", t));
    }
    config_read_bool(v, "frame_interpolation", rc.frame_interpolation);
    if (config_has(v, "frame_interpolation_fps")) {
        const i32 fps = (i32)config_int(v, "frame_interpolation_fps");
        // Zero is let through as the special display value; 60 is refused, 90 and 120 pass.
        if (fps != 0 && fps < 90)
            throw std::runtime_error("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = fps;
    }
    if (config_has(v, "aspect_ratio")) {
        const std::string t = config_string(v, "aspect_ratio");
        // Both fields are written together, and only on success. "16:9" passes since 48 >= 36 and
        // 144 <= 288; "5:4" fails since 15 < 16. Each side must also lie in 1..99, so "1920:1080"
        // is refused although its shape is allowed.
        if (!parse_aspect_ratio(t, rc.aspect_num, rc.aspect_den))
            throw std::runtime_error(
                fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no "
                            "wider than 32:9 (e.g. \"4:3\", \"16:9\"): {}",
                            t));
    }
}

// Precedence is simply the order of the blocks: the boolean keys first, then the mode texts, and
// within each group the default before the per-player keys. With p1_analog = true and default_mode
// = "digital", player one ends as 2 (digital), because default_mode is read later and overwrites
// both players.
static void read_controller(const toml::value &c, RuntimeConfig &rc) {
    if (config_has(c, "default_analog")) {
        // A boolean can express only analog (1) or digital (2); hybrid (0) needs one of the mode
        // keys.
        rc.p1_pad_mode = rc.p2_pad_mode = config_bool(c, "default_analog") ? 1 : 2;
        rc.has_pad_modes = true;
    }
    if (config_has(c, "p1_analog")) {
        rc.p1_pad_mode = config_bool(c, "p1_analog") ? 1 : 2;
        rc.has_pad_modes = true;
    }
    if (config_has(c, "p2_analog")) {
        rc.p2_pad_mode = config_bool(c, "p2_analog") ? 1 : 2;
        rc.has_pad_modes = true;
    }
    if (config_has(c, "default_mode")) {
        // The fallback 0 is what makes an unknown text hybrid, and the flag is raised in that case
        // as well. Letter case does not matter here, unlike in the [video] words.
        rc.p1_pad_mode = rc.p2_pad_mode = pad_mode_from_string(config_string(c, "default_mode"), 0);
        rc.has_pad_modes = true;
    }
    if (config_has(c, "p1_mode")) {
        rc.p1_pad_mode = pad_mode_from_string(config_string(c, "p1_mode"), 0);
        rc.has_pad_modes = true;
    }
    if (config_has(c, "p2_mode")) {
        rc.p2_pad_mode = pad_mode_from_string(config_string(c, "p2_mode"), 0);
        rc.has_pad_modes = true;
    }
    config_read_bool(c, "allow_hybrid", rc.allow_hybrid);
    config_read_bool(c, "lock_mode", rc.lock_mode);
    config_read_bool(c, "lock_device", rc.lock_device);
    if (config_has(c, "deadzone")) {
        const i64 v = config_int(c, "deadzone");
        if ((u64)v > 32767)
            throw std::runtime_error(fmt::format("[controller] deadzone out of range (0..32767): {}", v));
        rc.deadzone = (u32)v;
        rc.has_deadzone = true;
    }
    config_read_bool(c, "legacy_pad_config", rc.legacy_pad_config);
}

RuntimeConfig parse_runtime_block(const toml::value &root, const fs::path &project_root) {
    RuntimeConfig rc;
    // Must stay ahead of the [runtime] call, whose "language" key is meant to overwrite the one
    // read here.
    if (config_has(root, "localization")) read_localization(config_at(root, "localization"), rc);
    if (config_has(root, "runtime")) read_runtime(config_at(root, "runtime"), project_root, rc);
    if (config_has(root, "video")) read_video(config_at(root, "video"), rc);
    if (config_has(root, "audio")) config_read_bool(config_at(root, "audio"), "spu_hq", rc.spu_hq);
    if (config_has(root, "controller")) read_controller(config_at(root, "controller"), rc);
    return rc;
}

}  // namespace TolvaneV4
