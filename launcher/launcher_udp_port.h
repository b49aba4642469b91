// UDP port probes and endpoint texts for the netplay screens: whether a UDP port
// can be bound on this machine, the first bindable port of a window, the local
// bind address a joining guest hands to the netplay layer, and the port part of
// "host:port" texts.
//
// A probe opens a close-on-exec datagram socket, binds it and closes it again at
// once, so a port reported free may still be taken before the game binds it. The
// probes bind the module's address, 0.0.0.0 (every IPv4 interface) unless a test
// sets another. UI thread only: the address setting is plain module state.
#pragma once

#include <cstddef>

inline constexpr int LAUNCHER_UDP_DEFAULT_PORT = 7777;
inline constexpr int LAUNCHER_UDP_PROBE_WINDOW = 32;
inline constexpr int LAUNCHER_UDP_GUEST_FIRST = 7778;
inline constexpr int LAUNCHER_UDP_GUEST_LAST = 7809;

// ---- probes ------------------------------------------------------------------

// Socket start-up: nothing to start on this platform; always 0.
int lng_net_startup(void);
// 1 when port is in 1..65535 and a UDP socket binds to it, else 0.
int launcher_udp_port_available(int port);
// The first bindable port from base upwards, trying at most window ports and none
// above 65535; a base outside 1..65535 means 7777, a window of 0 or less means 32.
// -1 when none is free.
int launcher_udp_find_free_port(int base, int window);
// The first bindable port of 7778..7809 written as "<address>:<port>" into buffer
// (the probes' address, "0.0.0.0" by default). -1 for a null buffer or a size
// below 16, when the text does not fit, or when no port is free; else 0.
int launcher_udp_prepare_guest_bind(char *buffer, size_t size);

// The address the probes bind, as dotted IPv4 text; null restores "0.0.0.0". An
// address that does not parse is refused (0) and the setting stays; else 1.
int launcher_udp_set_bind_address(const char *address);
const char *launcher_udp_bind_address(void);

// ---- endpoint texts ---------------------------------------------------------------

// The number after the last ':' when it is 1..65535; 7777 for a null or empty
// text, no colon, nothing after the colon, or any other value.
int launcher_endpoint_port(const char *text);
// Rewrites text in place as "<host>:<port>": the host is what stands before the
// last ':' (else the whole text), at most 63 characters, "0.0.0.0" when empty.
// -1 for a null text, a size below 4, a port outside 1..65535 or a result that
// does not fit (text then unchanged); else 0.
int launcher_endpoint_set_port(char *text, size_t size, int port);
