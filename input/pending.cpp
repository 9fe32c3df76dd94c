// Stand-ins for host input services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "input/host_input.h"

// No input files or device mapping yet: the defaults apply.
void load_input_config(const char*) {}
void refresh_player_devices(void) {}
int dev_any_input_enabled(void) {
    return 0;
}
void host_keymap_load(const char*) {}
