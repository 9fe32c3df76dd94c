// The netplay configuration record: its defaults and environment overrides.
#include "snapshot/netplay.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Answers null both for an unset variable and for an empty one, so an empty value leaves the field
// as it was, exactly like an unset one.
const char* env_value(const char* name) {
    const char* v = getenv(name);
    return v && v[0] ? v : nullptr;
}

// Copies at most 63 bytes and always ends with a terminator, so a longer value is cut to its first
// 63 characters instead of overrunning the 64-byte field.
void copy_text(char (&dst)[64], const char* src) {
    strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

// atoi turns non-numeric text into 0, so "abc" sets the field to 0 rather than keeping the earlier
// value.
void env_int(const char* name, int32_t* out) {
    if (const char* v = env_value(name))
        *out = atoi(v);
}

} // namespace

extern "C" {

// Must run before psx_netplay_apply_env, which only overwrites fields whose variables are set; the
// memset leaves enabled, transport, force_turn and peer at zero or empty.
void psx_netplay_config_defaults(NetplayConfig* config) {
    memset(config, 0, sizeof *config);
    config->slot_count = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->mode = 1;
    config->session_id = 1;
    copy_text(config->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(NetplayConfig* config) {
    // Any value not starting with '0' enables: "1", "yes" and even "off" give 1, while "0" and
    // "00" give 0.
    if (const char* v = env_value("PSX_NETPLAY"))
        config->enabled = v[0] != '0';
    env_int("PSX_NET_SLOT", &config->local_slot);
    env_int("PSX_NET_SLOTS", &config->slot_count);
    env_int("PSX_NET_INPUT_PLAYER", &config->input_player);
    env_int("PSX_NET_DELAY", &config->delay);
    env_int("PSX_NET_PREDICTION", &config->prediction);
    // Parsed in base 10; text without leading digits gives 0.
    if (const char* v = env_value("PSX_NET_SESSION_ID"))
        config->session_id = uint32_t(strtoul(v, nullptr, 10));
    if (const char* v = env_value("PSX_NET_BIND"))
        copy_text(config->bind, v);
    if (const char* v = env_value("PSX_NET_PEER"))
        copy_text(config->peer, v);
    // Only these exact spellings count; "Ice" or any other text keeps the earlier transport.
    if (const char* v = env_value("PSX_NET_TRANSPORT")) {
        if (!strcmp(v, "ice") || !strcmp(v, "ICE"))
            config->transport = 1;
        else if (!strcmp(v, "lan") || !strcmp(v, "LAN"))
            config->transport = 2;
    }
    if (const char* v = env_value("PSX_NET_FORCE_TURN"))
        config->force_turn = v[0] != '0';
    // Unrecognised text keeps the earlier mode, which is 1 after the defaults.
    if (const char* v = env_value("PSX_NET_MODE")) {
        if (!strcmp(v, "rollback") || !strcmp(v, "rb"))
            config->mode = 1;
        else if (!strcmp(v, "delay") || !strcmp(v, "delay-sync"))
            config->mode = 0;
    }
}

} // extern "C"
