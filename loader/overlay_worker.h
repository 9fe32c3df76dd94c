// The boot-time overlay worker: prepares the capture store, starts the
// generated-code loader and configures the compile tier while the launcher
// runs. It reports only by throwing; main keeps the exception.
#pragma once

#include <string>

struct OverlayWorkerInputs {
    std::string game_id;
    std::string argv0;
    std::string game_config_path;
};

void overlay_worker_run(const OverlayWorkerInputs& inputs);
