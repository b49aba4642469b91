// Server, profile and configuration commands: where the game is (frame,
// dispatch misses), what the emulation thread spends its time on (phase
// sampler), how deep the host stack goes (stack and call-entry profiles, the
// crossing probe), whether the machine looks frozen (one snapshot of counters
// from every module), and what the option and translation layers hold.
// Emulation thread, inside a poll; state is read without locks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/game_options.h"
#include "config/text_xlate.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "devices/sio.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"
#include "diag/latency_ring.h"
#include "diag/phase_sampler.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/interp_exec.h"
#include "exec/precise_slice.h"
#include "frontend/stack_profile.h"

// Each command here takes a request id and the request's JSON line, reads its arguments with a
// default for a missing one, collects figures from other modules and answers in the same call.
// Replies with fixed fields go out through one format call, lists are built in a bounded local
// buffer, and text made by another module is fetched through a callback that fills a buffer. Most
// commands only read; the exceptions set the capture freeze frame or arm the crossing probe. This
// pointer is the one piece of replaceable state: the translation command calls whatever it holds,
// and the test hook swaps it.
static DebugXlateProvider s_xlate_provider = text_xlate_debug_json;

// ---- where the game is ----------------------------------------------------------------

void cmd_ping(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
                          (int)crash_trace_unknown_unique_count());
}

void cmd_frame(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void cmd_capture_freeze(int id, const char *line) {
    // A request without "frame", or with a negative one, changes nothing and only reports. Frame 0
    // is accepted and reads back as not frozen, because the frozen test needs a freeze frame of at
    // least 1.
    const int frame = json_get_int(line, "frame", -1);
    if (frame >= 0) g_capture_freeze_frame = (u32)frame;
    // The 64-bit frame counter is cut to 32 bits so both sides of the comparison have the same
    // width. With a freeze frame of 100 the reply says frozen 0 at frame 99 and 1 from frame 100
    // on.
    const u32 cur = (u32)s_frame_count, ff = g_capture_freeze_frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, ff, cur,
                          ff >= 1 && ff <= cur ? 1 : 0);
}

// ---- the phase sampler ----------------------------------------------------------------

static double share(u32 part, u32 whole) { return whole ? (double)part / (double)whole : 0.0; }

// Adds up the one-second buckets of the last "window" seconds and reports each class as a count
// and as a share of the samples. With no samples at all, share() yields 0 instead of dividing by
// zero.
void cmd_phase_profile(int id, const char *line) {
    const int window = std::clamp(json_get_int(line, "window", 10), 1, 62);
    const u64 now = phase_sampler_now_seconds();
    u32 samples = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Counting starts at 1 because the current second is still filling and would pull the shares
    // about. The test against now keeps the subtraction from wrapping soon after start: at second
    // 3 a window of 10 reads seconds 2, 1 and 0 and stops.
    for (int k = 1; k <= window && (u64)k <= now; k++) {
        const u64 second = now - (u64)k;
        PhaseBucket b;
        // The mask picks the slot by the low bits of the second, which equals a modulo only while
        // PHASE_BUCKETS is a power of two.
        phase_sampler_bucket((int)(second & (PHASE_BUCKETS - 1)), &b);
        // Slots are reused, so the stamp tells whether this one really holds the wanted second. A
        // mismatch is skipped, which lowers the sample count but leaves the reported window_s as
        // requested.
        if (b.second != second) continue;
        samples += b.total;
        interp += b.interp;
        native += b.native;
        stat += b.stat;
        gpu += b.gpu;
        // Exception samples are summed apart and stay out of "known", so exc_share can overlap the
        // other shares and does not belong in their sum.
        exc += b.exc;
    }
    // Buckets are read while the sampler writes them: keep "other" from wrapping.
    const u32 known = interp + native + stat + gpu;
    // With 100 samples and 90 known, other is 10. If a concurrent write makes known 101, the
    // result is 0 and not 4294967295.
    const u32 other = samples > known ? samples - known : 0;
    u64 samples_total = 0, interp_total = 0;
    // These two totals do not depend on the window, so a client can compare the recent shares with
    // the longer run.
    phase_sampler_totals(&samples_total, &interp_total);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
        "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, samples, interp, share(interp, samples), native, share(native, samples), stat,
        share(stat, samples), gpu, share(gpu, samples), other, share(other, samples), exc, share(exc, samples),
        (unsigned long long)samples_total, (unsigned long long)interp_total);
}

// Lists the addresses with the most samples in one of two sets. The bound of 64 on "top" matches
// the entries array, so the two have to change together.
void cmd_phase_hot(int id, const char *line) {
    const int top = std::clamp(json_get_int(line, "top", 20), 1, 64);
    char set[16];
    // Only the first letter counts: any value starting with s selects the static set, anything
    // else or no value the native one. The length test comes first because a missing key may leave
    // the array unset.
    const int is_static = json_get_str(line, "set", set) >= 0 && set[0] == 's';
    PhaseHotEntry entries[64];
    u64 total = 0, drops = 0;
    const int n = phase_sampler_hot_top(is_static ? PHASE_HOT_STATIC : PHASE_HOT_NATIVE, top, entries, &total, &drops);
    char buf[4096];
    JsonOut o;
    json_init(&o, buf, sizeof buf);
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
              id, is_static ? "static" : "native", (unsigned long long)total, (unsigned long long)drops);
    // An entry takes at most about 68 bytes, so one begun at length 3999 still leaves room for the
    // closing brackets in 4096. Sixty-four entries of that size would need 4352 bytes, so with
    // very large counts the list ends early and the reply stays valid JSON.
    for (int i = 0; i < n && o.len < 4000; i++)
        json_rawf(&o, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", entries[i].addr,
                  (unsigned long long)entries[i].samples, total ? (double)entries[i].samples / (double)total : 0.0);
    json_rawf(&o, "]}");
    debug_server_send_bytes(buf, o.len);
}

// ---- providers of JSON values ---------------------------------------------------------

void cmd_latency(int id, const char *line) {
    // The window applies to the summary and count to the frame list, so count has no effect unless
    // raw is set.
    const int window = json_get_int(line, "window", 240);
    const int raw = json_get_int(line, "raw", 0);
    const int count = json_get_int(line, "count", 120);
    struct Args {
        int window, count;
    } args{window, count};
    // The callback captures nothing and gets its window through the user pointer. That pointer
    // refers to a local, so it must not be kept after the call.
    if (!raw) {
        debug_reply_json_value(
            id, "summary", 2048,
            [](char *b, int n, void *u) { return latency_ring_summary_json(b, n, static_cast<Args *>(u)->window); },
            &args);
        return;
    }
    // Static buffers keep 18 KB off the emulation thread's stack. They are shared by all calls, so
    // this handler must not be entered twice at once.
    static char s_summary[2048];
    static char s_frames[16384];
    int sl = latency_ring_summary_json(s_summary, sizeof s_summary, window);
    int fl = latency_ring_dump_json(s_frames, sizeof s_frames, count);
    // A provider that yields nothing is replaced by the word null, so the reply still parses. The
    // lengths are passed along because %.*s prints exactly that many bytes at most.
    if (sl <= 0) sl = std::snprintf(s_summary, sizeof s_summary, "null");
    if (fl <= 0) fl = std::snprintf(s_frames, sizeof s_frames, "null");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%.*s,\"frames\":%.*s}", id, sl, s_summary, fl, s_frames);
}

void cmd_stack_profile(int id, const char *) {
    // The lambda only fits the provider to the callback's signature; there is no argument to hand
    // over, hence the null user pointer.
    debug_reply_json_value(id, "sp", 24576, [](char *b, int n, void *) { return stack_profile_json(b, n); }, nullptr);
}

void cmd_ce_profile(int id, const char *) {
    debug_reply_json_value(id, "ce", 49152, [](char *b, int n, void *) { return ce_profile_json(b, n); }, nullptr);
}

void cmd_xprobe(int id, const char *) {
    debug_reply_json_value(
        id, "xprobe", 56000, [](char *b, int n, void *) { return dirty_ram_xprobe_json(b, (size_t)n); }, nullptr);
}

void cmd_xprobe_arm(int id, const char *line) {
    // An omitted argument goes to the probe as 0, so a client has to send all three values each
    // time it arms. The reply echoes what was asked, not what the probe made of it.
    const int frame_trip = json_get_int(line, "frame_trip", 0);
    const int stk_kb = json_get_int(line, "stk_kb", 0);
    const int warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void cmd_game_options(int id, const char *) {
    debug_reply_json_value(
        id, "go", 3072, [](char *b, int n, void *) { return game_options_debug_json(b, (size_t)n); }, nullptr);
}

void cmd_xlate(int id, const char *line) {
    char sub[32];
    // Without "sub" the provider is asked for "stats". The name lives in this local array and
    // reaches the provider through the user pointer, so it is valid only during the call.
    if (json_get_str(line, "sub", sub) < 0) std::snprintf(sub, sizeof sub, "stats");
    debug_reply_json_value(
        id, "xlate", 1 << 20, [](char *b, int n, void *u) { return s_xlate_provider(static_cast<char *>(u), b, n); },
        sub);
}

void debug_cmd_set_xlate_provider_for_tests(DebugXlateProvider fn) {
    // Passing null restores the built-in provider, so the pointer is never null and cmd_xlate can
    // call it without a test.
    s_xlate_provider = fn ? fn : text_xlate_debug_json;
}

// The handler is empty: the client sees the connection close without data.
void cmd_synth_recurse(int, const char *) {}

// ---- the freeze check -----------------------------------------------------------------

void freeze_check_histogram(const u32 *funcs, u32 n, FreezeHist *out) {
    *out = FreezeHist{};
    // Builds an approximate top list in one pass with at most 16 slots. When n is 0 the loop does
    // not run, so funcs may be null and the result stays in its initial state.
    for (u32 i = 0; i < n; i++) {
        const u32 f = funcs[i];
        // A total of 0 marks the first entry, which sets both ends of the range. Without that test
        // the minimum would stay at its initial zero.
        if (out->total == 0 || f < out->func_min) out->func_min = f;
        if (out->total == 0 || f > out->func_max) out->func_max = f;
        out->total++;
        // One scan finds both the slot already holding f and the slot with the lowest count; on
        // equal counts the earlier slot wins.
        int held = -1, smallest = -1;
        for (int k = 0; k < out->n; k++) {
            if (out->pairs[k].func == f) held = k;
            if (smallest < 0 || out->pairs[k].count < out->pairs[smallest].count) smallest = k;
        }
        if (held >= 0) {
            out->pairs[held].count++;
        } else if (out->n < 16) {
            // While fewer than 16 functions are held, a new one takes the next free slot with a
            // count of 1.
            out->pairs[out->n++] = FreezeHistPair{f, 1};
        } else if (out->pairs[smallest].count <= 1) {
            // A full table gives up a slot only if that slot was counted once. If all 16 stand at
            // 2 or more, a seventeenth function is not listed, though it still counts in total and
            // in the range. An evicted function that returns starts again at 1, so the listed
            // counts can add up to less than total.
            out->pairs[smallest] = FreezeHistPair{f, 1};
        }
    }
    // Stable: by count, highest first, ties in the order held.
    for (int i = 1; i < out->n; i++) {
        const FreezeHistPair p = out->pairs[i];
        int j = i;
        // Insertion sort; the strict comparison stops at an equal count, which keeps ties in
        // place. Counts A1, B3, C3 become B3, C3, A1.
        for (; j > 0 && out->pairs[j - 1].count < p.count; j--) out->pairs[j] = out->pairs[j - 1];
        out->pairs[j] = p;
    }
}

void cmd_freeze_check(int id, const char *line) {
    // The clamped window is only echoed in the reply; it selects nothing here.
    const int window = std::clamp(json_get_int(line, "window", 256), 1, 65536);
    // The function-entry ring is not kept: the histogram covers no entries.
    FreezeHist hist;
    freeze_check_histogram(nullptr, 0, &hist);

    // The locals start at zero before the modules fill them. This handler occupies the emulation
    // thread, so that thread cannot step the machine between the reads and the figures belong to
    // one moment.
    u64 total_checks = 0, exc_entries = 0, reentry_blocks = 0;
    i32 dispatch_count = 0, in_exception = 0, cooldown = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exception, &cooldown, &exc_entries, &reentry_blocks);
    int sio_pending = 0, sio_countdown = 0, sio_card = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &sio_card);

    char buf[8192];
    JsonOut o;
    json_init(&o, buf, sizeof buf);
    // The reply is one object written in pieces. Each piece before the histogram ends with a comma
    // because the next continues the same object, so moving or removing a piece must keep that.
    json_rawf(&o, "{\"id\":%d,\"ok\":true,", id);
    json_rawf(&o, "\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",", g_debug_current_func_addr,
              g_debug_last_store_pc);
    json_rawf(&o,
              "\"total_checks\":%llu,\"dispatch_count\":%d,\"in_exception\":%d,\"post_exception_cooldown\":%d,"
              "\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu,",
              (unsigned long long)total_checks, dispatch_count, in_exception, cooldown,
              (unsigned long long)exc_entries, (unsigned long long)reentry_blocks);
    json_rawf(&o,
              "\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
              "\"sio_card_active\":%d,",
              sio_pending, sio_countdown, sio_stat, sio_ctrl, sio_card);
    // Nothing records asynchronous returns from exception or their resume
    // address in this runtime: those report 0.
    json_rawf(&o,
              "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\","
              "\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,"
              "\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",",
              i_stat, i_mask, 0u, g_dirty_safe_resume_pc, 0ull, (unsigned long long)g_async_rfe_fire_count,
              (unsigned long long)g_sentinel_reach_dirty, (unsigned long long)g_sentinel_reach_traps, 0u);
    json_rawf(&o,
              "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
              "\"dirty_ram_guard_yields\":%llu,",
              (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
              (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields);
    json_rawf(&o,
              "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
              "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
              "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,",
              (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
              g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
              g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable);
    // Null pointers ask the interrupt ring for its total alone. The function-entry total is a
    // constant 0 because that ring is not kept.
    json_rawf(&o,
              "\"fn_entry_total\":0,\"sio_irq_total\":%llu,\"sio_byte_seq\":%d,\"mc_max_state\":%d,\"mc_aborts\":%d,"
              "\"mc_read_done\":%d,\"tx_writes\":%d,",
              (unsigned long long)sio_get_irq_ring(nullptr, nullptr), sio_get_seq(), sio_get_mc_max_state(),
              sio_get_mc_abort_count(), sio_get_mc_read_done(), sio_get_tx_writes());
    // The pause, step, run-to and client fields are constants: the keys are present, but they say
    // nothing about the current state.
    json_rawf(&o,
              "\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
              "\"client_connected\":0,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
              "\"recent_total\":%u,",
              (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count, window, hist.func_min,
              hist.func_max, hist.total);
    json_rawf(&o,
              "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%d,"
              "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",",
              (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, 0u,
              g_pczero_dirty_safe);
    json_rawf(&o,
              "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
              "\"hist\":[",
              (unsigned long long)g_nestgate_depth, (unsigned long long)g_nestgate_rfepend,
              (unsigned long long)g_nestgate_escreason, (unsigned long long)g_nestgate_iec);
    // An entry is at most 41 bytes, so one begun at length 8127 ends at 8168 and the closing two
    // bytes still fit in 8192.
    for (int i = 0; i < hist.n && o.len < 8128; i++)
        json_rawf(&o, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", hist.pairs[i].func, hist.pairs[i].count);
    json_rawf(&o, "]}");
    debug_server_send_bytes(buf, o.len);
}
