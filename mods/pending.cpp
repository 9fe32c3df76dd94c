// Stand-ins for mod-runtime services whose modules are not built yet: with
// no committed plugins there is nothing to run.
#include "mods/mod_runtime.h"

extern "C" {

void mod_runtime_on_vblank(void) {}

} // extern "C"
