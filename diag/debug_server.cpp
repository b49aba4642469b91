// Debug server transport: the listener, the I/O thread, the hand-off of one
// request at a time to the emulation thread and the reply back, the status
// getters, and the start and stop of the phase sampler.
//
// Threads. The I/O thread "psx-dbg-io" owns every socket: it accepts one
// connection at a time on 127.0.0.1, closes it unanswered unless its peer
// belongs to this user, reads one line (at most 8,191 bytes, a few seconds at
// most), answers a "ping" command itself, and otherwise posts the line and
// waits for the reply. The emulation thread runs the posted line inside
// debug_server_poll. Shutdown wakes the I/O thread through an eventfd, joins
// it and the sampler; init and shutdown can repeat.
//
// Hand-off invariants. The mutex guards the request slot, the state (0 idle,
// 1 posted, 2 reply ready) and the sequence numbers; every posted line gets
// the next number, and a reply is handed back only for the number still
// posted, so the reply of a request abandoned after the busy line is never
// sent on a later connection. The reply buffer belongs to the emulation thread
// while a command runs and to the I/O thread from state 2 until it returns the
// state to 0; the mutex is not held while sending, so a slow client never
// blocks a poll (which returns at once while the state is 2).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "diag/crash_trace.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "diag/frame_history.h"
#include "diag/flow_rings.h"
#include "diag/phase_sampler.h"
#include "exec/fntrace.h"

namespace {

constexpr size_t k_line_cap = 8192;  // one request line, NUL included
constexpr int k_backlog = 16;
constexpr int k_send_chunk = 1 << 20;
constexpr int k_send_block_ms = 2000;
constexpr int k_send_total_ms = 15000;
constexpr int k_flush_wait_ms = 20000;
const char k_ping_reply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy_reply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

using Clock = std::chrono::steady_clock;

struct ServerState {
    int listen_fd = -1;
    int wake_fd = -1;  // eventfd: written by shutdown, wakes every wait of the I/O thread
    std::atomic<int> port{DEBUG_SERVER_DEFAULT_PORT};
    std::atomic<int> last_error{0};
    std::atomic<int> listening{0};
    std::atomic<int> started{0};     // the I/O thread runs: polls take posted requests
    std::atomic<int> io_running{0};  // cleared by shutdown
    std::atomic<int> state{0};       // hand-off: 0 idle, 1 posted, 2 reply ready
    std::mutex mtx;
    std::condition_variable io_cv;     // signalled by the I/O thread: posted, or reply sent
    std::condition_variable reply_cv;  // signalled by the emulation thread and shutdown
    char request[k_line_cap];
    u64 posted_seq = 0;   // number of the line in the request slot
    u64 done_seq = 0;     // number whose reply is in the reply buffer
    u64 running_seq = 0;  // number of the line the emulation thread is running
    std::thread io;
    std::atomic<u64> stall_ms{0};
    std::atomic<int> busy_ms{30000};
    std::atomic<int> recv_ms{5000};
    std::atomic<int> ephemeral{0};
    std::atomic<DebugPeerUidLookup> uid_lookup{nullptr};
};
ServerState s_srv;

int ms_since(Clock::time_point t0) {
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Waits until fd is ready for events or ms pass (forever when ms is
// k_forever); 0 on time-out, on the wake event or on an error.
constexpr int k_forever = -1;
int wait_fd(int fd, short events, int ms) {
    pollfd p[2] = {{fd, events, 0}, {s_srv.wake_fd, POLLIN, 0}};
    for (;;) {
        const int r = poll(p, 2, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || p[1].revents) return 0;
        return (p[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// ---- peer owner ---------------------------------------------------------------------------

int peer_is_this_user(int fd) {
    sockaddr_in peer{}, local{};
    socklen_t n = sizeof peer;
    if (getpeername(fd, (sockaddr *)&peer, &n) != 0 || peer.sin_family != AF_INET) return 0;
    n = sizeof local;
    if (getsockname(fd, (sockaddr *)&local, &n) != 0) return 0;
    DebugPeerUidLookup lookup = s_srv.uid_lookup.load();
    if (!lookup) lookup = debug_server_peer_uid_proc;
    unsigned uid = 0;
    return lookup(&peer, &local, &uid) && uid == (unsigned)geteuid();
}

// ---- one connection -----------------------------------------------------------------------

// Sends within the time limits; the milliseconds spent count as send stall.
void send_reply(int fd, const char *data, size_t len) {
    const Clock::time_point t0 = Clock::now();
    size_t off = 0;
    while (off < len) {
        const int left = k_send_total_ms - ms_since(t0);
        if (left <= 0 || !wait_fd(fd, POLLOUT, left < k_send_block_ms ? left : k_send_block_ms)) break;
        const size_t chunk = len - off < (size_t)k_send_chunk ? len - off : (size_t)k_send_chunk;
        const ssize_t r = send(fd, data + off, chunk, MSG_NOSIGNAL);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) break;
        off += (size_t)r;
    }
    s_srv.stall_ms.fetch_add((u64)ms_since(t0), std::memory_order_relaxed);
}

// One request line into line (NUL-terminated, newline and a carriage return
// before it removed); its length, or -1 when the client closed, failed or
// stayed silent before a newline (no reply then).
int read_line(int fd, char *line) {
    const Clock::time_point t0 = Clock::now();
    const int limit = s_srv.recv_ms.load();
    size_t len = 0;
    line[0] = '\0';
    while (len < k_line_cap - 1) {
        const int left = limit - ms_since(t0);
        if (left <= 0 || !wait_fd(fd, POLLIN, left)) return -1;
        const ssize_t r = recv(fd, line + len, k_line_cap - 1 - len, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return -1;
        char *nl = static_cast<char *>(std::memchr(line + len, '\n', (size_t)r));
        len += (size_t)r;
        line[len] = '\0';
        if (nl) {
            *nl = '\0';
            len = (size_t)(nl - line);
            break;
        }
    }
    if (len && line[len - 1] == '\r') line[--len] = '\0';
    return (int)len;
}

// A "ping" command whose line holds the quoted word: answered here, so a
// client can see the server alive while the emulation thread is stuck.
int is_io_ping(const char *line) {
    if (!std::strstr(line, "\"ping\"")) return 0;
    char name[DEBUG_COMMAND_NAME_CAP];
    debug_request_name(line, name);
    return std::strcmp(name, "ping") == 0;
}

void post_and_reply(int fd, const char *line) {
    std::unique_lock<std::mutex> lk(s_srv.mtx);
    std::snprintf(s_srv.request, sizeof s_srv.request, "%s", line);
    const u64 mine = ++s_srv.posted_seq;
    s_srv.state = 1;
    s_srv.io_cv.notify_all();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(s_srv.busy_ms.load());
    auto ready = [mine] { return s_srv.state == 2 && s_srv.done_seq == mine; };
    while (!ready() && s_srv.io_running) {
        if (s_srv.reply_cv.wait_until(lk, deadline) == std::cv_status::timeout) break;
    }
    const bool answered = ready();
    lk.unlock();
    if (!answered) {
        send_reply(fd, k_busy_reply, sizeof k_busy_reply - 1);
        return;
    }
    size_t n = 0;
    const char *data = debug_reply_data(&n);
    if (n) send_reply(fd, data, n);
    lk.lock();
    if (ready()) s_srv.state = 0;
    s_srv.io_cv.notify_all();
}

void serve(int fd) {
    if (!peer_is_this_user(fd)) return;
    char line[k_line_cap];
    if (read_line(fd, line) < 0) return;
    if (is_io_ping(line)) {
        send_reply(fd, k_ping_reply, sizeof k_ping_reply - 1);
        return;
    }
    post_and_reply(fd, line);
}

void io_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    crash_trace_thread_enter();
    while (s_srv.io_running) {
        const int fd = wait_fd(s_srv.listen_fd, POLLIN, k_forever)
                           ? accept4(s_srv.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)
                           : -1;
        if (fd < 0) {
            if (s_srv.io_running && errno != EAGAIN && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        serve(fd);
        close(fd);
    }
}

// The failure line, then what failed with the system's reason.
void print_failure(const char *line, const char *what, int e) {
    std::printf("%s\ntolvane: debug server: %s: %s\n", line, what, std::strerror(e));
    std::fflush(stdout);
}

}  // namespace

// The record frame (PSX_RECORD_FRAME) and the RAM read watch
// (PSX_READ_WATCH="low,high", both numbers with base prefixes; on only when
// low < high). Unset or empty variables leave both as they are.
static void arm_from_env() {
    const char *frame = std::getenv("PSX_RECORD_FRAME");
    if (frame && *frame) debug_record_arm(std::strtoll(frame, nullptr, 0));
    const char *watch = std::getenv("PSX_READ_WATCH");
    if (!watch || !*watch) return;
    char text[64];
    std::snprintf(text, sizeof text, "%s", watch);
    char *comma = std::strchr(text, ',');
    if (!comma) return;
    *comma = 0;
    const u32 low = (u32)std::strtoul(text, nullptr, 0), high = (u32)std::strtoul(comma + 1, nullptr, 0);
    if (low < high) debug_read_watch_set(low, high, 1);
}

// ---- life cycle ---------------------------------------------------------------------------

void debug_server_init(int port) {
    if (s_srv.listen_fd >= 0) return;
    // A process that ends without the host's shutdown (a fatal halt, an exit
    // anywhere) stops the threads first: a running std::thread must not be
    // destroyed.
    static const int s_at_exit = std::atexit(debug_server_shutdown);
    (void)s_at_exit;
    s_srv.port = port > 0 ? port : DEBUG_SERVER_DEFAULT_PORT;
    s_srv.last_error = 0;
    arm_from_env();

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        s_srv.last_error = errno;
        print_failure("tolvane: debug server socket() FAILED", "socket()", errno);
        return;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(s_srv.ephemeral ? 0 : (u16)s_srv.port);
    const int bound = bind(fd, (sockaddr *)&addr, sizeof addr) == 0;
    if (!bound || listen(fd, k_backlog) != 0) {
        const int e = errno;
        s_srv.last_error = e;
        close(fd);
        char line[64], what[64];
        std::snprintf(line, sizeof line, "tolvane: debug server bind(%d) FAILED", s_srv.port.load());
        std::snprintf(what, sizeof what, "%s 127.0.0.1:%d", bound ? "listen on" : "bind to", s_srv.port.load());
        print_failure(line, what, e);
        return;
    }
    socklen_t n = sizeof addr;
    if (getsockname(fd, (sockaddr *)&addr, &n) == 0) s_srv.port = ntohs(addr.sin_port);
    s_srv.listen_fd = fd;
    s_srv.listening = 1;
    std::printf("tolvane: debug server LISTENING on 127.0.0.1:%d\n", s_srv.port.load());
    std::fflush(stdout);

    debug_traces_startup();
    frame_history_startup();
    flow_rings_startup();
    phase_sampler_start();
    std::string err;
    if (!debug_output_root_open(&err)) std::fprintf(stderr, "[dbg] file outputs refused: %s\n", err.c_str());
    s_srv.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!debug_reply_reserve() || s_srv.wake_fd < 0) {
        std::fprintf(stderr, "[dbg] cannot allocate the reply buffer or wake event; no request is served\n");
        return;
    }
    s_srv.state = 0;
    s_srv.io_running = 1;
    try {
        s_srv.io = std::thread(io_main);
        s_srv.started.store(1, std::memory_order_release);
    } catch (...) {
        s_srv.io_running = 0;
        std::fprintf(stderr, "[dbg] cannot start the I/O thread; no request is served\n");
    }
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

void debug_server_shutdown() {
    s_srv.started.store(0, std::memory_order_release);
    s_srv.io_running = 0;
    if (s_srv.wake_fd >= 0) {
        const u64 one = 1;
        if (write(s_srv.wake_fd, &one, sizeof one) < 0) {
            // the event is already pending
        }
    }
    {
        std::lock_guard<std::mutex> lk(s_srv.mtx);
        s_srv.reply_cv.notify_all();
    }
    if (s_srv.io.joinable()) s_srv.io.join();
    if (s_srv.listen_fd >= 0) close(s_srv.listen_fd);
    s_srv.listen_fd = -1;
    s_srv.listening = 0;
    if (s_srv.wake_fd >= 0) close(s_srv.wake_fd);
    s_srv.wake_fd = -1;
    phase_sampler_stop();
    debug_output_root_close();
    std::lock_guard<std::mutex> lk(s_srv.mtx);
    s_srv.state = 0;
}

// ---- the emulation thread's side ------------------------------------------------------

void debug_server_poll() {
    if (!s_srv.started.load(std::memory_order_acquire) || g_debug_in_command) return;
    if (s_srv.state.load(std::memory_order_relaxed) != 1) return;
    static char s_line[k_line_cap];  // emulation thread only
    {
        std::lock_guard<std::mutex> lk(s_srv.mtx);
        if (s_srv.state != 1) return;
        std::memcpy(s_line, s_srv.request, k_line_cap);
        s_srv.running_seq = s_srv.posted_seq;
    }
    debug_reply_reset();
    g_debug_in_command = 1;
    if (s_line[0]) debug_request_run(s_line);
    g_debug_in_command = 0;
    std::lock_guard<std::mutex> lk(s_srv.mtx);
    if (s_srv.state == 1 && s_srv.posted_seq == s_srv.running_seq) {
        s_srv.done_seq = s_srv.running_seq;
        s_srv.state = 2;
        s_srv.reply_cv.notify_all();
    }
}

void debug_server_flush_reply() {
    debug_reply_close();
    std::unique_lock<std::mutex> lk(s_srv.mtx);
    if (!g_debug_in_command || s_srv.state != 1 || s_srv.posted_seq != s_srv.running_seq) return;
    const u64 mine = s_srv.running_seq;
    s_srv.done_seq = mine;
    s_srv.state = 2;
    s_srv.reply_cv.notify_all();
    s_srv.io_cv.wait_for(lk, std::chrono::milliseconds(k_flush_wait_ms),
                         [mine] { return s_srv.state != 2 || s_srv.done_seq != mine || !s_srv.io_running; });
}

// ---- status -----------------------------------------------------------------------------

void debug_server_get_status(int *listening, int *port, int *last_error) {
    if (listening) *listening = s_srv.listening;
    if (port) *port = s_srv.port;
    if (last_error) *last_error = s_srv.last_error;
}

u64 debug_server_get_tcp_stall_ms() { return s_srv.stall_ms.load(std::memory_order_relaxed); }
u64 debug_server_get_tcp_drops() { return 0; }
int debug_server_is_connected() { return 0; }

// ---- peer owner from /proc/net/tcp -------------------------------------------------------

// The client's socket is the row whose local end is the peer and whose remote
// end is our side of the connection; its uid column is the owner.
int debug_server_peer_uid_proc(const sockaddr_in *peer, const sockaddr_in *local, unsigned *uid) {
    FILE *f = std::fopen("/proc/net/tcp", "re");
    if (!f) return 0;
    char row[512];
    int found = 0;
    if (std::fgets(row, sizeof row, f)) {  // the heading
        while (!found && std::fgets(row, sizeof row, f)) {
            unsigned lip, lport, rip, rport, st, owner;
            if (std::sscanf(row, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u", &lip, &lport, &rip, &rport,
                            &st, &owner) != 6)
                continue;
            if (lip == peer->sin_addr.s_addr && lport == ntohs(peer->sin_port) &&
                rip == local->sin_addr.s_addr && rport == ntohs(local->sin_port)) {
                *uid = owner;
                found = 1;
            }
        }
    }
    std::fclose(f);
    return found;
}

// ---- test support -----------------------------------------------------------------------

void debug_server_set_peer_uid_lookup(DebugPeerUidLookup fn) { s_srv.uid_lookup = fn; }

void debug_server_set_timeouts_for_tests(int busy_ms, int recv_ms) {
    if (busy_ms > 0) s_srv.busy_ms = busy_ms;
    if (recv_ms > 0) s_srv.recv_ms = recv_ms;
}

void debug_server_use_ephemeral_port_for_tests(int on) { s_srv.ephemeral = on ? 1 : 0; }
