// Crossing-probe, probe-trace and lockstep commands: thin front ends over
// the machine core's crossing probe (core/crossing_probe.cpp) and its two
// lockstep verifiers (core/lockstep.cpp), whose own JSON objects go into
// the replies unchanged. probe_trace and probe_clear keep the names of a
// probe ring that holds nothing.
#include "debug/debug_commands.h"

#include "core/crossing_probe.h"
#include "core/lockstep.h"
#include "debug/command_support.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"

#include <stdlib.h>

namespace {

// 56000 bytes for the crossing probe's object, taken from the heap on each request and freed after
// sending.
constexpr size_t kXprobeText = 56000;
// The targets text is capped at 511 characters; the extra byte is the terminator.
constexpr size_t kTargetsMax = 511;

// These pointer types let one lockstep_command serve both verifiers, each with its own setters and
// writer.
typedef void (*WindowSetter)(uint32_t lo, uint32_t hi);
typedef void (*ModeSetter)(int on);
typedef int (*JsonWriter)(char* buf, int size);

// One verifier: record-only mode and the frame window are set only when
// the request gives them whole, then its object is reported.
void lockstep_command(int id, const char* line, const char* key, ModeSetter set_mode, WindowSetter set_window,
                      JsonWriter write, size_t size) {
    // -1 marks an absent key. A record_only of 0 or above is passed on. A window needs both lo and
    // hi, so lo alone changes nothing.
    const int32_t record_only = json_get_int(line, "record_only", -1);
    const int32_t lo = json_get_int(line, "lo", -1);
    const int32_t hi = json_get_int(line, "hi", -1);
    if (record_only >= 0)
        set_mode(record_only);
    if (lo >= 0 && hi >= 0)
        set_window(uint32_t(lo), uint32_t(hi));
    // The object buffer comes from the heap at the verifier's size: 4096 for lockstep, 8192 for
    // lockstep_func.
    char* object = (char*)malloc(size);
    if (!object) {
        send_error(id, "oom");
        return;
    }
    write(object, int(size));
    // The verifier's text is embedded raw. This reply has no newline of its own.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, object);
    free(object);
}

} // namespace

extern "C" {

void handle_xprobe(int id, const char*) {
    char* object = (char*)malloc(kXprobeText);
    if (!object) {
        send_error(id, "oom");
        return;
    }
    // The probe writes its own JSON object into the buffer, which is embedded unchanged.
    dirty_ram_xprobe_json(object, int(kXprobeText));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, object);
    free(object);
}

void handle_xprobe_arm(int id, const char* line) {
    // Absent keys arm the probe with 0. The reply echoes exactly the three values passed on.
    const int32_t frame_trip = json_get_int(line, "frame_trip", 0);
    const int32_t stk_kb = json_get_int(line, "stk_kb", 0);
    const int32_t warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void handle_xprobe_watch(int id, const char* line) {
    char targets[kTargetsMax + 1];
    // When given, "targets" is handed to the probe as one string. Without it, the current watch
    // set is only listed.
    if (json_get_str(line, "targets", targets, sizeof targets))
        dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    char list[768];
    size_t len = 0;
    list[0] = '\0';
    // The loop stops once the list passes 744 of its 768 bytes. That leaves room for one more
    // 13-character entry (comma, two quotes, 0x and 8 hex digits) plus the terminator.
    for (int i = 0; i < count && len < 744; i++) {
        uint32_t target = 0;
        if (dirty_ram_xprobe_watch_get(i, &target))
            text_appendf(list, sizeof list, &len, "%s\"0x%08X\"", i ? "," : "", target);
    }
    // An empty watch set gets an explanatory note instead of a bare empty list.
    if (count == 0)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the "
                              "xprobe watched dump will be empty regardless of what the game calls; pass "
                              "targets=0x... to watch\"}",
                              id);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]}", id, count, list);
}

void handle_probe_trace(int id, const char*) {
    // Two sends build a reply whose entry list is always empty.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_fmt("]}");
}

void handle_probe_clear(int id, const char*) {
    // Nothing to clear, so a bare ok.
    send_ok(id);
}

void handle_lockstep(int id, const char* line) {
    lockstep_command(id, line, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096);
}

void handle_lockstep_func(int id, const char* line) {
    lockstep_command(id, line, "lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json, 8192);
}

} // extern "C"
