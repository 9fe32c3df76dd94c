// An X server resets itself when its last client disconnects, and while it
// resets it drops or refuses every new connection (ECONNRESET, EAGAIN). Xvfb started without
// -noreset (xvfb-run, or a display of one's own) has no client of its own, so
// each window case that closes its connection and opens the next (a child's
// exit, then the next child's start; the launcher's display probe, then its
// window) may land in a reset, the longer the busier the machine. SDL then
// falls back to its off-screen driver, whose window never gets the focus, so
// it never sees a pad, or reports no display at all.
//
// One idle connection, held from the start of a test binary until it ends,
// keeps the server up for every case and child of the binary. It creates
// nothing, reads nothing and is never closed by hand: forked children share
// its socket without using it, and only the process's end drops it.
#include <X11/Xlib.h>

#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

Display* s_keeper;

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

void tarnis_hold_display() {
    const char* name = getenv("DISPLAY");
    if (s_keeper || !name || !*name)
        return;
    // A reset that another process's exit started ends within seconds even on
    // a loaded machine; any other failure (no server there) ends the attempt,
    // and the cases that need the display report it themselves.
    const double until = now_seconds() + 30;
    for (;;) {
        errno = 0;
        s_keeper = XOpenDisplay(name);
        if (s_keeper || (errno != ECONNRESET && errno != EAGAIN) || now_seconds() > until)
            return;
        usleep(20000);
    }
}
