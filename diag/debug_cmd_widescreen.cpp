// Widescreen commands: the widescreen layer's margin override, HUD tagging,
// native-wide switch, backdrop stretch and its debug gate, the census of 2D
// draws and the background-layer switches, and the GTE's display aspect,
// far-depth threshold, sky-dome expansion and its probe. Changes last until the
// process ends or the next change. Emulation thread, inside a poll.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/gte.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "frontend/host.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/widescreen.h"

// The default of an integer argument that tells "not given" from any value.
static constexpr int k_absent = -123456789;

// The struct is zeroed before the call, so a field that gpu_ws_get_debug leaves alone reads as 0.
// Callers get a snapshot by value and take it after their setter, so the reply shows the state
// that follows the change.
static WsDebugInfo ws_debug() {
    WsDebugInfo d{};
    gpu_ws_get_debug(&d);
    return d;
}

void cmd_ws_margin(int id, const char *line) {
    const int value = json_get_int(line, "value", k_absent);
    // The default lies below -1, so one test rejects both a missing value and one under -1, while
    // -1 itself goes through as the request to clear.
    if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    const WsDebugInfo d = ws_debug();
    // "override" echoes the request, while x_margin and active come from the snapshot taken after
    // it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"active\":%d}", id, value,
                          d.x_margin, d.stretch_engaged ? 1 : 0);
}

void cmd_ws_hud_mode(int id, const char *line) {
    const int tag = json_get_int(line, "tag_rects", -1);
    // The default of -1 makes a missing argument and a negative one the same error. Any other
    // number is reduced to a flag: tag_rects 5 sets and reports 1.
    if (tag < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(tag != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag != 0);
}

void cmd_ws_aspect(int id, const char *line) {
    const int num = json_get_int(line, "num", 0), den = json_get_int(line, "den", 0);
    // Both arguments default to 0, so leaving one out fails the same test as a zero or negative
    // one, and the GTE is never handed a zero denominator from here.
    if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_ws_nw(int id, const char *line) {
    const int on = json_get_int(line, "on", -1);
    // Without "on" the command is a pure query. The reply reads the switch back through its getter
    // instead of echoing the argument.
    if (on >= 0) psx_ws_set_native_wide(on != 0);
    const WsDebugInfo d = ws_debug();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          psx_ws_get_native_wide() ? 1 : 0, d.mode, d.nw_extra);
}

void cmd_ws_backdrop_ring(int id, const char *) {
    static constexpr int k_reply = 65536;
    std::string buf(k_reply, '\0');
    const int head = std::snprintf(buf.data(), buf.size(), "{\"id\":%d,\"ok\":true,", id);
    // The ring's JSON members are written straight after the header. The limit counts from the
    // start of the buffer, so header and body together stay within 65532 bytes and leave room for
    // the closing brace.
    const int body = psx_ws_backdrop_ring_json(buf.data() + head, 65532 - head);
    // The result may be negative or larger than the room given, so it is clamped before it becomes
    // a length. With an 18-character header the body counts for at most 65513, which makes 65531
    // in all.
    const int used = head + std::clamp(body, 0, 65532 - head - 1);
    // The string still has its full 65536 bytes here. Cutting it to the used length first is what
    // puts the brace directly behind the text and not after the padding.
    buf.resize((size_t)used);
    buf += "}";
    debug_server_send_bytes(buf.data(), buf.size());
}

void cmd_ws_backdrop_margin(int id, const char *line) {
    const int m = json_get_int(line, "m", k_absent);
    // Negative margins are meaningful, so only k_absent stands for "not given"; without "m" the
    // command just reports.
    if (m != k_absent) g_ws_bd_margin = m;
    // The sign alone picks the mode name: -1 gives "whole-row", 0 gives "off" and 8 gives
    // "widen-cols".
    const char *mode = g_ws_bd_margin < 0 ? "whole-row" : g_ws_bd_margin > 0 ? "widen-cols" : "off";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin, mode);
}

void cmd_ws_backdrop_stretch(int id, const char *line) {
    const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    const int thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
    // The four settings are independent, and a negative or missing argument leaves its setting as
    // it was. With no arguments the command only reports. The "dbg" group holds the globals as
    // they stand at this moment; nothing is computed for it here.
    if (on >= 0) g_ws_bd_stretch_on = on != 0;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,\"prims\":%d,"
        "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
        "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, g_bdg_applied,
        g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo,
        g_bdg_src_hi);
}

void cmd_ws_dbg_stretch(int id, const char *line) {
    const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
    // Giving a mode, even 0, also turns the backdrop stretch on and sets its phase mode to 1,
    // overwriting what cmd_ws_backdrop_stretch chose. Giving only pct or the bounds leaves both
    // untouched.
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    u32 v = 0;
    // The mask drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340. v is
    // shared by the three arguments and is read only after a successful parse.
    if (json_get_addr(line, "lo", &v)) g_dbg_lo = v & 0x1FFFFFFFu;
    if (json_get_addr(line, "hi", &v)) g_dbg_hi = v & 0x1FFFFFFFu;
    // Only the low 16 bits are kept, matching the four hex digits in the reply.
    if (json_get_addr(line, "clut", &v)) g_dbg_clut = (u16)v;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
        "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
        id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n,
        g_dbg_match_tagged, g_bdg_applied);
}

void cmd_ws_far_threshold(int id, const char *line) {
    const int t = json_get_int(line, "t", k_absent);
    // Negative thresholds are passed on too, hence k_absent and not -1 as the default. The reply
    // reads the threshold back from the GTE, so it also serves as a query.
    if (t != k_absent) gte_ws_set_far_threshold(t);
    int sz_min = 0, sz_max = 0, sz_n = 0, sz_far = 0;
    gte_ws_get_sz_stats(&sz_min, &sz_max, &sz_n, &sz_far);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}", id,
        gte_ws_get_far_threshold(), sz_min, sz_max, sz_n, sz_far);
}

void cmd_ws_dome(int id, const char *line) {
    // There is no query form: called without arguments, this switches the expansion on at 16:9. To
    // switch it off, "on" must be given as 0.
    const int on = json_get_int(line, "on", 1) != 0;
    const int num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

void cmd_ws_dome_probe(int id, const char *line) {
    static constexpr int k_callers = 48;
    const int on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
    // Without "on" only the threshold is passed, so the probe's switch is not touched from here.
    // Either way the callers collected so far are dumped below.
    if (on >= 0)
        gte_dome_probe(on, thr);
    else
        gte_dome_probe_set_threshold(thr);
    u32 ra[k_callers], hits[k_callers];
    i32 max_sz[k_callers];
    int order[k_callers];
    // The three arrays are parallel, one index per caller, and start uninitialised. Clamping the
    // count keeps later loops inside them and within the entries reported as filled.
    const int n = std::clamp(gte_dome_probe_dump(ra, hits, max_sz, k_callers), 0, k_callers);
    for (int i = 0; i < n; i++) order[i] = i;
    // Sorting an index list keeps ra, hits and max_sz in step without moving them. Most hits come
    // first, and ties keep their dump order: hits 5, 9, 5 give the order 1, 0, 2.
    std::stable_sort(order, order + n, [&](int a, int b) { return hits[a] > hits[b]; });
    char buf[4096];
    int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // An entry needs at most 56 characters, so one begun below 4016 ends with room left for the
    // closing "]}". All 48 callers take at most 2688, so the length test is only a backstop.
    for (int i = 0; i < n && len < 4016; i++) {
        const int k = order[i];
        len += std::snprintf(buf + len, sizeof buf - (size_t)len, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                             i ? "," : "", ra[k], hits[k], max_sz[k]);
    }
    std::snprintf(buf + len, sizeof buf - (size_t)len, "]}");
    debug_server_send_line(buf);
}

void cmd_ws_census(int id, const char *line) {
    char action[16];
    // Only the exact words "on" and "off" switch the census. Other text falls through to the dump,
    // which then requires start and end.
    if (json_get_str(line, "action", action) >= 0 && (!std::strcmp(action, "on") || !std::strcmp(action, "off"))) {
        // The comparison above leaves two possible words, so the second letter is enough to tell
        // them apart.
        const int on = gpu_ws_census_set(action[1] == 'n');
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
    char out[256];
    int out_len = json_get_str(line, "out", out);
    if (out_len < 0) out_len = std::snprintf(out, sizeof out, "psx_census.csv");
    int rows = 0;
    // With no census buffer allocated no file is opened, and the reply is still ok, with rows 0.
    if (gpu_ws_census_allocated()) {
        std::string err;
        DebugOutputFile f;
        // The length test comes first, so a path that did not fit in out is never opened in its
        // cut form.
        if (out_len >= (int)sizeof out || !debug_output_open(out, &f, &err)) {
            if (out_len >= (int)sizeof out) err = "path longer than 255 characters";
            std::fprintf(stderr, "[dbg] ws_census: %s\n", err.c_str());
            return debug_reply_error_because(id, "census dump: cannot open file", err);
        }
        rows = gpu_ws_census_write((u32)start, (u32)end, f.fp);
        // Rows count as delivered only once the commit succeeds; if it fails, the client gets an
        // error and not the row count.
        if (!debug_output_commit(&f, &err)) {
            std::fprintf(stderr, "[dbg] ws_census: %s\n", err.c_str());
            return debug_reply_error(id, "census dump: cannot write file");
        }
    }
    char escaped[JSON_ESCAPE_CAP];
    // The path comes from the client and may contain quotes or backslashes, which would break the
    // JSON if printed raw.
    json_escape_string(out, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped,
                          (unsigned long long)gpu_ws_census_seq());
}

void cmd_bglayer_reveal(int id, const char *line) {
    const int on = json_get_int(line, "on", -1), reloc = json_get_int(line, "reloc", -1);
    // The two switches are set independently and a missing one is left alone. The reply has no
    // field for reloc.
    if (on >= 0) gpu_ws_bglayer_set_hostside(on != 0);
    if (reloc >= 0) gpu_ws_bglayer_set_reloc(reloc != 0);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"hostside\":%d,\"active\":%d,\"clut_cached\":%d,\"last_emit_tiles\":%u,"
        "\"emit_calls\":%u}",
        id, gpu_ws_bglayer_hostside_get(), gpu_ws_bglayer_reveal_is_active(), gpu_ws_bglayer_clut_count(),
        gpu_ws_bglayer_emit_tiles(), gpu_ws_bglayer_emit_calls());
}

void cmd_bglayer_freshfix(int id, const char *line) {
    const int on = json_get_int(line, "on", -1), validate = json_get_int(line, "validate", 0);
    if (on >= 0) gpu_ws_bglayer_set_freshfix(on != 0);
    i32 total = 0, bad = -1;
    // Validation is opt-in and runs after the switch has been set, so it sees the new setting.
    // When it is skipped the reply carries total 0 and bad -1.
    if (validate > 0) total = gpu_ws_bglayer_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%u,\"validate_total\":%d,\"validate_bad\":%d}",
        id, gpu_ws_bglayer_freshfix_get(), gpu_ws_bglayer_refill_cols(), total, bad);
}
