// Stand-ins for debug-layer services whose modules are not built yet: with
// no debug server the rings record nothing.
#include "debug/event_ring.h"

extern "C" {

void event_ring_record_aux(int, unsigned, int) {}

} // extern "C"
