// Stand-ins for debug-server services whose modules are not built yet: the
// instruction-log freeze is never armed.
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"

extern "C" {

// The instruction log is never armed yet.
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_count = 0;
uint32_t g_insn_freeze_nth = 0;
int32_t g_insn_log_frozen = 0;

} // extern "C"
