// The handler only records the signal (or ends the process with _exit when the
// end cannot wait); the orderly end runs on the emulation thread, from the frame
// function, where the run's writers and files may be touched.
#include "frontend/quit_signal.h"

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "frontend/guest_run.h"

// Turns a termination signal into a stored number that ordinary code picks up later. The handler
// stores it in pending, and quit_signal_service reads it and exits through shutdown_runtime.
// Deferral starts only with quit_signal_arm, so arm once quit_signal_service is being called
// regularly; otherwise the first signal would just wait.
static constexpr int k_signals[] = {SIGINT, SIGTERM, SIGHUP};

static struct QuitSignalState {
    std::atomic<int> pending{0};
    std::atomic<int> armed{0};
    bool installed = false;
} s_quit;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

static void on_quit_signal(int sig) {
    // _exit may be called from a signal handler, unlike std::exit, which would run exit handlers
    // and static destructors in the middle of interrupted code. SIGINT, number 2, gives exit code
    // 130.
    if (!s_quit.armed.load() || s_quit.pending.load() != 0) _exit(128 + sig);
    s_quit.pending.store(sig);
}

void quit_signal_install() {
    if (s_quit.installed) return;
    s_quit.installed = true;
    // SDL reads this hint when it starts its event handling, so installation has to come before
    // that.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    for (int sig : k_signals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_quit_signal;
        // Interrupted system calls that can be restarted resume instead of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void quit_signal_arm() { s_quit.armed.store(1); }

int quit_signal_pending() { return s_quit.pending.load(); }

static const char *signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

static const char *exit_origin(int sig) {
    switch (sig) {
    case SIGINT: return "signal_sigint";
    case SIGTERM: return "signal_sigterm";
    default: return "signal_sighup";
    }
}

void quit_signal_service() {
    const int sig = s_quit.pending.load();
    if (sig == 0) return;
    std::fprintf(stderr, "tolvane: %s received: ending the run (memory cards, save states, options and the run "
                         "report are written; a second signal ends it at once)\n",
                 signal_name(sig));
    psx_crash_trace_set_exit_origin(exit_origin(sig));
    // pending stays set during the shutdown, so another signal arriving here takes the handler's
    // _exit branch.
    shutdown_runtime();
    std::exit(128 + sig);
}

void quit_signal_reset_for_tests() {
    s_quit.pending.store(0);
    s_quit.armed.store(0);
}
