// Stand-ins for host-shell services whose modules are not built yet. Each
// entry is deleted when the real module lands.
#include "host/present.h"

extern "C" {

uint64_t s_frame_count = 0;

} // extern "C"
