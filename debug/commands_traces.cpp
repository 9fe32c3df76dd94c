// Watchpoints and the write and read traces: the byte watchpoint slots, the
// write-trace range table with its four rings (main, boot, all writes,
// transitions), the call-focus ring, the MMIO read-trace range table and
// ring, the capture-freeze frame, and the trace-range parsers.
//
// The commands keep the tables, slots and frame exactly; no bus path
// records into the rings or compares the watchpoints, so every dump answers
// zero totals and an empty list, every stats command zero counts with its
// fixed capacity. The rings are still made with the server (their absence
// is what the "not initialized" errors report), as anonymous mappings:
// zero pages nobody touches cost no memory, and no leak checker walks them.
#include "debug/debug_commands.h"

#include "core/bus.h"
#include "core/table_map.h"
#include "debug/command_support.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "debug/trace_ranges.h"
#include "host/present.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Number of watchpoint slots; the full-slots error in handle_watch names the same 8.
constexpr int kWatchpoints = 8;
// Number of write-trace range slots; the table-full error names the same 64.
constexpr int kWriteRanges = 64;
// Number of read-trace range slots. After a reset the two presets leave six free.
constexpr int kReadRanges = 8;
// Drops the top three address bits so segment mirrors compare alike. 0x80012345 and 0xA0012345
// both become 0x00012345.
constexpr uint32_t kPhysical = 0x1FFFFFFF;

// A slot is free while active is 0. byte_at_arming is the bus byte read when the slot was armed;
// it is kept, but nothing compares against it.
struct Watchpoint {
    uint32_t address;
    uint8_t byte_at_arming;
    uint32_t active;
};

// One traced access, as the rings would hold it.
struct TraceRecord {
    uint64_t seq;
    uint32_t frame, address, value, pc, func;
    uint8_t width;
};

// records stays null until ring_allocate maps it. send_empty_dump and the boot summary then answer
// with the missing error.
struct TraceRing {
    const char* missing; // the error while the ring does not exist
    uint64_t capacity;
    TraceRecord* records;
    uint64_t total; // records ever written: none, as nothing records
};

// Capacities are counted in records; each ring's mapping is capacity * sizeof(TraceRecord) bytes.
TraceRing s_wtrace = {"trace not initialized", 262144, nullptr, 0};
TraceRing s_wtrace_boot = {"boot trace not initialized", 262144, nullptr, 0};
TraceRing s_wtrace_all = {"wtrace_all not initialized", 4194304, nullptr, 0};
TraceRing s_wtrace_trans = {"wtrace_trans not initialized", 1048576, nullptr, 0};
TraceRing s_call_focus = {"call_focus not initialized", 1048576, nullptr, 0};
TraceRing s_mmio_rtrace = {"rtrace not initialized", 262144, nullptr, 0};

Watchpoint s_watchpoints[kWatchpoints];
DebugTraceRange s_wtrace_ranges[kWriteRanges];
int s_wtrace_range_count = 0;
// The boot and transition counts have no range table in this file. trace_tables_reset sets each to
// 1, and only their stats replies report them.
int s_wtrace_boot_range_count = 0;
int s_wtrace_trans_range_count = 0;
DebugTraceRange s_mmio_rtrace_ranges[kReadRanges];
int s_mmio_rtrace_range_count = 0;

// The ranges the write trace starts with (physical addresses).
const DebugTraceRange kWritePresets[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
// The two MMIO read ranges that trace_tables_reset copies into the read table.
const DebugTraceRange kReadPresets[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

void ring_allocate(TraceRing& ring) {
    // A second call keeps the existing mapping. If the mapping fails, records stays null and the
    // ring answers with its missing error.
    if (!ring.records)
        ring.records = (TraceRecord*)table_map_zeroed(ring.capacity * sizeof(TraceRecord));
}

// Zeroes what was written since the last reset: with no writer, nothing.
void ring_reset(TraceRing& ring) {
    // Clears min(total, capacity) records, the most the ring can hold. With total 0 that is zero
    // bytes.
    if (ring.records)
        memset(ring.records, 0, sizeof(TraceRecord) * (ring.total < ring.capacity ? ring.total : ring.capacity));
    ring.total = 0;
}

// The reply of a dump over a ring nothing writes: `head` holds the keys
// between "ok" and "entries".
void send_empty_dump(int id, const TraceRing& ring, const char* head) {
    // Checks only that the ring is allocated; the reply is the fixed head followed by an empty
    // list.
    if (!ring.records) {
        send_error(id, ring.missing);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"entries\":[],\"emitted\":0}", id, head);
}

void send_stats(int id, const TraceRing& ring, int ranges) {
    // A negative ranges value leaves out the ranges key. Rings without a range table (all writes,
    // call focus) pass -1.
    if (ranges < 0)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%llu,\"oldest_seq\":0,\"newest_seq\":0}",
                              id, (unsigned long long)ring.capacity);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%llu,\"oldest_seq\":0,\"newest_seq\":0,"
                              "\"ranges\":%d}",
                              id, (unsigned long long)ring.capacity, ranges);
}

void send_reset(int id, TraceRing& ring) {
    // The ring is reset before ok is sent, so it is already cleared when the client hears back.
    ring_reset(ring);
    send_ok(id);
}

// Both ends of a range request, masked; false after answering the error.
bool read_range(int id, const char* line, DebugTraceRange* range) {
    uint32_t lo = 0, hi = 0;
    if (!json_get_addr(line, "lo", &lo)) {
        send_error(id, "missing lo");
        return false;
    }
    if (!json_get_addr(line, "hi", &hi)) {
        send_error(id, "missing hi");
        return false;
    }
    // The ends are masked but not compared, so lo equal to hi passes. handle_wtrace_range relies
    // on that to empty its table.
    range->lo = lo & kPhysical;
    range->hi = hi & kPhysical;
    return true;
}

void send_armed_range(int id, int slot, const DebugTraceRange& r) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, r.lo,
                          r.hi);
}

const char* skip_space(const char* p) {
    // The cast keeps bytes above 0x7F from reaching isspace as negative values.
    while (*p && isspace((unsigned char)*p))
        p++;
    return p;
}

} // namespace

extern "C" {

// 0 never counts as frozen, since the frozen check needs a frame of at least 1.
uint32_t g_capture_freeze_frame = 0;

// Each ring maps only on its first call, so repeating this leaves already-mapped rings as they
// are.
void trace_rings_allocate(void) {
    ring_allocate(s_wtrace);
    ring_allocate(s_wtrace_boot);
    ring_allocate(s_wtrace_all);
    ring_allocate(s_wtrace_trans);
    ring_allocate(s_call_focus);
    ring_allocate(s_mmio_rtrace);
}

void trace_tables_reset(void) {
    // Restores the 22 write presets, sets the boot and transition counts to 1, restores the 2 read
    // presets and disarms every watchpoint. The rings themselves are not touched.
    memcpy(s_wtrace_ranges, kWritePresets, sizeof kWritePresets);
    s_wtrace_range_count = int(sizeof kWritePresets / sizeof kWritePresets[0]);
    s_wtrace_boot_range_count = 1;
    s_wtrace_trans_range_count = 1;
    memcpy(s_mmio_rtrace_ranges, kReadPresets, sizeof kReadPresets);
    s_mmio_rtrace_range_count = int(sizeof kReadPresets / sizeof kReadPresets[0]);
    memset(s_watchpoints, 0, sizeof s_watchpoints);
}

// Parses lo,hi pairs separated by ';' into out and returns how many it found. It returns 0 for
// empty or blank text and -1 for null arguments, a negative capacity, a bad number or separator,
// or a pair whose masked lo is not below hi. It returns -2 once more pairs appear than capacity
// allows.
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int capacity) {
    if (!text || !out || capacity < 0)
        return -1;
    // Whitespace is skipped at the start, before each ',' and after each hi.
    const char* p = skip_space(text);
    if (*p == '\0')
        return 0;
    int count = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        if (!parse_u32(&p, &lo))
            return -1;
        p = skip_space(p);
        // The pointer moves past the separator before the test; on a mismatch the parse fails
        // anyway.
        if (*p++ != ',')
            return -1;
        if (!parse_u32(&p, &hi))
            return -1;
        lo &= kPhysical;
        hi &= kPhysical;
        // The ends are compared after masking. Ends that differ only in the top three bits, such
        // as 0x80001000 and 0x00001000, make an empty pair and fail.
        if (lo >= hi)
            return -1;
        // Tested before the store, so out is never written past capacity. With capacity 0, the
        // first pair returns -2.
        if (count == capacity)
            return -2;
        out[count++] = {lo, hi};
        p = skip_space(p);
        if (*p == '\0')
            return count;
        if (*p++ != ';')
            return -1;
    }
}

void fn_dump_parse(const char* line, FnDumpRequest* out) {
    // Each *_given flag records whether the key was present, since 0 is also the default value.
    out->seq_lo = debug_arg_u64(line, "seq_lo", 0, &out->seq_lo_given);
    out->seq_hi = debug_arg_u64(line, "seq_hi", 0, &out->seq_hi_given);
    out->addr_lo = debug_arg_addr(line, "addr_lo", 0);
    // The defaults cover the whole address space, 0 to 0xFFFFFFFF.
    out->addr_hi = debug_arg_addr(line, "addr_hi", 0xFFFFFFFFu);
    // 256 entries by default, with 2048 passed as the limit.
    out->count = debug_arg_count(line, "count", 256, 2048);
}

// ---- watchpoints ---------------------------------------------------------------

void handle_watch(int id, const char* line) {
    uint32_t address = 0;
    // The address is kept as given, not masked.
    if (!json_get_addr(line, "addr", &address)) {
        send_error(id, "missing addr");
        return;
    }
    // The first inactive slot is taken. An address already watched is not looked for, so the same
    // address can occupy two slots.
    for (int slot = 0; slot < kWatchpoints; slot++) {
        Watchpoint& w = s_watchpoints[slot];
        if (w.active)
            continue;
        w.address = address;
        w.byte_at_arming = psx_read_byte(address);
        w.active = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, address);
        return;
    }
    send_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char* line) {
    uint32_t address = 0;
    if (!json_get_addr(line, "addr", &address)) {
        send_error(id, "missing addr");
        return;
    }
    // Only the first matching slot is freed; a duplicate stays armed until a second unwatch.
    for (Watchpoint& w : s_watchpoints) {
        if (w.active && w.address == address) {
            w.active = 0;
            send_ok(id);
            return;
        }
    }
    send_error(id, "watchpoint not found");
}

// ---- the write-trace range table -----------------------------------------------

void handle_wtrace_arm(int id, const char* line) {
    DebugTraceRange range;
    if (!read_range(id, line, &range))
        return;
    // The range is parsed first, so a missing end is reported ahead of a full table.
    if (s_wtrace_range_count >= kWriteRanges) {
        send_error(id, "write-trace range table full (max 64)");
        return;
    }
    // Ranges are appended, so the new slot is the table's old count.
    const int slot = s_wtrace_range_count++;
    s_wtrace_ranges[slot] = range;
    send_armed_range(id, slot, range);
}

void handle_wtrace_range(int id, const char* line) {
    DebugTraceRange range;
    if (!read_range(id, line, &range))
        return;
    // Replaces the whole table with one range. With equal ends the count becomes 0 and the table
    // is empty, though entry 0 is still overwritten.
    s_wtrace_ranges[0] = range;
    s_wtrace_range_count = range.lo != range.hi ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, range.lo, range.hi);
}

void handle_wtrace_disarm(int id, const char* line) {
    const int32_t slot = json_get_int(line, "slot", -1);
    // slot defaults to -1, so a request without a slot is also invalid.
    if (slot < 0 || slot >= s_wtrace_range_count) {
        send_error(id, "invalid slot");
        return;
    }
    // Later ranges shift down one place, so each slot above the removed one drops by 1. Removing
    // slot 1 of 5 moves three ranges into slots 1..3.
    memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
            sizeof(DebugTraceRange) * size_t(s_wtrace_range_count - slot - 1));
    s_wtrace_range_count--;
    send_ok(id);
}

void handle_wtrace_disarm_all(int id, const char*) {
    // Only the count drops to 0. The presets come back only through trace_tables_reset.
    s_wtrace_range_count = 0;
    send_ok(id);
}

void handle_wtrace_ranges(int id, const char*) {
    // Room for a full table, so the listing is always whole.
    DebugReplyText text(size_t(kWriteRanges) * 64 + 128, SIZE_MAX);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    text.appendf("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
    for (int slot = 0; slot < s_wtrace_range_count; slot++)
        text.appendf("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", slot ? "," : "", slot,
                     s_wtrace_ranges[slot].lo, s_wtrace_ranges[slot].hi);
    text.appendf("]}");
    text.send();
}

// ---- the write-trace rings -------------------------------------------------------

void handle_wtrace_reset(int id, const char*) {
    send_reset(id, s_wtrace);
}

void handle_wtrace_dump(int id, const char*) {
    // The dumps send only their head keys around an empty list. The key names differ per ring; the
    // boot ring uses stored instead of available.
    send_empty_dump(id, s_wtrace, "\"total\":0,\"available\":0,");
}

void handle_wtrace_stats(int id, const char*) {
    send_stats(id, s_wtrace, s_wtrace_range_count);
}

void handle_wtrace_boot_dump(int id, const char*) {
    send_empty_dump(id, s_wtrace_boot, "\"total\":0,\"stored\":0,");
}

void handle_wtrace_boot_summary(int id, const char*) {
    // Checks the ring the same way the dumps do, then sends zero counts, no overflow and an empty
    // list.
    if (!s_wtrace_boot.records) {
        send_error(id, s_wtrace_boot.missing);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,"
                          "\"entries\":[]}",
                          id);
}

void handle_wtrace_boot_stats(int id, const char*) {
    // Unlike the summary, this answers even when no ring exists. ranges is the boot count set by
    // trace_tables_reset.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":%llu,\"newest_seq\":0,"
                          "\"ranges\":%d,\"full\":false}",
                          id, (unsigned long long)s_wtrace_boot.capacity, s_wtrace_boot_range_count);
}

void handle_wtrace_boot_reset(int id, const char*) {
    send_reset(id, s_wtrace_boot);
}

void handle_wtrace_all_dump(int id, const char*) {
    send_empty_dump(id, s_wtrace_all, "\"total\":0,\"available\":0,");
}

void handle_wtrace_all_stats(int id, const char*) {
    // This ring has no range table, so -1 leaves out the ranges key.
    send_stats(id, s_wtrace_all, -1);
}

void handle_wtrace_all_reset(int id, const char*) {
    send_reset(id, s_wtrace_all);
}

void handle_wtrace_trans_dump(int id, const char*) {
    send_empty_dump(id, s_wtrace_trans, "\"total\":0,\"available\":0,");
}

void handle_wtrace_trans_stats(int id, const char*) {
    send_stats(id, s_wtrace_trans, s_wtrace_trans_range_count);
}

void handle_wtrace_trans_reset(int id, const char*) {
    send_reset(id, s_wtrace_trans);
}

void handle_call_focus_dump(int id, const char*) {
    // The call-focus dump also reports its sequence window keys, all zero.
    send_empty_dump(id, s_call_focus, "\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,");
}

void handle_call_focus_stats(int id, const char*) {
    send_stats(id, s_call_focus, -1);
}

void handle_call_focus_reset(int id, const char*) {
    send_reset(id, s_call_focus);
}

// ---- the MMIO read trace -----------------------------------------------------------

void handle_rtrace_arm(int id, const char* line) {
    DebugTraceRange range;
    if (!read_range(id, line, &range))
        return;
    // The table is full once 8 ranges are armed; right after a reset, the presets already hold 2.
    if (s_mmio_rtrace_range_count >= kReadRanges) {
        send_error(id, "max ranges reached");
        return;
    }
    const int slot = s_mmio_rtrace_range_count++;
    s_mmio_rtrace_ranges[slot] = range;
    send_armed_range(id, slot, range);
}

void handle_rtrace_ranges(int id, const char*) {
    // The listing is sent in pieces, so its length needs no reply buffer.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_mmio_rtrace_range_count);
    for (int slot = 0; slot < s_mmio_rtrace_range_count; slot++) {
        if (slot)
            debug_server_send_fmt(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", slot, s_mmio_rtrace_ranges[slot].lo,
                              s_mmio_rtrace_ranges[slot].hi);
    }
    debug_server_send_fmt("]}");
}

void handle_rtrace_dump(int id, const char*) {
    send_empty_dump(id, s_mmio_rtrace, "\"total\":0,\"available\":0,");
}

void handle_rtrace_stats(int id, const char*) {
    send_stats(id, s_mmio_rtrace, s_mmio_rtrace_range_count);
}

void handle_rtrace_clear(int id, const char*) {
    // Clears the MMIO read ring only; its range table stays as it is.
    send_reset(id, s_mmio_rtrace);
}

// ---- capture freeze ---------------------------------------------------------------

void handle_capture_freeze(int id, const char* line) {
    // Without a frame key, or with a negative frame, the freeze frame is kept and only reported. A
    // frame of 0 clears it.
    const int32_t frame = json_get_int(line, "frame", -1);
    if (frame >= 0)
        g_capture_freeze_frame = uint32_t(frame);
    const uint32_t now = uint32_t(s_frame_count);
    // Frozen once the current frame reaches the freeze frame. A freeze frame of 300 gives 0 at
    // frame 250 and 1 at frame 300 or later.
    const int frozen = g_capture_freeze_frame >= 1 && g_capture_freeze_frame <= now;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, now, frozen);
}

} // extern "C"
