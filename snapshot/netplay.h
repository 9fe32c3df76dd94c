// Netplay entry points. This configuration carries no network component:
// they report that no session exists.
#pragma once

#include "core/cpu_state.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a netplay session would be started with; filled from the defaults,
// then the environment, then the command line.
typedef struct NetplayConfig {
    int32_t enabled;
    int32_t local_slot;   // 0
    int32_t slot_count;   // 2
    int32_t peer_count;
    uint32_t peer_mask;
    int32_t input_player; // -1: the local slot's
    int32_t delay;        // 2 frames
    int32_t prediction;   // 4 frames
    int32_t force_turn;
    int32_t transport;    // 0 default, 1 ice, 2 lan
    int32_t mode;         // 1 rollback, 0 delay-sync
    uint32_t session_id;  // 1
    char bind[64];        // "0.0.0.0:7777"
    char peer[64];
} NetplayConfig;

void psx_netplay_config_defaults(NetplayConfig* config);
// PSX_NETPLAY, PSX_NET_SLOT, PSX_NET_SLOTS, PSX_NET_INPUT_PLAYER, PSX_NET_DELAY,
// PSX_NET_PREDICTION, PSX_NET_SESSION_ID, PSX_NET_BIND, PSX_NET_PEER,
// PSX_NET_TRANSPORT, PSX_NET_FORCE_TURN and PSX_NET_MODE, each when set.
void psx_netplay_apply_env(NetplayConfig* config);

int psx_netplay_active(void);
// 1 on the session's host; never in this configuration.
int psx_netplay_is_host(void);
// The host's synced savestate requests; 1 when staged for every peer.
// Without a session nothing is staged: 0.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// Basic-block PC a rollback session pinned for presentation, 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);

int psx_netplay_is_resimulating(void);
// Netplay simulation tick; 0 without a session.
uint32_t psx_netplay_sim_tick(void);
// Whether the netplay CD command log is on; never in this configuration.
int psx_netplay_cd_bisect_active(void);

// Returns 1 and a PC when a rollback can recover a null PC; else 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);
// Does nothing in this configuration.
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);

#ifdef __cplusplus
}
#endif
