// Stand-ins for debug-server services whose modules are not built yet: the
// RAM read watch and the instruction-log freeze are never armed.
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"

extern "C" {

int32_t g_ram_read_watch_active = 0;

void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}

// The instruction log is never armed yet.
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_count = 0;
uint32_t g_insn_freeze_nth = 0;
int32_t g_insn_log_frozen = 0;

} // extern "C"
