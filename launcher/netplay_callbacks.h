// The host's netplay operations as the launcher sees them: one table of
// function pointers in fixed positions, and the small records those
// functions fill. A host built apart from the launcher fills the table by
// position, so no slot ever moves; the gaps are kept as reserved slots.
// Every slot may be null: the launcher then skips the call or takes the
// neutral answer. `user_data` comes back as every call's first argument.
//
// This host supplies no table (netplay is absent); the lobby views work
// against whichever host does.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SelkaLauncherCSettings;

// One entry of the lobby list; zeroed before `list_get`. The address comes
// first: "lan:" and "host:port" for a LAN or Direct-IP lobby.
typedef struct SelkaLauncherCLobby {
    char address[128];
    char name[96];
    char game[96];
    int32_t players;
    int32_t max_players;
    int32_t latency_ms; // negative when unknown
    int32_t kind;       // 1: a two-console link lobby
    int32_t locked;     // the lobby wants a password
} SelkaLauncherCLobby;

// One lobby member; zeroed before `member_get`. Seats above 7 are ignored.
typedef struct SelkaLauncherCNetplayMember {
    int32_t seat;
    char name[64]; // an empty name is an open seat
    int32_t mods_ready;
    int32_t is_host;
    int32_t latency_ms; // negative when not measured
    int32_t is_self;
    int32_t bios_known; // the three BIOS fields below are valid
    int32_t has_scph;
    int32_t uses_openbios;
} SelkaLauncherCNetplayMember;

// One local network address; zeroed before `local_address_get`.
typedef struct SelkaLauncherCNetplayAddress {
    uint8_t host_reserved[16];
    char address[64];
    char label[64];
} SelkaLauncherCNetplayAddress;

// One mod of the lobby's plan; zeroed before `lobby_mod_get`.
typedef struct SelkaLauncherCLobbyModPlan {
    char package_id[96];
    uint8_t host_reserved[32];
    char name[128];
    int32_t installed;
    char reason[36]; // why it is not installed
    int32_t built_in;
} SelkaLauncherCLobbyModPlan;

// What "Create Lobby" asks the host to open.
typedef struct SelkaLauncherCHostLobby {
    const char* name;
    const char* password; // "" for an open lobby
    int32_t kind;         // 0 standard, 1 two-console link lobby
    int32_t max_players;
    int32_t lan_only;    // a LAN/Direct-IP lobby on `address`:`port`
    const char* address; // the advertised IP address
    const char* port;
} SelkaLauncherCHostLobby;

// A pending launch: its first int is nonzero when a launch is ready; the
// rest is the host's and travels unchanged into the settings block.
#define SELKA_NETPLAY_LAUNCH_BYTES 180

typedef void (*SelkaNetplayReservedFn)(void);

// Slot positions count from `user_data` at 0; tests pin every one.
typedef struct SelkaLauncherCNetplayCallbacks {
    void* user_data;                                                                   // 0
    const char* (*server_label)(void* user);                                          // 1
    const char* (*lobby_url)(void* user);                                             // 2
    void (*connect)(void* user);                                                      // 3
    int (*is_connected)(void* user);                                                  // 4
    void (*pump)(void* user);                                                         // 5
    void (*set_display_name)(void* user, const char* name);                           // 6
    void (*set_lobby_url)(void* user, const char* url);                               // 7
    void (*request_list)(void* user);                                                 // 8
    int (*list_count)(void* user);                                                    // 9
    int (*list_get)(void* user, int index, SelkaLauncherCLobby* out);                 // 10
    int (*local_address)(void* user, char* out, int size);                            // 11
    int (*public_address)(void* user, char* out, int size);                           // 12
    int (*lan_lobby_active)(void* user);                                              // 13
    int (*join)(void* user, const SelkaLauncherCLobby* lobby, const char* password,   // 14
                const char* bind);                                                    //
    void (*leave)(void* user);                                                        // 15
    int (*in_lobby)(void* user);                                                      // 16
    int (*is_host)(void* user);                                                       // 17
    int (*member_count)(void* user);                                                  // 18
    int (*member_get)(void* user, int index, SelkaLauncherCNetplayMember* out);       // 19
    void (*move_member)(void* user, int from_seat, int to_seat);                      // 20
    int (*host_lobby)(void* user, const SelkaLauncherCHostLobby* lobby);              // 21
    SelkaNetplayReservedFn reserved22;                                                // 22
    void (*set_mods_ready)(void* user, int ready);                                    // 23
    int (*begin_match)(void* user, const struct SelkaLauncherCSettings* settings);    // 24
    int (*launch_pending)(void* user);                                                // 25
    void (*launch_done)(void* user);                                                  // 26
    int (*take_launch)(void* user, uint8_t record[SELKA_NETPLAY_LAUNCH_BYTES]);       // 27
    int (*local_address_get)(void* user, int index, SelkaLauncherCNetplayAddress* out); // 28
    void (*kick)(void* user, int seat);                                               // 29
    const char* (*last_error)(void* user);                                            // 30
    void (*clear_error)(void* user);                                                  // 31
    int (*input_delay)(void* user);                                                   // 32
    void (*set_input_delay)(void* user, int frames);                                  // 33
    SelkaNetplayReservedFn reserved34;                                                // 34
    SelkaNetplayReservedFn reserved35;                                                // 35
    int (*max_slots)(void* user);                                                     // 36
    int (*force_turn)(void* user);                                                    // 37
    SelkaNetplayReservedFn reserved38;                                                // 38
    int (*rollback_enabled)(void* user);                                              // 39
    void (*set_rollback)(void* user, int enabled);                                    // 40
    int (*input_prediction)(void* user);                                              // 41
    void (*set_input_prediction)(void* user, int frames);                             // 42
    int (*multitap_analog)(void* user);                                               // 43
    void (*set_multitap_analog)(void* user, int enabled);                             // 44
    int (*is_connecting)(void* user);                                                 // 45
    // Read once by launcher_model_init.
    const char* (*player_name)(void* user);                                           // 46
    const char* (*detail_text)(void* user);                                           // 47
    int (*game_pending)(void* user);                                                  // 48
    int (*default_local_slot)(void* user);                                            // 49
    void (*cancel_download)(void* user);                                              // 50
    int (*download_progress)(void* user); // 0..99 while downloading                  // 51
    int (*transfer_error)(void* user, char* out, int size);                           // 52
    int (*link_lobby)(void* user);                                                    // 53
    int (*link_mode)(void* user); // 1: two-console link lobby                        // 54
    int (*default_player_count)(void* user);                                          // 55
    void (*mods_changed)(void* user);                                                 // 56
    int (*lobby_mod_count)(void* user);                                               // 57
    int (*lobby_mod_get)(void* user, int index, SelkaLauncherCLobbyModPlan* out);     // 58
    int (*missing_mod_count)(void* user);                                             // 59
    int (*begin_download)(void* user);                                                // 60
    int (*move_self)(void* user, int seat);                                           // 61
    int (*request_swap)(void* user, int seat);                                        // 62
    int (*swap_request)(void* user, char* name, int size, int* seat);                 // 63
    void (*answer_swap)(void* user, int accept);                                      // 64
    int (*swap_state)(void* user); // -1 kept, 1 waiting, 2 swapped                   // 65
    void (*clear_swap_state)(void* user);                                             // 66
} SelkaLauncherCNetplayCallbacks;

#ifdef __cplusplus
}
#endif
