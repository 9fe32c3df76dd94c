// Geometry correction, precise geometry (PGXP) and GTE commands: the
// correction counters, the PGXP switches and tolerance, the GTE registers of
// the registered CPU record, and the GTE's four diagnostic rings (which
// record nothing in this runtime, so their dumps list nothing; their keys
// and reply shapes are kept all the same).
#include "debug/debug_commands.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"

#include <ctype.h>
#include <stdlib.h>

namespace {

typedef unsigned long long ull;

// Pins a requested count into [lo, hi].
int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// A GTE ring's elements written into a buffer of `elements` bytes by
// `writer`, embedded in the reply built by `reply` (which gets the element
// text and the writer's count). "oom" when either buffer is missing.
template <typename Writer, typename Reply>
void send_gte_dump(int id, size_t elements, size_t extra, Writer writer, Reply reply) {
    char* list = (char*)malloc(elements);
    // The reply buffer holds the whole element list plus 256 bytes for the envelope, plus the
    // caller's extra bytes for a longer envelope.
    char* text = (char*)malloc(elements + 256 + extra);
    if (!list || !text) {
        free(list);
        free(text);
        send_error(id, "oom");
        return;
    }
    list[0] = '\0';
    // The writer gets the buffer size as an int. A negative return is reported as zero emitted.
    int emitted = writer(list, int(elements));
    if (emitted < 0)
        emitted = 0;
    // The last byte is forced to the terminator whatever the writer did, so the list can be
    // spliced in with %s.
    list[elements - 1] = '\0';
    reply(text, elements + 256 + extra, list, emitted);
    debug_server_send_line(text);
    free(list);
    free(text);
}

} // namespace

extern "C" {

void handle_geom_correction(int id, const char*) {
    uint32_t lookups = 0, hits = 0, miss_unrecorded = 0, miss_ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &miss_unrecorded, &miss_ambiguous);
    uint64_t attempts = 0, armed = 0, no_correction = 0, no_source = 0, no_depth = 0;
    gpu_texture_correction_stats(&attempts, &armed, &no_correction, &no_source, &no_depth);
    // Ten PGXP counters, printed in order as lookups through swc2_stores.
    uint64_t p[10];
    pgxp_get_stats(p);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,\"perspective_triangles\":%d,"
        "\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},"
        "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"lookups\":%llu,\"dataflow_hit\":%llu,"
        "\"fallback_hit\":%llu,\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,"
        "\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu}}",
        id, gte_geometry_correction_enabled() ? 1 : 0, gte_geometry_correction_hits(), gpu_texture_correction_hits(),
        ull(attempts), ull(armed), ull(no_correction), ull(no_source), ull(no_depth), lookups, miss_unrecorded,
        miss_ambiguous, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, double(pgxp_tolerance()), ull(p[0]),
        ull(p[1]), ull(p[2]), ull(p[3]), ull(p[4]), ull(p[5]), ull(p[6]), ull(p[7]), ull(p[8]), ull(p[9]));
}

void handle_pgxp(int id, const char* line) {
    // Every key is optional: the -1 default leaves its setting as it is.
    const int32_t geometry = json_get_int(line, "geometry", -1);
    if (geometry >= 0)
        gte_geometry_correction_set(geometry != 0);
    const int32_t texture = json_get_int(line, "texture", -1);
    if (texture >= 0)
        gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0)
        // Setting texture correction again makes the PGXP enable follow the
        // new geometry setting.
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    const int32_t cpu_mode = json_get_int(line, "cpu_mode", -1);
    if (cpu_mode >= 0)
        pgxp_set_cpu_mode(cpu_mode != 0);
    char tolerance[64];
    // "tolerance" arrives as a string and is used only if it starts with a digit, '.' or '-'.
    // "0.5" sets 0.5, "abc" changes nothing, and a lone "-" parses to 0.0.
    if (json_get_str(line, "tolerance", tolerance, sizeof tolerance) &&
        (isdigit((unsigned char)tolerance[0]) || tolerance[0] == '.' || tolerance[0] == '-'))
        pgxp_set_tolerance(strtof(tolerance, nullptr));
    // The reply shows the settings after this request's changes.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%d,"
                          "\"active\":%d}",
                          id, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, double(pgxp_tolerance()),
                          pgxp_test_suppress_depth(), pgxp_test_active());
}

void handle_gte_state(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        send_error(id, "no cpu");
        return;
    }
    char text[2048];
    // The length is kept as a 64-bit value for append_word_array and copied to a size_t for
    // text_appendf, alternating in both directions.
    uint64_t len = (uint64_t)snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
                                      ull(gte_get_exec_count()));
    // All 32 control registers are written first, then all 32 data registers, each as a word
    // array.
    append_word_array(text, sizeof text, &len, cpu->gte_ctrl, 32);
    size_t n = size_t(len);
    text_appendf(text, sizeof text, &n, ",\"gte_data\":");
    len = n;
    append_word_array(text, sizeof text, &len, cpu->gte_data, 32);
    n = size_t(len);
    text_appendf(text, sizeof text, &n, "}");
    debug_server_send_line(text);
}

void handle_gte_ring_dump(int id, const char* line) {
    // "count" is clamped to [1, 512] and budgeted at 720 list bytes per entry.
    const int32_t count = clamp(json_get_int(line, "count", 64), 1, 512);
    // "newest" and "frame" select nothing in a ring that records nothing.
    (void)json_get_int(line, "newest", 1);
    (void)json_get_int(line, "frame", -1);
    send_gte_dump(
        id, size_t(count) * 720 + 256, 0, [count](char* list, int size) { return gte_rtp_ring_dump_json(list, size, count); },
        [id](char* text, size_t size, const char* list, int emitted) {
            snprintf(text, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                     ull(gte_rtp_ring_total()), emitted, list);
        });
}

void handle_gte_intpl_dump(int id, const char* line) {
    const int32_t count = clamp(json_get_int(line, "count", 64), 1, 512);
    int32_t offset = json_get_int(line, "offset", 0);
    // A negative offset becomes 0. The offset is only echoed in the reply.
    offset = offset < 0 ? 0 : offset;
    (void)json_get_int(line, "newest", 1);
    (void)json_get_int(line, "frame", -1);
    send_gte_dump(
        id, size_t(count) * 420 + 256, 0,
        [count](char* list, int size) { return gte_intpl_ring_dump_json(list, size, count); },
        [id, offset](char* text, size_t size, const char* list, int emitted) {
            snprintf(text, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}",
                     id, ull(gte_intpl_ring_total()), emitted, offset, list);
        });
}

void handle_gte_frame_stats(int id, const char* line) {
    // "frames" only sizes the buffer; the writer is not told how many frames were asked for.
    const int32_t frames = clamp(json_get_int(line, "frames", 120), 1, 512);
    send_gte_dump(
        id, size_t(frames) * 96 + 256, 128, [](char* list, int size) { return gte_fstat_dump_json(list, size); },
        [id](char* text, size_t size, const char* list, int emitted) {
            snprintf(text, size, "{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, list);
        });
}

void handle_gte_latch_dump(int id, const char* line) {
    // The latch dump allows at most 256 entries and reserves 128 extra bytes for its envelope.
    const int32_t count = clamp(json_get_int(line, "count", 64), 1, 256);
    send_gte_dump(
        id, size_t(count) * 720 + 256, 128,
        [count](char* list, int size) { return gte_latch_dump_json(list, size, count); },
        [id](char* text, size_t size, const char* list, int emitted) {
            snprintf(text, size, "{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                     ull(gte_latch_total()), emitted, list);
        });
}

} // extern "C"
