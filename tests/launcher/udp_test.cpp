// UDP port probes against ports the test holds itself on 127.0.0.1, and the
// port part of endpoint texts.
#include "launcher/launcher_platform.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Sockets bound to 127.0.0.1 for as long as the holder lives. A port some
// other program holds already is just as unavailable.
struct HeldPorts {
    std::vector<int> fds;
    void hold(int port) {
        // ASSERT_GE returns only from hold, so a failed socket leaves that port unheld while the
        // case carries on.
        const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        // A port that cannot be bound is already taken. Its socket is closed and nothing is kept,
        // and the port stays unavailable either way.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            fds.push_back(fd);
        else
            close(fd);
    }
    void hold_range(int first, int last) {
        // Both ends are inclusive.
        for (int port = first; port <= last; port++)
            hold(port);
    }
    ~HeldPorts() {
        // Closing on scope exit frees the ports for the probes that follow.
        for (int fd : fds)
            close(fd);
    }
};

// A port the system gives this test, free again once returned.
int some_free_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    // A zeroed address asks for any interface and port 0, so the system picks a port, which
    // getsockname then reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(UdpProbes, HeldPortsAreUnavailable) {
    const int port = some_free_port();
    EXPECT_EQ(launcher_udp_port_available(port), 1);
    {
        HeldPorts held;
        held.hold(port);
        EXPECT_EQ(launcher_udp_port_available(port), 0);
        // A count of 1 tries only the held port, so there is nothing left to find.
        EXPECT_EQ(launcher_udp_find_free_port(port, 1), -1);
    }
    EXPECT_EQ(launcher_udp_port_available(port), 1) << "every probe closed its socket";
    // 0 and 65536 lie outside 1..65535 and are never available.
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);

    HeldPorts top;
    top.hold_range(65530, 65535);
    // 65530..65535 are all held, and the search stops at 65535 instead of going on from port 1.
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1) << "no wrap-around past 65535";

    // Out-of-range first ports start at 7777.
    for (int first : {0, 70000}) {
        // Whether 7777 is free depends on this machine, so the expected result is probed rather
        // than fixed.
        const int expected = launcher_udp_port_available(7777) ? 7777 : -1;
        EXPECT_EQ(launcher_udp_find_free_port(first, 1), expected) << first;
    }
}

TEST(UdpProbes, GuestBindTakesTheFirstFreePortFrom7778) {
    int first_free = -1;
    // This scans the same 32 ports, 7778..7809, to learn which one the bind should pick.
    for (int port = 7778; port <= 7809 && first_free < 0; port++)
        if (launcher_udp_port_available(port))
            first_free = port;
    char out[32] = "untouched";
    if (first_free < 0) {
        EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), -1);
    } else {
        EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), 0);
        EXPECT_EQ(std::string(out), "0.0.0.0:" + std::to_string(first_free));
        char small[15];
        EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1) << "16 bytes at least";
    }
    HeldPorts held;
    // With the whole range held, no port is left, and a failed call leaves the buffer as it was.
    held.hold_range(7778, 7809);
    snprintf(out, sizeof out, "untouched");
    EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");
}

TEST(EndpointTexts, PortsAreReadAndRewritten) {
    const struct {
        const char* text;
        int port;
    } reads[] = {{"192.168.1.5:9000", 9000},
                 {"192.168.1.5", 7777},
                 {"192.168.1.5:", 7777},
                 {"h:0", 7777},
                 {"h:99999", 7777},
                 {"h:1x", 1},
                 {"", 7777},
                 {nullptr, 7777},
                 {"[::1]:65535", 65535},
                 {"h:-5", 7777}};
    // The port is read after the last colon, including after a bracketed IPv6 host. Leading digits
    // count ("1x" gives 1). Empty, missing, zero, negative or above-65535 ports give 7777.
    for (const auto& r : reads)
        EXPECT_EQ(launcher_endpoint_port(r.text), r.port) << (r.text ? r.text : "null");

    // A 70-character host is cut to 63 characters when the port is rewritten.
    const std::string long_host(70, 'h');
    const struct {
        std::string before;
        int port;
        std::string after;
    } writes[] = {{":7000", 7001, "0.0.0.0:7001"},
                  {"[::1]:7777", 7000, "[::1]:7000"},
                  {"", 9, "0.0.0.0:9"},
                  {"lan-host", 1234, "lan-host:1234"},
                  {long_host + ":1", 2, std::string(63, 'h') + ":2"}};
    for (const auto& w : writes) {
        char buffer[128];
        snprintf(buffer, sizeof buffer, "%s", w.before.c_str());
        EXPECT_EQ(launcher_endpoint_set_port(buffer, sizeof buffer, w.port), 0) << w.before;
        EXPECT_EQ(std::string(buffer), w.after);
    }

    char small[8] = "host:1";
    // "host:65535" needs 11 bytes, but 8 hold only "host:65", and the call reports -1.
    EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 65535), -1) << "cut to the buffer";
    EXPECT_STREQ(small, "host:65");
    char tiny[4] = "a:1";
    // With size 3, "a:2" and its terminator do not fit, and the buffer is left unchanged.
    EXPECT_EQ(launcher_endpoint_set_port(tiny, 3, 2), -1);
    EXPECT_STREQ(tiny, "a:1");
    // Port 0 is refused, as is a null buffer.
    EXPECT_EQ(launcher_endpoint_set_port(tiny, sizeof tiny, 0), -1);
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 10, 1), -1);
}

} // namespace
