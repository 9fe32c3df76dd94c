// The modal menus of the running game. The frame path opens them from
// hotkeys; host_menus_hold then keeps the guest inside the present callback
// while one is open: each pass drains SDL's events, reads player 1's
// gamepad, turns both into the menu's navigation, re-presents the held
// frame with the overlay on top and sleeps 8 ms. Their pages are drawn
// elsewhere (the save-state and rewind pages by the snapshot overlays, the
// runtime menu by its engine); this file owns the loops, the runtime menu's
// host callbacks and the input guard after every menu.
#include "host/menus.h"

#include "config/user_settings.h"
#include "core/fatal.h"
#include "debug/debug_hooks.h"
#include "gpu/renderer.h"
#include "host/boot.h"
#include "host/config_layers.h"
#include "host/disc_check.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/osd.h"
#include "host/present_window.h"
#include "host/window_mode.h"
#include "input/host_input.h"
#include "input/keybinds.h"
#include "input/sio.h"
#include "launcher/launcher_platform.h"
#include "media/cdrom.h"
#include "media/disc_identity.h"
#include "media/disc_path.h"
#include "platform/close_request.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "snapshot/netplay.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

// True while the runtime settings menu is up, and runtime_loop runs for as long as it stays true.
// It is set by runtime_ui_visibility_changed when the engine exists. Otherwise
// runtime_settings_menu_toggle and runtime_menu_close_quietly set it directly. Every change is
// followed by tell_snapshot_overlay so the overlay draws the matching page.
bool runtime_settings_menu_open = false;
// Created on the first runtime_settings_menu_toggle and kept for the rest of the run. If creation
// yields null, each later toggle tries again, and meanwhile the snapshot overlay's fallback page
// is used. Only host_menus_reset_for_test destroys it.
SelkaRuntimeUi* g_runtime_settings_ui = nullptr;
// Handed to the engine as desc.context; its menu field mirrors g_runtime_settings_ui and is
// cleared with it.
PsxRuntimeUiContext g_runtime_ui_context{};

namespace {

// Twelve save-state slots, numbered 0..11 here and shown as 1..12. The keyboard reaches each one
// directly through 1-9, 0, minus and equals.
constexpr uint32_t kSlots = 12;
constexpr uint32_t kLoopSleepMs = 8;
// Minimum gap between steps while a gamepad direction is held. For example, a press at t=1000
// steps at once; still holding at 1100 does nothing; at 1160 it steps again.
constexpr uint32_t kRepeatMs = 160;
// Compared against SDL's signed 16-bit stick axis, so about half deflection counts as a direction.
constexpr int kStickThreshold = 16000;

// The slot survives closing, so the menu reopens on the slot last used.
bool s_savestate_open = false;
uint32_t s_savestate_slot = 0;
// Key code that opened the menu. Its key-downs are ignored until its key-up arrives, so the
// opening press can neither act in the menu nor close it. Zero means no key is being held back.
int32_t s_savestate_key = 0;
int32_t s_runtime_key = 0;

const char* const kRouteChoices[] = {"Port 1", "Port 2"};
// Appended to the engine's standard items via desc.extra_items. The route choice runs 0..1, which
// runtime_ui_get_value reads as "not swapped" or "swapped".
const SelkaRuntimeUiItem kHostItems[] = {
    {"psx.controller_route", "Input", "Controller 1 route",
     "Move host controller 1 between console ports without restarting.", SELKA_RUNTIME_UI_CHOICE, 0, 1, 1,
     kRouteChoices, 2, nullptr},
    {"psx.disc_change", "Disc", "Change disc...", "Mount another disc for this session. Startup settings are unchanged.",
     SELKA_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"psx.disc_reinsert", "Disc", "Reinsert current disc",
     "Signal a tray-open/close cycle without changing the mounted image.", SELKA_RUNTIME_UI_ACTION, 0, 0, 0, nullptr,
     0, nullptr},
};
// display.fullscreen, display.window_scale, graphics.linear_filter,
// graphics.texture_filter, audio.volume and system.resume.
constexpr uint64_t kHostItemFlags = 0x1863;
// Sent to the engine as window_scale_max; runtime_ui_set_value also rejects any scale above it.
constexpr int32_t kMaxWindowScale = 4;

// A null item or null key gives false rather than crashing strcmp.
bool is(const SelkaRuntimeUiItem* item, const char* key) {
    return item && item->key && strcmp(item->key, key) == 0;
}

// Sets two deadlines, 90 ms and 700 ms from now, which code outside this file reads. Each menu
// loop arms it on exit, and a load request arms it before it is sent. The tick count is cut to 32
// bits, so both deadlines wrap with the counter.
void arm_input_guard(void) {
    const uint32_t now = (uint32_t)SDL_GetTicks();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

// May be null when player 1 has no gamepad. The helpers below then report no buttons and a centred
// stick.
SDL_GameController* player_gamepad(void) {
    return (SDL_GameController*)g_players[0].gamepad;
}

bool pad_button(SDL_GameController* pad, SDL_GameControllerButton button) {
    return pad && SDL_GameControllerGetButton(pad, button) != 0;
}

int pad_stick_x(SDL_GameController* pad) {
    return pad ? SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX) : 0;
}

// Closing the window ends the run, whichever menu holds the guest.
[[noreturn]] void quit_from_menu(void) {
    // The exit origin is recorded before shutdown so the crash trace can tell a window close from
    // other exits; exit(0) never returns to the guest.
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    exit(0);
}

// Quit and gamepad hot-plug, the same in every loop; true when handled.
bool common_event(const SDL_Event& event) {
    // Checked first so that no other branch can swallow a close.
    if (close_request_seen(event))
        quit_from_menu();
    // Hot-plug events return true, so the calling loop's key handling never sees them.
    if (event.type == SDL_EVENT_GAMEPAD_ADDED) {
        refresh_player_devices();
        return true;
    }
    if (event.type == SDL_EVENT_GAMEPAD_REMOVED) {
        player_gamepad_removed(event.cdevice.which);
        return true;
    }
    return false;
}

// The guest stands still here, so a pass end is a safe point: a stop
// request (SIGTERM and the like) ends the run as it does between frames,
// however long the menu stays open.
void loop_pass_end(bool heartbeat) {
    psx_soft_exit_poll();
    // Also a close request that another reader took out of SDL's queue.
    if (close_request_pending())
        quit_from_menu();
    // Each pass advances the rewind slide and re-presents the held frame, which is how overlay
    // changes made during the pass become visible.
    rewind_pause_present();
    // The save-state and rewind loops pass true; the runtime loop passes false.
    if (heartbeat)
        starvation_watchdog_heartbeat();
    // Without the sleep each loop would spin a core while the guest is held.
    SDL_Delay(kLoopSleepMs);
}

// ---- save-state menu -----------------------------------------------------------------

void savestate_select(uint32_t slot) {
    // The modulo wraps both ways, because callers step back by adding kSlots - 1 instead of
    // subtracting. For example, slot 0 becomes (0 + 11) % 12 = 11, and the unsigned value never
    // underflows.
    s_savestate_slot = slot % kSlots;
    psx_savestate_menu_set_state(1, (int)s_savestate_slot);
}

// Passing false keeps the slot and skips the message. savestate_menu_submit uses this so the
// request's own result message is not covered.
void savestate_close(bool message) {
    s_savestate_open = false;
    psx_savestate_menu_set_state(0, (int)s_savestate_slot);
    if (message)
        host_osd_push("Save states closed", 800);
}

// Key 1 selects slot 0 and key 9 selects slot 8. Keys 0, minus and equals select slots 9..11,
// shown as 10..12. The close test comes before the arrow tests, so a menu hotkey bound to an arrow
// closes the menu rather than stepping. Enter or Space loads, or saves when Shift is held; L
// always loads and S always saves.
void savestate_key(const SDL_KeyboardEvent& key) {
    const int32_t code = key.keysym.sym;
    if (code >= SDLK_1 && code <= SDLK_9)
        savestate_select((uint32_t)(code - SDLK_1));
    else if (code == SDLK_0)
        savestate_select(9);
    else if (code == SDLK_MINUS)
        savestate_select(10);
    else if (code == SDLK_EQUALS)
        savestate_select(11);
    else if (host_keymap_match_event(HOTKEY_SAVESTATE_MENU, code, key.keysym.scancode, key.keysym.mod) ||
             code == SDLK_ESCAPE || code == SDLK_BACKSPACE)
        savestate_close(true);
    else if (code == SDLK_LEFT || code == SDLK_UP)
        savestate_select(s_savestate_slot + kSlots - 1);
    else if (code == SDLK_RIGHT || code == SDLK_DOWN)
        savestate_select(s_savestate_slot + 1);
    else if (code == SDLK_RETURN || code == SDLK_SPACE)
        savestate_menu_submit((key.keysym.mod & SDL_KMOD_SHIFT) != 0);
    else if (code == SDLK_l)
        savestate_menu_submit(false);
    else if (code == SDLK_s)
        savestate_menu_submit(true);
}

// hotkey_was starts true so a chord still held from opening is not a fresh press. The gamepad's
// load, save and cancel flags start false. direction_was starts at 0, so the first direction press
// steps immediately.
void savestate_loop(void) {
    bool hotkey_seen_released = false;
    bool load_was = false, save_was = false, cancel_was = false, hotkey_was = true;
    int direction_was = 0;
    uint32_t last_step = 0;
    while (s_savestate_open) {
        SDL_Event event;
        // Testing s_savestate_open here stops draining once a key closes the menu, leaving later
        // events in SDL's queue for the frame path.
        while (s_savestate_open && SDL_PollEvent(&event)) {
            if (common_event(event))
                continue;
            // Auto-repeat key-downs are dropped, so holding an arrow key steps only once.
            if (event.type == SDL_EVENT_KEY_UP && event.key.keysym.sym == s_savestate_key)
                s_savestate_key = 0;
            else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && event.key.keysym.sym != s_savestate_key)
                savestate_key(event.key);
        }
        SDL_GameController* pad = player_gamepad();
        const int stick = pad_stick_x(pad);
        int direction = 0;
        // Right or down wins when both it and left or up are held.
        if (pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) ||
            stick > kStickThreshold)
            direction = 1;
        else if (pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) ||
                 stick < -kStickThreshold)
            direction = -1;
        const bool load = pad_button(pad, SDL_CONTROLLER_BUTTON_A);
        const bool save = pad_button(pad, SDL_CONTROLLER_BUTTON_X);
        const bool cancel = pad_button(pad, SDL_CONTROLLER_BUTTON_B);
        // The chord that opened the menu must be let go before it closes it.
        const bool hotkey = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
        if (!hotkey)
            hotkey_seen_released = true;
        // Re-checked because a key event earlier in this pass may already have closed the menu. At
        // most one of load, save and close runs per pass, in that order of priority.
        if (s_savestate_open) {
            if (load && !load_was)
                savestate_menu_submit(false);
            else if (save && !save_was)
                savestate_menu_submit(true);
            else if ((cancel && !cancel_was) || (hotkey && !hotkey_was && hotkey_seen_released))
                savestate_close(true);
        }
        // The previous states are updated even when the menu just closed, which keeps the edge
        // detection consistent within the pass.
        load_was = load;
        save_was = save;
        cancel_was = cancel;
        hotkey_was = hotkey;
        if (s_savestate_open) {
            const uint32_t now = (uint32_t)SDL_GetTicks();
            // A step happens when the direction changes, including from 0, or when kRepeatMs has
            // passed since the last step. Unsigned subtraction keeps the gap correct across tick
            // wrap.
            if (direction != 0 && (direction != direction_was || now - last_step >= kRepeatMs)) {
                savestate_select(s_savestate_slot + (direction > 0 ? 1 : kSlots - 1));
                last_step = now;
            }
        }
        direction_was = direction;
        loop_pass_end(true);
    }
    arm_input_guard();
}

// ---- runtime settings menu -------------------------------------------------------------

void tell_snapshot_overlay(void) {
    // Pushes the engine pointer, the open flag and the port-swap state and availability in one
    // place. Every open, close and visibility change calls it.
    psx_savestate_menu_set_runtime_ui(g_runtime_settings_ui);
    psx_savestate_menu_set_runtime_settings(runtime_settings_menu_open, g_controller_ports_swapped,
                                            controller_port_swap_available());
}

void runtime_menu_input(int action, int repeat) {
    selka_runtime_ui_handle_input(g_runtime_settings_ui, action, 1, repeat);
}

// Unlike the save-state loop, runtime_loop passes auto-repeat key-downs through, so a held arrow
// repeats inside the engine. With the engine present, the close keys go to it as BACK rather than
// closing the menu directly. The port-swap hotkey toggles only on a first press, never on a
// repeat.
void runtime_key(const SDL_KeyboardEvent& key) {
    const int32_t code = key.keysym.sym;
    const int repeat = key.repeat ? 1 : 0;
    SelkaRuntimeUi* menu = g_runtime_settings_ui;
    if (host_keymap_match(HOTKEY_RUNTIME_MENU, code, key.keysym.mod) || code == SDLK_ESCAPE ||
        code == SDLK_BACKSPACE) {
        if (menu)
            runtime_menu_input(SELKA_RUNTIME_UI_BACK, repeat);
        else
            runtime_settings_menu_close();
        return;
    }
    if (host_keymap_match(HOTKEY_SWAP_CONTROLLER_PORTS, code, key.keysym.mod)) {
        if (!repeat)
            controller_port_route_toggle();
        return;
    }
    if (menu) {
        // A key not listed gives -1 and is ignored.
        const int action = code == SDLK_RETURN || code == SDLK_SPACE ? SELKA_RUNTIME_UI_ACCEPT
                           : code == SDLK_RIGHT                      ? SELKA_RUNTIME_UI_RIGHT
                           : code == SDLK_LEFT                       ? SELKA_RUNTIME_UI_LEFT
                           : code == SDLK_DOWN                       ? SELKA_RUNTIME_UI_DOWN
                           : code == SDLK_UP                         ? SELKA_RUNTIME_UI_UP
                                                                     : -1;
        if (action >= 0)
            runtime_menu_input(action, repeat);
    } else if (!repeat &&
               (code == SDLK_RETURN || code == SDLK_SPACE || code == SDLK_RIGHT || code == SDLK_LEFT)) {
        controller_port_route_toggle();
    }
}

void runtime_loop(void) {
    // Per-button edge state. Two buttons map to BACK, so either one goes back.
    struct Edge {
        SDL_GameControllerButton button;
        int action;
        bool was;
    };
    Edge edges[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, SELKA_RUNTIME_UI_UP, true},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SELKA_RUNTIME_UI_DOWN, true},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SELKA_RUNTIME_UI_LEFT, true},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SELKA_RUNTIME_UI_RIGHT, true},
        {SDL_CONTROLLER_BUTTON_A, SELKA_RUNTIME_UI_ACCEPT, true},
        {SDL_CONTROLLER_BUTTON_B, SELKA_RUNTIME_UI_BACK, true},
        {SDL_CONTROLLER_BUTTON_BACK, SELKA_RUNTIME_UI_BACK, true},
    };
    // Buttons already held when the menu opened are not presses.
    SDL_GameController* pad = player_gamepad();
    // The true values in the table are overwritten here by the live state, so a button held when
    // the menu opens is not a press.
    for (Edge& e : edges)
        e.was = pad_button(pad, e.button);
    while (runtime_settings_menu_open) {
        SDL_Event event;
        while (runtime_settings_menu_open && SDL_PollEvent(&event)) {
            if (common_event(event))
                continue;
            if (event.type == SDL_EVENT_KEY_UP && event.key.keysym.sym == s_runtime_key)
                s_runtime_key = 0;
            else if (event.type == SDL_EVENT_KEY_DOWN && event.key.keysym.sym != s_runtime_key)
                runtime_key(event.key);
        }
        // Re-read on every pass, because hot-plug events handled above can change or remove player
        // 1's pad.
        pad = player_gamepad();
        for (Edge& e : edges) {
            const bool down = pad_button(pad, e.button);
            const bool pressed = down && !e.was;
            e.was = down;
            // A press earlier in this same pass may have closed the menu; later edges are still
            // recorded but not acted on.
            if (!pressed || !runtime_settings_menu_open)
                continue;
            if (g_runtime_settings_ui) {
                runtime_menu_input(e.action, 0);
            } else if (e.action == SELKA_RUNTIME_UI_ACCEPT || e.action == SELKA_RUNTIME_UI_LEFT ||
                       e.action == SELKA_RUNTIME_UI_RIGHT) {
                controller_port_route_toggle();
            } else if (e.action == SELKA_RUNTIME_UI_BACK) {
                runtime_settings_menu_close();
            }
        }
        loop_pass_end(false);
    }
    arm_input_guard();
}

// ---- rewind browser ----------------------------------------------------------------------

void rewind_loop(void) {
    // Unlike the other loops, this drain does not stop when rewind closes, so every queued event
    // is consumed. Navigation is read as held state every pass and handed over with the current
    // ticks.
    while (psx_rewind_is_open()) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (common_event(event))
                continue;
            if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat &&
                host_keymap_match_event(HOTKEY_REWIND, event.key.keysym.sym, event.key.keysym.scancode,
                                        event.key.keysym.mod))
                psx_rewind_toggle();
        }
        const uint8_t* keys = SDL_GetKeyboardState(nullptr);
        const PlayerInput& player = g_players[0];
        SDL_GameController* pad = player_gamepad();
        // The word starts at all ones, meaning nothing is pressed. A kind 2 player is read through
        // its pad mapping and deadzone. A kind 1 player is read through keyboard binds. Any other
        // kind leaves the word at all ones.
        uint16_t word = 0xFFFF; // active low
        if (player.kind == 2 && pad)
            word = controller_pad_buttons(controller_map_for(player), (_SDL_GameController*)pad, true,
                                          player.deadzone);
        else if (player.kind == 1)
            word = psx_keybinds_pad_word(keys, 1);
        const int stick = pad_stick_x(pad);
        // Each action is true when any source asserts it: raw keys, the mapped word, raw pad
        // buttons or the stick. The word is active low, so a cleared bit counts as held.
        const bool left = keys[SDL_SCANCODE_LEFT] || !(word & 0x80) ||
                          pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || stick < -kStickThreshold;
        const bool right = keys[SDL_SCANCODE_RIGHT] || !(word & 0x20) ||
                           pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || stick > kStickThreshold;
        const bool confirm = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_Z] ||
                             keys[SDL_SCANCODE_A] || !(word & 0x4000) || pad_button(pad, SDL_CONTROLLER_BUTTON_A);
        // (word & 0x2005) != 0x2005 holds as soon as any one of those three bits is cleared.
        const bool cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE] || keys[SDL_SCANCODE_X] ||
                            keys[SDL_SCANCODE_B] || (word & 0x2005) != 0x2005 ||
                            pad_button(pad, SDL_CONTROLLER_BUTTON_B) || pad_button(pad, SDL_CONTROLLER_BUTTON_BACK) ||
                            pad_button(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
        psx_rewind_nav_held(left, right, confirm, cancel, (uint32_t)SDL_GetTicks());
        loop_pass_end(true);
    }
    arm_input_guard();
}

// ---- runtime menu callbacks ---------------------------------------------------------------

// The window scale the width setting stands for.
int window_scale_of(int32_t width) {
    if (width >= 2240)
        return 4;
    const int scale = (width + 320) / 640;
    return scale < 1 ? 1 : scale;
}

// The width the run started with stands for its scale, so stepping away
// and back returns the window to where the player had it.
void resize_window_for_scale(int scale) {
    const int start = host_window_start_width();
    // Example: with a start width of 1000, window_scale_of gives 1320/640 = 2. Choosing scale 2
    // restores 1000, while choosing 3 gives 640 * 3 = 1920.
    host_window_resize(start > 0 && window_scale_of(start) == scale ? start : 640 * scale);
}

// Closes the menu without the closing message, so an action's own message stays.
void runtime_menu_close_quietly(void) {
    // An open engine is closed through the engine itself. Otherwise the flag is cleared here and
    // the overlay told, which covers both the fallback page and an engine that is already closed.
    if (g_runtime_settings_ui && selka_runtime_ui_is_open(g_runtime_settings_ui)) {
        selka_runtime_ui_close(g_runtime_settings_ui);
    } else {
        runtime_settings_menu_open = false;
        tell_snapshot_overlay();
    }
}

void save_settings_to(const std::string& path) {
    // The existing file is loaded first so that settings this menu does not touch are written back
    // unchanged. On a parse error nothing is written, so a broken file is left as it was.
    TarnisV4::UserSettings settings = TarnisV4::load_user_settings(path);
    if (settings.parse_error) {
        host_osd_push("Settings not saved: settings.toml has a parse error", 2600);
        return;
    }
    // The has_ flags mark the five live values as present so the saver writes them.
    settings.has_fullscreen = settings.has_window_width = settings.has_antialiasing = true;
    settings.has_texture_filtering = settings.has_volume = true;
    settings.fullscreen = g_fullscreen;
    settings.window_width = g_video_win_w;
    settings.antialiasing = g_video_aa != 0;
    settings.texture_filtering = g_video_texfilter;
    settings.volume = host_volume_get();
    if (!TarnisV4::save_user_settings(path, settings))
        host_osd_push("Settings changed live but could not be saved", 2200);
}

} // namespace

// ---- the host's entry points ------------------------------------------------------------------

int runtime_ui_get_value(void*, const SelkaRuntimeUiItem* item, int* out) {
    // Fills *out and returns 1 only for the keys listed here. Any other key, or a null argument,
    // returns 0 and leaves *out untouched.
    if (!item || !item->key || !out)
        return 0;
    if (is(item, "display.fullscreen"))
        *out = g_fullscreen;
    else if (is(item, "display.window_scale"))
        *out = window_scale_of(g_video_win_w);
    else if (is(item, "graphics.linear_filter"))
        *out = g_video_aa != 0;
    else if (is(item, "graphics.texture_filter"))
        *out = g_video_texfilter != 0;
    else if (is(item, "audio.volume"))
        *out = host_volume_get();
    else if (is(item, "psx.controller_route"))
        *out = g_controller_ports_swapped != 0;
    else
        return 0;
    return 1;
}

// Accepted ranges: fullscreen 0..2 and window scale 1..kMaxWindowScale. For both filters any
// nonzero value means on. Volume is passed through unchecked. Each accepted change ends in
// psx_savestate_menu_note_runtime_changed; a rejected value returns 0 with nothing changed.
int runtime_ui_set_value(void*, const SelkaRuntimeUiItem* item, int value) {
    if (!item || !item->key)
        return 0;
    if (is(item, "display.fullscreen")) {
        if (value < 0 || value > 2)
            return 0;
        g_fullscreen = value;
        host_window_set_fullscreen(value);
    } else if (is(item, "display.window_scale")) {
        if (value < 1 || value > kMaxWindowScale)
            return 0;
        resize_window_for_scale(value);
    } else if (is(item, "graphics.linear_filter")) {
        g_video_aa = value != 0;
        // sdl_texture can be null, and then only the flag changes.
        if (sdl_texture)
            SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    } else if (is(item, "graphics.texture_filter")) {
        g_video_texfilter = value != 0;
        gr_set_texture_filter(g_video_texfilter);
    } else if (is(item, "audio.volume")) {
        host_volume_set(value);
    } else if (is(item, "psx.controller_route")) {
        if (!controller_port_swap_available())
            return 0;
        // Both sides are reduced to true or false, so setting the route it already has is a no-op
        // rather than a second toggle.
        if ((value != 0) != (g_controller_ports_swapped != 0))
            controller_port_route_toggle();
    } else {
        return 0;
    }
    psx_savestate_menu_note_runtime_changed();
    return 1;
}

// A cancelled picker returns false with no message. Only an image that opens, carries the CD001
// volume marker and resolves to a mount path gets as far as the CD drive. The licence is passed
// only when the region maps to one. Success records the new path, reports the file name, cut to
// fit 96 bytes, and closes quietly so that message stays on screen.
bool runtime_ui_change_disc(void) {
    static const char* const kPatterns[] = {"*.cue", "*.chd", "*.bin", "*.iso", "*.img", "*.car"};
    if (!launcher_native_file_picker_available()) {
        host_osd_push(LAUNCHER_NO_FILE_DIALOG_TEXT, 2600);
        return false;
    }
    char picked[4096];
    if (!launcher_pick_file("Change PlayStation disc", kPatterns, int(sizeof kPatterns / sizeof kPatterns[0]),
                            "PlayStation disc images", picked, int(sizeof picked)))
        return false;
    const TarnisV4::DiscPathResolution resolved = TarnisV4::resolve_disc_path(picked);
    const TarnisV4::DiscIdentity identity = TarnisV4::identify_disc(picked, "", 0, false, false, nullptr);
    // A PlayStation disc has an ISO 9660 volume; anything else is not one.
    if (!identity.opened || !identity.has_cd001 || resolved.mount_path.empty()) {
        host_osd_push("Disc change failed: image or cue could not be opened", 2600);
        return false;
    }
    uint32_t licence = 0;
    const bool has_licence = disc_region_licence(identity.region, &licence);
    if (!cdrom_replace_disc(resolved.mount_path.c_str(), has_licence ? &licence : nullptr)) {
        host_osd_push("Disc change failed; current disc is still mounted", 2600);
        return false;
    }
    host_set_mounted_disc_path(resolved.mount_path);
    char text[96];
    snprintf(text, sizeof text, "Disc changed: %s",
             std::filesystem::path(resolved.mount_path).filename().string().c_str());
    host_osd_push(text, 2400);
    runtime_menu_close_quietly();
    return true;
}

// Reinsert repeats the checks from runtime_ui_is_enabled, so a press that arrives after netplay
// starts or the disc goes is refused. Unknown or refused actions return 0.
int runtime_ui_run_action(void*, const SelkaRuntimeUiItem* item) {
    if (is(item, "system.resume")) {
        runtime_settings_menu_close();
        return 1;
    }
    if (is(item, "psx.disc_change"))
        return runtime_ui_change_disc() ? 1 : 0;
    if (is(item, "psx.disc_reinsert") && cdrom_has_disc() && !psx_netplay_active()) {
        debug_force_cd_reinsert();
        host_osd_push("Current disc reinserted", 1800);
        runtime_menu_close_quietly();
        return 1;
    }
    return 0;
}

// The route needs no netplay and no multitap; the disc items need no netplay, and reinsert also
// needs a disc. Any other key is enabled.
int runtime_ui_is_enabled(void*, const SelkaRuntimeUiItem* item) {
    if (!item || !item->key)
        return 0;
    const bool netplay = psx_netplay_active() != 0;
    if (is(item, "psx.controller_route"))
        return !netplay && !sio_get_multitap();
    if (is(item, "psx.disc_change"))
        return !netplay;
    if (is(item, "psx.disc_reinsert"))
        return !netplay && cdrom_has_disc();
    return 1;
}

void runtime_ui_save(void*) {
    // An empty settings path skips saving without a message.
    if (!g_runtime_settings_path.empty())
        save_settings_to(g_runtime_settings_path);
}

// This is how runtime_settings_menu_open follows the engine's own open and close.
void runtime_ui_visibility_changed(void*, int visible) {
    runtime_settings_menu_open = visible != 0;
    tell_snapshot_overlay();
}

SelkaRuntimeUiDesc runtime_ui_host_descriptor(void) {
    SelkaRuntimeUiDesc desc{};
    desc.title = "Runtime settings";
    desc.subtitle = "Paused - live settings and session tools";
    desc.context = &g_runtime_ui_context;
    desc.get_value = runtime_ui_get_value;
    desc.set_value = runtime_ui_set_value;
    desc.run_action = runtime_ui_run_action;
    desc.is_enabled = runtime_ui_is_enabled;
    desc.save = runtime_ui_save;
    desc.visibility_changed = runtime_ui_visibility_changed;
    desc.console_id = "psx";
    desc.accept_hint = "Enter / Cross";
    desc.back_hint = "Esc / Circle";
    desc.flags = kHostItemFlags;
    desc.window_scale_max = kMaxWindowScale;
    desc.extra_items = kHostItems;
    // Counts the entries of kHostItems, three here, so adding an item needs no other change.
    desc.extra_item_count = sizeof kHostItems / sizeof kHostItems[0];
    return desc;
}

// A second toggle while open closes the menu with a message. s_runtime_key is set before opening,
// so runtime_loop ignores the opening key until it is released.
void runtime_settings_menu_toggle(int32_t opening_key) {
    if (runtime_settings_menu_open) {
        runtime_settings_menu_close();
        return;
    }
    if (!g_runtime_settings_ui) {
        const SelkaRuntimeUiDesc desc = runtime_ui_host_descriptor();
        g_runtime_settings_ui = selka_runtime_ui_create_standard(&desc);
        g_runtime_ui_context.menu = g_runtime_settings_ui;
        psx_savestate_menu_set_runtime_ui(g_runtime_settings_ui);
    }
    s_runtime_key = opening_key;
    // Engine creation failed; the toggle above retries it next time.
    if (!g_runtime_settings_ui) {
        // The snapshot overlay shows its own controller-route page instead.
        runtime_settings_menu_open = true;
        tell_snapshot_overlay();
        return;
    }
    selka_runtime_ui_open(g_runtime_settings_ui);
    tell_snapshot_overlay();
}

void runtime_settings_menu_close(void) {
    runtime_menu_close_quietly();
    host_osd_push("Runtime settings closed", 800);
}

void savestate_menu_toggle(int32_t opening_key) {
    // Opening keeps the slot from the last session and only records the opening key and tells the
    // overlay.
    if (s_savestate_open) {
        savestate_close(true);
        return;
    }
    s_savestate_open = true;
    s_savestate_key = opening_key;
    psx_savestate_menu_set_state(1, (int)s_savestate_slot);
}

bool savestate_menu_is_open(void) {
    return s_savestate_open;
}

uint32_t savestate_menu_slot(void) {
    return s_savestate_slot;
}

// Slots are shown as slot + 1, so slot 0 reads "slot 1". A save is refused for a netplay guest
// before any request is made. A load checks for an empty slot first, then arms the input guard,
// then applies the netplay check. A failed request shows the saver's last status detail and leaves
// the menu open.
void savestate_menu_submit(bool save) {
    const int slot = (int)s_savestate_slot;
    char text[64];
    const bool netplay = psx_netplay_active() != 0;
    if (save) {
        if (netplay && !psx_netplay_is_host()) {
            host_osd_push("Save states are host-only in netplay", 1500);
            return;
        }
        if (!(netplay ? psx_netplay_request_save(slot) : savestate_request_save(slot))) {
            host_osd_push(savestate_last_status_detail(), 2500);
            return;
        }
        snprintf(text, sizeof text, "Saving slot %d...", slot + 1);
        host_osd_push(text, 2000);
    } else {
        // Without storage no slot has a path, and the request says that
        // rather than "empty".
        char path[600];
        const bool storage = savestate_slot_path((uint32_t)slot, path, sizeof path) != 0;
        if (storage && !savestate_slot_exists((uint32_t)slot)) {
            snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            host_osd_push(text, 1200);
            return;
        }
        arm_input_guard();
        if (netplay && !psx_netplay_is_host()) {
            host_osd_push("Save states are host-only in netplay", 1500);
            return;
        }
        if (!(netplay ? psx_netplay_request_load(slot) : savestate_request_load(slot))) {
            host_osd_push(savestate_last_status_detail(), 2500);
            return;
        }
    }
    // The result is reported when the request has run.
    savestate_close(false);
}

void host_menus_hold(void) {
    // At most one loop runs per call, with save states checked before runtime settings and rewind.
    // The call returns once that menu closes.
    if (s_savestate_open)
        savestate_loop();
    else if (runtime_settings_menu_open)
        runtime_loop();
    else if (psx_rewind_is_open())
        rewind_loop();
}

void rewind_slide_step(void) {
    // The strip is drawn over the picture. A presenter that skips frames
    // with nothing new in them would keep the rows it last drew once the
    // slide has ended, so the frame after the end is drawn whole.
    const bool shown = psx_rewind_needs_present();
    // Example: shown is true and the tick ends the slide, so needs_present turns false and the
    // next frame is presented whole.
    psx_rewind_present_tick((uint32_t)SDL_GetTicks());
    if (shown && !psx_rewind_needs_present())
        present_next_frame_whole();
}

void rewind_pause_present(void) {
    // The slide is advanced before presenting, so this pass's tick is in the frame shown.
    rewind_slide_step();
    present_held_frame();
}

void present_held_frame(void) {
    // Exactly one presenter runs: GL first, then Vulkan, then the software path. The GL path
    // suspends interpolation before holding the last frame.
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        gl_renderer_present_hold_last();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else {
        present_sw_hold_redraw();
    }
}

// Clears the menu pointer and its context before destroying the engine, then resets the open flag
// and tells the overlay it has no engine.
void host_menus_reset_for_test(void) {
    s_savestate_open = false;
    s_savestate_slot = 0;
    s_savestate_key = s_runtime_key = 0;
    psx_savestate_menu_set_state(0, 0);
    SelkaRuntimeUi* menu = g_runtime_settings_ui;
    g_runtime_settings_ui = nullptr;
    g_runtime_ui_context.menu = nullptr;
    selka_runtime_ui_destroy(menu);
    runtime_settings_menu_open = false;
    tell_snapshot_overlay();
}
