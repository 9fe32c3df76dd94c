// Stand-ins for loader services whose modules are not built yet. Each entry
// gives the smallest behaviour that keeps its callers correct and is deleted
// when the real module lands.
#include "loader/overlay_loader.h"

extern "C" {

// No generated library is ever loaded yet, so none is ever running.
uint32_t overlay_loader_get_inprogress(void) {
    return 0;
}

} // extern "C"
