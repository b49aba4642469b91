// Autocompile: the child process, its watch and prepare threads, the per-frame
// commit and the status text.
#include "overlay/autocompile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay/overlay_loader.h"

// Runs one shell command at a time in the background and hands the library paths it prints to the
// overlay loader. autocompile_request forks the shell and starts two threads: the watch thread
// splits the output into lines and queues the paths in s_raw, and the prepare thread loads them
// one by one into the single slot s_ready. autocompile_poll_main commits that slot and, once
// everything has drained, joins the threads, reaps the shell and rescans. The state goes from idle
// to running in the request, to done in the prepare thread and back to idle in the poll. The
// queue, slot and stop flags are shared under s_mutex, and s_cv signals their changes.
extern char **environ;

// Done means that the output has ended and the queue is empty. A prepared library may still wait
// in s_ready, and the threads and the shell are still to be collected, so a new request is refused
// until the state is idle.
enum : int { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_DONE = 2 };

static constexpr size_t k_command_max = 4095;
static constexpr size_t k_dir_max = 511;
static constexpr size_t k_tail_bytes = 8192;
static constexpr size_t k_line_max = 1023;
static constexpr size_t k_publish_path_max = 767;
static constexpr int k_term_grace_ms = 2000;

// ---- configuration --------------------------------------------------------------------

static std::string s_command, s_workdir, s_cache_dir, s_captures;
static bool s_announced = false;  // the command was printed before its first run
static bool s_initialised;
// Atomic because the prepare thread stores STATE_DONE while other threads read the state without
// the mutex.
static std::atomic<int> s_state;

// ---- the run --------------------------------------------------------------------------

static std::mutex s_mutex;
// Only the prepare thread waits here, with a different condition at each of its waits, so whoever
// changes s_stop, s_raw, s_ready, s_committing or s_input_done to let it go on must notify.
static std::condition_variable s_cv;
// Paths in the order the child printed them; the watch thread appends and the prepare thread takes
// from the front.
static std::deque<std::string> s_raw;
// The one library waiting for its commit. Whoever takes it out of the slot must pass it to the
// loader's commit or discard call.
static PreparedShard *s_ready;
// s_preparing covers a load and s_committing a commit, both of which run without the lock. Only
// when both are 0 and s_raw and s_ready are empty is nothing in flight.
static unsigned s_preparing, s_committing, s_ready_count, s_ready_high;
static bool s_stop, s_input_done;

// While the shell is unreaped its pid cannot be given to another process, so signals sent to the
// group cannot hit a stranger.
static pid_t s_child;                    // the shell, unreaped until the run ends
// Atomic so that autocompile_kill_now can read it without taking the mutex.
static std::atomic<int> s_child_pgid;    // for signals (0: none)
static int s_out_fd = -1;                // the child's output (watch thread)
static int s_wake_fd[2] = {-1, -1};      // shutdown wakes the watch thread
static std::thread s_watch, s_prepare;
static bool s_watch_running, s_prepare_running;

static std::string s_tail;  // last k_tail_bytes of output
static std::string s_line;
static bool s_line_overflow;

static unsigned s_runs, s_fails, s_rescans;
static int s_last_exit = -1;
// The first three belong to the current or last run; s_fail_total adds up s_failed over finished
// runs and is not cleared by a request.
static unsigned s_ok, s_failed, s_skipped, s_fail_total;
static int s_result_seen;
static unsigned s_parse_failures, s_publish_failed, s_dropped;
static unsigned s_prep_count, s_prep_fail, s_prep_retry, s_prep_giveup;
static unsigned long long s_prep_total_us, s_prep_max_us, s_prep_last_us;

static void truncate_copy(std::string &dst, const char *src, size_t max) {
    dst = src ? src : "";
    if (dst.size() > max) dst.resize(max);
}

void autocompile_set_cache_paths(const char *cache_dir, const char *captures_path) {
    truncate_copy(s_cache_dir, cache_dir, k_dir_max);
    truncate_copy(s_captures, captures_path, k_dir_max);
}

// std::atexit takes a function without a result, and autocompile_shutdown returns one.
static void shutdown_at_exit() { autocompile_shutdown(); }

// May be called again. The comparison is made after truncation, and a changed command is announced
// again before its next run. Until the first call the poll and the shutdown do nothing.
void autocompile_configure(const char *command, const char *working_dir) {
    const std::string before = s_command;
    truncate_copy(s_command, command, k_command_max);
    if (s_command != before) s_announced = false;
    truncate_copy(s_workdir, working_dir, k_dir_max);
    if (!s_initialised) {
        // Kept apart from s_initialised because autocompile_reset_for_tests clears that flag, and
        // the exit handler must still be registered only once.
        static bool registered;
        if (!registered) std::atexit(shutdown_at_exit);
        registered = true;
    }
    s_initialised = true;
}

int autocompile_configured() { return s_command.empty() ? 0 : 1; }
int autocompile_busy() { return s_state.load() != STATE_IDLE ? 1 : 0; }
int autocompile_state() { return s_state.load(); }
int autocompile_child_pgid() { return s_child_pgid.load(); }

int autocompile_toolchain_available() {
    static int s_answer = -1;
    if (s_answer >= 0) return s_answer;
    s_answer = 0;
    const char *path = std::getenv("PATH");
    std::string entries = path ? path : "";
    size_t pos = 0;
    // pos moves one past each colon, so the loop ends when it passes the end: for "/usr/bin:/bin"
    // (13 characters) it goes 0, 9, 14. Empty and overlong entries are skipped.
    while (pos <= entries.size() && !s_answer) {
        size_t end = entries.find(':', pos);
        if (end == std::string::npos) end = entries.size();
        const std::string dir = entries.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir.size() >= 480) continue;
        for (const char *name : {"gcc", "cc", "clang"}) {
            const std::string file = dir + "/" + name;
            struct stat st;
            // The regular-file test is needed because a directory with search permission also
            // passes access with X_OK.
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) {
                s_answer = 1;
                break;
            }
        }
    }
    return s_answer;
}

// ---- output lines ---------------------------------------------------------------------

int autocompile_parse_result(const char *line, unsigned *ok, unsigned *failed, unsigned *skipped) {
    // Stays -1 unless the scan gets as far as %n, which tells where the rest of the line begins.
    // "PSX_SHARD_RESULT ok=3 failed=1 skipped=0" gives 3, 1 and 0; the same line followed by "x"
    // returns 0. The outputs are written only on success.
    int n = -1;
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u %n", &a, &b, &c, &n) != 3 || n < 0) return 0;
    for (const char *p = line + n; *p; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r') return 0;
    *ok = a;
    *failed = b;
    *skipped = c;
    return 1;
}

// A result line's counts, when line is one (lock held).
static void take_result(const std::string &line) {
    unsigned ok, failed, skipped;
    if (!autocompile_parse_result(line.c_str(), &ok, &failed, &skipped)) return;
    s_ok = ok;
    s_failed = failed;
    s_skipped = skipped;
    s_result_seen = 1;
}

// A complete line (lock held).
static void take_line(const std::string &line) {
    static const char k_published[] = "PSX_SHARD_PUBLISHED ";
    if (line.compare(0, sizeof k_published - 1, k_published) == 0) {
        const std::string path = line.substr(sizeof k_published - 1);
        if (path.size() > k_publish_path_max) {
            s_parse_failures++;
            return;
        }
        // Running out of memory here costs this one path; s_dropped then keeps the run from
        // counting as good.
        try {
            s_raw.push_back(path);
        } catch (const std::bad_alloc &) {
            s_dropped++;
            return;
        }
        s_cv.notify_all();
        return;
    }
    take_result(line);
}

// A read may end in the middle of a line, so s_line carries the unfinished part over to the next
// call. The tail keeps the raw bytes apart from this parsing.
static void take_output(const char *buf, size_t n) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_tail.append(buf, n);
    // Keeps the newest bytes: with 8000 held and 1000 added, the oldest 808 go.
    if (s_tail.size() > k_tail_bytes) s_tail.erase(0, s_tail.size() - k_tail_bytes);
    for (size_t i = 0; i < n; i++) {
        const char c = buf[i];
        // Dropped so that lines ending in CR LF parse like those ending in LF.
        if (c == '\r') continue;
        if (c == '\n') {
            if (s_line_overflow)
                s_parse_failures++;
            else
                take_line(s_line);
            s_line.clear();
            s_line_overflow = false;
            continue;
        }
        // A line of 1023 characters still fits; one more marks it as overflowed, and at its
        // newline it is counted as a parse failure instead of being parsed in part.
        if (s_line.size() >= k_line_max)
            s_line_overflow = true;
        else
            s_line += c;
    }
}

// ---- threads --------------------------------------------------------------------------

static int exit_code_of(const siginfo_t &si) {
    if (si.si_code == CLD_EXITED) return si.si_status;
    return 128 + si.si_status;  // killed or dumped by a signal
}

// Reads until end of file, a read error or the wake byte, then waits for the shell and publishes
// its exit code. End of file comes only when every process holding the pipe's write end has closed
// it, including background processes of the command. Once started, this thread owns s_out_fd.
static void watch_thread() {
    pthread_setname_np(pthread_self(), "overlay-acwatch");
    char buf[1024];
    for (;;) {
        struct pollfd fds[2] = {{s_out_fd, POLLIN, 0}, {s_wake_fd[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the output, so a shutdown wins even when data is waiting.
        if (fds[1].revents) break;  // shutdown
        // Any event leads to a read, a hang-up too, so output still in the pipe is drained before
        // read returns 0.
        if (!fds[0].revents) continue;
        const ssize_t n = read(s_out_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        take_output(buf, (size_t)n);
    }
    close(s_out_fd);
    s_out_fd = -1;
    // The shell stays a zombie (its pid and group reserved) until the run is finished.
    siginfo_t si{};
    // Stays -1 when waitid fails, because si_pid is then still 0.
    int code = -1;
    while (waitid(P_PID, (id_t)s_child, &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (si.si_pid == s_child) code = exit_code_of(si);
    std::lock_guard<std::mutex> lock(s_mutex);
    // Text after the last newline is not parsed as a line here; it counts as a parse failure.
    if (!s_line.empty() || s_line_overflow) s_parse_failures++;
    s_line.clear();
    s_line_overflow = false;
    s_last_exit = code;
    // Set under the same lock as the exit code, so when the prepare thread sees the end of input,
    // s_last_exit is already final.
    s_input_done = true;
    s_cv.notify_all();
}

static unsigned long long now_us() {
    return (unsigned long long)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Holds the lock except while waiting, loading or sleeping between attempts. It ends either on
// s_stop, leaving the state alone, or when the input is done and the queue empty, which stores
// STATE_DONE.
static void prepare_thread() {
    pthread_setname_np(pthread_self(), "overlay-acprep");
    std::unique_lock<std::mutex> lock(s_mutex);
    for (;;) {
        s_cv.wait(lock, [] { return s_stop || !s_raw.empty() || s_input_done; });
        if (s_stop) return;
        if (s_raw.empty()) break;  // input done, nothing left
        // The path stays queued until the slot is empty and no commit runs, so at most one loaded
        // library waits and no load overlaps a commit.
        s_cv.wait(lock, [] { return s_stop || (!s_ready && s_committing == 0); });
        if (s_stop) return;
        const std::string path = s_raw.front();
        s_raw.pop_front();
        s_preparing++;
        // Loading can be slow; without the lock the watch thread goes on reading and the emulation
        // thread's poll is not held up.
        lock.unlock();
        PreparedShard *prepared = nullptr;
        unsigned long long took = 0;
        // Up to three attempts, with 100 ms before the second and the third. took holds the time
        // of the last attempt only, without the sleeps.
        for (int attempt = 0; attempt < 3; attempt++) {
            if (attempt > 0) {
                {
                    std::lock_guard<std::mutex> l(s_mutex);
                    if (s_stop) break;
                    s_prep_retry++;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const unsigned long long t0 = now_us();
            prepared = overlay_loader_prepare_published(path.c_str());
            took = now_us() - t0;
            if (prepared) break;
        }
        lock.lock();
        s_preparing--;
        s_prep_count++;
        s_prep_total_us += took;
        s_prep_last_us = took;
        if (took > s_prep_max_us) s_prep_max_us = took;
        if (!prepared) {
            s_prep_fail++;
            s_prep_giveup++;
            s_publish_failed++;
            s_cv.notify_all();
            continue;
        }
        s_cv.wait(lock, [] { return s_stop || !s_ready; });
        // Nobody else has seen this library yet, so it must be discarded here when a shutdown came
        // during the load.
        if (s_stop) {
            overlay_loader_discard_prepared(prepared);
            return;
        }
        s_ready = prepared;
        s_ready_count = 1;
        if (s_ready_high < 1) s_ready_high = 1;
        s_cv.notify_all();
    }
    s_state.store(STATE_DONE);
}

// ---- starting the child ---------------------------------------------------------------

// The child's environment: the runtime's, less the three names set here, plus them.
static std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    // The "=" is part of the comparison, so a longer name such as PSX_OVERLAY_CAPTURES_X is kept.
    // Removing inherited entries avoids duplicates, and a path that is not set here is absent from
    // the child.
    static const char *const k_names[] = {"PSX_OVERLAY_CACHE_DIR=", "PSX_OVERLAY_CAPTURES=",
                                          "PSX_OVERLAY_LIVE_AUTOCOMPILE="};
    for (char **e = environ; e && *e; e++) {
        bool ours = false;
        for (const char *n : k_names) ours = ours || std::strncmp(*e, n, std::strlen(n)) == 0;
        if (!ours) env.emplace_back(*e);
    }
    if (!s_cache_dir.empty()) env.push_back(std::string("PSX_OVERLAY_CACHE_DIR=") + s_cache_dir);
    if (!s_captures.empty()) env.push_back(std::string("PSX_OVERLAY_CAPTURES=") + s_captures);
    env.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    return env;
}

// Sends errno to the waiting parent through the error pipe. _exit skips the exit handlers
// inherited from the runtime, which must not run in the child.
static void child_fail(int err_fd, int code) {
    while (write(err_fd, &code, sizeof code) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// Between fork and exec: system calls only.
[[noreturn]] static void child_exec(char *const *argv, char *const *envp, const char *dir, int null_fd, int out_fd,
                                    int err_fd, int nice_value, pid_t parent) {
    setpgid(0, 0);
    // Has the kernel kill the shell when the thread that forked it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers a parent that died before the prctl call took effect, for which no signal would come.
    if (getppid() != parent) _exit(127);
    setpriority(PRIO_PROCESS, 0, nice_value);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals and the signal mask survive exec, so both are reset; otherwise the command
    // could inherit an ignored SIGTERM. The calls fail for SIGKILL and SIGSTOP, which does not
    // matter.
    for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) child_fail(err_fd, errno);
    if (dir && *dir && chdir(dir) != 0) child_fail(err_fd, errno);
    // Everything above 2 but the error pipe (close-on-exec) goes.
    if (err_fd > 3) syscall(SYS_close_range, 3u, (unsigned)err_fd - 1, 0u);
    // With err_fd 7 the two calls close 3 to 6 and everything from 8 up. The error pipe stays open
    // for child_fail, and a successful exec closes it.
    syscall(SYS_close_range, (unsigned)err_fd + 1, ~0u, 0u);
    execve("/bin/sh", argv, envp);
    child_fail(err_fd, errno);
    _exit(127);
}

static void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Kills a running child's group: SIGTERM, SIGKILL after the grace time (or at
// once with grace 0), then reaps the shell. Lock not held.
static void kill_child(int grace_ms) {
    const pid_t child = s_child;
    const int pgid = s_child_pgid.load();
    if (child <= 0) return;
    if (grace_ms > 0) {
        killpg(pgid, SIGTERM);
        for (int waited = 0; waited < grace_ms; waited += 10) {
            // Zeroed because waitid also returns 0 when the child has not exited yet; only si_pid
            // tells the two apart. A grace of 2000 means at most 200 such checks.
            siginfo_t si{};
            if (waitid(P_PID, (id_t)child, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == child) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    killpg(pgid, SIGKILL);
}

// Call it only when no watch thread runs, since that thread waits on the same child. The group is
// killed before waitpid, while the zombie still reserves its id.
static void reap_child() {
    if (s_child <= 0) return;
    killpg(s_child_pgid.load(), SIGKILL);  // what the shell left behind in its group
    int status;
    while (waitpid(s_child, &status, 0) < 0 && errno == EINTR) {
    }
    s_child = 0;
    s_child_pgid.store(0);
}

// Needs s_mutex held. A library still in the slot is handed back to the loader, not committed.
static void clear_publications() {
    s_raw.clear();
    if (s_ready) overlay_loader_discard_prepared(s_ready);
    s_ready = nullptr;
    s_ready_count = 0;
}

// Call without s_mutex, which both threads need in order to finish. The wake pipe is closed after
// the joins because the watch thread polls it.
static void join_threads() {
    if (s_prepare_running) s_prepare.join();
    if (s_watch_running) s_watch.join();
    s_prepare_running = s_watch_running = false;
    close_fd(s_wake_fd[0]);
    close_fd(s_wake_fd[1]);
}

// Returns 0 without a command, while a build is not yet idle, or when the start fails. The steps
// are: clear the last run's data, prepare the child's arguments, fork, wait for exec to succeed,
// then start the threads.
int autocompile_request() {
    if (s_command.empty() || s_state.load() != STATE_IDLE) return 0;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_preparing || s_committing) return 0;
        clear_publications();
        s_cv.notify_all();
        // Only figures of a single run are cleared; s_runs, s_fails, s_rescans and s_fail_total go
        // on counting.
        s_parse_failures = s_publish_failed = s_dropped = 0;
        s_prep_count = s_prep_fail = s_prep_retry = s_prep_giveup = 0;
        s_prep_total_us = s_prep_max_us = s_prep_last_us = 0;
        s_stop = s_input_done = false;
        s_tail.clear();
        s_line.clear();
        s_line_overflow = false;
        s_ok = s_failed = s_skipped = 0;
        s_result_seen = 0;
        s_last_exit = -1;
        s_ready_high = 0;
    }

    // The player sees what runs in their name, once, before it first runs.
    if (!s_announced) {
        std::printf("tolvane: overlay autocompile runs: %s\n", s_command.c_str());
        std::fflush(stdout);
        s_announced = true;
    }
    // Everything the child needs is made before fork.
    const std::vector<std::string> env = child_environment();
    // Holds pointers into the strings of env, which must therefore stay unchanged until the fork.
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::string command = s_command;
    char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, command.data(), nullptr};
    const std::string dir = s_workdir;
    errno = 0;
    int nice_value = getpriority(PRIO_PROCESS, 0);
    // Ten steps nicer than the runtime, capped at 19: 0 becomes 10, 12 becomes 19.
    nice_value = nice_value + 10 > 19 ? 19 : nice_value + 10;

    // The -1 values let the failure branch call close_fd on all of them, whichever call failed.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(s_wake_fd, O_CLOEXEC) != 0) {
        close_fd(null_fd);
        close_fd(out[0]);
        close_fd(out[1]);
        close_fd(err[0]);
        close_fd(err[1]);
        close_fd(s_wake_fd[0]);
        close_fd(s_wake_fd[1]);
        s_fails++;
        return 0;
    }
    // Taken before the fork so that the child can tell whether its parent is still the same.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) child_exec(argv, envp.data(), dir.c_str(), null_fd, out[1], err[1], nice_value, parent);
    close_fd(null_fd);
    // The parent must drop its write ends, or the reads on both pipes would never see end of file.
    close_fd(out[1]);
    close_fd(err[1]);
    if (pid < 0) {
        close_fd(out[0]);
        close_fd(err[0]);
        close_fd(s_wake_fd[0]);
        close_fd(s_wake_fd[1]);
        s_fails++;
        return 0;
    }
    setpgid(pid, pid);  // also from here, so the group exists before any signal
    int child_errno = 0;
    ssize_t got;
    // Blocks until the child has either replaced itself or failed. Zero bytes mean the pipe closed
    // without a report, as a successful exec does; otherwise the child's errno arrives.
    while ((got = read(err[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    close_fd(err[0]);
    s_child = pid;
    s_child_pgid.store(pid);
    if (got > 0) {  // exec or chdir failed
        reap_child();
        close_fd(out[0]);
        close_fd(s_wake_fd[0]);
        close_fd(s_wake_fd[1]);
        std::lock_guard<std::mutex> lock(s_mutex);
        s_tail = std::string("autocompile: cannot start /bin/sh: ") + std::strerror(child_errno) + "\n";
        s_fails++;
        return 0;
    }
    s_out_fd = out[0];
    // Stored before the threads start, as a quick run could otherwise have its STATE_DONE
    // overwritten.
    s_state.store(STATE_RUNNING);
    s_runs++;
    try {
        s_prepare = std::thread(prepare_thread);
        s_prepare_running = true;
        s_watch = std::thread(watch_thread);
        s_watch_running = true;
    } catch (const std::system_error &) {
        {
            // Thread creation failed. The watch thread is the last to start, so at most the
            // prepare thread runs; s_stop ends it, and the output pipe, which has no reader, is
            // closed here.
            std::lock_guard<std::mutex> lock(s_mutex);
            s_stop = true;
        }
        s_cv.notify_all();
        kill_child(0);
        if (!s_watch_running) close_fd(s_out_fd);
        if (s_wake_fd[1] >= 0) (void)!write(s_wake_fd[1], "x", 1);
        join_threads();
        reap_child();
        s_state.store(STATE_IDLE);
        s_fails++;
        return 0;
    }
    return 1;
}

// ---- the emulation thread's side ------------------------------------------------------

void autocompile_poll_main() {
    if (!s_initialised) return;
    PreparedShard *ready = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_ready) {
            ready = s_ready;
            s_ready = nullptr;
            s_ready_count = 0;
            // Marks the commit while the lock is released, so the prepare thread does not begin
            // another load until the commit has ended.
            s_committing++;
        }
    }
    if (ready) {
        const int r = overlay_loader_commit_published(ready);
        std::lock_guard<std::mutex> lock(s_mutex);
        if (r <= 0) s_publish_failed++;
        s_committing--;
        s_rescans++;
        s_cv.notify_all();
        return;
    }
    if (s_state.load() != STATE_DONE) return;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Done alone is not enough: the last library may still sit in the slot, and it is
        // committed by a later call before the run is closed.
        if (!s_raw.empty() || s_ready || s_preparing || s_committing) return;
    }
    join_threads();
    reap_child();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Finds a result line that take_line never saw, such as one without a final newline. The
        // last occurrence in the tail is used, cut at its newline.
        if (!s_result_seen) {
            const size_t at = s_tail.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                std::string line = s_tail.substr(at, 255);
                const size_t nl = line.find('\n');
                if (nl != std::string::npos) line.resize(nl);
                take_result(line);
            }
        }
        s_fail_total += s_failed;
        // A run is good only if a result was seen, the shell exited with 0 and no shard, path or
        // line failed.
        const bool good = s_result_seen && s_failed == 0 && s_dropped == 0 && s_publish_failed == 0 &&
                          s_parse_failures == 0 && s_last_exit == 0;
        if (!good) s_fails++;
        s_rescans++;
        s_state.store(STATE_IDLE);
    }
    // Runs without the lock and after every finished build, good or not.
    overlay_loader_rescan();
}

// The order matters: s_stop is set first so that the woken prepare thread leaves, and the group is
// killed before the watch thread is woken, since that thread then waits for the shell to exit.
// During the grace time it goes on draining output, so the child is not stuck on a full pipe. Can
// block for about 2 s plus a load in progress.
int autocompile_shutdown() {
    const int previous = s_state.load();
    if (!s_initialised) return previous;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_stop = true;
    }
    s_cv.notify_all();
    kill_child(k_term_grace_ms);
    if (s_wake_fd[1] >= 0) (void)!write(s_wake_fd[1], "x", 1);
    join_threads();
    reap_child();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        clear_publications();
        s_stop = false;
    }
    s_state.store(STATE_IDLE);
    return previous;
}

void autocompile_kill_now() {
    const int pgid = s_child_pgid.load();
    // The test is needed because killpg with group 0 would signal the runtime's own group.
    if (pgid > 0) killpg(pgid, SIGKILL);
}

// ---- status ---------------------------------------------------------------------------

static const char *state_name(int s) { return s == STATE_RUNNING ? "running" : s == STATE_DONE ? "done" : "idle"; }

// The last 900 characters of the output, escaped; stops once 2,039 escaped
// characters are written.
static std::string escaped_tail(const std::string &tail) {
    const size_t from = tail.size() > 900 ? tail.size() - 900 : 0;
    std::string out;
    char buf[8];
    // The limit is checked before each character, so 2038 can still grow to 2044 through a
    // six-character escape.
    for (size_t i = from; i < tail.size() && out.size() < 2039; i++) {
        const unsigned char c = (unsigned char)tail[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
        } else if (c < 0x20 || c >= 0x80) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

int autocompile_status_json(char *buf, size_t size) {
    unsigned ready = 0, high = 0, preparing = 0, pc = 0, pf = 0, pr = 0, pg = 0;
    unsigned long long tot = 0, mx = 0, last = 0;
    std::string tail;
    if (s_initialised) {
        std::lock_guard<std::mutex> lock(s_mutex);
        ready = s_ready_count;
        high = s_ready_high;
        preparing = s_preparing;
        pc = s_prep_count;
        pf = s_prep_fail;
        pr = s_prep_retry;
        pg = s_prep_giveup;
        tot = s_prep_total_us;
        mx = s_prep_max_us;
        last = s_prep_last_us;
        tail = escaped_tail(s_tail);
    }
    const int n = std::snprintf(
        buf, size,
        "{\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,\"rescans\":%u,\"last_exit\":%d,"
        "\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
        "\"publish_ready\":%u,\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        autocompile_configured(), state_name(s_state.load()), s_runs, s_fails, s_rescans, s_last_exit, s_ok,
        s_failed, s_skipped, s_fail_total, s_result_seen, ready, high, preparing, pc, pf, pr, pg, tot, mx, last,
        tail.c_str());
    if (n < 0) return 0;
    // When the text was cut, returns what is really in the buffer: 99 for a size of 100, and 0 for
    // a size of 0.
    return (size_t)n < size ? n : (int)(size ? size - 1 : 0);
}

// ---- test support ---------------------------------------------------------------------

void autocompile_counters(AutocompileCounters *out) {
    std::lock_guard<std::mutex> lock(s_mutex);
    *out = {s_runs,  s_fails,      s_rescans,      s_last_exit,      s_ok,      s_failed, s_skipped,
            s_fail_total, s_result_seen, s_parse_failures, s_publish_failed, s_dropped};
}

void autocompile_reset_for_tests() {
    // Comes before the lock because the shutdown takes s_mutex itself and joins threads that need
    // it.
    if (s_initialised) autocompile_shutdown();
    std::lock_guard<std::mutex> lock(s_mutex);
    s_command.clear();
    s_announced = false;
    s_workdir.clear();
    s_cache_dir.clear();
    s_captures.clear();
    s_initialised = false;
    s_state.store(STATE_IDLE);
    clear_publications();
    s_preparing = s_committing = s_ready_count = s_ready_high = 0;
    s_stop = s_input_done = false;
    s_tail.clear();
    s_line.clear();
    s_line_overflow = false;
    s_runs = s_fails = s_rescans = 0;
    s_last_exit = -1;
    s_ok = s_failed = s_skipped = s_fail_total = 0;
    s_result_seen = 0;
    s_parse_failures = s_publish_failed = s_dropped = 0;
    s_prep_count = s_prep_fail = s_prep_retry = s_prep_giveup = 0;
    s_prep_total_us = s_prep_max_us = s_prep_last_us = 0;
}
