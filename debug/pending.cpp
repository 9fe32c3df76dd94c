// Stand-ins for the debug server and its traces while they are not built:
// nothing is armed and nothing is recorded.
#include "debug/card_watch.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/parity_trace.h"

extern "C" {

CPUState* debug_cpu_ptr = nullptr;
int32_t g_ram_read_watch_active = 0;

void debug_server_set_cpu(CPUState* cpu) {
    debug_cpu_ptr = cpu;
}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void event_ring_record_aux(int, unsigned, int) {}
void device_trace_note(int, int) {}
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
int card_data_writes_check(uint32_t, uint32_t, uint32_t) {
    return 0;
}

} // extern "C"
