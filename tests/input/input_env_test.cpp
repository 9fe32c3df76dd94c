// Switches read once per process: PSX_DEV_INPUT (every gamepad drives port
// 1) and PSX_RUMBLE_TRACE. Each ctest entry runs this binary with one setting.
#include "core/interrupts.h"
#include "tests/input/host_input_fixture.h"

extern "C" void host_osd_push(const char*, int) {}

namespace {

using namespace input_test;

bool dev_input_expected() {
    const char* v = getenv("PSX_DEV_INPUT");
    std::string s = v ? trim_copy(v) : "";
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s == "1" || s == "true" || s == "yes" || s == "on";
}

TEST_F(InputTest, DeveloperInputFromEveryGamepad) {
    load();
    FakeKeyboard kb;
    VirtualPad first(true, 1), second(true, 2);
    use_gamepad(1); // player 1 holds the first pad
    ASSERT_EQ(g_players[0].joystick_id, first.id());
    EXPECT_EQ(dev_any_input_enabled() != 0, dev_input_expected());

    second.button(0, true);
    first.axis(0, -32768);
    second.axis(0, 32767);
    sample_pad_into_sio();
    uint8_t s[4];
    sio_get_pad_sticks(0, s);
    if (dev_input_expected()) {
        EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(~0x4000));
        EXPECT_EQ(s[0], 255); // the later pad's moved stick wins
    } else {
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
        EXPECT_EQ(s[0], 0);
    }

    // Developer input reaches only a port routed to host player 1.
    controller_port_route_toggle();
    EXPECT_EQ(sio_get_pad_connected(0), 0);
    controller_port_route_toggle();
    EXPECT_EQ(sio_get_pad_connected(0), 1);

    // A player without a source still drives the port with developer input.
    reset_player();
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), dev_input_expected() ? 1 : 0);
}

TEST_F(InputTest, RumbleTraceLinesOnEachChange) {
    load();
    VirtualPad pad;
    use_gamepad(1);
    device_harness::Harness h{{sio_advance, sio_cycles_to_irq}};
    auto packet = [&](std::vector<uint8_t> bytes) {
        sio_write(0x1F80104Au, 0x1003);
        for (uint8_t b : bytes) {
            sio_write(0x1F801040u, b);
            h.run_to_event();
            sio_read(0x1F801040u);
            if (h.run_to_event() != 0xFFFFFFFFu) {
                sio_write(0x1F80104Au, sio_peek_ctrl() | 0x0010);
                i_stat &= ~0x80u;
            }
        }
        sio_write(0x1F80104Au, 0);
    };
    packet({0x01, 0x43, 0x00, 0x01, 0x00});
    packet({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    packet({0x01, 0x43, 0x00, 0x00, 0x00});
    packet({0x01, 0x42, 0x00, 0x01, 0x80});
    testing::internal::CaptureStdout();
    update_controller_rumble();
    update_controller_rumble();
    packet({0x01, 0x42, 0x00, 0x00, 0x00});
    update_controller_rumble();
    const std::string out = testing::internal::GetCapturedStdout();
    const char* trace = getenv("PSX_RUMBLE_TRACE");
    if (trace && *trace && *trace != '0')
        EXPECT_EQ(out, "tarnis rumble: host=1 sio_port=1 small=1 large=128\n"
                       "tarnis rumble: host=1 sio_port=1 small=0 large=0\n");
    else
        EXPECT_EQ(out, "");
}

} // namespace
