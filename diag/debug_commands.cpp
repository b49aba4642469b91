// The debug server's command table, and the commands of the request protocol
// itself: the removed stepping commands and "quit".
//
// s_commands keeps the order of the complete command list; each family of
// commands adds its rows in its place. Lookup is an exact, case-sensitive
// comparison from the first row, so the first match wins; aliases are rows
// that share a handler. Each row also names the argument keys its handler reads
// and says in one line what it does: the command reference in docs/ is made
// from these rows.
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/crash_trace.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"

// Connects the text names of debug commands to the functions that carry them out, and turns the
// same rows into a Markdown reference. A caller passes a name to debug_command_find, gets a
// handler or null, and calls it with the request id and a text argument; the handler sends its own
// reply. The rows are constant, so lookup and reference generation share no changing state. Both
// walk the table until the row of null pointers, which therefore has to stay last. The handlers
// defined here refuse the removed stepping commands by naming alternatives or, for quit, answer
// and then end the process in a fixed order of steps.
static const DebugCommand s_commands[] = {
    // request protocol
    {"pause", cmd_pause, "", "removed; answers with an error that points to the ring buffers"},
    {"continue", cmd_continue, "", "removed; answers with an error"},
    {"step", cmd_step, "", "removed; answers with an error"},
    {"run_to_frame", cmd_run_to_frame, "", "removed; answers with an error"},
    {"quit", cmd_quit, "", "ends the program with exit code 0 after replying"},
    // server, profile and configuration
    {"phase_profile", cmd_phase_profile, "window", "the phase sampler's profile over a window"},
    {"phase_hot", cmd_phase_hot, "top, set", "the hottest sampled functions, native or static"},
    {"ping", cmd_ping, "", "answers at once, even while the game is stuck"},
    {"xlate", cmd_xlate, "sub", "the text-translation layer's statistics and captured strings"},
    {"latency", cmd_latency, "window, raw, count", "input-to-present latency figures from the latency ring"},
    {"game_options", cmd_game_options, "", "the game options' values and where they are kept"},
    {"stack_profile", cmd_stack_profile, "", "the host stack depth profile of the emulation thread"},
    {"xprobe", cmd_xprobe, "", "the interpreter's cross-probe report"},
    {"xprobe_arm", cmd_xprobe_arm, "frame_trip, stk_kb, warmup",
     "arms the cross probe (trip frame, stack size, warm-up)"},
    {"ce_profile", cmd_ce_profile, "", "the cycle-estimate profile of guest functions"},
    {"frame", cmd_frame, "", "the global frame counter"},
    {"synth_recurse", cmd_synth_recurse, "", "closes the connection without data (a test of the server)"},
    {"freeze_check", cmd_freeze_check, "window", "the freeze detector's counters and histogram"},
    {"capture_freeze", cmd_capture_freeze, "frame", "sets or reads the frame at which the run freezes for capture"},
    // input and save states
    {"set_input", cmd_set_input, "buttons", "holds pad buttons (hex mask) and sticks until cleared"},
    {"press", cmd_press, "buttons, frames", "presses pad buttons (hex mask) for a number of frames"},
    {"pad_status", cmd_pad_status, "", "the pads' buttons as the guest reads them, and the injected input"},
    {"clear_input", cmd_clear_input, "", "releases every injected button"},
    {"savestate", cmd_savestate, "slot, op", "saves or loads a save-state slot (op save or load)"},
    {"turbo", cmd_turbo, "enabled, on", "switches running fast on or off (enabled or on)"},
    {"turbo_state", cmd_turbo_state, "", "whether the game runs fast, and why"},
    // frame history, snapshots and the record buffer
    {"frame_fingerprint", cmd_frame_fingerprint, "count, frame_lo, frame_hi",
     "the fingerprints of recorded frames in a range"},
    {"record_frame", cmd_record_frame, "frame", "records every I/O register read of one frame"},
    {"record_frame_dump", cmd_record_frame_dump, "kind, offset, count", "the records of the recorded frame, by kind"},
    {"record_reads_dump", cmd_record_reads_dump, "offset, count", "the I/O register reads of the recorded frame"},
    {"history", cmd_history, "", "the frame history's count and oldest and newest frames"},
    {"get_frame", cmd_get_frame, "frame", "one recorded frame's summary"},
    {"frame_range", cmd_frame_range, "start, end", "the recorded frames between start and end"},
    {"frame_timeseries", cmd_frame_timeseries, "start, end", "per-frame figures between start and end as columns"},
    {"first_failure", cmd_first_failure, "", "the first recorded frame whose check failed"},
    {"read_frame_ram", cmd_read_frame_ram, "addr, len, frame", "bytes of a recorded frame's RAM snapshot areas"},
    {"set_snapshot", cmd_set_snapshot, "slot, addr", "chooses one of the four 128-byte RAM areas kept per frame"},
    {"get_snapshots", cmd_get_snapshots, "", "the chosen RAM snapshot areas"},
    // interpreter
    {"dirty_ram_stats", cmd_dirty_ram_stats, "", "the RAM interpreter's counters"},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported, "", "the instructions the RAM interpreter could not run"},
    {"dirty_block_log", cmd_dirty_block_log, "target_lo, target_hi",
     "the RAM interpreter's block log for a target range"},
    {"dirty_flow_log", cmd_dirty_flow_log, "target_lo, target_hi",
     "the RAM interpreter's control-flow log for a target range"},
    {"dirty_insn_log", cmd_dirty_insn_log, "pc_lo, pc_hi, changed_only",
     "the RAM interpreter's instruction log for a pc range"},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file, "path", "writes the instruction records to a file"},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file, "path", "writes the block records to a file"},
    {"dirty_break_range", cmd_dirty_break_range, "lo, hi", "stops the RAM interpreter when it enters an address range"},
    {"dirty_break_clear", cmd_dirty_break_clear, "", "removes the RAM interpreter's break range"},
    {"dirty_break_state", cmd_dirty_break_state, "", "the break range and whether it fired"},
    {"dirty_insn_gate", cmd_dirty_insn_gate, "lo, hi", "limits instruction recording to an address range"},
    {"insn_freeze", cmd_insn_freeze, "addr, nth", "freezes the run at the nth execution of an address"},
    {"insn_freeze_status", cmd_insn_freeze_status, "", "whether the instruction freeze fired, and where"},
    {"insn_freeze_target", cmd_insn_freeze_target, "target", "sets the freeze's target address"},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot, "", "the registers captured when the freeze fired"},
    {"ra_load_watch", cmd_ra_load_watch, "value", "watches for a value loaded into the return-address register"},
    // overlay, autocompile and load accelerators
    {"data_shards", cmd_data_shards, "enable", "switches data-shard replay, or reports it"},
    {"vsync_query_hle", cmd_vsync_query_hle, "enable, horizon, extra",
     "the VSync-query accelerator's switches and counts"},
    {"overlay_dump", cmd_overlay_dump, "lo, dir", "writes the RAM pages that hold loaded code into a folder"},
    {"overlay_loader_status", cmd_overlay_loader_status, "", "the overlay shard loader's state"},
    {"overlay_candidates", cmd_overlay_candidates, "pc, lazy", "the shard candidates, all or for one entry address"},
    {"overlay_native_ring", cmd_overlay_native_ring, "", "the recent native shard entries"},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on, "", "suppresses interrupt checks inside native shards"},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off, "",
     "lets interrupt checks inside native shards through again"},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit, "n",
     "lets every nth interrupt check inside native shards through"},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity, "mode",
     "steps device events conservatively inside native shards, or not"},
    {"overlay_diff_on", cmd_overlay_diff_on, "", "compares native shards against the interpreter"},
    {"overlay_diff_off", cmd_overlay_diff_off, "", "stops comparing native shards against the interpreter"},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump, "", "the shadow comparison's findings"},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail, "", "the details of the shadow comparison's last finding"},
    {"overlay_fp_dump", cmd_overlay_fp_dump, "path", "writes the shard fingerprint log to a file"},
    {"overlay_native_on", cmd_overlay_native_on, "", "lets loaded shards run natively"},
    {"overlay_native_off", cmd_overlay_native_off, "", "runs loaded code in the interpreter only"},
    {"overlay_native_block", cmd_overlay_native_block, "clear, addr",
     "blocks native code at addresses (clear, then add one)"},
    {"overlay_cps_probe", cmd_overlay_cps_probe, "addr", "sets and reads the probed shard address"},
    {"overlay_capture_dump", cmd_overlay_capture_dump, "", "writes the capture file of loaded guest code"},
    {"autocompile_status", cmd_autocompile_status, "", "the autocompile command's state"},
    {"autocompile_run", cmd_autocompile_run, "", "starts the configured autocompile command"},
    {"overlay_rescan", cmd_overlay_rescan, "", "scans the shard cache again"},
    // GPU, display and presentation
    {"gpu_state", cmd_gpu_state, "", "the GPU's registers, display area and command counts"},
    {"gpu_opcodes", cmd_gpu_opcodes, "", "how often each GP0 opcode was seen"},
    {"gpu_ring_stats", cmd_gpu_ring_stats, "", "the extent of the GP0 command ring"},
    {"gpu_frame_dump", cmd_gpu_frame_dump, "frame, count", "the GP0 commands of one frame"},
    {"gp1_dump", cmd_gp1_dump, "frame_lo, frame_hi, count, newest", "the GP1 writes of a frame range"},
    {"vram_peek", cmd_vram_peek, "x, y, w, h", "VRAM texels of a rectangle as hex"},
    {"gl_fbo_peek", cmd_gl_fbo_peek, "x, y, w, h", "the OpenGL renderer's VRAM image of a rectangle as hex"},
    {"gl_vram_diff", cmd_gl_vram_diff, "", "where the OpenGL renderer's VRAM differs from the CPU copy"},
    {"gl_coh_ring", cmd_gl_coh_ring, "n, frame_min", "the OpenGL renderer's coherence events"},
    {"gl_present_ring", cmd_gl_present_ring, "n", "the OpenGL renderer's presents"},
    {"present_ring", cmd_present_ring, "n", "the host's presents and how each frame was shown"},
    {"frame_perf", cmd_frame_perf, "", "the OpenGL renderer's per-frame timings (none are kept: an error)"},
    {"gl_interp", cmd_gl_interp, "", "the frame-interpolation state"},
    {"gl_wide_fast", cmd_gl_wide_fast, "on", "sets or reads the OpenGL renderer's fast native-wide path"},
    {"gl_ws_ablate", cmd_gl_ws_ablate, "mode", "sets or reads the OpenGL renderer's native-wide ablation mode"},
    {"vk_perf", cmd_vk_perf, "count", "the Vulkan renderer's timings (an empty list in this build)"},
    {"screenshot", cmd_screenshot, "path", "writes the displayed picture as a PNG"},
    {"screenshot_file", cmd_screenshot, "path", "writes the displayed picture as a PNG (as screenshot)"},
    {"display_ring_get", cmd_display_ring_get, "frame, path", "writes a kept frame's displayed picture as a PNG"},
    {"display_ring_aux", cmd_display_ring_aux, "frame, path", "writes a kept frame's whole VRAM as raw 16-bit words"},
    {"display_ring_stats", cmd_display_ring_stats, "", "the frames the display ring holds"},
    {"dump_buffer", cmd_dump_buffer, "y, path", "writes a 512 x 240 window of VRAM as a PNG"},
    {"wide_full", cmd_wide_full, "base_x, path", "writes a whole native-wide surface as a PNG"},
    {"wide_shot", cmd_wide_shot, "path", "writes the displayed frame with its native-wide margins as a PNG"},
    {"capture_quads", cmd_capture_quads, "", "starts capturing shaded quads"},
    {"get_quads", cmd_get_quads, "", "the captured shaded quads, and stops capturing"},
    // CD-ROM, DMA and disc loads
    {"cdrom_state", cmd_cdrom_state, "", "the CD-ROM controller's registers and state"},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump, "count, frame_lo, frame_hi", "the CD-ROM register accesses"},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear, "", "empties the CD-ROM register trace"},
    {"cdrom_command_history", cmd_cdrom_command_history, "count, frame_lo, frame_hi",
     "the CD-ROM commands and their responses"},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear, "", "empties the CD-ROM command history"},
    {"cdrom_sector_history", cmd_cdrom_sector_history, "count, lba", "the sectors read, all or of one LBA"},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear, "", "empties the sector history"},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump, "offset, len", "bytes of the current and the last sector read"},
    {"cdrom_timing", cmd_cdrom_timing, "reset", "the CD-ROM read timing statistics"},
    {"cdrom_bursts", cmd_cdrom_bursts, "count", "the newest bursts of sector reads"},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate, "n", "sets or reads the sectors a frame at instant speed"},
    {"cd_read_log", cmd_cd_read_log, "tail", "the newest CD-ROM DMA transfers"},
    {"cd_overwrite", cmd_cd_overwrite, "", "the CD-ROM interrupt-overwrite counters"},
    {"warm_cd_route", cmd_warm_cd_route, "enable", "switches or reports the warm CD routes"},
    {"turbo_loads", cmd_turbo_loads, "n", "switches or reports running fast through disc loads"},
    {"turbo_audio_sink", cmd_turbo_audio_sink, "n", "switches or reports discarding sound while loads run fast"},
    {"load_transitions", cmd_load_transitions, "count", "the newest edges between loading and not loading"},
    {"dma_state", cmd_dma_state, "", "the DMA controller's registers and channels"},
    {"dma_trace_dump", cmd_dma_trace_dump, "count", "the DMA register writes and transfers"},
    {"dma_trace_clear", cmd_dma_trace_clear, "", "empties the DMA trace"},
    {"dma_cdrom_history", cmd_dma_cdrom_history, "count, frame_lo, frame_hi, newest",
     "the CD-ROM DMA transfers of a frame range"},
    // SPU and audio
    {"spu_status", cmd_spu_status, "", "the SPU's control, volumes and output counts"},
    {"spu_voices", cmd_spu_voices, "", "the SPU's voice registers, all 24 voices"},
    {"spu_ram", cmd_spu_ram, "addr, len", "bytes of sound RAM as hex"},
    {"spu_events", cmd_spu_events, "count", "the newest SPU events (key on, key off, ...)"},
    {"spu_events_reset", cmd_spu_events_reset, "", "empties the SPU event ring"},
    {"audio_stats", cmd_audio_stats, "", "the audio path's taps and pump figures"},
    {"audio_wav", cmd_audio_wav, "path, tap, start, count", "writes a tap's recent frames as a WAV file"},
    {"audio_events", cmd_audio_events, "count", "the newest audio-path events"},
    // serial port and pads
    {"sio_state", cmd_sio_state, "", "the serial port's registers and counters"},
    {"sio_arm_audit", cmd_sio_arm_audit, "", "the serial port's acknowledge bookkeeping per device"},
    {"sio_burst_stats", cmd_sio_burst_stats, "", "the serial port's transfer-burst figures"},
    {"pace_state", cmd_pace_state, "", "the serial port's timing state"},
    {"pad_cfg", cmd_pad_cfg, "set", "chooses or reports the pad configuration-mode handling"},
    {"sio_trace", cmd_sio_trace, "count", "the newest serial-port bytes"},
    {"sio_trace_window", cmd_sio_trace_window, "seq, before, after", "the serial-port bytes around a sequence number"},
    {"sio_irq_dump", cmd_sio_irq_dump, "count, src", "the newest serial-port interrupts"},
    {"sio_irq_window", cmd_sio_irq_window, "byte_seq, src, before, after", "the serial-port interrupts around a byte"},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace, "count", "the newest serial-port control-register writes"},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window, "byte_seq, before, after",
     "the control-register writes around a byte"},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear, "", "empties the control-register trace"},
    {"sio_pc_trace", cmd_sio_pc_trace, "", "the serial-port pc trace (none is kept: an empty list)"},
    {"sio_pc_window", cmd_sio_pc_window, "byte_seq", "the serial-port pc window (none is kept: an empty list)"},
    {"chain_trace", cmd_chain_trace, "", "the serial-port chain trace (none is kept: an empty list)"},
    // memory cards
    {"mc_status", cmd_mc_status, "", "both memory cards: file, state and counters"},
    {"card_buffer_dump", cmd_card_buffer_dump, "slot, offset, len", "bytes of a memory card's image as hex"},
    {"card_txn_dump", cmd_card_txn_dump, "count, slot", "the newest memory-card transactions"},
    {"card_read_summary", cmd_card_read_summary, "", "the memory-card sector reads recorded"},
    {"card_read_summary_reset", cmd_card_read_summary_reset, "", "empties the sector-read summary"},
    {"card_data_writes", cmd_card_data_writes, "count", "the newest guest writes to card data buffers"},
    {"card_data_writes_reset", cmd_card_data_writes_reset, "", "empties the card data-write ring"},
    {"card_trace_dump", cmd_card_trace_dump, "count, addr_lo, addr_hi",
     "the memory-card byte trace in an address range"},
    {"card_mgr_trace", cmd_card_mgr_trace, "count, newest, before", "the newest records of the guest's card manager"},
    {"card_mgr_clear", cmd_card_mgr_clear, "", "empties the card manager trace"},
    // widescreen
    {"ws_margin", cmd_ws_margin, "value", "forces or clears the widescreen x margin"},
    {"ws_hud_mode", cmd_ws_hud_mode, "tag_rects", "whether native-wide tags HUD rectangles"},
    {"ws_aspect", cmd_ws_aspect, "num, den", "sets the GTE's display aspect"},
    {"ws_nw", cmd_ws_nw, "on", "switches or reports native-wide presentation"},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring, "", "the newest backdrop detections"},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin, "m", "sets or reads the backdrop margin"},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch, "on, pct, thresh, mode", "sets or reads the backdrop stretch"},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch, "mode, pct, lo, hi, clut",
     "sets or reads the debug stretch of a range and CLUT"},
    {"ws_far_threshold", cmd_ws_far_threshold, "t", "sets or reads the GTE's far-depth threshold"},
    {"ws_dome", cmd_ws_dome, "on, num, den", "sets the GTE's sky-dome expansion"},
    {"ws_dome_probe", cmd_ws_dome_probe, "on, thr", "arms the sky-dome probe and lists what it found"},
    {"ws_census", cmd_ws_census, "action, start, end, out",
     "starts or stops the widescreen census, or writes it as CSV"},
    {"bglayer_reveal", cmd_bglayer_reveal, "on, reloc", "switches or reports the background layer's host-side reveal"},
    {"bglayer_freshfix", cmd_bglayer_freshfix, "on, validate",
     "switches the background layer's refill fix; validates on request"},
    // GTE, MDEC and movies
    {"gte_state", cmd_gte_state, "", "the GTE's control and data registers"},
    {"gte_ring_dump", cmd_gte_ring_dump, "count, newest, frame",
     "the GTE operation ring (none is kept: an empty list)"},
    {"gte_intpl_dump", cmd_gte_intpl_dump, "count, newest, frame, offset",
     "the GTE interpolation ring (none is kept: an empty list)"},
    {"gte_frame_stats", cmd_gte_frame_stats, "frames", "the GTE's per-frame figures (none are kept: an empty list)"},
    {"gte_latch_dump", cmd_gte_latch_dump, "count", "the GTE latch ring (none is kept: an empty list)"},
    {"mdec_state", cmd_mdec_state, "", "the MDEC decoder's state"},
    {"mdec_trace", cmd_mdec_trace, "seq_lo, seq_hi, count", "the MDEC events in a sequence range"},
    {"mdec_trace_clear", cmd_mdec_trace_clear, "", "empties the MDEC event ring"},
    {"fmv_state", cmd_fmv_state, "", "the movie-skip settings and counts"},
    // dispatch, BIOS-call and function traces
    {"hle_dump", cmd_hle_dump, "tail, since, fn, route", "the high-level BIOS calls, summary or newest"},
    {"bioscall_dump", cmd_bioscall_dump, "tail, index, table", "the BIOS calls, counted or newest"},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log, "tail", "the dispatches to code without a translation"},
    {"dispatch_stats", cmd_dispatch_stats, "", "the dispatcher's hit and miss counts"},
    {"dispatch_check", cmd_dispatch_check, "addr", "whether an address was dispatched (no ring is kept)"},
    {"dispatch_tail", cmd_dispatch_tail, "", "the newest dispatches (no ring is kept: an empty list)"},
    {"fn_filter", cmd_fn_filter, "lo, hi", "sets the function-trace filter range"},
    {"fn_disable", cmd_fn_disable, "", "switches the function trace off"},
    {"fn_clear", cmd_fn_clear, "", "empties the function trace"},
    {"fn_stats", cmd_fn_stats, "", "the function trace's counts"},
    {"fn_entry_dump", cmd_fn_entry_dump, "seq_lo, seq_hi, addr_lo, addr_hi, count",
     "the function entries in a sequence and address range"},
    {"fn_entry_tail", cmd_fn_entry_tail, "count", "the newest function entries"},
    {"fn_exit_dump", cmd_fn_exit_dump, "seq_lo, seq_hi, addr_lo, addr_hi, count",
     "the function exits in a sequence and address range"},
    {"fntrace_arm", cmd_fntrace_arm, "target", "arms the call trace for a target (FFFFFFFF: every call)"},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear, "", "disarms every call-trace target"},
    {"fntrace_armed", cmd_fntrace_armed, "", "the armed call-trace targets"},
    {"fntrace_clear", cmd_fntrace_clear, "", "empties the call trace"},
    {"fntrace_dump", cmd_fntrace_dump, "target_lo, target_hi, count, seq_lo, seq_hi",
     "the traced calls in a target and sequence range"},
    {"event_ring_dump", cmd_event_ring_dump, "path", "writes the event ring to a file"},
    {"event_ring_tail", cmd_event_ring_tail, "n", "the newest events of the event ring"},
    {"event_ring_clear", cmd_event_ring_clear, "", "empties the event ring"},
    // guest threads, contexts and kernel structures
    {"thread_ctx_ring", cmd_thread_ctx_ring, "count", "the newest thread-context saves and restores"},
    {"irqctx_ring", cmd_irqctx_ring, "frame_lo, frame_hi, count", "the interrupt deliveries of a frame range"},
    {"sp_ring", cmd_sp_ring, "count", "the newest stack-pointer changes"},
    {"disp_ring", cmd_disp_ring, "count", "the newest dispatches with their stack"},
    {"d44_ring", cmd_d44_ring, "", "the newest changes of the watched kernel word"},
    {"restore_trace", cmd_restore_trace, "count", "the newest context restores"},
    {"restore_trace_window", cmd_restore_trace_window, "byte_seq, before, after", "the context restores around a byte"},
    {"restore_trace_clear", cmd_restore_trace_clear, "", "empties the restore trace"},
    {"thread_trace", cmd_thread_trace, "count, newest, seq_lo, frame_lo, frame_hi, kind, current_tcb, target_tcb, tcb",
     "the newest thread switches"},
    {"thread_trace_clear", cmd_thread_trace_clear, "", "empties the thread trace"},
    {"evcb_snapshot", cmd_evcb_snapshot, "", "the guest kernel's event table, read live"},
    {"evcb_walk_dump", cmd_evcb_walk_dump, "count", "the newest walks of the event table"},
    {"evcb_walk_stats", cmd_evcb_walk_stats, "", "the event-table walk counts"},
    // I/O access, saved-register, probe and cycle-watch traces
    {"mmio_dump", cmd_mmio_dump, "addr, frame_lo, frame_hi, count, newest", "the I/O register writes recorded"},
    {"mmio_clear", cmd_mmio_clear, "", "empties the I/O write trace"},
    {"rtrace_dump", cmd_rtrace_dump, "addr, frame_lo, frame_hi, count, newest",
     "the reads recorded in the armed ranges"},
    {"rtrace_clear", cmd_rtrace_clear, "", "empties the read trace (the ranges stay)"},
    {"rtrace_arm", cmd_rtrace_arm, "lo, hi", "adds an address range to the read trace"},
    {"rtrace_ranges", cmd_rtrace_ranges, "", "the read trace's ranges"},
    {"rtrace_stats", cmd_rtrace_stats, "", "the read trace's extent"},
    {"sreg_trace_dump", cmd_sreg_trace_dump, "count, newest, seq_lo, tcb, func_lo, func_hi, frame_lo, frame_hi",
     "the saved-register records, filtered"},
    {"sreg_trace_find", cmd_sreg_trace_find, "tcb, frame_lo, frame_hi, zero, yield_only, newest, window",
     "finds saved-register records of a thread"},
    {"sreg_trace_stats", cmd_sreg_trace_stats, "", "the saved-register trace's extent"},
    {"sreg_trace_clear", cmd_sreg_trace_clear, "", "empties the saved-register trace"},
    {"probe_trace", cmd_probe_trace, "count", "the newest probe records"},
    {"probe_clear", cmd_probe_clear, "", "empties the probe trace"},
    {"cyc_watch", cmd_cyc_watch, "pc, end, n", "arms a cycle watch at a pc (and an end pc)"},
    {"cyc_watch_dump", cmd_cyc_watch_dump, "", "the cycle watch's hits"},
    {"cyc_watch_clear", cmd_cyc_watch_clear, "", "disarms and empties the cycle watch"},
    // write traces, call focus and watchpoints
    {"watch", cmd_watch, "addr", "watches a guest byte for changes"},
    {"unwatch", cmd_unwatch, "addr", "stops watching a guest byte"},
    {"wtrace_arm", cmd_wtrace_add, "lo, hi", "adds an address range to the write trace"},
    {"wtrace_add", cmd_wtrace_add, "lo, hi", "adds an address range to the write trace"},
    {"wtrace_disarm", cmd_wtrace_del, "slot", "removes a write-trace range by slot"},
    {"wtrace_del", cmd_wtrace_del, "slot", "removes a write-trace range by slot"},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all, "", "removes every write-trace range"},
    {"wtrace_range", cmd_wtrace_range, "lo, hi", "replaces the write-trace ranges by one"},
    {"wtrace_ranges", cmd_wtrace_ranges, "", "the write trace's ranges"},
    {"wtrace_reset", cmd_wtrace_clear, "", "empties the write trace"},
    {"wtrace_clear", cmd_wtrace_clear, "", "empties the write trace"},
    {"wtrace_dump", cmd_wtrace_dump, "frame_lo, frame_hi, newest, addr_lo, addr_hi, count",
     "the guest writes recorded, filtered"},
    {"wtrace_stats", cmd_wtrace_stats, "", "the write trace's extent"},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump, "count, newest, addr_lo, addr_hi", "the writes recorded since boot"},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary, "max_addrs, addr_lo, addr_hi",
     "the writes since boot, summed up per address"},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats, "", "the boot write trace's extent"},
    {"wtrace_boot_reset", cmd_wtrace_boot_clear, "", "empties the boot write trace"},
    {"wtrace_all_dump", cmd_wtrace_all_dump, "newest, addr_lo, addr_hi, count", "the writes of the whole-RAM trace"},
    {"wtrace_all_stats", cmd_wtrace_all_stats, "", "the whole-RAM write trace's extent"},
    {"wtrace_all_reset", cmd_wtrace_all_reset, "", "empties the whole-RAM write trace"},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump, "newest, seq_lo, addr_lo, addr_hi, count",
     "the writes that changed a value"},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats, "", "the value-change trace's extent"},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset, "", "empties the value-change trace"},
    {"call_focus_dump", cmd_call_focus_dump,
     "seq_lo, seq_hi, func, func_lo, func_hi, frame_lo, frame_hi, count, newest",
     "the calls of focused functions"},
    {"call_focus_stats", cmd_call_focus_stats, "", "the call-focus trace's extent"},
    {"call_focus_reset", cmd_call_focus_reset, "", "empties the call-focus trace"},
    // lockstep compare
    {"lockstep", cmd_lockstep, "lo, hi, record_only", "the lockstep comparison's first divergence"},
    {"lockstep_func", cmd_lockstep_func, "lo, hi, record_only", "the per-function lockstep comparison"},
    // parity trace, device trace and starvation ring
    {"parity_ctl", cmd_parity_ctl, "reset, arm", "resets, arms or reports the parity trace"},
    {"parity_dump", cmd_parity_dump, "count, transitions", "the parity trace's dispatch records"},
    {"devtrace_ctl", cmd_devtrace_ctl, "reset, arm", "resets, arms or reports the device trace"},
    {"devtrace_dump", cmd_devtrace_dump, "count, cyc_lo, cyc_hi, src", "the device trace's records in a cycle window"},
    {"starv_ring", cmd_starv_ring, "count, kind", "the newest starvation records"},
    // CPU, interrupts, timers and guest memory
    {"idle_skip", cmd_idle_skip, "enable", "switches or reports idle-loop skipping"},
    {"get_registers", cmd_get_registers, "", "the guest CPU's registers"},
    {"read_ram", cmd_read_ram, "addr, len", "guest bytes from an address as hex"},
    {"dump_ram", cmd_read_ram, "addr, len", "guest bytes from an address as hex (as read_ram)"},
    {"write_ram", cmd_write_ram, "addr, val", "stores one guest byte"},
    {"kernel_bless", cmd_kernel_bless, "", "the kernel-code check's counts"},
    {"mem_words", cmd_mem_words, "addr, count", "guest words from an address"},
    {"irq_state", cmd_irq_state, "", "the interrupt registers and what is pending"},
    {"vblank_rate", cmd_vblank_rate, "", "the vblank raise and delivery counts"},
    {"cycles_to_next_event", cmd_cycles_to_next_event, "", "each source's cycles to its next interrupt"},
    {"timers_state", cmd_timers_state, "", "the three root counters"},
    {"imask_trace", cmd_imask_trace, "count, only_b7c", "the newest writes to the interrupt mask"},
    {"a0_history", cmd_a0_history, "", "the recent VRAM uploads (GP0 A0h)"},
    {"c0_history", cmd_c0_history, "", "the recent VRAM reads (GP0 C0h)"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Hands out the address of the first row without a length, so a caller has to walk until it meets
// a row whose name is null. The array has static storage: the pointer stays valid for the life of
// the program, must not be freed, and gives read access only. Because the array itself is private
// to this source file, this function is the way for code elsewhere to reach the rows.
const DebugCommand *debug_command_table() { return s_commands; }

// Builds the whole reference in one string: a fixed heading and table header first, then one
// Markdown line per row in table order. Aliases get lines of their own, since rows are printed
// without comparing handlers. The heading is part of the result, so a change to its wording alters
// the generated document just as a changed row does, and the copy that test_diag compares has to
// follow. The result depends on nothing but the literals here and the table, so repeated calls
// give identical text.
std::string debug_command_reference() {
    std::string out =
        "# Debug-server commands\n"
        "\n"
        "Generated from the server's command table (`diag/debug_commands.cpp`); the build writes\n"
        "it to `docs/debug-commands.md` in the build folder, and `test_diag` fails when this file\n"
        "and the table differ. See [debug-server.md](debug-server.md) for the protocol.\n"
        "\n"
        "| command | arguments | what it does |\n"
        "|---|---|---|\n";
    // The condition tests the name pointer, not the text, so only the closing row ends the walk. A
    // row placed after that one would be missing from the reference and also out of reach for
    // debug_command_find, which stops at the same place. The body reads args and summary without a
    // null test, so a row that takes no arguments needs an empty string there, not nullptr.
    for (const DebugCommand *c = s_commands; c->name; c++) {
        // Each pass appends exactly one line with three cells, matching the three columns of the
        // header. The ping row, for example, becomes a line with the name in backquotes, then a
        // dash because it reads no arguments, then its summary. The opening backquote written here
        // is closed after the name, so that Markdown shows the name as code.
        out += "| `";
        // The name is copied without escaping. That works because the names in the table are made
        // of lower-case letters, digits and underscores; inside backquotes the underscores stay
        // literal instead of being taken as emphasis. A name with a backquote or a vertical bar
        // would break the line's layout.
        out += c->name;
        out += "` | ";
        // An empty argument list still needs something visible in its cell, and the loop below
        // adds nothing for it, so exactly one of the two fills the cell. The character is spelled
        // as its three UTF-8 bytes, which keeps the output independent of the encoding the
        // compiler assumes for the source. Text added to this literal needs care: a hexadecimal
        // escape takes in every hex digit that follows it, so a letter such as a or f directly
        // after the last byte would become part of the escape.
        if (!*c->args) out += "\xE2\x80\x94";  // an em dash: none
        // Splits the argument list at its commas and puts each key in backquotes of its own. For
        // "lo, hi" the pointer starts at offset 0, takes two characters, moves to the comma at
        // offset 2, skips to offset 4, takes "hi" and stops at the terminator at offset 6; the
        // cell then holds two quoted keys with a comma between them. The increment part is empty
        // because the body advances the pointer by varying amounts.
        for (const char *a = c->args; *a;) {
            // Searches from the current key onward, so it finds the comma that ends this key and
            // not an earlier one. The result is null for the last key, or for a list with a single
            // key, and the next line has to deal with that case before any pointer arithmetic.
            const char *end = std::strchr(a, ',');
            // With a comma found, the length is the distance to it; without one, the key runs to
            // the end of the string. For "window, raw, count" the lengths are 6, 3 and 5, the last
            // of them from strlen. The cast is harmless because the comma never lies before the
            // start of the search. Blanks in front of a comma would count as part of the key, so
            // rows write the comma directly after the key.
            const size_t n = end ? (size_t)(end - a) : std::strlen(a);
            // The separator belongs to the key that follows it, which avoids a dangling comma at
            // the end of the cell. Comparing the pointer with the start of the list identifies the
            // first key without a counter or flag, since the pointer only moves forward. The
            // std::string in the middle is needed twice over: it copies just n characters from
            // text that isn't terminated there, and it makes the plus signs join strings, which
            // two plain character pointers could not do.
            out += (a == c->args ? "`" : ", `") + std::string(a, n) + "`";
            // Moves past the key to its comma or to the terminator. The loop after it then skips
            // commas and blanks together, so the spacing after a comma doesn't matter and a
            // trailing comma produces no empty key. Progress is certain even for a stray leading
            // comma: the length is then 0, but the skip still consumes the comma, so the outer
            // loop cannot stand still. At the terminator the skip ends at once, because it matches
            // neither character.
            a += n;
            while (*a == ',' || *a == ' ') a++;
        }
        // Both ways of filling the argument cell, the dash and the quoted keys, meet here, so the
        // cell is closed once whichever was taken.
        out += " | ";
        // The summary also goes in as written, with no escaping. It has to be a single line
        // without a vertical bar, because a bar would open a fourth cell and a line break would
        // end the table row early. Commas, parentheses and semicolons, which many of the summaries
        // contain, are harmless.
        out += c->summary;
        // The line break ends the table row, and the next pass relies on it, since a Markdown row
        // has to start on a line of its own. It also means that the finished text ends with a
        // newline, which matters to a comparison made byte by byte.
        out += " |\n";
    }
    // There is no footer: the last line of the text is the last named row of the table. Anything
    // appended here would need an empty line first, or Markdown would read it as a further table
    // row.
    return out;
}

// Turns a command name into its handler without calling it or looking at arguments. The name has
// to be a valid, terminated string, because strcmp reads it without a null test. An empty name is
// allowed and finds nothing, as no row has one. The caller has to test the result before calling
// it.
DebugCommandHandler debug_command_find(const char *name) {
    // Only whole names count. "wtrace" finds nothing although many rows begin with it, and
    // "screenshot_file" passes the "screenshot" row, because strcmp sees an underscore where the
    // shorter name ends. "dump_ram" fails on the read_ram row and matches the one after it, which
    // carries the same handler. If a name were entered twice, the second row would never be chosen
    // here, yet debug_command_reference would still print both. The end test comes before the
    // comparison, so strcmp never receives the closing row's null name.
    for (const DebugCommand *c = s_commands; c->name; c++)
        if (std::strcmp(c->name, name) == 0) return c->handler;
    // Reached after every named row has been compared. Since each of those rows carries a handler,
    // a null result has one meaning for the caller: the name is not in the table.
    return nullptr;
}

// ---- the request protocol's own commands ----------------------------------------------

void cmd_pause(int id, const char *) {
    // Replies with an error and touches no emulation state, so the game keeps running. The id is
    // passed on so that the client can match the answer to its request; the second parameter has
    // no name because no argument is read. The command keeps its row so that an old client learns
    // what to use instead; without the row, debug_command_find would return null for it. The text
    // names other commands, and nothing ties it to the table, so renaming one of those rows means
    // editing this string as well.
    debug_reply_error(id,
                      "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                      "instead of synthesizing a snapshot");
}

// Counterpart of cmd_pause: as nothing can be paused through this table, there is no stopped state
// to leave. It reads and changes nothing before it answers, so sending it at any time, or
// repeatedly, has no effect on the run.
void cmd_continue(int id, const char *) {
    // The text gives the reason as well as the refusal, because a client that sends this probably
    // sent pause before it and may have ignored that error.
    debug_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

// Refuses to advance the game by frames. A handler that waited for frames to pass would hold back
// its reply for as long as they took; this one answers directly and leaves the client to read what
// the rings have already recorded.
void cmd_step(int id, const char *) {
    // The N in the text is literal: the frame count a client may have sent is not read, so it
    // cannot be echoed. No particular ring is named here, unlike in the reply to pause, since the
    // right one depends on what the client wants to examine.
    debug_reply_error(id,
                      "step is removed; query a ring buffer over the window of interest instead of advancing N "
                      "frames synchronously");
}

// Refuses to run up to a chosen frame. The frame number in the request is not parsed, so a
// missing, past or malformed number gets the same answer as a valid one, and the table row
// accordingly lists no argument keys.
void cmd_run_to_frame(int id, const char *) {
    // Both commands named in the text have rows in the table and work on frames already recorded:
    // frame_range takes start and end, read_frame_ram takes addr, len and frame. The client
    // therefore lets the frame go by and asks for it afterwards, instead of stopping on it. Keep
    // the two names in step with their rows.
    debug_reply_error(id,
                      "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                      "buffer instead");
}

// The reply goes out before the process ends; the exit handlers write the run
// report with this exit origin.
void cmd_quit(int id, const char *) {
    // Writes the success reply by hand as a small JSON object; the backslashes only escape the
    // quotes within the C++ literal. For id 7 the text is {"id":7,"ok":true}. Success is reported
    // before the work is done, because after std::exit there is no point left at which it could
    // be.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    // This handler never returns, so no later step in the caller can push the reply out. It has to
    // leave here, while the server is still up; moved below the shutdown, the flush could come too
    // late, and the client would see a closed connection instead of an answer.
    debug_server_flush_reply();
    // Records why the program is ending, so that the run report can tell a requested quit from
    // other endings. It has to be set before std::exit, since the exit handlers run inside that
    // call and read whatever origin is set by then.
    psx_crash_trace_set_exit_origin("tcp_quit");
    // Closes the server only after the reply has been flushed, and before the exit handlers and
    // static destructors run, so that the server is not left serving requests while the rest of
    // the program is being taken apart.
    debug_server_shutdown();
    // Ends the process normally with status 0, which a calling script sees as success. std::exit
    // runs the registered exit handlers and the destructors of static objects on the thread that
    // called this handler, but it doesn't unwind the stack: local objects in this function's
    // callers are not destroyed. Cleanup that has to happen on quit therefore belongs before this
    // call or in an exit handler. A call such as std::_Exit or std::abort would skip those
    // handlers, and with them the run report.
    std::exit(0);
}
