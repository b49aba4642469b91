// Configuration records and their readers and writers: game.toml (the game, the
// recompiler block, the accelerators, the widescreen block and the runtime block),
// the BIOS configuration file (same style, for the recompiler), settings.toml (the
// player's own choices) and game_options.toml (guest values kept across runs).
// Start-up reads these records, pushes their values into the modules and discards
// them; nothing keeps a reference to a record.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace TolvaneV4 {

// One [[recompiler.patch]] entry: an instruction word replaced at build time.
struct RecompilerPatch {
    std::string id;
    u32 address = 0;      // guest address of the instruction
    u32 expected = 0;     // the word expected there
    u32 replacement = 0;  // the word put in its place
    std::string note;
};

// One [[widescreen.signed_x_bound]] entry: a LUI whose compare is made signed.
struct SignedXBound {
    u32 address = 0;   // as written in the file (not folded to its physical form)
    u32 expected = 0;  // the LUI expected at that address
};

// The run's own settings from game.toml's [localization], [runtime], [video],
// [audio] and [controller] tables. A has_ flag directly before a value tells an
// absent key from a default where start-up needs the difference.
struct RuntimeConfig {
    struct LanguageOption {
        std::string code;   // never empty
        std::string label;  // the code when the entry gives none
    };
    struct WarmCdRoute {
        i32 arm_lba = 0;         // 0 .. 2^31-1
        std::vector<i32> lbas;   // 1 .. 64 entries, each 0 .. 2^31-1
        u32 max_per_frame = 32;  // 1 .. 4096
    };

    bool has_debug_port = false;
    u16 debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;  // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    u32 instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    std::vector<u32> overlay_native_blocks;
    u32 supersampling = 1;
    bool antialiasing = true;
    u32 texture_filtering = 0;  // 0 nearest, 1 bilinear
    u32 renderer = 1;           // RendererKind: 0 software, 1 opengl, 2 vulkan
    bool low_latency_input = true;
    i32 vsync = 1;  // 1 on, 0 off, -1 adaptive
    bool frame_interpolation = false;
    i32 frame_interpolation_fps = 0;  // 0: the display's rate
    u32 crt_filter = 0;               // ScreenKind: 0 raw, 1 crt, 2 composite, 3 trinitron
    bool auto_skip_fmv = false;
    u32 fmv_skip_total_table = 0;
    u32 fmv_skip_movie_id = 0;
    u32 fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    u32 fmv_skip_no_xa_hold = 4;  // vblanks
    i32 aspect_num = 4;
    i32 aspect_den = 3;
    bool spu_hq = false;
    bool has_pad_modes = false;
    i32 p1_pad_mode = 0;  // 0 hybrid, 1 analog, 2 digital
    i32 p2_pad_mode = 0;
    bool allow_hybrid = true;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    u32 deadzone = 0;
    bool legacy_pad_config = false;
};

// game.toml as one record. Paths are absolute once loaded.
struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    i32 players = 1;
    std::filesystem::path exe_path;
    u32 load_address = 0;
    u32 entry_pc = 0;
    u32 text_size = 0;
    u32 stack_base = 0x801FFFF0u;
    std::vector<std::filesystem::path> discs;
    bool has_disc_crc = false;
    u32 disc_crc = 0;
    std::string disc_sha1;
    std::filesystem::path seeds_path;
    std::filesystem::path bios_thunks_path;
    std::filesystem::path out_dir_path;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    RuntimeConfig runtime;
    std::vector<u32> sprite_tag_funcs;
    u32 sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    std::vector<u32> data_shard_funcs;
    u32 vsync_func = 0;
    u32 vsync_counter_addr = 0;
    u32 vsync_gpustat_ptr_addr = 0;
    u32 vsync_timer1_ptr_addr = 0;
    u32 vsync_timer1_cache_addr = 0;
    std::vector<u32> vsync_event_horizon_sites;
    std::vector<u32> vsync_event_horizon_extra_sites;
    std::vector<u32> cull_bias_sites;
    std::vector<u32> cull_range_sites;
    std::vector<u32> cull_a1_sites;
    std::vector<u32> cull_screen_x_sites;
    std::vector<u32> cull_slti_sites;
    std::vector<u32> cull_negsub_sites;
    std::vector<u32> cull_vxrange_sites;
    std::vector<u32> cull_depth_sites;
    i32 cull_guard_pixels = 0;
    std::vector<u32> cull_screen_w_imms = {320, 321};
    std::vector<u32> cull_screen_h_imms = {224, 241};
    std::vector<u32> backdrop_x_sites;
    std::vector<u32> backdrop_unsquash_funcs;
    std::vector<u32> dome_call_sites;
    bool cull_auto_screen_x = false;
    bool cull_auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool native_wide = true;
    bool nw_hud_corners = false;
    u32 nw_left_hud_packet_lo = 0;
    u32 nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    i32 nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<SignedXBound> signed_x_bounds;
    bool offer = true;
    bool offer_ultrawide = false;
    u32 bg2d_count_site = 0;
    u32 bg2d_startcol_site = 0;
    u32 bg2d_startx_site = 0;
    u32 bg2d_stream_left_site = 0;
    u32 bg2d_stream_right_site = 0;
    u32 bg2d_bufbase_site = 0;
    u32 bg2d_cap_site = 0;
    u32 bg2d_layer_base = 0x800971F8u;
    u32 bg2d_ring_base = 0x800A21B8u;
    u32 bg2d_map_size_addr = 0x800CD338u;
    u32 bg2d_layer_stride_addr = 0x8008EC10u;
    u32 bg2d_ring_cols = 64;
    u32 bg2d_layer_count = 3;
    u32 bg2d_layer_struct_stride = 84;
    u32 bg2d_init_func = 0;
    u32 bg2d_packet_cap = 1000;
};

// The BIOS configuration file: a second file in game.toml's style describing the
// console BIOS for the recompiler (its image, layout, recompiler block, vector
// tables and aliases) and a runtime block. Paths are absolute once loaded.
struct BiosVectorTable {  // one [[recompiler.bios_vectors]] entry
    u32 ram_addr = 0;
    u32 index_reg = 0;
    u32 table_rom_addr = 0;
    u32 table_count = 0;
    u32 table_ram_addr = 0;
};
struct BiosAlias {  // one [[recompiler.bios_aliases]] entry
    u32 ram_addr = 0;
    u32 target_key = 0;
};
struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    u32 load_address = 0;
    u32 entry_pc = 0;
    u32 text_size = 0;
    std::filesystem::path seeds_path;
    std::filesystem::path out_dir_path;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    RuntimeConfig runtime;
};

// settings.toml: every value counts only when its has_ flag is set.
struct UserSettings {
    bool load_failed = false;  // the file exists but could not be read or parsed
    // With load_failed: what is wrong, as it completes "settings.toml ...", e.g.
    // "has a TOML syntax error at line 3, column 7 (...)" or "cannot be read (...)";
    // load_syntax_error tells a fault in the text from one in reading it.
    std::string load_problem;
    bool load_syntax_error = false;
    bool has_renderer = false;
    u32 renderer = 0;
    bool has_supersampling = false;
    u32 supersampling = 1;
    bool has_window_width = false;
    u32 window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    u32 texture_filtering = 0;
    bool has_crt_filter = false;
    u32 crt_filter = 0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = true;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    bool fullscreen = false;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_vsync = false;
    i32 vsync = 1;
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    i32 frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_aspect_ratio = false;
    i32 aspect_num = 4;
    i32 aspect_den = 3;
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_volume = false;
    u32 volume = 100;  // percent of the full output
    bool has_sample_rate = false;
    u32 sample_rate = 44100;  // output rate asked of the audio device, Hz
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    bool has_p1_device = false;
    std::string p1_device = "keyboard";
    bool has_p2_device = false;
    std::string p2_device = "none";
    bool has_p1_mode = false;
    i32 p1_mode = 0;
    bool has_p2_mode = false;
    i32 p2_mode = 0;
    bool has_deadzone = false;
    u32 deadzone = 12000;
    bool has_language = false;
    std::string language = "en";
};

// One [[option]] of game_options.toml: a guest value kept across runs.
struct GameOption {
    std::string name;
    u32 addr = 0;
    u32 size = 1;  // 1 or 2 bytes, little-endian
    u32 init_store_pc = 0;
    bool has_range = false;
    i64 min = 0;
    i64 max = 0;
};

// Project root and value conversions shared by every reader.
std::filesystem::path find_project_root(const std::filesystem::path &file);
u32 parse_hex(const std::string &text, const std::string &field);
// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit(char c);
std::string derive_out_stem(const std::string &name);
// The game id in the one form used wherever it names a file or directory: letters,
// digits, '.', '_' and '-' only, no separator and no "..". Empty for an empty id.
std::string sanitize_game_id(const std::string &id);

// Pad modes ("hybrid" 0, "analog" 1, "digital" 2) and "W:H" aspect ratios.
int pad_mode_from_string(const std::string &text, int fallback);
const char *pad_mode_to_string(int mode);
bool parse_aspect_ratio(const std::string &text, i32 &out_w, i32 &out_h);

// game.toml: strict and all-or-nothing; throws std::runtime_error (messages begin
// with the file's path) or the TOML library's own errors.
GameConfig load_game_config(const std::filesystem::path &file);

// The BIOS configuration file, as strict as game.toml and with the same kinds of
// failure. No start-up step reads one.
BiosConfig load_bios_config(const std::filesystem::path &file);

// settings.toml: lenient reader (a bad value is skipped; a file that cannot be read
// or parsed sets load_failed), and the writer of its fixed layout.
UserSettings load_user_settings(const std::filesystem::path &path);
bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings);
// A settings.toml that could not be read or parsed (broken: the record that said
// so) is moved aside to the same name with ".bad" appended, or ".bad.1" ...
// ".bad.9" when that is taken: every copy set aside earlier is kept, up to ten,
// the oldest being removed to make room. Returns whether it moved; warning
// receives the text shown to the player under the caption
// k_settings_ignored_caption, which says what is wrong and names the copy made.
inline constexpr int k_settings_bad_keep = 10;
inline constexpr const char *k_settings_ignored_caption = "Settings file ignored";
bool set_aside_broken_settings(const std::filesystem::path &path, const UserSettings &broken, std::string *warning);
// Where a TOML syntax error lies, from the parser's message: "line 3, column 7
// (what the parser says)"; "" when the message shows no position.
std::string toml_error_position(const std::string &parser_message);

// game_options.toml beside game.toml (strict), and the values file it arms:
// state_dir / (sanitised id, or "game") + ".options".
std::vector<GameOption> load_game_options(const std::filesystem::path &path);
std::filesystem::path game_options_values_path(const std::filesystem::path &state_dir, const std::string &game_id);

}  // namespace TolvaneV4
