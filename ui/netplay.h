// The launcher's netplay views: the lobby list (view 3) with its footer and
// dialogs, the room modal a lobby member sits in, its seat table and its
// two popups, and the helpers they share. All lobby work goes through the
// host's netplay table (launcher/netplay_callbacks.h); the views only show
// its state and forward requests. Everything does nothing unless the
// configuration offers netplay and gives a table; this host gives none.
#pragma once

#include "ui/launcher_imgui.h"

#include <stddef.h>
#include <stdio.h>

struct SelkaLauncherCModFeature;
struct SelkaLauncherCModOption;

// Copies `text` (none: "") into a fixed text field, cut to fit.
template <size_t N> inline void np_put(char (&out)[N], const char* text) {
    snprintf(out, N, "%s", text ? text : "");
}

// The network-settings file, relative to the working directory.
extern const char* const kNpNetworkSettingsPath;

// ---- helpers (netplay_actions.cpp) ----------------------------------------------------

// The table when the configuration offers netplay and gives one, else null.
const SelkaLauncherCNetplayCallbacks* np_callbacks(const LauncherModel* model);
// Rebuilds `local_addresses` (at most 8, no empties, no repeats) and picks
// `host_ip`: the preferred address while it is listed, else the first.
void np_refresh_host_ip(LauncherModel* model);
// Turns the table's pending error code into `lobby_message` and clears it.
void np_ingest_last_error(LauncherModel* model, const SelkaLauncherCNetplayCallbacks* callbacks);
// Takes a pending launch: commits the lobby's mods, then sets `launch_game`
// and closes the launcher with the record in the settings block.
void np_try_launch(LauncherModel* model);
// Joins the lobby at `lobby_selected` (a locked one asks for its password first).
void np_join_selected(LauncherModel* model);
// Joins `lobby` with `password` from a free local UDP port; 0 joined, else
// the table's answer (-3 no lobby at that address) or -100 without a port,
// whose text is then in `lobby_message`.
int np_join_lobby(LauncherModel* model, const SelkaLauncherCNetplayCallbacks* callbacks,
                  const SelkaLauncherCLobby& lobby, const char* password);
// The footer's "Host Lobby": checks the disc and the name, asks the lobby
// server for a connection, then opens the "Host Lobby" dialog.
void np_host_lobby_action(LauncherModel* model);
// The lobby server connection of the list view: name, connect, list.
void np_connect_lobby_server(LauncherModel* model, const SelkaLauncherCNetplayCallbacks* callbacks);
// Writes the three settings lines whole; false, with the reason in
// `lobby_message`, when a value holds a control byte or the write fails.
bool np_save_network_settings(LauncherModel* model, const char* path = kNpNetworkSettingsPath);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char* label, char* text, size_t size, const LauncherTheme& theme);
// A latency cell: "%d ms", or a muted dash for a negative (unknown) value.
void np_latency_text(const LauncherTheme& theme, int latency_ms);

// ---- the settings file (netplay_settings.cpp) -------------------------------------------

struct NpNetworkSettings {
    char lobby_url[256];
    char preferred_ip[64];
    char preferred_port[16];
    bool has_lobby_url, has_preferred_ip, has_preferred_port;
};

// Reads "key=value" lines (line ends trimmed; unknown keys, lines without
// '=' and values holding a control byte skipped; a later key wins; values
// cut to their fields). Returns the number of known keys read.
int np_parse_network_settings(const char* data, size_t size, NpNetworkSettings* out);
// The file's text for the three values; false when one holds a control
// byte (a line break would add keys of its own), with `bad_key` naming the
// first such value.
bool np_format_network_settings(const char* lobby_url, const char* preferred_ip, const char* preferred_port,
                                std::string* out, const char** bad_key);
// Reads the file into the model's URL, address and port; false, with the
// model untouched, when it is missing, not a regular file, larger than
// 16 KiB or not text (NUL bytes).
bool np_load_network_settings(LauncherModel* model, const char* path = kNpNetworkSettingsPath);

// ---- the automatic match settings (netplay_room.cpp) ------------------------------------

// Input delay from the highest peer round trip `rtt_ms`.
int np_auto_input_delay(int rtt_ms, bool rollback, bool force_turn);
// Prediction runway for an input delay.
int np_auto_prediction(int input_delay);

// ---- views ----------------------------------------------------------------------------------

void draw_netplay_room_modal(LauncherModel* model, const LauncherTheme& theme);

// The room's member table as the modal collected it this frame.
struct NpSeats {
    SelkaLauncherCNetplayMember member[8];
    bool occupied[8];
    bool host; // this player hosts the lobby
};
// What dropping seat `from` on row `to` does (moves, swap requests, their messages).
void np_seat_drop(LauncherModel* model, const SelkaLauncherCNetplayCallbacks* callbacks, const NpSeats& seats,
                  int from, int to);
// Whether this player may drag the seat's handle.
bool np_seat_draggable(const SelkaLauncherCNetplayCallbacks* callbacks, const NpSeats& seats, int seat);
void draw_netplay_seat_table(LauncherModel* model, const LauncherTheme& theme, const NpSeats& seats,
                             const char* table_id, const char* heading, int first_seat, int end_seat);
void draw_netplay_mods_popup(LauncherModel* model, const LauncherTheme& theme, bool host);
void draw_netplay_settings_popup(LauncherModel* model, const LauncherTheme& theme);

// The mod page's option row (its editors live with the mods page).
void draw_mod_feature_option(LauncherModel* model, const SelkaLauncherCModFeature& feature,
                             const SelkaLauncherCModOption& option);
