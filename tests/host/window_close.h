// The program's window asked to close as a window manager's close button
// asks (WM_DELETE_WINDOW), from outside the program: at a moment the test
// picks, or the moment the program's first window shows.
#pragma once

#include "tests/host/main_run.h"
#include "tests/host/x11_window.h"
#include "tests/support/private_display.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace window_close {

// However busy the machine, a request to close ends the program within this.
constexpr double kFewSeconds = 10;

// Asks the window of the program copied to `exe` (running on the test's
// display) to close, then waits for the program to end: the seconds from
// the request to the end, or -1 with `failure` set (the program is killed
// when it is still running a minute later).
inline double ask_and_wait(const std::string& exe, std::string* failure) {
    const int pid = main_run::pid_running(exe);
    const unsigned long window = pid ? x11_window::find(pid) : 0;
    if (!window || !x11_window::close(window)) {
        *failure = "no window to ask to close";
        return -1;
    }
    const auto asked = std::chrono::steady_clock::now();
    while (main_run::pid_running(exe) == pid) {
        if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(60)) {
            *failure = "still running a minute after the request to close";
            kill(pid, SIGKILL);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
}

struct FirstShow {
    main_run::Run run;
    std::string failure; // why no request was made; empty when one was
    double seconds = -1; // from the request to the program's end
};

// Runs the program on an X display of its own whose window manager is the
// test: the first window that asks to show is asked to close the moment it
// shows, before its program can have drawn or read anything; every later
// window shows as usual.
inline FirstShow first_show(const std::string& program, main_run::Options options) {
    FirstShow r;
    test_support::PrivateDisplay display;
    if (display.name().empty()) {
        r.failure = "Xvfb did not start";
        return r;
    }
    std::atomic<bool> asked{false};
    std::chrono::steady_clock::time_point asked_at;
    x11_window::Manager manager(display.name(), [&](x11_window::Manager& m, unsigned long window) {
        if (!asked && m.close(window)) {
            asked_at = std::chrono::steady_clock::now();
            asked = true;
        }
    });
    if (!manager.managing()) {
        r.failure = "no window manager on " + display.name();
        return r;
    }
    options.keep_display = true;
    options.env.push_back({"DISPLAY", display.name()});
    r.run = main_run::run(program, options);
    if (!asked)
        r.failure = "no window asked to show";
    else
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked_at).count();
    return r;
}

} // namespace window_close
