// A request to close the program: the window manager's close button on one
// of its windows (SDL's window-close event) or SDL's quit event. It is
// remembered from the moment SDL queues it, so a loop that drains events for
// a purpose of its own, a queue that overflows, or a window that went away
// before its loop looked again cannot lose it; every loop that could end the
// program asks here. The launcher's and the game's requests are one, as the
// launcher hands its window over to the game's.
#pragma once

#include "platform/sdl3.h"

// True for an event that asks the program to close.
bool close_request_is(const SDL_Event& event);

// Listens to every event SDL queues from now on. Call it once SDL's events
// are up; again after SDL restarted (SDL forgets its listeners then).
void close_request_watch(void);

// Remembers `event` when it asks to close (for events that reached the
// queue before the watch listened); true when a request is pending.
bool close_request_seen(const SDL_Event& event);

// True once a request has come and not been cleared. Any thread.
bool close_request_pending(void);

// Forgets the request: a netplay session ends on it and the program runs on.
void close_request_clear(void);
