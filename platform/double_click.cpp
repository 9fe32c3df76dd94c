// The settings block is written by another program (the desktop's settings
// manager) and read here byte by byte: every length in it is checked against
// what is left before it is used, a count is never trusted to size anything,
// and a block that breaks the format anywhere gives no value at all, as a
// half-read block may be one caught in the middle of a change.
//
// The X queries run on the caller's connection with a quiet error handler:
// the manager can quit between naming its window and the read of its
// property, and Xlib's default answer to that error ends the process.
#include "platform/double_click.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kLongestMilliseconds = 5000;
// Far more than any desktop's settings; a larger property is not read.
constexpr long kLargestBlockBytes = 1 << 20;

bool in_range(long milliseconds) {
    return milliseconds >= 1 && milliseconds <= kLongestMilliseconds;
}

// Reads the block front to back; any read past its end fails, and stays failed.
struct BlockReader {
    const unsigned char* bytes;
    size_t size;
    size_t at;
    bool big_endian;
    bool failed;

    bool skip(size_t count) {
        if (failed || count > size - at) {
            failed = true;
            return false;
        }
        at += count;
        return true;
    }
    uint32_t number(size_t width) {
        const size_t start = at;
        if (!skip(width))
            return 0;
        uint32_t value = 0;
        for (size_t i = 0; i < width; i++) {
            const size_t byte = big_endian ? i : width - 1 - i;
            value = value << 8 | bytes[start + byte];
        }
        return value;
    }
    // A name or string value of `length` bytes and the padding to 4 after it.
    const unsigned char* text(size_t length) {
        const size_t start = at;
        if (!skip(length) || !skip((4 - length % 4) % 4))
            return nullptr;
        return bytes + start;
    }
};

enum SettingType { kInteger = 0, kString = 1, kColour = 2 };

int quiet(Display*, XErrorEvent*) {
    return 0;
}

bool xsettings_milliseconds(Display* display, int* milliseconds) {
    char selection_name[32];
    snprintf(selection_name, sizeof selection_name, "_XSETTINGS_S%d", DefaultScreen(display));
    // Atoms no program has made yet mean no manager has run on this display.
    const Atom selection = XInternAtom(display, selection_name, True);
    const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", True);
    if (selection == None || settings == None)
        return false;
    const Window manager = XGetSelectionOwner(display, selection);
    if (manager == None)
        return false;
    XSync(display, False); // errors of earlier requests go to their own handler
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(quiet);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, manager, settings, 0, kLargestBlockBytes / 4, False, settings, &type,
                                          &format, &items, &after, &data);
    XSync(display, False);
    XSetErrorHandler(previous);
    const bool found = status == Success && data && type == settings && format == 8 && after == 0 &&
                       double_click_from_xsettings(data, items, milliseconds);
    if (data)
        XFree(data);
    return found;
}

} // namespace

bool double_click_from_xsettings(const unsigned char* bytes, size_t size, int* milliseconds) {
    if (!bytes || size < 1 || bytes[0] > 1)
        return false;
    BlockReader block{bytes, size, 0, bytes[0] == 1, false};
    block.skip(4);   // byte order, then 3 unused
    block.number(4); // serial
    const uint32_t count = block.number(4);
    static const char kName[] = "Net/DoubleClickTime";
    bool found = false;
    int32_t value = 0;
    // Every setting takes at least 12 bytes: a count past the bytes fails on them.
    for (uint32_t i = 0; i < count && !block.failed; i++) {
        const uint32_t type = block.number(1);
        block.skip(1);
        const uint32_t name_length = block.number(2);
        const unsigned char* name = block.text(name_length);
        block.number(4); // the serial of its last change
        const bool ours = name && name_length == sizeof kName - 1 && memcmp(name, kName, name_length) == 0;
        if (type == kInteger) {
            const int32_t number = int32_t(block.number(4));
            if (ours && found)
                return false; // named twice: which one holds is anyone's guess
            if (ours) {
                found = true;
                value = number;
            }
        } else if (type == kString) {
            block.text(block.number(4));
        } else if (type == kColour) {
            block.skip(8);
        } else {
            return false;
        }
    }
    if (block.failed || !found || !in_range(value))
        return false;
    *milliseconds = int(value);
    return true;
}

bool double_click_from_resources(const char* text, int* milliseconds) {
    if (!text || !text[0])
        return false;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(text);
    if (!database)
        return false;
    char* type = nullptr;
    XrmValue value = {0, nullptr};
    bool found = false;
    // Our own name and class: "*multiClickTime" and "tarnis.multiClickTime" both reach it.
    if (XrmGetResource(database, "tarnis.multiClickTime", "Tarnis.MultiClickTime", &type, &value) && value.addr &&
        value.size > 0 && value.size < 16) {
        char digits[16];
        memcpy(digits, value.addr, value.size);
        digits[value.size] = '\0';
        char* end = nullptr;
        const long number = strtol(digits, &end, 10);
        while (*end == ' ' || *end == '\t')
            end++;
        found = end != digits && *end == '\0' && in_range(number);
        if (found)
            *milliseconds = int(number);
    }
    XrmDestroyDatabase(database);
    return found;
}

double double_click_seconds_x11(void* display_handle) {
    Display* display = static_cast<Display*>(display_handle);
    int milliseconds = 0;
    if (display && (xsettings_milliseconds(display, &milliseconds) ||
                    double_click_from_resources(XResourceManagerString(display), &milliseconds)))
        return milliseconds / 1000.0;
    return kDoubleClickFallbackSeconds;
}

double double_click_seconds(SDL_Window* window) {
    void* display = nullptr;
    unsigned long xwindow = 0;
    if (window && sdl3_x11_window(window, &display, &xwindow))
        return double_click_seconds_x11(display);
    return kDoubleClickFallbackSeconds;
}
