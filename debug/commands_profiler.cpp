// Profiling commands: the phase sampler's shares over a window of seconds
// and its hot guest functions, and the two profiles kept elsewhere (the
// host's stack profile and the call-entry profile).
#include "debug/debug_commands.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/phase_sampler.h"
#include "debug/text_buffer.h"
#include "host/present.h"

#include <stdlib.h>

namespace {

constexpr int kWindowMax = 62;
constexpr int kTopMax = 64;
constexpr size_t kHotText = 4096;
constexpr size_t kHotTextStop = 4000;
constexpr int kStackProfileText = 24576;
constexpr int kCeProfileText = 49152;

int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

double share(uint64_t count, uint64_t total) {
    return total ? double(count) / double(total) : 0.0;
}

// A profile writer's JSON into a buffer of `size`, cut to what the buffer
// holds; "{}" when it wrote nothing.
const char* profile_text(int (*writer)(char*, int), char* buffer, int size) {
    int n = writer(buffer, size);
    if (n <= 0)
        return "{}";
    if (n >= size)
        n = size - 1;
    buffer[n] = '\0';
    return buffer;
}

} // namespace

extern "C" {

void handle_phase_profile(int id, const char* line) {
    const int window = clamp(json_get_int(line, "window", 10), 1, kWindowMax);
    PhaseWindowSums s;
    phase_sampler_window(phase_sampler_now_second(), window, &s);
    // Read while the sampler writes, a phase may already hold a sample the
    // total does not show yet.
    const uint64_t phases = s.interp + s.native + s.translated + s.gpu;
    const uint64_t other = s.total > phases ? s.total - phases : 0;
    typedef unsigned long long ull;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,"
                          "\"interp_share\":%.4f,\"native_samples\":%llu,\"native_share\":%.4f,"
                          "\"static_samples\":%llu,\"static_share\":%.4f,\"gpu_samples\":%llu,\"gpu_share\":%.4f,"
                          "\"other_samples\":%llu,\"other_share\":%.4f,\"exc_samples\":%llu,\"exc_share\":%.4f,"
                          "\"samples_total\":%llu,\"interp_total\":%llu}",
                          id, window, ull(s.total), ull(s.interp), share(s.interp, s.total), ull(s.native),
                          share(s.native, s.total), ull(s.translated), share(s.translated, s.total), ull(s.gpu),
                          share(s.gpu, s.total), ull(other), share(other, s.total), ull(s.exception),
                          share(s.exception, s.total), ull(phase_sampler_samples_all()),
                          ull(phase_sampler_interp_all()));
}

void handle_phase_hot(int id, const char* line) {
    const int top = clamp(json_get_int(line, "top", 20), 1, kTopMax);
    char set[16];
    const bool translated = json_get_str(line, "set", set, sizeof set) && set[0] == 's';
    const PhaseHotTable* table = translated ? phase_sampler_static_table() : phase_sampler_native_table();
    const uint64_t total = translated ? phase_sampler_static_total() : phase_sampler_native_total();

    // Insertion into a list sorted by count: a pair moves up only past
    // smaller counts, so among equal counts the earlier slot stays first.
    uint32_t address[kTopMax];
    uint64_t samples[kTopMax];
    int n = 0;
    for (uint32_t slot = 0; slot < PHASE_HOT_SLOTS; slot++) {
        const uint32_t a = table->address[slot];
        if (a == 0)
            continue;
        const uint64_t c = table->samples[slot];
        int at;
        if (n < top)
            at = n++;
        else if (c > samples[n - 1])
            at = n - 1;
        else
            continue;
        while (at > 0 && samples[at - 1] < c) {
            address[at] = address[at - 1];
            samples[at] = samples[at - 1];
            at--;
        }
        address[at] = a;
        samples[at] = c;
    }

    char text[kHotText];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,"
                 "\"hash_drops\":%llu,\"top\":[",
                 id, translated ? "static" : "native", (unsigned long long)total,
                 (unsigned long long)table->drops.load());
    for (int i = 0; i < n && len < kHotTextStop; i++)
        text_appendf(text, sizeof text, &len, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "",
                     address[i], (unsigned long long)samples[i], share(samples[i], total));
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_stack_profile(int id, const char*) {
    static char profile[kStackProfileText];
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id,
                          profile_text(stack_profile_json, profile, sizeof profile));
}

void handle_ce_profile(int id, const char*) {
    static char profile[kCeProfileText];
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id,
                          profile_text(ce_profile_json, profile, sizeof profile));
}

} // extern "C"
