// The close request is one flag, set by an SDL event watch: SDL calls its
// watches for every event it queues, on the thread that queues it, before
// the queue can refuse the event for being full. The flag is atomic for that
// reason; nothing else is shared.
#include "platform/close_request.h"

#include <atomic>

namespace {

std::atomic<bool> s_requested{false};

int watch(void* /*unused*/, SDL_Event* event) {
    if (event && close_request_is(*event))
        s_requested.store(true);
    return 1;
}

} // namespace

bool close_request_is(const SDL_Event& event) {
    return event.type == SDL_EVENT_QUIT || sdl3_is_window_close_requested(event);
}

void close_request_watch(void) {
    // Removing first keeps one listener however often this is called.
    SDL_DelEventWatch(watch, nullptr);
    SDL_AddEventWatch(watch, nullptr);
}

bool close_request_seen(const SDL_Event& event) {
    if (close_request_is(event))
        s_requested.store(true);
    return s_requested.load();
}

bool close_request_pending(void) {
    return s_requested.load();
}

void close_request_clear(void) {
    s_requested.store(false);
}
