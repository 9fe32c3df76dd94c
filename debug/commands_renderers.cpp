// Commands that look into the hardware renderers: the OpenGL renderer's
// coherence and present rings, a read-back of its raw VRAM image, a whole
// comparison of that image with the CPU copy, its frame-blending state and
// two experiment switches; the Vulkan renderer's frame-timing ring. They run
// on the emulation thread, where the context is current.
#include "debug/debug_commands.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

#include <inttypes.h>
#include <stdlib.h>

namespace {

// Upper bound for n. With 80 bytes per record the largest buffer is 8192*80+128 = 655488 bytes.
constexpr int32_t kCohRingMax = 8192;
// 4096 records at 160 bytes plus the 128-byte head also come to 655488 bytes.
constexpr int32_t kPresentRingMax = 4096;
// Caps each side, so a peek reads at most 16384 pixels: 32768 bytes of pixels and 65792 bytes of
// hex text.
constexpr int32_t kPeekSideMax = 128;
// The longest listing of one record, separator included, and room for the
// reply's head and tail: a listing always holds all n records asked for.
constexpr size_t kCohEventText = 80;
constexpr size_t kPresentRecordText = 160;
constexpr size_t kRingHeadText = 128;
// Size of the static buffer that vk_perf_json writes its JSON array into.
constexpr int kVkPerfText = 49152;
constexpr int32_t kVkPerfRecords = 256;

int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// Kind 0 and any kind past the end of the table both give "?".
const char* coherence_kind_name(uint8_t kind) {
    static const char* const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                        "pack", "ensure", "present", "upload",   "peek", "diff"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

// Path values of 5 and above give "?".
const char* present_path_name(uint8_t path) {
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp"};
    return path < sizeof names / sizeof names[0] ? names[path] : "?";
}

} // namespace

extern "C" {

void handle_gl_coh_ring(int id, const char* line) {
    const int32_t n = clamp(json_get_int(line, "n", 200), 1, kCohRingMax);
    // A frame_min of -1 (the default) turns off the frame filter.
    const int32_t frame_min = json_get_int(line, "frame_min", -1);
    // For the default n of 200 the buffer is 16128 bytes and stop is 16040. Appending stops once
    // len reaches stop, so the record being written and the closing "]}" always fit.
    const size_t size = size_t(n) * kCohEventText + kRingHeadText;
    const size_t stop = size - kCohEventText - 8;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    const uint64_t total = gl_renderer_coh_total();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
    bool first = true;
    // Walks the last n sequence numbers: with total 1000 and n 200, that is 800 to 999. If total
    // is below n, the walk starts at 0. A sequence that gl_renderer_coh_get does not return is
    // skipped.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && len < stop; seq++) {
        GlCoherenceEvent e;
        if (!gl_renderer_coh_get(seq, &e))
            continue;
        // Records older than frame_min still use up places in the n window, so fewer than n may be
        // listed.
        if (frame_min >= 0 && e.frame < uint32_t(frame_min))
            continue;
        text_appendf(text, size, &len, "%s[%" PRIu64 ",%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", seq, e.frame,
                     coherence_kind_name(e.kind), e.x1, e.y1, e.x2, e.y2);
        first = false;
    }
    text_appendf(text, size, &len, "]}");
    debug_server_send_line(text);
    free(text);
}

void handle_gl_present_ring(int id, const char* line) {
    const int32_t n = clamp(json_get_int(line, "n", 300), 1, kPresentRingMax);
    const size_t size = size_t(n) * kPresentRecordText + kRingHeadText;
    const size_t stop = size - kPresentRecordText - 8;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    const uint64_t total = gl_renderer_pres_total();
    size_t len = 0;
    text[0] = '\0';
    // now_ms is taken from the same SDL tick counter, cut to 32 bits, so it can be compared with
    // each record's ms.
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"now_ms\":%u,\"events\":[", id, total,
                 uint32_t(SDL_GetTicks()));
    bool first = true;
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && len < stop; seq++) {
        GlPresentRecord r;
        if (!gl_renderer_pres_get(seq, &r))
            continue;
        // Each record is written as: sequence, frame, path name, ms, a four-value source
        // rectangle, a four-value viewport, three probe values, error, three hires values and
        // hires_probed.
        text_appendf(text, size, &len,
                     "%s[%" PRIu64 ",%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                     first ? "" : ",", seq, r.frame, present_path_name(r.path), r.ms, r.source[0], r.source[1],
                     r.source[2], r.source[3], r.viewport[0], r.viewport[1], r.viewport[2], r.viewport[3], r.probe[0],
                     r.probe[1], r.probe[2], r.error, r.hires[0], r.hires[1], r.hires[2], r.hires_probed);
        first = false;
    }
    text_appendf(text, size, &len, "]}");
    debug_server_send_line(text);
    free(text);
}

// The renderer gathers no frame timing: its aggregate never has samples.
void handle_frame_perf(int id, const char*) {
    // The eighteen values are fetched but never read. Every call ends in the error reply.
    double aggregate[18];
    gl_renderer_perf_aggregate(0, aggregate);
    send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

// A missing, non-numeric or negative value leaves a switch as it is.
void handle_gl_ws_ablate(int id, const char* line) {
    const int32_t mode = json_get_int(line, "mode", -1);
    if (mode >= 0)
        gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void handle_gl_wide_fast(int id, const char* line) {
    const int32_t on = json_get_int(line, "on", -1);
    // Any non-negative value other than 0 turns the switch on.
    if (on >= 0)
        gl_renderer_set_wide_fast(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast() ? 1 : 0);
}

void handle_gl_interp(int id, const char*) {
    int enabled = 0, suspended = 0, history = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0;
    // Values that the call does not fill are sent as the zeros set here.
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%" PRIu64 "}",
                          id, enabled, suspended, history, host_hz, target_hz, swaps);
}

void handle_gl_fbo_peek(int id, const char* line) {
    // x and y are not clamped here. A false return from gl_renderer_fbo_peek is sent back as an
    // error.
    const int32_t x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const int32_t w = clamp(json_get_int(line, "w", 8), 1, kPeekSideMax);
    const int32_t h = clamp(json_get_int(line, "h", 1), 1, kPeekSideMax);
    const size_t words = size_t(w) * size_t(h);
    uint16_t* pixels = (uint16_t*)malloc(words * sizeof(uint16_t));
    // Each pixel becomes four hex digits, and 256 bytes are left for the head and tail of the
    // reply.
    const size_t size = words * 4 + 256;
    char* text = (char*)malloc(size);
    if (!pixels || !text) {
        free(pixels);
        free(text);
        send_error(id, "alloc failed");
        return;
    }
    if (!gl_renderer_fbo_peek(x, y, w, h, pixels)) {
        free(pixels);
        free(text);
        send_error(id, "GL pipeline inactive or rect out of range");
        return;
    }
    // Five pending and five pack counters are reported exactly as gl_renderer_diag sets them.
    int gpu_dirty = 0, pending[5] = {}, pack[5] = {};
    gl_renderer_diag(&gpu_dirty, pending, pack);
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len,
                 "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                 "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                 id, x, y, w, h, gpu_dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0],
                 pack[1], pack[2], pack[3], pack[4]);
    for (size_t i = 0; i < words; i++)
        text_appendf(text, size, &len, "%04x", pixels[i]);
    text_appendf(text, size, &len, "\"}");
    debug_server_send_line(text);
    free(pixels);
    free(text);
}

void handle_gl_vram_diff(int id, const char*) {
    uint32_t mismatches = 0;
    int32_t bbox[4] = {};
    int32_t sample_xy[16] = {};
    uint16_t sample_values[16] = {};
    // A result of 0 or less is an error. Otherwise result-1 is the number of samples, capped at 8:
    // a result of 5 gives 4 samples, and a result of 20 gives 8.
    const int result = gl_renderer_vram_diff(&mismatches, bbox, sample_xy, sample_values);
    if (result <= 0) {
        send_error(id, "GL pipeline inactive");
        return;
    }
    int gpu_dirty = 0;
    gl_renderer_diag(&gpu_dirty, nullptr, nullptr);
    // Eight samples of about 30 characters each, plus the head, fit well within 1024 bytes.
    char text[1024];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                 "\"samples_xy_fbo_cpu\":[",
                 id, mismatches, bbox[0], bbox[1], bbox[2], bbox[3], gpu_dirty);
    const int samples = result - 1 < 8 ? result - 1 : 8;
    // Entry i takes x and y from sample_xy[2i] and [2i+1], then the FBO value and the CPU value
    // from sample_values[2i] and [2i+1].
    for (int i = 0; i < samples; i++)
        text_appendf(text, sizeof text, &len, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", sample_xy[2 * i],
                     sample_xy[2 * i + 1], sample_values[2 * i], sample_values[2 * i + 1]);
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_vk_perf(int id, const char* line) {
    // count defaults to 60 and is clamped to 0..256.
    const int32_t count = clamp(json_get_int(line, "count", 60), 0, kVkPerfRecords);
    static char records[kVkPerfText];
    // If the writer produces nothing, the reply carries an empty array instead.
    if (vk_perf_json(records, sizeof records, count) <= 0)
        snprintf(records, sizeof records, "[]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, records);
}

// Answers nothing: the client sees the connection close without data.
void handle_synth_recurse(int, const char*) {}

} // extern "C"
