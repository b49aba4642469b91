// Debug server transport: the listener, the I/O thread, the hand-off of one
// request at a time to the emulation thread and the reply back, the status
// getters, and the start and stop of the phase sampler.
//
// Threads. The I/O thread "psx-dbg-io" owns every socket and serves them with
// poll over non-blocking sockets: at most 16 connections at once on 127.0.0.1
// (another user's is closed unanswered at accept; at the bound the oldest one
// still reading its line is closed to make room). Each connection has a few
// seconds from accept to a complete line of at most 8,191 bytes (a longer
// one gets an error reply and runs nothing); a "ping" command is answered by
// the I/O thread itself, any other line waits its turn for the request slot.
// The emulation thread runs the posted line inside debug_server_poll and
// wakes the I/O thread through an eventfd. Shutdown wakes the I/O thread
// through another eventfd, joins it and the sampler; init and shutdown can
// repeat.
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
#include <memory>
#include <vector>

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
constexpr size_t k_max_connections = 16;  // served at once; the oldest still reading makes room
constexpr int k_drain_ms = 1000;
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
    u64 deferred_seq = 0; // number of the line whose command finishes its reply later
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

// ---- connections ---------------------------------------------------------------------------

// One accepted connection. Reading: until a complete line or its deadline
// (counted from accept); queued: a complete line waiting for the request
// slot; posted: its line is in the slot; sending: a reply going out (the
// reply buffer, or one of the fixed lines); draining: the answer to an
// over-long line has gone, the rest of the client's input is read and dropped
// so that closing does not reset the connection before the client reads it.
enum class Phase { reading, queued, posted, sending, draining };

struct Conn {
    int fd = -1;
    Phase phase = Phase::reading;
    Clock::time_point accepted, since;  // since: start of the current phase
    u64 seq = 0;                        // the posted line's number (posted, or sending its reply)
    bool sends_reply = false;           // sending the reply buffer, not a fixed line
    std::string out;                    // a fixed line being sent
    const char *data = nullptr;
    size_t len = 0, off = 0;
    size_t got = 0;
    bool drain_after = false;  // the answer to an over-long line
    char line[k_line_cap + 1];  // one byte more than a line, to see one over the limit
};

std::vector<std::unique_ptr<Conn>> s_conns;  // the I/O thread's only
// eventfd: a reply is ready (written by the emulation thread). Made once and
// never closed, so a poll racing a shutdown never writes to a reused number.
int s_ready_fd = -1;

void notify_ready() {
    if (s_ready_fd < 0) return;
    const u64 one = 1;
    if (write(s_ready_fd, &one, sizeof one) < 0) {
        // already pending
    }
}

void start_send(Conn &c, const char *data, size_t len, bool reply) {
    c.phase = Phase::sending;
    c.since = Clock::now();
    c.sends_reply = reply;
    c.data = data;
    c.len = len;
    c.off = 0;
}

void start_fixed(Conn &c, std::string text) {
    c.out = std::move(text);
    start_send(c, c.out.data(), c.out.size(), false);
}

// Hands the reply buffer back to the emulation thread once its reply is sent
// (or given up).
void release_reply(Conn &c) {
    if (!c.sends_reply) return;
    c.sends_reply = false;
    std::lock_guard<std::mutex> lk(s_srv.mtx);
    if (s_srv.state == 2 && s_srv.done_seq == c.seq) s_srv.state = 0;
    s_srv.io_cv.notify_all();
}

void close_conn(size_t i) {
    Conn &c = *s_conns[i];
    release_reply(c);
    close(c.fd);
    s_conns.erase(s_conns.begin() + (std::ptrdiff_t)i);
}

// A "ping" command whose line holds the quoted word: answered here, so a
// client can see the server alive while the emulation thread is stuck.
int is_io_ping(const char *line) {
    if (!std::strstr(line, "\"ping\"")) return 0;
    char name[DEBUG_COMMAND_NAME_CAP];
    debug_request_name(line, name);
    return std::strcmp(name, "ping") == 0;
}

// A complete line (newline and a carriage return before it removed): the
// ping is answered at once, anything else waits for the request slot.
void line_complete(Conn &c, size_t len) {
    c.line[len] = '\0';
    if (len && c.line[len - 1] == '\r') c.line[--len] = '\0';
    if (is_io_ping(c.line)) {
        start_send(c, k_ping_reply, sizeof k_ping_reply - 1, false);
        return;
    }
    c.phase = Phase::queued;
    c.since = Clock::now();
}

// Reads what has arrived; false when the connection is to be closed.
bool read_some(Conn &c) {
    for (;;) {
        const ssize_t r = recv(c.fd, c.line + c.got, k_line_cap - c.got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) return true;
        if (r <= 0) return false;  // closed or failed before a newline: no reply
        const char *nl = static_cast<const char *>(std::memchr(c.line + c.got, '\n', (size_t)r));
        c.got += (size_t)r;
        if (nl && (size_t)(nl - c.line) <= k_line_cap - 1) {
            line_complete(c, (size_t)(nl - c.line));
            return true;
        }
        if (c.got >= k_line_cap) {  // a line longer than the limit: nothing of it runs
            char text[160];
            std::snprintf(text, sizeof text,
                          "{\"id\":0,\"ok\":false,\"error\":\"request line longer than %zu bytes; nothing was "
                          "run\"}\n",
                          k_line_cap - 1);
            start_fixed(c, text);
            c.drain_after = true;
            return true;
        }
    }
}

bool drain_some(Conn &c) {
    char sink[4096];
    for (;;) {
        const ssize_t r = recv(c.fd, sink, sizeof sink, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) return true;
        return r > 0;
    }
}

// Sends what the socket takes now; false when done or failed (close it). The
// milliseconds a send took count as send stall.
bool send_some(Conn &c) {
    while (c.off < c.len) {
        const size_t chunk = c.len - c.off < (size_t)k_send_chunk ? c.len - c.off : (size_t)k_send_chunk;
        const ssize_t r = send(c.fd, c.data + c.off, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) return true;
        if (r <= 0) break;
        c.off += (size_t)r;
    }
    s_srv.stall_ms.fetch_add((u64)ms_since(c.since), std::memory_order_relaxed);
    if (c.off == c.len && c.drain_after) {
        shutdown(c.fd, SHUT_WR);
        c.phase = Phase::draining;
        c.since = Clock::now();
        return true;
    }
    return false;
}

// Accepts one waiting connection: another user's is closed at once; at the
// bound the oldest one still reading its line makes room (or, when every
// connection has a complete line, the new one is closed).
void accept_one() {
    const int fd = accept4(s_srv.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!peer_is_this_user(fd)) {
        close(fd);
        return;
    }
    if (s_conns.size() >= k_max_connections) {
        // The oldest still reading its line goes; failing that, the oldest
        // waiting its turn gets the busy line (so a ping always finds room).
        size_t oldest = s_conns.size();
        for (Phase phase : {Phase::reading, Phase::queued}) {
            for (size_t i = 0; i < s_conns.size(); i++)
                if (s_conns[i]->phase == phase &&
                    (oldest == s_conns.size() || s_conns[i]->accepted < s_conns[oldest]->accepted))
                    oldest = i;
            if (oldest != s_conns.size()) break;
        }
        if (oldest == s_conns.size()) {
            close(fd);
            return;
        }
        if (s_conns[oldest]->phase == Phase::queued) {
            if (send(s_conns[oldest]->fd, k_busy_reply, sizeof k_busy_reply - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                // the client is gone or its buffer full: it is closed either way
            }
        }
        close_conn(oldest);
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->accepted = c->since = Clock::now();
    s_conns.push_back(std::move(c));
}

// The request slot: a reply that is ready starts going out; a line that waited
// too long gets the busy line (its request stays in the slot and runs at a
// later poll unless a newer one replaces it); when no line is posted, the
// oldest queued one is.
void hand_off() {
    Conn *posted = nullptr;
    bool buffer_busy = false;
    for (auto &c : s_conns) {
        if (c->phase == Phase::posted) posted = c.get();
        if (c->phase == Phase::sending && c->sends_reply) buffer_busy = true;
    }
    if (posted) {
        std::unique_lock<std::mutex> lk(s_srv.mtx);
        if (s_srv.state == 2 && s_srv.done_seq == posted->seq) {
            lk.unlock();
            size_t n = 0;
            const char *data = debug_reply_data(&n);
            start_send(*posted, data, n, true);
            posted = nullptr;
            buffer_busy = true;
        } else if (ms_since(posted->since) >= s_srv.busy_ms.load()) {
            lk.unlock();
            start_send(*posted, k_busy_reply, sizeof k_busy_reply - 1, false);
            posted = nullptr;
        }
    }
    if (posted || buffer_busy) return;
    Conn *next = nullptr;
    for (auto &c : s_conns)
        if (c->phase == Phase::queued && (!next || c->since < next->since)) next = c.get();
    if (!next) return;
    std::lock_guard<std::mutex> lk(s_srv.mtx);
    const size_t n = strnlen(next->line, k_line_cap - 1);
    std::memcpy(s_srv.request, next->line, n);
    s_srv.request[n] = '\0';
    next->seq = ++s_srv.posted_seq;
    s_srv.state = 1;
    s_srv.io_cv.notify_all();
    next->phase = Phase::posted;
    next->since = Clock::now();
}

// Milliseconds until the nearest deadline of a connection (-1: none).
int next_deadline_ms() {
    int best = -1;
    auto consider = [&best](int left) {
        if (left < 0) left = 0;
        if (best < 0 || left < best) best = left;
    };
    for (const auto &c : s_conns) {
        switch (c->phase) {
        case Phase::reading: consider(s_srv.recv_ms.load() - ms_since(c->accepted)); break;
        case Phase::posted: consider(s_srv.busy_ms.load() - ms_since(c->since)); break;
        case Phase::sending: consider(k_send_total_ms - ms_since(c->since)); break;
        case Phase::draining: consider(k_drain_ms - ms_since(c->since)); break;
        case Phase::queued: break;
        }
    }
    return best;
}

bool expired(const Conn &c) {
    switch (c.phase) {
    case Phase::reading: return ms_since(c.accepted) >= s_srv.recv_ms.load();
    case Phase::sending: return ms_since(c.since) >= k_send_total_ms;
    case Phase::draining: return ms_since(c.since) >= k_drain_ms;
    default: return false;
    }
}

void io_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    crash_trace_thread_enter();
    std::vector<pollfd> fds;
    while (s_srv.io_running) {
        hand_off();
        fds.clear();
        fds.push_back({s_srv.wake_fd, POLLIN, 0});
        fds.push_back({s_ready_fd, POLLIN, 0});
        fds.push_back({s_srv.listen_fd, POLLIN, 0});
        for (const auto &c : s_conns) {
            short ev = 0;
            if (c->phase == Phase::reading || c->phase == Phase::draining) ev = POLLIN;
            if (c->phase == Phase::sending) ev = POLLOUT;
            fds.push_back({c->fd, ev, 0});
        }
        const int r = poll(fds.data(), fds.size(), next_deadline_ms());
        if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!s_srv.io_running || (r > 0 && fds[0].revents)) break;
        if (r > 0 && fds[1].revents) {
            u64 v;
            if (read(s_ready_fd, &v, sizeof v) < 0) {
                // nothing pending
            }
        }
        // Connections first (their slots in fds follow the three fixed ones),
        // from the last so that closing one keeps the earlier indexes.
        for (size_t i = s_conns.size(); i-- > 0;) {
            Conn &c = *s_conns[i];
            const short rev = r > 0 ? fds[3 + i].revents : 0;
            bool keep = true;
            if (rev) {
                if (c.phase == Phase::reading) keep = read_some(c);
                else if (c.phase == Phase::draining) keep = drain_some(c);
                else if (c.phase == Phase::sending) keep = send_some(c);
            }
            if (keep && c.phase == Phase::sending && !rev && c.off == 0 && c.len) keep = send_some(c);
            if (keep && c.phase == Phase::sending && c.len == 0) keep = false;
            if (keep && expired(c)) keep = false;
            if (!keep) close_conn(i);
        }
        if (r > 0 && fds[2].revents) {
            for (int n = 0; n < 64 && s_srv.io_running; n++) {
                pollfd p{s_srv.listen_fd, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0) break;
                accept_one();
            }
        }
    }
    while (!s_conns.empty()) close_conn(s_conns.size() - 1);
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
    if (s_ready_fd < 0) s_ready_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // kept for the process's life
    if (!debug_reply_reserve() || s_srv.wake_fd < 0 || s_ready_fd < 0) {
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
        s_srv.io_cv.notify_all();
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
        if (s_srv.state != 1 || s_srv.posted_seq == s_srv.deferred_seq) return;  // ran, its reply comes later
        std::memcpy(s_line, s_srv.request, k_line_cap);
        s_srv.running_seq = s_srv.posted_seq;
        s_srv.deferred_seq = 0;
    }
    debug_reply_reset();
    g_debug_in_command = 1;
    if (s_line[0]) debug_request_run(s_line);
    g_debug_in_command = 0;
    std::lock_guard<std::mutex> lk(s_srv.mtx);
    if (s_srv.state == 1 && s_srv.posted_seq == s_srv.running_seq) {
        if (debug_reply_is_deferred()) {
            s_srv.deferred_seq = s_srv.running_seq;
            return;
        }
        s_srv.done_seq = s_srv.running_seq;
        s_srv.state = 2;
        s_srv.reply_cv.notify_all();
        notify_ready();
    }
}

void debug_server_deferred_ready() {
    std::lock_guard<std::mutex> lk(s_srv.mtx);
    if (s_srv.state != 1 || s_srv.deferred_seq == 0 || s_srv.posted_seq != s_srv.deferred_seq) return;
    s_srv.done_seq = s_srv.deferred_seq;
    s_srv.deferred_seq = 0;
    s_srv.state = 2;
    s_srv.reply_cv.notify_all();
    notify_ready();
}

void debug_server_flush_reply() {
    debug_reply_close();
    std::unique_lock<std::mutex> lk(s_srv.mtx);
    if (!g_debug_in_command || s_srv.state != 1 || s_srv.posted_seq != s_srv.running_seq) return;
    const u64 mine = s_srv.running_seq;
    s_srv.done_seq = mine;
    s_srv.state = 2;
    s_srv.reply_cv.notify_all();
    notify_ready();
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
