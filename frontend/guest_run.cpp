// The guest run, the exit trace and the orderly shutdown. Main thread only. The
// guest context is created once and lives for the process; between
// psx_scheduler_run's call and its return the process is inside the guest and may
// end there (window closed, debug-server quit, fatal halt); only a guest whose
// top-level dispatch returns reaches the exit trace. A console reset leaves the
// loop too: the machine is reset and the loop runs again.
#include "frontend/guest_run.h"

#include <cstdio>
#include <cstdlib>

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/file_util.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "core/savestate.h"
#include "devices/crc32.h"
#include "devices/memcard.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/device_trace.h"
#include "diag/parity_trace.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/precise_slice.h"
#include "frontend/bios_disc.h"
#include "frontend/frame.h"
#include "frontend/host_window.h"
#include "frontend/machine.h"
#include "frontend/pad_input.h"
#include "frontend/quit_signal.h"
#include "frontend/sdl_audio.h"
#include "frontend/startup_options.h"
#include "gpu/gpu.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"

static struct GuestRunState {
    CPUState ctx;
} s_run = {};

static constexpr u32 k_exit_trace_tail_max = 128;
static constexpr u32 k_exit_trace_stack_words = 40;

CPUState *guest_context() { return &s_run.ctx; }

bool guest_interpret_all() { return psx_interpret_all_active() != 0; }

// ---- exit trace -----------------------------------------------------------------------

std::string exit_trace_text(const CPUState &ctx, u64 seq, const FntraceRecord *ring) {
    std::string t;
    char line[256];
    auto put = [&](int n) { t.append(line, n > 0 ? (size_t)n : 0); };
    t += "{\n";
    put(std::snprintf(line, sizeof line, "  \"final_pc\": \"0x%08X\",\n", ctx.pc));
    put(std::snprintf(line, sizeof line, "  \"final_ra\": \"0x%08X\",\n", ctx.gpr[31]));
    put(std::snprintf(line, sizeof line, "  \"final_sp\": \"0x%08X\",\n", ctx.gpr[29]));
    put(std::snprintf(line, sizeof line, "  \"fntrace_seq\": %llu,\n", (unsigned long long)seq));
    t += "  \"tail\": [\n";
    const u64 n = ring ? (seq < k_exit_trace_tail_max ? seq : k_exit_trace_tail_max) : 0;
    for (u64 s = seq - n; s < seq; s++) {
        const FntraceRecord &r = ring[s & (FNTRACE_RING_SIZE - 1)];
        put(std::snprintf(line, sizeof line,
                          "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                          (unsigned long long)s, r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
                          s + 1 < seq ? "," : ""));
    }
    t += "  ],\n";
    t += "  \"stack\": [\n";
    const u32 base = (ctx.gpr[29] - 64u) & ~3u;
    for (u32 i = 0; i < k_exit_trace_stack_words; i++) {
        const u32 addr = base + 4 * i;
        put(std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr,
                          ctx.read_word(addr), i + 1 < k_exit_trace_stack_words ? "," : ""));
    }
    t += "  ]\n";
    t += "}\n";
    return t;
}

void write_exit_trace(const CPUState &ctx) {
    const std::string text = exit_trace_text(ctx, g_fntrace_seq, g_fntrace_ring);
    atomic_write_file(k_exit_trace_file, text.data(), text.size());  // a trace that cannot be written costs nothing
}

// ---- shutdown -------------------------------------------------------------------------

void shutdown_runtime() {
    autocompile_shutdown();
    memcard_flush_all();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    sdl_audio_close();
    pad_input_close_controllers();
    debug_server_shutdown();
}

// ---- the run --------------------------------------------------------------------------

// The start-up line's names. While guest code is interpreted there is no
// recompiled BIOS and no "low-level" counterpart to speak of: the BIOS's own
// code runs in the interpreter, its calls served there or by the HLE layer.
const char *bios_backend_text(bool interpreted) {
    if (!interpreted) return psx_bios_hle_backend_name();
    return psx_bios_hle_enabled() ? "HLE (interpreted BIOS fallback)" : "interpreted BIOS";
}

const char *bios_boot_text(bool interpreted) {
    if (psx_bios_hle_boot_skip_enabled()) return "HLE (shell skipped)";
    return interpreted ? "BIOS intro runs" : "LLE (real intro)";
}

static void arm_traces() {
    if (env_on(env_from_process, "PSX_PARITY_TRACE")) {
        const u32 tcb = env_u32_or("PSX_PARITY_TCB", 0xA000E35Cu);
        const u32 trigger = env_u32_or("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        u32 watch[6];
        const int count = parity_watch_list(std::getenv("PSX_PARITY_WATCH"), watch);
        const u32 epc_off = 136, state_off = 0;  // within a thread control block
        parity_trace_config(tcb, trigger, epc_off, state_off, watch, count);
        parity_trace_arm(1);
        std::printf("tolvane: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    if (env_on(env_from_process, "PSX_PARITY_TRACE") || env_on(env_from_process, "PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("tolvane: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}

int guest_run(StartupOptions &o) {
    CPUState &ctx = s_run.ctx;
    gpu_set_vblank_callback(sdl_vblank_present);
    psx_cpu_state_init(&ctx);  // reset vector, BEV, accessors; SR and context registered

    startup_boot_env(o, env_from_process);
    psx_bios_hle_configure(o.bios_hle, startup_boot_skip_shell(o));
    const bool interpreted = guest_interpret_all();
    std::printf("tolvane: bios_backend=%s  bios_boot=%s\n", bios_backend_text(interpreted),
                bios_boot_text(interpreted));
    // Without a game entry address (no game.toml: the demo, or a disc run on
    // its own) the states are kept under entry 0, checked against the BIOS.
    savestate_configure(o.state_dir.string().c_str(), memory_get_bios_checksum(), o.entry_pc);

    std::printf("tolvane: guest code runs %s\n",
                interpreted ? "interpret-all (no translated BIOS linked, or PSX_INTERPRET_ALL)" : "translated");
    std::printf("tolvane runtime: executing from PC=0x%08X\n", ctx.pc);
    std::printf("tolvane: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)"
                : interpreted               ? "host fibers"
                                            : "LLE (host fibers)");
    std::fflush(stdout);
    arm_traces();
    quit_signal_arm();  // from here a first SIGINT/SIGTERM/SIGHUP ends the run at the next vblank

    do psx_scheduler_run(&ctx);
    while (machine_reset_if_requested(&ctx));

    write_exit_trace(ctx);
    if (env_on(env_from_process, "PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    // A BIOS image this build does not know that ends before its first frame
    // (random bytes soon jump to address 0) did not boot: that is no success.
    const bool booted = s_frame_count > 0 || fntrace_is_game_started() ||
                        bios_image_known(crc32_compute(memory_get_bios_ptr(), BIOS_IMAGE_BYTES));
    if (!booted) {
        std::fprintf(stderr,
                     "tolvane: the BIOS did not boot: its code ended before the first frame (top-level dispatch "
                     "returned, PC=0x%08X)\n",
                     ctx.pc);
        shutdown_runtime();
        host_window_shutdown();
        return 1;
    }
    std::printf("tolvane runtime: execution completed, PC=0x%08X\n", ctx.pc);
    if (g_verbose)
        std::printf("tolvane runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                    "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                    (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                    (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason,
                    g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
                    g_slice_exit_want);
    shutdown_runtime();
    host_window_shutdown();
    return 0;
}
