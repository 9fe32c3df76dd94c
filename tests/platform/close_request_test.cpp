// The close request is remembered from the moment SDL queues it: a reader
// that takes it out of the queue for a purpose of its own, or a queue too
// full to take it, does not lose it. SDL's events alone, no display.
#include "platform/close_request.h"

#include <gtest/gtest.h>

namespace {

SDL_Event window_event(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.windowID = 7;
    return e;
}

SDL_Event of_type(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

struct CloseRequest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
        close_request_watch();
        close_request_clear();
    }
    void TearDown() override {
        close_request_clear();
        SDL_Quit();
    }
};

TEST_F(CloseRequest, CountsFromTheQueueWhoeverReadsIt) {
    const struct {
        const char* what;
        SDL_Event event;
        bool asks;
    } cases[] = {
        {"quit", of_type(SDL_EVENT_QUIT), true},
        {"window close", window_event(SDL_WINDOWEVENT_CLOSE), true},
        {"window hidden", window_event(SDL_WINDOWEVENT_HIDDEN), false},
        {"key down", of_type(SDL_EVENT_KEY_DOWN), false},
    };
    for (const auto& c : cases) {
        close_request_clear();
        SDL_Event event = c.event;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << c.what;
        // Another reader empties the queue before any loop looks.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        EXPECT_EQ(close_request_pending(), c.asks) << c.what;
        EXPECT_EQ(close_request_is(c.event), c.asks) << c.what;
    }
}

TEST_F(CloseRequest, AFullQueueDoesNotLoseIt) {
    const Uint32 filler = SDL_RegisterEvents(1);
    SDL_Event event = of_type(filler);
    while (SDL_PushEvent(&event) == 1) {
    }
    event = window_event(SDL_WINDOWEVENT_CLOSE);
    EXPECT_NE(SDL_PushEvent(&event), 1) << "the queue took it after all";
    EXPECT_TRUE(close_request_pending());
}

TEST_F(CloseRequest, StaysUntilClearedAndListensAfterSdlRestarts) {
    SDL_Event quit = of_type(SDL_EVENT_QUIT);
    SDL_PushEvent(&quit);
    SDL_Event other;
    while (SDL_PollEvent(&other)) {
    }
    EXPECT_TRUE(close_request_pending());
    EXPECT_TRUE(close_request_pending()) << "reading it does not clear it";
    close_request_clear();
    EXPECT_FALSE(close_request_pending());

    // SDL forgets its listeners when it quits; the watch called again
    // listens again.
    SDL_Quit();
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    SDL_PushEvent(&quit);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_FALSE(close_request_pending()) << "nothing listened";
    close_request_watch();
    close_request_watch();
    SDL_PushEvent(&quit);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_TRUE(close_request_pending());

    // An event met without the watch (queued before it listened) counts once
    // a loop shows it here.
    close_request_clear();
    EXPECT_FALSE(close_request_seen(window_event(SDL_WINDOWEVENT_EXPOSED)));
    EXPECT_TRUE(close_request_seen(window_event(SDL_WINDOWEVENT_CLOSE)));
}

} // namespace
