// Debug server: the surface the machine core uses.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// The live CPU record registered by debug_server_set_cpu; null before that.
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);

// Every out-pointer is optional; never fails.
void debug_server_get_status(int* running, int* port, int* last_error);
// Serves at most one handed-over request on the calling thread; never blocks.
void debug_server_poll(void);
void debug_server_shutdown(void);

uint32_t debug_server_get_tcp_drops(void);
uint64_t debug_server_get_tcp_stall_ms(void);

void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c);
void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t value);

// Freeze-dump sections: each writes its JSON value into f.
void debug_server_freeze_dump_dma_state_json(FILE* f);
void debug_server_freeze_dump_dma_trace_json(FILE* f, int max_entries);
void debug_server_freeze_dump_mdec_state_json(FILE* f);
void debug_server_freeze_dump_mdec_trace_json(FILE* f, int max_entries);
void debug_server_freeze_dump_irq_trace_json(FILE* f, int max_entries);
void debug_server_freeze_dump_wtrace_all_json(FILE* f, int max_entries);
void debug_server_freeze_dump_wtrace_json(FILE* f, int max_entries);
void debug_server_freeze_dump_frame_history_json(FILE* f, int max_entries);
void debug_server_freeze_dump_sio_pc_json(FILE* f, int max_entries);
void debug_server_freeze_dump_thread_trace_json(FILE* f, int max_entries);
void debug_server_freeze_dump_restore_trace_json(FILE* f, int max_entries);
void debug_server_freeze_dump_fn_entry_json(FILE* f, int max_entries);
void debug_server_freeze_dump_dirty_block_json(FILE* f, int max_entries);

#ifdef __cplusplus
}
#endif
