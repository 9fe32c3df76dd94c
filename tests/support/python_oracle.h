// One long-lived python3 per test process (tests/support/python_oracle.py)
// for the questions tests ask in Python: JSON queries as a tool reads the
// file, and runs of tools/debug_client.py. A test that polls a running guest
// asks hundreds of them; an interpreter per question made such tests slow,
// and slower still on a loaded machine, where the start-ups crowd out the
// guest they wait for.
//
// The interpreter belongs to the process that started it: a forked child
// that asks gets its own. Requests are serialised by a lock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

extern char** environ;

namespace python_oracle {

struct State {
    std::mutex lock;
    pid_t owner = 0; // the process the interpreter answers
    pid_t pid = -1;
    int fd = -1;
};

inline State& state() {
    static State s;
    return s;
}

inline bool send_all(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

inline bool read_line(int fd, std::string* line) {
    line->clear();
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

inline void stop(State& s) {
    if (s.fd >= 0)
        close(s.fd);
    if (s.pid > 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
    }
    s.fd = -1;
    s.pid = -1;
}

// Starts the interpreter for this process; false when none could start.
inline bool start(State& s, const char* script) {
    if (s.owner != getpid()) {
        // Inherited from the parent across a fork: its socket is the parent's
        // conversation. Drop this process's copy and start afresh.
        if (s.fd >= 0)
            close(s.fd);
        s.fd = -1;
        s.pid = -1;
        s.owner = getpid();
    }
    if (s.fd >= 0)
        return true;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    // Nothing else of the test's: a held socket or pipe end would keep a
    // peer the test closes from seeing the end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const char* argv[] = {"python3", "-u", script, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (rc != 0) {
        close(pair[0]);
        return false;
    }
    s.fd = pair[0];
    s.pid = pid;
    return true;
}

// Asks one question: kind 'j' (payload "path\0expression") or 'c' (the
// client's command line). The answer's status and text; status -1 when the
// interpreter could not be reached.
inline int ask(const char* script, char kind, const std::string& payload, std::string* text) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    text->clear();
    std::string request(1, kind);
    request += std::to_string(payload.size()) + "\n" + payload;
    bool sent = false;
    // An interpreter that has died is found at the send, before it could
    // have acted on anything: start another once.
    for (int attempt = 0; attempt < 2 && !sent; attempt++) {
        if (!start(s, script))
            return -1;
        sent = send_all(s.fd, request);
        if (!sent)
            stop(s);
    }
    std::string status, length;
    if (sent && read_line(s.fd, &status) && read_line(s.fd, &length)) {
        const size_t want = size_t(std::stoull(length));
        text->resize(want);
        size_t at = 0;
        while (at < want) {
            const ssize_t n = read(s.fd, &(*text)[at], want - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        if (at == want)
            return std::stoi(status);
    }
    stop(s);
    text->clear();
    return -1;
}

} // namespace python_oracle
