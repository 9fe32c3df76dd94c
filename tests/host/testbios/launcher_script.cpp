// host-testbios's scripted launcher user: TESTBIOS_LAUNCHER_SCRIPT holds
// commands separated by ";" that run one at a time after each launcher frame
// is rendered, before it is presented:
//   click:LABEL   waits until a widget with that label (or its visible part)
//                 is drawn and enabled, then clicks its centre; LABEL@N
//                 clicks the Nth such widget of the frame
//   key:NAME      presses and releases the key SDL names NAME
//   text:NEEDLE   waits until a drawn text contains NEEDLE and prints it
//   pixel:X,Y     prints the back buffer's colour at window pixel (X, Y)
//   absent:LABEL  prints whether a widget with that label is drawn
//   hover:LABEL   rests the mouse on the widget (LABEL@N as for click) and
//                 prints the tooltip shown
//   wheel:X,Y,N   moves the mouse to window pixel (X, Y) and turns the
//                 wheel N notches (negative scrolls down)
//   wait:N        lets N frames pass
//   shot:PATH     writes the frame as a PNG file
//   touch:NAME    creates the file NAME in the working directory: the test's
//                 cue that what it waits for stands
//   close:N       asks the window to close as a window manager's close button
//                 does (from an X connection of its own), N frames after the
//                 next command has acted; a click is taken in the frame after
//                 it is made, so close:1 before a click sends the request
//                 into the frame that takes the click
//   close:last    the same, at the end of the frame in which the launcher
//                 ends, after its last look at its events
//   quit          ends the launcher as its "Quit" does
// Progress goes to standard error as "[probe] ..."; a command that finds
// nothing within 600 frames prints "[probe] missing: ..." and quits. No
// command runs before the window has the focus.
#include "platform/sdl3.h"
#include "tests/host/x11_window.h"
#include "ui/test_probe.h"

#include <GL/gl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> s_commands;
size_t s_next;
int s_waited;
// Frames to let pass before the next command: the window maps and the first
// popups size themselves before anything is clicked.
int s_pause = 10;
// The rectangle a click target had in the previous frame: a widget is
// clicked only once it holds still for two frames.
ImVec2 s_last_min(-1, -1);
// A close request armed by "close:" waits for the next command to act, then
// counts s_close_in frames down; or it waits for the launcher's end.
enum class Close { None, Armed, Counting, Last };
Close s_close = Close::None;
int s_close_in;

// The window manager's request to close, to this window's X window.
void send_close(LauncherPlatform* p) {
    void* display = nullptr;
    unsigned long xwindow = 0;
    if (!sdl3_x11_window(p->window, &display, &xwindow) || !x11_window::close(xwindow))
        fprintf(stderr, "[probe] no X window to close\n");
    else
        fprintf(stderr, "[probe] close requested\n");
    s_close = Close::None;
}

void print_pixel(LauncherPlatform* p, const char* args) {
    int x = 0, y = 0;
    if (sscanf(args, "%d,%d", &x, &y) != 2 || x < 0 || y < 0 || x >= p->pixel_width || y >= p->pixel_height)
        return;
    unsigned char rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, p->pixel_height - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    fprintf(stderr, "[probe] pixel %d,%d = %d %d %d\n", x, y, rgb[0], rgb[1], rgb[2]);
}

// The widget a click names: "LABEL" is the first with that label, "LABEL@N"
// the Nth.
const test_probe::Item* click_target(const std::string& arg) {
    const size_t at = arg.rfind('@');
    if (at == std::string::npos || at + 1 >= arg.size() || arg.find_first_not_of("0123456789", at + 1) != std::string::npos)
        return test_probe::find(arg.c_str());
    const std::string label = arg.substr(0, at);
    int wanted = atoi(arg.c_str() + at + 1);
    for (const test_probe::Item& item : test_probe::frame())
        if ((item.label == label || item.visible() == label) && --wanted == 0)
            return &item;
    return nullptr;
}

// True when the command is done (or gave up).
bool run(LauncherPlatform* p, LauncherModel* m, const std::string& command) {
    const size_t colon = command.find(':');
    const std::string verb = command.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : command.substr(colon + 1);
    if (verb == "wait") {
        if (s_waited++ < atoi(arg.c_str()))
            return false;
        return true;
    }
    if (verb == "absent") {
        fprintf(stderr, "[probe] %s %s\n", test_probe::find(arg.c_str()) ? "present" : "absent", arg.c_str());
        return true;
    }
    if (verb == "pixel") {
        print_pixel(p, arg.c_str());
        return true;
    }
    if (verb == "wheel") {
        float x = 0, y = 0, notches = 0;
        if (sscanf(arg.c_str(), "%f,%f,%f", &x, &y, &notches) == 3) {
            synth_hover(p, x, y);
            sdl3_push_mouse_wheel(SDL_GetWindowID(p->window), notches);
        }
        return true;
    }
    if (verb == "quit") {
        m->result = 2;
        return true;
    }
    if (verb == "touch") {
        if (FILE* f = fopen(arg.c_str(), "w"))
            fclose(f);
        return true;
    }
    if (verb == "close") {
        s_close = arg == "last" ? Close::Last : Close::Armed;
        s_close_in = atoi(arg.c_str());
        return true;
    }
    if (verb == "shot") {
        launcher_capture_png(arg.c_str(), p->pixel_width, p->pixel_height);
        return true;
    }
    if (verb == "key") {
        const SDL_Keycode key = SDL_GetKeyFromName(arg.c_str());
        if (key == SDLK_UNKNOWN)
            fprintf(stderr, "[probe] unknown key: %s\n", arg.c_str());
        else
            synth_key(int(key));
        return true;
    }
    if (verb == "click") {
        const test_probe::Item* item = click_target(arg);
        const bool still = item && item->min.x == s_last_min.x && item->min.y == s_last_min.y;
        s_last_min = item ? item->min : ImVec2(-1, -1);
        if (item && item->enabled && still) {
            synth_click(p, (item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f);
            fprintf(stderr, "[probe] click %s\n", arg.c_str());
            return true;
        }
    } else if (verb == "hover") {
        for (const test_probe::Item& shown : test_probe::frame())
            if (shown.kind == "tooltip" && s_waited > 0) {
                fprintf(stderr, "[probe] tooltip %s\n", shown.label.c_str());
                return true;
            }
        if (const test_probe::Item* item = click_target(arg)) {
            const float x = (item->min.x + item->max.x) * 0.5f, y = (item->min.y + item->max.y) * 0.5f;
            synth_hover(p, x, y);
        }
    } else if (verb == "text") {
        if (const test_probe::Item* item = test_probe::find_text(arg.c_str())) {
            fprintf(stderr, "[probe] text %s\n", item->label.c_str());
            return true;
        }
    } else {
        fprintf(stderr, "[probe] unknown command: %s\n", command.c_str());
        return true;
    }
    if (++s_waited > 600) {
        fprintf(stderr, "[probe] missing: %s\n", command.c_str());
        m->result = 2;
        return true;
    }
    return false;
}

// True once the window has the keyboard focus, which input needs (SDL drops
// pad presses without it, and ImGui follows the mouse only in a focused
// window); without a window manager only the program's own request gives
// it, answered by the X server some time later. A window still without it
// after two minutes ends the script as a missing widget does.
bool focused(LauncherPlatform* p, LauncherModel* m) {
    static const time_t give_up = time(nullptr) + 120;
    if (SDL_GetKeyboardFocus() == p->window)
        return true;
    SDL_SetWindowInputFocus(p->window);
    if (time(nullptr) > give_up) {
        fprintf(stderr, "[probe] missing: the window's focus\n");
        m->result = 2;
    }
    return false;
}

void step(LauncherPlatform* p, LauncherModel* m) {
    if (s_close == Close::Last && m->result != 0)
        send_close(p);
    if (s_close == Close::Counting && s_close_in-- == 0)
        send_close(p);
    if (!focused(p, m))
        return;
    if (s_pause > 0) {
        s_pause--;
        return;
    }
    if (s_next >= s_commands.size())
        return;
    const bool arming = s_commands[s_next].rfind("close:", 0) == 0;
    if (run(p, m, s_commands[s_next])) {
        if (s_close == Close::Armed && !arming) {
            s_close = Close::Counting;
            if (s_close_in-- == 0)
                send_close(p);
        }
        s_next++;
        s_waited = 0;
        s_last_min = ImVec2(-1, -1);
        // Clicks land in the next frame; let the page settle after it.
        s_pause = 3;
    }
}

const bool s_installed = [] {
    const char* script = getenv("TESTBIOS_LAUNCHER_SCRIPT");
    if (!script || !script[0])
        return false;
    std::string all = script;
    for (size_t at = 0; at <= all.size();) {
        const size_t end = all.find(';', at);
        const std::string piece = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!piece.empty())
            s_commands.push_back(piece);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    test_probe::arm(true);
    test_probe::set_frame_hook(step);
    return true;
}();

} // namespace
