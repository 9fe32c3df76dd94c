// Stand-ins for launcher-model services whose modules are not built yet.
// Each entry gives the smallest behaviour that keeps its callers correct and
// is deleted when the real module lands.
#include "launcher/launcher_model.h"

extern "C" {

// No NES binding file is written by this host: the light-gun options stay in
// the model only.
void launcher_binds_set_zapper(LauncherModel*) {}

} // extern "C"
