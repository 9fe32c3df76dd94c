// The device (interrupt-source) trace: when armed, one small entry for every
// interrupt line a device raises, over a million entries deep. Fed by
// psx_irq_raise and the vblank service; read by the debug commands and the
// freeze dump.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Source numbers are the interrupt bits: 0 vblank, 1 gpu, 2 cdrom, 3 dma,
// 4..6 timer0..2, 7 sio0, 8 sio1, 9 spu, 10 pio.
typedef struct DeviceTraceEntry {
    uint64_t seq;
    uint64_t cycle; // guest cycle count
    uint32_t frame; // host frame counter
    uint32_t source;
    uint32_t detail; // source-specific word passed with the raise
} DeviceTraceEntry;

#define DEVICE_TRACE_CAPACITY 1048576u

// Arms (non-zero) or disarms; returns the new state.
int device_trace_arm(int flag);
// Empties the trace; the armed state stays.
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
const char* device_source_str(uint32_t source);
// Appends an entry when armed; a load and a branch otherwise.
void device_trace_note(uint32_t source, uint32_t detail);
// Copies the newest min(count, total, capacity) entries into out, oldest
// first, and returns their number.
uint32_t device_trace_get(DeviceTraceEntry* out, uint32_t count);

#ifdef __cplusplus
}
#endif
