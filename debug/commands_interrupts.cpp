// Interrupt, timer, DMA and MMIO commands: the interrupt controller, the
// root counters, the event horizon, the DMA controller with its register
// trace and CD-ROM transfer history, and the small rings the machine core
// keeps (I_MASK writes, exception entries, stack-domain changes, the
// dispatch tail, the watched RAM word). Each reply is built in a buffer
// sized from its clamped count; the MMIO trace ring exists but nothing
// records into it.
#include "debug/debug_commands.h"

#include "core/bus.h"
#include "core/bus_filters.h"
#include "core/cycles.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/table_map.h"
#include "core/timers.h"
#include "debug/command_support.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace {

// At 32 bytes per record on common 64-bit ABIs (26 bytes of members padded to the 8-byte alignment
// of seq), this many records take 8 MiB.
constexpr uint64_t kMmioTraceEntries = 262144;

// One record of the MMIO access trace. The trace is allocated with the
// server but no I/O path records into it.
struct MmioTraceRecord {
    uint64_t seq;
    uint32_t frame, address, value, pc;
    uint8_t width, write;
};

// Null until mmio_trace_allocate runs; handle_mmio_dump answers with an error while it is.
MmioTraceRecord* s_mmio_trace = nullptr;

uint64_t min_u64(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

} // namespace

extern "C" {

// Allocates only while the pointer is null, so repeated calls keep the existing table.
void mmio_trace_allocate(void) {
    if (!s_mmio_trace)
        s_mmio_trace = (MmioTraceRecord*)table_map_zeroed(kMmioTraceEntries * sizeof(MmioTraceRecord));
}

void handle_irq_state(int id, const char*) {
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\","
                          "\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1, (sr >> 10) & 1, (sr >> 22) & 1,
                          dma_get_dpcr(), dma_get_dicr());
}

void handle_vblank_rate(int id, const char*) {
    // Reports the counters as they stand without resetting any of them; doff_cnt is narrowed to 32
    // bits for its %u field.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%" PRIu64 ",\"delivered\":%" PRIu64
                          ",\"pollhack_raise\":%" PRIu64 ",\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u}",
                          id, interrupts_vblank_raise_count(), g_vblank_deliver_count, g_pollhack_vblank_count,
                          g_doff_min_last, g_doff_max_last, uint32_t(g_doff_cnt_last));
}

void handle_cycles_to_next_event(int id, const char*) {
    // Each per-source figure is computed against the current I_MASK, next to the combined
    // cycles_to_next_event value.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                          "\"cycles_to_next_event\":%u,\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void handle_timers_state(int id, const char*) {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], lines[3], fracs[3];
    // One snapshot covers all three root counters, so every field in the reply comes from the same
    // moment. irq_line is printed as a signed value.
    timers_get_snapshot(counters, modes, targets, lines, fracs);
    char text[512];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ch++)
        text_appendf(text, sizeof text, &len,
                     "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                     ch ? "," : "", ch, counters[ch], modes[ch], targets[ch], int32_t(lines[ch]), fracs[ch]);
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_dma_state(int id, const char*) {
    // The dump writes its JSON to a stream supplied by debug_capture, and that text is sent as the
    // reply object.
    debug_send_object(id, debug_capture([](FILE* f) { debug_server_freeze_dump_dma_state_json(f); }));
}

void handle_dma_trace_dump(int id, const char* line) {
    // The count defaults to 256 and is bounded by DMA_TRACE_CAPACITY before the dump sees it.
    const int32_t count = debug_arg_count(line, "count", 256, int32_t(DMA_TRACE_CAPACITY));
    debug_send_object(id, debug_capture([count](FILE* f) { debug_server_freeze_dump_dma_trace_json(f, count); }));
}

void handle_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    send_ok(id);
}

void handle_dma_cdrom_history(int id, const char* line) {
    const uint64_t count = uint64_t(debug_arg_count(line, "count", 256, int32_t(DMA_CDROM_HISTORY_CAPACITY)));
    const int32_t frame_lo = json_get_int(line, "frame_lo", -1);
    const int32_t frame_hi = json_get_int(line, "frame_hi", -1);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Budgets about 1152 bytes per entry. text.room() ends the walk before the buffer runs out, so
    // fewer than count entries can appear even when more match.
    DebugReplyText text(size_t(count) * 1152 + 256, size_t(count) * 1152 - 896);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    CdromDmaHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    // oldest is the first sequence still held. Once more than DMA_CDROM_HISTORY_CAPACITY transfers
    // were logged, the earlier slots have been reused.
    const uint64_t oldest = total > DMA_CDROM_HISTORY_CAPACITY ? total - DMA_CDROM_HISTORY_CAPACITY : 0;
    // newest picks the last count records instead of starting at the oldest held one. For example,
    // total 5000, count 256 and newest give start 4744. The clamp below raises any start earlier
    // than oldest to oldest.
    uint64_t start = newest && count < total ? total - count : oldest;
    if (start < oldest)
        start = oldest;
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total,
                 oldest);
    uint64_t emitted = 0;
    // A null ring yields an empty list. count limits entries emitted, not slots visited, so
    // skipped slots do not use up the count.
    for (uint64_t s = start; ring && s < total && emitted < count && text.room(); s++) {
        const CdromDmaHistoryEntry& e = ring[s & (DMA_CDROM_HISTORY_CAPACITY - 1)];
        // A slot whose seq differs from s holds a different transfer than the one expected at this
        // sequence, so it is skipped. Transfers starting outside frame_lo..frame_hi are skipped
        // too.
        if (e.seq != s || !debug_within(e.frame_start, frame_lo, frame_hi))
            continue;
        text.appendf("%s{\"seq\":%" PRIu64 ",\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                     "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                     "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                     "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                     "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                     "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                     "\"first_words\":",
                     emitted ? "," : "", e.seq, e.frame_start, e.frame_end, e.start_addr, e.final_addr,
                     e.requested_words, e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.i_stat_start,
                     e.i_stat_end, e.func, e.pc, int32_t(e.lba), int32_t(e.sector_size),
                     int32_t(e.sector_read_pos_start), int32_t(e.sector_read_pos_end), e.mode, e.sector_available_start,
                     e.sector_available_end, e.completed);
        // At most 16 words are printed from each end, whatever the stored count says.
        text.append_words(e.first_words, e.first_count < 16 ? e.first_count : 16);
        text.appendf(",\"last_words\":");
        text.append_words(e.last_words, e.last_count < 16 ? e.last_count : 16);
        text.appendf("}");
        emitted++;
    }
    text.appendf("],\"emitted\":%" PRIu64 "}", emitted);
    text.send();
}

void handle_imask_trace(int id, const char* line) {
    const int32_t requested = json_get_int(line, "count", 64);
    const bool only_cleared = json_get_int(line, "only_b7c", 0) != 0;
    int32_t next = 0, writes = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &writes);
    // The count is the request capped by the writes so far and by the ring size. A request of 0 or
    // less still returns one entry when any write exists, so count 0 with 5 writes lists only the
    // newest write.
    int32_t count = requested < writes ? requested : writes;
    if (count > PSX_IMASK_TRACE_SIZE)
        count = PSX_IMASK_TRACE_SIZE;
    if (count < 1)
        count = writes > 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), writes, count);
    // Steps back count slots from next. Adding PSX_IMASK_TRACE_SIZE before the modulo keeps the
    // result non-negative when the walk wraps: next 2 and count 5 give (2 - 5 + size) % size =
    // size - 3.
    const int32_t start = (next - count + PSX_IMASK_TRACE_SIZE) % PSX_IMASK_TRACE_SIZE;
    bool first = true;
    for (int32_t i = 0; ring && i < count; i++) {
        const ImaskTraceEntry& e = ring[(start + i) % PSX_IMASK_TRACE_SIZE];
        // The filter runs after the count is chosen, so only_b7c returns the cleared writes among
        // the last count writes, and the header's count can exceed the entries sent.
        if (only_cleared && !e.bit7_cleared)
            continue;
        // Pieces go straight to the server with no reply buffer, so the separator is sent before
        // each entry except the first.
        if (!first)
            debug_server_send_fmt(",");
        first = false;
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                              "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              e.old_mask, e.new_mask, e.func_addr, e.store_pc, e.width_bits, e.bit7_set, e.bit7_cleared,
                              e.in_exception);
    }
    debug_server_send_fmt("]}\n");
}

void handle_irqctx_ring(int id, const char* line) {
    const int32_t frame_lo = json_get_int(line, "frame_lo", -1);
    const int32_t frame_hi = json_get_int(line, "frame_hi", -1);
    const uint64_t total = g_irqctx_seq;
    const uint64_t n =
        min_u64(min_u64(uint64_t(debug_arg_count(line, "count", 128, 4096)), total), PSX_IRQCTX_RING_SIZE);
    DebugReplyText text(size_t(n) * 410 + 512, SIZE_MAX);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    uint32_t emitted = 0;
    // Stops once the text reaches n*410 bytes, leaving the extra 512 for the entry in progress and
    // the closing text.
    for (uint64_t s = total - n; s < total && text.length() < size_t(n) * 410; s++) {
        const IrqContextRecord& e = g_irqctx_ring[s & (PSX_IRQCTX_RING_SIZE - 1)];
        if (!debug_within(e.frame, frame_lo, frame_hi))
            continue;
        text.appendf("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\","
                     "\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\","
                     "\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\","
                     "\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\","
                     "\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\","
                     "\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
                     emitted ? "," : "", e.seq, e.cycle, e.frame, e.vblank_pending, e.probe_word, e.cdrom_dma_active,
                     int32_t(e.dma_exec_depth), e.sr_before, e.istat, e.imask, e.resume_candidate, e.epc, e.exit_pc,
                     e.exit_reason, e.same_thread, e.restored, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved, e.ra_exit,
                     e.ra_saved, e.state_restores, e.sp_entry, e.pump_site);
        emitted++;
    }
    text.appendf("],\"emitted\":%u}", emitted);
    text.send();
}

void handle_sp_ring(int id, const char* line) {
    const uint64_t total = g_spdom_seq;
    const uint64_t n =
        min_u64(min_u64(uint64_t(debug_arg_count(line, "count", 64, FNTRACE_SPDOM_SIZE)), total), FNTRACE_SPDOM_SIZE);
    DebugReplyText text(size_t(n) * 200 + 256, SIZE_MAX);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    for (uint64_t i = 0; i < n; i++) {
        const FntraceSpdom& e = g_spdom_ring[(total - n + i) & (FNTRACE_SPDOM_SIZE - 1)];
        text.appendf("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"prev_sp\":\"0x%08X\","
                     "\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                     i ? "," : "", e.seq, e.cycle, e.frame, e.prev_sp, e.new_sp, e.pc, e.ra, e.tcb);
    }
    text.appendf("]}");
    text.send();
}

void handle_disp_ring(int id, const char* line) {
    const uint64_t total = g_disp_tail_seq;
    const uint64_t n = min_u64(min_u64(uint64_t(debug_arg_count(line, "count", 64, FNTRACE_DISP_TAIL_SIZE)), total),
                               FNTRACE_DISP_TAIL_SIZE);
    DebugReplyText text(size_t(n) * 130 + 256, SIZE_MAX);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    for (uint64_t i = 0; i < n; i++) {
        // The sequence is derived from the position rather than read from the record. The record's
        // pc is reported as target.
        const uint64_t seq = total - n + i;
        const FntraceDispTail& e = g_disp_tail[seq & (FNTRACE_DISP_TAIL_SIZE - 1)];
        text.appendf("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                     ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                     i ? "," : "", seq, e.cycle, e.pc, e.ra, e.sp);
    }
    text.appendf("]}");
    text.send();
}

void handle_d44_ring(int id, const char*) {
    const uint64_t total = g_d44_seq;
    const uint64_t n = min_u64(total, BUS_FILTERS_D44_RING_SIZE);
    // Uses a fixed 8192-byte buffer; entries stop once len passes 7935, leaving 256 bytes for the
    // entry being appended and the closing "]}".
    char text[8192];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    for (uint64_t i = 0; i < n && len <= 7935; i++) {
        // This ring is indexed with a modulo rather than a mask, so its size need not be a power
        // of two.
        const D44RingEntry& e = g_d44_ring[(total - n + i) % BUS_FILTERS_D44_RING_SIZE];
        text_appendf(text, sizeof text, &len,
                     "%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\","
                     "\"store_pc\":\"0x%08X\",\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\","
                     "\"dma_bcr\":\"0x%08X\"}",
                     i ? "," : "", e.seq, e.frame, e.old_value, e.new_value, e.store_pc, e.dma_depth,
                     int32_t(e.dma_channel), e.dma_madr, e.dma_bcr);
    }
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_mmio_dump(int id, const char*) {
    // Only checks that the trace was allocated; the reply always reports an empty trace.
    if (!s_mmio_trace) {
        send_error(id, "mmio trace not initialized");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_mmio_clear(int id, const char*) {
    // Nothing records into the trace, so no slot can hold anything to zero.
    send_ok(id);
}

} // extern "C"
