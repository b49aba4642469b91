// The debug server's command table, and the commands of the request protocol
// itself: the removed stepping commands and "quit".
//
// s_commands keeps the order of the complete command list; each family of
// commands adds its rows in its place. Lookup is an exact, case-sensitive
// comparison from the first row, so the first match wins; aliases are rows
// that share a handler.
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"

static const DebugCommand s_commands[] = {
    // request protocol
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"quit", cmd_quit},
    // server, profile and configuration
    {"phase_profile", cmd_phase_profile},
    {"phase_hot", cmd_phase_hot},
    {"ping", cmd_ping},
    {"xlate", cmd_xlate},
    {"latency", cmd_latency},
    {"game_options", cmd_game_options},
    {"stack_profile", cmd_stack_profile},
    {"xprobe", cmd_xprobe},
    {"xprobe_arm", cmd_xprobe_arm},
    {"ce_profile", cmd_ce_profile},
    {"frame", cmd_frame},
    {"synth_recurse", cmd_synth_recurse},
    {"freeze_check", cmd_freeze_check},
    {"capture_freeze", cmd_capture_freeze},
    // input and save states
    {"set_input", cmd_set_input},
    {"press", cmd_press},
    {"pad_status", cmd_pad_status},
    {"clear_input", cmd_clear_input},
    {"savestate", cmd_savestate},
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    // frame history, snapshots and the record buffer
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {"history", cmd_history},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure},
    {"read_frame_ram", cmd_read_frame_ram},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    // interpreter
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"dirty_break_range", cmd_dirty_break_range},
    {"dirty_break_clear", cmd_dirty_break_clear},
    {"dirty_break_state", cmd_dirty_break_state},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"ra_load_watch", cmd_ra_load_watch},
    // overlay, autocompile and load accelerators
    {"data_shards", cmd_data_shards},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {"overlay_dump", cmd_overlay_dump},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"autocompile_status", cmd_autocompile_status},
    {"autocompile_run", cmd_autocompile_run},
    {"overlay_rescan", cmd_overlay_rescan},
    // GPU, display and presentation
    {"gpu_state", cmd_gpu_state},
    {"gpu_opcodes", cmd_gpu_opcodes},
    {"gpu_ring_stats", cmd_gpu_ring_stats},
    {"gpu_frame_dump", cmd_gpu_frame_dump},
    {"gp1_dump", cmd_gp1_dump},
    {"vram_peek", cmd_vram_peek},
    {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"gl_vram_diff", cmd_gl_vram_diff},
    {"gl_coh_ring", cmd_gl_coh_ring},
    {"gl_present_ring", cmd_gl_present_ring},
    {"present_ring", cmd_present_ring},
    {"frame_perf", cmd_frame_perf},
    {"gl_interp", cmd_gl_interp},
    {"gl_wide_fast", cmd_gl_wide_fast},
    {"gl_ws_ablate", cmd_gl_ws_ablate},
    {"vk_perf", cmd_vk_perf},
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {"display_ring_stats", cmd_display_ring_stats},
    {"dump_buffer", cmd_dump_buffer},
    {"wide_full", cmd_wide_full},
    {"wide_shot", cmd_wide_shot},
    {"capture_quads", cmd_capture_quads},
    {"get_quads", cmd_get_quads},
    // CD-ROM, DMA and disc loads
    {"cdrom_state", cmd_cdrom_state},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_timing", cmd_cdrom_timing},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"cd_read_log", cmd_cd_read_log},
    {"cd_overwrite", cmd_cd_overwrite},
    {"warm_cd_route", cmd_warm_cd_route},
    {"turbo_loads", cmd_turbo_loads},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"load_transitions", cmd_load_transitions},
    {"dma_state", cmd_dma_state},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    // SPU and audio
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats},
    {"audio_wav", cmd_audio_wav},
    {"audio_events", cmd_audio_events},
    // serial port and pads
    {"sio_state", cmd_sio_state},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"pace_state", cmd_pace_state},
    {"pad_cfg", cmd_pad_cfg},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"chain_trace", cmd_chain_trace},
    // memory cards
    {"mc_status", cmd_mc_status},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    // widescreen
    {"ws_margin", cmd_ws_margin},
    {"ws_hud_mode", cmd_ws_hud_mode},
    {"ws_aspect", cmd_ws_aspect},
    {"ws_nw", cmd_ws_nw},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {"ws_far_threshold", cmd_ws_far_threshold},
    {"ws_dome", cmd_ws_dome},
    {"ws_dome_probe", cmd_ws_dome_probe},
    {"ws_census", cmd_ws_census},
    {"bglayer_reveal", cmd_bglayer_reveal},
    {"bglayer_freshfix", cmd_bglayer_freshfix},
    // GTE, MDEC and movies
    {"gte_state", cmd_gte_state},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"gte_latch_dump", cmd_gte_latch_dump},
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"fmv_state", cmd_fmv_state},
    // dispatch, BIOS-call and function traces
    {"hle_dump", cmd_hle_dump},
    {"bioscall_dump", cmd_bioscall_dump},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"dispatch_stats", cmd_dispatch_stats},
    {"dispatch_check", cmd_dispatch_check},
    {"dispatch_tail", cmd_dispatch_tail},
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear},
    {"fn_stats", cmd_fn_stats},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    // guest threads, contexts and kernel structures
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"irqctx_ring", cmd_irqctx_ring},
    {"sp_ring", cmd_sp_ring},
    {"disp_ring", cmd_disp_ring},
    {"d44_ring", cmd_d44_ring},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    // I/O access, saved-register, probe and cycle-watch traces
    {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},
    {"rtrace_dump", cmd_rtrace_dump},
    {"rtrace_clear", cmd_rtrace_clear},
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", cmd_probe_clear},
    {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear},
    // write traces, call focus and watchpoints
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"wtrace_arm", cmd_wtrace_add},
    {"wtrace_add", cmd_wtrace_add},
    {"wtrace_disarm", cmd_wtrace_del},
    {"wtrace_del", cmd_wtrace_del},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_reset", cmd_wtrace_clear},
    {"wtrace_clear", cmd_wtrace_clear},
    {"wtrace_dump", cmd_wtrace_dump},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_wtrace_boot_clear},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_wtrace_all_reset},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset},
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    // lockstep compare
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    // parity trace, device trace and starvation ring
    {"parity_ctl", cmd_parity_ctl},
    {"parity_dump", cmd_parity_dump},
    {"devtrace_ctl", cmd_devtrace_ctl},
    {"devtrace_dump", cmd_devtrace_dump},
    {"starv_ring", cmd_starv_ring},
    // CPU, interrupts, timers and guest memory
    {"idle_skip", cmd_idle_skip},
    {"get_registers", cmd_get_registers},
    {"read_ram", cmd_read_ram},
    {"dump_ram", cmd_read_ram},
    {"write_ram", cmd_write_ram},
    {"kernel_bless", cmd_kernel_bless},
    {"mem_words", cmd_mem_words},
    {"irq_state", cmd_irq_state},
    {"vblank_rate", cmd_vblank_rate},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"timers_state", cmd_timers_state},
    {"imask_trace", cmd_imask_trace},
    {"a0_history", cmd_a0_history},
    {"c0_history", cmd_c0_history},
    {nullptr, nullptr},
};

const DebugCommand *debug_command_table() { return s_commands; }

DebugCommandHandler debug_command_find(const char *name) {
    for (const DebugCommand *c = s_commands; c->name; c++)
        if (std::strcmp(c->name, name) == 0) return c->handler;
    return nullptr;
}

// ---- the request protocol's own commands ----------------------------------------------

void cmd_pause(int id, const char *) {
    debug_reply_error(id,
                      "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                      "instead of synthesizing a snapshot");
}

void cmd_continue(int id, const char *) {
    debug_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void cmd_step(int id, const char *) {
    debug_reply_error(id,
                      "step is removed; query a ring buffer over the window of interest instead of advancing N "
                      "frames synchronously");
}

void cmd_run_to_frame(int id, const char *) {
    debug_reply_error(id,
                      "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                      "buffer instead");
}

// The reply goes out before the process ends; the exit handlers write the run
// report with this exit origin.
void cmd_quit(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    debug_server_flush_reply();
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    std::exit(0);
}
