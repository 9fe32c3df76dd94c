// Commands over the diagnostic recorders: the event ring, the device trace,
// the frame latency ring, the parity trace and the unknown-dispatch ring.
// Each reply is assembled in a buffer of its own, bounded before it is
// allocated, and every count a request gives is clamped first. Files go only
// into the debug folder.
#include "debug/debug_commands.h"

#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "debug/text_buffer.h"
#include "debug/unknown_dispatch.h"

#include <inttypes.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Longest path the event-ring dump accepts. It also sizes that reply's buffer: 2 × 255 × 3 + 128 =
// 1658 bytes, which is six bytes for each path byte plus 128 for the fixed fields.
constexpr size_t kPathMax = 255;
// Upper clamp on the tail count. At 256 bytes per entry plus 512, the largest tail buffer is 4000
// × 256 + 512 = 1,024,512 bytes.
constexpr int32_t kTailMax = 4000;
// 12 << 20 is 12,582,912 bytes, allocated afresh for each device-trace or parity dump and freed
// once the reply is sent.
constexpr size_t kTraceText = 12u << 20; // devtrace_dump and parity_dump
// The device-trace loop starts no new entry once the text reaches 12,582,657 bytes, which is 255
// short of the buffer's end.
constexpr size_t kDevtraceStop = kTraceText - 255;
// 0xBFF800 is 12,580,864, which is 2048 bytes below the 12 MiB trace buffer. The parity loop keeps
// adding records while the text is at or under it.
constexpr size_t kParityStop = 0xBFF800;
constexpr size_t kUnknownText = 0x200000;
// 0x1FFF01 is 255 bytes below the 2 MiB unknown-dispatch buffer. The tail loop adds entries only
// while the text is shorter than this.
constexpr size_t kUnknownTailStop = 0x1FFF01;
// 0x1FFF80 is 128 bytes below the 2 MiB buffer. Summary rows keep coming while the text is at or
// under it.
constexpr size_t kUnknownSummaryStop = 0x1FFF80;
// Row cap for summary mode, checked together with the space limit and with the table running out.
constexpr int kUnknownSummaryMax = 200;

int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// A cycle bound given as text: decimal, or hexadecimal after "0x" (a bare
// number arrives as hexadecimal text already). Anything else keeps fallback.
uint64_t read_u64(const char* line, const char* key, uint64_t fallback) {
    // json_get_str fills this 32-byte buffer. When it reports failure, the key counts as absent
    // and fallback comes back unchanged.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text))
        return fallback;
    // "0x" or "0X" switches to base 16, with the digits read from after the prefix. Anything else
    // is read in base 10 from the first character, so "0x10" gives 16 and "10" gives 10.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    char* end = nullptr;
    const uint64_t value = strtoull(digits, &end, hex ? 16 : 10);
    // end == digits means strtoull read no digits, as in "abc", so fallback is kept. A leading '-'
    // is refused because strtoull would wrap "-1" to UINT64_MAX. An overflowing number comes back
    // from strtoull as UINT64_MAX and is returned as it is.
    return (end == digits || digits[0] == '-') ? fallback : value;
}

} // namespace

extern "C" {

// ---- event ring ----------------------------------------------------------

void handle_event_ring_dump(int id, const char* line) {
    // Sized to hold any string a request can carry. Being static, it is the same storage on every
    // call.
    static char path[DEBUG_REQUEST_MAX + 1];
    // With no "path" key, the file is named event_ring.json.
    if (!json_get_str(line, "path", path, sizeof path))
        strcpy(path, "event_ring.json");
    // The 255-byte limit is checked before any file is opened, and it keeps the escaped name
    // inside the reply buffer below.
    if (strlen(path) > kPathMax) {
        send_error(id, "path too long");
        return;
    }
    DebugOutput out;
    char error[64];
    if (!debug_output_open(path, &out, error, sizeof error)) {
        // The generic "open failed" is renamed for this command. Any other message from
        // debug_output_open is passed on as it stands.
        send_error(id, strcmp(error, "open failed") == 0 ? "event_ring file open failed" : error);
        return;
    }
    // A negative entry count marks a failed stream write. It reaches debug_output_finish as its
    // success flag.
    const int entries = event_ring_dump_stream(out.file);
    // Whether the stream failed or finishing failed, the client gets the same message and no file
    // name.
    if (!debug_output_finish(&out, entries >= 0)) {
        send_error(id, "event_ring file open failed");
        return;
    }
    char text[2 * kPathMax * 3 + 128];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"file\":\"", id);
    // The path goes in escaped, so quotes or backslashes in it cannot break the JSON line.
    text_append_json_escaped(text, sizeof text, &len, path, sizeof text);
    text_appendf(text, sizeof text, &len, "\",\"entries\":%d}\n", entries);
    debug_server_send_line(text);
}

void handle_event_ring_tail(int id, const char* line) {
    // n defaults to 64 and is clamped to 1..4000, so a zero or negative request still returns one
    // entry.
    const int32_t n = clamp(json_get_int(line, "n", 64), 1, kTailMax);
    // 256 bytes per entry plus 512 for the wrapper. For example, n = 64 gives 64 × 256 + 512 =
    // 16,896 bytes.
    const size_t size = size_t(n) * 256 + 512;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    // head is the prefix's length. The id takes at most eleven characters, so the prefix fits well
    // inside the 512 spare bytes.
    int head = snprintf(text, size, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // One byte is kept back for the closing brace.
    head += event_ring_dump_json(text + head, int(size - size_t(head) - 1), n);
    // The return of event_ring_dump_json is added as the number of bytes it wrote. That places
    // head just after the ring text, so the held-back byte takes the brace.
    text[head++] = '}';
    text[head] = '\0';
    debug_server_send_line(text);
    free(text);
}

void handle_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

// ---- device trace --------------------------------------------------------

// count bounds how far back the filters look: entries older than the newest
// count are never listed.
void handle_devtrace_dump(int id, const char* line) {
    // count defaults to 65536 and is clamped to 1..DEVICE_TRACE_CAPACITY. It sizes the copy buffer
    // and caps how many entries device_trace_get may return.
    const int32_t count = clamp(json_get_int(line, "count", 65536), 1, int32_t(DEVICE_TRACE_CAPACITY));
    // The cycle window is half-open, [cyc_lo, cyc_hi). Its defaults of 0 and UINT64_MAX let every
    // cycle through except UINT64_MAX itself.
    const uint64_t cyc_lo = read_u64(line, "cyc_lo", 0);
    const uint64_t cyc_hi = read_u64(line, "cyc_hi", UINT64_MAX);
    // A negative src, the default, lists every source.
    const int32_t src = json_get_int(line, "src", -1);
    DeviceTraceEntry* copy = (DeviceTraceEntry*)malloc(sizeof(DeviceTraceEntry) * size_t(count));
    char* text = (char*)malloc(kTraceText);
    // If either allocation fails, both are freed and the reply is "oom"; freeing a null pointer
    // does nothing.
    if (!copy || !text) {
        free(copy);
        free(text);
        send_error(id, "oom");
        return;
    }
    // copied can be below count. The reply's count field reports copied, taken before any filter,
    // while emitted reports what survived the filters.
    const uint32_t copied = device_trace_get(copy, uint32_t(count));
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, kTraceText, &len,
                 "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"count\":%u,\"events\":[", id,
                 device_trace_total(), device_trace_is_armed(), copied);
    uint32_t listed = 0;
    // Filtering and the size limit both shrink the listing, so emitted can be lower than count
    // even when no filter is given.
    for (uint32_t i = 0; i < copied && len < kDevtraceStop; i++) {
        const DeviceTraceEntry& e = copy[i];
        // For example, cyc_lo 100 and cyc_hi 200 keep cycles 100 through 199. With src 3, only
        // entries whose source equals 3 remain.
        if (e.cycle < cyc_lo || e.cycle >= cyc_hi || (src >= 0 && e.source != uint32_t(src)))
            continue;
        text_appendf(text, kTraceText, &len,
                     "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                     ",\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                     listed ? "," : "", e.seq, e.cycle, e.frame, e.source, device_source_str(e.source), e.detail);
        listed++;
    }
    text_appendf(text, kTraceText, &len, "],\"emitted\":%u}\n", listed);
    debug_server_send_line(text);
    free(copy);
    free(text);
}

void handle_devtrace_ctl(int id, const char* line) {
    // Reset runs before arming, so one request can clear the trace and then arm or disarm it.
    if (json_get_int(line, "reset", 0) != 0)
        device_trace_reset();
    // The default is -1. Only 0 or 1 changes the armed state; any other value just reads it back
    // along with the total.
    const int32_t arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1)
        device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%" PRIu64 "}\n", id, device_trace_is_armed(),
                          device_trace_total());
}

// ---- frame latency -------------------------------------------------------

void handle_latency(int id, const char* line) {
    // Both buffers are static and reused by every call. The summary gets 2 KiB and the raw frames
    // 16 KiB.
    static char sum[2048];
    static char rawbuf[16384];
    // Defaults are a 240 window, no raw frames, and 120 frames when raw is asked for. None of
    // these is clamped here.
    const int32_t window = json_get_int(line, "window", 240);
    const int32_t raw = json_get_int(line, "raw", 0);
    const int32_t count = json_get_int(line, "count", 120);
    latency_ring_summary_json(sum, sizeof sum, window);
    // Without raw, the reply carries the summary alone and the frame dump is never built.
    if (!raw) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, sum);
        return;
    }
    latency_ring_dump_json(rawbuf, sizeof rawbuf, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, sum, rawbuf);
}

// ---- parity trace --------------------------------------------------------

namespace {

// Two dispatch records that a transitions listing folds into one entry.
bool same_dispatch(const ParityTraceRecord& a, const ParityTraceRecord& b) {
    // Only two dispatch records with the same epc and state can fold. A record of any other kind
    // is always listed on its own.
    if (a.kind != PARITY_KIND_DISPATCH || b.kind != PARITY_KIND_DISPATCH || a.epc != b.epc || a.state != b.state)
        return false;
    // The watch words are compared byte for byte, all PARITY_WATCH_MAX of them.
    return memcmp(a.w, b.w, sizeof a.w) == 0;
}

// Appends a field ,"key":[...] holding PARITY_WATCH_MAX words as 0x-prefixed eight-digit hex
// strings. The leading comma means it must follow another field.
void append_words(char* text, size_t size, size_t* len, const char* key, const uint32_t* words) {
    text_appendf(text, size, len, ",\"%s\":[", key);
    for (int i = 0; i < PARITY_WATCH_MAX; i++)
        text_appendf(text, size, len, "%s\"0x%08X\"", i ? "," : "", words[i]);
    text_appendf(text, size, len, "]");
}

// Writes one record as a JSON object. reps is the number of consecutive identical dispatches this
// entry stands for.
void append_parity_record(char* text, size_t size, size_t* len, const ParityTraceRecord& r, uint32_t reps) {
    text_appendf(
        text, size, len,
        "{\"seq\":%" PRIu64 ",\"frame\":%u,\"cycle\":%" PRIu64 ",\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
        "\"target\":\"0x%08X\"",
        r.seq, r.frame, r.cycle, reps, parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target);
    append_words(text, size, len, "w", r.w);
    append_words(text, size, len, "wwpc", r.wwpc);
    text_appendf(text, size, len, ",\"wwcy\":[");
    for (int i = 0; i < PARITY_WATCH_MAX; i++)
        text_appendf(text, size, len, "%s%" PRIu64, i ? "," : "", r.wwcy[i]);
    text_appendf(text, size, len, "],\"wwf\":[");
    for (int i = 0; i < PARITY_WATCH_MAX; i++)
        text_appendf(text, size, len, "%s%u", i ? "," : "", r.wwf[i]);
    text_appendf(text, size, len, "]");
    append_words(text, size, len, "wwt", r.wwt);
    text_appendf(text, size, len, "}");
}

} // namespace

void handle_parity_dump(int id, const char* line) {
    // count defaults to PARITY_TRACE_CAPACITY and is clamped to 1..PARITY_TRACE_CAPACITY.
    const int32_t count =
        clamp(json_get_int(line, "count", int32_t(PARITY_TRACE_CAPACITY)), 1, int32_t(PARITY_TRACE_CAPACITY));
    // A nonzero transitions folds each run of equal dispatch records into one entry.
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    ParityTraceRecord* records = (ParityTraceRecord*)malloc(sizeof(ParityTraceRecord) * size_t(count));
    char* text = (char*)malloc(kTraceText);
    if (!records || !text) {
        free(records);
        free(text);
        send_error(id, "oom");
        return;
    }
    const uint32_t copied = parity_trace_get(records, uint32_t(count));
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, kTraceText, &len,
                 "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
                 id, parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), copied);
    uint32_t emitted = 0;
    uint32_t reps = 1;
    // Records are added while the text is at or below kParityStop, so a long trace can end before
    // all copied records are listed.
    for (uint32_t i = 0; i < copied && len <= kParityStop; i++) {
        // A record equal to the next one is counted and skipped, so only the last of a run is
        // written. For example, dispatches A, A, A then B give A with reps 3 and B with reps 1.
        // The i + 1 < copied test stops the last record from being compared past the end.
        if (transitions && i + 1 < copied && same_dispatch(records[i], records[i + 1])) {
            reps++;
            continue;
        }
        if (emitted)
            text_appendf(text, kTraceText, &len, ",");
        append_parity_record(text, kTraceText, &len, records[i], reps);
        emitted++;
        reps = 1;
    }
    text_appendf(text, kTraceText, &len, "],\"emitted\":%u}", emitted);
    debug_server_send_line(text);
    free(records);
    free(text);
}

void handle_parity_ctl(int id, const char* line) {
    // Same order as the device trace: reset first, then arm on 0 or 1. The reply adds the frozen
    // state.
    if (json_get_int(line, "reset", 0) != 0)
        parity_trace_reset();
    const int32_t arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1)
        parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%" PRIu64 "}", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), parity_trace_total());
}

// ---- unknown dispatch ----------------------------------------------------

// Summary mode reports the hits counted since the previous summary and then
// rebuilds the table from the jumps still in the ring.
void handle_unknown_dispatch_log(int id, const char* line) {
    // tail defaults to 0. Zero or any negative value selects summary mode.
    const int32_t tail = json_get_int(line, "tail", 0);
    char* text = (char*)malloc(kUnknownText);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    // total is the sequence counter of unknown dispatches, and it bounds which ring indices the
    // tail may read.
    const uint64_t total = crash_trace_unknown_seq_get();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, kUnknownText, &len, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%d,", id, total,
                 unknown_dispatch_unique_count());
    if (tail > 0) {
        // The tail is cut to the ring's capacity and to total. For example, tail 50 with total 20
        // gives n 20, reading indices 0 to 19.
        uint64_t n = uint64_t(tail);
        if (n > UNKNOWN_DISPATCH_CAPACITY)
            n = UNKNOWN_DISPATCH_CAPACITY;
        if (n > total)
            n = total;
        text_appendf(text, kUnknownText, &len, "\"tail\":%" PRIu64 ",\"entries\":[", n);
        for (uint64_t k = 0; k < n && len < kUnknownTailStop; k++) {
            UnknownDispatchRecord r;
            // Index total − n + k reads the n newest records, oldest first. The index is passed as
            // uint32_t.
            crash_trace_unknown_get(&r, uint32_t(total - n + k));
            text_appendf(text, kUnknownText, &len,
                         "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\","
                         "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                         k ? "," : "", r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
        }
    } else {
        text_appendf(text, kUnknownText, &len, "\"summary\":[");
        uint32_t phys = 0;
        uint64_t hits = 0;
        // Rows stop at 200, at the space limit, or when unknown_dispatch_take_top returns false.
        // Each true return fills phys and hits for the next row.
        for (int i = 0; i < kUnknownSummaryMax && len <= kUnknownSummaryStop && unknown_dispatch_take_top(&phys, &hits);
             i++)
            text_appendf(text, kUnknownText, &len, "%s{\"phys\":\"0x%08X\",\"count\":%" PRIu64 "}", i ? "," : "", phys,
                         hits);
        // The rebuild runs after the rows are taken, however many were listed.
        unknown_dispatch_rebuild_unique();
    }
    text_appendf(text, kUnknownText, &len, "]}");
    debug_server_send_line(text);
    free(text);
}

} // extern "C"
