// The phase sampler: a thread that wakes every millisecond and notes where
// the emulation thread is (interpreter, native library code, translated
// code, GPU command processing), in per-second buckets for the last 64
// seconds and in two hash tables of hot guest functions. The profile is
// statistical; the sampler is the only writer of its counts and the
// emulation thread reads them in the profiling commands.
#pragma once

#include "core/relaxed_atomic.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PHASE_HOT_SLOTS 4096u
#define PHASE_BUCKETS 64u

// One hot table: guest function address (0 = empty) and samples per slot,
// and the samples dropped because their 16-slot probe run was full.
typedef struct PhaseHotTable {
    RelaxedAtomic<uint32_t> address[PHASE_HOT_SLOTS];
    RelaxedAtomic<uint64_t> samples[PHASE_HOT_SLOTS];
    RelaxedAtomic<uint64_t> drops;
} PhaseHotTable;

// Where one sample is taken from; the machine's own source unless a test
// hands another to phase_sampler_sample.
typedef struct PhaseSampleSource {
    uint64_t (*now_ms)(void); // monotonic milliseconds
    int (*phase)(void);       // 1 interpreter, 2 native, 3 translated, 4 GPU
    int (*in_exception)(void);
    uint32_t (*native_function)(void); // native function in progress
    uint32_t (*static_function)(void); // last translated function entered
} PhaseSampleSource;

// Counts one sample of `address` (0 ignored) in the table.
void phot_add_to(PhaseHotTable* table, uint32_t address);

// Takes one sample from `source` (null: the machine).
void phase_sampler_sample(const PhaseSampleSource* source);
// Starts the detached sampler thread once; 1 when it runs.
int phase_sampler_start(void);
// The current whole second of the clock the commands use; a test may set
// that clock (null restores the monotonic clock).
uint64_t phase_sampler_now_second(void);
void phase_sampler_set_clock(uint64_t (*now_ms)(void));

// Sums of the six counts over the seconds now - window .. now - 1 whose
// buckets still hold that second.
typedef struct PhaseWindowSums {
    uint64_t total, interp, native, translated, gpu, exception;
} PhaseWindowSums;
void phase_sampler_window(uint64_t now_second, int window, PhaseWindowSums* out);
uint64_t phase_sampler_samples_all(void);
uint64_t phase_sampler_interp_all(void);

// The two hot tables and the samples offered to each.
PhaseHotTable* phase_sampler_native_table(void);
PhaseHotTable* phase_sampler_static_table(void);
uint64_t phase_sampler_native_total(void);
uint64_t phase_sampler_static_total(void);

// Forgets every count (tests).
void phase_sampler_reset(void);

#ifdef __cplusplus
}
#endif
