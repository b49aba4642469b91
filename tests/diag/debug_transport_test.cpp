// The debug server over real sockets on an ephemeral port, with a thread of
// the test standing in for the emulation loop: request forms, line limits,
// the I/O thread's ping, the busy line and abandoned requests, silent and
// foreign clients, bind failure, a slow reader, repeated start and stop, and
// "quit" in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "diag/crash_trace.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "support/work_dir.h"

using namespace dbg_client;

namespace {

// The emulation loop: polls the server while running is set.
class EmulationLoop {
public:
    void start() {
        stop();
        run_ = 1;
        thread_ = std::thread([this] {
            while (run_.load()) {
                debug_server_poll();
                polls_.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void stop() {
        run_ = 0;
        if (thread_.joinable()) thread_.join();
    }
    u64 polls() const { return polls_.load(); }
    ~EmulationLoop() { stop(); }

private:
    std::atomic<int> run_{0};
    std::atomic<u64> polls_{0};
    std::thread thread_;
};

int bound_port() {
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    return listening ? port : -1;
}

class DebugTransport : public ::testing::Test {
protected:
    void SetUp() override {
        debug_server_use_ephemeral_port_for_tests(1);
        debug_server_set_timeouts_for_tests(30000, 5000);
        debug_server_init(0);
        port_ = bound_port();
        ASSERT_GT(port_, 0);
        s_frame_count = 77;
    }
    void TearDown() override {
        loop_.stop();
        debug_server_shutdown();
        debug_server_use_ephemeral_port_for_tests(0);
        debug_server_set_peer_uid_lookup(nullptr);
        debug_server_set_timeouts_for_tests(30000, 5000);
        debug_cmd_set_xlate_provider_for_tests(nullptr);
        s_frame_count = 0;
    }

    ScopedWorkDir dir_;
    EmulationLoop loop_;
    int port_ = -1;
};

const std::string k_ping = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const std::string k_busy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

TEST_F(DebugTransport, RequestFormsAndLineEnds) {
    loop_.start();
    struct Row {
        std::string request, reply;
    } rows[] = {
        {"{\"cmd\":\"frame\"}\n", "{\"id\":0,\"ok\":true,\"frame\":77}\n"},
        {"{\"id\":7,\"cmd\":\"frame\"}\r\n", "{\"id\":7,\"ok\":true,\"frame\":77}\n"},
        {"frame\n", "{\"id\":0,\"ok\":true,\"frame\":77}\n"},
        {"frame\r\n", "{\"id\":0,\"ok\":true,\"frame\":77}\n"},
        {"{\"id\":3,\"cmd\":\"frame\"}\nping\nmore lines are ignored\n", "{\"id\":3,\"ok\":true,\"frame\":77}\n"},
        {"ping\n", "{\"id\":0,\"ok\":true,\"frame\":77,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0}\n"},
        {"{\"id\":5,\"cmd\":\"ping\"}\n", k_ping},
        {"{\"id\":5,\"cmd\":\"frame\",\"note\":\"ping\"}\n", "{\"id\":5,\"ok\":true,\"frame\":77}\n"},
        {"{\"id\":5,\"cmd\":\"nope\"}\n", "{\"id\":5,\"ok\":false,\"error\":\"unknown command 'nope'\"}\n"},
        {"\n", ""},
        {"\r\n", ""},
        {"{\"cmd\":\"synth_recurse\"}\n", ""},
    };
    for (const Row &r : rows) EXPECT_EQ(request(port_, r.request), r.reply) << r.request;
}

TEST_F(DebugTransport, LineLimits) {
    loop_.start();
    // A line of exactly 8,191 bytes, then its newline: served.
    std::string exact = "{\"id\":5,\"cmd\":\"frame\",\"pad\":\"";
    exact += std::string(8191 - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 8191u);
    EXPECT_EQ(request(port_, exact + "\n"), "{\"id\":5,\"ok\":true,\"frame\":77}\n");
    // A carriage return as the 8,191st byte goes too.
    std::string cr = "frame" + std::string(8185, ' ') + "\r";
    ASSERT_EQ(cr.size(), 8191u);
    EXPECT_EQ(request(port_, cr + "\n"), "{\"id\":0,\"ok\":true,\"frame\":77}\n");
    // Longer: an error naming the limit, and nothing runs (not even the part
    // before the cut, whose arguments past it would be lost).
    const std::string too_long = "{\"id\":0,\"ok\":false,\"error\":\"request line longer than 8191 bytes; nothing was run\"}\n";
    s_frame_count = 77;
    const std::string cut = "{\"cmd\":\"frame\",\"pad\":\"" + std::string(9000, 'y') + "\",\"id\":9}\n";
    EXPECT_EQ(request(port_, cut), too_long);
    EXPECT_EQ(request(port_, exact + "z\n"), too_long) << "one byte over";
    EXPECT_EQ(request(port_, std::string(100000, 'q')), too_long) << "no newline at all";
    // The stream ends before a newline: no reply.
    EXPECT_EQ(request(port_, "{\"cmd\":\"frame\"}", true), "");
    EXPECT_EQ(request(port_, "frame\n"), "{\"id\":0,\"ok\":true,\"frame\":77}\n") << "the server goes on";
}

// Idle and slow clients of this user never hold up a ping or a command: the
// server serves many connections at once, closes the oldest idle one when it
// must make room, and gives each a deadline for its line.
TEST_F(DebugTransport, IdleAndSlowClientsDoNotStallOthers) {
    loop_.start();
    std::vector<int> idle;
    for (int i = 0; i < 60; i++) {
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0) << "connection " << i << " refused";
        idle.push_back(fd);
    }
    // Three slow-loris clients, each sending a byte now and then.
    std::vector<int> slow;
    for (int i = 0; i < 3; i++) {
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        send_all(fd, "{\"cmd\"");
        slow.push_back(fd);
    }
    // Each answer is awaited for less than the idle clients' own deadline (5 s),
    // so one served behind them would come too late.
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(request(port_, "{\"cmd\":\"ping\"}\n", false, 3000), k_ping) << "round " << round;
        EXPECT_EQ(request(port_, "frame\n", false, 3000), "{\"id\":0,\"ok\":true,\"frame\":77}\n") << "round " << round;
        for (int fd : slow) send_all(fd, " ");
    }
    // The oldest idle ones were closed to make room; each gets no reply.
    EXPECT_EQ(read_until_closed(idle.front(), 2000), "");
    for (int fd : idle) close(fd);
    for (int fd : slow) close(fd);
}

TEST_F(DebugTransport, AClientSilentPastItsDeadlineIsClosed) {
    debug_server_set_timeouts_for_tests(0, 300);
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "fra");
    // Closed at its deadline: waited for here far longer than it, and the
    // client keeps its end open.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "still open";
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "closed without a reply";
    close(fd);
}

TEST_F(DebugTransport, ThePingIsAnsweredWhileTheLoopIsStopped) {
    EXPECT_EQ(request(port_, "{\"cmd\":\"ping\",\"id\":4}\n"), k_ping);
    EXPECT_EQ(request(port_, "{\"cmd\":ping,\"x\":\"ping\"}\n"), k_ping);
}

TEST_F(DebugTransport, BusyLineAndTheAbandonedReplyIsNeverSent) {
    debug_server_set_timeouts_for_tests(200, 0);
    // Nobody polls: the busy line after the (shortened) wait.
    EXPECT_EQ(request(port_, "{\"id\":1,\"cmd\":\"frame\"}\n"), k_busy);
    // The abandoned request runs at the next poll; the next client gets its own reply.
    debug_server_poll();
    loop_.start();
    EXPECT_EQ(request(port_, "{\"id\":2,\"cmd\":\"frame\"}\n"), "{\"id\":2,\"ok\":true,\"frame\":77}\n");

    // A request still running when abandoned, and a newer one posted meanwhile.
    static std::atomic<int> s_release{0}, s_entered{0};
    s_release = 0;
    s_entered = 0;
    debug_cmd_set_xlate_provider_for_tests([](const char *, char *buf, int size) {
        s_entered = 1;
        while (!s_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::snprintf(buf, (size_t)size, "\"late\"");
    });
    EXPECT_EQ(request(port_, "{\"id\":3,\"cmd\":\"xlate\"}\n"), k_busy);
    EXPECT_EQ(s_entered.load(), 1);
    debug_server_set_timeouts_for_tests(10000, 0);
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "{\"id\":4,\"cmd\":\"frame\"}\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the I/O thread posts it meanwhile
    s_release = 1;
    EXPECT_EQ(read_until_closed(fd), "{\"id\":4,\"ok\":true,\"frame\":77}\n");
    close(fd);
}

TEST_F(DebugTransport, ASilentClientDoesNotBlockTheNext) {
    debug_server_set_timeouts_for_tests(0, 300);
    loop_.start();
    const int silent = connect_to(port_);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(request(port_, "frame\n"), "{\"id\":0,\"ok\":true,\"frame\":77}\n");
    EXPECT_EQ(read_until_closed(silent), "") << "closed without a reply";
    close(silent);
}

TEST_F(DebugTransport, ConnectionsFromAnotherUserAreClosedUnanswered) {
    loop_.start();
    struct Row {
        const char *name;
        DebugPeerUidLookup lookup;
        bool answered;
    } rows[] = {
        {"another user",
         [](const sockaddr_in *, const sockaddr_in *, unsigned *uid) {
             *uid = (unsigned)geteuid() + 1;
             return 1;
         },
         false},
        {"owner unknown", [](const sockaddr_in *, const sockaddr_in *, unsigned *) { return 0; }, false},
        {"this user",
         [](const sockaddr_in *, const sockaddr_in *, unsigned *uid) {
             *uid = (unsigned)geteuid();
             return 1;
         },
         true},
        {"this user, from /proc/net/tcp", nullptr, true},
    };
    for (const Row &r : rows) {
        debug_server_set_peer_uid_lookup(r.lookup);
        EXPECT_EQ(request(port_, "{\"cmd\":\"ping\"}\n"), r.answered ? k_ping : "") << r.name;
        EXPECT_EQ(request(port_, "frame\n"), r.answered ? "{\"id\":0,\"ok\":true,\"frame\":77}\n" : "") << r.name;
    }
}

TEST_F(DebugTransport, ThePollReturnsWhileASlowClientReads) {
    // A reply of 1 MiB to a client that reads nothing: the I/O thread sends
    // without holding the hand-off lock, so the loop keeps polling.
    debug_cmd_set_xlate_provider_for_tests([](const char *, char *buf, int size) {
        buf[0] = '"';
        std::memset(buf + 1, 'z', (size_t)size - 3);
        buf[size - 2] = '"';
        buf[size - 1] = '\0';
        return size - 1;
    });
    loop_.start();
    const int fd = connect_to(port_, 4096);
    ASSERT_GE(fd, 0);
    send_all(fd, "{\"id\":1,\"cmd\":\"xlate\"}\n");
    char first = 0;
    ASSERT_EQ(recv(fd, &first, 1, 0), 1);  // the send has begun
    const u64 before = loop_.polls();
    for (int i = 0; i < 10000 && loop_.polls() < before + 200; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(loop_.polls(), before + 200) << "polls stalled while the reply was being sent";
    const std::string rest = read_until_closed(fd);
    close(fd);
    EXPECT_EQ(first + rest, "{\"id\":1,\"ok\":true,\"xlate\":\"" + std::string((1 << 20) - 3, 'z') + "\"}\n");
}

TEST_F(DebugTransport, StatusAndRepeatedStartAndStop) {
    int listening = 0, port = 0, err = -1;
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(debug_server_is_connected(), 0);
    EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
    debug_server_init(0);  // already running: nothing changes
    EXPECT_EQ(bound_port(), port_);
    for (int round = 0; round < 3; round++) {
        loop_.start();
        EXPECT_EQ(request(port_, "{\"cmd\":\"ping\"}\n"), k_ping) << round;
        EXPECT_EQ(request(port_, "frame\n"), "{\"id\":0,\"ok\":true,\"frame\":77}\n") << round;
        loop_.stop();
        debug_server_shutdown();
        debug_server_get_status(&listening, nullptr, nullptr);
        EXPECT_EQ(listening, 0);
        debug_server_poll();  // stopped: returns at once
        debug_server_init(0);
        port_ = bound_port();
        ASSERT_GT(port_, 0) << round;
    }
    debug_server_shutdown();
    debug_server_shutdown();
}

TEST_F(DebugTransport, ABindFailureLeavesTheProgramWithoutTheServer) {
    const int port = port_;  // held by the running server
    debug_server_use_ephemeral_port_for_tests(0);
    debug_server_shutdown();
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    testing::internal::CaptureStdout();
    debug_server_init(port);
    const std::string out = testing::internal::GetCapturedStdout();
    close(blocker);
    EXPECT_NE(out.find("tolvane: debug server bind(" + std::to_string(port) + ") FAILED\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
    int listening = 1, bound = 0, err = 0;
    debug_server_get_status(&listening, &bound, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(bound, port);
    EXPECT_EQ(err, EADDRINUSE);
    debug_server_poll();
}

TEST_F(DebugTransport, QuitRepliesAndEndsTheProcessWithStatusZero) {
    loop_.stop();
    debug_server_shutdown();
    int port_pipe[2];
    ASSERT_EQ(pipe(port_pipe), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(port_pipe[0]);
        psx_crash_trace_install_handlers();
        debug_server_init(0);
        const int port = bound_port();
        if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(3);
        for (int i = 0; i < 20000; i++) {
            debug_server_poll();
            usleep(500);
        }
        _exit(4);  // quit never came
    }
    close(port_pipe[1]);
    int port = -1;
    ASSERT_EQ(read(port_pipe[0], &port, sizeof port), (ssize_t)sizeof port);
    close(port_pipe[0]);
    EXPECT_EQ(request(port, "{\"id\":31,\"cmd\":\"quit\"}\n"), "{\"id\":31,\"ok\":true}\n");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream report("psx_last_run_report.json");
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << text.str();
}

TEST(DebugServerDeathTest, AnExitWhileServingStopsTheThreadsFirst) {
    ScopedWorkDir dir;
    EXPECT_EXIT(
        {
            debug_server_use_ephemeral_port_for_tests(1);
            debug_server_init(0);
            std::fprintf(stderr, "exiting while serving\n");
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "exiting while serving");
}

}  // namespace
