// What the host shell uses of the first-run setup host: its hand-over calls.
// The records the host and the launcher share are in launcher_records.h.
#pragma once

#include "launcher/launcher_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The setup host's hand-over check: may print a self-check report and exit,
// or replace the process with an already built product; returns otherwise.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Completes the setup part of the launcher configuration.
void psx_game_codegen_setup_apply(SelkaLauncherCConfig* config);
// Writes the sidecar files and replaces the process with the rebuilt product
// the launcher recorded; never returns (status 1 when that fails).
void psx_game_codegen_relaunch_or_exit(const char* disc_path);

#ifdef __cplusplus
}
#endif
