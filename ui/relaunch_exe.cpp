// The relaunch path: the one thing the launcher entry keeps beyond a run.
// A run that ends in a relaunch records the product its build produced; the
// setup host reads it back to replace the process with that product.
#include "ui/launcher_ui.h"

#include <stdio.h>

namespace {

char g_last_relaunch_exe[512];

} // namespace

extern "C" {

void selka_launcher_set_relaunch_exe(const char* path) {
    snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", path ? path : "");
}

int selka_launcher_relaunch_exe(char* buf, size_t size) {
    if (!buf || size == 0 || !g_last_relaunch_exe[0])
        return 0;
    snprintf(buf, size, "%s", g_last_relaunch_exe);
    return 1;
}

} // extern "C"
