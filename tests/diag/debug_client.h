// Test-side client of the debug server: one connection per request to
// 127.0.0.1, the reply read until the server closes, and a small JSON checker
// for "each reply is one JSON line".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

namespace dbg_client {

// A port nobody listens on right now (the kernel's choice, then released);
// -1 when none could be had.
inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const int ok = bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &n) == 0;
    close(fd);
    return ok ? ntohs(a.sin_port) : -1;
}

// Reads a program's output from fd until text appears (or ms pass); all read so
// far.
inline std::string read_until(int fd, const std::string &text, int ms) {
    std::string out;
    const auto t0 = std::chrono::steady_clock::now();
    char buf[4096];
    while (out.find(text) == std::string::npos) {
        const int left =
            ms - (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                     .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// A connected socket to 127.0.0.1:port (-1 on failure); rcvbuf > 0 sets the
// receive buffer before connecting.
inline int connect_to(int port, int rcvbuf = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += (size_t)n;
    }
    return true;
}

// Everything the server sends until it closes (or timeout_ms pass).
inline std::string read_until_closed(int fd, int timeout_ms = 10000) {
    std::string out;
    const auto t0 = std::chrono::steady_clock::now();
    char buf[65536];
    for (;;) {
        const int left =
            timeout_ms - (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                             .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// Sends data (optionally ending the stream after it) and returns the reply.
inline std::string request(int port, const std::string &data, bool end_stream = false, int timeout_ms = 10000) {
    const int fd = connect_to(port);
    if (fd < 0) return "<connect failed>";
    send_all(fd, data);
    if (end_stream) shutdown(fd, SHUT_WR);
    std::string r = read_until_closed(fd, timeout_ms);
    close(fd);
    return r;
}

// The text of a key's value in a reply (up to the next ',' or '}'), or
// "<absent>".
inline std::string reply_field(const std::string &reply, const std::string &key) {
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return "<absent>";
    const size_t from = at + key.size() + 3;
    return reply.substr(from, reply.find_first_of(",}", from) - from);
}

// ---- JSON checking ----------------------------------------------------------------------

struct JsonCheck {
    const char *p;
    bool ws() {
        while (*p == ' ' || *p == '\t') p++;
        return true;
    }
    bool lit(const char *s) {
        const size_t n = std::strlen(s);
        if (std::strncmp(p, s, n) != 0) return false;
        p += n;
        return true;
    }
    bool str() {
        if (*p != '"') return false;
        for (p++; *p && *p != '"'; p++) {
            if ((unsigned char)*p < 0x20) return false;
            if (*p == '\\') {
                p++;
                if (*p == 'u') {
                    for (int i = 1; i <= 4; i++)
                        if (!std::isxdigit((unsigned char)p[i])) return false;
                    p += 4;
                } else if (!std::strchr("\"\\/bfnrt", *p) || !*p) {
                    return false;
                }
            }
        }
        if (*p != '"') return false;
        p++;
        return true;
    }
    bool num() {
        const char *s = p;
        if (*p == '-') p++;
        if (!std::isdigit((unsigned char)*p)) return false;
        while (std::isdigit((unsigned char)*p)) p++;
        if (*p == '.') {
            p++;
            if (!std::isdigit((unsigned char)*p)) return false;
            while (std::isdigit((unsigned char)*p)) p++;
        }
        if (*p == 'e' || *p == 'E') {
            p++;
            if (*p == '+' || *p == '-') p++;
            if (!std::isdigit((unsigned char)*p)) return false;
            while (std::isdigit((unsigned char)*p)) p++;
        }
        return p > s;
    }
    bool value() {
        ws();
        if (*p == '{') {
            p++;
            ws();
            if (*p == '}') return ++p, true;
            for (;;) {
                ws();
                if (!str() || !ws() || *p++ != ':' || !value()) return false;
                ws();
                if (*p == '}') return ++p, true;
                if (*p++ != ',') return false;
            }
        }
        if (*p == '[') {
            p++;
            ws();
            if (*p == ']') return ++p, true;
            for (;;) {
                if (!value()) return false;
                ws();
                if (*p == ']') return ++p, true;
                if (*p++ != ',') return false;
            }
        }
        if (*p == '"') return str();
        if (lit("true") || lit("false") || lit("null")) return true;
        return num();
    }
};

// A reply is acceptable when it is empty or exactly one JSON value and a newline.
inline bool one_json_line_or_nothing(const std::string &reply) {
    if (reply.empty()) return true;
    if (reply.back() != '\n' || reply.find('\n') != reply.size() - 1) return false;
    const std::string body = reply.substr(0, reply.size() - 1);
    if (body.find('\0') != std::string::npos) return false;
    JsonCheck c{body.c_str()};
    return c.value() && c.ws() && *c.p == '\0';
}

// A reply in one or more pieces (each a line) that together form exactly one
// JSON value, or nothing.
inline bool one_json_value_or_nothing(const std::string &reply) {
    if (reply.empty()) return true;
    if (reply.back() != '\n') return false;
    std::string body;
    for (char c : reply)
        if (c != '\n') body += c;
    if (body.find('\0') != std::string::npos) return false;
    JsonCheck c{body.c_str()};
    return c.value() && c.ws() && *c.p == '\0';
}

}  // namespace dbg_client
