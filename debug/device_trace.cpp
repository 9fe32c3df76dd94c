// The device trace: a 32 MiB static ring indexed by the low 20 bits of a
// running sequence number, off until armed. Emulation thread only.
#include "debug/device_trace.h"

#include "core/dispatch.h"
#include "core/table_map.h"

#include <string.h>

namespace {

DeviceTraceEntry (&s_ring)[DEVICE_TRACE_CAPACITY] = table_map_array<DeviceTraceEntry, DEVICE_TRACE_CAPACITY>();
uint64_t s_seq = 0;
int s_armed = 0;

} // namespace

extern "C" {

int device_trace_arm(int flag) {
    s_armed = flag ? 1 : 0;
    return s_armed;
}

// Only slots written since the last reset can be non-zero.
void device_trace_reset(void) {
    uint64_t used = s_seq < DEVICE_TRACE_CAPACITY ? s_seq : DEVICE_TRACE_CAPACITY;
    memset(s_ring, 0, used * sizeof(DeviceTraceEntry));
    s_seq = 0;
}

int device_trace_is_armed(void) {
    return s_armed;
}

uint64_t device_trace_total(void) {
    return s_seq;
}

const char* device_source_str(uint32_t source) {
    static const char* const names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1",  "spu", "pio"};
    return source < sizeof(names) / sizeof(names[0]) ? names[source] : "?";
}

void device_trace_note(uint32_t source, uint32_t detail) {
    if (__builtin_expect(!s_armed, 1))
        return;
    DeviceTraceEntry& e = s_ring[s_seq & (DEVICE_TRACE_CAPACITY - 1)];
    e.seq = s_seq;
    e.cycle = parity_host_cycle();
    e.frame = parity_host_frame();
    e.source = source;
    e.detail = detail;
    s_seq++;
}

uint32_t device_trace_get(DeviceTraceEntry* out, uint32_t count) {
    if (!out || count == 0)
        return 0;
    uint64_t n = count;
    if (n > s_seq)
        n = s_seq;
    if (n > DEVICE_TRACE_CAPACITY)
        n = DEVICE_TRACE_CAPACITY;
    uint64_t first = s_seq - n;
    for (uint64_t k = 0; k < n; k++)
        out[k] = s_ring[(first + k) & (DEVICE_TRACE_CAPACITY - 1)];
    return (uint32_t)n;
}

} // extern "C"
