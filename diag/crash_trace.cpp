// Crash reports and fatal halts. The run report carries what the process knew
// when it stopped; the debug server's post-mortem mode arrives with the server.
// Host-fault handlers (signals) arrive with the crash reports; for now the
// installer registers the exit handler that writes the report at a normal exit.
#include "diag/crash_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/file_util.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"

#ifndef TOLVANE_BUILD_ID
#define TOLVANE_BUILD_ID "tolvane"
#endif

static struct {
    PsxFatalHook test_hook;
    int halted;
    char reason[512];
    const char *exit_origin;
    int handlers_installed;
    int skip_exit_report;
} s_crash = {nullptr, 0, {0}, "none", 0, 0};

void psx_set_exit_origin(const char *origin) { s_crash.exit_origin = origin ? origin : "none"; }
const char *psx_get_exit_origin() { return s_crash.exit_origin; }

void psx_fatal_halt_set_test_hook(PsxFatalHook hook) { s_crash.test_hook = hook; }

u64 crash_trace_dispatch_seq_get() { return 0; }
u32 crash_trace_dispatch_ring_get(int) { return 0; }

void psx_crash_trace_dump(const char *reason, const void *exc_info) {
    char buf[4096];
    JsonOut o;
    json_init(&o, buf, sizeof buf);
    json_obj_begin(&o);
    json_kv_str(&o, "reason", reason ? reason : "(none)");
    json_kv_str(&o, "exit_origin", s_crash.exit_origin);
    json_kv_str(&o, "build", TOLVANE_BUILD_ID);
    json_kv_u64(&o, "time", (u64)std::time(nullptr));
    json_kv_u64(&o, "frame", s_frame_count);
    json_kv_bool(&o, "host_fault", exc_info != nullptr);
    json_obj_end(&o);
    std::string text(buf, o.len);
    text += '\n';
    std::string err;
    if (!atomic_write_file("psx_last_run_report.json", text.data(), text.size(), &err))
        std::fprintf(stderr, "tolvane: cannot write run report: %s\n", err.c_str());
}

// Exit handler: the run report of a process that ends without a fatal halt
// (which writes its own report before it exits).
static void crash_trace_exit_report() {
    if (!s_crash.halted && !s_crash.skip_exit_report) psx_crash_trace_dump("exit", nullptr);
}

void psx_crash_trace_skip_exit_report() { s_crash.skip_exit_report = 1; }

void psx_crash_trace_install_handlers() {
    if (s_crash.handlers_installed) return;
    s_crash.handlers_installed = 1;
    std::atexit(crash_trace_exit_report);
}

void psx_fatal_halt(const char *reason) {
    if (!reason) reason = "(fatal)";
    if (!s_crash.halted) {
        s_crash.halted = 1;
        std::snprintf(s_crash.reason, sizeof s_crash.reason, "%s", reason);
        if (s_crash.exit_origin[0] == 'n') s_crash.exit_origin = "fatal_halt";
    }
    if (s_crash.test_hook) {
        PsxFatalHook hook = s_crash.test_hook;
        s_crash.halted = 0;
        hook(reason);
        std::abort();  // a test hook must not return
    }
    psx_crash_trace_dump(s_crash.reason, nullptr);
    std::fprintf(stderr, "tolvane: FATAL: %s\n", s_crash.reason);
    std::fflush(nullptr);
    std::exit(1);
}
