// GPU, display and presentation commands: the GPU's registers, counters and
// GP0 ring, VRAM, the OpenGL renderer's coherence and present bookkeeping, the
// host's present ring, the server's own GP1 trace, and pictures of what is
// shown. Emulation thread, inside a poll.
//
// Every file goes through the output-path rule (diag/debug_files.h): written
// to a temporary and renamed into place, nothing left behind on failure, a
// refused path answered with the command's open-failure error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <SDL.h>

#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "diag/frame_history.h"
#include "frontend/frontend_diag.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/widescreen.h"

// Turns debug-server requests into JSON replies or files on disk. A handler reads its arguments
// from the request line, asks the GPU, the renderer or a ring for data, and formats the answer
// under the request's id. Ring listings collect their records in a TraceText. Picture commands
// bring the CPU copy of VRAM up to date, build tightly packed RGB rows and hand them to the shared
// file writer. Helpers that return 0 have already sent the error, so their callers must return
// without a second reply. The one piece of state kept here is the GP1 trace ring.
static constexpr int k_path_cap = 512;
// A screenshot is cut to this size, not scaled, so a larger display loses its right and bottom
// edges.
static constexpr int k_shot_max_w = 640;
static constexpr int k_shot_max_h = 512;
static constexpr int k_buffer_w = 512;
static constexpr int k_buffer_h = 240;
// Counted in pixels, not bytes: at four bytes each, the buffer in cmd_wide_full takes 16 MiB.
static constexpr int k_wide_full_pixels = 4194304;

// ---- shared ---------------------------------------------------------------------------

static void reply_error_logged(int id, const char *cmd, const std::string &why, const char *error) {
    // The detailed reason goes to stderr as well as into the reply, while error stays a fixed
    // string that a client can match on.
    std::fprintf(stderr, "[dbg] %s: %s\n", cmd, why.c_str());
    debug_reply_error_because(id, error, why);
}

// Writes a file at a command's path (refusing a path cut by its scanner):
// fill(fp) writes the contents and returns 0 when it could not encode them.
// 1 once the file is in place, else 0 after the error line, with nothing left
// behind.
template <class Fill>
static int write_output(int id, const char *cmd, const char *path, int path_len, const char *open_error,
                        const char *encode_error, Fill fill) {
    std::string err;
    DebugOutputFile f;
    // This has to come before the open. A path that filled the buffer was cut short, and opening
    // it would create a file under a name the client never asked for.
    if (path_len >= k_path_cap) {
        reply_error_logged(id, cmd, "path longer than 511 characters", open_error);
        return 0;
    }
    if (!debug_output_open(path, &f, &err)) {
        reply_error_logged(id, cmd, err, open_error);
        return 0;
    }
    // The temporary is discarded before the error is sent, so a client that sees the reply finds
    // no partial file.
    if (!fill(f.fp)) {
        debug_output_discard(&f);
        debug_reply_error(id, encode_error);
        return 0;
    }
    // The final name appears only at this step. A failure here has its own error text, which tells
    // it apart from a path that could not be opened.
    if (!debug_output_commit(&f, &err)) {
        reply_error_logged(id, cmd, err, "cannot write file");
        return 0;
    }
    return 1;
}

// rgb must hold w * h * 3 bytes with no padding between rows, the layout that display_rgb and
// xrgb_to_rgb produce.
static int write_png(int id, const char *cmd, const char *path, int path_len, const u8 *rgb, int w, int h) {
    return write_output(id, cmd, path, path_len, "cannot open file", "png encode failed",
                        [&](FILE *fp) { return png_write_rgb(fp, rgb, w, h); });
}

// The path argument, or def when absent; its full length.
static int path_arg(const char *line, char (&path)[k_path_cap], const char *def) {
    // A negative length means the argument is absent. snprintf also returns the untruncated
    // length, so the default and a given path both pass through the same length check in
    // write_output.
    const int n = json_get_str(line, "path", path);
    return n >= 0 ? n : std::snprintf(path, sizeof path, "%s", def);
}

// Returns null instead of throwing when memory runs out, so callers must test the result. The
// bytes start uninitialised, and a caller has to fill all of them before writing them out.
static std::unique_ptr<u8[]> alloc_bytes(size_t n) { return std::unique_ptr<u8[]>(new (std::nothrow) u8[n]); }

// The CPU copy of VRAM made current from the active renderer.
static void sync_cpu_vram() {
    if (gr_backend() == RENDERER_OPENGL) gl_renderer_sync_cpu();
    if (gr_backend() == RENDERER_VULKAN) vk_renderer_sync_cpu();
}

// w x h pixels from the display origin of info through the screen colour model.
static std::unique_ptr<u8[]> display_rgb(const GpuDisplayInfo &info, int w, int h) {
    // The casts widen before multiplying, so the size is not worked out in int. A null result
    // means the allocation failed, and callers report it.
    std::unique_ptr<u8[]> rgb = alloc_bytes((size_t)w * (size_t)h * 3);
    if (!rgb) return rgb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Rows follow one another without padding: in a picture 640 wide, pixel (2, 1) starts
            // at byte (640 + 2) * 3 = 1926.
            u8 *p = rgb.get() + ((size_t)y * (size_t)w + (size_t)x) * 3;
            gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
        }
    return rgb;
}

// 0x00RRGGBB words as R, G, B bytes.
static std::unique_ptr<u8[]> xrgb_to_rgb(const u32 *px, size_t n) {
    std::unique_ptr<u8[]> rgb = alloc_bytes(n * 3);
    if (!rgb) return rgb;
    for (size_t i = 0; i < n; i++) {
        rgb[i * 3] = (u8)(px[i] >> 16);
        rgb[i * 3 + 1] = (u8)(px[i] >> 8);
        rgb[i * 3 + 2] = (u8)px[i];
    }
    return rgb;
}

static void reply_picture(int id, const char *path, int w, int h) {
    char escaped[JSON_ESCAPE_CAP];
    // A path may contain quotes or backslashes, which would break the JSON string if sent raw.
    json_escape_string(path, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped, w, h);
}

// ---- GPU state and counters -----------------------------------------------------------

void cmd_gpu_state(int id, const char *) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    GpuDrawArea a;
    gpu_get_draw_area(&a);
    u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    WsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    const u32 stat = gpu_read_gpustat();
    // Values are matched to the format by position alone, so a new field needs its specifier and
    // its argument at the same place. The unsigned long long casts make the 64-bit counters agree
    // with %llu whatever type u64 is.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"depth\":%d,"
        "\"depth24\":%d,\"disabled\":%d,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,"
        "\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%d,%d,%d,%d],"
        "\"draw_offset\":[%d,%d],\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,"
        "\"present_native_43\":%d,\"x_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,"
        "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,"
        "\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u}}",
        id, d.x, d.y, d.width, d.height, d.is_24bit ? 24 : 15, d.is_24bit ? 1 : 0, d.disabled ? 1 : 0, stat,
        (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop, (unsigned long long)fill,
        (unsigned long long)draw, (unsigned long long)env, (unsigned long long)copy, a.left, a.top, a.right,
        a.bottom, a.offset_x, a.offset_y, ws.stretch_active ? 1 : 0, ws.stretch_engaged ? 1 : 0,
        ws.scene ? 1 : 0, ws.native_43 ? 1 : 0, ws.x_margin, ws.xnum, ws.xden, ws.mode, ws.nw_extra,
        (unsigned long long)ws.frame, ws.last_tag_stamp, ws.last_3d_stamp, ws.gte_prev_verts,
        ws.sust_world3d_stamp, ws.ovh_prev, ws.sust_ovh_stamp);
}

void cmd_gpu_opcodes(int id, const char *) {
    TraceText t;
    if (!trace_text_begin(&t, 4096, 4096)) return debug_reply_error(id, "alloc failed");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    for (int op = 0; op < 256; op++) {
        const u32 n = gpu_get_opcode_count((u8)op);
        // Opcodes with a zero count are left out of the object. No comma is written here, because
        // separators are left to trace_text_record.
        if (n) trace_text_record(&t, "\"0x%02X\":%u", op, n);
    }
    trace_text_raw(&t, "}}");
    trace_text_send(&t);
}

void cmd_gpu_ring_stats(int id, const char *) {
    u32 oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"max_words\":%d,\"oldest_frame\":%u,"
        "\"newest_frame\":%u}",
        id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
        newest);
}

// One GP0 ring record as its JSON object.
static std::string gp0_entry_json(const Gp0RingEntry &e) {
    char buf[1024];
    int n = std::snprintf(buf, sizeof buf,
                          "{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                          e.seq, e.opcode, e.word_count, e.source_addr, e.last_store_pc, e.function, e.ra);
    // A command can be longer than the ring stores. "n" reports the full word_count, while "w"
    // stops at the stored limit, so a client must compare the two to notice a cut command.
    const int words = std::min<int>(e.word_count, gpu_gp0_ring_max_words());
    for (int i = 0; i < words; i++) n += std::snprintf(buf + n, sizeof buf - (size_t)n, "%s\"0x%08X\"", i ? "," : "", e.words[i]);
    n += std::snprintf(buf + n, sizeof buf - (size_t)n, "]");
    // Only this opcode's records get the stack pointer and the stacked return addresses, so
    // clients must treat "csp" and "bld" as optional.
    if (e.opcode == 0x80) {
        n += std::snprintf(buf + n, sizeof buf - (size_t)n, ",\"csp\":\"0x%08X\",\"bld\":[", e.sp);
        // Counts the entries printed, not the index. Zero entries are skipped, so if the first
        // slot is zero the next address must still appear without a leading comma.
        int listed = 0;
        for (u32 ra : e.stack_ra)
            if (ra) n += std::snprintf(buf + n, sizeof buf - (size_t)n, "%s\"0x%08X\"", listed++ ? "," : "", ra);
        n += std::snprintf(buf + n, sizeof buf - (size_t)n, "]");
    }
    std::snprintf(buf + n, sizeof buf - (size_t)n, "}");
    return buf;
}

void cmd_gpu_frame_dump(int id, const char *line) {
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    int count = json_get_int(line, "count", 8192);
    // The clamp bounds both allocations below. The default of 8192 asks for 3,276,800 bytes of
    // text, and the maximum of 65536 for 26,214,400.
    count = std::clamp(count, 1, 65536);
    std::unique_ptr<Gp0RingEntry[]> recs(new (std::nothrow) Gp0RingEntry[(size_t)count]);
    TraceText t;
    if (!recs || !trace_text_begin(&t, (u64)count * 400, (u64)count * 400 + 256))
        return debug_reply_error(id, "alloc failed");
    const int found = gpu_gp0_ring_dump_frame((u32)frame, recs.get(), count);
    // Only the records are gathered in t. The envelope is added at the end because "count"
    // precedes the entries and is known only after the loop: it is the number listed, which is
    // below found if a record is refused.
    for (int i = 0; i < found; i++)
        if (!trace_text_record(&t, "%s", gp0_entry_json(recs[i]).c_str())) break;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%d,\"entries\":[%s]}", id,
                          frame, t.listed, gpu_gp0_ring_max_words(), t.s.c_str());
}

// ---- the GP1 trace --------------------------------------------------------------------

static constexpr u32 k_gp1_trace_size = 524288;
// Filled by debug_trace_gp1_append and read by cmd_gp1_dump. Its seq counter numbers the records.
static LazyRing<Gp1TraceRecord, k_gp1_trace_size> s_gp1_trace;

void debug_trace_gp1_append(const Gp1TraceRecord &r) {
    // A null slot means there is nowhere to store the record, and it is dropped without an error
    // so that tracing does not stop emulation.
    Gp1TraceRecord *slot = s_gp1_trace.append();
    if (!slot) return;
    *slot = r;
    // Must follow the copy, which would otherwise leave the caller's seq in the slot. append has
    // already advanced the counter, so this record's number is one less.
    slot->seq = s_gp1_trace.seq - 1;
}

void debug_trace_gp1_release() { s_gp1_trace.release(); }

void cmd_gp1_dump(int id, const char *line) {
    if (!debug_traces().started) return debug_reply_error(id, "gp1 trace not initialized");
    const int frame_lo = json_get_int(line, "frame_lo", 0);
    const int frame_hi = json_get_int(line, "frame_hi", 2147483647);
    // At most the whole ring can be asked for, which at 512 bytes a record is 268,435,456 bytes of
    // text. Smaller counts keep the reply manageable.
    const int count = std::clamp(json_get_int(line, "count", 4096), 1, (int)k_gp1_trace_size);
    const int newest = json_get_int(line, "newest", 0);
    TraceText t;
    if (!trace_text_begin(&t, (u64)count * 512, (u64)count * 512 + 256)) return debug_reply_error(id, "oom");
    // Both sides are compared as 64-bit signed values. Against an unsigned frame, a frame_lo of -1
    // would become 4294967295 and shut out nearly every record. Both bounds are inclusive.
    auto pass = [&](const Gp1TraceRecord &r) { return (i64)r.frame >= frame_lo && (i64)r.frame <= frame_hi; };
    auto write = [](TraceText *out, const Gp1TraceRecord &r) {
        return trace_text_record(out,
                                 "{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                                 "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
                                 "\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"frame\":%u}",
                                 (unsigned long long)r.seq, r.value, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0, r.a1,
                                 r.sr, r.epc, r.frame);
    };
    trace_ring_dump(id, &t, s_gp1_trace, count, newest, pass, write);
}

// ---- VRAM -----------------------------------------------------------------------------

struct PeekRect {
    int x, y, w, h;
};
// The rectangle of a peek: x and y within 65,536 of VRAM (a rectangle partly or
// wholly outside reads zeros there), w and h clamped to 1 to 128. 0 after the
// error line for a corner out of range.
static constexpr i64 k_peek_reach = 1 << 16;
// A corner out of range is an error, but a size out of range is quietly adjusted: w = 500 becomes
// 128 and h = 0 becomes 1. Callers size their buffers as 128 * 128 on the strength of this, and
// the reply gives the size really used.
static int peek_rect(int id, const char *line, PeekRect *r) {
    i64 x = 0, y = 0;
    if (!debug_arg_int(id, line, "x", 0, -k_peek_reach, k_peek_reach, &x) ||
        !debug_arg_int(id, line, "y", 0, -k_peek_reach, k_peek_reach, &y))
        return 0;
    *r = {(int)x, (int)y, std::clamp(json_get_int(line, "w", 8), 1, 128), std::clamp(json_get_int(line, "h", 1), 1, 128)};
    return 1;
}

static std::string hex_words(const u16 *words, size_t n) {
    std::string s(n * 4, '0');
    // Each call writes four digits and a terminator. The next word overwrites that terminator, and
    // the last one lands on the string's own closing null. With n = 2 the second call covers
    // positions 4 to 8 of an 8-character string.
    for (size_t i = 0; i < n; i++) std::snprintf(&s[i * 4], 5, "%04x", words[i]);
    return s;
}

void cmd_vram_peek(int id, const char *line) {
    PeekRect r;
    if (!peek_rect(id, line, &r)) return;
    u16 words[128 * 128];
    for (int j = 0; j < r.h; j++)
        for (int i = 0; i < r.w; i++) {
            const int x = r.x + i, y = r.y + j;
            // The bounds are tested before the read, for each pixel, so a rectangle that straddles
            // an edge still returns its real pixels beside the zeros.
            const bool in = x >= 0 && x < GPU_VRAM_WIDTH && y >= 0 && y < GPU_VRAM_HEIGHT;
            // Rows are packed at r.w, not at the array's 128, so the first w * h words are exactly
            // what hex_words prints.
            words[j * r.w + i] = in ? gpu_vram_peek(x, y) : 0;
        }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, r.x, r.y,
                          r.w, r.h, hex_words(words, (size_t)(r.w * r.h)).c_str());
}

void cmd_gl_fbo_peek(int id, const char *line) {
    PeekRect r;
    if (!peek_rect(id, line, &r)) return;
    u16 words[128 * 128];
    // Here a rectangle that does not fit is an error, unlike in cmd_vram_peek, which fills the
    // outside with zeros.
    if (!gl_renderer_fbo_peek(r.x, r.y, r.w, r.h, words))
        return debug_reply_error(id, "GL pipeline inactive or rect out of range");
    int dirty = 0;
    GlUploadDiag up{};
    GlPackDiag pack{};
    // Read after the peek, so the dirty flag and the pending and pack rectangles describe the
    // state once the pixels have been fetched.
    gl_renderer_diag(&dirty, &up, &pack);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
        "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
        id, r.x, r.y, r.w, r.h, dirty, up.count, up.x1, up.y1, up.x2, up.y2, pack.valid, pack.x1, pack.y1, pack.x2,
        pack.y2, hex_words(words, (size_t)(r.w * r.h)).c_str());
}

void cmd_gl_vram_diff(int id, const char *) {
    u32 mismatches = 0;
    i32 box[4] = {0, 0, 0, 0};
    i32 pos[8][2] = {};
    u32 values[8] = {};
    const int got = gl_renderer_vram_diff(&mismatches, box, pos, values);
    if (got <= 0) return debug_reply_error(id, "GL pipeline inactive");
    int dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    std::string samples;
    // The return value is one more than the number of samples, which lets 0 or less mean an
    // inactive pipeline. A result of 1 is a valid comparison with no samples, and 9 gives eight.
    for (int i = 0; i < got - 1 && i < 8; i++) {
        char one[96];
        // Each value packs two pixels: the low half is the framebuffer's, the high half the CPU's,
        // as the reply key says. 0x7FFF001F prints as "0x001F","0x7FFF".
        std::snprintf(one, sizeof one, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", pos[i][0], pos[i][1],
                      values[i] & 0xFFFF, values[i] >> 16);
        samples += one;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
        id, mismatches, box[0], box[1], box[2], box[3], dirty, samples.c_str());
}

// ---- coherence and present rings ------------------------------------------------------

// The newest n sequence numbers of a ring that has seen total (64-bit).
static u64 tail_start(u64 total, int n) { return total > (u64)n ? total - (u64)n : 0; }

void cmd_gl_coh_ring(int id, const char *line) {
    // Indexed by the event's kind, so the order must follow the renderer's numbering. A kind
    // beyond the table prints as "?".
    static const char *const k_kinds[] = {"?",    "flush",   "fill",  "copy_src", "copy", "draw",
                                          "pack", "ensure", "present", "upload",   "peek", "diff"};
    const int n = std::clamp(json_get_int(line, "n", 200), 1, 8192);
    const int frame_min = json_get_int(line, "frame_min", -1);
    const u64 total = gl_renderer_coh_total();
    // Allows 64 bytes an event plus one spare share. With n = 200 the two sizes passed on are
    // 12,736 and 12,864.
    const u64 buffer = ((u64)n + 1) * 64;
    TraceText t;
    if (!trace_text_begin(&t, buffer - 128, buffer)) return debug_reply_error(id, "alloc failed");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    for (u64 q = tail_start(total, n); q < total; q++) {
        GlCoherenceEvent e;
        // An event that cannot be fetched is skipped, not fatal, so sequence numbers in the reply
        // may have gaps.
        if (!gl_renderer_coh_get(q, &e)) continue;
        // The sign test guards the cast, since -1 would become the largest u32 and hide almost
        // everything. The filter works within the newest n events and does not look further back,
        // so fewer than n may come out.
        if (frame_min >= 0 && e.frame < (u32)frame_min) continue;
        const char *kind = e.kind < std::size(k_kinds) ? k_kinds[e.kind] : "?";
        if (!trace_text_record(&t, "[%llu,%u,\"%s\",%d,%d,%d,%d]", (unsigned long long)q, e.frame, kind, e.x1, e.y1,
                               e.x2, e.y2))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_gl_present_ring(int id, const char *line) {
    static const char *const k_paths[] = {"vram", "wide", "cpu", "blank", "interp"};
    const int n = std::clamp(json_get_int(line, "n", 300), 1, 4096);
    const u64 total = gl_renderer_pres_total();
    TraceText t;
    if (!trace_text_begin(&t, (u64)n * 112 - 64, (u64)n * 112 + 96)) return debug_reply_error(id, "alloc failed");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                   (unsigned long long)total, (u32)SDL_GetTicks());
    for (u64 q = tail_start(total, n); q < total; q++) {
        GlPresentEvent e;
        if (!gl_renderer_pres_get(q, &e)) continue;
        const char *path = e.kind < std::size(k_paths) ? k_paths[e.kind] : "?";
        // Events are bare arrays to keep them short, so a client knows a value only by its place:
        // sequence, frame, path, time, source rectangle, viewport, back colour, GL error, then the
        // framebuffer colour with its valid flag. Reordering them would break readers.
        if (!trace_text_record(&t, "[%llu,%d,\"%s\",%d,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%d,[%u,%u,%u,%u]]",
                               (unsigned long long)q, e.frame, path, e.time_ms, e.src_x, e.src_y, e.src_w, e.src_h,
                               e.vp_x, e.vp_y, e.vp_w, e.vp_h, e.back_rgb[0], e.back_rgb[1], e.back_rgb[2],
                               e.gl_error, e.fb_rgb[0], e.fb_rgb[1], e.fb_rgb[2], e.fb_valid))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_present_ring(int id, const char *line) {
    // These kinds are numbered differently from those of cmd_gl_present_ring: 0 is "blank" here
    // and "vram" there. The two tables cannot be merged.
    static const char *const k_paths[] = {"blank", "native43", "wide", "canonical"};
    const int n = std::clamp(json_get_int(line, "n", 300), 1, 4096);
    const u64 total = present_ring_total();
    TraceText t;
    if (!trace_text_begin(&t, (u64)n * 112 - 32, (u64)n * 112 + 96)) return debug_reply_error(id, "alloc failed");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    for (u64 q = tail_start(total, n); q < total; q++) {
        PresentRingRecord r;
        if (!present_ring_get(q, &r)) continue;
        const char *path = r.kind < std::size(k_paths) ? k_paths[r.kind] : "?";
        // Thirteen values identified by position alone, as in the GL present ring. tag_age is the
        // one printed as signed.
        if (!trace_text_record(&t, "[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u]", (unsigned long long)q, r.frame,
                               path, r.presented_width, r.width, r.height, r.scene_3d, r.native_43, r.fallback,
                               r.tag_age, r.native_wide_extra, r.gte_vertices, r.overhead))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// ---- OpenGL settings and timings ------------------------------------------------------

void cmd_frame_perf(int id, const char *) {
    // The renderer gathers no per-frame timings: its aggregate never holds a
    // sample, so the command always answers that none exist.
    GlPerfAggregate all{};
    gl_renderer_perf_aggregate(&all);
    debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void cmd_gl_interp(int id, const char *) {
    int enabled = 0, suspended = 0, history = 0;
    u64 host_bits = 0, target_bits = 0, swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_bits, &target_bits, &swaps);
    double host_hz = 0, target_hz = 0;
    // The rates arrive as the raw bits of doubles, so they are copied, not converted. 60.0 travels
    // as 0x404E000000000000, and a numeric cast would turn that into about 4.6e18.
    std::memcpy(&host_hz, &host_bits, sizeof host_hz);
    std::memcpy(&target_hz, &target_bits, sizeof target_hz);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
        "\"swaps\":%llu}",
        id, enabled, suspended, history, host_hz, target_hz, (unsigned long long)swaps);
}

void cmd_gl_wide_fast(int id, const char *line) {
    const int on = json_get_int(line, "on", -1);
    // An absent or negative "on" only queries. Zero turns the setting off and any positive value
    // turns it on. The reply reads the setting back, so it shows what is in force and not what was
    // asked.
    if (on >= 0) gl_renderer_set_wide_fast(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void cmd_gl_ws_ablate(int id, const char *line) {
    const int mode = json_get_int(line, "mode", -1);
    // Works like cmd_gl_wide_fast, except that the mode number is passed on unchanged.
    if (mode >= 0) gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

// Adapts vk_perf_json to the provider signature. user must point to an int, which cmd_vk_perf
// supplies from its own stack, so it is valid only while that command is running.
static int vk_perf_provider(char *buf, int size, void *user) {
    return vk_perf_json(buf, size, *static_cast<const int *>(user));
}

void cmd_vk_perf(int id, const char *line) {
    int count = json_get_int(line, "count", 60);
    debug_reply_json_value(id, "vk_perf", 49152, vk_perf_provider, &count);
}

// ---- pictures -------------------------------------------------------------------------

void cmd_screenshot(int id, const char *line) {
    char path[k_path_cap];
    const int path_len = path_arg(line, path, "psx_screenshot.png");
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Checked before the sync and the allocation, so a blank display costs nothing and the sizes
    // below are positive.
    if (info.disabled || info.width <= 0 || info.height <= 0) return debug_reply_error(id, "display disabled");
    sync_cpu_vram();
    const int w = std::min(info.width, k_shot_max_w);
    const int h = std::min(info.height, k_shot_max_h);
    const std::unique_ptr<u8[]> rgb = display_rgb(info, w, h);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    // write_png has already answered on failure, so the success reply depends on its result.
    if (write_png(id, "screenshot", path, path_len, rgb.get(), w, h)) reply_picture(id, path, w, h);
}

void cmd_dump_buffer(int id, const char *line) {
    char path[k_path_cap];
    const int path_len = path_arg(line, path, "psx_buffer.png");
    i64 y = 0;
    if (!debug_arg_int(id, line, "y", 0, 0, GPU_VRAM_HEIGHT - 1, &y)) return;
    sync_cpu_vram();
    // Zeroed so that the dump starts at column 0 in 15-bit colour whatever the display is set to.
    // Only the row comes from the request, and a disabled display does not stop the command.
    GpuDisplayInfo area{};
    area.y = (int)y;
    const std::unique_ptr<u8[]> rgb = display_rgb(area, k_buffer_w, k_buffer_h);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    if (!write_png(id, "dump_buffer", path, path_len, rgb.get(), k_buffer_w, k_buffer_h)) return;
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string(path, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped, (int)y);
}

void cmd_wide_full(int id, const char *line) {
    char path[k_path_cap];
    const int path_len = path_arg(line, path, "psx_wide_full.png");
    const int base_x = json_get_int(line, "base_x", 0);
    sync_cpu_vram();
    std::unique_ptr<u32[]> px(new (std::nothrow) u32[k_wide_full_pixels]);
    if (!px) return debug_reply_error(id, "alloc failed");
    int w = 0, h = 0;
    // The reported size is checked again before the conversion reads px. The product is taken in
    // 64 bits because two large ints could overflow and slip under the limit.
    if (gr_wide_dump_full(px.get(), k_wide_full_pixels, &w, &h, (u32)base_x) <= 0 || w <= 0 || h <= 0 ||
        (i64)w * h > k_wide_full_pixels)
        return debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    const std::unique_ptr<u8[]> rgb = xrgb_to_rgb(px.get(), (size_t)w * (size_t)h);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    if (write_png(id, "wide_full", path, path_len, rgb.get(), w, h)) reply_picture(id, path, w, h);
}

void cmd_wide_shot(int id, const char *line) {
    char path[k_path_cap];
    const int path_len = path_arg(line, path, "psx_wide.png");
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return debug_reply_error(id, "display disabled");
    if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
    const int extra = ws_nw_extra();
    if (extra <= 0) return debug_reply_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
    sync_cpu_vram();
    // A scale below 1 is raised to 1 so the picture cannot have zero size. With scale 2, a 320 x
    // 240 display and extra 106, the result is 2 * 426 = 852 by 480.
    const int s = std::max(1, gr_scale());
    const int w = s * (info.width + extra), h = s * info.height;
    std::unique_ptr<u32[]> px(new (std::nothrow) u32[(size_t)w * (size_t)h]);
    if (!px) return debug_reply_error(id, "alloc failed");
    // The second argument is the row pitch in bytes, hence w * 4 for 32-bit pixels. The x, y and
    // height stay in unscaled display units, while px is sized for the scaled picture.
    if (gr_render_wide_display(px.get(), w * 4, (u32)info.x, info.y, info.height) <= 0)
        return debug_reply_error(id, "no wide surface for displayed buffer");
    const std::unique_ptr<u8[]> rgb = xrgb_to_rgb(px.get(), (size_t)w * (size_t)h);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    if (write_png(id, "wide_shot", path, path_len, rgb.get(), w, h)) reply_picture(id, path, w, h);
}

// ---- the display ring -----------------------------------------------------------------

// The frame and path arguments and the ring's entry for the frame; 0 after the
// error line.
static int display_ring_entry(int id, const char *line, char (&path)[k_path_cap], int *path_len,
                              const DisplayRingSlot **out) {
    const int frame = json_get_int(line, "frame", -1);
    // The comma expression sends the error and then yields 0, because debug_reply_error has no
    // value to return.
    if (frame < 0) return debug_reply_error(id, "missing frame"), 0;
    *path_len = json_get_str(line, "path", path);
    // There is no default file name here, unlike in the screenshot commands. An overlong path
    // passes this test and is refused later by write_output.
    if (*path_len < 0) return debug_reply_error(id, "missing path"), 0;
    if (!display_ring_started()) return debug_reply_error(id, "display ring not started"), 0;
    *out = display_ring_frame((u32)frame);
    if (!*out) return debug_reply_error(id, "frame not in display ring"), 0;
    return 1;
}

void cmd_display_ring_get(int id, const char *line) {
    char path[k_path_cap];
    int path_len = 0;
    const DisplayRingSlot *slot = nullptr;
    if (!display_ring_entry(id, line, path, &path_len, &slot)) return;
    const DisplayRingSlot &f = *slot;
    // The loop below takes one 16-bit word for each pixel, which does not hold for 24-bit scanout,
    // so such frames are refused before any file is made.
    if (f.is_24bit) return debug_reply_error(id, "frame is 24bpp scanout (unsupported)");
    const size_t n = (size_t)f.width * (size_t)f.height;
    const std::unique_ptr<u8[]> rgb = alloc_bytes(n * 3);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    for (size_t i = 0; i < n; i++) {
        const u16 v = f.pixels[i];
        // Red sits in the low five bits, then green, then blue. Shifting left by 3 leaves the low
        // bits zero, so full intensity is 248, not 255: 0x001F gives (248, 0, 0) and 0x7FFF gives
        // (248, 248, 248).
        rgb[i * 3] = (u8)((v & 31) << 3);
        rgb[i * 3 + 1] = (u8)(((v >> 5) & 31) << 3);
        rgb[i * 3 + 2] = (u8)(((v >> 10) & 31) << 3);
    }
    if (!write_png(id, "display_ring_get", path, path_len, rgb.get(), f.width, f.height)) return;
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string(path, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                          f.frame, escaped, f.width, f.height);
}

void cmd_display_ring_aux(int id, const char *line) {
    char path[k_path_cap];
    int path_len = 0;
    const DisplayRingSlot *slot = nullptr;
    if (!display_ring_entry(id, line, path, &path_len, &slot)) return;
    const DisplayRingSlot &f = *slot;
    const size_t words = (size_t)GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT;
    // Writes the slot's VRAM copy as bare words with no header, so word i sits at byte 2 * i.
    // Splitting each word by hand fixes the order as low byte first on any host: 0x1234 is stored
    // as 34 12.
    const auto fill = [&](FILE *fp) {
        u8 le[2];
        for (size_t i = 0; i < words; i++) {
            le[0] = (u8)f.vram[i];
            le[1] = (u8)(f.vram[i] >> 8);
            std::fwrite(le, 1, 2, fp);
        }
        return 1;
    };
    if (!write_output(id, "display_ring_aux", path, path_len, "cannot open file", "cannot write file", fill)) return;
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string(path, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":\"%s\",\"vram_words\":%zu}", id, f.frame,
                          escaped, words);
}

void cmd_display_ring_stats(int id, const char *) {
    u32 oldest = 0, newest = 0;
    const int valid = display_ring_stats(&oldest, &newest);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
        (int)DISPLAY_RING_SIZE, valid, oldest, newest);
}

// ---- shaded-quad capture --------------------------------------------------------------

void cmd_capture_quads(int id, const char *) {
    // Only arms the capture. The quads are fetched later with cmd_get_quads, once the GPU has
    // drawn some.
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_get_quads(int id, const char *) {
    GpuShadedQuadCapture *q = nullptr;
    const int n = gpu_get_shaded_quad_capture(&q);
    TraceText t;
    if (!trace_text_begin(&t, 8192, 8192)) return debug_reply_error(id, "alloc failed");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    // The test of q covers a capture that supplies no array: the list is then empty while "count"
    // still reports n.
    for (int i = 0; i < n && q; i++)
        trace_text_record(&t,
                          "{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                          q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3], q[i].y[3],
                          q[i].color[0] & 0xFFFFFF, q[i].color[1] & 0xFFFFFF, q[i].color[2] & 0xFFFFFF,
                          q[i].color[3] & 0xFFFFFF);
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}
