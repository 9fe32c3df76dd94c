// The unknown-dispatch ring: jumps of translated code to guest addresses that
// have no compiled function, with a small table counting distinct physical
// targets. Written by psx_unknown_dispatch; read by the crash report and the
// debug commands.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr;  // guest target as requested
    uint32_t phys;  // physical address the caller passed with it
    uint32_t ra;    // register 31
    uint32_t a0;    // register 4
    uint32_t a1;    // register 5
    uint32_t frame; // host frame count
} UnknownDispatchRecord;

#define UNKNOWN_DISPATCH_CAPACITY 65536u
#define UNKNOWN_DISPATCH_UNIQUE_SLOTS 1024u

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
// Jumps recorded since start (never reset).
uint64_t crash_trace_unknown_seq_get(void);
// Copies the record at index modulo 65,536; an index older than the newest
// 65,536 yields whatever record now holds that slot.
void crash_trace_unknown_get(UnknownDispatchRecord* dst, uint32_t index);

// The unique-target table. A slot is occupied when its key (a physical
// target) is non-zero; returns 1 and its key and hit count then, else 0.
int unknown_dispatch_unique_count(void);
int unknown_dispatch_unique_slot(uint32_t index, uint32_t* phys, uint64_t* count);
// Takes the occupied slot with the largest non-zero count (the lowest index
// wins a tie): returns 1 with its key and count and sets the count to 0;
// returns 0 when every count is 0.
int unknown_dispatch_take_top(uint32_t* phys, uint64_t* count);
// Rebuilds the table from the jumps still held in the ring, oldest first.
void unknown_dispatch_rebuild_unique(void);

#ifdef __cplusplus
}
#endif
