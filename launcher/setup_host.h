// The first-run setup host: the build of this program without translated
// game code exists to produce the product build. It hands a start over to an
// already built product, turns the launcher into the first-run wizard,
// drives the toolkit's command-line tool (generate, rebuild) and relaunches
// into the freshly built product. launcher.h holds the three calls main
// makes; this header is the rest of the module's interface: the per-game
// record, the launcher callbacks it installs and the toolkit runner.
#pragma once

#include "launcher/launcher_records.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// One per game. A field that is none or empty takes its default; the record
// counts as present only with both `cmake_target` and `exe_basename` set.
typedef struct tarnis_codegen_host_config {
    const char* display_name;          // "Game"
    const char* root_env;              // "TARNIS_PROJECT_ROOT"
    const char* build_dir_env;         // "TARNIS_BUILD_DIR"
    const char* force_setup_env;       // "TARNIS_FORCE_SETUP"
    const char* cli_script;            // "tarnis/tarnis_cli.py", under the project root
    const char* root_marker;           // "game.toml"
    const char* config_file;           // "game.toml"
    const char* game_dispatch;         // "generated/SLUS_908.42_dispatch.c"
    const char* build_dir_name;        // "build" first, "build-release" as the last resort
    const char* cmake_target;          // required
    const char* exe_basename;          // required
    const char* hint_rebuild;          // shown when a build directory resolves
    const char* hint_deferred_rebuild; // carried, not shown by this host
    const char* hint_manual_rebuild;   // shown when none resolves
} tarnis_codegen_host_config;

// This game's record.
extern const tarnis_codegen_host_config kCodegenConfig;

// ---- hand-over, apply, relaunch --------------------------------------------------------

// "--setup-selfcheck" prints the report and exits; an already built product
// replaces the process; otherwise returns.
void tarnis_codegen_host_forward_if_built(const tarnis_codegen_host_config* cfg, int argc, char** argv);
// 1 when the generated sources are missing; 0 when present or when no
// project root can be found.
int tarnis_codegen_host_sources_missing(const tarnis_codegen_host_config* cfg);
// Switches on the setup block of `config` and installs the callbacks below.
void tarnis_codegen_host_apply(SelkaLauncherCConfig* config, const tarnis_codegen_host_config* cfg);
// Writes the sidecar files and becomes the product the launcher recorded;
// never returns (status 1 when there is nothing to become).
void tarnis_codegen_host_relaunch_or_exit(const char* disc);

// ---- the launcher callbacks (job thread, except where noted) ---------------------------

int host_prepare_generate(const char* disc, char* out, uint32_t out_size, char* err, uint32_t err_size,
                          SelkaProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, uint32_t out_size, char* err, uint32_t err_size,
                      SelkaProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, uint32_t out_size, char* err, uint32_t err_size,
                      SelkaProgressFn progress, void* user);
int host_toolchain_is_ready(void); // UI thread
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* err, uint32_t err_size,
                                        SelkaProgressFn progress, void* user);
int host_toolchain_update_available(char* current, uint32_t current_size, char* latest,
                                    uint32_t latest_size); // UI thread; never offers one
const char* host_toolchain_repair_note(void);              // UI thread
// The launcher's persist callbacks (UI thread); `bios` none leaves the BIOS
// choice alone, "" is OpenBIOS.
int host_persist_setup(void* user, const char* disc, const char* bios);
int host_persist_setup_discs(void* user, const char* const* paths, int count, const char* bios);

// ---- the toolkit runner ----------------------------------------------------------------------

// Runs `argv` (first entry the program, searched on PATH; null-terminated) as
// a child whose output comes back line by line as progress. 1 when it exited
// with status 0; otherwise 0 with the reason in `err`, naming the command by
// `label` ("tarnis generate").
int run_cli_posix(const char* const* argv, SelkaProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label);

// What the runner keeps of the tool's output between lines.
typedef struct ToolkitOutput {
    char last_line[480];
    char last_error[480];
    char toolchain_bin[1400]; // named by the latest "result" line; "" when none
} ToolkitOutput;

// Takes one line of the tool's output (line break removed): reports its
// progress and keeps it as the last line or the last error. Outside input:
// any bytes are taken, and every text stays inside its field.
void toolkit_take_line(ToolkitOutput* out, const char* line, SelkaProgressFn progress, void* user);

#ifdef __cplusplus
}
#endif
