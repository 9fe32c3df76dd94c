// A guest polls the pad each frame while the host samples real input into
// console port 1 after every vblank, as its frame body does: a virtual
// gamepad's buttons and stick, a held key, then a switch to digital mode.
#include "tests/input/host_input_fixture.h"
#include "tools/guest_run/guest_runner.h"

namespace {

using namespace input_test;

std::string frame_reply(uint32_t frame) {
    const std::vector<uint8_t> bytes = guest_run::read_bytes(0x80100100u + 16 * frame, 9);
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    s.pop_back();
    return s;
}

TEST_F(InputTest, GuestReadsGamepadKeyboardAndModeChangesFrameByFrame) {
    load();
    VirtualPad pad;
    FakeKeyboard kb;
    use_gamepad(1);
    ASSERT_NE(g_players[0].gamepad, nullptr);

    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/pad_frames.exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.vblanks = 41;
    options.after_vblank = [&](uint64_t vblank) {
        if (vblank == 10) {
            pad.button(0, true);
            pad.axis(0, 20000);
        } else if (vblank == 20) {
            pad.rest();
            kb.set(SDL_SCANCODE_X, true);
        } else if (vblank == 30) {
            kb.clear();
            g_players[0].pad_mode = 2;
            refresh_player_devices();
            pad.axis(1, -20000);
        }
        sample_pad_into_sio();
    };
    guest_run::Result result;
    std::string error;
    ASSERT_TRUE(guest_run::run(options, &result, &error)) << error;
    ASSERT_FALSE(result.unsupported) << result.unsupported_reason;
    ASSERT_GE(guest_run::read_word(0x80100004u), 40u);

    const struct {
        uint32_t from, to;
        const char* reply;
    } phases[] = {
        {0, 9, "FF 73 5A FF FF 80 80 80 80"},
        {10, 19, "FF 73 5A FF BF 80 80 C8 80"},
        {20, 29, "FF 73 5A FF BF 80 80 80 80"},
    };
    for (const auto& phase : phases)
        for (uint32_t f = phase.from; f <= phase.to; ++f)
            EXPECT_EQ(frame_reply(f), phase.reply) << "frame " << f;
    // A digital pad answers five bytes; the stick pushed up folds into up.
    for (uint32_t f = 30; f < 40; ++f)
        EXPECT_EQ(frame_reply(f).substr(0, 14), "FF 41 5A EF FF") << "frame " << f;
}

} // namespace
