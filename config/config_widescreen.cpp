// game.toml's [widescreen] table and its sub-tables [widescreen.cull],
// [widescreen.bg2d], [widescreen.backdrop], [widescreen.dome] and the array
// [[widescreen.signed_x_bound]]: the guest sites and switches the widescreen layer
// needs. Read by load_game_config after [load_accel] and before the runtime block;
// every default of GameConfig stands when a table is missing, and the first failed
// check ends the whole load.
#include <fmt/format.h>

#include <stdexcept>
#include <unordered_set>

#include "config/config_toml.h"

namespace TolvaneV4 {

// Fills the widescreen fields of a GameConfig from a parsed TOML tree, checking values as it goes.
// parse_widescreen_block is the entry point: it handles the top-level keys itself and calls a
// reader for the cull, bg2d and signed_x_bound parts once it has seen that the key exists, so
// those readers fetch their table without testing again. Everything is written straight into the
// caller's cfg, and a failed check throws with the earlier fields already changed. Rules that tie
// two keys together are tested right after both have been read.
static void read_cull(const toml::value &ws, const std::string &where, GameConfig &cfg) {
    const toml::value &cull = config_at(ws, "cull");
    struct SiteList {
        const char *key;
        std::vector<u32> *list;
    };
    // Pairs a key with the cfg vector it fills, so a further site list needs just one more row.
    // The pointers refer into the caller's cfg and are used in this call alone.
    const SiteList lists[] = {
        {"bias_sites", &cfg.cull_bias_sites},       {"range_sites", &cfg.cull_range_sites},
        {"a1_sites", &cfg.cull_a1_sites},           {"screen_x_sites", &cfg.cull_screen_x_sites},
        {"slti_sites", &cfg.cull_slti_sites},       {"negsub_sites", &cfg.cull_negsub_sites},
        {"vxrange_sites", &cfg.cull_vxrange_sites}, {"depth_sites", &cfg.cull_depth_sites},
    };
    for (const SiteList &l : lists)
        if (config_has(cull, l.key)) config_hex_list(cull, l.key, std::string("widescreen.cull.") + l.key, *l.list);
    if (config_has(cull, "guard_pixels")) {
        const i64 v = config_int(cull, "guard_pixels");
        // The cast turns a negative number into a huge unsigned one (-1 becomes 2^64 - 1), so one
        // comparison rejects both ends; 0 and 256 pass, and the narrowing to i32 below cannot lose
        // bits.
        if ((u64)v > 256)
            throw std::runtime_error(fmt::format("{}: [widescreen.cull] guard_pixels must be in [0, 256]", where));
        cfg.cull_guard_pixels = (i32)v;
    }
    // A given immediate list replaces the defaults, an empty one leaves none.
    if (config_has(cull, "screen_w_imms")) {
        cfg.cull_screen_w_imms.clear();
        config_hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms", cfg.cull_screen_w_imms);
    }
    if (config_has(cull, "screen_h_imms")) {
        cfg.cull_screen_h_imms.clear();
        config_hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms", cfg.cull_screen_h_imms);
    }
    config_read_bool(cull, "auto_screen_x", cfg.cull_auto_screen_x);
    config_read_bool(cull, "auto_backdrop", cfg.cull_auto_backdrop);
}

// The fallback stands in for a missing key and nothing else; a key that is present is returned as
// config_hex reads it, with no further check here.
static u32 bg2d_address(const toml::value &bg, const char *key, u32 fallback) {
    if (!config_has(bg, key)) return fallback;
    return config_hex(bg, key, std::string("widescreen.bg2d.") + key);
}

static u32 bg2d_count(const toml::value &bg, const char *key, u32 fallback) {
    if (!config_has(bg, key)) return fallback;
    const i64 v = config_int(bg, key);
    // Tested while still 64 bits wide: 0x100000000 cast to u32 first would become 0 and slip
    // through as a count. The fallback does not pass through this test.
    if (v < 1 || v > 0xFFFFFFFFll)
        throw std::runtime_error(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return (u32)v;
}

static void read_bg2d(const toml::value &ws, GameConfig &cfg) {
    const toml::value &bg = config_at(ws, "bg2d");
    // The site addresses fall back to 0, not to what cfg holds, so a bg2d table that omits one
    // resets it. init_func at the end behaves the same way.
    cfg.bg2d_count_site = bg2d_address(bg, "count_site", 0);
    cfg.bg2d_startcol_site = bg2d_address(bg, "startcol_site", 0);
    cfg.bg2d_startx_site = bg2d_address(bg, "startx_site", 0);
    cfg.bg2d_stream_left_site = bg2d_address(bg, "stream_left_site", 0);
    cfg.bg2d_stream_right_site = bg2d_address(bg, "stream_right_site", 0);
    cfg.bg2d_bufbase_site = bg2d_address(bg, "bufbase_site", 0);
    cfg.bg2d_cap_site = bg2d_address(bg, "cap_site", 0);
    // From here to packet_cap a missing key keeps the value cfg already has.
    cfg.bg2d_layer_base = bg2d_address(bg, "layer_base", cfg.bg2d_layer_base);
    cfg.bg2d_ring_base = bg2d_address(bg, "ring_base", cfg.bg2d_ring_base);
    cfg.bg2d_map_size_addr = bg2d_address(bg, "map_size_addr", cfg.bg2d_map_size_addr);
    cfg.bg2d_layer_stride_addr = bg2d_address(bg, "layer_stride_addr", cfg.bg2d_layer_stride_addr);
    cfg.bg2d_ring_cols = bg2d_count(bg, "ring_cols", cfg.bg2d_ring_cols);
    cfg.bg2d_layer_count = bg2d_count(bg, "layer_count", cfg.bg2d_layer_count);
    cfg.bg2d_layer_struct_stride = bg2d_count(bg, "layer_struct_stride", cfg.bg2d_layer_struct_stride);
    cfg.bg2d_packet_cap = bg2d_count(bg, "packet_cap", cfg.bg2d_packet_cap);
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is 32 and
    // throws. The test also covers a value kept from cfg. Zero would pass it, but bg2d_count has
    // already refused a zero from the file.
    if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0)
        throw std::runtime_error("widescreen.bg2d.ring_cols must be a power of two");
    cfg.bg2d_init_func = bg2d_address(bg, "init_func", 0);
}

// Appends to cfg.signed_x_bounds in file order. The duplicate check knows the addresses met in
// this call, not entries that were in cfg before.
static void read_signed_x_bounds(const toml::value &ws, const std::string &where, GameConfig &cfg) {
    std::unordered_set<u32> sites;
    for (const toml::value &entry : config_at(ws, "signed_x_bound").as_array()) {
        SignedXBound b;
        b.address = config_hex(entry, "address", "widescreen.signed_x_bound.address");
        b.expected = config_hex(entry, "expected", "widescreen.signed_x_bound.expected");
        // The top six bits of a MIPS instruction are its opcode, and 0x0F is LUI: 0x3C028000 >> 26
        // gives 0x0F, whatever the register and immediate are.
        if ((b.expected >> 26) != 0x0Fu)
            throw std::runtime_error(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI", where));
        // Masking off the top three bits compares physical addresses, so 0x80012340 and 0xA0012340
        // count as one site. The entry itself keeps the address as written.
        if (!sites.insert(b.address & 0x1FFFFFFFu).second)
            throw std::runtime_error(
                fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", where, b.address));
        cfg.signed_x_bounds.push_back(b);
    }
}

void parse_widescreen_block(const toml::value &root, const std::string &where, GameConfig &cfg) {
    if (!config_has(root, "widescreen")) return;
    const toml::value &ws = config_at(root, "widescreen");

    if (config_has(ws, "sprite_tag_funcs"))
        config_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.sprite_tag_funcs);
    if (config_has(ws, "sprite_anchor_addr"))
        cfg.sprite_anchor_addr = config_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // Tests the resulting cfg, not the presence of the keys: an empty list needs no anchor, and an
    // anchor explicitly given as 0 counts as missing.
    if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
        throw std::runtime_error(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", where));

    config_read_bool(ws, "hud_sprt_squash", cfg.hud_sprt_squash);
    config_read_bool(ws, "full_2d", cfg.full_2d);
    config_read_bool(ws, "gte_game_mode", cfg.gte_game_mode);
    config_read_bool(ws, "native_wide", cfg.native_wide);
    config_read_bool(ws, "nw_hud_corners", cfg.nw_hud_corners);

    const bool has_lo = config_has(ws, "nw_left_hud_packet_lo"), has_hi = config_has(ws, "nw_left_hud_packet_hi");
    // A lone bound would be paired with whatever cfg held for the other end, so the two are
    // accepted together or not at all.
    if (has_lo != has_hi)
        throw std::runtime_error(fmt::format(
            "{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", where));
    if (has_lo) {
        cfg.nw_left_hud_packet_lo = config_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.nw_left_hud_packet_hi = config_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal bounds are refused too, so a range taken from the file has lo strictly below hi.
        if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
            throw std::runtime_error(
                fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", where));
    }

    config_read_bool(ws, "nw_backdrop", cfg.nw_backdrop);
    config_read_bool(ws, "clear_reveal", cfg.clear_reveal);
    config_read_bool(ws, "nw_flat_backdrop", cfg.nw_flat_backdrop);
    config_read_bool(ws, "nw_phase_backdrop", cfg.nw_phase_backdrop);
    config_read_bool(ws, "nw_textured_edges", cfg.nw_textured_edges);
    if (config_has(ws, "nw_textured_edge_scale")) {
        const i64 v = config_int(ws, "nw_textured_edge_scale");
        // Zero is let through as a special value outside the range; 1 to 99 and negatives fail, as
        // does anything above 400.
        if (v != 0 && (v < 100 || v > 400))
            throw std::runtime_error(
                fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", where));
        cfg.nw_textured_edge_scale = (i32)v;
    }
    config_read_bool(ws, "nw_full_mirror", cfg.nw_full_mirror);

    if (config_has(ws, "signed_x_bound")) read_signed_x_bounds(ws, where, cfg);

    config_read_bool(ws, "offer", cfg.offer);
    config_read_bool(ws, "offer_ultrawide", cfg.offer_ultrawide);

    if (config_has(ws, "cull")) read_cull(ws, where, cfg);
    // read_bg2d is not given where, so the messages it throws itself name the key without that
    // prefix.
    if (config_has(ws, "bg2d")) read_bg2d(ws, cfg);
    if (config_has(ws, "backdrop")) {
        const toml::value &bd = config_at(ws, "backdrop");
        // Both lists are optional independently; a backdrop table holding just one leaves the
        // other as it was.
        if (config_has(bd, "x_sites"))
            config_hex_list(bd, "x_sites", "widescreen.backdrop.x_sites", cfg.backdrop_x_sites);
        if (config_has(bd, "unsquash_funcs"))
            config_hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", cfg.backdrop_unsquash_funcs);
    }
    if (config_has(ws, "dome")) {
        const toml::value &dome = config_at(ws, "dome");
        if (config_has(dome, "call_sites"))
            config_hex_list(dome, "call_sites", "widescreen.dome.call_sites", cfg.dome_call_sites);
    }
}

}  // namespace TolvaneV4
