// The debug server's sections of the freeze dump and the crash-trace
// accessors. Each section writes exactly one JSON value to the stream, with
// nothing before or after it; the freeze dump writes the keys and commas.
// Rings are read oldest first, and a slot whose sequence number does not
// match the position read (overwritten, or never written) is skipped, so
// "emitted" can be smaller than the window asked for.
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/diagnostics.h"
#include "debug/frame_history.h"

#include "core/dirty_dispatch.h"
#include "media/dma.h"
#include "media/mdec.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// Upper bound on the decoder trace window: at most 4,096 events are requested, and oldest is
// reported as total minus 4,096 once total exceeds it.
constexpr uint32_t kMdecWindow = 4096;

// One decoder event as mdec_debug_copy_events fills it (56 bytes).
struct MdecEventRecord {
    uint64_t seq;
    uint32_t frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks, blocks,
        stop_reason, underruns;
};
// mdec_debug_copy_events fills this buffer as 56-byte records, so any change to the fields must
// keep that size and order; the assertion stops a size change from compiling.
static_assert(sizeof(MdecEventRecord) == 56, "decoder events are 56 bytes");

// Labels a DMA trace kind; codes outside the three known ones print as "unknown" so the entry
// stays valid JSON.
const char* dma_kind_name(uint32_t kind) {
    switch (kind) {
    case DMA_TRACE_WRITE:
        return "write";
    case DMA_TRACE_START:
        return "start";
    case DMA_TRACE_COMPLETE:
        return "complete";
    default:
        return "unknown";
    }
}

const char* mdec_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"reset",       "ctrl_write",     "cmd_begin",     "cmd_done",
                                         "decode_done", "dma_in_start",   "dma_in_end",    "dma_out_start",
                                         "dma_out_end", "output_drained", "read_underflow"};
    // Kinds are 1-based: kind 1 is "reset" at kNames[0] and kind 11 is "read_underflow"; 0 and
    // anything above 11 give "unknown" without indexing the table.
    return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "unknown";
}

// A null stream gets no output.
void empty_array(FILE* f) {
    if (f)
        fputs("[]", f);
}

} // namespace

extern "C" {

void debug_server_freeze_dump_dma_state_json(FILE* f) {
    // Zero-initialised so any field the getter leaves unset prints as 0 rather than stack
    // contents.
    DmaDebugState s = {};
    dma_debug_get_state(&s);
    fprintf(f, "{\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", s.dpcr, s.dicr);
    // Seven channels, 0 to 6, are printed; each after the first is preceded by a comma.
    for (uint32_t ch = 0; ch < 7; ch++) {
        const DmaDebugChannel& c = s.channels[ch];
        fprintf(f,
                "%s{\"ch\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                "\"remaining_words\":%u,\"cycles_accum\":%u}",
                ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.active, c.words_left, c.cycles);
    }
    fputs("]}", f);
}

void debug_server_freeze_dump_dma_trace_json(FILE* f, int max_entries) {
    DmaTraceEntry* ring = nullptr;
    // The getter returns the running total and points ring at the trace storage; the loop below
    // checks ring, so a null ring still yields a well-formed object with no entries.
    const uint64_t total = dma_debug_get_trace(&ring);
    const uint64_t oldest = total > DMA_TRACE_CAPACITY ? total - DMA_TRACE_CAPACITY : 0;
    fprintf(f, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", (unsigned long long)total, (unsigned long long)oldest);
    // Negative or zero max_entries gives n = 0, so start becomes total and the entries array stays
    // empty; n is also capped at the ring capacity.
    uint64_t n = max_entries > 0 ? uint64_t(max_entries) : 0;
    if (n > DMA_TRACE_CAPACITY)
        n = DMA_TRACE_CAPACITY;
    // Example: total 1,000 and max_entries 100 give start 900, so sequences 900 to 999 are read;
    // start is then raised to oldest so no sequence older than the ring's reach is looked up.
    uint64_t start = total > n ? total - n : 0;
    if (start < oldest)
        start = oldest;
    uint32_t emitted = 0;
    for (uint64_t seq = start; ring && seq < total; seq++) {
        const DmaTraceEntry& e = ring[seq % DMA_TRACE_CAPACITY];
        if (e.seq != seq)
            continue;
        fprintf(f,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"addr\":\"0x%08X\","
                "\"val\":\"0x%08X\",\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
                "\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
                "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                emitted ? "," : "", (unsigned long long)e.seq, e.frame, dma_kind_name(e.kind), e.channel, e.words,
                e.address, e.value, e.mask, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before,
                e.i_stat_after, e.func, e.store_pc);
        emitted++;
    }
    // emitted counts only slots whose seq matched, so it can be below total - start.
    fprintf(f, "],\"emitted\":%u}", emitted);
}

void debug_server_freeze_dump_mdec_state_json(FILE* f) {
    MdecDebugState s = {};
    mdec_debug_get_state(&s);
    fprintf(f,
            "{\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
            "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,"
            "\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
            "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
            "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u}",
            s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
            s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
            s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
            s.dma_in_words, s.dma_out_words, s.dma_read_underflows);
}

void debug_server_freeze_dump_mdec_trace_json(FILE* f, int max_entries) {
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total > kMdecWindow ? total - kMdecWindow : 0;
    fprintf(f, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", (unsigned long long)total, (unsigned long long)oldest);
    uint32_t m = max_entries > 0 ? uint32_t(max_entries) : 0;
    if (m > kMdecWindow)
        m = kMdecWindow;
    // No buffer is allocated for a window of 0, and a failed allocation is treated the same: the
    // object still carries total and oldest but an empty entries list and emitted 0.
    MdecEventRecord* events = m ? (MdecEventRecord*)malloc(sizeof(MdecEventRecord) * m) : nullptr;
    uint32_t emitted = 0;
    if (events) {
        // Example: total 10,000 and m 100 give first 9,900 (oldest is 5,904); with total at or
        // below m, first falls back to oldest, which is then 0 because m never exceeds 4,096.
        uint64_t first = total > m ? total - m : oldest;
        if (first < oldest)
            first = oldest;
        uint32_t copied = mdec_debug_copy_events(first, total, events, m);
        // Clamped so the loop never reads past the m records allocated, whatever count the copy
        // returns.
        if (copied > m)
            copied = m;
        for (uint32_t i = 0; i < copied; i++, emitted++) {
            const MdecEventRecord& e = events[i];
            fprintf(f,
                    "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                    "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                    "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                    i ? "," : "", (unsigned long long)e.seq, e.frame, mdec_kind_name(e.kind), e.value, e.command,
                    e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
                    e.stop_reason, e.underruns);
        }
        free(events);
    }
    fprintf(f, "],\"emitted\":%u}", emitted);
}

void debug_server_freeze_dump_irq_trace_json(FILE* f, int max_entries) {
    const uint32_t n = max_entries > 0 ? uint32_t(max_entries) : 0;
    // Entries are copied before total and armed are read, into a buffer of exactly max_entries
    // records; a non-positive count skips both the allocation and the copy, and free on the null
    // pointer does nothing.
    DeviceTraceEntry* entries = n ? (DeviceTraceEntry*)malloc(sizeof(DeviceTraceEntry) * n) : nullptr;
    const uint32_t copied = entries ? device_trace_get(entries, n) : 0;
    fprintf(f, "{\"total\":%llu,\"armed\":%d,\"entries\":[", (unsigned long long)device_trace_total(),
            device_trace_is_armed());
    for (uint32_t i = 0; i < copied; i++) {
        const DeviceTraceEntry& e = entries[i];
        fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
                device_source_str(e.source), e.detail);
    }
    fprintf(f, "],\"emitted\":%u}", copied);
    free(entries);
}

void debug_server_freeze_dump_frame_history_json(FILE* f, int max_entries) {
    if (!f)
        return;
    const FrameHistoryEntry* ring = frame_history_ring();
    const uint64_t count = frame_history_count();
    if (!ring || count == 0 || max_entries <= 0) {
        fputs("[]", f);
        return;
    }
    // Example: count 50,000 and max_entries 40,000 give start 10,000, which is raised to 14,000
    // because frames before count minus 36,000 have been overwritten.
    uint64_t start = count > uint64_t(max_entries) ? count - uint64_t(max_entries) : 0;
    if (count > FRAME_HISTORY_CAPACITY && start < count - FRAME_HISTORY_CAPACITY)
        start = count - FRAME_HISTORY_CAPACITY;
    fputc('[', f);
    bool first = true;
    for (uint64_t i = start; i < count; i++) {
        const FrameHistoryEntry& e = ring[i % FRAME_HISTORY_CAPACITY];
        // The entry keeps only the low 32 bits of its frame, so the index is truncated the same
        // way before comparing.
        if (e.frame != uint32_t(i))
            continue;
        // %.31s prints at most 31 characters of last_func, so the output stays bounded even if the
        // field holds no terminator.
        fprintf(f,
                "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%.31s\"}",
                first ? "" : ",", e.frame, e.verify_pass, e.cop0_sr, e.cop0_cause, e.cop0_epc, e.i_stat, e.i_mask,
                e.pad_buttons, e.sio_stat, e.sio_ctrl, e.dispatch_count, (unsigned long long)e.total_dispatches,
                e.disp_x, e.disp_y, e.disp_w, e.disp_h, e.disp_disabled, e.last_func);
        first = false;
    }
    fputc(']', f);
}

void debug_server_freeze_dump_dirty_block_json(FILE* f, int max_entries) {
    if (!f)
        return;
    fputc('[', f);
    // Only the newest block-log entry is emitted, whatever max_entries is above 0; an empty log or
    // max_entries of 0 or less leaves the array empty.
    const uint64_t total = g_dirty_ram_block_log_seq;
    if (max_entries > 0 && total > 0) {
        const uint64_t seq = total - 1;
        // Masking with size minus 1 acts as a modulus only while DIRTY_RAM_BLOCK_LOG_SIZE is a
        // power of two; a slot whose seq differs from the newest number is left out.
        const DirtyBlockLogEntry& e = g_dirty_ram_block_log[seq & (DIRTY_RAM_BLOCK_LOG_SIZE - 1)];
        if (e.seq == seq)
            fprintf(f,
                    "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                    "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"frame\":%u}",
                    (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.sp, e.frame);
    }
    fputc(']', f);
}

// Traces nothing in the system records: always an empty array.
void debug_server_freeze_dump_wtrace_all_json(FILE* f, int) {
    empty_array(f);
}
void debug_server_freeze_dump_wtrace_json(FILE* f, int) {
    empty_array(f);
}
void debug_server_freeze_dump_sio_pc_json(FILE* f, int) {
    empty_array(f);
}
void debug_server_freeze_dump_thread_trace_json(FILE* f, int) {
    empty_array(f);
}
void debug_server_freeze_dump_restore_trace_json(FILE* f, int) {
    empty_array(f);
}
void debug_server_freeze_dump_fn_entry_json(FILE* f, int) {
    empty_array(f);
}

// The dispatch ring records nothing: the crash trace's dispatch tail is empty.
uint32_t crash_trace_dispatch_ring_get(uint32_t) {
    return 0;
}
uint64_t crash_trace_dispatch_seq_get(void) {
    return 0;
}

// The stack-usage profile is not recorded, so the object never changes. A
// buffer that cannot hold it whole gets "" and 0 rather than cut JSON.
int ce_profile_json(char* buf, int cap) {
    if (!buf || cap <= 0)
        return 0;
    // snprintf returns the length it would have written, so a result of cap or more means the
    // object was cut and the buffer is cleared instead.
    const int head = snprintf(buf, size_t(cap),
                              "{\"cur_frame\":%u,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                              "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[",
                              0xFFFFFFFFu);
    if (head < 0 || head >= cap) {
        buf[0] = '\0';
        return 0;
    }
    // The closing "]}" needs three bytes with its terminator; if fewer remain, e.g. cap - head of
    // 2 makes tail 2, the whole buffer is emptied and 0 returned.
    const int tail = snprintf(buf + head, size_t(cap - head), "]}");
    if (tail < 0 || tail >= cap - head) {
        buf[0] = '\0';
        return 0;
    }
    // The length written, excluding the terminator.
    return head + tail;
}

} // extern "C"
