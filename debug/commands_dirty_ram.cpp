// Dirty-RAM, kernel-bless and dispatch statistics: the interpreter's
// counters and per-PC table, the dirty-page and text-image bitmaps, the last
// unsupported instruction, three single-record logs (the last dirty block,
// the last control flow, the last logged instruction) with two commands that
// write two of them to files in the debug folder, the kernel-bless counts,
// and the dispatch statistics. Each log holds only its newest record, so a
// listing has at most one entry.
#include "debug/debug_commands.h"

#include "core/crossing_probe.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "core/kernel_bless.h"
#include "debug/command_support.h"
#include "debug/debug_paths.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "debug/unknown_dispatch.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Size of the stats reply buffer; the per-PC list gets kPerPcStop + 1 as its margin, 2048 bytes
// below the end.
constexpr size_t kStatsText = 0x8000;
constexpr size_t kPerPcStop = 30719;
// Each bitmap list adds no word past this length, 65 bytes short of 32768; one word takes at most
// 13 characters: a comma, two quotes, "0x" and eight digits.
constexpr size_t kWordsStop = 32703;
// Longest dump path taken from a request; the path buffer has one more byte for the terminator.
constexpr size_t kPathMax = 511;

// Which logged record a listing shows: `lo` <= value < `hi`, unsigned.
struct Window {
    uint32_t lo, hi;
    bool holds(uint32_t value) const { return value >= lo && value < hi; }
};

// Reads both bounds with debug_arg_addr; without either key the window runs from 0 to 0xFFFFFFFF.
Window read_window(const char* line, const char* lo_key, const char* hi_key) {
    return {debug_arg_addr(line, lo_key, 0), debug_arg_addr(line, hi_key, 0xFFFFFFFFu)};
}

// Newest record of the block ring is sequence total - 1, so total 5 gives slot 4; the mask wraps
// correctly only for a power-of-two log size, and nullptr is returned before anything is logged.
const DirtyBlockLogEntry* newest_block() {
    const uint64_t total = g_dirty_ram_block_log_seq;
    return total ? &g_dirty_ram_block_log[(total - 1) & (DIRTY_RAM_BLOCK_LOG_SIZE - 1)] : nullptr;
}

// Appends a named array of words read through word(i); the word count comes from
// dirty_ram_get_bitmap_word_count for every bitmap passed in.
void append_words(DebugReplyText& text, const char* key, uint32_t (*word)(uint32_t)) {
    text.appendf(",\"%s\":[", key);
    const uint32_t count = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < count && text.length() <= kWordsStop; i++)
        text.appendf("%s\"0x%08X\"", i ? "," : "", word(i));
    text.appendf("]");
}

// The keys of the block record as the listing orders them.
void append_block(std::string& out, const DirtyBlockLogEntry& e) {
    char item[512];
    snprintf(item, sizeof item,
             "{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
             "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
             "\"t2\":\"0x%08X\",\"frame\":%u}",
             e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.t0, e.t1, e.t2, e.frame);
    out += item;
}

// Listing form of the instruction record, which includes at, k0, k1, current_tcb and the task
// fields.
void append_insn(std::string& out, const DirtyInsnLogEntry& e) {
    char item[1024];
    snprintf(item, sizeof item,
             "{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
             "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
             "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
             "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\","
             "\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\","
             "\"task_submode\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
             e.seq, e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0, e.sp, e.ra, e.v0, e.v1, e.a0, e.a1,
             e.a2, e.a3, e.t0, e.t1, e.t2, e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode, e.task_submode,
             e.frame, e.transferred);
    out += item;
}

// The dump files carry their own key orders.
void append_block_file_record(std::string& out, const DirtyBlockLogEntry& e) {
    // In the file form sp follows t2, where the listing puts it after a3.
    char item[512];
    snprintf(item, sizeof item,
             "{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
             "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
             "\"sp\":\"0x%08X\",\"frame\":%u}",
             e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.sp, e.frame);
    out += item;
}

// File form of the instruction record: the listing's keys without at, k0, k1, current_tcb and the
// three task fields.
void append_insn_file_record(std::string& out, const DirtyInsnLogEntry& e) {
    char item[1024];
    snprintf(item, sizeof item,
             "{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
             "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
             "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
             "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
             e.seq, e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0, e.sp, e.ra, e.v0, e.v1, e.a0, e.a1,
             e.a2, e.a3, e.t0, e.t1, e.t2, e.frame, e.transferred);
    out += item;
}

// The reply of a listing of one log: its head, the record when selected,
// the tail.
void send_listing(int id, uint64_t total, const char* window_keys, const std::string& record) {
    // "available" is 1 whenever anything has been logged, even when the window dropped the record;
    // "emitted" tells whether the record was included.
    std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) +
                       ",\"available\":" + (total ? "1" : "0") + "," + window_keys + ",\"entries\":[" + record +
                       "],\"emitted\":" + (record.empty() ? "0" : "1") + "}";
    debug_server_send_line(text.c_str());
}

// Writes "[record]\n" (no record while the log is empty) to a file in the
// debug folder and answers with the path as requested.
void dump_file(int id, const char* line, const char* default_path, bool have_record, const std::string& record) {
    char path[kPathMax + 1];
    // Without a path key the default name is used.
    if (!json_get_str(line, "path", path, sizeof path))
        strcpy(path, default_path);
    DebugOutput out;
    char error[64];
    if (!debug_output_open(path, &out, error, sizeof error)) {
        send_error(id, error);
        return;
    }
    // An empty record writes "[]\n".
    const std::string dump = "[" + record + "]\n";
    // Only a write of every byte counts as written; debug_output_finish gets that result, and its
    // failure is answered with an error.
    const bool written = fwrite(dump.data(), 1, dump.size(), out.file) == dump.size();
    if (!debug_output_finish(&out, written)) {
        send_error(id, "open failed");
        return;
    }
    // Room for every path character to become a six-character JSON escape, plus the keys.
    char text[kPathMax * 6 + 128];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"file\":\"", id);
    text_append_json_escaped(text, sizeof text, &len, path, kPathMax * 6);
    text_appendf(text, sizeof text, &len, "\",\"entries\":%d}", have_record ? 1 : 0);
    debug_server_send_line(text);
}

} // namespace

extern "C" {

// Builds counters, used per-PC slots, then three bitmap lists into one reply buffer.
void handle_dirty_ram_stats(int id, const char*) {
    DebugReplyText text(kStatsText, kPerPcStop + 1);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    // dirty_bitmap shows only word 0; the full list follows as dirty_bitmap_words.
    text.appendf("{\"id\":%d,\"ok\":true,\"blocks_run\":%" PRIu64 ",\"insns_run\":%" PRIu64 ",\"aborts\":%" PRIu64
                 ",\"guard_yields\":%" PRIu64 ",\"native_handoffs\":%" PRIu64
                 ",\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                 id, g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts, g_dirty_ram_guard_yields,
                 g_dirty_ram_native_handoffs, dirty_ram_get_bitmap_word(0));
    bool first = true;
    // Slots with no address or no dispatches are unused and skipped; a null table emits nothing,
    // and room() ends the list at the margin.
    for (uint32_t i = 0; g_dirty_ram_pc_table && i < DIRTY_RAM_PC_TABLE_SLOTS && text.room(); i++) {
        const DirtyPcSlot& slot = g_dirty_ram_pc_table[i];
        if (!slot.phys || !slot.dispatches)
            continue;
        text.appendf("%s{\"pc\":\"0x%08X\",\"hits\":%" PRIu64 ",\"insns\":%" PRIu64 ",\"entries\":%" PRIu64 "}",
                     first ? "" : ",", slot.phys, slot.dispatches, slot.insns, slot.non_continuations);
        first = false;
    }
    text.appendf("]");
    append_words(text, "dirty_bitmap_words", dirty_ram_get_bitmap_word);
    uint64_t mismatches = 0;
    uint32_t last[5] = {0, 0, 0, 0, 0};
    // last[0] to last[4] become the range, len, mismatch, live and ref keys of the latest
    // mismatch.
    dirty_ram_text_exact_mismatch_stats(&mismatches, last);
    text.appendf(",\"text_native_blocked\":%" PRIu64 ",\"text_diverged_pages\":%u,\"text_exact_mismatches\":%" PRIu64
                 ",\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,"
                 "\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
                 dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(), mismatches, last[0], last[1],
                 last[2], last[3], last[4]);
    append_words(text, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word);
    append_words(text, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word);
    text.appendf("}");
    text.send();
}

// A fixed 1024-byte buffer holds the counters and the escaped reason, with 256 passed as the
// escaper's limit.
void handle_dirty_ram_unsupported(int id, const char*) {
    char text[1024];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"aborts\":%" PRIu64 ",\"midblock\":%" PRIu64
                 ",\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,"
                 "\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"",
                 id, g_dirty_ram_aborts, g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_entry,
                 g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
                 g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
                 g_dirty_ram_last_unsupported_insn);
    text_append_json_escaped(text, sizeof text, &len, g_dirty_ram_last_unsupported_reason, 256);
    text_appendf(text, sizeof text, &len, "\"}");
    debug_server_send_line(text);
}

// Shows the newest block record only when its target lies in the window; the window is echoed back
// either way.
void handle_dirty_block_log(int id, const char* line) {
    const Window window = read_window(line, "target_lo", "target_hi");
    std::string record;
    const DirtyBlockLogEntry* e = newest_block();
    if (e && window.holds(e->target))
        append_block(record, *e);
    char keys[64];
    snprintf(keys, sizeof keys, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"", window.lo, window.hi);
    send_listing(id, g_dirty_ram_block_log_seq, keys, record);
}

void handle_dirty_flow_log(int id, const char* line) {
    const Window window = read_window(line, "target_lo", "target_hi");
    std::string record;
    // The flow log is a single record; a nonzero seq means it has been written.
    const DirtyFlowLogEntry& e = g_dirty_ram_flow_log;
    if (g_dirty_ram_flow_log_seq && window.holds(e.target)) {
        char item[512];
        snprintf(item, sizeof item,
                 "{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                 "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                 e.seq, e.pc, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
        record = item;
    }
    char keys[64];
    snprintf(keys, sizeof keys, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"", window.lo, window.hi);
    send_listing(id, g_dirty_ram_flow_log_seq, keys, record);
}

void handle_dirty_insn_log(int id, const char* line) {
    const Window window = read_window(line, "pc_lo", "pc_hi");
    // Any nonzero changed_only keeps the record only when the instruction changed s0.
    const bool changed_only = json_get_int(line, "changed_only", 0) != 0;
    std::string record;
    const DirtyInsnLogEntry& e = g_dirty_ram_insn_log;
    if (g_dirty_ram_insn_log_seq && window.holds(e.pc) && (!changed_only || e.before_s0 != e.after_s0))
        append_insn(record, e);
    char keys[96];
    snprintf(keys, sizeof keys, "\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"changed_only\":%d", window.lo, window.hi,
             changed_only ? 1 : 0);
    send_listing(id, g_dirty_ram_insn_log_seq, keys, record);
}

// Writes the instruction record in file form to dirty_insn_log.json unless the request names
// another path.
void handle_dirty_insn_dump_file(int id, const char* line) {
    std::string record;
    if (g_dirty_ram_insn_log_seq)
        append_insn_file_record(record, g_dirty_ram_insn_log);
    dump_file(id, line, "dirty_insn_log.json", !record.empty(), record);
}

// Writes the newest block record in file form to dirty_block_log.json unless the request names
// another path.
void handle_dirty_block_dump_file(int id, const char* line) {
    std::string record;
    if (const DirtyBlockLogEntry* e = newest_block())
        append_block_file_record(record, *e);
    dump_file(id, line, "dirty_block_log.json", !record.empty(), record);
}

void handle_kernel_bless(int id, const char*) {
    uint64_t s[6];
    // s[0] to s[5] are printed as entries, clean, mismatch, native_hits, verifies and
    // invalidations, in that order.
    psx_kernel_bless_stats(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%" PRIu64 ",\"clean\":%" PRIu64 ",\"mismatch\":%" PRIu64
                          ",\"native_hits\":%" PRIu64 ",\"verifies\":%" PRIu64 ",\"invalidations\":%" PRIu64 "}",
                          id, s[0], s[1], s[2], s[3], s[4], s[5]);
}

void handle_dispatch_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%" PRIu64 ",\"miss_total\":%" PRIu64
                          ",\"miss_unique\":%d}",
                          id, g_dispatch_static_hits, crash_trace_unknown_seq_get(), unknown_dispatch_unique_count());
}

// This build links no table of statically compiled dispatch targets: no
// address is found, 0 included.
void handle_dispatch_check(int id, const char* line) {
    char text[32];
    // strtoul with base 0 accepts "0x" hex, leading-zero octal and decimal; a missing addr becomes
    // 0.
    const uint32_t address = json_get_str(line, "addr", text, sizeof text) ? uint32_t(strtoul(text, nullptr, 0)) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":false,\"total\":0}", id, address);
}

void handle_dispatch_tail(int id, const char*) {
    // Sends an always-empty address list in two pieces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_fmt("]}");
}

} // extern "C"
