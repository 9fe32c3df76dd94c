// The netplay lobby list (view 3), its footer actions and the dialogs around
// it: player name, lobby server, hosting, joining and joining by address.
// The lobby list keeps the lobby server connection alive while it shows;
// every answer comes from the host's table each frame. The room modal of a
// joined lobby is drawn last, over all of these.
#include "launcher/model_setup.h"
#include "ui/netplay.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Below this content width the footer folds its four buttons into one "Actions" popup menu; at or
// above it they sit in one row, with Join Direct pinned to the right edge.
constexpr float kFooterWideMin = 708;
constexpr float kTextDialogW = 520;
// Height of each lobby row. The row's selectable subtracts the vertical cell padding twice so its
// highlight fits inside this height.
constexpr float kRowH = 48;

// Every user-visible string goes through the launcher's i18n lookup before ImGui draws it.
const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// A callback table without this hook counts as not connected, so the caller always gets a defined
// answer.
bool connected(const SelkaLauncherCNetplayCallbacks* cb) {
    return cb->is_connected && cb->is_connected(cb->user_data);
}

// The same missing-hook rule applies: no hook means no LAN lobby is active. This decides whether a
// stalled "Connecting" line turns into an error.
bool lan_lobby_active(const SelkaLauncherCNetplayCallbacks* cb) {
    return cb->lan_lobby_active && cb->lan_lobby_active(cb->user_data);
}

// Once per process: the saved lobby server and address.
void load_saved_settings_once(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb) {
    // The function-local static is shared by every call, so a later dialog edit is never
    // overwritten by a reload when the list is shown again.
    static bool s_loaded;
    if (s_loaded)
        return;
    // The flag is set before loading, so a load that fails is not retried on later frames.
    s_loaded = true;
    np_load_network_settings(m);
    // The saved URL reaches the netplay layer only when it is non-empty; an empty saved value
    // leaves the layer's own URL in place.
    if (m->lobby_url[0] && cb->set_lobby_url)
        cb->set_lobby_url(cb->user_data, m->lobby_url);
    np_refresh_host_ip(m);
}

// Column 0 holds a selectable spanning the row, with the name and tags drawn over it. The other
// columns hold game, players, latency and a Join button. index is the table position; it is both
// the ImGui ID scope and the selection that np_join_selected acts on.
void lobby_row(LauncherModel* m, const LauncherTheme& t, int index, const SelkaLauncherCLobby& lobby) {
    // Scopes the repeated "##lobby_row" and "Join" IDs so each row's widgets stay distinct.
    ImGui::PushID(index);
    ImGui::TableNextRow(0, kRowH);
    ImGui::TableSetColumnIndex(0);
    const bool selected = m->lobby_selected == index;
    // A click selects the row and clears any old message. A double-click on that frame joins at
    // once.
    if (ui::selectable("##lobby_row", selected, ImVec2(0, kRowH - 2 * ImGui::GetStyle().CellPadding.y))) {
        m->lobby_selected = index;
        m->lobby_message[0] = '\0';
        if (ImGui::IsMouseDoubleClicked(0))
            np_join_selected(m);
    }
    // Moves back to the cell's left padding so the name draws on top of the selectable instead of
    // after it.
    ImGui::SameLine(ImGui::GetStyle().CellPadding.x);
    // Example: kind 1 and locked gives "  [PSX-Link] [locked]"; kind 0 and unlocked gives no
    // suffix.
    const char* tags = lobby.kind == 1 && lobby.locked ? "  [PSX-Link] [locked]"
                       : lobby.kind == 1               ? "  [PSX-Link]"
                       : lobby.locked                  ? "  [locked]"
                                                       : "";
    char name[160];
    // snprintf cuts name plus tags at 159 characters. An empty name falls back to the translated
    // "Unnamed lobby".
    snprintf(name, sizeof name, "%s%s", lobby.name[0] ? lobby.name : tr("Unnamed lobby"), tags);
    ui::text(t.text, name);
    ImGui::TableSetColumnIndex(1);
    ui::text(t.text_muted, lobby.game[0] ? lobby.game : "—");
    ImGui::TableSetColumnIndex(2);
    char players[32];
    // Both counts are printed as received, for example 3 of 4 shows "3 / 4".
    snprintf(players, sizeof players, "%d / %d", lobby.players, lobby.max_players);
    ui::text(t.text, players);
    ImGui::TableSetColumnIndex(3);
    np_latency_text(t, lobby.latency_ms);
    ImGui::TableSetColumnIndex(4);
    // Join is greyed unless the mounted disc passes the netplay check. A press first sets the
    // selection, so np_join_selected acts on this row and not on an earlier selection.
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    if (ui::button(tr("Join"), ImVec2(72, 30), disc_ok)) {
        m->lobby_selected = index;
        np_join_selected(m);
    }
    // A disabled button reports no press: a click on it still says why.
    if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked(0))
        np_put(m->lobby_message, m->disc_detail[0] ? m->disc_detail : "Mount the supported .cue dump before joining.");
    ImGui::PopID();
}

// ---- dialogs ---------------------------------------------------------------------------

void player_name_dialog(LauncherModel* m) {
    // Each dialog returns early when begin_modal does not draw it, and end_modal is then skipped
    // too.
    if (!ui::begin_modal("Player Name", m->name_prompt_open))
        return;
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    // The field edits the draft m->lobby.player_name. settings.player_name changes only on Save,
    // which is what lets Cancel restore it. The returned bool reports Enter.
    const bool enter = ui::input_text("##player_name", m->lobby.player_name, sizeof m->lobby.player_name, true,
                                      kTextDialogW);
    ui::space(8);
    if (ui::button(tr("Cancel"), ImVec2(120, 0))) {
        // Cancel throws the draft away by copying the saved name back over it.
        np_put(m->lobby.player_name, m->settings.player_name);
        m->name_prompt_open = false;
        // With no saved name, cancelling moves to view 0. Otherwise draw_netplay_lobby_list would
        // reopen this prompt on its next frame, because it does so while settings.player_name is
        // empty.
        if (!m->settings.player_name[0])
            launcher_model_set_view(m, 0);
    }
    ImGui::SameLine();
    const bool can_save = m->lobby.player_name[0] != '\0';
    // Enter commits only for a non-empty draft, the same rule as the Save button.
    if (ui::button(tr("Save"), ImVec2(120, 0), can_save) || (enter && can_save)) {
        // The lobby name follows the player's name until the player changes it.
        char old_default[96];
        // Built from the name before it is overwritten. Saved "Ann" gives "Ann's Lobby", so a
        // title equal to that, or empty, becomes "Bob's Lobby" on renaming to Bob. A custom title
        // stays as it is.
        snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
        const bool follows = !m->lobby.title[0] || strcmp(m->lobby.title, old_default) == 0;
        np_put(m->settings.player_name, m->lobby.player_name);
        if (follows)
            snprintf(m->lobby.title, sizeof m->lobby.title, "%s's Lobby", m->settings.player_name);
        // The netplay layer hears the new name only if it has the hook; the model copy is updated
        // either way.
        if (cb && cb->set_display_name)
            cb->set_display_name(cb->user_data, m->settings.player_name);
        m->name_prompt_open = false;
    }
    ui::end_modal(m->name_prompt_open);
}

// Resets the URL field to the netplay layer's current URL so abandoned edits do not linger.
// Without callbacks or the hook, np_put copies the field onto itself and the text stays.
void restore_record_url(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb) {
    np_put(m->lobby_url, cb && cb->lobby_url ? cb->lobby_url(cb->user_data) : m->lobby_url);
}

void network_settings_dialog(LauncherModel* m, const LauncherTheme& t) {
    if (!ui::begin_modal("Network Settings", m->network_prompt_open))
        return;
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    ui::text(t.text, tr("Lobby server URL"));
    // The field edits m->lobby_url directly; Cancel reverts it through restore_record_url.
    const bool enter = ui::input_text("##lobby_server_url", m->lobby_url, sizeof m->lobby_url, true, kTextDialogW);
    ui::space(8);
    if (ui::button(tr("Cancel"), ImVec2(120, 0))) {
        restore_record_url(m, cb);
        m->network_prompt_open = false;
    }
    ImGui::SameLine();
    const bool can_save = m->lobby_url[0] != '\0';
    // Order: hand the URL to the layer, close the dialog, save to file, then reconnect. The
    // reconnect runs whether or not the save succeeded, so the new server is tried even when it
    // could not be stored.
    if (ui::button(tr("Save"), ImVec2(120, 0), can_save) || (enter && can_save)) {
        if (cb && cb->set_lobby_url)
            cb->set_lobby_url(cb->user_data, m->lobby_url);
        m->network_prompt_open = false;
        if (np_save_network_settings(m) && cb)
            np_connect_lobby_server(m, cb);
        else if (cb) {
            // Keep the reason the file was not written in view.
            char reason[sizeof m->lobby_message];
            np_put(reason, m->lobby_message);
            np_connect_lobby_server(m, cb);
            np_put(m->lobby_message, reason);
        }
    }
    ui::end_modal(m->network_prompt_open);
}

// The Max Players row: a fixed count with its reason, or a choice.
void max_players_row(LauncherModel* m, const LauncherTheme& t) {
    // Checked in order. Kind 1 fixes 4 players, a game of 2 or fewer players fixes 2, and no
    // multitap fixes 2. Otherwise fixed stays 0 and the combo is live.
    const char* hint = nullptr;
    int fixed = 0;
    if (m->host_lobby_kind == 1) {
        fixed = 4;
        hint = "(set by lobby type)";
    } else if (m->players <= 2) {
        fixed = 2;
        hint = "(this game is 2-player)";
    } else if (!launcher_model_multitap_enabled(m)) {
        fixed = 2;
        hint = "(one console seats 2)";
    }
    // A fixed count overwrites the stored size on every frame, so switching to kind 1 forces 4
    // even if 3 had been picked.
    if (fixed)
        m->lobby.size = fixed;
    char preview[8];
    snprintf(preview, sizeof preview, "%d", m->lobby.size);
    ImGui::SetNextItemWidth(120);
    if (fixed)
        ImGui::BeginDisabled();
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        // The choices run from 2 up to the game's player count, capped at 8. A 4-player game
        // offers 2, 3 and 4.
        for (int n = 2; n <= m->players && n <= 8; n++) {
            char label[8];
            snprintf(label, sizeof label, "%d", n);
            if (ImGui::Selectable(label, m->lobby.size == n))
                m->lobby.size = n;
        }
        ImGui::EndCombo();
    }
    // Tells the test probe whether the combo just drawn is enabled.
    test_probe::record_last("input", "##host_max_players", !fixed);
    // The disabled scope closes before the hint is drawn, so the hint is not greyed out.
    if (fixed) {
        ImGui::EndDisabled();
        ImGui::SameLine();
        ui::text(t.text_muted, tr(hint));
    }
}

// Why "Create Lobby" is disabled, or null when it is not.
const char* create_blocked_reason(const LauncherModel* m) {
    // Disc problems are reported before address problems. "Unavailable" is a sentinel that
    // host_lobby_dialog uses to suppress the tooltip.
    if (!launcher_model_netplay_disc_ok(m))
        return m->has_rom ? "Disc TOC not valid for netplay." : "Mount the supported .cue dump for netplay.";
    // An empty, "Unavailable" or "Detecting..." host_ip leaves no usable address to advertise.
    if (!m->host_ip[0] || strcmp(m->host_ip, "Unavailable") == 0 || strcmp(m->host_ip, "Detecting...") == 0)
        return "Unavailable";
    return nullptr;
}

// Checks the LAN port, fills a host request and, on success, records the LAN state and closes the
// Host dialog. On any failure it returns with a message and leaves the dialog open.
void create_lobby(LauncherModel* m) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (m->lan_only) {
        // atoi yields 0 for text that is not a number.
        const int port = atoi(m->lobby.host_port);
        if (!launcher_udp_port_available(port)) {
            // Searches up to 32 ports from the requested one. The result only chooses between the
            // two messages; the port field is not changed.
            const int free_port = launcher_udp_find_free_port(port, 32);
            if (free_port > 0)
                snprintf(m->lobby_message, sizeof m->lobby_message,
                         "Port %s is already in use. Choose a different port for this LAN lobby.",
                         m->lobby.host_port);
            else
                snprintf(m->lobby_message, sizeof m->lobby_message, "No free UDP port near %s. Try again.",
                         m->lobby.host_port);
            return;
        }
    }
    // Zeroed so unset fields reach the layer as 0 or null. The string fields point at model
    // buffers rather than copies.
    SelkaLauncherCHostLobby lobby;
    memset(&lobby, 0, sizeof lobby);
    lobby.name = m->lobby.title;
    lobby.password = m->host_password;
    lobby.kind = m->host_lobby_kind;
    lobby.max_players = m->lobby.size;
    lobby.lan_only = m->lan_only;
    lobby.address = m->host_ip;
    lobby.port = m->lobby.host_port;
    // A missing hook and any nonzero return from host_lobby both give the same generic failure.
    if (!cb || !cb->host_lobby || cb->host_lobby(cb->user_data, &lobby) != 0) {
        snprintf(m->lobby_message, sizeof m->lobby_message, "%s", "Could not create lobby.");
        return;
    }
    // lan_lobby makes the room modal show the endpoint. host_ip "A" with port "7777" gives
    // "A:7777", which connection_block splits at the last colon.
    m->lan_lobby = m->lan_only;
    if (m->lan_only)
        snprintf(m->lan_endpoint, sizeof m->lan_endpoint, "%s:%s", m->host_ip, m->lobby.host_port);
    else
        m->lan_endpoint[0] = '\0';
    // Seeds seat_count in the room modal until the layer reports max slots itself.
    m->np_max_slots = m->lobby.size;
    m->lobby_message[0] = '\0';
    m->host_prompt_open = false;
}

void host_lobby_dialog(LauncherModel* m, const LauncherTheme& t) {
    if (!ui::begin_modal("Host Lobby", m->host_prompt_open))
        return;
    ui::text(t.text, tr("Lobby name"));
    ui::input_text("##host_lobby_name", m->lobby.title, sizeof m->lobby.title, false, 360);
    ui::text(t.text, tr("Lobby Type"));
    // Index 0 is standard and 1 is PSX-Link. The preview uses kinds[1] only when host_lobby_kind
    // is exactly 1; any other value shows the standard label.
    const char* kinds[2] = {"Standard — 1 console, 2 players", "PSX-Link — 2 consoles, 4 players"};
    ImGui::SetNextItemWidth(360);
    if (ImGui::BeginCombo("##host_lobby_kind", tr(kinds[m->host_lobby_kind == 1]))) {
        for (int k = 0; k < 2; k++)
            if (ImGui::Selectable(tr(kinds[k]), m->host_lobby_kind == k))
                m->host_lobby_kind = k;
        ImGui::EndCombo();
    }
    test_probe::record_last("input", "##host_lobby_kind", true);
    if (m->host_lobby_kind == 1)
        ui::text(t.text_muted, tr("P1/P2 on console A, P3/P4 on console B"));
    ui::text(t.text, tr("Max Players"));
    max_players_row(m, t);
    // checkbox reports a click, and the flag is flipped here.
    if (ui::checkbox(tr("LAN/Direct IP Only"), m->lan_only))
        m->lan_only = !m->lan_only;
    if (m->lan_only) {
        ui::text(t.text, tr("Advertised IP Address"));
        ImGui::SetNextItemWidth(360);
        // Lists the detected local addresses. A pick is stored both as host_ip, which is
        // advertised now, and as preferred_ip.
        if (ImGui::BeginCombo("##host_ip", m->host_ip)) {
            for (int i = 0; i < m->local_address_count; i++) {
                char label[140];
                snprintf(label, sizeof label, "%s (%s)", m->local_addresses[i].address, m->local_addresses[i].label);
                if (ImGui::Selectable(label, strcmp(m->host_ip, m->local_addresses[i].address) == 0)) {
                    np_put(m->host_ip, m->local_addresses[i].address);
                    np_put(m->preferred_ip, m->local_addresses[i].address);
                }
            }
            ImGui::EndCombo();
        }
        test_probe::record_last("input", "##host_ip", true);
        ui::text(t.text, tr("Port"));
        ui::input_text("##host_port", m->lobby.host_port, sizeof m->lobby.host_port, false, 120);
    }
    ui::text(t.text, tr("Password (optional)"));
    ImGui::SetNextItemWidth(360);
    // This is a raw ImGui input, so the probe entry is recorded by hand on the next line.
    ImGui::InputText("##host_password", m->host_password, sizeof m->host_password, ImGuiInputTextFlags_Password);
    test_probe::record_last("input", "##host_password", true);
    if (m->lobby_message[0])
        ui::text(t.caution, m->lobby_message, true);
    ui::space(8);
    if (ui::button(tr("Cancel"), ImVec2(120, 0)))
        m->host_prompt_open = false;
    ImGui::SameLine();
    // blocked is non-null exactly when Create Lobby is disabled, so create_lobby runs only from an
    // enabled press.
    const char* blocked = create_blocked_reason(m);
    if (ui::button(tr("Create Lobby"), ImVec2(160, 0), !blocked))
        create_lobby(m);
    // The "Unavailable" sentinel gets no tooltip. Other reasons explain the greyed button on
    // hover.
    if (blocked && strcmp(blocked, "Unavailable") != 0)
        ui::tooltip_on_hover(tr(blocked));
    ui::end_modal(m->host_prompt_open);
}

// The selected lobby is fetched again from the layer by index when Join is pressed; nothing from
// the list frame is kept.
void join_lobby_dialog(LauncherModel* m, const LauncherTheme& t) {
    if (!ui::begin_modal("Join Lobby", m->join_prompt_open))
        return;
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    ui::text(t.text, tr("Password"));
    ImGui::SetNextItemWidth(360);
    ImGui::InputText("##join_password", m->lobby_password, sizeof m->lobby_password, ImGuiInputTextFlags_Password);
    test_probe::record_last("input", "##join_password", true);
    if (m->lobby_message[0])
        ui::text(t.caution, m->lobby_message, true);
    ui::space(8);
    if (ui::button(tr("Cancel"), ImVec2(120, 0)))
        m->join_prompt_open = false;
    ImGui::SameLine();
    if (ui::button(tr("Join"), ImVec2(120, 0))) {
        SelkaLauncherCLobby lobby;
        memset(&lobby, 0, sizeof lobby);
        // A failed fetch, for example an index no longer in the list, or a missing hook gives one
        // generic message.
        if (!cb || !cb->list_get || !cb->join || !cb->list_get(cb->user_data, m->lobby_selected, &lobby)) {
            np_put(m->lobby_message, "Could not join lobby.");
        } else {
            // Forces the address to end inside its buffer before it is used.
            lobby.address[sizeof lobby.address - 1] = '\0';
            // 0 closes the dialog, -3 and -2 get their own messages, and -100 leaves lobby_message
            // as np_join_lobby set it. Any other code is generic.
            const int r = np_join_lobby(m, cb, lobby, m->lobby_password);
            if (r == 0) {
                m->join_prompt_open = false;
                m->lobby_message[0] = '\0';
            } else if (r == -3) {
                np_put(m->lobby_message, "No LAN/Direct IP lobby at that address.");
            } else if (r == -2) {
                np_put(m->lobby_message, "Incorrect password.");
            } else if (r != -100) {
                np_put(m->lobby_message, "Could not join lobby.");
            }
        }
    }
    ui::end_modal(m->join_prompt_open);
}

void join_direct_dialog(LauncherModel* m, const LauncherTheme& t) {
    if (!ui::begin_modal("Join Direct", m->join_direct_open))
        return;
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    ui::text_wrapped_at(t.text_muted,
                        tr("Join a lobby hosted with \"LAN/Direct IP Only\" by its address and port. Online "
                           "(Wyrrin) lobbies: join from the server list instead."),
                        kTextDialogW);
    ui::text(t.text, tr("Host IP"));
    ui::input_text("##direct_ip", m->lobby.address, sizeof m->lobby.address, false, 360);
    ui::text(t.text, tr("Port"));
    ui::input_text("##direct_port", m->lobby.join_port, sizeof m->lobby.join_port, false, 120);
    ui::text(t.text, tr("Password (optional)"));
    ImGui::SetNextItemWidth(360);
    ImGui::InputText("##direct_password", m->lobby_password, sizeof m->lobby_password, ImGuiInputTextFlags_Password);
    test_probe::record_last("input", "##direct_password", true);
    if (m->lobby_message[0])
        ui::text(t.caution, m->lobby_message, true);
    ui::space(8);
    if (ui::button(tr("Cancel"), ImVec2(120, 0)))
        m->join_direct_open = false;
    ImGui::SameLine();
    if (ui::button(tr("Join Direct"), ImVec2(140, 0))) {
        SelkaLauncherCLobby lobby;
        memset(&lobby, 0, sizeof lobby);
        // The record is built locally rather than taken from the list. Host "A" on port "7777"
        // becomes the address "lan:A:7777".
        snprintf(lobby.address, sizeof lobby.address, "lan:%s:%s", m->lobby.address, m->lobby.join_port);
        // Without callbacks or a join hook, r is -1 and falls through to the generic message.
        const int r = cb && cb->join ? np_join_lobby(m, cb, lobby, m->lobby_password) : -1;
        // Same codes as the list join, with wording for a typed address.
        if (r == 0) {
            m->join_direct_open = false;
            m->lobby_message[0] = '\0';
        } else if (r == -3) {
            np_put(m->lobby_message, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                  "forwarded, and the firewall allows the game port.");
        } else if (r == -2) {
            np_put(m->lobby_message, "Incorrect password.");
        } else if (r != -100) {
            np_put(m->lobby_message, "Could not join (lobby full, already started, or game/version mismatch).");
        }
    }
    ui::end_modal(m->join_direct_open);
}

// The footer's four actions, as buttons or as the narrow footer's menu.
enum FooterAction { kNone, kHost, kNetwork, kRefresh, kJoinDirect };

// Runs at most one action per frame, after every footer widget has been drawn.
void run_footer_action(LauncherModel* m, FooterAction action) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    switch (action) {
    case kHost:
        np_host_lobby_action(m);
        break;
    case kNetwork:
        // The URL field is reset before the dialog opens, so it starts from the layer's current
        // URL.
        restore_record_url(m, cb);
        m->network_prompt_open = true;
        break;
    case kRefresh:
        if (cb)
            np_connect_lobby_server(m, cb);
        break;
    case kJoinDirect:
        m->join_direct_open = true;
        break;
    case kNone:
        break;
    }
}

} // namespace

// Each frame: load settings once, ask for a name, connect, pump the layer, take in errors, launch
// if pending, settle the "Connecting" line, then draw the table.
void draw_netplay_lobby_list(LauncherModel* m, const LauncherTheme& t) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (!cb)
        return;
    load_saved_settings_once(m, cb);
    // The prompt opens while no name is saved, unless the name or host dialog is already open. Its
    // draft starts from the empty saved name.
    if (!m->settings.player_name[0] && !m->name_prompt_open && !m->host_prompt_open) {
        np_put(m->lobby.player_name, m->settings.player_name);
        m->name_prompt_open = true;
    }
    if (!m->lobby.page_open)
        np_connect_lobby_server(m, cb);
    // Pumping first means the error, launch flag and list read below reflect this frame's traffic.
    if (cb->pump)
        cb->pump(cb->user_data);
    np_ingest_last_error(m, cb);
    if (cb->launch_pending && cb->launch_pending(cb->user_data))
        np_try_launch(m);
    // Only a message whose first 10 characters are "Connecting" is managed here. It is cleared
    // once connected, and replaced with a failure when there is neither an active LAN lobby nor a
    // connection attempt.
    if (strncmp(m->lobby_message, "Connecting", 10) == 0) {
        // A connection still being made keeps its "Connecting" line.
        const bool connecting = cb->is_connecting && cb->is_connecting(cb->user_data);
        if (connected(cb))
            m->lobby_message[0] = '\0';
        else if (!lan_lobby_active(cb) && !connecting)
            np_put(m->lobby_message, "Could not reach lobby server.");
    }

    ImGui::BeginChild("netplay_lobbies", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    test_probe::record("child", "netplay_lobbies", ImGui::GetWindowPos(),
                       ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                              ImGui::GetWindowPos().y + ImGui::GetWindowSize().y),
                       true);
    ui::title(t.link, tr("LOBBIES"));
    if (m->lobby_message[0])
        ui::text(t.caution, m->lobby_message, true);
    // Without list_count there are no rows and the empty notice shows.
    const int count = cb->list_count ? cb->list_count(cb->user_data) : 0;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
    if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(tr("Game"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 90);
        ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 90);
        ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 84);
        ImGui::TableHeadersRow();
        int shown = 0;
        // A row whose fetch fails is skipped but keeps its index, so row i always passes i and the
        // selection stays a table index.
        for (int i = 0; i < count; i++) {
            SelkaLauncherCLobby lobby;
            memset(&lobby, 0, sizeof lobby);
            if (!cb->list_get || !cb->list_get(cb->user_data, i, &lobby))
                continue;
            // Forces both strings to end inside their buffers before lobby_row formats them.
            lobby.name[sizeof lobby.name - 1] = '\0';
            lobby.game[sizeof lobby.game - 1] = '\0';
            lobby_row(m, t, i, lobby);
            shown++;
        }
        // Based on rows drawn, not on count, so a list whose fetches all fail still shows the
        // notice.
        if (shown == 0) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ui::text(t.text_muted, tr("No lobbies yet - host one."));
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

void draw_netplay_footer(LauncherModel* m, const LauncherTheme&) {
    if (!np_callbacks(m))
        return;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float row_y = start.y + 1.5f + 22.25f;
    FooterAction action = kNone;
    if (width >= kFooterWideMin) {
        ImGui::SetCursorScreenPos(ImVec2(start.x, row_y));
        if (ui::button(tr("Host Lobby"), ImVec2(190, 46)))
            action = kHost;
        ImGui::SameLine(0, 10);
        if (ui::button(tr("Network Settings"), ImVec2(170, 46)))
            action = kNetwork;
        ImGui::SameLine(0, 10);
        if (ui::button(tr("Refresh"), ImVec2(120, 46)))
            action = kRefresh;
        ui::tooltip_on_hover(tr("Reload server lobbies and rescan LAN/Direct IP"));
        // Right-aligned: the left edge is 190 in from the far side, equal to the button's own
        // width.
        ImGui::SetCursorScreenPos(ImVec2(start.x + width - 190, row_y));
        if (ui::button(tr("Join Direct"), ImVec2(190, 46)))
            action = kJoinDirect;
    } else {
        ImGui::SetCursorScreenPos(ImVec2(start.x, row_y));
        if (ui::button(tr("Actions##np_footer"), ImVec2(160, 46)))
            ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            // A fixed-size child inside the popup holds the four entries.
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168));
            const struct {
                const char* label;
                FooterAction action;
            } entries[] = {{"Host Lobby", kHost},
                           {"Network Settings", kNetwork},
                           {"Refresh", kRefresh},
                           {"Join Direct", kJoinDirect}};
            for (const auto& e : entries)
                if (ui::selectable(tr(e.label), false)) {
                    action = e.action;
                    ImGui::CloseCurrentPopup();
                }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
    }
    // action stays kNone unless a button or menu entry was chosen this frame.
    run_footer_action(m, action);
}

// Dialogs drawn later appear above earlier ones, so the room modal, drawn last, covers the rest.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme& t) {
    if (!np_callbacks(m))
        return;
    player_name_dialog(m);
    network_settings_dialog(m, t);
    host_lobby_dialog(m, t);
    join_lobby_dialog(m, t);
    join_direct_dialog(m, t);
    draw_netplay_room_modal(m, t);
}

// A negative latency is unknown and shows a dash. Zero and above print as "N ms", for example "42
// ms".
void np_latency_text(const LauncherTheme& t, int latency_ms) {
    if (latency_ms < 0) {
        ui::text(t.text_muted, "—");
        return;
    }
    char latency[24];
    snprintf(latency, sizeof latency, "%d ms", latency_ms);
    ui::text(t.text, latency);
}
