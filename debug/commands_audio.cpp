// Audio commands: the trace's statistics with the host output's state, a
// WAV file of one tap, and the newest audio events. These replies name
// their errors "err". A WAV file goes only into the debug folder.
#include "debug/debug_commands.h"
#include "debug/debug_paths.h"

#include "debug/audio_trace.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "media/host_audio.h"

#include <inttypes.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The longest path accepted. Longer ones are refused before any file is opened.
constexpr size_t kWavPathMax = 511;
// Caps events per reply. At 192 bytes each, the reply buffer tops out at 8192 × 192 + 256 =
// 1,573,120 bytes.
constexpr int32_t kEventsMax = 8192;

void send_err(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// A number given as text: optionally signed decimal, or hexadecimal after
// "0x" (a bare JSON number arrives as hexadecimal text). Absent or
// unreadable: fallback.
int64_t read_i64(const char* line, const char* key, int64_t fallback) {
    // At most 31 characters are read; longer text is cut by json_get_str's size.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text))
        return fallback;
    // The sign is taken before the prefix, so "-0x10" reads −16 and "0x-10" is refused.
    const bool negative = text[0] == '-';
    const char* p = negative ? text + 1 : text;
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex)
        p += 2;
    // Refusing an empty digit run or a second sign keeps strtoull from applying a sign of its own,
    // e.g. "--5".
    if (*p == '\0' || *p == '-' || *p == '+')
        return fallback;
    char* end = nullptr;
    const uint64_t magnitude = strtoull(p, &end, hex ? 16 : 10);
    // Characters after the digits are ignored: "12ab" reads 12.
    if (end == p)
        return fallback;
    return negative ? -(int64_t)magnitude : (int64_t)magnitude;
}

// Indexed by kind. Kinds 1 to 10 have names; 0 and every kind from 11 up print "?".
const char* event_name(unsigned kind) {
    static const char* const names[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

} // namespace

extern "C" {

void handle_audio_stats(int id, const char*) {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 0, host_rate = 0;
    // Fills the host output's figures; the return value is reported as "active".
    const int active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &drops, &correction, &legacy, &host_rate);
    // Only taps 0 to 2 are listed; tap 3 is not reported here. The trace's "loud" count is named
    // "audible".
    static const char* const names[3] = {"spu_out", "cd_in", "host"};
    // A fixed 2 KiB reply; text_appendf is given the buffer size on every call.
    char text[2048];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (int tap = 0; tap < 3; tap++)
        text_appendf(text, sizeof text, &len,
                     "%s{\"name\":\"%s\",\"frames\":%" PRIu64 ",\"nonzero\":%" PRIu64 ",\"audible\":%" PRIu64
                     ",\"peak\":%d,\"rate\":%d}",
                     tap ? "," : "", names[tap], s.frames[tap], s.nonzero[tap], s.loud[tap], s.peak[tap],
                     audio_trace_tap_rate(tap));
    text_appendf(text, sizeof text, &len,
                 "],\"pump_calls\":%" PRIu64 ",\"pump_skips\":%" PRIu64 ",\"underruns\":%" PRIu64
                 ",\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%" PRIu64 ",\"unmutes\":%" PRIu64
                 ",\"events_total\":%" PRIu64 ",",
                 s.pump_calls, s.pump_skips, s.underruns, s.queue_hiwater, s.queue_lowater, s.mute_events,
                 s.unmute_events, s.events_total);
    text_appendf(text, sizeof text, &len,
                 "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
                 "\"underruns\":%" PRIu64 ",\"overflow_drops\":%" PRIu64 ",\"correction\":%.5f}}",
                 active ? 1 : 0, legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms, underruns,
                 drops, correction);
    debug_server_send_line(text);
}

void handle_audio_wav(int id, const char* line) {
    // Sized to the request maximum so any path in a request fits; static keeps it off the stack.
    static char path[DEBUG_REQUEST_MAX + 1];
    if (!json_get_str(line, "path", path, sizeof path)) {
        send_err(id, "missing path");
        return;
    }
    if (strlen(path) > kWavPathMax) {
        send_err(id, "path too long");
        return;
    }
    const int32_t tap = json_get_int(line, "tap", 0);
    // A start of −1 means the oldest held frame. A count of 0 means every held frame, and a
    // negative count becomes 0 at the dump call.
    const int64_t start = read_i64(line, "start", -1);
    const int64_t count = read_i64(line, "count", 0);
    DebugOutput out;
    char error[64];
    // debug_output_open's plain "open failed" is reported with the same text as a failed dump; its
    // other errors are passed through as given.
    if (!debug_output_open(path, &out, error, sizeof error)) {
        send_err(id, strcmp(error, "open failed") == 0 ? "dump failed (bad tap/path or empty ring)" : error);
        return;
    }
    int frames = audio_trace_dump_wav_stream(tap, out.file, start, count < 0 ? 0 : uint64_t(count));
    // The finish is told whether the dump succeeded. A failed finish also turns a written dump
    // into an error reply.
    if (!debug_output_finish(&out, frames >= 0))
        frames = -1;
    if (frames < 0) {
        send_err(id, "dump failed (bad tap/path or empty ring)");
        return;
    }
    // Reached only after a successful dump, so tap names one of the four taps here.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%d,\"rate\":%d,\"tap_total\":%" PRIu64 "}", id,
                          tap, frames, audio_trace_tap_rate(tap), audio_trace_tap_total(tap));
}

void handle_audio_events(int id, const char* line) {
    // Below 2, including 0 and negatives, reads as 1; above 8192 reads as 8192.
    int32_t count = json_get_int(line, "count", 256);
    count = count < 2 ? 1 : count > kEventsMax ? kEventsMax : count;
    AudioTraceEvent* events = (AudioTraceEvent*)malloc(sizeof(AudioTraceEvent) * size_t(count));
    // 192 bytes per event line, plus 256 for the opening and closing text.
    const size_t size = size_t(count) * 192 + 256;
    char* text = (char*)malloc(size);
    if (!events || !text) {
        free(events);
        free(text);
        send_err(id, "alloc");
        return;
    }
    // n may be smaller than count when fewer events are held. They arrive oldest first, and the
    // listing keeps that order.
    const uint32_t n = audio_trace_events_get(events, uint32_t(count));
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%u,\"events\":[", id,
                 audio_trace_events_total(), n);
    for (uint32_t i = 0; i < n; i++) {
        const AudioTraceEvent& e = events[i];
        text_appendf(text, size, &len,
                     "%s{\"seq\":%" PRIu64 ",\"smp\":%" PRIu64
                     ",\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                     i ? "," : "", e.seq, e.smp, e.frame, event_name(e.kind), e.a, e.b);
    }
    text_appendf(text, size, &len, "]}");
    debug_server_send_line(text);
    free(events);
    free(text);
}

} // extern "C"
