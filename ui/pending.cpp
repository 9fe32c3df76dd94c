// Stand-ins for launcher-window services whose modules are not built yet.
// Each entry gives the smallest behaviour that keeps its callers correct and
// is deleted when the real module lands.
#include "ui/launcher_ui.h"
#include "ui/runtime_ui.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" {

void launcher_boot_timing_mark(const char* label) {
    const char* v = getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (v && v[0] && v[0] != '0')
        fprintf(stderr, "tarnis: boot timing %s\n", label);
}

void selka_launcher_set_preserve_sdl(int) {}

// No launcher window yet: it never opens, and start-up goes on without it.
// Every run still starts with no relaunch recorded.
int selka_launcher_run_window(const char*, SelkaLauncherCSettings*, const SelkaLauncherCConfig*, const char*,
                              const char*, char* result, int result_size) {
    selka_launcher_set_relaunch_exe(nullptr);
    if (result && result_size > 0)
        result[0] = '\0';
    return 2;
}

// No runtime menu engine yet: the menu draws nothing over its background.
void selka_runtime_ui_render_argb8888(SelkaRuntimeUi*, uint32_t*, int, int, int) {}

} // extern "C"
