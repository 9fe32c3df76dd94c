// What the netplay views share: this machine's addresses, the lobby
// server's error codes as player-facing texts, taking over a pending game
// launch, joining and hosting lobbies, the network-settings file and the
// copyable read-only field. Nothing here keeps state of its own: all of it
// lives in the model, and every lobby question goes to the host's table.
#include "config/atomic_file.h"
#include "launcher/model_setup.h"
#include "mods/launcher_mods.h"
#include "ui/netplay.h"
#include "ui/test_probe.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

// Both a null pointer and "" count as empty, so callers can pass a table's answer without checking
// it first.
bool empty(const char* text) {
    return !text || !text[0];
}

// Any count below 2, zero and negatives included, becomes 2, and any count above 8 becomes 8. For
// example, 1 gives 2, 9 gives 8 and 5 stays 5.
int clamp_players(int players) {
    return players < 1 ? 2 : players < 2 ? 2 : players > 8 ? 8 : players;
}

// Skips an empty address, a full list of 8 and an address already listed (exact byte match). When
// an address repeats, the first label seen is kept.
void add_address(LauncherModel* m, const char* address, const char* label) {
    if (empty(address) || m->local_address_count >= 8)
        return;
    for (int i = 0; i < m->local_address_count; i++)
        if (strcmp(m->local_addresses[i].address, address) == 0)
            return;
    np_put(m->local_addresses[m->local_address_count].address, address);
    np_put(m->local_addresses[m->local_address_count].label, label);
    m->local_address_count++;
}

// One row of the lobby error table: the code the lobby server reports and the text the player sees
// for it.
struct ErrorText {
    const char* code;
    const char* message;
};

// Codes not listed here are still shown, raw, as "Lobby error: <code>" by np_ingest_last_error.
const ErrorText kLobbyErrors[] = {
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
    {"relay_unavailable",
     "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy selka-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
};

// Creates the folders that lead to the file `path` ("saves", then
// "saves/netplay"); ones that exist are fine, and one that cannot be made
// shows as the write's own failure.
void make_parent_folders(const char* path) {
    std::string folder(path);
    // The search starts at index 1 so an absolute path's leading '/' does not ask for an empty
    // folder. The last piece is the file name and is never made, because no '/' follows it:
    // "saves/netplay/x" makes only "saves" and "saves/netplay". mkdir results are ignored.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        mkdir(folder.substr(0, at).c_str(), 0755);
}

} // namespace

// A null model also gives null, so callers need only this one check before using the table.
const SelkaLauncherCNetplayCallbacks* np_callbacks(const LauncherModel* m) {
    return m && m->netplay_enabled ? m->netplay : nullptr;
}

void np_refresh_host_ip(LauncherModel* m) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (!cb)
        return;
    // The count is reset before asking the table, so addresses that vanished since the last
    // refresh drop out.
    m->local_address_count = 0;
    if (cb->local_address_get)
        for (int i = 0; i < 8; i++) {
            SelkaLauncherCNetplayAddress rec;
            memset(&rec, 0, sizeof rec);
            if (!cb->local_address_get(cb->user_data, i, &rec))
                break;
            // Both fields are terminated by hand, so a table that fills them to the brim still
            // leaves valid strings for add_address.
            rec.address[sizeof rec.address - 1] = '\0';
            rec.label[sizeof rec.label - 1] = '\0';
            add_address(m, rec.address, rec.label);
        }
    // The single-address call is only a fallback, used when the enumeration gave nothing.
    if (m->local_address_count == 0 && cb->local_address) {
        char buffer[64] = "";
        if (cb->local_address(cb->user_data, buffer, sizeof buffer)) {
            buffer[sizeof buffer - 1] = '\0';
            add_address(m, buffer, "Local network");
        }
    }
    if (m->local_address_count == 0) {
        // With no address, host_ip shows "Unavailable" while preferred_ip is left as it was.
        np_put(m->host_ip, "Unavailable");
        return;
    }
    // The saved preference wins. Without one, the current host_ip is looked up, so an earlier pick
    // survives a refresh.
    const char* wanted = m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
    int pick = 0;
    for (int i = 0; i < m->local_address_count; i++)
        if (strcmp(m->local_addresses[i].address, wanted) == 0) {
            pick = i;
            break;
        }
    np_put(m->host_ip, m->local_addresses[pick].address);
    // preferred_ip is overwritten with the pick, so a preferred address that is no longer listed
    // is replaced by the first one (pick stays 0).
    np_put(m->preferred_ip, m->local_addresses[pick].address);
}

void np_ingest_last_error(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb) {
    if (!m || !cb || !cb->last_error)
        return;
    const char* code = cb->last_error(cb->user_data);
    if (empty(code))
        return;
    const char* message = nullptr;
    for (const ErrorText& e : kLobbyErrors)
        if (strcmp(code, e.code) == 0) {
            message = e.message;
            break;
        }
    if (message)
        np_put(m->lobby_message, message);
    else
        snprintf(m->lobby_message, sizeof m->lobby_message, "Lobby error: %s", code);
    // The code is cleared only after a non-empty one has been turned into lobby_message.
    if (cb->clear_error)
        cb->clear_error(cb->user_data);
}

// The first 4 bytes of the launch record are an int32 ready flag. A failed take or a zero flag
// returns without calling launch_done.
void np_try_launch(LauncherModel* m) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (!cb || !cb->take_launch)
        return;
    uint8_t record[SELKA_NETPLAY_LAUNCH_BYTES];
    memset(record, 0, sizeof record);
    int32_t ready = 0;
    if (!cb->take_launch(cb->user_data, record))
        return;
    memcpy(&ready, record, sizeof ready);
    if (!ready)
        return;
    const SelkaLauncherCModCallbacks* mods = m->mod_provider;
    // The mods are committed against the ROM path before anything is acknowledged. With no
    // provider or no commit function, this step is skipped and the launch goes ahead.
    if (mods && mods->commit_netplay && !mods->commit_netplay(mods->user_data, launcher_model_rom_path(m))) {
        const char* error = mods->last_error ? mods->last_error(mods->user_data) : nullptr;
        np_put(m->mod_status, empty(error) ? "The mod operation failed." : error);
        // Not acknowledged: a later call can take a fresh launch.
        const std::string why = std::string("Cannot start: ") +
                                (m->mod_status[0] ? m->mod_status
                                                  : "this lobby's mods could not be applied on this machine.");
        np_put(m->lobby_message, why.c_str());
        return;
    }
    // The record is kept in the model before launch_done is called, so the copy exists even after
    // the table has been told.
    memcpy(m->launch_record, record, sizeof record);
    if (cb->launch_done)
        cb->launch_done(cb->user_data);
    m->launch_game = true;
    // The host begins the netplay game from the record in the settings block.
    memcpy(m->settings.host_netplay, record, sizeof m->settings.host_netplay);
    // A result of 1 is what ends the launcher's run with launch_game set.
    m->result = 1;
}

int np_join_lobby(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb, const SelkaLauncherCLobby& lobby,
                  const char* password) {
    char bind[64] = "";
    // A local bind address is found before the table is asked. Without one, the join is not tried
    // at all.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_put(m->lobby_message, "No free UDP port near 7778. Try again.");
        return -100;
    }
    const int r = cb->join(cb->user_data, &lobby, password ? password : "", bind);
    // A failed join returns the table's code unchanged and leaves the model's LAN state as it was.
    if (r != 0)
        return r;
    // A "lan:" prefix marks a LAN lobby, and the rest is kept as the endpoint: "lan:host:port"
    // gives "host:port".
    if (strncmp(lobby.address, "lan:", 4) == 0) {
        m->lan_lobby = true;
        np_put(m->lan_endpoint, lobby.address + 4);
    } else {
        m->lan_lobby = false;
        m->lan_endpoint[0] = '\0';
    }
    // A lobby that reports fewer than 2 players uses the local player count, clamped. A max of 0
    // with players 1 gives 2 slots.
    m->np_max_slots = lobby.max_players > 1 ? lobby.max_players : clamp_players(m->players);
    return 0;
}

void np_join_selected(LauncherModel* m) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (!cb)
        return;
    // -1 means nothing is selected, which is what np_connect_lobby_server sets.
    if (m->lobby_selected < 0) {
        np_put(m->lobby_message, "Select a lobby from the server list.");
        return;
    }
    SelkaLauncherCLobby lobby;
    memset(&lobby, 0, sizeof lobby);
    // list_get can fail when the list changed since the row was picked.
    if (!cb->list_get || !cb->list_get(cb->user_data, m->lobby_selected, &lobby)) {
        np_put(m->lobby_message, "Selected lobby is no longer available.");
        return;
    }
    // The address is terminated before np_join_lobby compares its prefix and copies it.
    lobby.address[sizeof lobby.address - 1] = '\0';
    // A locked lobby only opens the password prompt with an empty field, and the join happens from
    // that prompt.
    if (lobby.locked) {
        m->lobby_password[0] = '\0';
        m->join_prompt_open = true;
        return;
    }
    if (!cb->join)
        return;
    const int r = np_join_lobby(m, cb, lobby, "");
    if (r == -3)
        np_put(m->lobby_message, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    else if (r != 0 && r != -100)
        np_put(m->lobby_message, "Could not join lobby.");
}

// cb must not be null. The name is only sent when one is set.
void np_connect_lobby_server(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb) {
    if (cb->set_display_name && m->settings.player_name[0])
        cb->set_display_name(cb->user_data, m->settings.player_name);
    const bool connected = cb->is_connected && cb->is_connected(cb->user_data);
    const bool lan = cb->lan_lobby_active && cb->lan_lobby_active(cb->user_data);
    // No new connection is made while connected or while a LAN lobby is active, but the list is
    // requested every time.
    if (!connected && !lan && cb->connect)
        cb->connect(cb->user_data);
    if (cb->request_list)
        cb->request_list(cb->user_data);
    m->lobby.page_open = true;
    if (!connected)
        np_put(m->lobby_message, "Connecting to lobby server…");
    // The selection is cleared because the requested list may change what each index refers to.
    m->lobby_selected = -1;
}

void np_host_lobby_action(LauncherModel* m) {
    if (!m)
        return;
    // The steps run in order: disc, then name, then server. A missing name opens the name prompt
    // and returns before the host dialog opens.
    if (!launcher_model_netplay_disc_ok(m)) {
        np_put(m->lobby_message, m->disc_detail[0] ? m->disc_detail : "Mount the supported .cue dump before hosting.");
        return;
    }
    if (!m->settings.player_name[0]) {
        m->name_prompt_open = true;
        return;
    }
    if (const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m)) {
        if (cb->set_display_name)
            cb->set_display_name(cb->user_data, m->settings.player_name);
        const int connected = cb->is_connected ? cb->is_connected(cb->user_data) : 0;
        const int connecting = cb->is_connecting ? cb->is_connecting(cb->user_data) : 0;
        // Unlike the list view, this one also waits out a connection already in progress instead
        // of starting a second one.
        if (!connected && !connecting && cb->connect)
            cb->connect(cb->user_data);
        if (cb->request_list)
            cb->request_list(cb->user_data);
        m->lobby_connect_requested = true;
        if (!connected)
            np_put(m->lobby_message, "Connecting to lobby server…");
    }
    m->lan_only = false;
    np_refresh_host_ip(m);
    // The default title "<name>'s Lobby" is only written when the title is empty, so an edited
    // title is kept.
    if (!m->lobby.title[0])
        snprintf(m->lobby.title, sizeof m->lobby.title, "%s's Lobby", m->settings.player_name);
    // The host password is cleared each time the dialog opens.
    m->host_password[0] = '\0';
    m->host_prompt_open = true;
}

bool np_save_network_settings(LauncherModel* m, const char* path) {
    if (!m || !path)
        return false;
    // The address is chosen by the same rule as np_refresh_host_ip: the preference first, then the
    // current host_ip.
    const char* ip = m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
    std::string text;
    const char* bad_key = nullptr;
    if (!np_format_network_settings(m->lobby_url, ip, m->lobby.host_port, &text, &bad_key)) {
        // bad_key is mapped back to its value, and any name other than the first two means the
        // port.
        const char* value = strcmp(bad_key, "lobby_url") == 0      ? m->lobby_url
                            : strcmp(bad_key, "preferred_ip") == 0 ? ip
                                                                   : m->lobby.host_port;
        snprintf(m->lobby_message, sizeof m->lobby_message, "Network settings not saved: %s holds %s.", bad_key,
                 strpbrk(value, "\r\n") ? "a line break" : "a control character");
        return false;
    }
    // The folders are made first, so the write's own failure reports any folder that could not be
    // created.
    make_parent_folders(path);
    TarnisV4::AtomicWriteFailure failure;
    if (!TarnisV4::atomic_file_write(path, text, &failure)) {
        snprintf(m->lobby_message, sizeof m->lobby_message, "Network settings not saved: %s",
                 failure.reason.c_str());
        return false;
    }
    return true;
}

void np_copyable_readonly_input(const char* label, char* text, size_t size, const LauncherTheme& t) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(t.text_muted));
    // The background is control_bg with its RGB scaled to 65% and its alpha kept. The same colour
    // for hovered and active keeps the field from reacting like an editable one.
    const ImVec4 bg(t.control_bg.r * 0.65f, t.control_bg.g * 0.65f, t.control_bg.b * 0.65f, t.control_bg.a);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    // The ReadOnly flag still lets the text be selected and copied.
    ImGui::InputText(label, text, size, ImGuiInputTextFlags_ReadOnly);
    test_probe::record_last("input", label, true);
    // Four pops match the four colours pushed above.
    ImGui::PopStyleColor(4);
}
