// The parity trace: a scheduler-level flight recorder of guest dispatches and
// thread switches, with one watched thread control block and up to six
// watched guest words together with what last wrote each of them. A trigger
// value freezes it at the first record that reaches it. Written by the
// dispatch hook, the scheduler and the bus stores; configured by the host.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum ParityTraceKind {
    PARITY_KIND_DISPATCH = 0,
    PARITY_KIND_CHANGETHREAD = 1,
    PARITY_KIND_RFE = 2,
    PARITY_KIND_YIELD = 3,
    PARITY_KIND_SAVE = 4,
    PARITY_KIND_RESTORE = 5,
    PARITY_KIND_TRIGGER = 6,
};

#define PARITY_WATCH_MAX 6
#define PARITY_TRACE_CAPACITY 131072u

typedef struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t cur_tcb;
    uint32_t pc, ra, sp;
    uint32_t epc;   // watched TCB's resume-PC word; 0 with no watched TCB
    uint32_t state; // watched TCB's state word; 0 with no watched TCB
    uint32_t target;
    uint32_t w[PARITY_WATCH_MAX];    // current value of each watched word
    uint32_t wwpc[PARITY_WATCH_MAX]; // write latches at the time of the record
    uint64_t wwcy[PARITY_WATCH_MAX];
    uint32_t wwf[PARITY_WATCH_MAX];
    uint32_t wwt[PARITY_WATCH_MAX];
} ParityTraceRecord;

// Reads one guest word through the CPU record's bus.
typedef uint32_t (*ParityReadWordFn)(CPUState* cpu, uint32_t address);

// Sets the followed TCB (0: every thread), the trigger (0: never), the two
// word offsets inside the TCB and up to six watched addresses; clears the
// write latches and the read ring's count. Records and run state stay.
void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int32_t epc_off, int32_t state_off,
                         const uint32_t* watch, int32_t count);
// Arms or disarms; a frozen trace stays frozen.
void parity_trace_arm(int32_t flag);
// Empties both rings, clears the latches and the frozen state.
void parity_trace_reset(void);
int32_t parity_trace_is_armed(void);
int32_t parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
const char* parity_kind_str(uint32_t kind);

// Appends a record when armed, not frozen and read_word is given.
void parity_trace_record(int32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWordFn read_word, CPUState* cpu);
// Write latch: every watched word the store [address, +size) overlaps
// remembers the writer, the cycle, the frame and the current thread.
void parity_trace_note_write(uint32_t address, uint32_t size, uint32_t writer_pc);
// Read latch: a read of a watched word appends a record to the read ring.
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);

// Copy the newest min(n, total, capacity) records, oldest first.
uint32_t parity_trace_get(ParityTraceRecord* dst, uint32_t n);
uint32_t parity_trace_reads_get(ParityTraceRecord* dst, uint32_t n);
uint64_t parity_trace_reads_total(void);

#ifdef __cplusplus
}
#endif
