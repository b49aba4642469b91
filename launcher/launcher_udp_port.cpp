// UDP port probes and endpoint texts (see launcher_udp_port.h). Each probe is one
// socket, bound once and closed before the probe returns; nothing stays open.
#include "launcher/launcher_udp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"

// Finds usable UDP ports by trying to bind them, and reads or rewrites the port in "host:port"
// texts. The bind address in s_udp is shared by the probes and the guest text, so it must be set
// before they are called; until then they use all interfaces. A probe answers only for the moment
// of the call, because its socket is closed again.
static constexpr const char *k_any_address = "0.0.0.0";

static struct {
    char address[INET_ADDRSTRLEN];  // empty: every interface
    in_addr_t bind_addr;            // network byte order
} s_udp = {"", 0};

// POSIX sockets need no start-up, so this just reports success.
int lng_net_startup(void) { return 0; }

int launcher_udp_set_bind_address(const char *address) {
    if (!address) {
        s_udp.address[0] = '\0';
        s_udp.bind_addr = htonl(INADDR_ANY);
        return 1;
    }
    in_addr parsed{};
    // The text is parsed before anything is stored, so a rejected address, the empty text
    // included, leaves the previous one in force.
    if (inet_pton(AF_INET, address, &parsed) != 1) return 0;
    launcher_copy_text(s_udp.address, address);
    s_udp.bind_addr = parsed.s_addr;
    return 1;
}

const char *launcher_udp_bind_address(void) { return s_udp.address[0] ? s_udp.address : k_any_address; }

int launcher_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    lng_net_startup();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = s_udp.address[0] ? s_udp.bind_addr : htonl(INADDR_ANY);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return bound ? 1 : 0;
}

int launcher_udp_find_free_port(int base, int window) {
    if (base < 1 || base > 65535) base = LAUNCHER_UDP_DEFAULT_PORT;
    if (window <= 0) window = LAUNCHER_UDP_PROBE_WINDOW;
    // Both limits apply: from base 65530 with a window of 10, only the 6 ports up to 65535 are
    // tried.
    for (int port = base, tried = 0; port < 65536 && tried < window; ++port, ++tried)
        if (launcher_udp_port_available(port)) return port;
    return -1;
}

int launcher_udp_prepare_guest_bind(char *buffer, size_t size) {
    for (int port = LAUNCHER_UDP_GUEST_FIRST; port <= LAUNCHER_UDP_GUEST_LAST; ++port) {
        if (!launcher_udp_port_available(port)) continue;
        if (!buffer || size < 16) return -1;
        const int n = std::snprintf(buffer, size, "%s:%d", launcher_udp_bind_address(), port);
        // A full address and port can need 22 bytes, so passing the size check of 16 is not
        // enough; a cut text counts as failure.
        return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }
    return -1;
}

int launcher_endpoint_port(const char *text) {
    if (!text || !text[0]) return LAUNCHER_UDP_DEFAULT_PORT;
    const char *colon = std::strrchr(text, ':');
    // A digit is required right after the colon because strtol would also accept blanks or a sign.
    if (!colon || colon[1] < '0' || colon[1] > '9') return LAUNCHER_UDP_DEFAULT_PORT;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(colon + 1, &end, 10);
    // Only a number that is the whole rest of the text counts.
    if (errno || *end || value < 1 || value > 65535) return LAUNCHER_UDP_DEFAULT_PORT;
    return static_cast<int>(value);
}

int launcher_endpoint_set_port(char *text, size_t size, int port) {
    if (!text || size < 4 || port < 1 || port > 65535) return -1;
    char host[64];
    const char *colon = std::strrchr(text, ':');
    size_t len = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (len > sizeof host - 1) len = sizeof host - 1;
    std::memcpy(host, text, len);
    host[len] = '\0';
    // A text such as ":7000" has no host, so the any-address is put in front of the new port.
    if (!host[0]) launcher_copy_text(host, k_any_address);
    char out[96];
    const int n = std::snprintf(out, sizeof out, "%s:%d", host, port);
    // The result is built aside, so text stays unchanged when it does not fit.
    if (n <= 0 || static_cast<size_t>(n) >= size) return -1;
    std::memcpy(text, out, static_cast<size_t>(n) + 1);
    return 0;
}
