// The boot-time overlay worker: prepares the capture store, starts the
// generated-code loader and configures the compile tier while the launcher
// runs. It reports only by throwing; main keeps the exception.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace TarnisV4 {
struct GameConfig;
}

struct OverlayWorkerInputs {
    std::string argv0;
    std::string project_root;
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;
    std::string game_config_path; // empty when there is none
    bool has_autocompile_cmd = false;
    bool has_autocompile_cmd_tcc = false;
    std::string autocompile_cmd_tcc;
    std::string autocompile_cmd;
};

// The worker's inputs from a loaded game configuration.
OverlayWorkerInputs overlay_worker_inputs(const TarnisV4::GameConfig& game, const std::string& argv0);

void overlay_worker_run(const OverlayWorkerInputs& inputs);
