// The launcher model's setup operations: the background jobs that run the
// host's generate, rebuild, FMV and build-tools callbacks, the BIOS choice
// with its switch confirmation, and the gates the pages ask before they let
// the wizard close, PLAY or netplay go on.
//
// Like every model operation these run on the launcher's UI thread and do
// nothing (or answer false) without a model. A job runs on a detached thread
// of its own; the pages call launcher_model_poll_prepare_disc once per frame,
// which brings its progress into the model and applies its result.
#pragma once

#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- background jobs -------------------------------------------------------------------------

// Job kinds.
enum {
    LAUNCHER_JOB_PREPARE = 0, // prepare or generate
    LAUNCHER_JOB_REBUILD = 1,
    LAUNCHER_JOB_TOOLCHAIN = 2,
    LAUNCHER_JOB_PGO = 3,
    LAUNCHER_JOB_FMV_TIMING = 4,
};

void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
// Starts the build-tools job, or settles the step at once when the
// existing tools suffice.
void launcher_model_start_ensure_toolchain(LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
// Once per frame: progress into the model; a finished job's result applied
// (the next job, or result 3 after a build that relaunches).
void launcher_model_poll_prepare_disc(LauncherModel* model);

// ---- BIOS choice and setup completion ----------------------------------------------------

// The user's choice, verified; one that needs generating waits for the
// switch confirmation.
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
// Starts generate for the BIOS just chosen, or reverts the switch when it
// cannot run.
void lm_bios_kick_generate(LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);

#ifdef __cplusplus
}
#endif
