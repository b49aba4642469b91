// Overlay, autocompile and load-accelerator commands: the shard loader's
// status and switches, dumps of the dirty RAM pages, the capture file, the
// autocapture and autocompile state, and the two load accelerators. Each calls
// one query or setter of the overlay modules and wraps its text in a reply
// line; every string from outside goes through the JSON escaper and every file
// through the output-path rule. Emulation thread, inside a poll.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/crc32.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/data_shards.h"
#include "overlay/load_accel.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

// "enable": 0 or 1 switches replay; any other value (-1 by default) only reports.
void cmd_data_shards(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    // Runs before the stats call below, so the reply already shows the new state.
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    char stats[1024];
    ds_stats_json(stats, sizeof stats);
    // The stats text is spliced in between "ok" and the closing brace, so it has to be bare
    // members separated by commas, with no braces of its own and no leading comma.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

// "enable", "horizon", "extra": 0 or 1 sets that switch; other values leave it.
void cmd_vsync_query_hle(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    const int horizon = json_get_int(line, "horizon", -1);
    const int extra = json_get_int(line, "extra", -1);
    // The three switches are tested independently, so one request can set one and leave the
    // others: {"horizon":1} changes just the horizon switch, because the two missing keys read as
    // -1.
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512];
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

// ---- overlay loader -------------------------------------------------------------------

void cmd_overlay_loader_status(int id, const char *) {
    int active = 0, valid = 0, searched = 0, found = 0, nregions = 0;
    char dir[768] = {}, game[64] = {};
    u32 regions[256];
    u32 last_crc = 0;
    overlay_loader_get_status(&active, &valid, &searched, dir, sizeof dir, game, sizeof game, regions, 256,
                              &nregions, &last_crc, &found);
    // Forces a terminator into the last byte of both buffers, so the escaper below stops inside
    // them even if the loader filled them completely.
    dir[sizeof dir - 1] = 0;
    game[sizeof game - 1] = 0;
    char e_dir[JSON_ESCAPE_CAP], e_game[JSON_ESCAPE_CAP], e_msg[JSON_ESCAPE_CAP];
    json_escape_string(dir, e_dir);
    json_escape_string(game, e_game);
    json_escape_string(overlay_loader_last_msg(), e_msg);
    // The reply grows in a std::string because three escaped strings and up to 256 regions go into
    // it. The fixed buffer is reused for one formatted piece at a time and never holds the
    // variable-length strings.
    std::string t;
    char buf[1024];
    // The labels differ from the local names: "registered" prints valid and "regions_checked"
    // prints searched. This piece ends inside the opening quote of "cache_dir", which the appends
    // below fill and close.
    std::snprintf(buf, sizeof buf,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":"
                  "\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"",
                  id, active, valid, searched, last_crc, found);
    t = buf;
    t += e_dir;
    t += "\",\"game_id\":\"";
    t += e_game;
    t += "\",\"last_msg\":\"";
    t += e_msg;
    t += "\"";
    // With no regions the "checked" key is left out altogether, so a reader has to treat it as
    // optional.
    if (nregions > 0) {
        t += ",\"checked\":[";
        // The second bound keeps the loop inside the array should the reported number exceed the
        // 256 slots handed to the loader.
        for (int i = 0; i < nregions && i < 256; i++) {
            std::snprintf(buf, sizeof buf, "%s\"0x%08X\"", i ? "," : "", regions[i]);
            t += buf;
        }
        t += "]";
    }
    u32 libs = 0, inval = 0, nomanifest = 0, write_pc = 0, write_addr = 0, libs_again = 0, reval = 0;
    u64 native = 0, interp = 0, stale = 0;
    int write_size = 0;
    overlay_loader_get_counters(&libs, &inval, &nomanifest, &native, &interp, &stale, &write_pc, &write_addr,
                                &write_size, &libs_again, &reval);
    // Again the labels do not follow the locals: "regions" prints libs, "loads" prints libs_again
    // and "unregistered_funcs" prints nomanifest. The argument order also differs from the
    // getter's, so check both lists when adding a counter.
    std::snprintf(buf, sizeof buf,
                  ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
                  "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                  "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                  (int)libs, libs_again, inval, reval, nomanifest, (unsigned long long)native,
                  (unsigned long long)interp, (unsigned long long)stale, write_pc, write_addr, (unsigned)write_size);
    t += buf;
    int r0_valid = 0, r0_lo = 0;
    u32 r0_writes = 0, r0_hi = 0, r0_crc = 0, reval_crc = 0;
    u64 rehashes = 0, rehash_misses = 0;
    overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &rehashes, &rehash_misses,
                                    &reval_crc);
    // The low bound arrives as a signed int and is cast for the hex format. The two rehash
    // counters are 64-bit but are narrowed here, so they print modulo 2^32.
    std::snprintf(buf, sizeof buf,
                  ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
                  "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":"
                  "\"0x%08X\",\"gen_fastpath\":%llu",
                  r0_valid, r0_writes, (u32)r0_lo, r0_hi, r0_crc, (unsigned)rehashes, (unsigned)rehash_misses,
                  reval_crc, (unsigned long long)overlay_loader_gen_fastpath());
    t += buf;
    std::snprintf(buf, sizeof buf,
                  ",\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
                  "\"candidate_overflow\":%llu,\"pair_aliases\":%llu",
                  overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
                  overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
                  (unsigned long long)overlay_loader_candidate_overflow(),
                  (unsigned long long)overlay_loader_pair_aliases());
    t += buf;
    u64 d[6] = {};
    // The array is filled by position, and the six "irq_" labels below are printed in the same
    // order; reordering one side alone would put the counts under the wrong names.
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    // This piece carries the brace that closes the whole object, so a new field has to be added
    // before it.
    std::snprintf(buf, sizeof buf,
                  ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                  "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%ld,"
                  "\"image_warm_pending\":%ld}",
                  (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2],
                  (unsigned long long)d[3], (unsigned long long)d[4], (unsigned long long)d[5],
                  (long)g_overlay_image_warm_loaded.load(), (long)g_overlay_image_warm_pending.load());
    t += buf;
    debug_server_send_line(t.c_str());
}

// No "pc": every candidate; with "pc": the candidates of that entry, or with
// a non-zero "lazy" the lazily indexed manifest entries of it.
void cmd_overlay_candidates(int id, const char *line) {
    // Zero-filled to the full capacity, and the reply reads it through c_str(), so the text ends
    // at the first zero byte and the unused rest is not sent.
    std::string text(65536, '\0');
    u32 pc = 0;
    if (!json_get_addr(line, "pc", &pc))
        overlay_loader_dump_candidates(text.data(), (int)text.size());
    else if (json_get_int(line, "lazy", 0) == 0)
        overlay_loader_dump_candidates_at(pc, text.data(), (int)text.size());
    else
        overlay_loader_dump_lazy_at(pc, text.data(), (int)text.size());
    // The dump goes in unquoted as the value of "candidates", so each of the three dump calls has
    // to produce a complete JSON value.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}", id, text.c_str());
}

void cmd_overlay_native_ring(int id, const char *) {
    constexpr int k_cap = 2 * 1024 * 1024;
    // Two megabytes go on the heap rather than the stack. The nothrow form turns a failed
    // allocation into a null pointer, which is answered with an error line instead of an
    // exception.
    std::unique_ptr<char[]> text(new (std::nothrow) char[k_cap]);
    if (!text) {
        debug_reply_error(id, "oom");
        return;
    }
    // new char[] leaves the bytes uninitialised; this gives the %s below a terminator before the
    // dump call runs.
    text[0] = 0;
    overlay_loader_dump_native_ring(text.get(), k_cap);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, text.get());
}

void cmd_overlay_irq_suppress_on(int id, const char *) {
    // The second argument is the rate: 0 here, whereas the rate-limit command passes at least 1.
    // Both commands drive the same switch, so the later one replaces the earlier setting.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

// Reports the checks suppressed so far (switching off keeps the count).
void cmd_overlay_irq_suppress_off(int id, const char *) {
    int on = 0;
    u32 rate = 0;
    u64 suppressed = 0;
    // The getter fills three values, but just the suppressed count goes into the reply.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                          (unsigned long long)suppressed);
}

// "n": every n-th check goes through (values below 1 become 1).
void cmd_overlay_irq_ratelimit(int id, const char *line) {
    // Clamped while still signed: -5 becomes 1 here, but cast directly to u32 it would be
    // 4294967291, and almost no check would go through.
    const int n = std::max(1, json_get_int(line, "n", 1));
    overlay_loader_set_irq_suppress(1, (u32)n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void cmd_overlay_diff_on(int id, const char *) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}

void cmd_overlay_diff_off(int id, const char *) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}

void cmd_overlay_shadow_dump(int id, const char *) {
    std::string text(262144, '\0');
    overlay_loader_dump_shadow(text.data(), (int)text.size());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}", id, text.c_str());
}

void cmd_overlay_shadow_detail(int id, const char *) {
    char text[8192] = "";
    overlay_loader_dump_shadow_detail(text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}", id, text);
}

// The fingerprint log to "path" ("overlay_fp.json"), under the output-path
// rule; a refused or failed write is an error line with its reason.
void cmd_overlay_fp_dump(int id, const char *line) {
    char path[256];
    std::string err;
    // The result is negative when the key is missing, otherwise the text's length. The default
    // name leaves it negative, so the length test below lets the default through.
    const int path_len = json_get_str(line, "path", path);
    if (path_len < 0) std::snprintf(path, sizeof path, "overlay_fp.json");
    // The buffer holds 255 characters and a terminator. A 256-character path is refused here, so
    // the dump never lands under a cut-off name.
    if (path_len >= (int)sizeof path) {
        err = "path longer than 255 characters";
    } else {
        std::string text;
        // The log is rendered completely before the file is opened, so the file is open just for
        // the single write.
        const u32 entries = overlay_fp_render(text);
        DebugOutputFile f;
        if (debug_output_open(path, &f, &err)) {
            std::fwrite(text.data(), 1, text.size(), f.fp);
            // Success is reported after the commit, not after the write. This branch returns; a
            // refused open, a failed commit and an overlong path fall through to the shared error
            // reply with their reason in err.
            if (debug_output_commit(&f, &err)) {
                char e_path[JSON_ESCAPE_CAP];
                json_escape_string(path, e_path);
                debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, e_path,
                                      (int)entries);
                return;
            }
        }
    }
    // The reason is free text that ends up inside a JSON string, so it is escaped first.
    char e[JSON_ESCAPE_CAP];
    json_escape_string(err.c_str(), e);
    debug_reply_error(id, e);
}

// "addr" sets the probed address; the reply is the probe's state.
void cmd_overlay_cps_probe(int id, const char *line) {
    u32 addr = 0;
    // Set before the read below, so the reply describes the new probe; without "addr" the command
    // only reads.
    if (json_get_addr(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    u32 probe = 0, found = 0;
    u64 count = 0;
    i32 candidate = 0, nranges = 0, matched = 0, outcome = 0, containing = 0;
    overlay_loader_cps_probe_get(&probe, &count, &found, &candidate, &nranges, &matched, &outcome, &containing);
    // The getter's order is not the print order: containing comes out last but is printed as
    // "cands_in_range" ahead of matched. The local found is the "chosen_addr", and candidate is
    // "ci".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":"
                          "\"0x%08X\",\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,"
                          "\"outcome\":%d}",
                          id, probe, (unsigned long long)count, found, candidate, nranges, containing, matched,
                          outcome);
}

void cmd_overlay_native_on(int id, const char *) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}

void cmd_overlay_native_off(int id, const char *) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}

// "clear" (non-zero) empties the list first; "addr" adds one address.
void cmd_overlay_native_block(int id, const char *line) {
    // Clearing comes before adding, so a request with both "clear" and "addr" leaves a list of
    // just that address.
    if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    u32 addr = 0;
    if (json_get_addr(line, "addr", &addr)) overlay_loader_native_block_add(addr);
    u32 list[64];
    const int count = overlay_loader_native_block_list(list, 64);
    // Large enough for the worst case: 64 entries of at most 13 characters make 832, and the head
    // stays below 100. The running offset n therefore stays inside the buffer and the remaining
    // size cannot wrap around.
    char buf[1200];
    int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
                          (unsigned long long)overlay_loader_native_block_hits());
    for (int i = 0; i < count && i < 64; i++)
        n += std::snprintf(buf + n, sizeof buf - (size_t)n, "%s\"0x%08X\"", i ? "," : "", list[i]);
    std::snprintf(buf + n, sizeof buf - (size_t)n, "]}");
    debug_server_send_line(buf);
}

// Exactly "conservative" steps device events conservatively; any other text
// switches that off.
void cmd_overlay_native_event_granularity(int id, const char *line) {
    char mode[32];
    if (json_get_str(line, "mode", mode) < 0) {
        debug_reply_error(id, "missing mode (conservative|normal)");
        return;
    }
    // The comparison is exact and case-sensitive, so "Conservative" or an empty text selects
    // normal stepping. The reply is built from the stored flag, which shows the caller what was
    // really chosen.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

// Each run of dirty pages from "lo" on, written to "<dir>/<CRC32>.bin".
void cmd_overlay_dump(int id, const char *line) {
    char lo_text[32] = "", dir[256];
    u32 lo = 0x98000;
    // The address comes as text and is parsed with base 0: "0x98000" is hex, "622592" is the same
    // address in decimal, and a leading 0 means octal.
    if (json_get_str(line, "lo", lo_text) >= 0) lo = (u32)std::strtoul(lo_text, nullptr, 0);
    if (json_get_str(line, "dir", dir) < 0) std::snprintf(dir, sizeof dir, "overlays");
    std::string err;
    // The directory is prepared before the scan; if that is refused, no page is looked at and the
    // reply is the error alone.
    if (!debug_output_mkdir(dir, &err)) {
        char e[JSON_ESCAPE_CAP];
        json_escape_string(err.c_str(), e);
        debug_reply_error(id, e);
        return;
    }
    const u8 *ram = memory_get_ram_ptr();
    // One bit per 4 KiB page, 32 pages to a bitmap word.
    const u32 pages = (u32)dirty_ram_get_bitmap_word_count() * 32;
    std::string t = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"regions\":[";
    bool first = true;
    // Rounds down to a page start: 0x98000 and 0x98FFF both give page 152. A start beyond the last
    // page skips the loop and yields an empty "regions" list.
    u32 p = lo >> 12;
    while (p < pages) {
        // The upper bits of the page number choose the word and the low five the bit: page 152 is
        // word 4, bit 24.
        if (!((dirty_ram_get_bitmap_word((int)(p >> 5)) >> (p & 31)) & 1)) {
            p++;
            continue;
        }
        // Finds the first clean page after the run. Page p is known to be dirty, so the run has at
        // least one page and the outer loop moves forward.
        u32 end = p;
        while (end < pages && ((dirty_ram_get_bitmap_word((int)(end >> 5)) >> (end & 31)) & 1)) end++;
        // With pages 152 to 154 dirty, end is 155, so the address is 0x98000 and the size 0x3000,
        // or 12288 bytes.
        const u32 addr = p * 4096, size = (end - p) * 4096;
        p = end;
        const u32 crc = crc32_compute(ram + addr, size);
        char name[16], path[300], buf[160];
        // The name comes from the contents, so two runs with identical bytes share one file name
        // while each keeps its own entry in the reply. Being hex digits and ".bin", it needs no
        // escaping.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::snprintf(path, sizeof path, "%s/%s", dir, name);
        DebugOutputFile f;
        if (debug_output_open(path, &f, nullptr)) {
            std::fwrite(ram + addr, 1, size, f.fp);
            debug_output_commit(&f, nullptr);
        }
        std::snprintf(buf, sizeof buf, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                      first ? "" : ",", addr, size, crc, name);
        t += buf;
        first = false;
        // Limits the reply's length. The test follows the append, so the text may pass the limit
        // by part of an entry; runs after that point are neither written nor listed.
        if (t.size() > 65000) break;
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void cmd_overlay_capture_dump(int id, const char *) {
    // The capture file is written first; the reply then gives the entry count as it stands after
    // the write.
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
}

void cmd_overlay_rescan(int id, const char *) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- autocompile ----------------------------------------------------------------------

void cmd_autocompile_status(int id, const char *) {
    int enabled = 0;
    u32 triggers = 0, mult = 0, futile = 0;
    u64 pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    // Fills the multiplier first and the skip count second, while the reply prints them the other
    // way round as "futile_skips" and "backoff_mult".
    overlay_autocapture_get_futility(&mult, &futile);
    char compile[4096];
    autocompile_status_json(compile, sizeof compile);
    // The compile status goes in unquoted as the value of "compile", so it has to be a complete
    // JSON value.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                          "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"compile\":%s}",
                          id, enabled, triggers, futile, mult, (unsigned long long)pressure,
                          (unsigned long long)overlay_autocapture_last_insns_delta(), compile);
}

// Starts the configured command (never changes it).
void cmd_autocompile_run(int id, const char *) {
    const CodeProviderOps *p = code_provider_active();
    // A provider may leave the request entry null, and then nothing is started. The reply still
    // says "ok":true in that case, so a caller has to read "started" to learn whether a compile
    // began.
    const int started = p->request ? p->request() : 0;
    // The name entry is optional as well; without it "backend" is an empty string.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                          p->name ? p->name() : "");
}
