// The debug server's transport: the loopback socket, the I/O thread
// "psx-dbg-io" and the hand-over of request lines to the emulation thread
// and of their replies back.
//
// Every byte that arrives is hostile, and so is every client's pace. The I/O
// thread serves all connections from one poll loop: a client that connects
// and sends nothing, or one byte a second, holds one of at most 16 places and
// delays nobody; when a new client arrives with every place taken, the
// longest-idle reader is closed. A line is bounded (8,191 bytes and a
// newline, else "request too long") and must arrive whole within a deadline;
// a client that stops reading its reply is given up after 2 s without
// progress. Requests still run one at a time on the emulation thread, in the
// order their lines were complete.
//
// The guest must never wait on a client: the poll reads one atomic flag and
// takes the lock only to copy a waiting line and to mark it answered, and the
// I/O thread never holds the lock while it receives or sends; the reply is
// copied out before the next line is handed over. Each hand-over carries a
// sequence number, so a reply that comes after its client was given up is
// dropped instead of reaching the next client.
#include "core/fntrace.h"
#include "core/thread_start.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/frame_history.h"
#include "debug/phase_sampler.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultPort = 4370;
constexpr int kDefaultGiveUpMs = 30000;
constexpr int kDefaultLineMs = 10000;
constexpr int kSendStallMs = 2000;
constexpr int kSendTotalMs = 15000;
constexpr int kDrainMs = 200;
constexpr int kMaxConnections = 16;
constexpr int kListenBacklog = 128;
constexpr int kLongestWaitMs = 1000; // the loop wakes at least this often
constexpr size_t kSendChunk = 1u << 20;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kTooLong[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";

int s_port = kDefaultPort;
int s_listen = -1;
int s_listen_err = 0;
int s_wake = -1; // eventfd: the emulation thread's answers and the stop wake the loop
std::atomic<bool> s_started{false};
std::atomic<bool> s_io_running{false};
std::thread s_io_thread;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<int> s_give_up_ms{kDefaultGiveUpMs};
std::atomic<int> s_line_ms{kDefaultLineMs};

// Hand-over state, guarded by s_io_mutex (the flag is also read without it).
std::mutex s_io_mutex;
std::condition_variable s_sent_cv;
char s_io_req[DEBUG_REQUEST_MAX + 1];
uint64_t s_req_seq = 0;      // hand-overs made
uint64_t s_answered_seq = 0; // newest hand-over whose reply is complete
uint64_t s_sent_seq = 0;     // newest hand-over whose reply was sent
std::atomic<bool> s_req_waiting{false};

// Emulation thread: the hand-over whose handler runs now (0 when none).
uint64_t s_running_seq = 0;

uint64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void wake_io_thread() {
    const uint64_t one = 1;
    if (s_wake >= 0 && write(s_wake, &one, sizeof one) < 0) {
        // A full counter already wakes the loop.
    }
}

// ---- connections (I/O thread only) -----------------------------------------

enum class Phase {
    Reading,    // the request line is arriving
    Queued,     // a whole line waits for its turn on the emulation thread
    HandedOver, // the emulation thread has the line
    Sending,    // the reply (or an answer of the I/O thread) is going out
    Draining,   // replied; reading what the client still sends, then close
};

struct Connection {
    int fd = -1;
    Phase phase = Phase::Reading;
    char line[DEBUG_REQUEST_MAX + 2];
    size_t have = 0;
    bool more = false;      // bytes followed the line
    uint64_t last_heard = 0; // accept, or the last bytes received
    uint64_t deadline = 0;   // of the phase: line, give-up, drain
    uint64_t order = 0;      // when the line was complete, for the queue
    uint64_t seq = 0;        // the hand-over, while HandedOver and Sending its reply
    std::string out;
    size_t sent = 0;
    uint64_t send_start = 0, last_progress = 0;
};

std::vector<Connection> s_connections;
uint64_t s_order = 0;
uint64_t s_handed_seq = 0; // the hand-over a connection waits for, 0 when none

void close_connection(Connection& c) {
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    if (c.phase == Phase::HandedOver && c.seq == s_handed_seq)
        s_handed_seq = 0;
}

void start_send(Connection& c, const char* data, size_t length, uint64_t now) {
    c.out.assign(data, length);
    c.sent = 0;
    c.phase = Phase::Sending;
    c.send_start = c.last_progress = now;
}

// After the reply: bytes the client sent past its line are read for a
// moment first, since closing over unread bytes resets the connection and
// could destroy the reply on its way.
void finish_reply(Connection& c, uint64_t now) {
    char peek;
    if (c.more || recv(c.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        shutdown(c.fd, SHUT_WR);
        c.phase = Phase::Draining;
        c.deadline = now + kDrainMs;
    } else {
        close_connection(c);
    }
}

void end_send(Connection& c, uint64_t now, bool complete) {
    s_tcp_send_stall_ms += now - c.send_start;
    if (c.seq) {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (c.seq > s_sent_seq)
            s_sent_seq = c.seq;
        s_sent_cv.notify_all();
    }
    if (complete)
        finish_reply(c, now);
    else
        close_connection(c);
}

void send_some(Connection& c, uint64_t now) {
    while (c.sent < c.out.size()) {
        const size_t left = c.out.size() - c.sent;
        const ssize_t n = send(c.fd, c.out.data() + c.sent, left < kSendChunk ? left : kSendChunk,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += size_t(n);
            c.last_progress = now;
            starvation_watchdog_heartbeat();
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        } else {
            end_send(c, now, false);
            return;
        }
    }
    end_send(c, now, true);
}

// A ping answered here, without the emulation thread: only a request whose
// own "cmd" is "ping".
bool is_io_ping(const char* line) {
    char name[8];
    return json_get_str(line, "cmd", name, sizeof name) && strcmp(name, "ping") == 0;
}

// Takes a whole line: the I/O thread's own answers, or a place in the queue.
void line_complete(Connection& c, char* newline, uint64_t now) {
    c.more = size_t(newline + 1 - c.line) < c.have;
    *newline = '\0';
    if (newline > c.line && newline[-1] == '\r')
        newline[-1] = '\0';
    if (c.line[0] == '\0') {
        finish_reply(c, now);
    } else if (is_io_ping(c.line)) {
        start_send(c, kPong, sizeof kPong - 1, now);
        send_some(c, now);
    } else {
        c.phase = Phase::Queued;
        c.order = ++s_order;
        c.deadline = now + uint64_t(s_give_up_ms.load());
    }
}

void receive(Connection& c, uint64_t now) {
    const ssize_t n = recv(c.fd, c.line + c.have, DEBUG_REQUEST_MAX + 1 - c.have, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_connection(c); // closed or failed before a whole line: no reply
        return;
    }
    if (n < 0)
        return;
    c.last_heard = now;
    const size_t before = c.have;
    c.have += size_t(n);
    if (char* newline = (char*)memchr(c.line + before, '\n', c.have - before)) {
        line_complete(c, newline, now);
    } else if (c.have > DEBUG_REQUEST_MAX) {
        c.more = true;
        start_send(c, kTooLong, sizeof kTooLong - 1, now);
        send_some(c, now);
    }
}

void drain(Connection& c) {
    char sink[4096];
    const ssize_t n = recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        close_connection(c);
}

// A new client. With every place taken, the reader heard from longest ago
// makes room; when all are busy with requests, the newcomer is turned away.
void admit(int fd, uint64_t now) {
    if (s_connections.size() >= size_t(kMaxConnections)) {
        Connection* idle = nullptr;
        for (Connection& c : s_connections)
            if (c.phase == Phase::Reading && (!idle || c.last_heard < idle->last_heard))
                idle = &c;
        if (!idle) {
            close(fd);
            return;
        }
        close_connection(*idle);
        s_connections.erase(s_connections.begin() + (idle - s_connections.data()));
    }
    Connection c;
    c.fd = fd;
    c.last_heard = now;
    c.deadline = now + uint64_t(s_line_ms.load());
    s_connections.push_back(std::move(c));
}

// The handed-over request's reply, once the emulation thread completed it.
void collect_reply(uint64_t now) {
    if (!s_handed_seq)
        return;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_answered_seq != s_handed_seq)
            return;
    }
    for (Connection& c : s_connections) {
        if (c.fd < 0 || c.phase != Phase::HandedOver || c.seq != s_handed_seq)
            continue;
        s_handed_seq = 0;
        // The emulation thread writes the reply buffer again only for a newer
        // hand-over, and only this thread makes one, after this copy.
        uint64_t length = 0;
        const char* reply = debug_server_reply(&length);
        start_send(c, reply ? reply : "", reply ? size_t(length) : 0, now);
        send_some(c, now);
        return;
    }
    s_handed_seq = 0;
}

// Hands the oldest queued line to the emulation thread when none is there.
void hand_over_next() {
    if (s_handed_seq)
        return;
    Connection* next = nullptr;
    for (Connection& c : s_connections)
        if (c.fd >= 0 && c.phase == Phase::Queued && (!next || c.order < next->order))
            next = &c;
    if (!next)
        return;
    std::lock_guard<std::mutex> lock(s_io_mutex);
    memcpy(s_io_req, next->line, DEBUG_REQUEST_MAX);
    s_io_req[DEBUG_REQUEST_MAX] = '\0';
    next->seq = s_handed_seq = ++s_req_seq;
    next->phase = Phase::HandedOver;
    s_req_waiting.store(true);
}

// Deadlines: a line too slow, a request the emulation thread did not answer
// in time (the busy reply; a given-up request still runs at the next poll,
// its reply answering nobody), a reply that makes no progress, a drain done.
void expire(Connection& c, uint64_t now) {
    switch (c.phase) {
    case Phase::Reading:
        if (now >= c.deadline)
            close_connection(c);
        break;
    case Phase::Queued:
    case Phase::HandedOver:
        if (now >= c.deadline) {
            if (c.phase == Phase::HandedOver && c.seq == s_handed_seq)
                s_handed_seq = 0;
            c.seq = 0;
            start_send(c, kBusy, sizeof kBusy - 1, now);
            send_some(c, now);
        }
        break;
    case Phase::Sending:
        if (now - c.last_progress >= kSendStallMs || now - c.send_start > kSendTotalMs)
            end_send(c, now, false);
        break;
    case Phase::Draining:
        if (now >= c.deadline)
            close_connection(c);
        break;
    }
}

int poll_timeout(uint64_t now) {
    uint64_t wait = kLongestWaitMs;
    for (const Connection& c : s_connections) {
        uint64_t due = c.deadline;
        if (c.phase == Phase::Sending)
            due = c.last_progress + kSendStallMs;
        const uint64_t left = due > now ? due - now : 0;
        if (left < wait)
            wait = left;
    }
    return int(wait);
}

// Stopping: a client still waiting for its request gets the busy reply, as
// far as its socket takes it at once.
void close_all() {
    for (Connection& c : s_connections) {
        if (c.fd >= 0 && (c.phase == Phase::Queued || c.phase == Phase::HandedOver))
            (void)!send(c.fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        close_connection(c);
    }
    s_connections.clear();
    s_handed_seq = 0;
}

void io_main(int listen_fd) {
    std::vector<pollfd> fds;
    while (s_io_running.load()) {
        fds.clear();
        fds.push_back({listen_fd, POLLIN, 0});
        fds.push_back({s_wake, POLLIN, 0});
        for (const Connection& c : s_connections) {
            short events = 0;
            if (c.phase == Phase::Reading || c.phase == Phase::Draining)
                events = POLLIN;
            else if (c.phase == Phase::Sending)
                events = POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), poll_timeout(now_ms())) < 0 && errno != EINTR)
            break;
        const uint64_t now = now_ms();
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(s_wake, &count, sizeof count);
        }
        // Connections first, so that a place freed now is there for a newcomer.
        for (size_t i = 0; i < s_connections.size(); i++) {
            Connection& c = s_connections[i];
            const short revents = fds[i + 2].revents;
            if (c.fd < 0 || !revents)
                continue;
            if (c.phase == Phase::Reading)
                receive(c, now);
            else if (c.phase == Phase::Sending)
                send_some(c, now);
            else if (c.phase == Phase::Draining)
                drain(c);
            else if (revents & (POLLHUP | POLLERR))
                close_connection(c); // gone while its request waits
        }
        if (fds[0].revents & POLLIN)
            for (int fd; (fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
                admit(fd, now);
        collect_reply(now);
        for (Connection& c : s_connections)
            if (c.fd >= 0)
                expire(c, now);
        for (size_t i = 0; i < s_connections.size();)
            if (s_connections[i].fd < 0)
                s_connections.erase(s_connections.begin() + long(i));
            else
                i++;
        hand_over_next();
    }
    close_all();
}

// Leaves the server stopped after a failed start, with the reason logged.
int fail_start(int fd, const char* what) {
    s_listen_err = errno;
    printf("tarnis: debug server %s FAILED\n", what);
    fflush(stdout);
    if (fd >= 0)
        close(fd);
    s_listen = -1;
    return 0;
}

} // namespace

extern "C" {

int debug_server_init(int port) {
    if (s_started.load())
        return s_listen != -1;
    if (port > 0)
        s_port = port;
    frame_history_configure_from_env();
    pc_probe_arm_from_env();
    s_listen_err = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail_start(-1, "socket()");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(s_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char what[32];
    snprintf(what, sizeof what, "bind(%d)", s_port);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return fail_start(fd, what);
    snprintf(what, sizeof what, "listen(%d)", s_port);
    if (listen(fd, kListenBacklog) != 0)
        return fail_start(fd, what);
    if (!debug_server_reply_prepare()) {
        errno = ENOMEM;
        return fail_start(fd, "reply buffer");
    }
    s_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s_wake < 0)
        return fail_start(fd, "eventfd()");
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        s_req_waiting.store(false);
        s_answered_seq = s_sent_seq = s_req_seq;
    }
    s_io_running.store(true);
    try {
        s_io_thread = psx_thread_start([fd] { io_main(fd); });
        // Named here, so the name is there when the start returns.
        pthread_setname_np(s_io_thread.native_handle(), "psx-dbg-io");
    } catch (const std::system_error& e) {
        s_io_running.store(false);
        close(s_wake);
        s_wake = -1;
        errno = e.code().value();
        return fail_start(fd, "I/O thread");
    }
    s_listen = fd;
    printf("tarnis: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    fflush(stdout);
    phase_sampler_start();
    debug_server_allocate_rings();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    fn_filter_from_env();
    trace_tables_reset();
    s_started.store(true);
    return 1;
}

int debug_server_start_if_asked(int cli_port, int config_port, const char* debug_dir) {
    const int port = cli_port >= 0 ? cli_port : config_port;
    if (port < 0)
        return 0;
    debug_server_set_debug_dir(debug_dir);
    return debug_server_init(port);
}

void debug_server_poll(void) {
    starvation_watchdog_heartbeat();
    if (!s_started.load(std::memory_order_relaxed) || debug_server_in_command())
        return;
    if (!s_req_waiting.load(std::memory_order_acquire))
        return;
    char line[DEBUG_REQUEST_MAX + 1];
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (!s_req_waiting.load())
            return;
        memcpy(line, s_io_req, sizeof line);
        seq = s_req_seq;
        s_req_waiting.store(false);
    }
    s_running_seq = seq;
    debug_server_dispatch(line);
    s_running_seq = 0;
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        // A request superseded by a newer hand-over answers nobody.
        if (s_req_seq == seq && s_answered_seq != seq) {
            s_answered_seq = seq;
            answered = true;
        }
    }
    if (answered)
        wake_io_thread();
}

void debug_server_deliver_reply_now(void) {
    debug_server_command_end();
    const uint64_t seq = s_running_seq;
    if (!seq)
        return;
    std::unique_lock<std::mutex> lock(s_io_mutex);
    if (s_req_seq != seq)
        return;
    s_answered_seq = seq;
    wake_io_thread();
    s_sent_cv.wait_for(lock, std::chrono::milliseconds(kSendStallMs), [seq] { return s_sent_seq >= seq; });
}

void debug_server_get_status(int* listening, int* port, int* err) {
    if (listening)
        *listening = s_listen != -1 ? 1 : 0;
    if (port)
        *port = s_port;
    if (err)
        *err = s_listen_err;
}

void debug_server_shutdown(void) {
    s_started.store(false);
    s_io_running.store(false);
    wake_io_thread();
    if (s_io_thread.joinable())
        s_io_thread.join();
    if (s_listen != -1) {
        close(s_listen);
        s_listen = -1;
    }
    if (s_wake >= 0) {
        close(s_wake);
        s_wake = -1;
    }
}

uint64_t debug_server_get_tcp_stall_ms(void) {
    return s_tcp_send_stall_ms.load();
}

uint64_t debug_server_get_tcp_drops(void) {
    return 0;
}

void debug_server_set_timeouts(int give_up_ms, int line_ms) {
    s_give_up_ms.store(give_up_ms > 0 ? give_up_ms : kDefaultGiveUpMs);
    s_line_ms.store(line_ms > 0 ? line_ms : kDefaultLineMs);
}

} // extern "C"
