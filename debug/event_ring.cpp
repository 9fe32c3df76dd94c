// The event ring: 65,536 records indexed by the low 16 bits of a running
// sequence number. Recording is on the hot path of the interrupt check and
// of every device event, so it is a handful of stores into a static array:
// nothing arms it, nothing allocates. Emulation thread only.
#include "debug/event_ring.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/table_map.h"
#include "debug/dump_file.h"
#include "debug/text_buffer.h"
#include "loader/overlay_loader.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

EventRingRecord (&s_ring)[EVENT_RING_CAPACITY] = table_map_array<EventRingRecord, EVENT_RING_CAPACITY>();
uint64_t s_seq = 0;

const char* kind_name(unsigned kind) {
    switch (kind) {
    case EVENT_RING_IRQ_DELIVER:
        return "IRQ_DELIVER";
    case EVENT_RING_IRQ_GATE:
        return "IRQ_GATE";
    case EVENT_RING_ISTAT_RAISE:
        return "ISTAT_RAISE";
    case EVENT_RING_ISTAT_CHANGE:
        return "ISTAT_CHANGE";
    case EVENT_RING_DMA_KICK:
        return "DMA_KICK";
    case EVENT_RING_DMA_DONE:
        return "DMA_DONE";
    case EVENT_RING_MODE:
        return "MODE";
    case EVENT_RING_DMA_SCHED:
        return "DMA_SCHED";
    case EVENT_RING_ENQ:
        return "ENQ";
    case EVENT_RING_DEQ:
        return "DEQ";
    default:
        return "NONE";
    }
}

const char* mode_name(unsigned mode) {
    switch (mode) {
    case EVENT_RING_MODE_STATIC:
        return "STATIC";
    case EVENT_RING_MODE_NATIVE_OVERLAY:
        return "NATIVE_OVERLAY";
    case EVENT_RING_MODE_INTERP:
        return "INTERP";
    default:
        return "UNKNOWN";
    }
}

} // namespace

extern "C" {

// At most about 235 bytes.
int event_ring_record_json(const EventRingRecord* record, char* out, size_t size) {
    const EventRingRecord& r = *record;
    return snprintf(out, size,
                    "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                    "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                    "\"detail\":%u,\"aux\":\"0x%08X\"}",
                    r.seq, r.cycle, kind_name(r.kind), mode_name(r.mode), r.pc, r.func, r.ovl, r.istat, r.imask,
                    (unsigned)r.detail, r.aux);
}

void event_ring_record_aux(int kind, unsigned detail, int aux) {
    uint64_t idx = s_seq++;
    EventRingRecord& r = s_ring[idx & (EVENT_RING_CAPACITY - 1)];
    r.seq = idx;
    r.cycle = psx_get_cycle_count();
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = overlay_loader_get_inprogress();
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = (uint32_t)aux;
    r.kind = (uint16_t)kind;
    if (overlay_loader_get_inprogress() != 0)
        r.mode = EVENT_RING_MODE_NATIVE_OVERLAY;
    else if (dirty_ram_interp_is_active())
        r.mode = EVENT_RING_MODE_INTERP;
    else
        r.mode = EVENT_RING_MODE_STATIC;
    r.detail = (uint8_t)detail;
}

void event_ring_record(int kind, unsigned detail) {
    event_ring_record_aux(kind, detail, 0);
}

// Only the slots written since the last clear can be non-zero, so only
// those are zeroed; the rest of the 3 MiB stays untouched.
void event_ring_clear(void) {
    uint64_t used = s_seq < EVENT_RING_CAPACITY ? s_seq : EVENT_RING_CAPACITY;
    memset(s_ring, 0, used * sizeof(EventRingRecord));
    s_seq = 0;
}

uint64_t event_ring_total(void) {
    return s_seq;
}

namespace {

// The held records, oldest first, as the JSON array of both file dumps;
// the number of records.
int ring_text(std::string& text) {
    uint64_t total = s_seq;
    uint64_t first = total >= EVENT_RING_CAPACITY ? total - EVENT_RING_CAPACITY : 0;
    text = "[";
    char item[512];
    for (uint64_t s = first; s < total; s++) {
        event_ring_record_json(&s_ring[s & (EVENT_RING_CAPACITY - 1)], item, sizeof(item));
        if (s != first)
            text += ",\n";
        text += item;
    }
    text += "]\n";
    return (int)(total - first);
}

} // namespace

int event_ring_dump_stream(FILE* f) {
    std::string text;
    const int entries = ring_text(text);
    return fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0 ? entries : -1;
}

int event_ring_dump_file(const char* path) {
    if (!path)
        path = "event_ring.json";
    std::string text;
    const int entries = ring_text(text);
    return debug_write_dump_file(path, text) ? entries : -1;
}

int event_ring_dump_json(char* buf, int size, int n) {
    if (!buf || size <= 0)
        return 0;
    size_t cap = (size_t)size;
    size_t len = 0;
    buf[0] = '\0';
    uint64_t total = s_seq;
    if (n <= 0)
        n = 256;
    if (!text_appendf(buf, cap, &len, "{\"total\":%" PRIu64 ",\"events\":[", total)) {
        return (int)len;
    }
    uint64_t first = total >= (uint64_t)n ? total - (uint64_t)n : 0;
    if (total - first > EVENT_RING_CAPACITY)
        first = total - EVENT_RING_CAPACITY;
    // Records stop 600 bytes short of the end, which leaves room for one more
    // record and the closing text; the appends below are bounded regardless.
    char item[512];
    for (uint64_t s = first; s < total && cap > 600 && len < cap - 600; s++) {
        event_ring_record_json(&s_ring[s & (EVENT_RING_CAPACITY - 1)], item, sizeof(item));
        text_appendf(buf, cap, &len, "%s%s", s == first ? "" : ",", item);
    }
    text_appendf(buf, cap, &len, "]}");
    return (int)len;
}

} // extern "C"
