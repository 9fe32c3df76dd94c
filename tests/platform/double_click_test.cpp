// The desktop's double-click time: the settings manager's block read byte by
// byte (blocks made here, in both byte orders, whole and broken), the X
// resource, and the query against an X server of the test's own, where the
// test is the settings manager.
#include "platform/double_click.h"
#include "tests/support/private_display.h"
#include "tests/support/xsettings_block.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

using xsettings_block::block;
using xsettings_block::colour;
using xsettings_block::integer;
using xsettings_block::Setting;
using xsettings_block::string;

const char kTime[] = "Net/DoubleClickTime";

// -1: no value.
int parse(const std::vector<uint8_t>& bytes) {
    int ms = -1;
    // An exact-size copy, so that a read past the end is one past the allocation.
    const std::vector<uint8_t> exact(bytes);
    return double_click_from_xsettings(exact.data(), exact.size(), &ms) ? ms : -1;
}

std::vector<uint8_t> with(std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> replacement) {
    for (size_t i = 0; i < replacement.size(); i++)
        bytes.at(at + i) = replacement[i];
    return bytes;
}

std::vector<uint8_t> plus(std::vector<uint8_t> bytes, size_t extra) {
    bytes.resize(bytes.size() + extra, 0xEE);
    return bytes;
}

TEST(DoubleClickSettings, ReadsTheTimeFromWholeBlocksOnly) {
    // Settings of every type around the time, and a longer name that starts like it.
    const std::vector<Setting> busy = {
        string("Net/ThemeName", "Adwaita"),    colour("Gtk/Color"),
        integer("Net/DoubleClickDistance", 5), integer(kTime, 250),
        string("Gtk/FontName", "Sans 10"),     integer("Net/DoubleClickTime2", 900),
    };
    const std::vector<uint8_t> lone = block({integer(kTime, 400)});
    // The lone block's name length sits at 14, its value at 40.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int ms;
    } cases[] = {
        {"the setting alone", lone, 400},
        {"big-endian", block({integer(kTime, 400)}, true), 400},
        {"among other settings of every type", block(busy), 250},
        {"among them, big-endian", block(busy, true), 250},
        {"bytes after the last setting", plus(lone, 8), 400},
        {"the shortest time", block({integer(kTime, 1)}), 1},
        {"the longest time", block({integer(kTime, 5000)}), 5000},
        {"no settings", block({}), -1},
        {"other settings only", block({integer("Net/DoubleClickDistance", 5), string("Net/ThemeName", "x")}), -1},
        {"a name that only starts the same", block({integer("Net/DoubleClickTimeout", 400)}), -1},
        {"a name cut short", block({integer("Net/DoubleClick", 400)}), -1},
        {"the time as a string", block({string(kTime, "400")}), -1},
        {"the time named twice", block({integer(kTime, 400), integer(kTime, 250)}), -1},
        {"no time at all", block({integer(kTime, 0)}), -1},
        {"a negative time", block({integer(kTime, -400)}), -1},
        {"a time past 5 s", block({integer(kTime, 5001)}), -1},
        {"a count past the settings", block({integer(kTime, 400)}, false, 2), -1},
        {"a count of 2^32 - 1", block({integer(kTime, 400)}, false, 0xFFFFFFFF), -1},
        {"a name length past the end", with(lone, 14, {0xFF, 0xFF}), -1},
        {"a name length past its padding", with(lone, 14, {21, 0}), -1},
        {"an unknown setting type", with(block({integer(kTime, 400)}), 12, {3}), -1},
        {"an unknown byte order", with(lone, 0, {2}), -1},
        {"nothing", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.bytes), c.ms) << c.what;

    // A string whose length runs past the block, or wraps around it.
    std::vector<uint8_t> stringy = block({string("a", "b"), integer(kTime, 400)});
    for (const std::vector<uint8_t>& length :
         std::vector<std::vector<uint8_t>>{{0xFF, 0xFF, 0xFF, 0xFF}, {0xFD, 0xFF, 0xFF, 0xFF}, {0x40, 0, 0, 0}})
        EXPECT_EQ(parse(with(stringy, 24, length)), -1) << "string length " << int(length[0]);

    // Cut anywhere, a block gives nothing, whatever byte order.
    for (bool big : {false, true}) {
        const std::vector<uint8_t> whole = block(busy, big);
        ASSERT_EQ(parse(whole), 250);
        for (size_t size = 0; size < whole.size(); size++)
            EXPECT_EQ(parse(std::vector<uint8_t>(whole.begin(), whole.begin() + long(size))), -1)
                << (big ? "big-endian, " : "") << "cut to " << size << " of " << whole.size() << " bytes";
    }
}

TEST(DoubleClickSettings, ReadsTheResource) {
    const struct {
        const char* text;
        int ms;
    } cases[] = {
        {"*multiClickTime: 400\n", 400},
        {"Xft.dpi: 96\n*multiClickTime:\t 350 \nXTerm*saveLines: 1000\n", 350},
        {"tarnis.multiClickTime: 300\n", 300},
        {"*MultiClickTime: 450\n", 450},
        {"XTerm*multiClickTime: 300\n", -1},
        {"*multiClickTime: 0\n", -1},
        {"*multiClickTime: 9000\n", -1},
        {"*multiClickTime: 400ms\n", -1},
        {"*multiClickTime:\n", -1},
        {"*multiClickTime: 99999999999999999999\n", -1},
        {"! *multiClickTime: 400\n", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        int ms = -1;
        EXPECT_EQ(double_click_from_resources(c.text, &ms) ? ms : -1, c.ms) << c.text;
    }
    int ms = -1;
    EXPECT_FALSE(double_click_from_resources(nullptr, &ms));
}

TEST(DoubleClickSettings, WithoutADisplayTheFallback) {
    EXPECT_EQ(double_click_seconds(nullptr), 0.5);
    EXPECT_EQ(double_click_seconds_x11(nullptr), 0.5);
}

// The time as a program connecting now reads it.
double read_time(const std::string& display_name) {
    Display* d = XOpenDisplay(display_name.c_str());
    EXPECT_NE(d, nullptr) << display_name;
    if (!d)
        return -1;
    const double seconds = double_click_seconds_x11(d);
    XCloseDisplay(d);
    return seconds;
}

// On a display of the test's own: nothing published, then the resource,
// then the test as the settings manager, whose time wins, then a broken
// block from it and its end, after which the resource holds again.
TEST(DoubleClickSettings, AsTheDesktopPublishesIt) {
    test_support::PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    EXPECT_EQ(read_time(server.name()), 0.5) << "nothing published";

    Display* desktop = XOpenDisplay(server.name().c_str());
    ASSERT_NE(desktop, nullptr);
    const Window root = DefaultRootWindow(desktop);
    const std::string resources = "*multiClickTime: 400\n";
    XChangeProperty(desktop, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.c_str()), int(resources.size()));
    XSync(desktop, False);
    EXPECT_EQ(read_time(server.name()), 0.4) << "the resource";

    const Atom settings = XInternAtom(desktop, "_XSETTINGS_SETTINGS", False);
    const Atom selection = XInternAtom(desktop, "_XSETTINGS_S0", False);
    const Window manager = XCreateSimpleWindow(desktop, root, 0, 0, 1, 1, 0, 0, 0);
    const auto publish = [&](const std::vector<uint8_t>& bytes) {
        XChangeProperty(desktop, manager, settings, settings, 8, PropModeReplace, bytes.data(), int(bytes.size()));
        XSync(desktop, False);
    };
    XSetSelectionOwner(desktop, selection, manager, CurrentTime);
    ASSERT_EQ(XGetSelectionOwner(desktop, selection), manager);
    EXPECT_EQ(read_time(server.name()), 0.4) << "a manager that has published nothing yet";
    publish(block({string("Net/ThemeName", "Adwaita"), integer(kTime, 250)}));
    EXPECT_EQ(read_time(server.name()), 0.25) << "the manager's time";
    publish(block({integer(kTime, 250)}, false, 3));
    EXPECT_EQ(read_time(server.name()), 0.4) << "a broken block";
    publish(block({integer(kTime, 250)}, true));
    EXPECT_EQ(read_time(server.name()), 0.25) << "big-endian";
    XDestroyWindow(desktop, manager);
    XSync(desktop, False);
    EXPECT_EQ(read_time(server.name()), 0.4) << "the manager gone";
    XCloseDisplay(desktop);
}

} // namespace
