// Pad sampling: host devices into console port 1's pad word, sticks and
// mode, through the maps, the radial deadzone, the mod controller policy and
// the input guard; injected words; rumble forwarding.
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "input/host_input.h"
#include "input/keybinds.h"
#include "input/sio.h"
#include "platform/sdl3.h"
#include "snapshot/snapshot_services.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Mode numbers match PlayerInput::pad_mode (1 analog, 2 digital) and the policy's answers, so a
// mode passes between them without translation.
constexpr int kAnalog = 1, kDigital = 2;
// Four centred stick bytes, used wherever a pad must report no stick movement.
constexpr uint8_t kNeutral[4] = {0x80, 0x80, 0x80, 0x80};

// No host player stands behind a route beyond the table.
PlayerInput* routed_player(int host) {
    // The fallback record is reset on every call, so it always reads as an empty player of kind 0,
    // whatever an earlier caller left in it.
    static PlayerInput none;
    none = PlayerInput{};
    none.kind = 0;
    // Any host index outside g_players, negative or past its end, gets the empty record instead of
    // a read beyond the table.
    return host >= 0 && host < int(sizeof g_players / sizeof g_players[0]) ? &g_players[host] : &none;
}

int player_threshold(const PlayerInput& p) {
    // A player deadzone of 0 or less falls back to the global controller_deadzone; otherwise the
    // player's own value (0..32767) is the threshold.
    return p.deadzone > 0 ? p.deadzone : controller_deadzone;
}

SDL_Gamepad* player_gamepad(const PlayerInput& p) {
    // Only a gamepad player (kind 2) yields a handle, and that handle may itself be null; keyboard
    // and empty players give null, which callers use to skip gamepad sampling.
    return p.kind == 2 ? static_cast<SDL_Gamepad*>(p.gamepad) : nullptr;
}

// Every connected gamepad in SDL's order, opened when nobody holds it yet;
// handles stay open for the next frame.
template <class Fn> void for_each_gamepad(Fn fn) {
    int count = 0;
    // SDL allocates the ID array, which is why it is released with SDL_free after the loop.
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGamepad(ids[i]))
            continue;
        // A gamepad already opened elsewhere, such as a player's own, is found by ID. Only when
        // none is open is a new one opened, and it is not closed here, so later frames find it
        // through the same lookup.
        SDL_Gamepad* gamepad = SDL_GetGamepadFromID(ids[i]);
        if (!gamepad)
            gamepad = SDL_OpenGamepad(ids[i]);
        if (gamepad)
            fn(ids[i], gamepad);
    }
    SDL_free(ids);
}

// Builds a throwaway gamepad player for a device no player owns: analog mode, deadzone 3277 and
// the device's GUID text, with no gamepad handle. It is rebuilt on every call.
PlayerInput temporary_record(SDL_JoystickID id) {
    PlayerInput r;
    r.kind = 2;
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), r.guid, sizeof r.guid);
    r.pad_mode = kAnalog;
    r.deadzone = 3277;
    return r;
}

// Length of the left stick's raw vector (axes 0 and 1). Each axis spans about ±32768, so a corner
// push reaches about 46341.
double stick_length(SDL_Gamepad* gamepad) {
    const double x = SDL_GetGamepadAxis(gamepad, 0), y = SDL_GetGamepadAxis(gamepad, 1);
    return sqrt(x * x + y * y);
}

// A slot is pressed when any one of its sources is: a button held, or an axis half pushed beyond
// threshold in its own direction. An empty source list is never active.
bool any_active(SDL_Gamepad* gamepad, const std::vector<ControllerSource>& sources, int threshold) {
    for (const ControllerSource& s : sources) {
        if (s.kind == kSourceButton ? SDL_GetGamepadButton(gamepad, s.index)
            : s.kind == kSourceAxisPositive
                ? SDL_GetGamepadAxis(gamepad, s.index) > threshold
                : s.kind == kSourceAxisNegative && SDL_GetGamepadAxis(gamepad, s.index) < -threshold)
            return true;
    }
    return false;
}

// True only for a list holding exactly one source, of that kind and on that axis.
bool is_single(const std::vector<ControllerSource>& sources, int kind, int axis) {
    return sources.size() == 1 && sources[0].kind == kind && sources[0].index == axis;
}

// One stick from its four slots: analog when they hold exactly the stick's
// own axis halves, else driven to the edges by whichever source is active.
void map_stick(SDL_Gamepad* gamepad, const ControllerMap& map, int first_slot, int axis_x, int threshold,
               uint8_t* out_x, uint8_t* out_y) {
    // Four consecutive slots hold one stick's up, down, left and right; pad_sticks_for passes 16
    // for the left stick and 20 for the right.
    const auto& up = map[first_slot].sources;
    const auto& down = map[first_slot + 1].sources;
    const auto& left = map[first_slot + 2].sources;
    const auto& right = map[first_slot + 3].sources;
    // The Y axis always follows the X axis: axes 0/1 are the left stick, 2/3 the right.
    const int axis_y = axis_x + 1;
    // Proportional output is kept only for the default binding, where each direction is bound
    // solely to its own axis half; for example, slots 16..19 bound to axis 1 negative, axis 1
    // positive, axis 0 negative and axis 0 positive.
    if (is_single(up, kSourceAxisNegative, axis_y) && is_single(down, kSourceAxisPositive, axis_y) &&
        is_single(left, kSourceAxisNegative, axis_x) && is_single(right, kSourceAxisPositive, axis_x)) {
        psx_stick_to_dualshock(SDL_GetGamepadAxis(gamepad, axis_x), SDL_GetGamepadAxis(gamepad, axis_y), threshold,
                               controller_anti_deadzone, out_x, out_y);
        return;
    }
    *out_x = 128;
    // Any other mapping is digital, giving 0, 128 or 255. When left and right are both active,
    // right wins because it is tested last; likewise down wins over up.
    if (any_active(gamepad, left, threshold))
        *out_x = 0;
    if (any_active(gamepad, right, threshold))
        *out_x = 255;
    *out_y = 128;
    if (any_active(gamepad, up, threshold))
        *out_y = 0;
    if (any_active(gamepad, down, threshold))
        *out_y = 255;
}

// Signed difference, so the 32-bit tick wrap does no harm.
bool reached(uint32_t now, uint32_t deadline) {
    // Example: deadline 0xFFFFFFF0 and now 0x00000010, after the wrap, give now - deadline = 0x20,
    // a positive value, so the deadline counts as reached even though now is numerically smaller.
    return int32_t(now - deadline) >= 0;
}

// Keys that keep the guard on: Return, keypad Enter, Space and L; any key bound on player 1's pad
// (a word other than the all-released 0xFFFF); or any button on any connected gamepad.
bool guard_keys_held(const uint8_t* keyboard) {
    if (keyboard) {
        if (keyboard[SDL_SCANCODE_RETURN] || keyboard[SDL_SCANCODE_KP_ENTER] || keyboard[SDL_SCANCODE_SPACE] ||
            keyboard[SDL_SCANCODE_L])
            return true;
        if (psx_keybinds_pad_word(keyboard, 1) != 0xFFFF)
            return true;
    }
    bool held = false;
    for_each_gamepad([&](SDL_JoystickID, SDL_Gamepad* gamepad) {
        // Buttons 0..25 are tested. The loop stops at the first held button, and later gamepads
        // skip their loop once held is set.
        for (int b = 0; b < 26 && !held; ++b)
            held = SDL_GetGamepadButton(gamepad, b);
    });
    return held;
}

// True while the guard keeps the pad idle; clears it once it has ended.
bool input_guard_holds(const uint8_t* keyboard) {
    // A max deadline of 0 means no guard. Both deadlines are always cleared together, so 0 stays
    // the off marker.
    if (g_savestate_input_guard_max_until == 0)
        return false;
    const uint32_t now = uint32_t(SDL_GetTicks());
    // The guard ends at the max deadline at the latest. Before that, it holds until the min
    // deadline, and after it for as long as a guard key stays held. Example from the port swap:
    // min = now+90 and max = now+700 keep the pad idle for at least 90 ms and at most 700 ms.
    if (!reached(now, g_savestate_input_guard_max_until) &&
        (!reached(now, g_savestate_input_guard_min_until) || guard_keys_held(keyboard)))
        return true;
    // Clearing both deadlines ends the guard for good, so a key still held afterwards no longer
    // idles the pad.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
}

int ask_policy(const ControllerPolicyQuery& query, int mode) {
    // The callback must answer 1 (analog) or 2 (digital). Any other answer is reported on standard
    // error each time and leaves the mode unchanged.
    const uint32_t result = g_mod_controller_policy.callback(&query);
    if (result != 1 && result != 2)
        fprintf(stderr, "tarnis: mod controller policy returned invalid mode %u (player %u)\n", result, query.player);
    // allowed is always 1 here, so only the validity of the answer decides.
    return controller_policy_effective_mode(mode, 1, result);
}

} // namespace

extern "C" int controller_policy_effective_mode(int mode, int allowed, uint32_t policy_mode) {
    // A valid answer (1 or 2) replaces the mode only when allowed is non-zero; otherwise the
    // incoming mode stands.
    return allowed && (policy_mode == 1 || policy_mode == 2) ? int(policy_mode) : mode;
}

extern "C" void controller_pad_compose_physical(int mode, const uint8_t in[4], uint8_t out[4]) {
    // A digital pad reports centred sticks whatever was sampled; only analog mode passes the four
    // sampled bytes through.
    memcpy(out, mode == kAnalog ? in : kNeutral, 4);
}

extern "C" void controller_pad_compose_injected(int mode, int keep, uint16_t word, uint8_t sticks[4]) {
    // Digital mode centres all four bytes. In analog mode, keep leaves the given sticks as they
    // are; otherwise the injected d-pad bits drive the left stick.
    if (mode != kAnalog) {
        memcpy(sticks, kNeutral, 4);
        return;
    }
    if (keep)
        return;
    // Pad bits are active-low, so a clear bit is a press: a clear 0x0010 puts Y at 0, and a clear
    // 0x0040 puts it at 255.
    if (!(word & 0x0010))
        sticks[1] = 0;
    // This bit is tested after 0x0010, so with both pressed Y ends at 255.
    if (!(word & 0x0040))
        sticks[1] = 255;
    const bool left = !(word & 0x0080), right = !(word & 0x0020);
    // A clear 0x0080 gives X = 0 and a clear 0x0020 gives X = 255; with both pressed, 255 wins.
    // With neither pressed, X keeps its value.
    if (left || right)
        sticks[0] = right ? 255 : 0;
}

extern "C" bool controller_pad_sample_has_dpad_fold(const uint8_t sample[2], const uint8_t reference[2]) {
    // True when either axis sits at an edge (0 or 255) that the reference does not share. Example:
    // sample {0,128} against reference {128,128} is true; {0,128} against {0,128} is false.
    auto edge = [](uint8_t v) { return v == 0 || v == 255; };
    if (edge(sample[0]) && sample[0] != reference[0])
        return true;
    return edge(sample[1]) && sample[1] != reference[1];
}

void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti, uint8_t* out_x, uint8_t* out_y) {
    // Both limits are clamped to 0..32767 first, so a negative or oversized setting cannot invert
    // the scaling.
    anti = anti < 0 ? 0 : anti > 32767 ? 32767 : anti;
    deadzone = deadzone < 0 ? 0 : deadzone > 32767 ? 32767 : deadzone;
    *out_x = *out_y = 128;
    // A full deadzone turns the stick off: it always reports centre.
    if (deadzone == 32767)
        return;
    const double magnitude = sqrt(double(x) * x + double(y) * y);
    // Inside the deadzone radius both axes stay centred. The zero-magnitude test also keeps the
    // division below from dividing by zero when the deadzone is 0.
    if (magnitude <= deadzone || magnitude <= 0)
        return;
    // t runs from 0 at the deadzone edge to 1 at full deflection. The magnitude is capped at
    // 32767, so a corner push (up to about 46341) counts as full.
    double t = ((magnitude < 32767 ? magnitude : 32767) - deadzone) / (32767.0 - deadzone);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    // The output radius grows linearly from anti to 32767 and is applied as one factor to both
    // axes, keeping the stick's direction. Example: deadzone 3277, anti 0, x = 16384, y = 0 gives
    // t ≈ 13107/29490 ≈ 0.4445, radius ≈ 14564, out_x = 128 + (14564 >> 8) = 184, out_y = 128.
    const double scale = ((32767.0 - anti) * t + anti) / magnitude;
    auto to_byte = [](double v) {
        // Each value is rounded, clamped to the signed 16-bit range, and its high byte is offset
        // by 128: -32768 maps to 0, 0 to 128 and 32767 to 255.
        long r = lround(v);
        r = r < -32768 ? -32768 : r > 32767 ? 32767 : r;
        return uint8_t(((r >> 8) + 128) & 0xFF);
    };
    *out_x = to_byte(x * scale);
    *out_y = to_byte(y * scale);
}

void pad_sticks_for(const PlayerInput& player, int number, uint8_t out[4]) {
    // Sticks start centred. A player that is neither a gamepad nor the keyboard kind leaves them
    // that way.
    memcpy(out, kNeutral, 4);
    if (SDL_Gamepad* gamepad = player_gamepad(player)) {
        const ControllerMap& map = controller_map_for(player);
        const int threshold = player_threshold(player);
        // Output order is left X, left Y, right X, right Y, which is the order sio_set_pad_sticks
        // takes.
        map_stick(gamepad, map, 16, 0, threshold, &out[0], &out[1]);
        map_stick(gamepad, map, 20, 2, threshold, &out[2], &out[3]);
    } else if (player.kind == 1) {
        // Keyboard players get their sticks from the keybinds for their one-based player number.
        psx_keybinds_sticks(SDL_GetKeyboardState(nullptr), number, out);
    }
}

int controller_policy_resolve_mode(int port, int number, int mode, const PadSources& sources, const PlayerInput& player,
                                   uint16_t word, const uint8_t sticks[4]) {
    // Without a registered callback the mode passes through unchanged and no device is probed.
    if (!g_mod_controller_policy.callback)
        return mode;
    ControllerPolicyQuery q{};
    q.size = sizeof q;
    // The query encodes analog as 1 and digital as 2. The requested mode starts out equal to the
    // current one.
    q.current_mode = q.requested_mode = mode == kDigital ? 2 : 1;
    q.player = uint32_t(number);
    q.port = uint32_t(port);
    q.buttons = word;
    for (int i = 0; i < 4; ++i)
        q.sticks[i] = sticks[i];

    // Each test falls through to the next source while it finds nothing.
    SDL_Gamepad* own = sources.own_device ? player_gamepad(player) : nullptr;
    // Each test moves to the next source only while nothing has been found: the player's own stick
    // is measured against its own threshold, and the other gamepads against the global deadzone.
    if (own)
        q.stick_moved = stick_length(own) > player_threshold(player);
    if (!q.stick_moved && sources.any_gamepad)
        for_each_gamepad(
            [&](SDL_JoystickID, SDL_Gamepad* g) { q.stick_moved |= stick_length(g) > controller_deadzone; });
    if (own)
        q.dpad_pressed = (controller_pad_buttons(controller_map_for(player), own, mode == kAnalog, player.deadzone) &
                          0x00F0) != 0x00F0;
    if (!q.dpad_pressed && sources.any_gamepad)
        for_each_gamepad([&](SDL_JoystickID id, SDL_Gamepad* g) {
            // An unowned gamepad is mapped through a fresh record carrying its GUID, with the
            // global deadzone as its threshold.
            const PlayerInput record = temporary_record(id);
            q.dpad_pressed |=
                (controller_pad_buttons(controller_map_for(record), g, mode == kAnalog, controller_deadzone) &
                 0x00F0) != 0x00F0;
        });
    // The keyboard's d-pad is the last source asked, for this player's number only.
    if (!q.dpad_pressed && sources.keyboard)
        q.dpad_pressed = psx_keybinds_dpad_active(SDL_GetKeyboardState(nullptr), number);
    return ask_policy(q, mode);
}

void sample_pad_into_sio(void) {
    uint16_t injected = 0xFFFF;
    // A self-check mash override replaces the whole sample: the injected word goes through the
    // injection path and no host device is read.
    if (psx_selfcheck_mash_override(&injected)) {
        apply_input_override_to_sio(injected);
        return;
    }
    // The frame number is fetched only when the start consumer is on; the consumer and bisect logs
    // at the end use it.
    const uint32_t frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    // With the ports swapped, console port 1 is fed by host index 1. number is the one-based
    // player number that keybinds and the policy use.
    const int host = controller_port_route_host_for_sio(0, g_controller_ports_swapped);
    const PlayerInput& player = *routed_player(host);
    const int number = host + 1;
    // The any-input source counts only while host player 1 drives the port; then every connected
    // gamepad adds its buttons and sticks.
    const bool any = dev_any_input_enabled() && host == 0;
    // With no device and no any-input nothing is written, so the SIO pad keeps its previous
    // buttons, sticks and type.
    if (player.kind == 0 && !any)
        return;

    const PadSources sources{uint8_t(player.kind != 0), 1, uint8_t(any)};
    const uint8_t* keyboard = SDL_GetKeyboardState(nullptr);
    uint8_t sticks[4];
    memcpy(sticks, kNeutral, 4);
    // A pad on a digital-only multitap is forced digital, as is every keyboard player.
    const bool multitap_digital = sio_pad_on_multitap(0) && !sio_get_multitap_analog();
    const bool policy = g_mod_controller_policy.callback != nullptr;
    int mode;
    // A digital pad's sticks are sampled only when a policy is registered, since the query carries
    // them and the policy may switch the pad to analog.
    if (multitap_digital || player.kind == 1) {
        mode = kDigital;
        if (policy)
            pad_sticks_for(player, number, sticks);
    } else {
        mode = player.pad_mode;
        // In the player's own mode, sticks are sampled for analog, or for the policy's query.
        if (mode == kAnalog || policy)
            pad_sticks_for(player, number, sticks);
    }
    SDL_Gamepad* own = player_gamepad(player);
    // The policy sees only the player's own device. With no device, its word is 0xFFFF: nothing
    // pressed.
    uint16_t policy_word = 0xFFFF;
    if (player.kind == 2)
        policy_word = controller_pad_buttons(controller_map_for(player), own, mode == kAnalog, player.deadzone);
    else if (player.kind == 1)
        policy_word = psx_keybinds_pad_word(keyboard, number);
    // The resolved mode decides everything below: how buttons are mapped, whether sticks reach the
    // pad, and which pad type is requested.
    mode = controller_policy_resolve_mode(0, number, mode, sources, player, policy_word, sticks);
    const bool analog = mode == kAnalog;

    uint16_t word = 0xFFFF;
    uint8_t out[4];
    memcpy(out, kNeutral, 4);
    // While the guard holds, the pad reports 0xFFFF and centred sticks, but the mode and the type
    // request are still written.
    if (!input_guard_holds(keyboard)) {
        if (player.kind == 2)
            word = controller_pad_buttons(controller_map_for(player), own, analog, player.deadzone);
        else if (player.kind == 1)
            word = psx_keybinds_pad_word(keyboard, number);
        // Words are active-low, so AND merges sources: a button is pressed when any source presses
        // it. The keyboard always contributes; for a keyboard player this repeats its own word and
        // changes nothing.
        word &= psx_keybinds_pad_word(keyboard, number);
        if (any)
            for_each_gamepad([&](SDL_JoystickID id, SDL_Gamepad* g) {
                const PlayerInput record = temporary_record(id);
                word &= controller_pad_buttons(controller_map_for(record), g, analog, controller_deadzone);
            });
        // In analog mode the keyboard's stick bindings get the sticks array next. Then, with
        // any-input on, each gamepad whose stick leaves the deadzone overwrites that stick pair,
        // and the last such gamepad wins.
        if (analog) {
            psx_keybinds_sticks(keyboard, number, sticks);
            if (any)
                for_each_gamepad([&](SDL_JoystickID, SDL_Gamepad* g) {
                    uint8_t pair[2];
                    for (int s = 0; s < 2; ++s) {
                        psx_stick_to_dualshock(SDL_GetGamepadAxis(g, 2 * s), SDL_GetGamepadAxis(g, 2 * s + 1),
                                               controller_deadzone, controller_anti_deadzone, &pair[0], &pair[1]);
                        // A centred pair is skipped, so an idle gamepad cannot cancel another
                        // source's deflection.
                        if (pair[0] != 128 || pair[1] != 128)
                            memcpy(&sticks[2 * s], pair, 2);
                    }
                });
        }
        // A digital result discards any sampled sticks at this point.
        controller_pad_compose_physical(mode, sticks, out);
    }

    // A digital multitap pad is made to refuse every configuration command; the 0x42 poll still
    // works.
    if (multitap_digital)
        sio_set_pad_config_capable(0, 0);
    sio_set_pad_state_slot(0, word);
    sio_set_pad_sticks(0, out[0], out[1], out[2], out[3]);
    // This is only a request: the SIO pad applies a new type between exchanges, and only when it
    // is neither in configuration mode nor locked to analog.
    sio_request_pad_type(0, analog);
    psx_selfcheck_note_pad(0, word, out[0], out[1], out[2], out[3], analog);
    if (psx_start_consumer_enabled())
        psx_start_consumer_note(0, frame, word);
    if (psx_start_bisect_enabled()) {
        int device = 0;
        // Start on the device is read from player 1's own input only: bit 0x0008 of the keyboard
        // word, or SDL gamepad button 6 (Start).
        if (host == 0) {
            if (player.kind == 1)
                device = !(psx_keybinds_pad_word(keyboard, 1) & 0x0008);
            else if (own)
                device = SDL_GetGamepadButton(own, 6);
        }
        const int start = !(word & 0x0008);
        // port shows whether the pad now reports Start, read back from the SIO slot after the word
        // was written.
        const int port = !(sio_get_pad_buttons_slot(0) & 0x0008);
        psx_start_bisect_log("offline", frame, device, start, start, port, 1, 0, 0);
    }
}

void apply_input_override_to_sio(uint16_t word) {
    // The injected word always comes from host player 1's record and goes to SIO slot 0, whatever
    // the port swap.
    const PlayerInput& p = g_players[0];
    sio_set_pad_state_slot(0, word);
    uint8_t sticks[4];
    memcpy(sticks, kNeutral, 4);
    // Keyboard players are digital and gamepad players use their pad mode. With no device,
    // any-input selects analog; otherwise pad_mode applies, which is 1 (analog) unless set
    // otherwise.
    int mode = p.kind == 1 ? kDigital : p.kind == 2 ? p.pad_mode : dev_any_input_enabled() ? kAnalog : p.pad_mode;
    if (g_mod_controller_policy.callback) {
        ControllerPolicyQuery q{};
        q.size = sizeof q;
        q.player = 1;
        q.current_mode = q.requested_mode = mode == kDigital ? 2 : 1;
        // The query has no real sticks (all centred at 128), and its d-pad test looks only at the
        // injected word.
        q.dpad_pressed = (word & 0x00F0) != 0x00F0;
        q.buttons = word;
        for (uint32_t& s : q.sticks)
            s = 128;
        mode = ask_policy(q, mode);
    }
    // keep is 0, so in analog mode the injected d-pad also deflects the left stick.
    controller_pad_compose_injected(mode, 0, word, sticks);
    sio_set_pad_sticks(0, sticks[0], sticks[1], sticks[2], sticks[3]);
    sio_request_pad_type(0, mode == kAnalog);
    psx_selfcheck_note_pad(0, word, sticks[0], sticks[1], sticks[2], sticks[3], mode == kAnalog);
}

void update_controller_rumble(void) {
    // The environment variable is read once: tracing is on when it is set, non-empty and does not
    // start with '0'.
    static int trace = -1;
    if (trace < 0) {
        const char* v = getenv("PSX_RUMBLE_TRACE");
        trace = v && *v && *v != '0';
    }
    // Rumble is read from the SIO port that host player 1 is routed to, so it follows the swap.
    const int port = controller_port_route_sio_for_host(0, g_controller_ports_swapped);
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(port, &small, &large);
    PlayerInput& p = g_players[0];
    // Without an open gamepad nothing is sent, but the motor values are still latched below, so a
    // later gamepad starts from the current state.
    if (auto* gamepad = static_cast<SDL_Gamepad*>(p.gamepad)) {
        // changed is also true on the first call, before anything has been latched.
        const bool changed = !p.rumble_latched || small != p.rumble_small || large != p.rumble_large;
        bool sent = false, ok = true;
        if (small || large) {
            // The large motor's byte becomes 0..65535 (×257, so 255 → 65535); the small motor is
            // on/off at full strength. Every non-zero frame resends with a 100 ms duration, so the
            // effect lapses soon after updates stop.
            ok = SDL_RumbleGamepad(gamepad, uint16_t(large * 257), small ? 0xFFFF : 0, 100);
            sent = true;
        } else if (changed && p.rumble_latched) {
            // The stop command is sent once, when the motors fall silent after a latched state.
            ok = SDL_RumbleGamepad(gamepad, 0, 0, 0);
            sent = true;
        }
        // A rejection is logged only once per player record, as long as its flag stays set.
        if (sent && !ok && !p.rumble_refusal_logged) {
            fprintf(stderr, "tarnis runtime: controller for slot %d rejected rumble: %s\n", 1, SDL_GetError());
            p.rumble_refusal_logged = 1;
        }
        if (trace && changed)
            printf("tarnis rumble: host=%d sio_port=%d small=%u large=%u\n", 1, port + 1, small, large);
    }
    p.rumble_small = small;
    p.rumble_large = large;
    p.rumble_latched = 1;
}
