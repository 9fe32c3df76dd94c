// Instruction-log freeze and call/return watches. The freeze flag and its
// counters, and the call/return ring, belong to the interpreter's dirty-RAM
// dispatch (core/dirty_dispatch.cpp), which fills them; these commands steer
// and read them. The capture records of the freeze snapshot, the s3 smear
// watch and the ra load watch, and the instruction gate, are kept and
// reported here, but no interpreter path fills or reads them, so their
// captures report valid 0 and zero registers.
#include "debug/debug_commands.h"

#include "core/crossing_probe.h"
#include "core/dirty_dispatch.h"
#include "debug/command_support.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Keeps the low 29 bits of an address, so 0x80010000 and 0xA0010000 both become 0x00010000. Only
// the freeze address passes through it; the freeze target and every window bound are stored as
// given.
constexpr uint32_t kPhysical = 0x1FFFFFFF;

// The names are in register-number order, so entry r labels gpr[r]. append_registers uses them as
// the JSON keys of each register dump.
const char* const kRegisterNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                        "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Freeze snapshot and its target.
int32_t g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32];
// Only handle_insn_freeze_target sets this, and it stays zero until a request carries a target.
// Both that reply and the snapshot reply echo it.
uint32_t g_insn_freeze_on_target = 0;

// S3 smear watch.
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
// Nonzero marks a capture as held. handle_s3_smear_watch clears it whenever it takes a new lo.
int32_t g_s3_smear_valid = 0;
uint32_t g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
         g_s3_smear_frame = 0;

// RA load watch.
uint32_t g_ra_load_watch = 0;
// Cleared whenever handle_ra_load_watch takes a new watch value.
int32_t g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32];

// Instruction gate.
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;

// Appends one JSON object of 32 "name":"0xXXXXXXXX" members, with a comma before every member but
// the first. len carries the write position in and out, so the caller keeps appending right after
// the closing brace.
void append_registers(char* text, size_t size, size_t* len, const uint32_t gpr[32]) {
    text_appendf(text, size, len, "{");
    for (int r = 0; r < 32; r++)
        text_appendf(text, size, len, "%s\"%s\":\"0x%08X\"", r ? "," : "", kRegisterNames[r], gpr[r]);
    text_appendf(text, size, len, "}");
}

// Used for both arming and disarming. Zeroing g_callret_seq makes the next listing report total 0
// and show none of the records gathered under the previous window.
void callret_reset_window(uint32_t lo, uint32_t hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
}

// The window reply: after the arming the window comes before "armed",
// otherwise after it.
void callret_send_window(int id, bool ok, const char* error, bool window_first, const char* note) {
    char text[512];
    size_t len = 0;
    text[0] = '\0';
    // Read once, so the flag has the same value wherever it lands in the reply.
    const char* armed = callret_armed() ? "true" : "false";
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":%s", id, ok ? "true" : "false");
    if (error)
        text_appendf(text, sizeof text, &len, ",\"error\":\"%s\"", error);
    if (!window_first)
        text_appendf(text, sizeof text, &len, ",\"armed\":%s", armed);
    text_appendf(text, sizeof text, &len, ",\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"", g_callret_lo, g_callret_hi);
    if (window_first)
        text_appendf(text, sizeof text, &len, ",\"armed\":%s", armed);
    if (note)
        text_appendf(text, sizeof text, &len, ",\"note\":\"%s\"", note);
    text_appendf(text, sizeof text, &len, "}");
    debug_server_send_line(text);
}

// Lists the newest records oldest first. n is the written total capped at the ring size, and the
// walk covers sequences total-n to total-1, so after wrapping only the last CALLRET_RING_SIZE
// records remain. Each slot is the sequence masked by CALLRET_RING_SIZE-1, which equals the
// sequence modulo the size only for a power-of-two ring.
void callret_send_list(int id) {
    const uint64_t total = g_callret_seq;
    const uint64_t n = total < CALLRET_RING_SIZE ? total : CALLRET_RING_SIZE;
    // Budgets about 512 bytes per entry plus 512 for the header and closing text.
    DebugReplyText text(size_t(n) * 512 + 512, SIZE_MAX);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    text.appendf("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%" PRIu64
                 ",\"entries\":[",
                 id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, total);
    // Stops once the text passes n*512-88 bytes, keeping room for the entry being written and the
    // closing "]}". The entries array can therefore be shorter than n while total still counts
    // every record.
    for (uint64_t i = 0; i < n && text.length() <= size_t(n) * 512 - 88; i++) {
        const CallRetRecord& r = g_callret_ring[(total - n + i) & (CALLRET_RING_SIZE - 1)];
        text.appendf("%s{\"cyc\":%" PRIu64 ",\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,"
                     "\"sp_b\":\"0x%08X\",\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\","
                     "\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\","
                     "\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,"
                     "\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                     i ? "," : "", r.cycle, r.frame, r.site_pc, r.target, r.code, r.sp, r.ra, r.s0, r.s3, r.pc_after,
                     r.ra_after, r.sp_after, r.s0_after, r.s3_after, r.r2_after, r.call_bail, r.rfe_escape_pending,
                     r.exc_escape_reason, r.in_exception, r.static_hits, r.interp_runs, r.exception_entries,
                     r.current_func);
    }
    text.appendf("]}");
    text.send();
}

} // namespace

extern "C" {

// Rearms the freeze. Without an addr the previous address stays. nth defaults to 1 and is stored
// as an unsigned value. The hit count and frozen flag are zeroed, so counting starts again from
// this call.
void handle_insn_freeze(int id, const char* line) {
    uint32_t address = 0;
    if (json_get_addr(line, "addr", &address))
        g_insn_freeze_addr = address & kPhysical;
    g_insn_freeze_nth = uint32_t(json_get_int(line, "nth", 1));
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

// Read-only: reports the settings together with the dispatch's running count, frozen flag and
// instruction-log sequence, changing none of them.
void handle_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%" PRIu64 "}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          g_dirty_ram_insn_log_seq);
}

// Even without a target in the request, this unfreezes the log and drops the snapshot. A call with
// no arguments therefore works as a plain rearm for the current target.
void handle_insn_freeze_target(int id, const char* line) {
    uint32_t target = 0;
    if (json_get_addr(line, "target", &target))
        g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_insn_freeze_on_target);
}

// The 2048-byte buffer holds the fixed header plus the register object, which runs to roughly 32 ×
// 20 characters.
void handle_insn_freeze_snapshot(int id, const char*) {
    char text[2048];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                 "\"target\":\"0x%08X\",\"regs\":",
                 id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
                 g_insn_freeze_on_target);
    append_registers(text, sizeof text, &len, g_freeze_snap_gpr);
    text_appendf(text, sizeof text, &len, "}");
    debug_server_send_line(text);
}

// Each bound is updated only if present, so lo and hi can be changed one at a time. The reply
// always echoes both current values.
void handle_dirty_insn_gate(int id, const char* line) {
    uint32_t value = 0;
    if (json_get_addr(line, "lo", &value))
        g_insn_gate_lo = value;
    if (json_get_addr(line, "hi", &value))
        g_insn_gate_hi = value;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

// A new lo resets the whole watch: hi and excl fall back to 0 when absent, and the held capture is
// dropped. Without lo nothing changes and the call only reports. Armed means lo < hi, so
// lo=0x80010000 with no hi leaves hi at 0 and the watch reported as not armed.
void handle_s3_smear_watch(int id, const char* line) {
    uint32_t lo = 0;
    if (json_get_addr(line, "lo", &lo)) {
        g_s3_smear_lo = lo;
        g_s3_smear_hi = debug_arg_addr(line, "hi", 0);
        g_s3_smear_excl = debug_arg_addr(line, "excl", 0);
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\","
                          "\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

// Only a request carrying value changes the watch and drops the held capture. Every call then
// reports the watch and the held load with its register dump.
void handle_ra_load_watch(int id, const char* line) {
    uint32_t value = 0;
    if (json_get_addr(line, "value", &value)) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
    }
    char text[2048];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                 "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":",
                 id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
                 g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
    append_registers(text, sizeof text, &len, g_ra_load_snap_gpr);
    text_appendf(text, sizeof text, &len, "}");
    debug_server_send_line(text);
}

// Checked in this order. A disarm given as a nonzero number or the string "true" wins over any
// window. lo and hi together arm a new window. A nonzero lo alone is refused and leaves the window
// as it was. lo=0 alone disarms. Anything else, including hi without lo, returns the recorded
// list.
void handle_callret_watch(int id, const char* line) {
    char word[16];
    const bool disarm = json_get_int(line, "disarm", 0) != 0 ||
                        (json_get_str(line, "disarm", word, sizeof word) && strcmp(word, "true") == 0);
    uint32_t lo = 0, hi = 0;
    const bool has_lo = json_get_addr(line, "lo", &lo);
    const bool has_hi = json_get_addr(line, "hi", &hi);
    if (disarm) {
        callret_reset_window(0, 0);
        callret_send_window(id, true, nullptr, false, nullptr);
    } else if (has_lo && has_hi) {
        callret_reset_window(lo, hi);
        // Here the window goes before "armed". If callret_armed() reports false for the new
        // bounds, the note warns that nothing is being recorded.
        callret_send_window(id, true, nullptr, true,
                            callret_armed() ? nullptr : "empty window (hi <= lo) - NOT recording");
    } else if (has_lo && lo != 0) {
        callret_send_window(id, false, "lo without hi", false,
                            "pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged");
    } else if (has_lo) {
        callret_reset_window(0, 0);
        callret_send_window(id, true, nullptr, false, "disarmed (legacy lo=0 spelling; prefer disarm=true)");
    } else {
        callret_send_list(id);
    }
}

} // extern "C"
