// Text patches: the translation tables, the dispatch-time replacement of string
// arguments, the in-place RAM and VRAM patches and their report.
//
// Driven by the host frontend (text_xlate_init, text_xlate_set_language), the
// call tracer (text_xlate_on_dispatch on every dispatch), the GPU
// (text_xlate_vram_upload after each upload) and the debug server
// (text_xlate_debug_json). All of them run on the emulation thread; the one mutex
// guards the tables and the capture inventory all the same, and is held by the
// table load, each periodic pass, each capture and look-up, the VRAM hook and the
// whole report. No holder calls another function that takes it.
//
// Invariants:
// - A load rebuilds every table from the files; patches already written stay in
//   memory, and each patch is applied only while memory holds its source bytes
//   (or pixels), so it waits for its data and is never applied twice over itself.
// - Guest RAM is read and written byte by byte at (address & 0x1FFFFF) within the
//   8 MiB window, so a text that runs past the end of RAM wraps into the mirror as
//   on the console, and only those bytes are blessed for the text-image guard.
// - The counters are written by the emulation thread only and read with relaxed
//   atomic loads, so "stats" needs no lock for them.
#include "config/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config_toml.h"
#include "config/text_xlate_codec.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"
#include "gpu/gpu_render.h"

namespace fs = std::filesystem;

u8 g_text_xlate_active = 1;  // capture is on from the start

namespace {

enum TermMode : i32 { TERM_NONE = 0, TERM_NUL = 1, TERM_FFFF = 2 };

struct XlateEntry {
    std::string text;  // UTF-8
    i32 term = TERM_NUL;
};

struct GlyphLabel {
    u32 addr = 0;
    u32 width = 0;  // bytes
    std::vector<u8> src;
    std::string text;
    bool patched = false;
};

struct VramPatch {
    i32 x = 0, y = 0, w = 0, h = 0;
    std::vector<u16> src;  // w * h, row-major
    std::vector<u16> repl;
    u64 applied = 0;
};

struct MsgInplace {
    u32 addr = 0;
    std::vector<u8> src;
    std::string text;
    i32 term = TERM_NUL;
    bool patched = false;
};

struct MsgSep {
    u32 addr = 0;
    bool done = false;
};

constexpr u32 k_captured_bytes = 96;

struct CapturedText {
    u64 hash;    // record hash, the inventory's key
    u8 bytes[k_captured_bytes];
    u8 stored;   // bytes kept, at most k_captured_bytes
    u16 len;     // record length
    u32 addr;    // guest address last seen at
    u32 func;    // function being entered then
    u32 ra;      // its return address
    u32 first_frame;
    u64 count;   // sightings
    i32 term;    // SJ_TERM_NUL or SJ_TERM_FFFF
    bool has_translation;
};

constexpr u32 k_capture_max = 60000;
constexpr u32 k_scratch_below_sp = 2304;
constexpr u32 k_scratch_shield = 516;
constexpr u32 k_scratch_slots = 32;
constexpr u32 k_replacement_max = 512;
constexpr u32 k_sp_floor = 0x80000FFFu;  // sp must be above
constexpr u64 k_pass_interval = 512;
constexpr i64 k_label_width_max = 4096;
constexpr i64 k_vram_w = 1024, k_vram_h = 512;

struct XlateState {
    std::string dir;  // <base>/translations; empty until set
    std::string lang = "en";
    std::unordered_map<u64, XlateEntry> table;  // by record hash
    std::vector<GlyphLabel> glyph_labels;
    std::vector<VramPatch> vram_patches;
    std::vector<MsgInplace> msg_inplace;
    std::vector<MsgSep> msg_seps;
    i32 glyph_pending = 0, msg_inplace_pending = 0, msg_sep_pending = 0;
    i32 vram_patch_n = 0;
    bool apply_armed = false;
    bool capture_on = true;
    // The capture inventory in first-seen order, with its index by hash.
    std::vector<CapturedText> inv;
    std::unordered_map<u64, u32> inv_index;
    // Written by the emulation thread only; read through relaxed atomic loads.
    u64 calls = 0;
    u64 hits = 0;
    u32 scratch_ring[k_scratch_slots] = {};
    u32 scratch_pos = 0;
    int allow_nul = -1;  // PSX_XLATE_ALLOW_NUL; -1 until the first look-up
};

}  // namespace

static XlateState s_xl;
static std::mutex s_mtx;

static void bump(u64 &counter) { std::atomic_ref<u64>(counter).store(counter + 1, std::memory_order_relaxed); }
static u64 counter_value(u64 &counter) { return std::atomic_ref<u64>(counter).load(std::memory_order_relaxed); }

static void update_active() { g_text_xlate_active = (s_xl.capture_on || s_xl.apply_armed) ? 1 : 0; }

void text_xlate_reset_for_tests() {
    std::lock_guard<std::mutex> lock(s_mtx);
    s_xl = XlateState{};
    sj_reset_for_tests();
    update_active();
}

// ---- guest RAM through the window ---------------------------------------------------

// Whether every address of [addr, addr + len) is in the window.
static bool range_in_window(u32 addr, u64 len) {
    return sj_in_window(addr) && (u64)(addr & 0x1FFFFFFFu) + len <= 0x00800000u;
}

static bool ram_equals(const u8 *ram, u32 addr, const std::vector<u8> &bytes) {
    for (size_t i = 0; i < bytes.size(); i++)
        if (ram[(addr + (u32)i) & SJ_RAM_MASK] != bytes[i]) return false;
    return true;
}

static void ram_write(u8 *ram, u32 addr, const u8 *bytes, size_t len) {
    for (size_t i = 0; i < len; i++) ram[(addr + (u32)i) & SJ_RAM_MASK] = bytes[i];
}

// Hands len bytes from addr to the text-image guard, one call per stretch of RAM
// (two when the range wraps past the end).
static void bless_range(const u8 *ram, u32 addr, u32 len) {
    u32 off = addr & SJ_RAM_MASK;
    while (len > 0) {
        const u32 n = std::min(len, PSX_RAM_SIZE - off);
        dirty_ram_text_bless(off, ram + off, n);
        len -= n;
        off = 0;
    }
}

// ---- translation files --------------------------------------------------------------

static const toml::value *find_key(const toml::value &table, const std::string &key) {
    if (!table.is_table()) return nullptr;
    const toml::table &t = table.as_table();
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// A string key; one of another type counts as absent.
static bool get_string(const toml::value &table, const std::string &key, std::string &out) {
    const toml::value *v = find_key(table, key);
    if (!v || !v->is_string()) return false;
    out = v->as_string().str;
    return true;
}

static i64 get_int(const toml::value &table, const std::string &key, i64 fallback) {
    const toml::value *v = find_key(table, key);
    return v && v->is_integer() ? (i64)v->as_integer() : fallback;
}

static bool fits_u32(i64 v) { return v >= 0 && v <= (i64)0xFFFFFFFFu; }

// The text for the current language, else the English one; empty when neither.
static std::string text_for_language(const toml::value &element) {
    std::string text;
    if (!get_string(element, s_xl.lang, text)) get_string(element, "en", text);
    return text;
}

static const toml::array *find_array(const toml::value &root, const char *key) {
    const toml::value *v = find_key(root, key);
    return v && v->is_array() ? &v->as_array() : nullptr;
}

static i32 term_mode(const std::string &text) {
    if (text == "ffff" || text == "FFFF") return TERM_FFFF;
    if (text == "none") return TERM_NONE;
    return TERM_NUL;
}

static size_t load_entries(const toml::value &root) {
    const toml::array *list = find_array(root, "entry");
    if (!list) return 0;
    size_t count = 0;
    for (const toml::value &e : *list) {
        std::string hex, term = "nul";
        get_string(e, "src_hex", hex);
        const std::vector<u8> src = hex_to_bytes(hex);
        if (src.empty()) continue;
        std::string text = text_for_language(e);
        if (text.empty()) continue;
        get_string(e, "term", term);
        const i64 ram_addr = get_int(e, "ram_addr", 0);
        if (!fits_u32(ram_addr)) continue;
        const i32 mode = term_mode(term);
        if (ram_addr != 0) s_xl.msg_inplace.push_back(MsgInplace{(u32)ram_addr, src, text, mode, false});
        s_xl.table[sj_record_hash(src.data(), src.size())] = XlateEntry{std::move(text), mode};
        count++;
    }
    return count;
}

static void load_glyph_labels(const toml::value &root) {
    const toml::array *list = find_array(root, "glyph_label");
    if (!list) return;
    for (const toml::value &e : *list) {
        std::string hex;
        if (!find_key(e, "addr") || !get_string(e, "src_hex", hex)) continue;
        GlyphLabel g;
        g.src = hex_to_bytes(hex);
        g.text = text_for_language(e);
        const i64 addr = get_int(e, "addr", 0), width = get_int(e, "width", 0);
        if (g.src.empty() || g.text.empty() || !fits_u32(addr) || addr == 0) continue;
        if (width <= 0 || width > k_label_width_max || (u64)width < g.src.size()) continue;
        g.addr = (u32)addr;
        g.width = (u32)width;
        s_xl.glyph_labels.push_back(std::move(g));
    }
}

static void load_vram_patches(const toml::value &root) {
    const toml::array *list = find_array(root, "vram_patch");
    if (!list) return;
    for (const toml::value &e : *list) {
        const i64 x = get_int(e, "x", -1), y = get_int(e, "y", -1);
        const i64 w = get_int(e, "w", 0), h = get_int(e, "h", 0);
        if (x < 0 || y < 0 || w < 1 || h < 1 || x > k_vram_w || y > k_vram_h || w > k_vram_w - x || h > k_vram_h - y)
            continue;
        std::string src_hex, repl_hex;
        if (!get_string(e, "src_hex", src_hex)) continue;
        if (!get_string(e, s_xl.lang + "_hex", repl_hex) && !get_string(e, "en_hex", repl_hex)) continue;
        VramPatch p{(i32)x, (i32)y, (i32)w, (i32)h, hex_to_halfwords(src_hex), hex_to_halfwords(repl_hex), 0};
        const size_t pixels = (size_t)(w * h);
        if (p.src.size() != pixels || p.repl.size() != pixels) continue;
        s_xl.vram_patches.push_back(std::move(p));
    }
}

static void load_separators(const toml::value &root) {
    const toml::array *list = find_array(root, "msg_sep");
    if (!list) return;
    for (const toml::value &e : *list) {
        const i64 addr = get_int(e, "addr", 0);
        if (addr != 0 && fits_u32(addr)) s_xl.msg_seps.push_back(MsgSep{(u32)addr, false});
    }
}

// The translation files of dir in byte order of their names: regular files
// directly inside it whose extension is exactly ".toml".
static std::vector<fs::path> translation_files(const fs::path &dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().extension() == ".toml" && it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    if (ec)
        std::fprintf(stderr, "[xlate] cannot list %s: %s\n", dir.string().c_str(), ec.message().c_str());
    std::sort(files.begin(), files.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename().string() < b.filename().string(); });
    return files;
}

static bool language_is_passive(const std::string &lang) { return lang.empty() || lang == "jp" || lang == "off"; }

static void load_tables_locked() {
    s_xl.table.clear();
    s_xl.glyph_labels.clear();
    s_xl.vram_patches.clear();
    s_xl.msg_inplace.clear();
    s_xl.msg_seps.clear();
    s_xl.glyph_pending = s_xl.msg_inplace_pending = s_xl.msg_sep_pending = s_xl.vram_patch_n = 0;
    for (CapturedText &c : s_xl.inv) c.has_translation = false;

    std::error_code ec;
    if (s_xl.dir.empty() || !fs::is_directory(s_xl.dir, ec)) {
        s_xl.apply_armed = false;
        update_active();
        return;
    }
    const bool passive = language_is_passive(s_xl.lang);
    size_t entries = 0, files = 0;
    for (const fs::path &file : translation_files(s_xl.dir)) {
        toml::value root;
        try {
            root = TolvaneV4::config_read_toml(file);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", file.string().c_str(), e.what());
            continue;
        }
        files++;
        entries += load_entries(root);
        if (passive) continue;
        load_glyph_labels(root);
        load_vram_patches(root);
        load_separators(root);
    }
    s_xl.glyph_pending = (i32)s_xl.glyph_labels.size();
    s_xl.msg_inplace_pending = (i32)s_xl.msg_inplace.size();
    s_xl.msg_sep_pending = (i32)s_xl.msg_seps.size();
    s_xl.vram_patch_n = (i32)s_xl.vram_patches.size();
    s_xl.apply_armed = !passive && (!s_xl.table.empty() || !s_xl.glyph_labels.empty() || !s_xl.vram_patches.empty() ||
                                    !s_xl.msg_inplace.empty() || !s_xl.msg_seps.empty());
    update_active();
    for (CapturedText &c : s_xl.inv) c.has_translation = s_xl.table.count(c.hash) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 entries, s_xl.glyph_labels.size(), s_xl.vram_patches.size(), s_xl.msg_inplace.size(), files,
                 s_xl.dir.c_str(), s_xl.lang.c_str(), s_xl.apply_armed ? "on" : "off");
}

// ---- control ------------------------------------------------------------------------

static const char *lang_from_env() {
    const char *v = std::getenv("PSX_LANG");
    return v && *v ? v : nullptr;
}

void text_xlate_init(const char *base_dir, const char *language) {
    std::lock_guard<std::mutex> lock(s_mtx);
    if (const char *env = lang_from_env())
        s_xl.lang = env;
    else if (language && *language)
        s_xl.lang = language;
    if (base_dir && *base_dir) s_xl.dir = (fs::path(base_dir) / "translations").string();
    if (!env_switch("PSX_XLATE_CAPTURE", 1)) s_xl.capture_on = false;
    load_tables_locked();
}

void text_xlate_set_language(const char *language) {
    const char *env = lang_from_env();
    const std::string next = env ? env : language ? language : "";
    std::lock_guard<std::mutex> lock(s_mtx);
    if (next == s_xl.lang) return;
    s_xl.lang = next;
    load_tables_locked();
}

// ---- in-place RAM patches -------------------------------------------------------------

static void glyph_label_pass(u8 *ram) {
    std::lock_guard<std::mutex> lock(s_mtx);
    i32 pending = 0;
    for (GlyphLabel &g : s_xl.glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        if (!range_in_window(g.addr, g.width) || g.width < g.src.size() || !ram_equals(ram, g.addr, g.src)) {
            pending++;
            continue;
        }
        const u32 width = g.width & ~1u;
        std::vector<u8> out = sj_encode_label(g.text, width);
        while (out.size() < width) out.insert(out.end(), {0x40, 0x81});
        if (out.empty()) {
            pending++;
            continue;
        }
        ram_write(ram, g.addr, out.data(), width);
        bless_range(ram, g.addr, width);
        g.patched = true;
    }
    s_xl.glyph_pending = pending;
}

static void message_pass(u8 *ram) {
    std::lock_guard<std::mutex> lock(s_mtx);
    i32 pending = 0;
    for (MsgInplace &m : s_xl.msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        if (!range_in_window(m.addr, m.src.size()) || !ram_equals(ram, m.addr, m.src)) {
            pending++;
            continue;
        }
        std::vector<u8> out = sj_encode_message(m.text);
        while (out.size() > m.src.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
        if (out.empty()) {
            m.patched = true;
            continue;
        }
        if (m.term != TERM_NONE)
            while (out.size() + 2 <= m.src.size()) out.insert(out.end(), {0x40, 0x81});
        const size_t len = out.size();
        if (m.term == TERM_FFFF)
            out.insert(out.end(), {0xFF, 0xFF});
        else if (m.term == TERM_NUL)
            out.push_back(0);
        ram_write(ram, m.addr, out.data(), out.size());
        bless_range(ram, m.addr, (u32)len + 2);
        m.patched = true;
    }
    s_xl.msg_inplace_pending = pending;
}

static void separator_pass(u8 *ram) {
    std::lock_guard<std::mutex> lock(s_mtx);
    static const u8 k_end[2] = {0xFF, 0xFF};
    i32 pending = 0;
    for (MsgSep &s : s_xl.msg_seps) {
        if (s.done) continue;
        if (!range_in_window(s.addr, 2) || ram[s.addr & SJ_RAM_MASK] != 0x40 ||
            ram[(s.addr + 1) & SJ_RAM_MASK] != 0x81) {
            pending++;
            continue;
        }
        ram_write(ram, s.addr, k_end, 2);
        bless_range(ram, s.addr, 2);
        s.done = true;
    }
    s_xl.msg_sep_pending = pending;
}

// ---- VRAM patches ---------------------------------------------------------------------

static bool vram_matches(const VramPatch &p) {
    for (i32 r = 0; r < p.h; r++)
        for (i32 c = 0; c < p.w; c++)
            if (gr_vram_read(p.x + c, p.y + r) != p.src[(size_t)r * p.w + c]) return false;
    return true;
}

static int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
    int applied = 0;
    for (VramPatch &p : s_xl.vram_patches) {
        if (!force && !(x <= p.x && y <= p.y && p.x + p.w <= x + w && p.y + p.h <= y + h)) continue;
        if (!vram_matches(p)) continue;
        for (i32 r = 0; r < p.h; r++)
            for (i32 c = 0; c < p.w; c++) gr_vram_write(p.x + c, p.y + r, p.repl[(size_t)r * p.w + c]);
        p.applied++;
        applied++;
    }
    return applied;
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
    if (s_xl.vram_patch_n == 0 || !s_xl.apply_armed) return;
    std::lock_guard<std::mutex> lock(s_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

// ---- dispatch-time replacement ------------------------------------------------------

// Whether v points into a translated copy this hook wrote.
static bool in_scratch_copy(u32 v) {
    for (u32 e : s_xl.scratch_ring)
        if (e && e <= v && (u64)v < (u64)e + k_scratch_shield) return true;
    return false;
}

// Whether a string starts at v: the byte before is outside the window, a zero
// byte, or the second byte of an FF FF terminator.
static bool starts_string(const u8 *ram, u32 v) {
    const u32 before = v - 1;
    if (!sj_in_window(before)) return true;
    const u8 b = ram[before & SJ_RAM_MASK];
    if (b == 0) return true;
    return b == 0xFF && sj_in_window(v - 2) && ram[(v - 2) & SJ_RAM_MASK] == 0xFF;
}

static void capture(u64 hash, const u8 *rec, u32 len, int term, u32 v, u32 func, u32 ra) {
    std::lock_guard<std::mutex> lock(s_mtx);
    const auto it = s_xl.inv_index.find(hash);
    if (it != s_xl.inv_index.end()) {
        CapturedText &c = s_xl.inv[it->second];
        c.addr = v;
        c.func = func;
        c.ra = ra;
        c.count++;
        return;
    }
    if (s_xl.inv.size() >= k_capture_max) return;
    CapturedText c{};
    c.hash = hash;
    c.stored = (u8)std::min(len, k_captured_bytes);
    std::copy(rec, rec + c.stored, c.bytes);
    c.len = (u16)len;
    c.addr = v;
    c.func = func;
    c.ra = ra;
    c.first_frame = (u32)s_frame_count;
    c.count = 1;
    c.term = term;
    c.has_translation = s_xl.table.count(hash) != 0;
    s_xl.inv_index.emplace(hash, (u32)s_xl.inv.size());
    s_xl.inv.push_back(c);
}

// Zero-terminated records are replaced only when they hold no control byte
// other than line feed (0x0A) and 0x10 outside their double-byte characters.
static bool record_replaceable(const u8 *rec, u32 len, int term) {
    if (s_xl.allow_nul < 0) s_xl.allow_nul = env_switch_one("PSX_XLATE_ALLOW_NUL");
    if (term == SJ_TERM_FFFF || s_xl.allow_nul) return true;
    for (u32 i = 0; i < len;) {
        const u8 b = rec[i];
        if (sj_is_lead(b) && i + 1 < len && sj_is_trail(rec[i + 1])) {
            i += 2;
            continue;
        }
        if (b < 0x20 && b != 0x0A && b != 0x10) return false;
        i++;
    }
    return true;
}

// The string register reg points at (v): captured and, when a translation
// exists, replaced. Kept out of line so the per-register test before it stays
// small.
[[gnu::noinline]] static void scan_string(CPUState *ctx, int reg, u32 v, u32 func, u8 *ram) {
    if (in_scratch_copy(v)) return;
    u8 rec[SJ_RECORD_MAX];
    u32 len = 0;
    int term = 0;
    u64 hash = 0;
    if (!sj_read_record(ram, v, rec, &len, &term, &hash)) return;
    if (s_xl.capture_on && starts_string(ram, v) && sj_capture_worthy(rec, len))
        capture(hash, rec, len, term, v, func, ctx->gpr[31]);
    if (!s_xl.apply_armed) return;

    std::vector<u8> out;
    i32 mode;
    {
        std::lock_guard<std::mutex> lock(s_mtx);
        const auto it = s_xl.table.find(hash);
        if (it == s_xl.table.end()) return;
        if (!record_replaceable(rec, len, term)) return;
        out = sj_transcode(it->second.text);
        mode = it->second.term;
    }
    if (out.empty()) return;
    const int effective = mode == TERM_NUL ? term : mode;
    sj_expand_controls(out, effective == TERM_FFFF);

    const u32 sp = ctx->gpr[29];
    if (out.empty() || out.size() > k_replacement_max || sp <= k_sp_floor) return;
    const u32 base = sp - k_scratch_below_sp;
    if (!sj_in_window(base)) return;
    const u32 target = base & ~7u;
    if (!sj_in_window(target + (u32)out.size() + 2)) return;
    ram_write(ram, target, out.data(), out.size());
    static const u8 k_ffff[2] = {0xFF, 0xFF}, k_nul[1] = {0};
    if (effective == TERM_FFFF)
        ram_write(ram, target + (u32)out.size(), k_ffff, 2);
    else
        ram_write(ram, target + (u32)out.size(), k_nul, 1);
    s_xl.scratch_ring[s_xl.scratch_pos % k_scratch_slots] = target;
    std::atomic_ref<u32>(s_xl.scratch_pos).store(s_xl.scratch_pos + 1, std::memory_order_relaxed);
    ctx->gpr[reg] = target;
    bump(s_xl.hits);
}

void text_xlate_dispatch_work(CPUState *ctx, u32 addr) {
    u8 *ram = memory_get_ram_ptr();
    if (!ram) return;
    const u64 n = s_xl.calls;
    bump(s_xl.calls);
    if (s_xl.apply_armed && n % k_pass_interval == 0) {
        if (s_xl.glyph_pending > 0) glyph_label_pass(ram);
        if (s_xl.msg_inplace_pending > 0) message_pass(ram);
        if (s_xl.msg_sep_pending > 0) separator_pass(ram);
    }
    for (int reg = 4; reg <= 7; reg++) {
        const u32 v = ctx->gpr[reg];
        if (sj_in_window(v) && sj_first_byte_textish(ram[v & SJ_RAM_MASK])) scan_string(ctx, reg, v, addr, ram);
    }
}

// ---- report -------------------------------------------------------------------------

namespace {
// A place in the report to come back to when what follows does not fit.
struct JsonMark {
    size_t len;
    int depth;
    u8 first;
};
}  // namespace

static JsonMark json_mark(const JsonOut &o) { return {o.len, o.depth, o.depth > 0 ? o.first[o.depth - 1] : (u8)0}; }

// Keeps what was written since the mark when it fitted with room left for
// `closers` more bytes; otherwise takes it back and returns false.
static bool json_keep(JsonOut &o, const JsonMark &m, size_t closers) {
    if (!o.overflow && o.cap - 1 - o.len >= closers) return true;
    o.len = m.len;
    o.buf[o.len] = '\0';
    o.overflow = 0;
    o.after_key = 0;
    o.depth = m.depth;
    if (m.depth > 0) o.first[m.depth - 1] = m.first;
    return false;
}

// Hex texts without a prefix: eight digits for addresses, sixteen for hashes.
static void json_kv_hex8(JsonOut *o, const char *key, u32 value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", value);
    json_kv_str(o, key, text);
}

static void json_kv_hex16(JsonOut *o, const char *key, u64 value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)value);
    json_kv_str(o, key, text);
}

static void report_stats(JsonOut &o) {
    size_t glyph_patched = 0, msg_patched = 0;
    u64 vram_applied = 0;
    for (const GlyphLabel &g : s_xl.glyph_labels) glyph_patched += g.patched;
    for (const MsgInplace &m : s_xl.msg_inplace) msg_patched += m.patched;
    for (const VramPatch &p : s_xl.vram_patches) vram_applied += p.applied;
    json_obj_begin(&o);
    json_kv_str(&o, "lang", s_xl.lang.c_str());
    json_kv_bool(&o, "apply", s_xl.apply_armed);
    json_kv_bool(&o, "capture", s_xl.capture_on);
    json_kv_u64(&o, "table_entries", s_xl.table.size());
    json_kv_u64(&o, "distinct_captured", s_xl.inv.size());
    json_kv_u64(&o, "calls", counter_value(s_xl.calls));
    json_kv_u64(&o, "hits", counter_value(s_xl.hits));
    json_kv_u64(&o, "glyph_labels", s_xl.glyph_labels.size());
    json_kv_u64(&o, "glyph_patched", glyph_patched);
    json_kv_i64(&o, "glyph_pending", s_xl.glyph_pending);
    json_kv_u64(&o, "vram_patches", s_xl.vram_patches.size());
    json_kv_u64(&o, "vram_applied", vram_applied);
    json_kv_u64(&o, "msg_inplace", s_xl.msg_inplace.size());
    json_kv_u64(&o, "msg_inplace_patched", msg_patched);
    json_kv_i64(&o, "msg_inplace_pending", s_xl.msg_inplace_pending);
    json_obj_end(&o);
}

// Elements are started only while the report is shorter than the buffer less
// `reserve`, and each is kept only when it fits whole with room for `closers`.
static bool room_for_element(const JsonOut &o, size_t reserve) { return o.len + reserve < o.cap; }

static void report_vpatch(JsonOut &o) {
    const int now = s_xl.apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    json_obj_begin(&o);
    json_kv_i64(&o, "applied_now", now);
    json_key(&o, "patches");
    json_arr_begin(&o);
    for (const VramPatch &p : s_xl.vram_patches) {
        if (!room_for_element(o, 159)) break;
        const JsonMark m = json_mark(o);
        json_obj_begin(&o);
        json_kv_i64(&o, "x", p.x);
        json_kv_i64(&o, "y", p.y);
        json_kv_i64(&o, "w", p.w);
        json_kv_i64(&o, "h", p.h);
        json_kv_u64(&o, "applied", p.applied);
        json_obj_end(&o);
        if (!json_keep(o, m, 2)) break;
    }
    json_arr_end(&o);
    json_obj_end(&o);
}

static void report_glyph(JsonOut &o) {
    json_arr_begin(&o);
    for (const GlyphLabel &g : s_xl.glyph_labels) {
        if (!room_for_element(o, 255)) break;
        const JsonMark m = json_mark(o);
        json_obj_begin(&o);
        json_kv_hex8(&o, "addr", g.addr);
        json_kv_u64(&o, "width", g.width);
        json_kv_bool(&o, "patched", g.patched);
        json_kv_str(&o, "en", g.text.c_str());
        json_obj_end(&o);
        if (!json_keep(o, m, 1)) break;
    }
    json_arr_end(&o);
}

static void report_inventory(JsonOut &o, bool untranslated_only) {
    json_arr_begin(&o);
    for (const CapturedText &c : s_xl.inv) {
        if (untranslated_only && c.has_translation) continue;
        if (!room_for_element(o, 511)) break;
        char hex[2 * k_captured_bytes + 1];
        for (u32 i = 0; i < c.stored; i++) std::snprintf(hex + 2 * i, 3, "%02x", c.bytes[i]);
        hex[2 * c.stored] = '\0';
        const JsonMark m = json_mark(o);
        json_obj_begin(&o);
        json_kv_hex16(&o, "hash", c.hash);
        json_kv_hex8(&o, "addr", c.addr);
        json_kv_hex8(&o, "pc", c.func);
        json_kv_hex8(&o, "ra", c.ra);
        json_kv_u64(&o, "len", c.len);
        json_kv_u64(&o, "count", c.count);
        json_kv_str(&o, "term", c.term == SJ_TERM_FFFF ? "ffff" : "nul");
        json_kv_bool(&o, "xl", c.has_translation);
        json_kv_str(&o, "hex", hex);
        json_obj_end(&o);
        if (!json_keep(o, m, 1)) break;
    }
    json_arr_end(&o);
}

int text_xlate_debug_json(const char *command, char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const std::string cmd = command ? command : "stats";
    std::lock_guard<std::mutex> lock(s_mtx);
    JsonOut o;
    json_init(&o, buf, (size_t)size);
    bool object = true;
    if (cmd == "stats") {
        report_stats(o);
    } else if (cmd == "reload") {
        load_tables_locked();
        json_obj_begin(&o);
        json_kv_bool(&o, "reloaded", 1);
        json_kv_u64(&o, "entries", s_xl.table.size());
        json_obj_end(&o);
    } else if (cmd == "vpatch") {
        report_vpatch(o);
    } else {
        object = false;
        if (cmd == "glyph")
            report_glyph(o);
        else
            report_inventory(o, cmd == "todo");
    }
    if (o.overflow) {  // not even the fixed part fitted: the smallest valid report
        json_init(&o, buf, (size_t)size);
        if (size >= 3) {
            object ? json_obj_begin(&o) : json_arr_begin(&o);
            object ? json_obj_end(&o) : json_arr_end(&o);
        }
    }
    return (int)o.len;
}
