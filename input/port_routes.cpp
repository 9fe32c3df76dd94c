// Controller port routes: which host player drives console port 1, and the
// swap that moves host controller 1 to console port 2.
#include "host/host_services.h"
#include "host/host_state.h"
#include "input/host_input.h"
#include "input/sio.h"
#include "platform/sdl3.h"
#include "snapshot/netplay.h"
#include "snapshot/snapshot_services.h"

// Toggled only by controller_port_route_toggle; every route lookup receives it as the swapped
// argument.
uint8_t g_controller_ports_swapped = 0;

int controller_port_route_host_for_sio(int port, int swapped) {
    // The swap exchanges only ports 0 and 1; any other index maps to itself. Because the swap is
    // its own inverse, the host-to-port lookup below computes the same mapping.
    return swapped && (port == 0 || port == 1) ? 1 - port : port;
}

int controller_port_route_sio_for_host(int host, int swapped) {
    return swapped && (host == 0 || host == 1) ? 1 - host : host;
}

bool controller_port_swap_available(void) {
    // The swap is offered only outside netplay and without a multitap;
    // controller_port_route_toggle checks the same two conditions.
    return !psx_netplay_active() && !sio_get_multitap();
}

void refresh_sio_port_routes(void) {
    // During netplay the port's connection, mode and config capability are left untouched.
    if (psx_netplay_active())
        return;
    const int host = controller_port_route_host_for_sio(0, g_controller_ports_swapped);
    // Only host player 1 exists; a route beyond it has no source.
    const bool exists = host >= 0 && host < int(sizeof g_players / sizeof g_players[0]);
    const int kind = exists ? g_players[host].kind : 0;
    const int pad_mode = exists ? g_players[host].pad_mode : 1;
    const bool any = dev_any_input_enabled() && host == 0;
    const bool multitap_digital = sio_pad_on_multitap(0) && !sio_get_multitap_analog();
    // The mode is digital for a pad on a digital multitap or for a keyboard player; otherwise it
    // is the player's pad mode.
    const int mode = multitap_digital || kind == 1 ? 2 : pad_mode;
    sio_set_pad_connected(0, kind != 0 || any);
    // This also centres the sticks and cancels any pending type request. Configuration commands
    // are allowed only in analog mode.
    sio_set_pad_analog(0, mode == 1, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, mode != 2);
}

namespace {

void hand_menu_state(void) {
    psx_savestate_menu_set_runtime_ui(g_runtime_settings_ui);
    psx_savestate_menu_set_runtime_settings(runtime_settings_menu_open, g_controller_ports_swapped,
                                            controller_port_swap_available());
}

} // namespace

void controller_port_route_toggle(void) {
    if (psx_netplay_active() || sio_get_multitap()) {
        host_osd_push(psx_netplay_active() ? "Controller swap is unavailable during netplay"
                                           : "Controller swap is unavailable with multitap",
                      1800);
        hand_menu_state();
        return;
    }
    g_controller_ports_swapped ^= 1;
    refresh_sio_port_routes();
    hand_menu_state();
    host_osd_push(g_controller_ports_swapped ? "Controller 1 moved to console port 2"
                                             : "Controller 1 moved to console port 1",
                  1800);
    const uint32_t now = uint32_t(SDL_GetTicks());
    // After a swap the pad stays idle for at least 90 ms and at most 700 ms while guard keys are
    // held, so the press that made the swap does not reach the guest.
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}
