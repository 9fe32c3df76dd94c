// host-testbios's scripted player of the in-game menus: with
// TESTBIOS_MENU_KEYS set to steps separated by ",", a thread waits for the
// game's 20th frame, then runs the steps into SDL's queue:
//   NAME   types the SDL key NAME (down and held, 100 ms, up, 40 ms); after a key
//          that opens a menu, the next step waits until the menu holds the
//          guest. Into the rewind browser, which reads keys held, a key goes
//          down once the browser has read it up, and stays down until the
//          browser shows it took it (see type)
//   +N     waits until the game has run N more frames (30 s at most)
//   @NAME  waits until the file NAME exists in the working directory: the
//          test's go-ahead, given once it has seen what it waits for
//   >NAME  once no menu holds the guest, the rewind strip has slid away and
//          the message a "*K" step ends has ended, creates the file NAME in
//          the working directory
//   <NAME  once a menu holds the guest, creates the file NAME in the
//          working directory
//   ~MS    from here on, a frame during which the rewind strip slides away
//          lasts at least MS milliseconds, as on a machine too busy to show
//          the slide's steps
//   !TEXT  shows TEXT as an on-screen message from the next frame on; from
//          the first such step the on-screen display's clock stands still,
//          so the message stays until a "*K" step ends it
//   *K     the message ends at the K-th reading of that clock from the next
//          present on: at each K in turn, a different point of a present
//          or of the frame around it
// "[menu] ..." lines on standard error tell the progress; a menu that never
// opens prints "[menu] no menu" and ends the script.
#include "host/host_services.h"
#include "host/menus.h"
#include "host/mod_setters.h"
#include "host/osd.h"
#include "platform/sdl3.h"
#include "snapshot/rewind.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Pushed events do not move SDL's key state: held keys are shown here.
Uint8 s_held[SDL_NUM_SCANCODES];

// SDL's queue tells a menu loop's passes: each pass empties it, then reads
// the held keys.
Uint32 pass_marker() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

// Returns once the queue has been emptied twice since the call, so a pass
// has read the keys as they were at the call; or as soon as `done` holds.
void wait_for_a_pass(const std::function<bool()>& done = nullptr) {
    for (int round = 0; round < 2; round++) {
        SDL_Event marker;
        SDL_zero(marker);
        marker.type = pass_marker();
        SDL_PushEvent(&marker);
        while (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, pass_marker(), pass_marker()) > 0) {
            if (done && done())
                return;
            usleep(1000);
        }
    }
}

// The rewind browser acts on a key it reads down after reading it up, and
// on a loaded machine a pass of it can outlast any fixed hold. So a key
// typed into it goes down once a pass has read it up, and is let go when
// the browser shows it took it (another entry selected, or the browser
// closed), or after a pass that read it down changed nothing (Left at the
// oldest entry); a pass then reads it up before the next step. Other keys
// reach the menus as events, which wait in SDL's queue.
void type(const std::string& name) {
    const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    const SDL_Scancode scancode = SDL_GetScancodeFromKey(key, nullptr);
    const bool browsing = psx_rewind_is_open();
    if (browsing)
        wait_for_a_pass();
    const int selected = psx_rewind_selection();
    __atomic_store_n(&s_held[scancode], 1, __ATOMIC_RELAXED);
    sdl3_push_key(key, scancode, true);
    if (browsing)
        wait_for_a_pass([selected] { return !psx_rewind_is_open() || psx_rewind_selection() != selected; });
    else
        usleep(100000);
    __atomic_store_n(&s_held[scancode], 0, __ATOMIC_RELAXED);
    sdl3_push_key(key, scancode, false);
    if (browsing && psx_rewind_is_open())
        wait_for_a_pass();
    else
        usleep(40000);
    fprintf(stderr, "[menu] typed %s\n", name.c_str());
}

uint64_t frames() {
    return __atomic_load_n(&s_frame_count, __ATOMIC_RELAXED);
}

// Set by a "~MS" step; read by the frame hook on the emulation thread.
uint32_t s_slide_frame_ms = 0;

// The on-screen display's clock once a "!TEXT" step has run: it stands
// still but for one jump, far past any message, at the reading a "*K" step
// chose. Read and armed on the emulation thread only.
uint32_t s_osd_now = 0;
int s_readings_to_end = 0;
// Handed from the script's thread to the frame hook: the text of a "!TEXT"
// step (written while s_show is false), and the K of a "*K" step.
std::string s_show_text;
std::atomic<bool> s_show{false};
std::atomic<int> s_end_at{0};
// Set by a "*K" step, cleared by the jump.
std::atomic<bool> s_ending{false};

uint32_t standing_clock() {
    if (s_readings_to_end > 0 && --s_readings_to_end == 0) {
        s_osd_now += 600000;
        s_ending = false;
    }
    return s_osd_now;
}

// A mod frame hook: runs in every frame body just before the present.
void script_frame() {
    const uint32_t ms = __atomic_load_n(&s_slide_frame_ms, __ATOMIC_RELAXED);
    if (ms && !psx_rewind_is_open() && psx_rewind_needs_present())
        SDL_Delay(ms);
    if (s_show) {
        if (!s_osd_now) {
            s_osd_now = (uint32_t)SDL_GetTicks() | 1;
            host_osd_set_clock_for_test(standing_clock);
        }
        host_osd_push(s_show_text.c_str(), 1000);
        s_show = false;
    }
    if (const int k = s_end_at.exchange(0))
        s_readings_to_end = k;
}

bool wait_for_menu() {
    for (int waited = 0; !menu_open() && waited < 1000; waited++)
        usleep(10000);
    return menu_open();
}

void play(std::vector<std::string> steps) {
    sdl3_keyboard_state_override() = s_held;
    while (frames() < 20)
        usleep(10000);
    // A key typed while no menu holds the guest is taken to open one.
    bool expect_menu = false;
    for (const std::string& step : steps) {
        if (step[0] == '+') {
            // At most 30 s: a menu left open holds the frames.
            const uint64_t until = frames() + strtoull(step.c_str() + 1, nullptr, 10);
            for (int waited = 0; frames() < until && waited < 3000; waited++)
                usleep(10000);
            fprintf(stderr, "[menu] waited %s frames\n", step.c_str() + 1);
            expect_menu = false;
            continue;
        }
        if (step[0] == '@') {
            std::error_code ec;
            while (!std::filesystem::exists(step.substr(1), ec))
                usleep(10000);
            fprintf(stderr, "[menu] found %s\n", step.c_str() + 1);
            continue;
        }
        if (step[0] == '>') {
            while (menu_open() || psx_rewind_needs_present() || s_ending)
                usleep(10000);
            std::ofstream(step.substr(1)) << "done\n";
            fprintf(stderr, "[menu] wrote %s\n", step.c_str() + 1);
            continue;
        }
        if (step[0] == '<') {
            while (!menu_open())
                usleep(10000);
            std::ofstream(step.substr(1)) << "done\n";
            fprintf(stderr, "[menu] wrote %s\n", step.c_str() + 1);
            continue;
        }
        if (step[0] == '!') {
            while (s_show)
                usleep(10000);
            s_show_text = step.substr(1);
            s_show = true;
            fprintf(stderr, "[menu] showing %s\n", step.c_str() + 1);
            continue;
        }
        if (step[0] == '*') {
            s_ending = true;
            s_end_at = atoi(step.c_str() + 1);
            fprintf(stderr, "[menu] ending the message at reading %s\n", step.c_str() + 1);
            continue;
        }
        if (step[0] == '~') {
            __atomic_store_n(&s_slide_frame_ms, uint32_t(strtoul(step.c_str() + 1, nullptr, 10)), __ATOMIC_RELAXED);
            continue;
        }
        if (expect_menu && !wait_for_menu()) {
            fprintf(stderr, "[menu] no menu\n");
            return;
        }
        expect_menu = !menu_open();
        type(step);
    }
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
    mod_register_frame_hook(script_frame);
    std::thread(play, keys).detach();
    return true;
}();

} // namespace
