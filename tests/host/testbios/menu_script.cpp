// host-testbios's scripted player of the in-game menus: with
// TESTBIOS_MENU_KEYS set to SDL key names separated by ",", a thread waits
// for the game's 20th frame, then types the keys one at a time (down, 40 ms,
// up, 40 ms) into SDL's queue. The first key is expected to open a menu:
// the rest wait until one holds the guest. "[menu] ..." lines on standard
// error tell the progress; a menu that never opens prints "[menu] no menu".
#include "host/host_services.h"
#include "host/menus.h"
#include "platform/sdl3.h"
#include "snapshot/rewind.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" uint64_t s_frame_count;

namespace {

// A racy read of the emulation thread's flags, good enough to wait on.
bool menu_open() {
    return __atomic_load_n(&runtime_settings_menu_open, __ATOMIC_RELAXED) || savestate_menu_is_open() ||
           psx_rewind_is_open();
}

void type(const std::string& name) {
    const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    const SDL_Scancode scancode = SDL_GetScancodeFromKey(key, nullptr);
    sdl3_push_key(key, scancode, true);
    usleep(40000);
    sdl3_push_key(key, scancode, false);
    usleep(40000);
    fprintf(stderr, "[menu] typed %s\n", name.c_str());
}

void play(std::vector<std::string> keys) {
    while (__atomic_load_n(&s_frame_count, __ATOMIC_RELAXED) < 20)
        usleep(10000);
    type(keys[0]);
    int waited = 0;
    while (!menu_open() && waited++ < 1000)
        usleep(10000);
    if (!menu_open()) {
        fprintf(stderr, "[menu] no menu\n");
        return;
    }
    for (size_t i = 1; i < keys.size(); i++)
        type(keys[i]);
    fprintf(stderr, "[menu] done\n");
}

// Started before main: the thread itself waits for the game.
const bool s_started = [] {
    const char* script = getenv("TESTBIOS_MENU_KEYS");
    if (!script || !script[0])
        return false;
    std::vector<std::string> keys;
    std::stringstream in(script);
    for (std::string key; std::getline(in, key, ',');)
        keys.push_back(key);
    std::thread(play, keys).detach();
    return true;
}();

} // namespace
