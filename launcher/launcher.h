// What the host shell uses of the launcher model and the first-run setup
// host: the C records the host's callbacks fill for the launcher, and the
// setup host's hand-over calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SelkaLauncherCBiosVerify {
    uint32_t usable;       // PLAY may use this BIOS
    uint32_t crc_mismatch; // 524,288 bytes but not the expected image
    char message[160];
    uint32_t not_compiled_in; // a compiled build has no backend for it
} SelkaLauncherCBiosVerify;

typedef struct SelkaLauncherCDiscVerify {
    char serial[16];
    char region[8];
    uint32_t header_found;
    uint32_t verdict; // 1 good, 2 warning, 3 bad
    uint32_t reserved;
    uint32_t verification_done;
    uint32_t netplay_ok;
    char toc_fingerprint[68];
} SelkaLauncherCDiscVerify;

typedef struct SelkaLauncherCMemcard {
    uint32_t valid;
    uint32_t used_blocks;
    uint8_t used[15];
} SelkaLauncherCMemcard;

typedef int (*SelkaBiosVerifyFn)(const char* path, SelkaLauncherCBiosVerify* out);
typedef int (*SelkaDiscVerifyFn)(const char* path, SelkaLauncherCDiscVerify* out);
typedef int (*SelkaMemcardFn)(const char* path, SelkaLauncherCMemcard* out);
typedef int (*SelkaPrepareDiscFn)(const char* source, char* out, uint32_t out_size, char* error, uint32_t error_size);

struct SelkaLauncherCConfig;

// The setup host's hand-over check: may print a self-check report and exit,
// or replace the process with an already built product; returns otherwise.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Completes the setup part of the launcher configuration.
void psx_game_codegen_setup_apply(struct SelkaLauncherCConfig* config);
// Replaces the process with the rebuilt product; returns only on failure.
void psx_game_codegen_relaunch_or_exit(const char* disc_path);

#ifdef __cplusplus
}
#endif
