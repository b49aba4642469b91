// UDP port probes and endpoint texts: the port part of endpoint texts and its
// replacement, and the probes on the loopback interface (a port held by a socket
// of the test is busy; the search stays inside its window and below 65536; the
// guest bind text needs 16 bytes).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_udp_port.h"

namespace {

TEST(LauncherEndpoint, PortOfText) {
    struct Case {
        const char *text;
        int expected;
    };
    const Case cases[] = {
        {nullptr, 7777},          {"", 7777},
        {"10.0.0.2:5000", 5000},  {"10.0.0.2:0", 7777},
        {"10.0.0.2:", 7777},      {"10.0.0.2", 7777},
        {"lan:10.0.0.2:6001", 6001}, {"::1:6002", 6002},
        {"host:65535", 65535},    {"host:65536", 7777},
        {"host:12a", 7777},       {"host:-5", 7777},
        {":1", 1},                {"host:99999999999999999999", 7777},
    };
    for (const Case &c : cases)
        EXPECT_EQ(launcher_endpoint_port(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(LauncherEndpoint, SetPortRewritesTheHostPart) {
    struct Case {
        const char *text;
        size_t size;
        int port;
        int result;
        const char *expected;  // the text afterwards
    };
    const Case cases[] = {
        {":7777", 64, 5000, 0, "0.0.0.0:5000"},
        {"192.168.1.4", 64, 5000, 0, "192.168.1.4:5000"},
        {"192.168.1.4:7777", 64, 7780, 0, "192.168.1.4:7780"},
        {"lan:10.0.0.2:7777", 64, 7781, 0, "lan:10.0.0.2:7781"},
        {"", 64, 5000, 0, "0.0.0.0:5000"},
        {"host:1", 64, 0, -1, "host:1"},
        {"host:1", 64, 65536, -1, "host:1"},
        {"host:1", 3, 5000, -1, "host:1"},
        {"host:1", 9, 5000, -1, "host:1"},  // "host:5000" needs 10 bytes with its NUL
        {"host:1", 10, 50000, -1, "host:1"},
        {"host:1", 10, 5000, 0, "host:5000"},
    };
    for (const Case &c : cases) {
        char text[128] = {};
        std::strcpy(text, c.text);
        EXPECT_EQ(launcher_endpoint_set_port(text, c.size, c.port), c.result) << c.text << " port " << c.port;
        EXPECT_STREQ(text, c.expected) << c.text << " port " << c.port;
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 5000), -1);

    // A host part longer than 63 characters is cut to 63.
    char text[128];
    std::string long_host(80, 'h');
    std::strcpy(text, (long_host + ":1").c_str());
    ASSERT_EQ(launcher_endpoint_set_port(text, sizeof text, 42), 0);
    EXPECT_EQ(std::string(text), std::string(63, 'h') + ":42");
}

// Binds the probes to loopback for one test and holds ports busy with sockets of
// its own.
class LoopbackProbe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(launcher_udp_set_bind_address("127.0.0.1"), 1); }
    void TearDown() override {
        for (int fd : held_) close(fd);
        launcher_udp_set_bind_address(nullptr);
    }
    // Binds 127.0.0.1:port; false when something else holds it already.
    bool hold(int port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            close(fd);
            return false;
        }
        held_.push_back(fd);
        return true;
    }
    // A port the kernel chose for a socket that is closed again: free a moment later.
    static int ephemeral_port() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        close(fd);
        return ntohs(sa.sin_port);
    }
    std::vector<int> held_;
};

TEST_F(LoopbackProbe, HeldPortIsBusyAndReleasedPortIsFree) {
    const int port = ephemeral_port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(launcher_udp_port_available(port), 1);
    ASSERT_TRUE(hold(port));
    EXPECT_EQ(launcher_udp_port_available(port), 0) << "a port held on 127.0.0.1 is reported busy";
    EXPECT_EQ(launcher_udp_find_free_port(port, 1), -1);
    const int next = launcher_udp_find_free_port(port, 32);
    EXPECT_GT(next, port);
    EXPECT_LT(next, port + 32);
    for (int bad : {0, -1, 65536}) EXPECT_EQ(launcher_udp_port_available(bad), 0) << bad;
}

TEST_F(LoopbackProbe, SearchStopsAtTheLastPort) {
    // With 65530..65535 all busy, a search from 65530 with a window of 32 tries
    // only those six ports: it neither wraps to port 0 (which always binds) nor
    // runs past 65535.
    bool held_last = false;
    for (int port = 65530; port <= 65535; ++port) {
        if (hold(port))
            held_last = port == 65535;
        else
            ASSERT_EQ(launcher_udp_port_available(port), 0) << "port " << port << " is held elsewhere";
    }
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    // Released, the last port is the only one found (unless another process
    // on this machine holds it, which leaves nothing to release).
    if (!held_last) return;
    close(held_.back());
    held_.pop_back();
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), 65535);
    EXPECT_EQ(launcher_udp_find_free_port(65535, 0), 65535) << "a window of 0 means 32";
}

TEST_F(LoopbackProbe, GuestBindText) {
    char small[15];
    EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1) << "15 bytes never suffice";
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);

    char text[64];
    ASSERT_EQ(launcher_udp_prepare_guest_bind(text, sizeof text), 0);
    const std::string s = text;
    ASSERT_EQ(s.rfind("127.0.0.1:", 0), 0u) << s;
    const int port = launcher_endpoint_port(text);
    EXPECT_GE(port, 7778);
    EXPECT_LE(port, 7809);
    // Holding that port moves the guest to a later one.
    ASSERT_TRUE(hold(port));
    ASSERT_EQ(launcher_udp_prepare_guest_bind(text, sizeof text), 0);
    EXPECT_GT(launcher_endpoint_port(text), port);
}

TEST(LauncherUdpProbe, BindAddressSetting) {
    EXPECT_STREQ(launcher_udp_bind_address(), "0.0.0.0");
    EXPECT_EQ(launcher_udp_set_bind_address("not an address"), 0);
    EXPECT_STREQ(launcher_udp_bind_address(), "0.0.0.0");
    EXPECT_EQ(launcher_udp_set_bind_address("127.0.0.1"), 1);
    EXPECT_STREQ(launcher_udp_bind_address(), "127.0.0.1");
    EXPECT_EQ(launcher_udp_set_bind_address(nullptr), 1);
    EXPECT_STREQ(launcher_udp_bind_address(), "0.0.0.0");
}

TEST(LauncherUdpProbe, ProbesLeaveNoDescriptorOpen) {
    launcher_udp_set_bind_address("127.0.0.1");
    const int before = fcntl(0, F_DUPFD, 0);  // the lowest free descriptor
    close(before);
    for (int i = 0; i < 8; ++i) launcher_udp_port_available(65000 + i);
    const int after = fcntl(0, F_DUPFD, 0);
    close(after);
    launcher_udp_set_bind_address(nullptr);
    EXPECT_EQ(after, before);
}

}  // namespace
