// A connection of its own to the X server that the windows go to, used for
// nothing but telling whether that server has gone. A graphics library that
// loses the server in the middle of a call can fault on the reply it never
// got (Mesa's GLX does while it sets up a display for the first window); the
// crash handler asks here whether a fault is that or a crash of our own.
#pragma once

// Connects to $DISPLAY once; later calls do nothing. Call it before SDL
// starts video: an X server that ends closes its clients in the order it
// took them, so this connection has ended before SDL's does, and a fault
// that follows from SDL's finds it ended without waiting. False without a
// display or a server answering there.
bool display_watch_start(void);

// 1 when the watched connection has ended (the server has gone), else 0,
// also when nothing is watched. Async-signal-safe and never blocks.
int display_watch_server_gone(void);
