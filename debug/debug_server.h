// Debug server: hooks the machine core calls and the CPU record it inspects.
#pragma once

#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// The live CPU record, set by debug_server_set_cpu; null before that.
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);

// Non-zero while the RAM read watch is armed.
extern int32_t g_ram_read_watch_active;
// Records a RAM word read inside the armed range during the selected frame.
void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value);

// Hooks on raw stores and I/O accesses; they record nothing in this build.
void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width);

#ifdef __cplusplus
}
#endif
