// CD-ROM commands: the controller's register state, the last delivered
// sector, and its three rings (register and event trace, command history,
// sector history). Each reply is built in one buffer sized from the clamped
// count; a ring slot is used only while it still holds the sequence number
// asked for, and writing stops at a margin that leaves room for one more
// entry and the closing text.
#include "debug/debug_commands.h"

#include "debug/command_support.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "media/cdrom.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Largest byte count a sector dump returns; it sizes the stack copy and, at two hex digits per
// byte plus 512, the reply buffer.
constexpr uint32_t kSectorDumpMax = 2340;

// Letter case matters, so 'a' and 'A', 'f' and 'F', 's' and 'S' name different events; any
// unlisted letter gives "unknown".
const char* trace_kind_name(uint8_t kind) {
    switch (kind) {
    case 'A':
        return "xa_audio";
    case 'C':
        return "cmd";
    case 'D':
        return "dma";
    case 'F':
        return "fire_irq";
    case 'I':
        return "set_irq";
    case 'N':
        return "init";
    case 'O':
        return "overwrite";
    case 'R':
        return "read";
    case 'S':
        return "sector";
    case 'W':
        return "write";
    case 'X':
        return "xa_unsupported";
    case 'a':
        return "xa_skip";
    case 'f':
        return "irq_masked";
    case 's':
        return "sector_skip";
    default:
        return "unknown";
    }
}

// 'C' marks an executed command and 'Q' a queued one; any other letter gives "unknown".
const char* command_kind_name(uint8_t kind) {
    return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown";
}

// The LBA filter: the value's text read as hexadecimal, "0x" optional, so
// a bare decimal number (which arrives as hexadecimal text) and a quoted
// hexadecimal one both work. -1 when absent: no filter.
int32_t lba_filter(const char* line) {
    char text[32];
    // A missing lba key returns -1 before any parsing.
    if (!json_get_str(line, "lba", text, sizeof text))
        return -1;
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits += 2;
    // Both "0x20" and "20" parse as 32; text with no hex digits parses as 0.
    return int32_t(strtol(digits, nullptr, 16));
}

} // namespace

extern "C" {

// Takes one snapshot and sends it as a single formatted line, so every field comes from the same
// snapshot; frame and i_stat are cast to uint32_t to match their %u and %X conversions.
void handle_cdrom_state(int id, const char*) {
    CdromDebugState s;
    cdrom_debug_snapshot(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%" PRIu64 ",\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\","
        "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
        "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
        "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\","
        "\"read_delay\":%d,\"read_hold_cycles\":%" PRIu64 ",\"read_hold_events\":%" PRIu64 ",\"int1_pended\":%" PRIu64
        ",\"int1_lost\":%" PRIu64 ",\"int1_pending_now\":%u,\"accel_consumer_waits\":%" PRIu64
        ",\"accel_consumer_wait_cycles\":%" PRIu64 ",\"ring_starved\":%" PRIu64 ",\"ring_dropped\":%" PRIu64
        ",\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, s.trace_seq, s.has_disc, s.index, s.stat, s.request, s.irq_enable, s.irq_flag, s.mode, s.param_count,
        s.response_read, s.response_count, s.sector_avail, s.sector_pos, s.sector_size, s.reading, s.read_min,
        s.read_sec, s.read_sect, s.read_cmd, s.read_delay, s.read_hold_cycles, s.read_hold_events, s.int1_held,
        s.int1_lost, s.int1_held_now, s.accel_waits, s.accel_wait_cycles, s.ring_starved, s.ring_dropped, s.filter_file,
        s.filter_channel, s.muted, s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, s.pending_in,
        s.pending_phase, s.last_sector_lba, s.last_sector_size, uint32_t(s.last_sector_frame), s.last_sector_mode,
        s.last_sector_have_raw, uint32_t(s.i_stat));
}

void handle_cdrom_sector_dump(int id, const char* line) {
    int32_t offset = json_get_int(line, "offset", 0);
    // A negative offset reads from the start of the sector.
    if (offset < 0)
        offset = 0;
    // Defaults to 128 bytes, with 2340 passed as the limit, which matches the stack copy below.
    const uint32_t len_wanted = uint32_t(debug_arg_count(line, "len", 128, int32_t(kSectorDumpMax)));
    uint8_t bytes[kSectorDumpMax];
    CdromLastSectorInfo info;
    // Zeroed so a field the copy leaves unset prints as 0.
    memset(&info, 0, sizeof info);
    // copied can be less than asked; it is what "len" reports and how many bytes are encoded.
    const uint32_t copied = cdrom_debug_copy_last_sector(uint32_t(offset), len_wanted, bytes, &info);
    DebugReplyText text(kSectorDumpMax * 2 + 512, 0);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    text.appendf("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                 "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                 "\"offset\":%d,\"len\":%u,\"hex\":\"",
                 id, info.avail, info.pos, info.size, info.lba, info.last_size, uint32_t(info.frame), info.mode,
                 info.have_raw, offset, copied);
    text.append_hex(bytes, copied, false);
    text.appendf("\"}");
    text.send();
}

// Lists the sector history newest first, each entry with the bytes it stores in hex.
void handle_cdrom_sector_history(int id, const char* line) {
    const uint64_t count = uint64_t(debug_arg_count(line, "count", 64, int32_t(CDROM_HISTORY_CAPACITY)));
    const int32_t lba = lba_filter(line);
    // 760 bytes per asked entry plus 256; the second argument sits 760 bytes below the full size,
    // one entry's worth, for the entry being written and the closing text.
    DebugReplyText text(size_t(count) * 760 + 256, size_t(count) * 760 - 504);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = debug_oldest_held(total, CDROM_HISTORY_CAPACITY);
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total,
                 oldest);
    uint64_t emitted = 0;
    // Walks sequence numbers downward: s stands for sequence s - 1, so with total 10 the first
    // slot read is 9 % capacity; the walk ends at oldest, at count emitted, or when room() fails.
    for (uint64_t s = total; ring && s > oldest && emitted < count && text.room(); s--) {
        const CdromSectorRecord& e = ring[(s - 1) % CDROM_HISTORY_CAPACITY];
        // A slot whose seq differs has been overwritten by a newer record and is skipped, as is
        // any entry outside the LBA filter; neither counts toward count.
        if (e.seq != s - 1 || (lba >= 0 && e.lba != lba))
            continue;
        // bytes_len is capped at the array size for encoding, while the reply still reports
        // bytes_len itself.
        const size_t shown = e.bytes_len < sizeof e.bytes ? e.bytes_len : sizeof e.bytes;
        text.appendf("%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                     "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                     "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                     "\"bytes_len\":%u,\"hex\":\"",
                     emitted ? "," : "", e.seq, e.lba, e.size, e.frame, e.mode, e.have_raw, e.raw_mode, e.xa_file,
                     e.xa_channel, e.xa_submode, e.xa_coding, e.data_delivered, e.xa_audio_delivered, e.skip_reason,
                     e.bytes_len);
        // The closing quote, brace and array tail always keep their room.
        text.append_hex(e.bytes, shown, false, 32);
        text.appendf("\"}");
        emitted++;
    }
    text.appendf("],\"emitted\":%" PRIu64 "}", emitted);
    text.send();
}

void handle_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

// Same newest-first walk and seq check as the sector history, filtered by frame instead of LBA;
// both bounds default to -1 and go to debug_within unchanged.
void handle_cdrom_command_history(int id, const char* line) {
    const uint64_t count = uint64_t(debug_arg_count(line, "count", 128, int32_t(CDROM_HISTORY_CAPACITY)));
    const int32_t frame_lo = json_get_int(line, "frame_lo", -1);
    const int32_t frame_hi = json_get_int(line, "frame_hi", -1);
    // 640 bytes per asked entry plus 256; the second argument sits 640 bytes below the full size.
    DebugReplyText text(size_t(count) * 640 + 256, size_t(count) * 640 - 384);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = debug_oldest_held(total, CDROM_HISTORY_CAPACITY);
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total,
                 oldest);
    uint64_t emitted = 0;
    for (uint64_t s = total; ring && s > oldest && emitted < count && text.room(); s--) {
        const CdromCommandRecord& e = ring[(s - 1) % CDROM_HISTORY_CAPACITY];
        if (e.seq != s - 1 || !debug_within(e.frame, frame_lo, frame_hi))
            continue;
        text.appendf("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                     ",\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                     "\"params\":[",
                     emitted ? "," : "", e.seq, e.cycle, e.frame, command_kind_name(e.kind), e.cmd, e.param_count);
        // At most 16 parameters are listed even when param_count is higher; param_count is still
        // reported as stored.
        const unsigned params = e.param_count < 16 ? e.param_count : 16;
        // Parameter output also stops once the text reaches count * 640 + 160, which is 96 bytes
        // short of the buffer size.
        for (unsigned p = 0; p < params && text.length() < size_t(count) * 640 + 160; p++)
            text.appendf("%s\"0x%02X\"", p ? "," : "", e.params[p]);
        text.appendf("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                     "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                     "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\","
                     "\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                     e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek_msf[0], e.seek_msf[1], e.seek_msf[2],
                     e.read_msf[0], e.read_msf[1], e.read_msf[2], e.read_cmd, e.reading, e.pending_cmd, e.pending,
                     e.queued_cmd, e.queued, e.func, e.pc, e.i_stat);
        emitted++;
    }
    text.appendf("],\"emitted\":%" PRIu64 "}", emitted);
    text.send();
}

// Clears the ring, then acknowledges.
void handle_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    send_ok(id);
}

// Unlike the two histories, lists oldest first, over the newest count sequence numbers still held.
void handle_cdrom_trace_dump(int id, const char* line) {
    const uint64_t count = uint64_t(debug_arg_count(line, "count", 256, int32_t(CDROM_TRACE_CAPACITY)));
    const int32_t frame_lo = json_get_int(line, "frame_lo", -1);
    const int32_t frame_hi = json_get_int(line, "frame_hi", -1);
    // 360 bytes per asked entry plus 256; the second argument sits 400 bytes below the full size.
    DebugReplyText text(size_t(count) * 360 + 256, size_t(count) * 360 - 144);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = debug_oldest_held(total, CDROM_TRACE_CAPACITY);
    // total - count when that is newer than oldest, else oldest: total 1000, count 256, oldest 0
    // walks 744 to 999, while total 100 starts at oldest.
    const uint64_t start = total > count && total - count > oldest ? total - count : oldest;
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total,
                 oldest);
    uint64_t emitted = 0;
    for (uint64_t s = start; ring && s < total && text.room(); s++) {
        const CdromTraceEntry& e = ring[s % CDROM_TRACE_CAPACITY];
        // Here a slot must hold seq s itself; overwritten slots and frames outside the filter are
        // skipped, so fewer than count may be emitted.
        if (e.seq != s || !debug_within(e.frame, frame_lo, frame_hi))
            continue;
        text.appendf("%s{\"seq\":%" PRIu64 ",\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,"
                     "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,"
                     "\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                     "\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,"
                     "\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
                     "\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                     emitted ? "," : "", e.seq, trace_kind_name(e.kind), e.addr, e.val, e.w, e.func, e.pc, e.frame,
                     e.i_stat, e.index, e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.param, e.resp_read,
                     e.resp_count, e.sector_avail, e.sector_pos, e.sector_size, e.pending_cmd, e.pending,
                     e.pending_delay, e.reading, e.read_cmd, e.read_delay);
        emitted++;
    }
    text.appendf("],\"emitted\":%" PRIu64 "}", emitted);
    text.send();
}

// Clears the trace ring, then acknowledges.
void handle_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    send_ok(id);
}

} // extern "C"
