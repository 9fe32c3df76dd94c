// A key press pushed into SDL's queue as the keyboard would deliver it, for
// the tests that drive the frame body's hotkeys.
#pragma once

#include "platform/sdl3.h"

#include <gtest/gtest.h>

namespace host_test {

inline void push_key_down(SDL_Keycode code, SDL_Scancode scancode, Uint16 mods, bool repeat) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.keysym.sym = code;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mods;
    e.key.repeat = repeat;
    e.key.state = SDL_PRESSED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

} // namespace host_test
