// Diagnostic recorders the machine core feeds and its reports read.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Dispatch-tail ring.
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
uint64_t crash_trace_dispatch_seq_get(void);

// Unknown-dispatch ring (65,536 records).
typedef struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
} UnknownDispatchRecord;

void crash_trace_unknown_get(UnknownDispatchRecord* out, uint64_t index);
uint64_t crash_trace_unknown_seq_get(void);
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);

// Parity trace.
typedef uint32_t (*parity_trace_reader_fn)(CPUState* cpu, uint32_t address);
int parity_trace_is_armed(void);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t word, parity_trace_reader_fn reader,
                         CPUState* cpu);

// Call-entry profile as one JSON object; returns its length.
int ce_profile_json(char* buf, int cap);

#ifdef __cplusplus
}
#endif
