// Pushing start-up values into the modules. Main thread, once, during
// start-up; configuration records are read here and dropped, no module keeps a
// reference to them. Texts handed over stay owned by the caller until the
// setter returns (setters copy what they keep).
#include "frontend/startup_push.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "config/game_options.h"
#include "config/text_xlate.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/file_util.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/disc_identity.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "diag/debug_server.h"
#include "diag/freeze_heartbeat.h"
#include "exec/fntrace.h"
#include "frontend/host.h"
#include "frontend/host_dialogs.h"
#include "frontend/input_config.h"
#include "frontend/pad_input.h"
#include "frontend/startup_options.h"
#include "frontend/text_guard.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "generated/psx_generated.h"
#include "gpu/widescreen.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/load_accel.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

namespace fs = std::filesystem;

// Start-up values reach the modules through three entry points: one for the game.toml record, one
// for the renderer and one for the devices. push_game_config hands over the widescreen tables and,
// when the overlay cache is on, ends in push_overlay, which settles the capture store first
// because the autocompile command is built from its path. startup_choose_renderer also writes back
// into StartupOptions the renderer and scale really in use, while push_devices only reads its
// options. The path, quoting and command helpers between them return strings or paths and leave
// the modules alone.
static i32 count_of(const std::vector<u32> &v) { return (i32)v.size(); }

// ---- game.toml ------------------------------------------------------------------------

static void push_widescreen(const TolvaneV4::GameConfig &c) {
    gpu_ws_set_full_2d(c.full_2d);
    gpu_ws_bg2d_configure(c.bg2d_layer_base, c.bg2d_ring_base, c.bg2d_map_size_addr, c.bg2d_layer_stride_addr,
                          c.bg2d_ring_cols, c.bg2d_layer_count, c.bg2d_layer_struct_stride, c.bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(c.gte_game_mode);
    gpu_ws_set_nw_hud_corners(c.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(c.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(c.nw_textured_edges, c.nw_textured_edge_scale);
    // The sense is inverted here: asking for the full mirror turns the wide fast path off.
    gl_renderer_set_wide_fast(!c.nw_full_mirror);
    // The setter takes two parallel arrays under one count, so each record is split with its
    // address and its expected word at the same index.
    std::vector<u32> pcs, words;
    for (const TolvaneV4::SignedXBound &b : c.signed_x_bounds) {
        pcs.push_back(b.address);
        words.push_back(b.expected);
    }
    gpu_ws_set_signed_x_bound_sites(pcs.data(), words.data(), count_of(pcs));
    gpu_ws_set_clear_reveal(c.clear_reveal);
    gpu_ws_set_cull_guard_pixels(c.cull_guard_pixels);
    // These site lists are pushed even when empty, as a count of zero with a pointer that may be
    // null. Only the screen immediates and the backdrop sites below are held back when there are
    // none.
    gpu_ws_set_explicit_cull_sites(c.cull_bias_sites.data(), count_of(c.cull_bias_sites), c.cull_slti_sites.data(),
                                   count_of(c.cull_slti_sites));
    gpu_ws_set_negsub_cull_sites(c.cull_negsub_sites.data(), count_of(c.cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(c.cull_vxrange_sites.data(), count_of(c.cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(c.cull_depth_sites.data(), count_of(c.cull_depth_sites));
    gte_ws_configure_dome_sites(c.dome_call_sites.data(), count_of(c.dome_call_sites));
    gpu_ws_set_auto_hooks(c.cull_auto_screen_x, c.cull_auto_backdrop);
    // One call carries both lists, so either of them being filled is enough and the other goes
    // along with a count of zero. With both empty the call is not made at all.
    if (!c.cull_screen_w_imms.empty() || !c.cull_screen_h_imms.empty()) {
        const std::vector<i32> w(c.cull_screen_w_imms.begin(), c.cull_screen_w_imms.end());
        const std::vector<i32> h(c.cull_screen_h_imms.begin(), c.cull_screen_h_imms.end());
        gpu_ws_set_cull_imms(w.data(), (i32)w.size(), h.data(), (i32)h.size());
    }
    if (!c.backdrop_x_sites.empty()) psx_ws_set_backdrop_sites(c.backdrop_x_sites.data(), count_of(c.backdrop_x_sites));
}

// ---- overlay capture store and autocompile command ------------------------------------

static std::string trim(const std::string &t) {
    // Text that is empty or all blanks stops at the npos test, so the second search is certain to
    // find something. For "  a b \r" the ends are 2 and 4 and the length is 3, giving "a b";
    // dropping the carriage return also copes with files that have CRLF line ends.
    const size_t a = t.find_first_not_of(" \t\r\n\f\v");
    if (a == std::string::npos) return "";
    const size_t b = t.find_last_not_of(" \t\r\n\f\v");
    return t.substr(a, b - a + 1);
}

// One KEY=VALUE file: the two capture keys it sets (a later line wins). False
// when it cannot be opened.
static bool read_env_file(const fs::path &file, std::optional<std::string> *captures,
                          std::optional<std::string> *root) {
    std::FILE *f = fopen_regular_file(file.string());
    if (!f) return false;
    std::string line;
    // An int, not a char, so that the byte 0xFF stays distinct from EOF.
    int c;
    // Handles the line gathered so far. The buffer is cleared before the early returns, or a
    // skipped comment would run into the line after it.
    auto take = [&] {
        const std::string t = trim(line);
        line.clear();
        if (t.empty() || t[0] == '#') return;
        // The first equals sign splits the line, so a value may hold more of them: X=a=b gives the
        // key X and the value a=b.
        const size_t eq = t.find('=');
        if (eq == std::string::npos) return;
        const std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        // One matching pair of quotes is removed, and blanks inside it survive because trimming
        // came before. The size test keeps a lone quote from being taken as both ends of a pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // A key with nothing after the equals sign stores an empty string, not nullopt, so the
        // caller can tell a key that is present from one that is absent.
        if (key == "PSX_OVERLAY_CAPTURES") *captures = value;
        if (key == "PSX_OVERLAY_CAPTURE_ROOT") *root = value;
    };
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n')
            take();
        else
            line += (char)c;
    }
    // The last line may have no newline. When it has one the buffer is empty here and the call
    // does nothing.
    take();
    std::fclose(f);
    return true;
}

// The environment comes first, then the first settings file with a non-empty value, then
// overlay_captures.json beside the executable. Within the chosen source a captures path beats a
// capture root. The store's directory is created on the way, and if that fails the path beside the
// executable is returned instead.
fs::path resolve_overlay_capture_path(const fs::path &project_root, const fs::path &exe_dir,
                                      const std::string &game_id, EnvGet env) {
    const fs::path fallback = exe_dir / "overlay_captures.json";
    const char *ec = env("PSX_OVERLAY_CAPTURES");
    const char *er = env("PSX_OVERLAY_CAPTURE_ROOT");
    // An unset variable and an empty one count the same from here on.
    std::string captures = ec ? ec : "", root = er ? er : "";
    fs::path base = project_root;
    // One filled variable is enough to skip the files altogether, so a value from the environment
    // is not combined with one from a file.
    if (captures.empty() && root.empty()) {
        // The project's two files are tried before the walk up from the executable, and that walk
        // looks only for .tolvane.env.
        std::vector<fs::path> files = {project_root / ".tolvane.env", project_root / ".env"};
        fs::path dir = exe_dir;
        for (int i = 0; i < 8; i++) {
            files.push_back(dir / ".tolvane.env");
            // Stops once the root has been added. From /opt/game/bin the walk adds that folder,
            // /opt/game, /opt and /, then ends; a deeper path ends after eight folders.
            if (!dir.has_relative_path() || dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
        for (const fs::path &file : files) {
            std::optional<std::string> fc, fr;
            if (!read_env_file(file, &fc, &fr)) continue;
            if (fc) captures = *fc;
            if (fr) root = *fr;
            // A relative value is taken against the folder of the file that named it. A file whose
            // keys are all empty moves the base too, but the search goes on, and if no later file
            // gives a value the base is not used.
            if (fc || fr) base = file.parent_path();
            if (!captures.empty() || !root.empty()) break;
        }
    }
    // Captures base by reference and runs after the search, so it sees the folder the search
    // settled on. An absolute path is left as it is.
    auto resolve = [&](const std::string &v) {
        const fs::path p(v);
        return p.is_absolute() ? p : base / p;
    };
    fs::path store = fallback;
    if (!captures.empty())
        store = resolve(captures);
    else if (!root.empty())
        store = resolve(root) / TolvaneV4::sanitize_game_id(game_id) / "overlay_captures.json";
    // With an error code the call reports failure here instead of throwing, and a directory that
    // already exists is no error. A bare file name has no parent, so nothing is created for it.
    std::error_code e;
    const fs::path parent = store.parent_path();
    if (!parent.empty()) fs::create_directories(parent, e);
    if (e) {
        std::fprintf(stderr, "tolvane: cannot create overlay capture store %s: %s\n", parent.string().c_str(),
                     e.message().c_str());
        return fallback;
    }
    // Dots are folded by text alone, without looking at the disk: /a/b/../c.json becomes
    // /a/c.json.
    return store.lexically_normal();
}

// Inside single quotes a POSIX shell takes every character literally except the quote itself. So a
// quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty word becomes '', which still counts as an argument.
std::string sh_single_quote(const std::string &word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Builds one shell command line. Each path is quoted, so a folder name with a blank stays a single
// argument, while the fixed option words need no quotes. The output folder is the same cache
// directory that push_overlay gives the loader.
std::string overlay_toolchain_command(const fs::path &toolchain, const fs::path &store, const fs::path &game_toml,
                                      const fs::path &exe_dir, bool cps) {
    const fs::path &t = toolchain;
    return sh_single_quote((t / "python" / "python3").string()) + " " +
           sh_single_quote((t / "compile_overlays.py").string()) + " --captures " + sh_single_quote(store.string()) +
           " --game-toml " + sh_single_quote(game_toml.string()) + " --recompiler " +
           sh_single_quote((t / "tolvane-game").string()) + " --runtime-include " +
           sh_single_quote((t / "include").string()) + " --out-dir " + sh_single_quote((exe_dir / "cache").string()) +
           (cps ? " --cps" : "") + " --compiler tcc --tcc " + sh_single_quote((t / "tcc" / "tcc").string());
}

// Why game.toml may not name a command to run (empty when it may): it must be
// a regular file owned by this user and writable by nobody else, or anyone
// who can change it runs commands as the player.
static std::string command_file_distrust(const fs::path &file) {
    // stat follows symbolic links, so the owner and mode tested are those of the file the link
    // leads to.
    struct stat st;
    // A file that cannot be examined is refused with the system's reason, so a missing game.toml
    // or an empty path may not name a command either.
    if (stat(file.c_str(), &st) != 0) return std::string("cannot be checked: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != geteuid()) return "it is owned by uid " + std::to_string(st.st_uid) + ", not by this user";
    // Mode 0644 passes; 0664 is refused because the group write bit is set.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by group or others";
    return "";
}

// game.toml's command, when the file may name one.
static std::string trusted_command(const std::string &command, const fs::path &game_toml, const char *key) {
    // Returns before the file is examined, so a game that names no command gets no "ignored" line.
    if (command.empty()) return command;
    const std::string why = command_file_distrust(game_toml);
    if (why.empty()) return command;
    std::printf("tolvane: %s in %s ignored: %s\n", key, game_toml.string().c_str(), why.c_str());
    return "";
}

// The backend picks which game.toml key is read, and only the tcc backend can turn to the bundled
// toolchain. The environment is applied afterwards and may replace the result or switch it off. An
// empty result means no autocompile, and push_overlay then leaves it unconfigured.
std::string choose_overlay_autocompile_command(const TolvaneV4::RuntimeConfig &r, int backend,
                                               const fs::path &exe_dir, const fs::path &store,
                                               const fs::path &game_toml, EnvGet env) {
    std::string command;
    if (backend == OVERLAY_BACKEND_TCC) {
        if (!r.overlay_autocompile_cmd_tcc.empty()) {
            // A command that is refused here leaves the result empty; the bundled toolchain is
            // tried only when game.toml names no tcc command.
            command = trusted_command(r.overlay_autocompile_cmd_tcc, game_toml, "overlay_autocompile_cmd_tcc");
        } else {
            const fs::path t = exe_dir / "overlay_toolchain";
            std::error_code e;
            // With an error code, a path that cannot be examined counts as a toolchain that is not
            // there.
            if (fs::exists(t / "python" / "python3", e)) {
                command = overlay_toolchain_command(t, store, game_toml, exe_dir, g_psx_cps_mode != 0);
                std::printf("tolvane: tcc tier using bundled toolchain (%s)\n", t.string().c_str());
            } else {
                std::printf("tolvane: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                            t.string().c_str());
            }
        }
    } else {
        command = trusted_command(r.overlay_autocompile_cmd, game_toml, "overlay_autocompile_cmd");
    }
    const char *over = env("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (over && *over) {
        command = over;
        std::printf("tolvane: overlay autocompile command overridden by environment\n");
    }
    const char *off = env("PSX_OVERLAY_AUTOCOMPILE_OFF");
    // Tested last, so it beats the override above as well. A value such as "1" or "yes" switches
    // autocompile off; an empty one or one starting with 0 does not.
    if (off && *off && off[0] != '0') {
        std::printf("tolvane: overlay autocompile disabled by environment\n");
        return "";
    }
    return command;
}

// Overlay shards: the cache, the capture store and history, the loader, the
// autocompile command and the code provider.
static void push_overlay(const TolvaneV4::GameConfig &c, const fs::path &exe_dir) {
    const TolvaneV4::RuntimeConfig &r = c.runtime;
    const std::string cache = (exe_dir / "cache").string();
    std::string store = resolve_overlay_capture_path(c.project_root, exe_dir, c.id, env_from_process).string();
    // A zero result means the path was refused. The store beside the executable is then tried, and
    // a second refusal ends in an exception for the caller. The variable is updated too, so the
    // later steps use the path that was accepted.
    if (!overlay_capture_set_path(store.c_str())) {
        store = (exe_dir / "overlay_captures.json").string();
        if (!overlay_capture_set_path(store.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("tolvane: additive overlay capture store = %s (+ .d history)\n", store.c_str());
    for (const std::string &path : atomic_write_remove_leftovers(fs::path(store).parent_path().string()))
        std::printf("tolvane: removed %s, left by a write that was interrupted\n", path.c_str());

    // Stays empty when history is off, no folder is named or the folder cannot be made. The module
    // then gets a null folder, though the on/off flag is passed as configured.
    std::string history;
    if (r.overlay_capture_history && !r.overlay_capture_persist_dir.empty()) {
        // An absolute folder replaces the project root in this join; a relative one is placed
        // under it.
        const fs::path dir = c.project_root / r.overlay_capture_persist_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            std::fprintf(stderr, "tolvane: cannot create overlay capture history %s: %s\n", dir.string().c_str(),
                         ec.message().c_str());
        else
            history = dir.string();
    }
    overlay_capture_configure_history(r.overlay_capture_history, history.empty() ? nullptr : history.c_str(),
                                      c.id.c_str());
    // The game id names a cache directory: only its sanitised form may.
    overlay_loader_init(cache.c_str(), TolvaneV4::sanitize_game_id(c.id).c_str());
    for (u32 address : r.overlay_native_blocks) overlay_loader_native_block_add(address);
    if (!r.overlay_native_blocks.empty())
        std::printf("tolvane: overlay native blocklist seeded with %zu entr%s\n", r.overlay_native_blocks.size(),
                    r.overlay_native_blocks.size() == 1 ? "y" : "ies");

    // Capture on its own starts off and is switched on further down only once a command has been
    // configured.
    overlay_autocapture_set_enabled(0);
    // The toolchain is probed only when the general autocompile command is set; the tcc key has no
    // part in it.
    const bool toolchain = !r.overlay_autocompile_cmd.empty() ? autocompile_toolchain_available() != 0 : false;
    const char *backend_name = r.overlay_backend.empty() ? nullptr : r.overlay_backend.c_str();
    const int backend = overlay_backend_resolve(backend_name, toolchain);
    const std::string command =
        choose_overlay_autocompile_command(r, backend, exe_dir, store, c.config_path, env_from_process);
    if (!command.empty()) {
        const char *cwd_env = env_from_process("PSX_OVERLAY_AUTOCOMPILE_CWD");
        const std::string cwd = cwd_env && *cwd_env ? cwd_env : c.project_root.string();
        autocompile_set_cache_paths(cache.c_str(), store.c_str());
        autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("tolvane: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(backend), cache.c_str(), store.c_str());
    }
    code_provider_init(backend_name, toolchain);
}

void push_game_config(const TolvaneV4::GameConfig &c, const StartupOptions &o, const fs::path &exe_dir) {
    const TolvaneV4::RuntimeConfig &r = c.runtime;
    // The translation files are opened with the language in force before game.toml's.
    text_xlate_init(c.project_root.string().c_str(), k_default_language);
    if (r.turbo_loads) std::printf("tolvane: turbo_loads enabled (opt-in)\n");
    if (r.turbo_audio_sink) std::printf("tolvane: turbo_audio_sink enabled (opt-in)\n");
    // Read from the settled options, not from the record, because PSX_IDLE_SKIP may have overruled
    // game.toml.
    std::printf("tolvane: idle_skip %s%s\n", o.host.idle_skip ? "enabled" : "disabled",
                o.idle_skip_from_env ? " (environment override)" : "");
    for (u32 site : c.vsync_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (u32 site : c.vsync_event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);
    push_widescreen(c);
    sio_set_legacy_cfg(r.legacy_pad_config);
    psx_hle_scheduler_set_default(r.hle_scheduler);
    // End of the game's text as a physical address: a load address of 0x80010000 with 0x50000
    // bytes of text gives 0x80060000, masked to 0x60000.
    const u32 floor = (c.load_address + c.text_size) & PSX_PHYS_MASK;
    // An end at or below 0x10000, such as the 0 that missing values give, leaves the floor as it
    // was. The line printed next shows the value in force either way.
    if (floor > 0x10000) g_overlay_region_floor = floor;
    std::printf("tolvane: overlay_region_floor = 0x%05X (game text end)\n", g_overlay_region_floor);
    if (r.overlay_cache) push_overlay(c, exe_dir);
}

// ---- renderer -------------------------------------------------------------------------

void startup_choose_renderer(StartupOptions &o) {
    // A reference, so the corrections to the renderer and the scale below reach the caller's
    // options.
    HostSettings &h = o.host;
    if (h.renderer == RENDERER_VULKAN) {
        std::printf("tolvane: this build has no Vulkan renderer; using the OpenGL renderer instead\n");
        h.renderer = RENDERER_OPENGL;
    }
    // Any renderer value other than OpenGL counts as software from here on.
    const bool opengl = h.renderer == RENDERER_OPENGL;
    // The request is said before the choice, so a fallback is the last word.
    std::printf("tolvane: renderer backend requested: %s\n", opengl ? "opengl" : "software");
    gr_set_backend(opengl ? RENDERER_OPENGL : RENDERER_SOFTWARE);
    gpu_init();
    // Limits the request to 1 to 4, so 0 becomes 1 and 9 becomes 4. The scale is then read back
    // after being set, so that the options and the log line hold the one in use.
    h.scale = h.scale < 1 ? 1 : h.scale > 4 ? 4 : h.scale;
    gr_set_scale(h.scale);
    h.scale = gr_scale();
    gr_set_texture_filter(h.texfilter);
    gl_renderer_set_display_aspect(h.aspect_num, h.aspect_den);
    // Compares with 4:3 by cross-multiplying, which avoids division: 8:6 gives 24 and 24 and is
    // not wide, 16:9 gives 48 and 36 and is. The 64-bit products cannot overflow.
    if ((i64)h.aspect_num * 3 != (i64)h.aspect_den * 4) {
        g_ws_engaged = 0;
        std::printf("tolvane: widescreen %d:%d (%s%s%s; engages at game entry)\n", h.aspect_num, h.aspect_den,
                    h.ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    h.ws_anchor_addr ? " + sprite tags" : "", h.ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(h.screen);
    if (h.scale >= 2 || h.texfilter)
        std::printf("tolvane: supersampling %dx (antialiasing %s, texture filter %s)\n", h.scale, h.aa ? "on" : "off",
                    h.texfilter ? "bilinear" : "nearest");
    static const char *const k_screen_names[] = {"raw", "crt", "composite", "trinitron"};
    // The range test keeps the index inside the table, and kind 0 gets no line.
    if (h.screen >= 1 && h.screen <= 3) std::printf("tolvane: screen-colour model %s\n", k_screen_names[h.screen]);
}

// ---- devices --------------------------------------------------------------------------

// The card files in use, one line each; a port that should have a card and has
// none is shown to the player once, in a box as well as on standard error.
static void say_memory_cards(const StartupOptions &o) {
    const bool enabled[2] = {o.card1_enabled, o.card2_enabled};
    std::string missing;
    for (int port = 0; port < 2; port++) {
        char path[MEMCARD_PATH_MAX];
        int present = 0;
        memcard_debug_info(port, path, nullptr, &present, nullptr);
        if (present) {
            std::printf("tolvane: memory card %d: %s\n", port + 1, path);
        } else if (!enabled[port]) {
            std::printf("tolvane: memory card %d: none (the slot is switched off)\n", port + 1);
        } else {
            std::printf("tolvane: memory card %d: none\n", port + 1);
            // Problems are gathered over both ports, so two missing cards still open one box. A
            // slot the player switched off adds nothing.
            missing += "Memory card " + std::to_string(port + 1) + ": " + memcard_problem(port) + "\n\n";
        }
    }
    if (!missing.empty() && !g_headless)
        host_message_box(HOST_MESSAGE_WARNING, "Memory card not available",
                         missing + "The game runs without that card: its saves are not kept. Choose another card "
                                   "folder with --memcard-dir or in the launcher.");
}

// The device modules are initialised before the options are laid on them. The exit handlers are
// registered only after the card slots have been set up.
void push_devices(const StartupOptions &o) {
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();

    set_player_device(&g_players[0], o.p1_device.c_str(), o.p1_pad_mode);
    set_player_device(&g_players[1], o.p2_device.c_str(), o.p2_pad_mode);
    // Port 1 of the console counts as connected if any input device is enabled, even when player 1
    // has none assigned. The second port needs a device of its own.
    sio_set_pad_connected(0, dev_any_input_enabled() || g_players[0].device != 0);
    sio_set_pad_connected(1, g_players[1].device != 0);
    for (int port = 0; port < 2; port++) {
        // Read back from the player record, not from the options. Modes 0 and 1 start the pad as
        // analog, other modes as digital, with each of the four axis values at 0x80, the middle of
        // a byte's range.
        const i32 mode = g_players[port].pad_mode;
        sio_set_pad_analog(port, mode == 0 || mode == 1, 0x80, 0x80, 0x80, 0x80);
    }

    spu_shadow_set_enabled(o.host.audio_spu_hq);
    if (o.host.audio_spu_hq) std::printf("tolvane: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();

    // Kept in a local because its text is passed on by pointer and used again for the text guard.
    // No disc is an empty string here and a null pointer to the CD-ROM module.
    const std::string disc = o.disc_path.string();
    cdrom_init(disc.empty() ? nullptr : disc.c_str());
    for (const TolvaneV4::RuntimeConfig::WarmCdRoute &w : o.warm_routes) {
        cdrom_register_warm_route(w.arm_lba, w.lbas.data(), (unsigned)w.lbas.size(), (int)w.max_per_frame);
        std::printf("tolvane: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", w.arm_lba,
                    w.lbas.size(), (int)w.max_per_frame);
    }
    if (!disc.empty()) {
        // The identity is used only for the log line, and a disc whose region is not recognised
        // simply gets none.
        const TolvaneV4::DiscIdentity id = TolvaneV4::identify_disc(o.disc_path, "", 0, false, false);
        if (!id.region.empty())
            std::printf("tolvane: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    }
    if (o.game_toml_path) arm_text_image_guard(o.exe_path, o.load_address, disc);

    const int speed = disc_speed_divisor(o.disc_speed);
    cdrom_set_game_speed(speed);
    // Zero or less means no rate was chosen, and the module keeps its own. The line below prints
    // the rate read back from the module for that reason.
    if (o.instant_max_per_frame > 0) cdrom_set_instant_rate(o.instant_max_per_frame);
    if (speed != 1)
        std::printf("tolvane: disc_speed=%s (applied post-BIOS, instant budget %d/frame)\n", o.disc_speed.c_str(),
                    cdrom_get_instant_rate());

    const std::string dir = o.state_dir.string();
    const std::string card1 = o.card1_path.string(), card2 = o.card2_path.string();
    // The slots point into the two strings above, which must therefore outlive the call that takes
    // them. An empty card path is passed as null.
    const MemcardSlotConfig slots[2] = {
        {card1.empty() ? nullptr : card1.c_str(), o.card1_enabled},
        {card2.empty() ? nullptr : card2.c_str(), o.card2_enabled},
    };
    memcard_init_slots(dir.c_str(), slots);
    say_memory_cards(o);
    // Run in reverse order at exit: the option values are saved before the cards are flushed.
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save_now);

    const char *dbg = std::getenv("PSX_DEBUG_SERVER");
    // Only a value beginning with 1 starts the server, which is stricter than env_on: "yes" leaves
    // it off.
    if (dbg && dbg[0] == '1') {
        std::printf("tolvane: debug server OPT-IN (PSX_DEBUG_SERVER=1), port %d\n", o.debug_port);
        debug_server_init(o.debug_port);
    }
    freeze_heartbeat_start("psx-runtime");
    // An entry address of 0 means none is known, so no range is set.
    if (o.entry_pc != 0) fntrace_set_game_range(o.entry_pc);
}
