// The debug server's transport: the loopback socket, the I/O thread
// "psx-dbg-io" and the hand-over of one request line to the emulation thread
// and of its reply back.
//
// Every byte that arrives is hostile. A line is bounded (8,191 bytes and a
// newline, else "request too long") and must arrive whole within a deadline;
// a client that stops reading is given up after 2 s without progress. The
// guest must never wait on a client: the poll reads one atomic flag and takes
// the lock only to copy a waiting line and to mark it answered, and the I/O
// thread never holds the lock while it receives or sends. Each hand-over
// carries a sequence number, so a reply that comes after its client was given
// up is dropped instead of reaching the next client.
#include "core/fntrace.h"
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
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int kDefaultPort = 4370;
constexpr int kDefaultGiveUpMs = 30000;
constexpr int kDefaultLineMs = 10000;
constexpr int kSendStallMs = 2000;
constexpr int kSendTotalMs = 15000;
constexpr int kSliceMs = 50; // how often a waiting I/O thread looks at the running flag
constexpr size_t kSendChunk = 1u << 20;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kTooLong[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";

int s_port = kDefaultPort;
int s_listen = -1;
int s_listen_err = 0;
std::atomic<bool> s_started{false};
std::atomic<bool> s_io_running{false};
std::thread s_io_thread;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<int> s_give_up_ms{kDefaultGiveUpMs};
std::atomic<int> s_line_ms{kDefaultLineMs};

// Hand-over state, guarded by s_io_mutex (the flag is also read without it).
std::mutex s_io_mutex;
std::condition_variable s_answered_cv;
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

// Waits up to ms for the socket to become ready for `events`.
bool wait_ready(int fd, short events, int ms) {
    struct pollfd p = {fd, events, 0};
    return poll(&p, 1, ms) > 0;
}

// Sends the bytes; gives up after 2 s without progress, 15 s in all, or when
// the server stops. The time spent is added to the stall total.
void send_all(int fd, const char* data, uint64_t length) {
    const uint64_t start = now_ms();
    uint64_t last_progress = start;
    uint64_t sent = 0;
    while (sent < length && s_io_running.load()) {
        const uint64_t now = now_ms();
        if (now - start > kSendTotalMs || now - last_progress >= kSendStallMs)
            break;
        const size_t chunk = length - sent < kSendChunk ? size_t(length - sent) : kSendChunk;
        const ssize_t n = send(fd, data + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += uint64_t(n);
            last_progress = now_ms();
            starvation_watchdog_heartbeat();
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            wait_ready(fd, POLLOUT, kSliceMs);
        } else {
            break;
        }
    }
    s_tcp_send_stall_ms += now_ms() - start;
}

// Ends a connection whose client may still be sending: the reply has gone,
// so read what is in flight for a moment and close without a reset that
// could destroy the reply on its way.
void close_draining(int fd) {
    shutdown(fd, SHUT_WR);
    char sink[4096];
    const uint64_t until = now_ms() + 200;
    while (now_ms() < until && wait_ready(fd, POLLIN, kSliceMs))
        if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
            break;
    close(fd);
}

// Reads one request line into line (NUL-terminated, newline and one carriage
// return before it removed). 1: a line; 0: closed, failed, too slow or the
// server stops (no reply); -1: too long (the reply is due).
int receive_line(int fd, char* line) {
    const uint64_t deadline = now_ms() + uint64_t(s_line_ms.load());
    size_t have = 0;
    for (;;) {
        if (char* nl = (char*)memchr(line, '\n', have)) {
            *nl = '\0';
            if (nl > line && nl[-1] == '\r')
                nl[-1] = '\0';
            return 1;
        }
        if (have > DEBUG_REQUEST_MAX)
            return -1;
        const uint64_t now = now_ms();
        if (now >= deadline || !s_io_running.load())
            return 0;
        const uint64_t left = deadline - now;
        if (!wait_ready(fd, POLLIN, left < kSliceMs ? int(left) : kSliceMs))
            continue;
        const ssize_t n = recv(fd, line + have, DEBUG_REQUEST_MAX + 1 - have, MSG_DONTWAIT);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return 0;
        }
        have += size_t(n);
    }
}

// A ping answered here, without the emulation thread: only a request whose
// own "cmd" is "ping".
bool is_io_ping(const char* line) {
    char name[8];
    return json_get_str(line, "cmd", name, sizeof name) && strcmp(name, "ping") == 0;
}

// Hands the line over and sends its reply, or the busy reply when the
// emulation thread does not answer in time or the server stops.
void hand_over(int fd, const char* line) {
    std::unique_lock<std::mutex> lock(s_io_mutex);
    strncpy(s_io_req, line, DEBUG_REQUEST_MAX);
    s_io_req[DEBUG_REQUEST_MAX] = '\0';
    const uint64_t seq = ++s_req_seq;
    s_req_waiting.store(true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_give_up_ms.load());
    while (s_answered_seq != seq && s_io_running.load()) {
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
        s_answered_cv.wait_until(lock, slice < give_up ? slice : give_up);
        if (std::chrono::steady_clock::now() >= give_up)
            break;
    }
    const bool answered = s_answered_seq == seq;
    lock.unlock();
    if (!answered) {
        send_all(fd, kBusy, sizeof kBusy - 1);
        return;
    }
    // The emulation thread writes the reply buffer again only for a newer
    // hand-over, and only this thread makes one.
    uint64_t length = 0;
    const char* reply = debug_server_reply(&length);
    if (reply && length)
        send_all(fd, reply, length);
    lock.lock();
    s_sent_seq = seq;
    s_sent_cv.notify_all();
}

void serve(int fd) {
    char line[DEBUG_REQUEST_MAX + 2];
    const int got = receive_line(fd, line);
    if (got < 0) {
        send_all(fd, kTooLong, sizeof kTooLong - 1);
        close_draining(fd);
        return;
    }
    if (got > 0 && line[0] != '\0') {
        if (is_io_ping(line))
            send_all(fd, kPong, sizeof kPong - 1);
        else
            hand_over(fd, line);
    }
    // Bytes after the line are never read; closing over them would reset the
    // connection and could destroy the reply on its way.
    char more;
    if (recv(fd, &more, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        close_draining(fd);
    else
        close(fd);
}

// One request per connection, connections one after another.
void io_main(int listen_fd) {
    while (s_io_running.load()) {
        if (!wait_ready(listen_fd, POLLIN, kSliceMs))
            continue;
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        serve(fd);
    }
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
    if (listen(fd, 16) != 0)
        return fail_start(fd, what);
    if (!debug_server_reply_prepare()) {
        errno = ENOMEM;
        return fail_start(fd, "reply buffer");
    }
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        s_req_waiting.store(false);
        s_answered_seq = s_sent_seq = s_req_seq;
    }
    s_io_running.store(true);
    try {
        s_io_thread = std::thread(io_main, fd);
        // Named here, so the name is there when the start returns.
        pthread_setname_np(s_io_thread.native_handle(), "psx-dbg-io");
    } catch (const std::system_error& e) {
        s_io_running.store(false);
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
    std::lock_guard<std::mutex> lock(s_io_mutex);
    // A request superseded by a newer hand-over answers nobody.
    if (s_req_seq == seq && s_answered_seq != seq) {
        s_answered_seq = seq;
        s_answered_cv.notify_all();
    }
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
    s_answered_cv.notify_all();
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
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        s_answered_cv.notify_all();
    }
    if (s_io_thread.joinable())
        s_io_thread.join();
    if (s_listen != -1) {
        close(s_listen);
        s_listen = -1;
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
