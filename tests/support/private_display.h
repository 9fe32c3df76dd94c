// An X server of the test's own: Xvfb picks a free display number itself and
// says it once it serves, so no display number or port is assumed. Ended at
// destruction unless the case ended it first.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "tests/support/exec_lock.h"

namespace test_support {

class PrivateDisplay {
  public:
    // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
    explicit PrivateDisplay(const std::string& screen = "640x480x24") {
        // Both ends close at an exec, so a program another thread starts
        // meanwhile holds neither; the server's end is kept open for it.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        {
            const std::lock_guard<std::mutex> lock(exec_lock());
            pid_ = fork();
        }
        if (pid_ == 0) {
            close(fds[0]);
            fcntl(fds[1], F_SETFD, 0);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: a server otherwise resets as its last client leaves,
            // and refuses the case's next connection while it does.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    ~PrivateDisplay() { end(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; } // empty: no server
    // Tells the server to end, as xvfb-run does, and waits until it has.
    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace test_support
