// GPU state and command-history commands: a state summary, per-opcode
// counters, the GP0 command ring, the VRAM transfer histories, the one-shot
// capture of shaded quadrilaterals and the GP1 trace. The graphics pipeline
// records the rings; these handlers read them through its getters.
#include "debug/debug_commands.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

#include <stdlib.h>

#include <vector>

namespace {

// Upper bound on the entries one gpu_frame_dump request may ask for.
constexpr int32_t kFrameDumpMax = 65536;
// Reply budget per GP0 entry. The frame dump stops starting new entries once the text passes count
// * 400 bytes.
constexpr size_t kEntryText = 400;
// Each history handler stops starting new entries some bytes before its buffer ends: 500 bytes for
// A0, 300 for C0, 256 for quads. The gap leaves room for the entry in progress and the closing
// "]}".
constexpr size_t kA0Text = 65536, kA0Stop = 65036;
constexpr size_t kC0Text = 8192, kC0Stop = 7892;
constexpr size_t kQuadText = 8192, kQuadStop = 7936;
// 524288 records of 16 bytes each (an 8-byte cycle plus two 4-byte words) make an 8 MiB zeroed
// allocation.
constexpr uint32_t kGp1TraceEntries = 524288;
// 128 MiB ceiling on the gp1_dump reply buffer. The largest count would otherwise ask for 524288 *
// 512 + 256 = 268435712 bytes.
constexpr uint64_t kGp1ReplyMax = 134217728;

// The GP1 trace: allocated with the server's rings; nothing writes it.
struct Gp1TraceRecord {
    uint64_t cycle;
    uint32_t frame, word;
};
// Null until gp1_trace_allocate succeeds; handle_gp1_dump answers with an error while it is null.
Gp1TraceRecord* s_gp1_trace = nullptr;

int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// Every 64-bit counter is cast to this type, so that it matches %llu in the format strings.
typedef unsigned long long ull;

// Appends a complete "ws" object with no leading or trailing comma. The caller must end its
// previous field with a comma and close the reply itself afterwards.
void append_ws_state(char* text, size_t size, size_t* len) {
    // Zero-initialised, so any field the getter does not fill is printed as 0.
    GpuWsDebugInfo ws = {};
    gpu_ws_get_debug(&ws);
    text_appendf(text, size, len,
                 "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
                 "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%llu,"
                 "\"last_tag_frame\":%d,\"last_3d_frame\":%d,\"gte_verts\":%d,\"last_world3d_frame\":%d,"
                 "\"ovh_prims\":%d,\"last_ovh_frame\":%d,",
                 ws.x_scaling_configured, ws.x_scaling_engaged, ws.gameplay, ws.forced_43, ws.cull_margin,
                 ws.activation_margin, ws.xnum, ws.xden, ws.mode, ws.native_wide_extra, ull(ws.frame_count),
                 ws.last_tag_stamp, ws.last_3d_stamp, ws.gte_prev_verts, ws.sust_world3d_stamp, ws.ovh_prev,
                 ws.sust_ovh_stamp);
    text_appendf(text, size, len,
                 "\"auto_ui\":{\"configured\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},",
                 ws.ui_auto_squash, ws.ui_dense, ws.ui_rank, ull(ws.ui_candidates), ull(ws.ui_transforms));
    text_appendf(text, size, len,
                 "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
                 "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
                 "\"queue_highwater\":[%u,%u,%u]},",
                 ull(ws.cone[0]), ull(ws.cone[1]), ull(ws.cone[2]), ull(ws.cone[3]), ull(ws.cone[4]), ull(ws.cone[5]),
                 ull(ws.cone[6]), ull(ws.cone[7]), ws.cone_queue_high[0], ws.cone_queue_high[1],
                 ws.cone_queue_high[2]);
    // The closing "}}" ends both the terrain_angle object and the enclosing "ws" object.
    text_appendf(text, size, len,
                 "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u}}",
                 ull(ws.angle_calls), ull(ws.angle_identity), ws.angle_max_in, ws.angle_max_out);
}

} // namespace

extern "C" {

// Allocates only on the first successful call; later calls keep the same buffer. Returns 1 while
// the buffer exists and 0 if calloc failed.
int gp1_trace_allocate(void) {
    if (!s_gp1_trace)
        s_gp1_trace = (Gp1TraceRecord*)calloc(kGp1TraceEntries, sizeof(Gp1TraceRecord));
    return s_gp1_trace != nullptr;
}

void handle_gpu_state(int id, const char*) {
    // All getters are read into locals first, so that the single format call below sees one
    // consistent set of values.
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    int32_t hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
    const uint32_t gpustat = gpu_read_gpustat();
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // Six values: the four draw-area coordinates followed by the two draw-offset values, printed
    // in that order.
    int32_t area[6];
    gpu_get_draw_area(area);
    int32_t split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);

    // Stack buffer for the whole reply; text_appendf is bounded by its size, so a longer reply is
    // cut rather than overrun.
    char text[4096];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
                 "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%d,%d],"
                 "\"v_display\":[%d,%d],\"hres1\":%d,\"hres2\":%d,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
                 "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
                 "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
                 "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
                 id, d.x, d.y, d.width, d.height, d.v_center, d.is24 ? 24 : 15, d.is24 ? 1 : 0, d.disabled ? 1 : 0,
                 hx1, hx2, vy1, vy2, hres1, hres2, gpustat, ull(gpu_get_gp0_count()), ull(nop), ull(fill), ull(draw),
                 ull(env), ull(copy), area[0], area[1], area[2], area[3], area[4], area[5],
                 left_age < 9 && right_age < 9 ? 1 : 0, left_age, right_age);
    // The ws object follows the comma that ended vertical_split, and the next line adds the
    // reply's final brace.
    append_ws_state(text, sizeof text, &len);
    text_appendf(text, sizeof text, &len, "}");
    debug_server_send_line(text);
}

void handle_gpu_opcodes(int id, const char*) {
    char text[4096];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    // Only opcodes with a nonzero counter are listed; the rest are left out of the object.
    for (uint32_t op = 0; op < 256; op++) {
        const uint32_t count = gpu_get_opcode_count(op);
        if (count == 0)
            continue;
        char piece[32];
        // Each piece has at most 18 characters (comma, quoted two-digit opcode, colon, up to ten
        // digits), so 32 bytes always hold it.
        const int n = snprintf(piece, sizeof piece, "%s\"0x%02X\":%u", first ? "" : ",", op, count);
        // A counter goes in whole or not at all; the closing braces always fit.
        if (len + size_t(n) + 3 > sizeof text)
            break;
        text_appendf(text, sizeof text, &len, "%s", piece);
        first = false;
    }
    text_appendf(text, sizeof text, &len, "}}");
    debug_server_send_line(text);
}

void handle_gpu_ring_stats(int id, const char*) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%d,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
                          newest);
}

void handle_gpu_frame_dump(int id, const char* line) {
    // "frame" is required. Its absence (the -1 default) and any negative value are refused alike.
    const int32_t frame = json_get_int(line, "frame", -1);
    if (frame < 0) {
        send_error(id, "missing frame");
        return;
    }
    // "count" defaults to 8192 and is clamped to [1, kFrameDumpMax]. At 8192 the text budget is
    // 3276800 bytes plus 256 of slack.
    const int32_t count = clamp(json_get_int(line, "count", 8192), 1, kFrameDumpMax);
    const size_t stop = size_t(count) * kEntryText;
    const size_t size = stop + 256;
    Gp0RingEntry* entries = (Gp0RingEntry*)malloc(sizeof(Gp0RingEntry) * size_t(count));
    char* text = (char*)malloc(size);
    if (!entries || !text) {
        free(entries);
        free(text);
        send_error(id, "alloc failed");
        return;
    }
    // The ring fills at most count entries for the frame, and found is how many it wrote.
    const int32_t found = gpu_gp0_ring_dump_frame(uint32_t(frame), entries, count);
    const int32_t max_words = gpu_gp0_ring_max_words();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%d,\"entries\":[",
                 id, frame, found, max_words);
    // New entries stop once len reaches stop. An entry begun just below stop may run into the
    // 256-byte slack.
    for (int32_t i = 0; i < found && len < stop; i++) {
        const Gp0RingEntry& e = entries[i];
        text_appendf(text, size, &len,
                     "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
                     "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                     i ? "," : "", e.seq, e.opcode, e.word_count, e.source, e.ot_rank, e.pc, e.func, e.ra);
        // An entry's word_count can be larger than the words the ring keeps per entry, so only the
        // first max_words are printed.
        const int32_t words = e.word_count < max_words ? e.word_count : max_words;
        // The word list stops 224 bytes into the slack, so some room is left for this entry's
        // closing characters.
        for (int32_t k = 0; k < words && len < stop + 224; k++)
            text_appendf(text, size, &len, "%s\"0x%08X\"", k ? "," : "", e.words[k]);
        text_appendf(text, size, &len, "]");
        // Only opcode 0x80 entries carry the copy stack pointer and up to six call sites. The
        // call-site list stops at the first zero.
        if (e.opcode == 0x80) {
            text_appendf(text, size, &len, ",\"csp\":\"0x%08X\",\"bld\":[", e.copy_sp);
            for (int k = 0; k < 6 && e.call_sites[k] != 0; k++)
                text_appendf(text, size, &len, "%s\"0x%08X\"", k ? "," : "", e.call_sites[k]);
            text_appendf(text, size, &len, "]");
        }
        text_appendf(text, size, &len, "}");
    }
    text_appendf(text, size, &len, "]}");
    debug_server_send_line(text);
    free(entries);
    free(text);
}

void handle_a0_history(int id, const char*) {
    // The 64 KiB buffer is on the heap; a missing allocation is answered with "OOM".
    char* text = (char*)malloc(kA0Text);
    if (!text) {
        send_error(id, "OOM");
        return;
    }
    const int32_t count = gpu_get_a0_count();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, kA0Text, &len, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    for (int32_t i = 0; i < count && len < kA0Stop; i++) {
        int32_t x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame;
        uint32_t stack[10];
        // An index is skipped whenever any of its three getters returns false.
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words) ||
            !gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack) || !gpu_get_a0_src(i, &s2, &a0, &a1, &frame))
            continue;
        text_appendf(text, kA0Text, &len,
                     "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                     "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%d,\"stk\":",
                     i ? "," : "", i, x, y, w, h, uint32_t(fw0), uint32_t(fw1), words, uint32_t(func), uint32_t(sp),
                     uint32_t(ra), uint32_t(s1), uint32_t(s2), uint32_t(a0), uint32_t(a1), frame);
        // append_word_array keeps its position as a 64-bit value while text_appendf uses size_t,
        // so len is passed through position and back.
        uint64_t position = len;
        append_word_array(text, kA0Text, &position, stack, 10);
        len = size_t(position);
        text_appendf(text, kA0Text, &len, "}");
    }
    text_appendf(text, kA0Text, &len, "]}");
    debug_server_send_line(text);
    free(text);
}

void handle_c0_history(int id, const char*) {
    // The whole C0 listing is built in an 8 KiB stack buffer.
    char text[kC0Text];
    const int32_t count = gpu_get_c0_count();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    for (int32_t i = 0; i < count && len < kC0Stop; i++) {
        int32_t x, y, w, h, func, sp, s1, fw0, fw1, reads;
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads))
            continue;
        text_appendf(text, sizeof text, &len,
                     "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                     i ? "," : "", i, x, y, w, h, uint32_t(func), uint32_t(sp), uint32_t(s1), uint32_t(fw0),
                     uint32_t(fw1), reads);
    }
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_capture_quads(int id, const char*) {
    // Only arms the capture; get_quads reads what it gathered later.
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void handle_get_quads(int id, const char*) {
    const GpuShadedQuad* quads = nullptr;
    const int32_t count = gpu_get_shaded_quad_capture(&quads);
    char text[kQuadText];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // When the getter gives no array, the list is empty even if count is nonzero.
    for (int32_t i = 0; quads && i < count && len < kQuadStop; i++) {
        const GpuShadedQuad& q = quads[i];
        text_appendf(text, sizeof text, &len,
                     "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                     i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.c[0] & 0xFFFFFFu,
                     q.c[1] & 0xFFFFFFu, q.c[2] & 0xFFFFFFu, q.c[3] & 0xFFFFFFu);
    }
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_gp1_dump(int id, const char* line) {
    if (!s_gp1_trace) {
        send_error(id, "gp1 trace not initialized");
        return;
    }
    // "count" is clamped to [1, kGp1TraceEntries]. The other keys are read but change nothing.
    const int32_t count = clamp(json_get_int(line, "count", 4096), 1, int32_t(kGp1TraceEntries));
    (void)json_get_int(line, "frame_lo", -1);
    (void)json_get_int(line, "frame_hi", -1);
    (void)json_get_int(line, "newest", 0);
    // 512 bytes per entry plus 256. The default 4096 gives 2097408 bytes; the ceiling applies from
    // count 262143 up.
    uint64_t size = uint64_t(count) * 512 + 256;
    if (size > kGp1ReplyMax)
        size = kGp1ReplyMax;
    // The listing is always empty (nothing records GP1 words), but a tool
    // that asks for a large one learns when the memory is not there.
    char* text = (char*)malloc(size_t(size));
    if (!text) {
        send_error(id, "oom");
        return;
    }
    // The reply is always the same empty listing.
    snprintf(text, size_t(size), "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
    debug_server_send_line(text);
    free(text);
}

} // extern "C"
