// The event ring: an always-on record of the machine's interrupt and
// device-scheduling decisions, written by the interrupt check, the device
// modules and the event schedule, read by the debug commands.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum EventRingKind {
    EVENT_RING_IRQ_DELIVER = 1,
    EVENT_RING_IRQ_GATE = 2,
    EVENT_RING_ISTAT_RAISE = 3,
    EVENT_RING_ISTAT_CHANGE = 4,
    EVENT_RING_DMA_KICK = 5,
    EVENT_RING_DMA_DONE = 6,
    EVENT_RING_MODE = 7,
    EVENT_RING_DMA_SCHED = 8,
    EVENT_RING_ENQ = 9,
    EVENT_RING_DEQ = 10,
};

enum EventRingMode {
    EVENT_RING_MODE_STATIC = 1,
    EVENT_RING_MODE_NATIVE_OVERLAY = 2,
    EVENT_RING_MODE_INTERP = 3,
};

// Detail byte of ENQ and DEQ records: the timed-event source.
enum EventRingSource {
    EVENT_RING_SRC_DMA0 = 1, // channels 0..6 are 1..7
    EVENT_RING_SRC_VBLANK = 16,
    EVENT_RING_SRC_CDROM_CMD = 17,
    EVENT_RING_SRC_CDROM_READ = 18,
    EVENT_RING_SRC_CDROM_IRQ = 19,
    EVENT_RING_SRC_TIMER0 = 24, // root counters 0..2 are 24..26
    EVENT_RING_SRC_SIO0 = 28,
};

typedef struct EventRingRecord {
    uint64_t seq;
    uint64_t cycle; // guest cycle count
    uint32_t pc;    // last guest store PC
    uint32_t func;  // guest function being executed
    uint32_t ovl;   // generated-library function in progress, 0 when none
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;
    uint16_t kind; // EventRingKind
    uint8_t mode;  // EventRingMode
    uint8_t detail;
} EventRingRecord;

#define EVENT_RING_CAPACITY 65536u

// Appends one record stamped with the machine state. No allocation, no lock.
void event_ring_record_aux(int kind, unsigned detail, int aux);
void event_ring_record(int kind, unsigned detail);

// Forgets every record; the next one has seq 0.
void event_ring_clear(void);

// Records ever written since start or the last clear.
uint64_t event_ring_total(void);

// Formats one record as the JSON object that both dumps use; returns the
// snprintf length.
int event_ring_record_json(const EventRingRecord* record, char* out, size_t size);

// Writes the held records, oldest first, as a JSON array to path (null:
// "event_ring.json" in the working directory), replacing the file whole.
// Returns the number written, or -1 when the file cannot be written (an
// existing file is then unchanged).
int event_ring_dump_file(const char* path);
// The same array into an open stream; -1 when a write fails (the caller
// closes the stream and checks that too).
int event_ring_dump_stream(FILE* f);

// Writes {"total":T,"events":[...]} with the newest n records (n <= 0: 256),
// oldest first, into buf. Never writes past size; the text is always
// terminated. Returns the bytes in the buffer (at most size - 1).
int event_ring_dump_json(char* buf, int size, int n);

#ifdef __cplusplus
}
#endif
