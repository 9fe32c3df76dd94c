// Input injection, run-control and savestate commands. A tool holds or
// presses pad words and axes, or plays a route of words frame by frame; the
// host's input step takes them through debug_server_apply_input_override.
// Savestate requests are only staged here: the savestate module carries
// them out at its next safe point. The machine never pauses, so the four
// run-control commands that once did answer fixed errors.
#include "debug/debug_commands.h"
#include "debug/input_override.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "host/present.h"
#include "input/sio.h"
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Capacity of the route; appends beyond it are refused with "input route is full".
constexpr uint32_t kRouteSteps = 4096;
// Each stick byte at 0x80 is centred. lx is the low byte and ry the high byte.
constexpr uint32_t kAxesCentred = 0x80808080u;

struct RouteStep {
    uint32_t frames;
    uint16_t buttons;
};

// The held or pressed pad word; -1 means no override.
int32_t s_input_override = -1;
int32_t s_input_frames = 0; // reads left; 0 holds until cleared
// 1 while the axis override is on; debug_server_get_axis_override honours no other value.
int32_t s_axis_override = 0;
uint32_t s_axis_st = kAxesCentred;

// The route's steps. Only the first s_input_route_count are meaningful.
RouteStep s_input_route[kRouteSteps];
uint32_t s_input_route_count = 0;
// The step now playing and its frames left.
uint32_t s_input_route_index = 0;
uint32_t s_input_route_remaining = 0;
bool s_input_route_active = false;

int32_t s_turbo_enabled = 0;

// What this frame's read put on the pad, for the late re-sample.
int32_t s_frame_word = -1;
int32_t s_frame_axes_valid = 0;
uint32_t s_frame_axes = kAxesCentred;

// Axes of set_input and press: an absent (negative) value is centred, a
// larger one is cut to 255; any value given turns the axis override on.
void read_axes(const char* line) {
    static const char* const keys[4] = {"lx", "ly", "rx", "ry"};
    uint32_t axes = 0;
    int any = 0;
    for (int i = 0; i < 4; i++) {
        const int32_t v = json_get_int(line, keys[i], -1);
        uint32_t byte = 0x80;
        if (v >= 0) {
            any = 1;
            byte = v > 255 ? 255 : uint32_t(v);
        }
        // The packing follows the key order. lx = 255 with the other keys absent gives 0x808080FF.
        axes |= byte << (8 * i);
    }
    s_axis_st = axes;
    s_axis_override = any;
}

void apply(int32_t word, int32_t axes_valid, uint32_t axes) {
    // A negative word leaves the pad buttons as they are, and the sticks are set only when the
    // axes are valid.
    if (word >= 0)
        sio_set_pad_state_slot(0, uint16_t(word));
    if (axes_valid)
        sio_set_pad_sticks(0, int(axes & 0xFF), int((axes >> 8) & 0xFF), int((axes >> 16) & 0xFF), int(axes >> 24));
}

const char* flag(int value) {
    return value ? "true" : "false";
}

} // namespace

extern "C" {

// Each call uses up one frame. While a route plays it takes priority over the single override. A
// step of 3 frames returns its buttons on three calls, then moves to the next step. After the last
// step the route turns off and the single override is used again.
int debug_server_get_input_override(void) {
    if (s_input_route_active && s_input_route_index < s_input_route_count) {
        const int result = s_input_route[s_input_route_index].buttons;
        if (s_input_route_remaining != 0 && --s_input_route_remaining == 0) {
            s_input_route_index++;
            if (s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = false;
        }
        return result;
    }
    const int result = s_input_override;
    // With a press of 2 frames, the first two calls return the word and the third returns -1. A
    // count of 0 or below never reaches zero here, so such a word is held.
    if (result >= 0 && s_input_frames > 0 && --s_input_frames == 0)
        s_input_override = -1;
    return result;
}

int debug_server_get_axis_override(uint32_t* out) {
    // Only exactly 1 counts as on.
    if (s_axis_override != 1)
        return 0;
    if (out)
        *out = s_axis_st;
    return 1;
}

int debug_server_turbo_enabled(void) {
    return s_turbo_enabled != 0;
}

// Each call uses up one frame of the override and records what it applied, so that the reapply
// below can repeat it.
int debug_server_apply_input_override(void) {
    s_frame_word = debug_server_get_input_override();
    if (s_frame_word < 0)
        s_frame_word = -1;
    s_frame_axes_valid = debug_server_get_axis_override(&s_frame_axes);
    apply(s_frame_word, s_frame_axes_valid, s_frame_axes);
    return s_frame_word;
}

// Puts the recorded word and axes on the pad again without calling the getters, so no frame of a
// press or route is used up.
int debug_server_reapply_input_override(void) {
    apply(s_frame_word, s_frame_axes_valid, s_frame_axes);
    return s_frame_word;
}

// A word above 0xFFFF would be cut to another pad word on the way to the
// port, so it is refused as the route refuses it.
void handle_set_input(int id, const char* line) {
    char text[32];
    if (!json_get_str(line, "buttons", text, sizeof text)) {
        send_error(id, "missing buttons");
        return;
    }
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits += 2;
    // The text is read as hex, so "1F" gives 0x1F. A leading '-' is refused outright.
    const unsigned long long word = strtoull(digits, nullptr, 16);
    if (word > 0xFFFF || digits[0] == '-') {
        send_error(id, "buttons must be a 16-bit pad word");
        return;
    }
    s_input_override = int32_t(word);
    // A set_input word is held until clear_input replaces it.
    s_input_frames = 0;
    read_axes(line);
    send_ok(id);
}

void handle_press(int id, const char* line) {
    const int32_t buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) {
        send_error(id, "missing buttons");
        return;
    }
    if (buttons > 0xFFFF) {
        send_error(id, "buttons must be a 16-bit pad word");
        return;
    }
    s_input_override = buttons;
    // "frames" defaults to 2; a value of 0 or below holds the word like set_input.
    s_input_frames = json_get_int(line, "frames", 2);
    read_axes(line);
    send_ok(id);
}

void handle_pad_status(int id, const char*) {
    char slots[2][160];
    for (int slot = 0; slot < 2; slot++) {
        uint8_t sticks[4];
        sio_get_pad_sticks(slot, sticks);
        snprintf(slots[slot], sizeof slots[slot],
                 "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}",
                 sio_get_pad_buttons_slot(slot), flag(sio_get_pad_connected(slot)), flag(sio_get_pad_analog(slot)),
                 sticks[0], sticks[1], sticks[2], sticks[3]);
    }
    // The top-level "pad" field repeats slot 0's buttons.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,"
                          "\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}\n",
                          id, sio_get_pad_buttons_slot(0), slots[0], slots[1], s_input_override, s_input_frames,
                          s_axis_st & 0xFF, (s_axis_st >> 8) & 0xFF, (s_axis_st >> 16) & 0xFF, s_axis_st >> 24,
                          flag(s_axis_override));
}

void handle_clear_input(int id, const char*) {
    // Stops playback and drops both overrides, but keeps the route's steps so it can be started
    // again.
    s_input_route_active = false;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_axis_st = kAxesCentred;
    send_ok(id);
}

void handle_input_route_clear(int id, const char*) {
    // Drops every step; a new route must be appended from scratch.
    s_input_route_active = false;
    s_input_route_count = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_append(int id, const char* line) {
    const int32_t frames = json_get_int(line, "frames", -1);
    const int32_t buttons = json_get_int(line, "buttons", -1);
    // Steps cannot be added while the route is playing.
    if (s_input_route_active) {
        send_error(id, "input route is active");
        return;
    }
    if (frames < 1) {
        send_error(id, "frames must be positive");
        return;
    }
    if (buttons < 0 || buttons > 0xFFFF) {
        send_error(id, "buttons must be a 16-bit pad word");
        return;
    }
    if (s_input_route_count >= kRouteSteps) {
        send_error(id, "input route is full");
        return;
    }
    s_input_route[s_input_route_count++] = RouteStep{uint32_t(frames), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

void handle_input_route_start(int id, const char*) {
    if (s_input_route_count == 0) {
        send_error(id, "input route is empty");
        return;
    }
    // The single and axis overrides are dropped. After the last step the getter then returns -1
    // and the pad buttons are left alone.
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    s_input_route_active = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%" PRIu64 "}\n", id, s_input_route_count,
                          (uint64_t)s_frame_count);
}

void handle_input_route_stop(int id, const char*) {
    // Stopping keeps the index only for status; start always begins again at step 0.
    s_input_route_active = false;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                          flag(s_input_route_active), s_input_route_count, s_input_route_index,
                          s_input_route_remaining);
}

void handle_savestate(int id, const char* line) {
    const int32_t slot = json_get_int(line, "slot", -1);
    if (slot < 0) {
        send_error(id, "missing slot");
        return;
    }
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) {
        send_error(id, "missing op");
        return;
    }
    const bool save = strcmp(op, "save") == 0;
    if (!save && strcmp(op, "load") != 0) {
        send_error(id, "op must be save|load");
        return;
    }
    int accepted;
    // During netplay only the host may ask, and its request goes through netplay rather than
    // straight to the savestate module.
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) {
            send_error(id, "savestate refused (netplay guest; host-only)");
            return;
        }
        accepted = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        accepted = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!accepted) {
        send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                       "netplay host)");
        return;
    }
    // ok here means only that the request was accepted, not that the save or load has happened.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void handle_savestate_status(int id, const char*) {
    char keys[256];
    // Emptied first; the status writer's keys are spliced in after the comma.
    keys[0] = '\0';
    savestate_status_json(keys, sizeof keys);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, keys);
}

void handle_turbo(int id, const char* line) {
    // "enabled" is read first and "on" is used as a fallback key. Any nonzero value turns turbo
    // on.
    int32_t value = json_get_int(line, "enabled", -1);
    if (value < 0)
        value = json_get_int(line, "on", -1);
    if (value < 0) {
        send_error(id, "missing enabled");
        return;
    }
    s_turbo_enabled = value != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_pause(int id, const char*) {
    send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                   "instead of synthesizing a snapshot");
}

void handle_continue(int id, const char*) {
    send_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void handle_step(int id, const char*) {
    send_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                   "synchronously");
}

void handle_run_to_frame(int id, const char*) {
    send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                   "instead");
}

} // extern "C"
