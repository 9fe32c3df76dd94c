// Pad sampling into console port 1: the radial deadzone, the small compose
// functions, the mod controller policy, the input guard and rumble.
#include "core/interrupts.h"
#include "tests/input/host_input_fixture.h"

#include <memory>

namespace {

using namespace input_test;

// Returns the two converted bytes as ints so the tests can compare pairs directly; the defaults
// are a deadzone of 3277 and no anti-deadzone.
std::pair<int, int> stick(int x, int y, int deadzone = 3277, int anti = 0) {
    uint8_t bx = 0, by = 0;
    psx_stick_to_dualshock(x, y, deadzone, anti, &bx, &by);
    return {bx, by};
}

TEST(RadialDeadzone, StickPositionsToBytes) {
    using P = std::pair<int, int>;
    // Full travel reaches 255 and 0 and the centre byte is 128; the cases in between only fix the
    // outputs shown, so a change to the curve will show here first.
    EXPECT_EQ(stick(32767, 0), P(255, 128));
    EXPECT_EQ(stick(-32768, 0), P(0, 128));
    EXPECT_EQ(stick(20000, 0), P(200, 128));
    // Both axes at full travel give 218 each, not 255, so a diagonal corner is not pushed out to
    // the square's corner.
    EXPECT_EQ(stick(32767, 32767), P(218, 218));
    EXPECT_EQ(stick(-32768, -32768), P(37, 37));
    // One unit past the 3277 deadzone still reads 128: the output scale starts at the centre at
    // the deadzone's edge. With an anti-deadzone of 8000 the same input jumps to 159.
    EXPECT_EQ(stick(3278, 0), P(128, 128));
    EXPECT_EQ(stick(3278, 0, 3277, 8000), P(159, 128));
    // With no deadzone, even a push of 100 units moves the byte by one step.
    EXPECT_EQ(stick(-100, 0, 0), P(127, 128));
    // A deadzone of full travel or more, even 99999 which is out of range, keeps the stick
    // centred. A zero deadzone at rest also stays at 128.
    EXPECT_EQ(stick(32767, 0, 32767), P(128, 128));
    EXPECT_EQ(stick(32767, 0, 99999), P(128, 128));
    EXPECT_EQ(stick(0, 0, 0), P(128, 128));
}

TEST(ComposeFunctions, InjectedPhysicalAndFold) {
    uint8_t s[4] = {128, 128, 128, 128};
    // Buttons are active-low, so the inverted mask means bits 0x0010 and 0x0080 are held. In mode
    // 1 they drive the left stick bytes to 0, 0 while the right stick stays at 128.
    controller_pad_compose_injected(1, 0, uint16_t(~(0x0010 | 0x0080)), s);
    EXPECT_EQ(std::vector<uint8_t>(s, s + 4), (std::vector<uint8_t>{0, 0, 128, 128}));
    uint8_t k[4] = {1, 2, 3, 4};
    // With a nonzero second argument the stick bytes are left as they came in.
    controller_pad_compose_injected(1, 1, 0, k);
    EXPECT_EQ(k[0], 1);
    // Mode 2, which is digital as the Sampling tests show, forces all four stick bytes to 128 even
    // with every button held.
    controller_pad_compose_injected(2, 1, 0, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 4), (std::vector<uint8_t>{128, 128, 128, 128}));
    uint8_t in[4] = {9, 8, 7, 6}, out[4];
    // Mode 2 centres the physical sticks, and mode 1 copies them through unchanged.
    controller_pad_compose_physical(2, in, out);
    EXPECT_EQ(out[0], 128);
    controller_pad_compose_physical(1, in, out);
    EXPECT_EQ(out[3], 6);
    const uint8_t sample[2] = {255, 128}, centred[2] = {128, 128}, other[2] = {255, 0};
    // Here a fold is reported when the sample is deflected while the second pair is centred. A
    // deflected second pair gives false.
    EXPECT_TRUE(controller_pad_sample_has_dpad_fold(sample, centred));
    EXPECT_FALSE(controller_pad_sample_has_dpad_fold(sample, other));
    // The third argument wins only when the second is nonzero and the mode is valid. The invalid 3
    // leaves the first argument, 2.
    EXPECT_EQ(controller_policy_effective_mode(1, 1, 2), 2);
    EXPECT_EQ(controller_policy_effective_mode(1, 0, 2), 1);
    EXPECT_EQ(controller_policy_effective_mode(2, 1, 3), 2);
}

std::vector<ControllerPolicyQuery> g_queries;
uint32_t g_policy_answer = 2;
uint32_t record_policy(const ControllerPolicyQuery* q) {
    g_queries.push_back(*q);
    return g_policy_answer;
}

class Sampling : public InputTest {
  protected:
    FakeKeyboard kb;
    // The harness drives the port's event timing through sio_advance and sio_cycles_to_irq.
    device_harness::Harness h{{sio_advance, sio_cycles_to_irq}};

    // One packet on port 1 as a polling guest sends it.
    std::vector<uint8_t> packet(const std::vector<uint8_t>& bytes) {
        constexpr uint32_t kData = 0x1F801040u, kCtrl = 0x1F80104Au;
        std::vector<uint8_t> reply;
        // 0x1003 is select, TX enable and acknowledge-interrupt enable, the same as kSelect |
        // kAckIrq in sio_fixture.h.
        sio_write(kCtrl, 0x1003);
        for (uint8_t b : bytes) {
            sio_write(kData, b);
            // The first event completes the byte's exchange. The second returns 0xFFFFFFFF when no
            // acknowledge follows.
            h.run_to_event();
            reply.push_back(uint8_t(sio_read(kData)));
            if (h.run_to_event() != 0xFFFFFFFFu) {
                // Writing CTRL bit 4 and clearing i_stat bit 0x80 takes the acknowledge, so the
                // next byte's acknowledge can be seen.
                sio_write(kCtrl, sio_peek_ctrl() | 0x0010);
                i_stat &= ~0x80u;
            }
        }
        sio_write(kCtrl, 0);
        return reply;
    }
    // The pad's id byte at the next poll: 0x73 analog, 0x41 digital.
    uint8_t poll_id() { return packet({0x01, 0x42, 0x00, 0x00, 0x00})[1]; }
    // The guest maps both motors with 0x4D and drives them with a poll.
    void drive_motors(uint8_t small, uint8_t large) {
        // The 0x43 commands with 0x01 and then 0x00 bracket the 0x4D mapping in the pad's config
        // mode. Only the last poll carries the motor bytes.
        packet({0x01, 0x43, 0x00, 0x01, 0x00});
        packet({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
        packet({0x01, 0x43, 0x00, 0x00, 0x00});
        packet({0x01, 0x42, 0x00, small, large});
    }
    void SetUp() override {
        InputTest::SetUp();
        load();
        g_queries.clear();
        g_policy_answer = 2;
    }
    // Reads the four stick bytes the port will send for slot 0.
    std::vector<uint8_t> sticks() {
        uint8_t s[4];
        sio_get_pad_sticks(0, s);
        return {s[0], s[1], s[2], s[3]};
    }
};

TEST_F(Sampling, PolicyReceivesTheQueryAndChoosesTheMode) {
    VirtualPad pad;
    use_gamepad(1);
    pad.axis(0, 20000);
    pad.button(11, true);
    g_mod_controller_policy = ModControllerPolicy{record_policy, 1, 0};
    // A single sample makes exactly one policy query, which carries the stick already converted:
    // 20000 gives 200, as in RadialDeadzone. Button 11 shows as bit 0x0010 cleared.
    sample_pad_into_sio();
    ASSERT_EQ(g_queries.size(), 1u);
    const ControllerPolicyQuery& q = g_queries[0];
    EXPECT_EQ(q.size, 48u);
    EXPECT_EQ(q.player, 1u);
    EXPECT_EQ(q.port, 0u);
    EXPECT_EQ(q.current_mode, 1u);
    EXPECT_EQ(q.requested_mode, 1u);
    EXPECT_EQ(q.stick_moved, 1u);
    EXPECT_EQ(q.dpad_pressed, 1u);
    EXPECT_EQ(q.buttons, 0xFFEFu);
    EXPECT_EQ(q.sticks[0], 200u);
    EXPECT_EQ(q.sticks[1], 128u);
    // Mode 2 reaches the pad at the next poll: digital, neutral sticks, the
    // stick folded into right.
    EXPECT_EQ(poll_id(), 0x41);
    // Under mode 2 the stick's deflection at 200 also clears 0x0020, beside the held 0x0010.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(~(0x0010 | 0x0020)));
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{128, 128, 128, 128}));

    // The rejected answer falls back to the player's own mode 1, not the 2 the previous sample
    // chose. The policy's choice does not carry over between samples.
    g_policy_answer = 3;
    testing::internal::CaptureStderr();
    sample_pad_into_sio();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnis: mod controller policy returned invalid mode 3 (player 1)\n");
    EXPECT_EQ(poll_id(), 0x73); // the mode before the policy stays
}

TEST_F(Sampling, RefreshPresentsThePolicyInitialModeThenTheRoutedPlayers) {
    VirtualPad pad;
    g_mod_controller_policy = ModControllerPolicy{record_policy, 2, 1};
    g_players[0].kind = 1; // keyboard: digital
    // A keyboard player is connected but digital, whatever mode the policy presents.
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    g_players[0].kind = 2;
    use_gamepad(1);
    EXPECT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(sio_get_pad_analog(0), 1); // routes re-apply the player's mode
    // Kind 0 releases the gamepad and unplugs port 1.
    g_players[0].kind = 0;
    refresh_player_devices();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(sio_get_pad_connected(0), 0);
}

TEST_F(Sampling, StoredGuidChoosesItsPadElseTheFirst) {
    VirtualPad first(true, 0x0001), second(true, 0x0002);
    ASSERT_NE(first.guid(), second.guid());
    strcpy(g_players[0].guid, second.guid().c_str());
    // The stored GUID picks the second pad even though another pad was created first.
    use_gamepad();
    EXPECT_EQ(g_players[0].joystick_id, second.id());
    reset_player();
    // A GUID that matches no pad falls back to the first pad, and the slot's GUID is overwritten
    // with that pad's.
    strcpy(g_players[0].guid, "00000000000000000000000000000000");
    testing::internal::CaptureStdout();
    g_players[0].kind = 2;
    refresh_player_devices();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnis runtime: opened controller for slot: Virtual Pad\n");
    EXPECT_EQ(g_players[0].joystick_id, first.id());
    EXPECT_EQ(std::string(g_players[0].guid), first.guid());
}

TEST_F(Sampling, RemovedPadIsClosedAndAnotherTakesItsPlace) {
    VirtualPad first(true, 0x0001);
    auto second = std::make_unique<VirtualPad>(true, 0x0002);
    strcpy(g_players[0].guid, second->guid().c_str());
    use_gamepad();
    ASSERT_EQ(g_players[0].joystick_id, second->id());
    const int32_t gone = second->id();
    // A removal for a pad the slot does not hold leaves the slot as it is.
    player_gamepad_removed(first.id()); // not the player's: nothing happens
    EXPECT_EQ(g_players[0].joystick_id, gone);
    // The virtual pad is destroyed before the removal is reported. The slot then reopens the
    // remaining pad and adopts its GUID, and the open message is captured only to keep it out of
    // the output.
    second.reset();
    testing::internal::CaptureStdout();
    player_gamepad_removed(gone);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].joystick_id, first.id());
    EXPECT_EQ(std::string(g_players[0].guid), first.guid());
}

// A keyboard player is forced digital even with pad_mode 1. The up key shows as bit 0x0010
// cleared, and the sticks stay centred.
TEST_F(Sampling, KeyboardPlayerIsDigitalAndBindsApplyWhateverTheSource) {
    g_players[0].kind = 1;
    g_players[0].pad_mode = 1;
    refresh_player_devices();
    kb.set(SDL_SCANCODE_UP, true);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(~0x0010));
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{128, 128, 128, 128}));
}

TEST_F(Sampling, RemappedStickSlotMakesTheStickDigital) {
    write_file(dir + "/input.ini", "[mapping]\nls_up = a\n");
    load();
    VirtualPad pad;
    use_gamepad(1);
    pad.button(0, true);
    sample_pad_into_sio();
    // The mapping moves pad button 0 onto the left stick's up slot, giving byte 0 on that axis.
    // The other stick bytes stay at 128.
    EXPECT_EQ(sticks(), (std::vector<uint8_t>{128, 0, 128, 128}));
}

TEST_F(Sampling, InputGuardHoldsUntilReleaseOrItsLatestEnd) {
    VirtualPad pad;
    use_gamepad(1);
    pad.button(0, true);
    pad.axis(0, 32767);
    const uint32_t now = uint32_t(SDL_GetTicks());
    // The arm lambda sets the earliest end 90 ms and the latest end 700 ms after the given time.
    // Arming in the past places now between or beyond those ends.
    auto arm = [&](uint32_t at) {
        g_savestate_input_guard_min_until = at + 90;
        g_savestate_input_guard_max_until = at + 700;
    };
    // Nothing held: idle before the earliest end only.
    pad.rest();
    arm(now);
    pad.button(0, false);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    // At now - 100 the earliest end has passed with nothing held, so input goes live and the guard
    // clears itself.
    arm(now - 100);
    pad.axis(0, 32767);
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 255);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    // Return or a pad button held: idle past the earliest end, live at the latest.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        kb.set(SDL_SCANCODE_RETURN, which == 0);
        pad.button(5, which == 1);
        arm(now - 100);
        sample_pad_into_sio();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
        EXPECT_EQ(sticks()[0], 128);
        // At now - 700 the latest end has been reached, so input is live even while the key or
        // button is still held.
        arm(now - 700);
        sample_pad_into_sio();
        EXPECT_EQ(sticks()[0], 255);
        kb.clear();
        pad.button(5, false);
    }
    // Released before the latest end: live again.
    arm(now - 100);
    kb.set(SDL_SCANCODE_RETURN, true);
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 128);
    kb.clear();
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 255);
}

TEST_F(Sampling, RumbleFollowsTheMotorsAndStopsOnce) {
    VirtualPad pad;
    use_gamepad(1);
    drive_motors(1, 0x80);
    update_controller_rumble();
    update_controller_rumble(); // SDL folds the repeat into the running effect
    ASSERT_EQ(pad.rumbles.size(), 1u);
    // 0x80 × 257 = 32896, and the small motor's nonzero byte gives the full 65535 (255 × 257). The
    // large motor feeds the low field, and the small motor feeds the high one.
    EXPECT_EQ(pad.rumbles[0].low, 32896);
    EXPECT_EQ(pad.rumbles[0].high, 65535);
    // Stopping the motors sends one zero rumble, and the repeated update adds nothing.
    drive_motors(0, 0);
    update_controller_rumble();
    update_controller_rumble();
    ASSERT_EQ(pad.rumbles.size(), 2u);
    EXPECT_EQ(pad.rumbles[1].low, 0);
    EXPECT_EQ(pad.rumbles[1].high, 0);
}

TEST_F(Sampling, RumbleRefusalIsReportedOncePerOpen) {
    // The pad is built to refuse rumble. Two updates must print the rejection prefix exactly once,
    // which the count of newlines checks.
    VirtualPad pad(false);
    use_gamepad(1);
    drive_motors(1, 0);
    testing::internal::CaptureStderr();
    update_controller_rumble();
    update_controller_rumble();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("tarnis runtime: controller for slot 1 rejected rumble: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

} // namespace
