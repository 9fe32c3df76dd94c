// What the host shell uses of the launcher window: the calls that run it.
// The settings block and the configuration record it takes are the launcher
// model's records (launcher/launcher_records.h).
#pragma once

#include "launcher/launcher_records.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A start-up timing line on standard error when PSX_LAUNCHER_BOOT_TIMING is on.
void launcher_boot_timing_mark(const char* label);
// Closing the launcher window leaves SDL initialised.
void selka_launcher_set_preserve_sdl(int on);
// 0 play, 1 quit, 2 the window failed to open, 3 relaunch after
// generate/rebuild, 4 quit after a refused PLAY whose choices are to be kept.
// Edits `settings` in place; the chosen disc path goes into `result`
// (`result_size` bytes).
int selka_launcher_run_window(const char* title, SelkaLauncherCSettings* settings, const SelkaLauncherCConfig* config,
                              const char* unused, const char* initial_disc, char* result, int result_size);
// The product the setup host relaunches into: the launcher entry records it
// when a run ends in a relaunch and empties it at the start of every run
// (none or "" empties it; at most 511 characters are kept).
void selka_launcher_set_relaunch_exe(const char* path);
// Copies the recorded path into `buf` (cut to `size`) and returns 1; 0 when
// none is recorded or `buf` or `size` is unusable.
int selka_launcher_relaunch_exe(char* buf, size_t size);

#ifdef __cplusplus
}
#endif
