// Stand-ins for debug-server services whose modules are not built yet: the
// RAM read watch is never armed.
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"

extern "C" {

int32_t g_ram_read_watch_active = 0;

void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}

} // extern "C"
