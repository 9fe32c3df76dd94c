// Serial-port commands: the SIO0 registers and counters, the byte trace of
// every transfer, the interrupt-7 log, the pacing state and the card-arming
// audit, all read through the port's getters. Seven commands name traces
// the port does not keep and answer empty. Listings are sent piece by piece
// and end with an empty line; a listing stops its entries early rather than
// outgrow the reply.
#include "debug/debug_commands.h"

#include "debug/command_support.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "input/sio.h"

#include <inttypes.h>
#include <limits.h>

namespace {

// Sentinel for a missing byte_seq. Any value given, negative ones included, counts as present and
// is echoed back.
constexpr int32_t kAbsent = INT32_MIN;
// Room each entry needs. A listing stops before an entry once debug_reply_has_room reports less
// than this.
constexpr uint64_t kEntryRoom = 512;

// Interrupt source codes: 1 is the card, 2 the pad, and any other value prints as "unknown".
const char* irq_source_name(uint8_t source) {
    return source == 1 ? "card" : source == 2 ? "pad" : "unknown";
}

// Bus owner codes from the pacing state: 0 none, 1 card, 2 pad, and anything else "unknown".
const char* bus_owner_name(uint64_t owner) {
    return owner == 0 ? "none" : owner == 1 ? "card" : owner == 2 ? "pad" : "unknown";
}

// Burst break codes run from 1 to 3. A 0 or any other value prints as "n/a".
const char* burst_break_name(uint64_t reason) {
    return reason == 1 ? "idle" : reason == 2 ? "mode_clear" : reason == 3 ? "capped" : "n/a";
}

// Sends one trace entry as its own piece. comma is true for every entry after the first, which
// keeps the array valid JSON.
void send_trace_entry(const SioTraceEntry& e, bool comma) {
    debug_server_send_fmt("%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,"
                          "\"dev_pre\":%u,\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,"
                          "\"irq_cd\":%u,\"in_exc\":%u,\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          comma ? "," : "", e.seq, e.tx, e.rx, e.mc_pre, e.mc_post, e.dev_pre, e.dev_post, e.ctrl,
                          e.func, e.abort, e.irq_cd, e.in_exc, e.ctr, e.sr, e.slot0, e.slot1);
}

// Same piece-by-piece form for one interrupt record, with the source code turned into its name.
void send_irq_entry(const SioIrqRecord& r, bool comma) {
    debug_server_send_fmt("%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          comma ? "," : "", r.seq, irq_source_name(r.src), r.slot, r.delay, r.byte_seq, r.mc_state,
                          r.active_device, r.ctrl, r.func, r.counter_7514, r.i_stat_before, r.i_stat_after);
}

// How many of the newest entries a count key asks for: below 2 means 1, and
// never more than the ring holds or was ever written.
uint32_t newest_count(const char* line, uint32_t total, uint32_t capacity) {
    // The default is 64 and the ceiling INT32_MAX, so the caps below do the real limiting.
    uint32_t count = uint32_t(debug_arg_count(line, "count", 64, INT32_MAX));
    // For example, total 10 allows at most 10 however large count is. Once the ring has wrapped,
    // capacity is the cap instead.
    if (count > total)
        count = total;
    return count > capacity ? capacity : count;
}

// Sends the entries among the newest `count` interrupt records (oldest
// first) that `keep` accepts, then the closing piece with their number.
template <class Keep> void send_irq_walk(const SioIrqRecord* ring, uint32_t next, uint32_t count, Keep keep) {
    // next is the slot written next, so stepping back count slots finds the oldest wanted record.
    // Capacity is added first so the unsigned subtraction cannot go below zero. For example,
    // capacity 256, next 5 and count 10 give start 251, and the walk covers 251–255 then 0–4.
    const uint32_t start = (next + SIO_IRQ_RING_CAPACITY - count) % SIO_IRQ_RING_CAPACITY;
    uint32_t emitted = 0;
    // The room check can end the walk early. emitted then counts only the records actually sent.
    for (uint32_t i = 0; i < count && debug_reply_has_room(kEntryRoom); i++) {
        const SioIrqRecord& r = ring[(start + i) % SIO_IRQ_RING_CAPACITY];
        if (!keep(r))
            continue;
        send_irq_entry(r, emitted != 0);
        emitted++;
    }
    // Closes the array that the caller's header opened and ends the reply with its newline.
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

// The two window commands of traces the port does not keep.
void send_empty_window(int id, const char* line) {
    // Only a missing key is refused; the value itself is never checked.
    const int32_t byte_seq = json_get_int(line, "byte_seq", kAbsent);
    if (byte_seq == kAbsent) {
        send_error(id, "missing byte_seq");
        return;
    }
    // Echoes byte_seq with zero totals and an empty entry array, split over two sends like the
    // real listings.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id,
                          byte_seq);
    debug_server_send_fmt("],\"emitted\":0}\n");
}

// The non-window form has no emitted count, just the empty array.
void send_empty_trace(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_fmt("]}\n");
}

} // namespace

extern "C" {

// A one-line snapshot of the port's registers and memory-card counters, all read at send time. No
// request field is used.
void handle_sio_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,"
        "\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,"
        "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
        sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
        sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
        sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void handle_sio_arm_audit(int id, const char*) {
    // The 21 words are three devices of seven counters each, filled in one call.
    uint32_t audit[21];
    sio_get_card_arm_audit(audit);
    static const char* const kDevices[3] = {"card", "pad", "none"};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    for (int d = 0; d < 3; d++) {
        // Block d starts at word d × 7, in the order card, pad, none. The last three words of each
        // block print as hex.
        const uint32_t* a = &audit[d * 7];
        debug_server_send_fmt("%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              d ? "," : "", kDevices[d], a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    }
    debug_server_send_fmt("}}\n");
}

void handle_sio_burst_stats(int id, const char*) {
    SioBurstStats s;
    // The stats are indexed 0 to 8. Index 8 is a break reason code, named through
    // burst_break_name.
    sio_get_burst_stats(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%" PRIu64 ",\"iters_total\":%" PRIu64
                          ",\"iter_max\":%" PRIu64 ",\"break_idle\":%" PRIu64 ",\"break_mode_clear\":%" PRIu64
                          ",\"break_capped\":%" PRIu64 ",\"fires_in_burst\":%" PRIu64 ",\"last_iters\":%" PRIu64
                          ",\"last_break_reason\":\"%s\"}\n",
                          id, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], burst_break_name(s[8]));
}

void handle_pace_state(int id, const char*) {
    SioPaceState p;
    // Index 0 selects the model name (1 means cycle_paced, anything else access_legacy) and index
    // 7 the bus owner. The rest print as numbers in order.
    sio_get_pace_state(p);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%" PRIu64 ",\"timing_active\":%d,"
        "\"shift_active\":%" PRIu64 ",\"shift_remaining\":%" PRIu64 ",\"tx_buffered\":%" PRIu64
        ",\"ack_active\":%" PRIu64 ",\"ack_remaining\":%" PRIu64 ",\"bus_owner\":\"%s\",\"bus_byte_index\":%" PRIu64
        ",\"tx_writes_buffered\":%" PRIu64 ",\"tx_writes_dropped_busy\":%" PRIu64
        ",\"tx_writes_dropped_cross_device\":%" PRIu64 ",\"tx_buffer_promoted\":%" PRIu64
        ",\"tx_buffer_promoted_during_card\":%" PRIu64 ",\"pad_byte_processed_in_card_data\":%" PRIu64
        ",\"cross_device_pad_during_card\":%" PRIu64 "}\n",
        id, p[0] == 1 ? "cycle_paced" : "access_legacy", p[1], sio_get_timing_active(), p[2], p[3], p[4], p[5], p[6],
        bus_owner_name(p[7]), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
}

void handle_sio_trace(int id, const char* line) {
    const SioTraceEntry* ring = nullptr;
    uint32_t next = 0;
    // total counts every entry ever written. A null ring means nothing can be listed, so count is
    // 0.
    const uint32_t total = sio_get_trace(&ring, &next);
    const uint32_t count = ring ? newest_count(line, total, SIO_TRACE_CAPACITY) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
    // Same wrap arithmetic as the interrupt walk. With count 0, start equals next and the loop
    // never runs.
    const uint32_t start = (next + SIO_TRACE_CAPACITY - count) % SIO_TRACE_CAPACITY;
    for (uint32_t i = 0; i < count && debug_reply_has_room(kEntryRoom); i++)
        send_trace_entry(ring[(start + i) % SIO_TRACE_CAPACITY], i != 0);
    debug_server_send_fmt("]}\n");
}

void handle_sio_trace_window(int id, const char* line) {
    // seq is required and must be non-negative.
    const int32_t seq = json_get_int(line, "seq", -1);
    if (seq < 0) {
        send_error(id, "missing seq");
        return;
    }
    // before and after default to 8 and 16. They are widened to 64 bits so seq ± them cannot
    // overflow.
    const int64_t before = json_get_int(line, "before", 8);
    const int64_t after = json_get_int(line, "after", 16);
    const SioTraceEntry* ring = nullptr;
    const uint32_t total = sio_get_trace(&ring, nullptr);
    // oldest is the lowest sequence still held. For example, total 1000 with capacity 256 gives
    // 744.
    const int64_t oldest = total > SIO_TRACE_CAPACITY ? int64_t(total) - SIO_TRACE_CAPACITY : 0;
    // The window is clipped to what the ring holds. For example, seq 750, before 8, after 16 and
    // total 1000 give 744 to 766.
    int64_t first = int64_t(seq) - before;
    if (first < oldest)
        first = oldest;
    int64_t last = int64_t(seq) + after;
    if (last > int64_t(total) - 1)
        last = int64_t(total) - 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%" PRId64 ",\"seq\":%d,\"entries\":[", id,
                          total, oldest, seq);
    uint32_t emitted = 0;
    for (int64_t s = first; ring && s <= last && debug_reply_has_room(kEntryRoom); s++) {
        const SioTraceEntry& e = ring[uint64_t(s) % SIO_TRACE_CAPACITY];
        // A slot whose seq differs was overwritten, or never filled for that number. It is skipped
        // rather than shown under the wrong sequence.
        if (e.seq != uint32_t(s))
            continue;
        send_trace_entry(e, emitted != 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_sio_irq_dump(int id, const char* line) {
    const SioIrqRecord* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &next);
    const uint32_t count = ring ? newest_count(line, total, SIO_IRQ_RING_CAPACITY) : 0;
    // A negative src, the default, keeps every source.
    const int32_t source = json_get_int(line, "src", -1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total,
                          count, source);
    send_irq_walk(ring, next, count,
                  [source](const SioIrqRecord& r) { return source < 0 || r.src == uint32_t(source); });
}

void handle_sio_irq_window(int id, const char* line) {
    const int32_t target = json_get_int(line, "byte_seq", -1);
    if (target < 0) {
        send_error(id, "missing byte_seq");
        return;
    }
    const int64_t before = json_get_int(line, "before", 8);
    const int64_t after = json_get_int(line, "after", 16);
    const int32_t source = json_get_int(line, "src", -1);
    const SioIrqRecord* ring = nullptr;
    uint32_t next = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &next);
    // Without a ring nothing is available. Otherwise the walk covers every record held, at most
    // the capacity.
    const uint32_t available = ring ? (total < SIO_IRQ_RING_CAPACITY ? total : SIO_IRQ_RING_CAPACITY) : 0;
    // A negative after counts as 0, so the window never ends below the target.
    const int64_t upper = int64_t(target) + (after < 1 ? 0 : after);
    // A window reaching below sequence 0 has no lower bound at all.
    const bool bounded_below = before < target;
    // For example, byte_seq 100 with before 8 and after 16 keeps records with byte_seq 92 to 116.
    // byte_seq 5 with before 8 keeps everything up to 21.
    const int64_t lower = int64_t(target) - before;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, total, available, target, source);
    // The filter picks records by byte_seq and source, not by position, so matching records may
    // appear anywhere in the walk.
    send_irq_walk(ring, next, available, [&](const SioIrqRecord& r) {
        return int64_t(r.byte_seq) <= upper && !(bounded_below && int64_t(r.byte_seq) < lower) &&
               (source < 0 || r.src == uint32_t(source));
    });
}

// ---- traces the port does not keep -------------------------------------------

void handle_chain_trace(int id, const char*) {
    // Answers with an empty list in a single send, without the emitted count or the newline of the
    // other listings.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_sio_pc_trace(int id, const char*) {
    send_empty_trace(id);
}

void handle_sio_pc_window(int id, const char* line) {
    send_empty_window(id, line);
}

void handle_sio_ctrl_reg_trace(int id, const char*) {
    send_empty_trace(id);
}

void handle_sio_ctrl_reg_window(int id, const char* line) {
    send_empty_window(id, line);
}

// Answers ok; nothing is cleared.
void handle_sio_ctrl_reg_clear(int id, const char*) {
    send_ok(id);
}

// The total comes from the starvation counter, but no entries are ever returned.
void handle_starv_ring(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"returned\":0,\"entries\":[]}", id,
                          starvation_ring_total());
}

} // extern "C"
