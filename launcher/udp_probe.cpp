// UDP port probes for the netplay lobby pages, and the port part of
// "host:port" endpoint texts. A probe binds a fresh IPv4 datagram socket to
// 0.0.0.0:port without address reuse, so a port another socket holds fails,
// and closes it again at once. No state; every socket is closed on every path.
#include "launcher/launcher_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kDefaultPort = 7777;
constexpr int kDefaultTries = 32;
constexpr int kGuestFirst = 7778, kGuestLast = 7809;

bool valid_port(int port) {
    return port >= 1 && port <= 65535;
}

bool probe(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        return false;
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(port));
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

} // namespace

extern "C" {

int launcher_udp_port_available(int port) {
    return valid_port(port) && probe(port) ? 1 : 0;
}

int launcher_udp_find_free_port(int first_port, int tries) {
    int port = valid_port(first_port) ? first_port : kDefaultPort;
    for (int left = tries > 0 ? tries : kDefaultTries; left > 0 && port <= 65535; left--, port++)
        if (probe(port))
            return port;
    return -1;
}

int launcher_udp_prepare_guest_bind(char* out, int size) {
    for (int port = kGuestFirst; port <= kGuestLast; port++) {
        if (!probe(port))
            continue;
        if (!out || size < 16)
            return -1;
        const int n = snprintf(out, size_t(size), "0.0.0.0:%d", port);
        return n > 0 && n < size ? 0 : -1;
    }
    return -1;
}

int launcher_endpoint_port(const char* endpoint) {
    if (!endpoint || !endpoint[0])
        return kDefaultPort;
    const char* colon = strrchr(endpoint, ':');
    if (!colon || !colon[1])
        return kDefaultPort;
    const long port = strtol(colon + 1, nullptr, 10);
    return valid_port(int(port < 0 || port > 65535 ? 0 : port)) ? int(port) : kDefaultPort;
}

int launcher_endpoint_set_port(char* endpoint, int size, int port) {
    if (!endpoint || size < 4 || !valid_port(port))
        return -1;
    char host[64];
    const char* colon = strrchr(endpoint, ':');
    const size_t length = colon ? size_t(colon - endpoint) : strlen(endpoint);
    snprintf(host, sizeof host, "%.*s", int(length < 63 ? length : 63), endpoint);
    if (!host[0])
        snprintf(host, sizeof host, "0.0.0.0");
    const int n = snprintf(endpoint, size_t(size), "%s:%d", host, port);
    return n >= 0 && n < size ? 0 : -1;
}

} // extern "C"
