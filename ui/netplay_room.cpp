// The netplay room: the modal a lobby member sits in until the match
// starts. It shows how to reach the lobby, who sits where, which mods the
// match runs and whether the BIOS images agree, and gives the host the
// match settings and Play. All lobby state is the host's netplay layer's;
// the modal asks the table every frame and keeps only the match settings
// it edits, in the model.
#include "mods/launcher_mods.h"
#include "ui/netplay.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace {

constexpr float kModalW = 640;
constexpr float kButtonH = 36;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Calls an optional int hook. A missing hook returns neutral, which is 0 unless given.
int call_int(int (*fn)(void*), const SelkaLauncherCNetplayCallbacks* cb, int neutral = 0) {
    return fn ? fn(cb->user_data) : neutral;
}

// Inclusive range; lo must not exceed hi.
int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// max_slots above 1 wins and is cached in np_max_slots. Otherwise the cached value is used, then
// the game's player count. The result always lies in 2..8; with slots 0, nothing cached and
// players 1 or 0, it is 2.
int seat_count(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb) {
    const int slots = call_int(cb->max_slots, cb);
    int n;
    if (slots > 1) {
        n = slots;
        m->np_max_slots = slots;
    } else if (m->np_max_slots >= 1) {
        n = m->np_max_slots;
    } else {
        n = m->players < 1 ? 2 : clamp(m->players, 2, 8);
    }
    return clamp(n, 2, 8);
}

void collect_seats(const SelkaLauncherCNetplayCallbacks* cb, NpSeats* seats) {
    memset(seats, 0, sizeof *seats);
    seats->host = call_int(cb->is_host, cb) != 0;
    const int count = call_int(cb->member_count, cb);
    for (int i = 0; i < count && cb->member_get; i++) {
        SelkaLauncherCNetplayMember rec;
        memset(&rec, 0, sizeof rec);
        if (!cb->member_get(cb->user_data, i, &rec) || rec.seat < 0 || rec.seat > 7)
            continue;
        rec.name[sizeof rec.name - 1] = '\0';
        seats->member[rec.seat] = rec;
        seats->occupied[rec.seat] = rec.name[0] != '\0';
    }
}

// Copyable field over a text the modal owns only for this frame.
void copyable(const char* id, const char* text, size_t size, float width, const LauncherTheme& t) {
    // Copies into a local 256-byte buffer so the read-only input has writable storage. The size
    // passed is capped at 256 so the widget stays inside it.
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", text);
    ImGui::SetNextItemWidth(width);
    np_copyable_readonly_input(id, buffer, size < sizeof buffer ? size : sizeof buffer, t);
}

void connection_block(LauncherModel* m, const LauncherTheme& t, const SelkaLauncherCNetplayCallbacks* cb) {
    if (m->lan_lobby) {
        // The port defaults to "7777" when lan_endpoint has no colon. The split is at the last
        // colon, so "A:7777" gives address "A" and port "7777".
        std::string address = m->lan_endpoint, port = "7777";
        const size_t colon = address.rfind(':');
        if (colon != std::string::npos) {
            port = address.substr(colon + 1);
            address.resize(colon);
        }
        // The flag is set before the query, so the lookup is not repeated while the flag stays
        // set, even after a failure. A failure or empty result shows "Unavailable".
        if (!m->public_ip_fetched) {
            m->public_ip_fetched = true;
            if (!cb->public_address || !cb->public_address(cb->user_data, m->public_ip, sizeof m->public_ip) ||
                !m->public_ip[0])
                np_put(m->public_ip, "Unavailable");
            // Forces public_ip to end inside its buffer whatever the hook wrote.
            m->public_ip[sizeof m->public_ip - 1] = '\0';
        }
        if (ImGui::BeginTable("##lobby_lan_conn", 2)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 360);
            ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ui::text(t.text_muted, tr("LAN IP Address"));
            ImGui::TableSetColumnIndex(1);
            ui::text(t.text_muted, tr("Port"));
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            copyable("##lobby_ip", address.c_str(), 64, -1, t);
            ImGui::TableSetColumnIndex(1);
            copyable("##lobby_port", port.c_str(), 16, -1, t);
            ImGui::EndTable();
        }
        ui::text(t.text_muted, tr("Public IP Address"));
        if (ImGui::BeginTable("##lobby_public_ip", 2)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 440);
            ImGui::TableSetupColumn("help", ImGuiTableColumnFlags_WidthFixed, 36);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            copyable("##lobby_public_ip", m->public_ip, 64, -1, t);
            ImGui::TableSetColumnIndex(1);
            // The "?" button only carries the hover tooltip; its press is ignored.
            ui::button("?##public_ip_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
                const char* help = tr(
                    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, "
                    "forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. "
                    "Remote friends Join Direct with your Public IP and that Port.\n3. Players on your local network "
                    "can keep using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or "
                    "NAT). Leave the lobby open while they connect.");
                ImGui::TextUnformatted(help);
                test_probe::record_last("tooltip", help, true);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
            ImGui::EndTable();
        }
    } else {
        ui::text(t.text_muted, tr("Lobby Server"));
        const char* label = cb->server_label ? cb->server_label(cb->user_data) : nullptr;
        // Preference order: the layer's server label, then the lobby URL, then the literal "lobby
        // server".
        const char* shown = label && label[0] ? label : m->lobby_url[0] ? m->lobby_url : "lobby server";
        copyable("##lobby_server", shown, 256, 480, t);
    }
    ui::space(6);
    ImGui::Separator();
    ui::space(6);
}

// Counts the enabled mod features and keeps the first name. Three enabled with the first named "X"
// show "Mods: X +2 more".
void mods_line(LauncherModel* m, const LauncherTheme& t) {
    const SelkaLauncherCModCallbacks* mods = m->mod_provider;
    if (!mods)
        return;
    int enabled = 0;
    char first[128] = "";
    const int count = mods->feature_count ? mods->feature_count(mods->user_data) : 0;
    for (int i = 0; i < count && mods->feature_get; i++) {
        SelkaLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        if (!mods->feature_get(mods->user_data, i, &f) || !f.enabled)
            continue;
        if (enabled++ == 0)
            np_put(first, f.name);
    }
    char line[200];
    if (enabled == 0) {
        ui::text(t.text_muted, tr("Mods: vanilla match."));
    } else {
        if (enabled == 1)
            snprintf(line, sizeof line, "Mods: %s", first);
        else
            snprintf(line, sizeof line, "Mods: %s +%d more", first, enabled - 1);
        ui::text(t.link, line);
    }
    ui::space(4);
}

void bios_line(const LauncherTheme& t, const NpSeats& s, int n) {
    // Folds over occupied seats below n. host_openbios comes from the host's known BIOS flag, or
    // is true when the host's BIOS is unknown. all_scph turns false for any seat that is unknown
    // or lacks SCPH.
    bool any = false, host_seated = false, host_openbios = false, all_scph = true;
    for (int seat = 0; seat < n; seat++) {
        if (!s.occupied[seat])
            continue;
        const SelkaLauncherCNetplayMember& r = s.member[seat];
        any = true;
        host_seated = host_seated || r.is_host;
        if (r.bios_known) {
            if (r.is_host)
                host_openbios = r.uses_openbios != 0;
            all_scph = all_scph && r.has_scph;
        } else {
            host_openbios = host_openbios || r.is_host;
            all_scph = false;
        }
    }
    // No line is shown when nobody is seated or no seated member is the host.
    if (!any || !host_seated)
        return;
    const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    std::string text;
    const LauncherColor* color = &t.good;
    // Precedence: host OpenBIOS first, then unanimous SCPH, then the caution fallback.
    if (host_openbios) {
        text = std::string("Host has selected OpenBIOS for this session.") + note;
    } else if (all_scph) {
        text = std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + note;
    } else {
        text = std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + note;
        color = &t.caution;
    }
    ui::text(*color, text.c_str(), true);
}

// Copies the layer's current values into the model before the settings popup opens. Delay is
// clamped to 2..20 and prediction to 2..16, so a missing hook's 0 shows as 2. LAN lobbies always
// show force turn off.
void load_match_settings(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb) {
    m->np_input_delay = clamp(call_int(cb->input_delay, cb), 2, 20);
    m->np_input_prediction = clamp(call_int(cb->input_prediction, cb), 2, 16);
    m->np_rollback = call_int(cb->rollback_enabled, cb) != 0;
    m->np_force_turn = m->lan_lobby ? false : call_int(cb->force_turn, cb) != 0;
}

// Order: rollback, then delay from the worst peer RTT, then prediction, which is derived from the
// delay, then the mods-ready flag, then begin_match.
void play(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb) {
    void* u = cb->user_data;
    if (cb->set_rollback)
        cb->set_rollback(u, m->np_rollback);
    int rtt = 0;
    // rtt is the largest latency among the other members, with self excluded. It stays 0 when
    // there are none.
    for (int i = 0, count = call_int(cb->member_count, cb); i < count && cb->member_get; i++) {
        SelkaLauncherCNetplayMember rec;
        memset(&rec, 0, sizeof rec);
        if (cb->member_get(u, i, &rec) && !rec.is_self)
            rtt = std::max(rtt, rec.latency_ms);
    }
    if (!m->np_manual_delay && cb->set_input_delay) {
        // The layer's live force_turn is preferred over the model's copy.
        const bool turn = cb->force_turn ? cb->force_turn(u) != 0 : m->np_force_turn;
        m->np_input_delay = np_auto_input_delay(rtt, m->np_rollback, turn);
        cb->set_input_delay(u, m->np_input_delay);
    }
    if (m->np_rollback && !m->np_manual_prediction && cb->set_input_prediction) {
        m->np_input_prediction = np_auto_prediction(m->np_input_delay);
        cb->set_input_prediction(u, m->np_input_prediction);
    }
    if (cb->set_mods_ready)
        cb->set_mods_ready(u, call_int(cb->missing_mod_count, cb) == 0 ? 1 : 0);
    if (!cb->begin_match || cb->begin_match(u, &m->settings) != 0) {
        np_put(m->lobby_message, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->lobby_message[0] = '\0';
    // If the layer already has a launch pending, it launches at once; otherwise "Starting match…"
    // stays until it does.
    if (call_int(cb->launch_pending, cb))
        np_try_launch(m);
    else
        np_put(m->lobby_message, "Starting match…");
}

// "▶ Play" in the theme's good colour, brighter on hover, darker pressed.
bool play_button(const LauncherTheme& t, bool enabled) {
    // Multiplies RGB, caps each channel at 1 and keeps alpha; 0.9 times 1.15 gives 1.0.
    const ImVec4 base = to_imvec4(t.good);
    auto scaled = [&](float k) {
        return ImVec4(std::min(base.x * k, 1.0f), std::min(base.y * k, 1.0f), std::min(base.z * k, 1.0f), base.w);
    };
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, scaled(1.15f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, scaled(0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool pressed = ui::button(tr("▶ Play"), ImVec2(150, kButtonH), enabled);
    ImGui::PopStyleColor(4);
    return pressed;
}

// Buttons sit at fixed offsets from origin: Leave at 0, Settings at 140 (host only), Mods at 140
// or 260, and Play at the right edge.
void button_row(LauncherModel* m, const LauncherTheme& t, const SelkaLauncherCNetplayCallbacks* cb,
                const NpSeats& seats, int seated, const char* waiting) {
    ui::space(8);
    const ImVec2 origin = ImGui::GetCursorPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ui::button(tr("Leave Lobby"), ImVec2(130, kButtonH));
    ImGui::PopStyleColor(4);
    if (seats.host) {
        ImGui::SetCursorPos(ImVec2(origin.x + 140, origin.y));
        if (ui::button(tr("Settings"), ImVec2(110, kButtonH))) {
            load_match_settings(m, cb);
            m->np_settings_open = true;
        }
    }
    if (m->mod_provider) {
        ImGui::SetCursorPos(ImVec2(origin.x + 140 + (seats.host ? 120 : 0), origin.y));
        if (ui::button(tr(seats.host ? "Mods" : "View Mods"), ImVec2(110, kButtonH)))
            m->np_mods_open = true;
        ui::tooltip_on_hover(tr(seats.host ? "Pick the mods everyone in this lobby will run"
                                           : "See the mods the host has enabled for this lobby"));
    }
    if (seats.host) {
        ImGui::SetCursorPos(ImVec2(origin.x + avail - 150, origin.y));
        // Play needs at least two seated players and nobody waiting on mods.
        const bool enabled = !waiting[0] && seated >= 2;
        if (play_button(t, enabled))
            play(m, cb);
        // The seat shortage is reported before the mods wait.
        if (seated < 2)
            ui::tooltip_on_hover(tr("Waiting for another player to join"));
        else if (waiting[0])
            ui::tooltip_on_hover(tr("Waiting for every player to install this lobby's mods"));
    }
    // Moves below the row, and the Dummy gives the row its height so later items start beneath it.
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + kButtonH));
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0));
    // Handled after layout so the row is fully drawn. Clears the room's local state, tells the
    // layer, then closes the popup.
    if (leave) {
        m->lan_lobby = false;
        m->np_settings_open = m->np_mods_open = false;
        m->np_max_slots = 0;
        if (cb->leave)
            cb->leave(cb->user_data);
        ImGui::CloseCurrentPopup();
    }
}

void waiting_notes(LauncherModel* m, const LauncherTheme& t, const SelkaLauncherCNetplayCallbacks* cb,
                   const char* waiting) {
    if (!m->mod_provider || !cb->lobby_mod_count)
        return;
    ui::space(6);
    // A lobby mod count below 1 means a vanilla match.
    if (cb->lobby_mod_count(cb->user_data) < 1) {
        ui::text(t.text_muted, tr("No mods required — vanilla match."));
    } else if (waiting[0]) {
        char line[512];
        snprintf(line, sizeof line,
                 "Waiting on: %s — this lobby's mods are not confirmed installed there yet. They can open 'View "
                 "Mods' to download them from the host. The match cannot start until then.",
                 waiting);
        ui::text(t.caution, line, true);
    } else {
        ui::text(t.good, tr("All players have this lobby's mods installed and are ready."), true);
    }
    ui::text(t.text_muted, tr("Mods are code that runs on your machine. Only download them from a host you trust."),
             true);
}

void swaps(const LauncherTheme& t, const SelkaLauncherCNetplayCallbacks* cb) {
    void* u = cb->user_data;
    char name[64] = "";
    int seat = -1;
    // Opens the confirmation only if it is not already open. Swap answers 1 and Keep answers 0.
    if (cb->swap_request && cb->swap_request(u, name, sizeof name, &seat) && !ImGui::IsPopupOpen("Swap seats?"))
        ImGui::OpenPopup("Swap seats?");
    name[sizeof name - 1] = '\0';
    if (ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        char line[128];
        snprintf(line, sizeof line, "%s wants to swap seats with you.", name[0] ? name : "Another player");
        ui::text(t.text, line);
        if (seat >= 0) {
            // Seats are zero-based, so seat 2 shows "P3".
            snprintf(line, sizeof line, "They are in P%d; you would move there.", seat + 1);
            ui::text(t.text_muted, line);
        }
        if (ui::button(tr("Swap"), ImVec2(120, 0))) {
            if (cb->answer_swap)
                cb->answer_swap(u, 1);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui::button(tr("Keep my seat"), ImVec2(140, 0))) {
            if (cb->answer_swap)
                cb->answer_swap(u, 0);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // -1 shows the refusal with an OK button that clears it, 2 is cleared without a message, and 1
    // shows the waiting line.
    const int state = call_int(cb->swap_state, cb);
    if (state == -1) {
        ui::text(t.caution, tr("That player kept their seat."));
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && cb->clear_swap_state)
            cb->clear_swap_state(u);
        test_probe::record_last("button", "OK##swapres", true);
    } else if (state == 2) {
        if (cb->clear_swap_state)
            cb->clear_swap_state(u);
    } else if (state == 1) {
        ui::text(t.text_muted, tr("Waiting for the other player to accept the seat swap…"));
    }
}

} // namespace

// Without rollback: 4 when rtt is 0 or below; otherwise ceil(rtt/33) capped at 17, plus 3, giving
// 4..20. rtt 100 gives 132/33 = 4, so 7.
int np_auto_input_delay(int rtt, bool rollback, bool force_turn) {
    if (!rollback) {
        if (rtt <= 0)
            return 4;
        return std::min((rtt + 32) / 33, 17) + 3;
    }
    // With rollback and force_turn, rtt is raised to at least 80 and then 40 is added. rtt 30
    // becomes 120, which gives 7; without force_turn, 30 gives 3. Force turn floors the result at
    // 6.
    const int r = force_turn ? std::max(rtt, 80) + 40 : rtt;
    int d = r < 50 ? 3 : r < 80 ? 4 : r < 120 ? 6 : r < 160 ? 7 : r < 200 ? 8 : r < 260 ? 9 : 10;
    if (force_turn)
        d = std::max(d, 6);
    return d;
}

int np_auto_prediction(int input_delay) {
    // The delay is floored at 2, then 4 is added and the result capped at 16. Delay 7 gives 11;
    // delay 14 gives 16.
    return std::min(std::max(input_delay, 2) + 4, 16);
}

// Each frame: pump, take in errors, launch if pending, then decide whether the LOBBY popup exists
// and draw it.
void draw_netplay_room_modal(LauncherModel* m, const LauncherTheme& t) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (!cb)
        return;
    if (cb->pump)
        cb->pump(cb->user_data);
    np_ingest_last_error(m, cb);
    if (call_int(cb->launch_pending, cb))
        np_try_launch(m);
    // Asks the layer whether this client is in a lobby; without the hook, lan_lobby decides.
    const bool in_lobby = cb->in_lobby ? cb->in_lobby(cb->user_data) != 0 : m->lan_lobby;
    if (!in_lobby) {
        // Leaving resets the local room state and passes false for the LOBBY modal.
        m->lan_lobby = false;
        m->np_settings_open = m->np_mods_open = false;
        ui::begin_modal("LOBBY", false);
        return;
    }
    // Opened only when not already open, so OpenPopup is not repeated every frame.
    if (!ImGui::IsPopupOpen("LOBBY"))
        ImGui::OpenPopup("LOBBY");
    // Centred on every frame at a fixed width, with the height set automatically.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(kModalW, 0));
    if (!ImGui::BeginPopupModal("LOBBY", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    test_probe::record("title", "LOBBY", ImGui::GetWindowPos(), ImGui::GetWindowPos(), true);
    connection_block(m, t, cb);
    mods_line(m, t);
    if (m->lobby_message[0]) {
        ui::text(t.caution, m->lobby_message, true);
        ui::space(4);
    }

    const int n = seat_count(m, cb);
    NpSeats seats;
    collect_seats(cb, &seats);
    int seated = 0;
    // Seated non-host members without mods ready, joined with commas. Appending stops once 159
    // characters are reached, and the result is cut to 159.
    std::string waiting;
    for (int seat = 0; seat < n; seat++) {
        if (!seats.occupied[seat])
            continue;
        seated++;
        const SelkaLauncherCNetplayMember& r = seats.member[seat];
        if (!r.is_host && !r.mods_ready && waiting.size() < 159)
            waiting += (waiting.empty() ? "" : ", ") + std::string(r.name);
    }
    if (waiting.size() > 159)
        waiting.resize(159);
    // The PSX-Link layout needs at least 4 seats and the layer reporting link mode 1 or a link
    // lobby.
    const bool link = n >= 4 && (call_int(cb->link_mode, cb) == 1 || call_int(cb->link_lobby, cb) != 0);
    if (link) {
        ui::text(t.accent, tr("PSX-Link lobby"));
        ImGui::SameLine(0, 0);
        ui::text(t.text_muted, tr(" — two linked consoles, 2 players each"));
        // Console A shows seats 0-1; console B shows seat 2 up to min(n, 4).
        draw_netplay_seat_table(m, t, seats, "lobby_players_a", tr("Console A — Players 1 & 2"), 0, 2);
        ui::space(6);
        draw_netplay_seat_table(m, t, seats, "lobby_players_b", tr("Console B — Players 3 & 4"), 2, std::min(n, 4));
        // Seat 3 counts only when n exceeds 3.
        const bool b_seated = seats.occupied[2] || (n > 3 && seats.occupied[3]);
        if (n < 3 || !b_seated)
            ui::text(t.text_muted, tr("Console B is empty — the match will start as a standard 2-player race."),
                     true);
    } else {
        draw_netplay_seat_table(m, t, seats, "lobby_players", nullptr, 0, std::min(n, 8));
    }
    bios_line(t, seats, n);
    // Buttons come before the notes and swap prompt; the popups are drawn after them.
    button_row(m, t, cb, seats, seated, waiting.c_str());
    waiting_notes(m, t, cb, waiting.c_str());
    swaps(t, cb);
    if (m->mod_provider)
        draw_netplay_mods_popup(m, t, seats.host);
    // Only the host gets the settings popup.
    if (seats.host)
        draw_netplay_settings_popup(m, t);
    ImGui::EndPopup();
}
