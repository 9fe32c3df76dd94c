// Function-entry trace commands. The fntrace_ family arms targets of the
// dispatch hook's function-entry ring (core/fntrace.cpp), lists them, empties
// the ring and dumps it with address and sequence filters. The fn_ family
// keeps an address filter and two rings of function entries and exits that
// nothing fills: its dumps answer zero totals, its statistics zero counters
// with fixed capacities.
#include "debug/debug_commands.h"

#include "core/fntrace.h"
#include "core/table_map.h"
#include "debug/command_support.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "debug/trace_ranges.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace {

// kDumpText sizes the fntrace_dump reply text, and kDumpStop + 1 is passed with it to the reply
// object; kDumpStop lies 256 bytes below kDumpText.
constexpr size_t kDumpText = 0x400000;
constexpr size_t kDumpStop = 0x3FFF00;
// Number of records in each fn_ ring; fn_stats also reports it as both entry_capacity and
// exit_capacity.
constexpr uint64_t kFnRingEntries = 262144;

// One entry or exit of the fn_ rings, as they would hold it.
struct FnRecord {
    uint64_t seq;
    uint32_t frame, function, ra, sp, depth;
};

// Both rings stay null until fn_rings_allocate runs, and while a ring is null its dump and tail
// commands answer "not initialized".
FnRecord* s_fn_entry = nullptr;
FnRecord* s_fn_exit = nullptr;
// fn_filter_from_env and fn_filter set the active flag and the two bounds, and fn_filter and
// fn_stats echo them; the default bounds span every 32-bit address.
uint8_t s_fn_trace_active = 0;
uint32_t s_fn_trace_filter_lo = 0;
uint32_t s_fn_trace_filter_hi = 0xFFFFFFFFu;

// Skips spaces and tabs only, so it stops at the terminating NUL or at any other character.
const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// The empty listing of the fn_ entry and exit dumps.
void send_fn_dump(int id, const char* line, const FnRecord* ring) {
    // A null ring is rejected before the request is parsed.
    if (!ring) {
        send_error(id, "not initialized");
        return;
    }
    // The request is parsed only to echo seq_lo; the total, seq_hi and the entry list are fixed at
    // zero or empty.
    FnDumpRequest request;
    fn_dump_parse(line, &request);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%" PRIu64
                          ",\"seq_hi\":0,\"entries\":[],\"emitted\":0}",
                          id, request.seq_lo);
}

} // namespace

extern "C" {

// Each ring is mapped only while its pointer is still null, so repeated calls keep the existing
// rings and their contents.
void fn_rings_allocate(void) {
    if (!s_fn_entry)
        s_fn_entry = (FnRecord*)table_map_zeroed(kFnRingEntries * sizeof(FnRecord));
    if (!s_fn_exit)
        s_fn_exit = (FnRecord*)table_map_zeroed(kFnRingEntries * sizeof(FnRecord));
}

void fn_filter_from_env(void) {
    // The filter is reset to inactive over the full range first, so any missing or malformed
    // variable leaves it that way.
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    const char* v = getenv("PSX_FN_FILTER");
    if (!v || !*v)
        return;
    char* end = nullptr;
    // Base 0 lets strtoul accept hex with 0x, octal with a leading 0, or decimal; end == v means
    // no digits were read.
    const unsigned long first = strtoul(v, &end, 0);
    if (end == v)
        return;
    const char* p = skip_blanks(end);
    // One separator out of comma, dash, colon or semicolon must follow the first number, with
    // optional blanks on either side.
    if (!*p || !strchr(",-:;", *p))
        return;
    p = skip_blanks(p + 1);
    const unsigned long second = strtoul(p, &end, 0);
    // The bounds must rise: "0x80010000-0x80020000" arms the filter, while "0x100,0x100" or a
    // reversed pair leaves it off.
    if (end == p || first >= second)
        return;
    s_fn_trace_filter_lo = uint32_t(first);
    s_fn_trace_filter_hi = uint32_t(second);
    s_fn_trace_active = 1;
}

// ---- the dispatch hook's function-entry ring ---------------------------------

void handle_fntrace_arm(int id, const char* line) {
    uint32_t target = 0;
    if (!json_get_addr(line, "target", &target)) {
        send_error(id, "missing target");
        return;
    }
    // A target of 0 disarms every target instead of arming one.
    if (target == 0) {
        fntrace_arm_clear();
        send_ok(id);
        return;
    }
    fntrace_arm(target);
    // The reply carries the number of armed targets after this one was added.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char*) {
    fntrace_arm_clear();
    send_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
    uint32_t targets[32];
    // At most 32 targets are listed, whatever fntrace_arm_count reports.
    const uint32_t count = fntrace_arm_count() < 32 ? fntrace_arm_count() : 32;
    for (uint32_t i = 0; i < count; i++)
        targets[i] = fntrace_arm_get(i);
    char text[32 * 14 + 128];
    int head = snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":", id, count);
    uint64_t position = uint64_t(head);
    // The limit leaves two bytes free so the closing brace and the terminating NUL written below
    // still fit.
    append_word_array(text, sizeof text - 2, &position, targets, int(count));
    text[position++] = '}';
    text[position] = '\0';
    debug_server_send_line(text);
}

void handle_fntrace_clear(int id, const char*) {
    fntrace_clear();
    send_ok(id);
}

void handle_fntrace_dump(int id, const char* line) {
    // Entries are kept when their pc lies in the half-open range from target_lo up to target_hi.
    const uint32_t target_lo = debug_arg_addr(line, "target_lo", 0);
    const uint32_t target_hi = debug_arg_addr(line, "target_hi", 0xFFFFFFFFu);
    int lo_given = 0, hi_given = 0;
    // Range mode is chosen by the mere presence of seq_lo or seq_hi, even when a given value is 0.
    const uint64_t seq_lo = debug_arg_u64(line, "seq_lo", 0, &lo_given);
    const uint64_t seq_hi = debug_arg_u64(line, "seq_hi", 0, &hi_given);
    // Caps the number of emitted entries, from 1 to the ring size, 256 by default.
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, int32_t(FNTRACE_RING_SIZE));
    DebugReplyText text(kDumpText, kDumpStop + 1);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    // g_fntrace_seq counts every entry recorded so far, while the ring holds only the newest
    // FNTRACE_RING_SIZE of them.
    const uint64_t total = g_fntrace_seq;
    const uint64_t available = total < FNTRACE_RING_SIZE ? total : FNTRACE_RING_SIZE;
    const bool range = lo_given || hi_given;
    uint64_t lo = 0, hi = 0;
    if (range) {
        // With 1000 recorded entries and a ring of 256, the oldest held sequence is 744; a seq_hi
        // of 0 or above 1000 becomes 1000, and a seq_lo of 10 is raised to 744. hi is exclusive,
        // so 744 to 999 are visited.
        hi = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        lo = seq_lo > total - available ? seq_lo : total - available;
        if (lo > hi)
            lo = hi;
    }
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"seq_lo\":%" PRIu64
                 ",\"seq_hi\":%" PRIu64 ",\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                 id, total, available, lo, hi, target_lo, target_hi, fntrace_arm_count());
    // Range mode walks the window oldest first, otherwise everything held
    // newest first.
    const uint64_t visits = range ? hi - lo : available;
    int32_t emitted = 0;
    // The loop ends after `count` emitted entries, after `visits` slots, or when the reply text
    // has no room. Entries skipped by the target filter still use up a visit, and a null ring
    // gives an empty list.
    for (uint64_t k = 0; g_fntrace_ring && k < visits && emitted < count && text.room(); k++) {
        const uint64_t seq = range ? lo + k : total - 1 - k;
        // The slot is taken from the sequence number's low bits under the ring-size mask.
        const FntraceEntry& e = g_fntrace_ring[seq & (FNTRACE_RING_SIZE - 1)];
        if (e.pc < target_lo || e.pc >= target_hi)
            continue;
        text.appendf("%s{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"frame\":%u}",
                     emitted ? "," : "", seq, e.pc, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
        emitted++;
    }
    // The closing part is appended even when the loop stopped for lack of room.
    text.appendf("],\"emitted\":%d}", emitted);
    text.send();
}

// ---- the fn_ family ----------------------------------------------------------------

void handle_fn_filter(int id, const char* line) {
    uint32_t value = 0;
    // Only bounds present in the request change, and absent ones keep their previous values. Any
    // call turns the filter on, and unlike fn_filter_from_env it does not require lo to be below
    // hi.
    if (json_get_addr(line, "lo", &value))
        s_fn_trace_filter_lo = value;
    if (json_get_addr(line, "hi", &value))
        s_fn_trace_filter_hi = value;
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id,
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi);
}

void handle_fn_disable(int id, const char*) {
    // The bounds are kept, so a later fn_filter without arguments turns the same range back on.
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void handle_fn_clear(int id, const char*) {
    // Nothing writes the rings, so there is nothing to zero.
    send_ok(id);
}

void handle_fn_stats(int id, const char*) {
    // Every counter is a literal zero; only the capacities, the bounds and the active flag come
    // from state.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,"
                          "\"unmatched_returns\":0,\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":%" PRIu64
                          ",\"exit_capacity\":%" PRIu64 ",\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\","
                          "\"active\":%u,\"direct_seen\":0,\"direct_no_cpu\":0,\"direct_filtered\":0}",
                          id, kFnRingEntries, kFnRingEntries, s_fn_trace_filter_lo, s_fn_trace_filter_hi,
                          s_fn_trace_active);
}

void handle_fn_entry_dump(int id, const char* line) {
    send_fn_dump(id, line, s_fn_entry);
}

void handle_fn_entry_tail(int id, const char*) {
    if (!s_fn_entry) {
        send_error(id, "not initialized");
        return;
    }
    // Once the entry ring is allocated, the tail reply always reports no entries.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_fn_exit_dump(int id, const char* line) {
    send_fn_dump(id, line, s_fn_exit);
}

} // extern "C"
