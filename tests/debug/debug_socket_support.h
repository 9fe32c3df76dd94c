// Loopback helpers for the debug-server socket tests: a free port, and a
// client that sends bytes and reads until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef TARNIS_SOURCE_DIR
#include "tests/support/python_oracle.h"
#endif

#include <chrono>
#include <string>
#include <thread>

namespace debug_socket {

#ifdef TARNIS_SOURCE_DIR
// Runs tools/debug_client.py against the port (in the test process's one
// long-lived interpreter); its exit status, its stdout appended to *out.
// (Test binaries know the source tree; benchmarks do not.)
inline int run_client_script(int port, const std::string& args, std::string* out) {
    std::string text;
    const int status = python_oracle::ask((std::string(TARNIS_SOURCE_DIR) + "/tests/support/python_oracle.py").c_str(), 'c',
                                          "--port " + std::to_string(port) + " " + args, &text);
    out->append(text);
    return status;
}
#endif

// A port the kernel has just handed out on 127.0.0.1, released for the test.
inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

// A connected socket, or -1. rcvbuf > 0 sets the receive buffer first.
inline int connect_to(int port, const char* host = "127.0.0.1", int rcvbuf = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Retries until something listens on the port (a child still starting).
inline int connect_retrying(int port, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const int fd = connect_to(port);
        if (fd >= 0 || std::chrono::steady_clock::now() > until)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline bool send_text(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Everything the server sends until it closes (or `seconds` pass).
inline std::string read_all(int fd, int seconds = 20) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

// One request: connect, send, end the sending side, read the reply;
// "CONNECT FAILED" when refused.
inline std::string exchange(int port, const std::string& bytes, const char* host = "127.0.0.1") {
    const int fd = connect_to(port, host);
    if (fd < 0)
        return "CONNECT FAILED";
    send_text(fd, bytes);
    shutdown(fd, SHUT_WR);
    std::string reply = read_all(fd);
    close(fd);
    return reply;
}

// One request line (its newline added) and the whole reply.
inline std::string request(int port, const std::string& line) {
    return debug_socket::exchange(port, line + "\n");
}

} // namespace debug_socket
