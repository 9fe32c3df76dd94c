// The watch connection is opened with Xlib and from then on only read as a
// socket: nothing is sent on it and no events are selected, so the server
// has little to write there, and the end of the stream is the one thing
// worth seeing. The Display stays open until the process ends.
#include "platform/display_watch.h"

#include <X11/Xlib.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

namespace {

Display* s_display = nullptr;
int s_fd = -1;

} // namespace

bool display_watch_start(void) {
    if (s_display)
        return true;
    const char* name = getenv("DISPLAY");
    if (!name || !name[0])
        return false;
    s_display = XOpenDisplay(name);
    if (!s_display)
        return false;
    s_fd = ConnectionNumber(s_display);
    return true;
}

int display_watch_server_gone(void) {
    if (s_fd < 0)
        return 0;
    const int saved_errno = errno;
    // Notices queued ahead of the end are read and dropped: no one reads
    // this connection otherwise. A server that keeps writing is there.
    char buffer[256];
    int gone = 0;
    for (int reads = 0; reads < 64; reads++) {
        const ssize_t n = recv(s_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    errno = saved_errno;
    return gone;
}
