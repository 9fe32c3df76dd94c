// Frame commands: the frame counter, the frame history and its memory
// windows, the fingerprint ring and the read watch's record buffer, all
// filled by the frame recorder (debug/frame_history.cpp).
#include "debug/debug_commands.h"

#include "core/span_check.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/text_buffer.h"
#include "host/present.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Upper limit on frames per frame_range or frame_timeseries request, matching the "max 200" error
// text.
constexpr int32_t kRangeMax = 200;
// Text budgeted per frame in send_frame_list, with 256 bytes more for the head and closing
// brackets.
constexpr size_t kRangeEntryText = 128;
constexpr size_t kFrameText = 8192;
// Size of each snapshot window, which is also the largest len read_frame_ram accepts.
constexpr int32_t kWindowBytes = 128;
// Per-entry text budgets for fingerprint, record and read lines; kListHead is added once for the
// reply head.
constexpr size_t kFingerprintText = 224;
constexpr size_t kRecordText = 160;
constexpr size_t kReadText = 112;
constexpr size_t kListHead = 512;

int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// Status 2 from frame_history_find is reported as a record mismatch, and every other nonzero
// status as a frame absent from the buffer.
const char* find_error(int status) {
    return status == 2 ? "frame record mismatch" : "frame not in buffer";
}

// Kind 3 is "mmior", the only kind record_reads_dump shows; kinds from 5 upward print as "?".
const char* record_kind_name(uint8_t kind) {
    static const char* const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? names[kind] : "?";
}

// The start and end of a range request: false after the error reply.
bool range_request(int id, const char* line, int32_t* start, int32_t* end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    // Both fields default to -1, so leaving either one out takes this error.
    if (*start < 0 || *end < 0) {
        send_error(id, "missing start/end");
        return false;
    }
    // The difference is taken in 64 bits so extreme values cannot overflow. Start 100 with end 299
    // is 200 frames and passes, while end 300 is rejected. An end below start passes and lists
    // nothing.
    if (int64_t(*end) - int64_t(*start) > kRangeMax - 1) {
        send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

// Lists frames start..end as `key`, one element per frame by `element`.
template <typename Element>
void send_frame_list(int id, const char* line, const char* key, Element element) {
    int32_t start, end;
    if (!range_request(id, line, &start, &end))
        return;
    const size_t frames = end >= start ? size_t(end - start + 1) : 0;
    // For the full 200 frames, 200 × 128 + 256 = 25856 bytes.
    const size_t size = frames * kRangeEntryText + 256;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    for (int64_t f = start; f <= end; f++) {
        const FrameHistoryEntry* e = nullptr;
        // The status is ignored: the element callback receives whatever pointer the lookup left,
        // starting from null, and decides how to show a missing frame.
        frame_history_find(uint64_t(f), &e);
        if (f > start)
            text_appendf(text, size, &len, ",");
        element(text, size, &len, uint64_t(f), e);
    }
    text_appendf(text, size, &len, "]}");
    debug_server_send_line(text);
    free(text);
}

// The read watch's records: all kinds, or one, from index `offset` on
// (record_frame_dump); or the "mmior" ones after the first `offset` of them
// (record_reads_dump). Both end with an empty line.
void send_records(int id, const char* line, bool reads_only) {
    int32_t offset = json_get_int(line, "offset", 0);
    // A negative offset is treated as 0.
    offset = offset < 0 ? 0 : offset;
    // Between 1 and 4000 entries, 1500 by default.
    const int32_t count = clamp(json_get_int(line, "count", 1500), 1, 4000);
    const int32_t kind = reads_only ? 3 : json_get_int(line, "kind", -1);
    // For 1500 full records, 1500 × 160 + 512 = 240512 bytes.
    const size_t size = size_t(count) * (reads_only ? kReadText : kRecordText) + kListHead;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    const FrameRecordEntry* records = frame_record_entries();
    const uint32_t total = frame_record_count();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u", id,
                 (long long)frame_record_armed(), total);
    if (!reads_only)
        text_appendf(text, size, &len, ",\"overflow\":%u", frame_record_overflow());
    text_appendf(text, size, &len, ",\"offset\":%d,\"entries\":[", offset);
    // In the full dump, offset is the first record index scanned. In the reads dump, skip instead
    // counts matching reads still to pass over.
    int32_t skip = reads_only ? offset : 0, emitted = 0;
    for (uint32_t i = reads_only ? 0 : uint32_t(offset); i < total && emitted < count; i++) {
        const FrameRecordEntry& r = records[i];
        // skip is decremented only for records of the chosen kind: with offset 2, the first two
        // mmior records are passed over and the third is emitted with its own index i.
        if ((kind >= 0 && r.kind != uint32_t(kind)) || (skip > 0 && skip-- > 0))
            continue;
        if (reads_only)
            text_appendf(text, size, &len, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                         emitted ? "," : "", i, r.addr, r.val, r.pc);
        else
            text_appendf(text, size, &len,
                         "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                         "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                         emitted ? "," : "", i, record_kind_name(r.kind), r.addr, r.val, r.pc, r.ra,
                         (unsigned long long)r.cyc);
        emitted++;
    }
    // Unlike the other replies here, this one ends with a newline after the closing brace.
    text_appendf(text, size, &len, "]}\n");
    debug_server_send_line(text);
    free(text);
}

} // namespace

extern "C" {

void handle_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void handle_history(int id, const char*) {
    // Frames are numbered from 0, so the newest is count − 1, and 0 when the history is empty.
    const uint64_t count = frame_history_count();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)count, (unsigned long long)frame_history_oldest(),
                          (unsigned long long)(count ? count - 1 : 0));
}

void handle_get_frame(int id, const char* line) {
    const int32_t f = json_get_int(line, "frame", -1);
    if (f < 0) {
        send_error(id, "missing frame");
        return;
    }
    const FrameHistoryEntry* e = nullptr;
    // The status is checked before the entry is used, and a nonzero status is reported through
    // find_error.
    const int status = frame_history_find(uint64_t(f), &e);
    if (status != 0) {
        send_error(id, find_error(status));
        return;
    }
    char* text = (char*)malloc(kFrameText);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, kFrameText, &len,
                 "{\"id\":%d,\"ok\":true,\"frame\":%d,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                 "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                 "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
                 "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                 "\"last_func\":\"",
                 id, f, e->verify_pass, e->diff_count, e->cop0_sr, e->cop0_cause, e->cop0_epc, e->i_stat, e->i_mask,
                 e->disp_x, e->disp_y, e->disp_w, e->disp_h, e->disp_disabled, e->pad_buttons, e->sio_stat,
                 e->sio_ctrl, e->dispatch_count, (unsigned long long)e->total_dispatches);
    // last_func is copied into a buffer one byte longer and terminated there, because the field
    // may fill its whole size without a NUL.
    char name[sizeof e->last_func + 1];
    memcpy(name, e->last_func, sizeof e->last_func);
    name[sizeof e->last_func] = '\0';
    text_append_json_escaped(text, kFrameText, &len, name, 256);
    text_appendf(text, kFrameText, &len, "\",\"gpr\":");
    // append_word_array advances a 64-bit position, so len is converted to it and back.
    uint64_t position = len;
    append_word_array(text, kFrameText, &position, e->gpr, 32);
    len = size_t(position);
    text_appendf(text, kFrameText, &len, "}");
    debug_server_send_line(text);
    free(text);
}

void handle_frame_range(int id, const char* line) {
    send_frame_list(id, line, "frames", [](char* text, size_t size, size_t* len, uint64_t f, const FrameHistoryEntry* e) {
        // A frame missing from the history still gets an element, marked available:false, so every
        // requested frame appears in order.
        if (e)
            text_appendf(text, size, len, "{\"frame\":%llu,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                         "\"pad\":\"0x%04X\"}",
                         (unsigned long long)f, e->verify_pass, e->cop0_sr, e->i_stat, e->pad_buttons);
        else
            text_appendf(text, size, len, "{\"frame\":%llu,\"available\":false}", (unsigned long long)f);
    });
}

void handle_frame_timeseries(int id, const char* line) {
    send_frame_list(id, line, "ts", [](char* text, size_t size, size_t* len, uint64_t f, const FrameHistoryEntry* e) {
        // The timeseries uses short keys and writes null for a frame missing from the history.
        if (e)
            text_appendf(text, size, len, "{\"f\":%llu,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\","
                         "\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%d}",
                         (unsigned long long)f, e->verify_pass, e->cop0_sr, e->i_stat, e->i_mask, e->pad_buttons,
                         e->diff_count);
        else
            text_appendf(text, size, len, "null");
    });
}

void handle_first_failure(int id, const char*) {
    const uint64_t count = frame_history_count();
    // Frames are scanned from the oldest held one, and the first whose verify_pass is 0 is
    // reported; frames the lookup rejects are skipped.
    for (uint64_t f = frame_history_oldest(); f < count; f++) {
        const FrameHistoryEntry* e = nullptr;
        if (frame_history_find(f, &e) == 0 && e->verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"diff_count\":%d}", id,
                                  (unsigned long long)f, e->diff_count);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char* line) {
    const int32_t f = json_get_int(line, "frame", -1);
    if (f < 0) {
        send_error(id, "missing frame");
        return;
    }
    const FrameHistoryEntry* ring = frame_history_ring();
    if (!ring) {
        send_error(id, "ring buffer not allocated");
        return;
    }
    uint32_t address = 0;
    if (!json_get_addr(line, "addr", &address)) {
        send_error(id, "missing addr");
        return;
    }
    const int32_t len = clamp(json_get_int(line, "len", 1), 1, kWindowBytes);
    // The frame must lie from the oldest held frame up to count − 1.
    if (uint64_t(f) < frame_history_oldest() || uint64_t(f) >= frame_history_count()) {
        send_error(id, "frame not in buffer");
        return;
    }
    // The window test only: the slot's bytes are read whatever frame it holds.
    const FrameHistoryEntry& e = ring[uint64_t(f) % FRAME_HISTORY_CAPACITY];
    // Each of the four windows is tried in turn. A window with base address 0 is skipped, and the
    // first one whose span_inside test passes for the offset from its base, the length and the
    // window size answers.
    for (int k = 0; k < 4; k++) {
        const uint32_t base = e.snap_addr[k];
        if (base == 0 || !span_inside(int64_t(address) - int64_t(base), len, kWindowBytes))
            continue;
        // At most 128 bytes are shown, as 256 hex characters, which fits after the head.
        char text[512];
        size_t n = 0;
        text[0] = '\0';
        text_appendf(text, sizeof text, &n, "{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"",
                     id, f, address, len);
        for (int32_t i = 0; i < len; i++)
            text_appendf(text, sizeof text, &n, "%02x", e.snap_data[k][address - base + uint32_t(i)]);
        text_appendf(text, sizeof text, &n, "\"}");
        debug_server_send_line(text);
        return;
    }
    send_error(id, "address not in any snapshot region for this frame");
}

void handle_set_snapshot(int id, const char* line) {
    const int32_t slot = json_get_int(line, "slot", -1);
    // Only slots 0 to 3 exist, matching the four windows read_frame_ram checks.
    if (slot < 0 || slot > 3) {
        send_error(id, "invalid slot (0-3)");
        return;
    }
    uint32_t address = 0;
    if (!json_get_addr(line, "addr", &address)) {
        send_error(id, "missing addr");
        return;
    }
    frame_history_set_window(slot, address);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, address);
}

void handle_get_snapshots(int id, const char*) {
    char text[512];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (int k = 0; k < 4; k++) {
        int active = 0;
        // The active flag comes back through the pointer, beside the address.
        const uint32_t address = frame_history_window(k, &active);
        text_appendf(text, sizeof text, &len, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", k ? "," : "", k,
                     address, active);
    }
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_frame_fingerprint(int id, const char* line) {
    // frame_lo and frame_hi default to -1, which leaves that side unbounded; given bounds are
    // inclusive.
    const int32_t count = clamp(json_get_int(line, "count", 1024), 1, int32_t(FRAME_FINGERPRINT_SLOTS));
    const int32_t lo = json_get_int(line, "frame_lo", -1);
    const int32_t hi = json_get_int(line, "frame_hi", -1);
    const size_t size = size_t(count) * kFingerprintText + kListHead;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    const uint64_t total = frame_fingerprint_total();
    const uint32_t available = total < FRAME_FINGERPRINT_SLOTS ? uint32_t(total) : FRAME_FINGERPRINT_SLOTS;
    // Until the ring has wrapped, records start at slot 0; after that, the oldest one sits at the
    // head slot.
    const uint32_t first = total < FRAME_FINGERPRINT_SLOTS ? 0 : frame_fingerprint_head();
    const FrameFingerprintRecord* ring = frame_fingerprint_ring();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                 (unsigned long long)total, available);
    int32_t emitted = 0;
    typedef unsigned long long ull;
    for (uint32_t i = 0; i < available && emitted < count; i++) {
        // Masking with the slot count wraps the walk from the head back to slot 0.
        const FrameFingerprintRecord& r = ring[(first + i) & (FRAME_FINGERPRINT_SLOTS - 1)];
        if ((lo >= 0 && r.frame < uint32_t(lo)) || (hi >= 0 && r.frame > uint32_t(hi)))
            continue;
        text_appendf(text, size, &len,
                     "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\","
                     "\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                     emitted ? "," : "", r.frame, ull(r.wr), ull(r.pc), ull(r.wc), ull(r.mmio), ull(r.mc), ull(r.sp),
                     ull(r.sc), ull(r.cyc));
        emitted++;
    }
    text_appendf(text, size, &len, "]}\n");
    debug_server_send_line(text);
    free(text);
}

void handle_record_frame(int id, const char* line) {
    // A missing frame is passed on as -1, and the reply shows the armed frame next to the current
    // frame count.
    frame_record_arm(json_get_int(line, "frame", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)frame_record_armed(), (unsigned long long)s_frame_count);
}

void handle_record_frame_dump(int id, const char* line) {
    send_records(id, line, false);
}

void handle_record_reads_dump(int id, const char* line) {
    send_records(id, line, true);
}

} // extern "C"
