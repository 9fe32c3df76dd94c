// Stand-ins for host-shell state while the present callback is not built.
#include "host/present.h"

extern "C" {

uint64_t s_frame_count = 0;

} // extern "C"
