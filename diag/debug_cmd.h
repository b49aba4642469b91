// The debug server's command side: the request dialect, the command table and
// what every handler uses to read its arguments and write its reply.
//
// A request is one line: a JSON object with "cmd" and an optional "id", or a
// bare command name. The line is searched as plain text (no JSON parsing), so
// numbers may come quoted or bare. A handler runs on the emulation thread
// inside debug_server_poll, between guest instructions, with the guest stopped;
// it may read and change emulator state without locks. It replies by appending
// whole lines: success "{\"id\":N,\"ok\":true,...}", failure
// "{\"id\":N,\"ok\":false,\"error\":\"...\"}". A family of commands adds its
// handlers below and its rows to s_commands (diag/debug_commands.cpp).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "core/psx_types.h"

// ---- command table --------------------------------------------------------------------

typedef void (*DebugCommandHandler)(int id, const char *line);
struct DebugCommand {
    const char *name;  // null ends the table
    DebugCommandHandler handler;
    const char *args;     // the argument keys it reads, ", " between them ("" for none)
    const char *summary;  // what it does, in one line
};
// The handler for an exact, case-sensitive name; null when none matches.
DebugCommandHandler debug_command_find(const char *name);
const DebugCommand *debug_command_table();
// The command reference as Markdown, one table row per command in table order
// (docs/debug-commands.md holds it; the build writes it into docs/ of the build
// folder as well).
std::string debug_command_reference();

// The command name of a request: "cmd" (64-byte scanner) or, without that key,
// the line's first 63 characters less trailing blanks and carriage returns.
inline constexpr size_t DEBUG_COMMAND_NAME_CAP = 64;
void debug_request_name(const char *line, char *out);
// Runs one request line through the table (an empty line runs nothing): the
// command name from "cmd" (64-byte scanner) or, without that key, the line's
// first 63 characters less trailing blanks and carriage returns; the id from
// "id" (0 when absent or not a number); an unknown name gets the
// "unknown command" line.
void debug_request_run(const char *line);

// ---- argument scanners ----------------------------------------------------------------

// The value of "key" read as a signed 32-bit number (quoted or bare; 0x hex, a
// leading 0 octal, else decimal; saturating); def when the key is absent or the
// value does not start with a digit or '-'.
int json_get_int(const char *line, const char *key, int def);
// The value of "key" as text into out (at most cap - 1 characters, cut without
// notice; cap is one of 16, 32, 40, 64, 256, 512): "..." up to the next quote,
// else up to '}', a blank, ',' or the end; a bare all-digits value becomes
// "0x" and upper-case hex ("addr":4096 gives "0x1000", "addr":"4096" gives
// "4096", which an address reader takes as 0x4096). Returns the value's full
// length before any cut (so a caller can refuse a cut value), -1 when absent.
int json_get_str(const char *line, const char *key, char *out, size_t cap);
template <size_t N>
inline int json_get_str(const char *line, const char *key, char (&out)[N]) {
    return json_get_str(line, key, out, N);
}
// An address or mask argument: the 64-byte text value with an optional 0x
// prefix read as hex. 1 and *out when present and hex, else 0 (*out untouched).
int json_get_addr(const char *line, const char *key, u32 *out);

// A numeric argument, checked against [lo, hi] in 64-bit arithmetic before any
// use (quoted or bare; 0x hex, a leading 0 octal, else decimal). 1 and *out
// (def when the key is absent); 0 after the error line "<key>: not a number"
// or "<key>: out of range (<lo> to <hi>)".
int debug_arg_int(int id, const char *line, const char *key, i64 def, i64 lo, i64 hi, i64 *out);
// An address argument read as json_get_addr does: 1 and *out; -1 when absent
// (nothing replied: the command says what it misses); 0 after the error line
// "<key>: not a number" when the value is not hex text of at most 32 bits.
int debug_arg_addr(int id, const char *line, const char *key, u32 *out);
// The failure line with the reason after the message: "message: why".
void debug_reply_error_because(int id, const char *message, const std::string &why);

// ---- reply text -----------------------------------------------------------------------

// Escapes text for a JSON string value: quote and backslash get a backslash,
// bytes below 0x20 become \u00XX; stops before exceeding 1,023 characters
// without cutting an escape. out holds JSON_ESCAPE_CAP bytes.
inline constexpr size_t JSON_ESCAPE_CAP = 1024;
void json_escape_string(const char *in, char *out);

// Appends one line (a newline is added) to the reply of the running command;
// nothing outside a command, and a line that would take the reply past its cap
// (64 MiB) is dropped.
void debug_server_send_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug_server_send_line(const char *text);
void debug_server_send_bytes(const char *text, size_t len);
// The longest line the reply still takes (each further line costs its length
// and a newline).
size_t debug_reply_room();
// The failure line "{\"id\":N,\"ok\":false,\"error\":\"message\"}".
void debug_reply_error(int id, const char *message);

// A _json provider: writes a JSON value into buf and returns its length (some
// return the uncut length, some a negative value on failure).
typedef int (*DebugJsonProvider)(char *buf, int size, void *user);
// Runs provider into a heap buffer of size bytes and replies
// "{\"id\":N,\"ok\":true,\"key\":<value>}"; the length is clamped to the
// buffer, and a failed or empty value is sent as null. "alloc failed" when the
// buffer cannot be had.
void debug_reply_json_value(int id, const char *key, int size, DebugJsonProvider provider, void *user);

// ---- state shared with the transport --------------------------------------------------

// The reply of the current request: bytes to send (not NUL-counted).
const char *debug_reply_data(size_t *len);
void debug_reply_reset();
// The reply is final (being sent): later lines of the same command are dropped.
void debug_reply_close();
// The reply buffer's first 64 KiB, allocated once at server start; 0 when they
// cannot be had.
int debug_reply_reserve();
// A command whose answer is known only later (a save-state load is tried at
// the next check point): defer marks the reply of the running command as
// unfinished and returns its ticket; finish appends the line and hands the
// reply to the client, unless another command has run since (then nothing).
// Both on the emulation thread.
u64 debug_reply_defer();
int debug_reply_is_deferred();
void debug_reply_finish_deferred(u64 ticket, const char *line);
// The transport's side: a deferred reply is complete.
void debug_server_deferred_ready();
// Set while a handler runs on the emulation thread (appends are taken only then).
extern int g_debug_in_command;
// From inside a command: hands the reply written so far to the client now and
// waits (bounded) until it has been sent; later lines are dropped. For
// commands that end the process.
void debug_server_flush_reply();

// ---- handlers, by family --------------------------------------------------------------

// Request protocol: the removed commands and "quit".
void cmd_pause(int id, const char *line);
void cmd_continue(int id, const char *line);
void cmd_step(int id, const char *line);
void cmd_run_to_frame(int id, const char *line);
void cmd_quit(int id, const char *line);

// Server, profile and configuration commands.
void cmd_phase_profile(int id, const char *line);
void cmd_phase_hot(int id, const char *line);
void cmd_ping(int id, const char *line);
void cmd_xlate(int id, const char *line);
void cmd_latency(int id, const char *line);
void cmd_game_options(int id, const char *line);
void cmd_stack_profile(int id, const char *line);
void cmd_xprobe(int id, const char *line);
void cmd_xprobe_arm(int id, const char *line);
void cmd_ce_profile(int id, const char *line);
void cmd_frame(int id, const char *line);
void cmd_synth_recurse(int id, const char *line);
void cmd_freeze_check(int id, const char *line);
void cmd_capture_freeze(int id, const char *line);

// Input and save-state commands.
void cmd_set_input(int id, const char *line);
void cmd_press(int id, const char *line);
void cmd_pad_status(int id, const char *line);
void cmd_clear_input(int id, const char *line);
void cmd_savestate(int id, const char *line);
void cmd_turbo(int id, const char *line);
void cmd_turbo_state(int id, const char *line);

// Frame history, snapshot and record-buffer commands.
void cmd_frame_fingerprint(int id, const char *line);
void cmd_record_frame(int id, const char *line);
void cmd_record_frame_dump(int id, const char *line);
void cmd_record_reads_dump(int id, const char *line);
void cmd_history(int id, const char *line);
void cmd_get_frame(int id, const char *line);
void cmd_frame_range(int id, const char *line);
void cmd_frame_timeseries(int id, const char *line);
void cmd_first_failure(int id, const char *line);
void cmd_read_frame_ram(int id, const char *line);
void cmd_set_snapshot(int id, const char *line);
void cmd_get_snapshots(int id, const char *line);
// Interpreter commands.
void cmd_dirty_ram_stats(int id, const char *line);
void cmd_dirty_ram_unsupported(int id, const char *line);
void cmd_dirty_block_log(int id, const char *line);
void cmd_dirty_flow_log(int id, const char *line);
void cmd_dirty_insn_log(int id, const char *line);
void cmd_dirty_insn_dump_file(int id, const char *line);
void cmd_dirty_block_dump_file(int id, const char *line);
void cmd_dirty_break_range(int id, const char *line);
void cmd_dirty_break_clear(int id, const char *line);
void cmd_dirty_break_state(int id, const char *line);
void cmd_dirty_insn_gate(int id, const char *line);
void cmd_insn_freeze(int id, const char *line);
void cmd_insn_freeze_status(int id, const char *line);
void cmd_insn_freeze_target(int id, const char *line);
void cmd_insn_freeze_snapshot(int id, const char *line);
void cmd_ra_load_watch(int id, const char *line);

// Overlay, autocompile and load-accelerator commands.
void cmd_overlay_loader_status(int id, const char *line);
void cmd_overlay_candidates(int id, const char *line);
void cmd_overlay_native_ring(int id, const char *line);
void cmd_overlay_irq_suppress_on(int id, const char *line);
void cmd_overlay_irq_suppress_off(int id, const char *line);
void cmd_overlay_irq_ratelimit(int id, const char *line);
void cmd_overlay_diff_on(int id, const char *line);
void cmd_overlay_diff_off(int id, const char *line);
void cmd_overlay_shadow_dump(int id, const char *line);
void cmd_overlay_shadow_detail(int id, const char *line);
void cmd_overlay_fp_dump(int id, const char *line);
void cmd_overlay_cps_probe(int id, const char *line);
void cmd_overlay_native_on(int id, const char *line);
void cmd_overlay_native_off(int id, const char *line);
void cmd_overlay_native_block(int id, const char *line);
void cmd_overlay_native_event_granularity(int id, const char *line);
void cmd_overlay_dump(int id, const char *line);
void cmd_overlay_capture_dump(int id, const char *line);
void cmd_overlay_rescan(int id, const char *line);
void cmd_autocompile_status(int id, const char *line);
void cmd_autocompile_run(int id, const char *line);
void cmd_data_shards(int id, const char *line);
void cmd_vsync_query_hle(int id, const char *line);

// GPU, display and presentation commands.
void cmd_gpu_state(int id, const char *line);
void cmd_gpu_opcodes(int id, const char *line);
void cmd_gpu_ring_stats(int id, const char *line);
void cmd_gpu_frame_dump(int id, const char *line);
void cmd_gp1_dump(int id, const char *line);
void cmd_vram_peek(int id, const char *line);
void cmd_gl_fbo_peek(int id, const char *line);
void cmd_gl_vram_diff(int id, const char *line);
void cmd_gl_coh_ring(int id, const char *line);
void cmd_gl_present_ring(int id, const char *line);
void cmd_present_ring(int id, const char *line);
void cmd_frame_perf(int id, const char *line);
void cmd_gl_interp(int id, const char *line);
void cmd_gl_wide_fast(int id, const char *line);
void cmd_gl_ws_ablate(int id, const char *line);
void cmd_vk_perf(int id, const char *line);
void cmd_screenshot(int id, const char *line);
void cmd_display_ring_get(int id, const char *line);
void cmd_display_ring_aux(int id, const char *line);
void cmd_display_ring_stats(int id, const char *line);
void cmd_dump_buffer(int id, const char *line);
void cmd_wide_full(int id, const char *line);
void cmd_wide_shot(int id, const char *line);
void cmd_capture_quads(int id, const char *line);
void cmd_get_quads(int id, const char *line);
// The server's GP1 trace (524,288 records, lazy storage): nothing in the
// runtime records into it; the append numbers the record itself.
struct Gp1TraceRecord {
    u64 seq;
    u32 value, func, pc, cpu_pc, ra, sp, a0, a1, sr, epc, frame;
};
void debug_trace_gp1_append(const Gp1TraceRecord &r);
void debug_trace_gp1_release();  // storage returned (tests)

// Widescreen commands.
void cmd_ws_margin(int id, const char *line);
void cmd_ws_hud_mode(int id, const char *line);
void cmd_ws_aspect(int id, const char *line);
void cmd_ws_nw(int id, const char *line);
void cmd_ws_backdrop_ring(int id, const char *line);
void cmd_ws_backdrop_margin(int id, const char *line);
void cmd_ws_backdrop_stretch(int id, const char *line);
void cmd_ws_dbg_stretch(int id, const char *line);
void cmd_ws_far_threshold(int id, const char *line);
void cmd_ws_dome(int id, const char *line);
void cmd_ws_dome_probe(int id, const char *line);
void cmd_ws_census(int id, const char *line);
void cmd_bglayer_reveal(int id, const char *line);
void cmd_bglayer_freshfix(int id, const char *line);

// GTE, MDEC and movie commands.
void cmd_gte_state(int id, const char *line);
void cmd_gte_ring_dump(int id, const char *line);
void cmd_gte_intpl_dump(int id, const char *line);
void cmd_gte_frame_stats(int id, const char *line);
void cmd_gte_latch_dump(int id, const char *line);
void cmd_mdec_state(int id, const char *line);
void cmd_mdec_trace(int id, const char *line);
void cmd_mdec_trace_clear(int id, const char *line);
void cmd_fmv_state(int id, const char *line);

// CPU, interrupt, timer and guest memory commands.
void cmd_idle_skip(int id, const char *line);
void cmd_get_registers(int id, const char *line);
void cmd_read_ram(int id, const char *line);
void cmd_write_ram(int id, const char *line);
void cmd_kernel_bless(int id, const char *line);
void cmd_mem_words(int id, const char *line);
void cmd_irq_state(int id, const char *line);
void cmd_vblank_rate(int id, const char *line);
void cmd_cycles_to_next_event(int id, const char *line);
void cmd_timers_state(int id, const char *line);
void cmd_imask_trace(int id, const char *line);
void cmd_a0_history(int id, const char *line);
void cmd_c0_history(int id, const char *line);
// Dispatch, BIOS-call and function-trace commands.
void cmd_hle_dump(int id, const char *line);
void cmd_bioscall_dump(int id, const char *line);
void cmd_unknown_dispatch_log(int id, const char *line);
void cmd_dispatch_stats(int id, const char *line);
void cmd_dispatch_check(int id, const char *line);
void cmd_dispatch_tail(int id, const char *line);
void cmd_fn_filter(int id, const char *line);
void cmd_fn_disable(int id, const char *line);
void cmd_fn_clear(int id, const char *line);
void cmd_fn_stats(int id, const char *line);
void cmd_fn_entry_dump(int id, const char *line);
void cmd_fn_entry_tail(int id, const char *line);
void cmd_fn_exit_dump(int id, const char *line);
void cmd_fntrace_arm(int id, const char *line);
void cmd_fntrace_arm_clear(int id, const char *line);
void cmd_fntrace_armed(int id, const char *line);
void cmd_fntrace_clear(int id, const char *line);
void cmd_fntrace_dump(int id, const char *line);
void cmd_event_ring_dump(int id, const char *line);
void cmd_event_ring_tail(int id, const char *line);
void cmd_event_ring_clear(int id, const char *line);

// Guest thread, context and kernel-structure commands.
void cmd_thread_ctx_ring(int id, const char *line);
void cmd_irqctx_ring(int id, const char *line);
void cmd_sp_ring(int id, const char *line);
void cmd_disp_ring(int id, const char *line);
void cmd_d44_ring(int id, const char *line);
void cmd_restore_trace(int id, const char *line);
void cmd_restore_trace_window(int id, const char *line);
void cmd_restore_trace_clear(int id, const char *line);
void cmd_thread_trace(int id, const char *line);
void cmd_thread_trace_clear(int id, const char *line);
void cmd_evcb_snapshot(int id, const char *line);
void cmd_evcb_walk_dump(int id, const char *line);
void cmd_evcb_walk_stats(int id, const char *line);

// CD-ROM, DMA and disc-load commands.
void cmd_cdrom_state(int id, const char *line);
void cmd_cdrom_trace_dump(int id, const char *line);
void cmd_cdrom_trace_clear(int id, const char *line);
void cmd_cdrom_command_history(int id, const char *line);
void cmd_cdrom_command_history_clear(int id, const char *line);
void cmd_cdrom_sector_history(int id, const char *line);
void cmd_cdrom_sector_history_clear(int id, const char *line);
void cmd_cdrom_sector_dump(int id, const char *line);
void cmd_cdrom_timing(int id, const char *line);
void cmd_cdrom_bursts(int id, const char *line);
void cmd_cdrom_instant_rate(int id, const char *line);
void cmd_cd_read_log(int id, const char *line);
void cmd_cd_overwrite(int id, const char *line);
void cmd_warm_cd_route(int id, const char *line);
void cmd_turbo_loads(int id, const char *line);
void cmd_turbo_audio_sink(int id, const char *line);
void cmd_load_transitions(int id, const char *line);
void cmd_dma_state(int id, const char *line);
void cmd_dma_trace_dump(int id, const char *line);
void cmd_dma_trace_clear(int id, const char *line);
void cmd_dma_cdrom_history(int id, const char *line);

// SPU and audio commands.
void cmd_spu_status(int id, const char *line);
void cmd_spu_voices(int id, const char *line);
void cmd_spu_ram(int id, const char *line);
void cmd_spu_events(int id, const char *line);
void cmd_spu_events_reset(int id, const char *line);
void cmd_audio_stats(int id, const char *line);
void cmd_audio_events(int id, const char *line);
void cmd_audio_wav(int id, const char *line);

// Serial port and pad commands.
void cmd_sio_state(int id, const char *line);
void cmd_sio_arm_audit(int id, const char *line);
void cmd_sio_burst_stats(int id, const char *line);
void cmd_pace_state(int id, const char *line);
void cmd_pad_cfg(int id, const char *line);
void cmd_sio_trace(int id, const char *line);
void cmd_sio_trace_window(int id, const char *line);
void cmd_sio_irq_dump(int id, const char *line);
void cmd_sio_irq_window(int id, const char *line);
void cmd_sio_ctrl_reg_trace(int id, const char *line);
void cmd_sio_ctrl_reg_window(int id, const char *line);
void cmd_sio_ctrl_reg_clear(int id, const char *line);
void cmd_sio_pc_trace(int id, const char *line);
void cmd_sio_pc_window(int id, const char *line);
void cmd_chain_trace(int id, const char *line);
// 1 once the control-register trace has storage (test support).
int sio_ctrl_reg_trace_allocated_for_tests();

// Memory-card commands.
void cmd_mc_status(int id, const char *line);
void cmd_card_buffer_dump(int id, const char *line);
void cmd_card_txn_dump(int id, const char *line);
void cmd_card_read_summary(int id, const char *line);
void cmd_card_read_summary_reset(int id, const char *line);
void cmd_card_data_writes(int id, const char *line);
void cmd_card_data_writes_reset(int id, const char *line);
void cmd_card_trace_dump(int id, const char *line);
void cmd_card_mgr_trace(int id, const char *line);
void cmd_card_mgr_clear(int id, const char *line);
// 1 once the card-manager trace has storage (test support).
int card_mgr_trace_allocated_for_tests();

// I/O access, saved-register, probe and cycle-watch trace commands.
void cmd_mmio_dump(int id, const char *line);
void cmd_mmio_clear(int id, const char *line);
void cmd_rtrace_dump(int id, const char *line);
void cmd_rtrace_clear(int id, const char *line);
void cmd_rtrace_arm(int id, const char *line);
void cmd_rtrace_ranges(int id, const char *line);
void cmd_rtrace_stats(int id, const char *line);
void cmd_sreg_trace_dump(int id, const char *line);
void cmd_sreg_trace_find(int id, const char *line);
void cmd_sreg_trace_stats(int id, const char *line);
void cmd_sreg_trace_clear(int id, const char *line);
void cmd_probe_trace(int id, const char *line);
void cmd_probe_clear(int id, const char *line);
void cmd_cyc_watch(int id, const char *line);
void cmd_cyc_watch_dump(int id, const char *line);
void cmd_cyc_watch_clear(int id, const char *line);

// Write-trace, call-focus and watchpoint commands.
void cmd_watch(int id, const char *line);
void cmd_unwatch(int id, const char *line);
void cmd_wtrace_add(int id, const char *line);
void cmd_wtrace_del(int id, const char *line);
void cmd_wtrace_disarm_all(int id, const char *line);
void cmd_wtrace_range(int id, const char *line);
void cmd_wtrace_ranges(int id, const char *line);
void cmd_wtrace_clear(int id, const char *line);
void cmd_wtrace_dump(int id, const char *line);
void cmd_wtrace_stats(int id, const char *line);
void cmd_wtrace_boot_dump(int id, const char *line);
void cmd_wtrace_boot_summary(int id, const char *line);
void cmd_wtrace_boot_stats(int id, const char *line);
void cmd_wtrace_boot_clear(int id, const char *line);
void cmd_wtrace_all_dump(int id, const char *line);
void cmd_wtrace_all_stats(int id, const char *line);
void cmd_wtrace_all_reset(int id, const char *line);
void cmd_wtrace_trans_dump(int id, const char *line);
void cmd_wtrace_trans_stats(int id, const char *line);
void cmd_wtrace_trans_reset(int id, const char *line);
void cmd_call_focus_dump(int id, const char *line);
void cmd_call_focus_stats(int id, const char *line);
void cmd_call_focus_reset(int id, const char *line);

// Lockstep compare commands.
void cmd_lockstep(int id, const char *line);
void cmd_lockstep_func(int id, const char *line);

// Parity-trace, device-trace and starvation-ring commands.
void cmd_parity_ctl(int id, const char *line);
void cmd_parity_dump(int id, const char *line);
void cmd_devtrace_ctl(int id, const char *line);
void cmd_devtrace_dump(int id, const char *line);
void cmd_starv_ring(int id, const char *line);

// ---- helpers of the server commands (exposed for tests) -------------------------------

// The freeze check's function histogram: up to 16 (function, count) pairs over
// funcs[0..n), a new function replacing the first pair of the smallest count
// only when that count is at most 1; sorted by count, highest first, stable.
struct FreezeHistPair {
    u32 func;
    u32 count;
};
struct FreezeHist {
    FreezeHistPair pairs[16];
    int n;
    u32 func_min, func_max, total;
};
void freeze_check_histogram(const u32 *funcs, u32 n, FreezeHist *out);
// The text report provider of "xlate" (by default text_xlate_debug_json); null
// restores it.
typedef int (*DebugXlateProvider)(const char *sub, char *buf, int size);
void debug_cmd_set_xlate_provider_for_tests(DebugXlateProvider fn);

// ---- test support ---------------------------------------------------------------------

// The input override and the turbo flag back to none and off.
void debug_input_reset_for_tests();
// Runs a line as the poll would (reply reset, in-command flag, lockstep
// suppression) and returns the reply bytes.
std::string debug_request_exec_for_tests(const char *line);
// The reply cap (64 MiB); 0 restores it. The buffer starts again from 64 KiB.
void debug_reply_set_cap_for_tests(size_t bytes);
