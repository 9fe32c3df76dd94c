// Memory-card commands: the read summary and the data-write watch of
// card_trace, the serial port's transaction and hand-off logs, and views of
// the two card images. The transaction and hand-off listings are sent in
// pieces, one per object, so a long log never needs one large buffer.
#include "debug/debug_commands.h"

#include "debug/card_trace.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "input/memcard.h"
#include "input/sio.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Record count that the transaction ring's index arithmetic wraps at, and the cap on a requested
// count; with next 5 and count 8 the records read are 65533, 65534, 65535, then 0 through 4.
constexpr uint32_t kTxnRing = 65536;
// Bytes in one card image; a buffer dump's offset and length are both kept inside it.
constexpr uint32_t kImageSize = 131072;
// Size of the static read-summary reply buffer.
constexpr size_t kSummaryText = 16384;
// The length check runs before each entry, so an entry is started only while at least 16384 -
// 15871 = 513 bytes remain for it and the closing "]}".
constexpr size_t kSummaryStop = 15871;
// Size of the static data-write reply buffer.
constexpr size_t kWritesText = 65536;
// Checked before each entry, so a new entry starts only while more than 65536 - 65024 = 512 bytes
// remain.
constexpr size_t kWritesStop = 65024;
// Limit passed to the JSON escaper for a slot's path; the mc_status buffer is sized for two such
// paths.
constexpr size_t kCardPathMax = 1023;

// Looks the reason up by table index; any value past the last name, 7 or more, gives "unknown"
// instead of reading past the table.
const char* end_reason_name(uint8_t reason) {
    static const char* const names[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    return reason < sizeof names / sizeof names[0] ? names[reason] : "unknown";
}

// Index 0 and any value past the table both give "?", so a zero kind and an unknown one print the
// same.
const char* handoff_kind_name(uint8_t kind) {
    static const char* const names[] = {"?",
                                        "probe_abort",
                                        "b7_set",
                                        "b7_clear",
                                        "tx",
                                        "card_ack",
                                        "unstick",
                                        "select_flush_ack",
                                        "ack_deferred_istat7",
                                        "nest_irq_pulse",
                                        "b7_hold"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

// Writes a JSON array of count quoted hex strings such as "0x1F", with a comma only before the
// second and later items, so zero bytes gives "[]".
void append_bytes(char* text, size_t size, size_t* len, const uint8_t* bytes, uint32_t count) {
    text_appendf(text, size, len, "[");
    for (uint32_t i = 0; i < count; i++)
        text_appendf(text, size, len, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
    text_appendf(text, size, len, "]");
}

// One card slot of mc_status. The magic shows printable bytes as they are
// and others as "?"; a quote or backslash among them is escaped like any
// other text of the reply.
void append_slot(char* text, size_t size, size_t* len, int slot) {
    // Set before the call, so each printed field starts from a defined value.
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int bound = 0, dirty = 0;
    memcard_debug_info(slot, &path, magic, &bound, &dirty);
    text_appendf(text, size, len, "{\"present\":%s,\"dirty\":%s,\"path\":\"", bound ? "true" : "false",
                 dirty ? "true" : "false");
    text_append_json_escaped(text, size, len, path, kCardPathMax);
    text_appendf(text, size, len, "\",\"magic\":\"");
    // Two display characters and a terminator; a byte outside 32..126 becomes '?', so bytes 0x4D
    // 0x00 show as "M?" while magic_hex keeps "4D00".
    char shown[3];
    for (int i = 0; i < 2; i++)
        shown[i] = (magic[i] >= 32 && magic[i] <= 126) ? char(magic[i]) : '?';
    shown[2] = '\0';
    text_append_json_escaped(text, size, len, shown, 4);
    text_appendf(text, size, len, "\",\"magic_hex\":\"%02X%02X\"}", magic[0], magic[1]);
}

} // namespace

extern "C" {

// Sends one transaction record as a single JSON line; the buffer is static, so it is shared by
// every call and each call must finish sending before the next one overwrites it.
void emit_card_txn_json(const CardTxnRecord* record, int live) {
    // Two byte lists of up to 256 entries, 7 characters each, and the head.
    static char text[2 * 256 * 7 + 512];
    const CardTxnRecord& r = *record;
    // At most the first 256 bytes of tx and rx are listed, while the "bytes" key still reports the
    // full count.
    const uint32_t count = r.bytes < 256 ? r.bytes : 256;
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                 "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                 "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":",
                 r.txn_seq, r.slot, r.cmd, r.sector, r.bytes, r.acks, r.start_byte_seq, r.end_byte_seq, r.start_func,
                 r.end_func, end_reason_name(r.end_reason), r.terminal_state, live ? "true" : "false");
    append_bytes(text, sizeof text, &len, r.tx, count);
    text_appendf(text, sizeof text, &len, ",\"rx\":");
    append_bytes(text, sizeof text, &len, r.rx, count);
    text_appendf(text, sizeof text, &len, "}");
    debug_server_send_line(text);
}

// Lists the summary entries in table order; "count" reports the table's size even when the length
// margin ends the listing early.
void handle_card_read_summary(int id, const char*) {
    static char text[kSummaryText];
    const CardReadSummaryEntry* table = nullptr;
    const int count = card_read_summary_get(&table);
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"count\":%d,\"cap\":%u,\"entries\":[", id, count,
                 CARD_READ_SUMMARY_CAPACITY);
    for (int i = 0; i < count && len <= kSummaryStop; i++) {
        const CardReadSummaryEntry& e = table[i];
        // Sixteen data bytes become 32 hex digits; each snprintf writes two digits and a NUL that
        // the next call overwrites, and the last NUL ends the string.
        char peek[33];
        for (int b = 0; b < 16; b++)
            snprintf(peek + 2 * b, 3, "%02X", e.data[b]);
        text_appendf(text, sizeof text, &len,
                     "%s{\"seq\":%" PRIu64 ",\"cyc\":%" PRIu64 ",\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,"
                     "\"checksum\":\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                     "\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                     i ? "," : "", e.seq, e.cyc, e.slot, e.cmd, e.sector, e.checksum, e.data_idx, e.current_func,
                     e.last_store_pc, e.dest_ram, peek);
    }
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Lists the newest entries of the data-write ring, oldest of them first, into one static buffer
// sent as one line.
void handle_card_data_writes(int id, const char* line) {
    static char text[kWritesText];
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t avail = card_data_writes_get(&ring, &total, &head);
    int32_t asked = json_get_int(line, "count", 256);
    // Any ask below 2, negative included, yields 1; the count is then capped by the entries
    // available and by the ring's capacity.
    uint32_t count = asked < 2 ? 1 : uint32_t(asked);
    if (count > avail)
        count = avail;
    if (count > CARD_DATA_WRITES_CAPACITY)
        count = CARD_DATA_WRITES_CAPACITY;
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"total_seq\":%" PRIu64 ",\"avail\":%u,\"count\":%u,\"entries\":[", id, total,
                 avail, count);
    // Entries stop once the text reaches kWritesStop, so the "count" in the head can exceed the
    // entries actually listed.
    for (uint32_t k = 0; k < count && len < kWritesStop; k++) {
        // Treats head as the slot after the newest entry: head 10 and count 3 read slots 7, 8, 9,
        // and adding the capacity before the modulo lets head 1 wrap to the ring's last slots.
        const CardDataWriteEntry& e = ring[(head + CARD_DATA_WRITES_CAPACITY - count + k) % CARD_DATA_WRITES_CAPACITY];
        text_appendf(text, sizeof text, &len,
                     "%s{\"seq\":%" PRIu64 ",\"cyc\":%" PRIu64 ",\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                     "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                     k ? "," : "", e.seq, e.cyc, e.addr, e.value, e.width, e.mc_state, e.mc_idx, e.slot, e.store_pc,
                     e.func);
    }
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Streams the reply in pieces rather than one buffer: the head, each record as its own line with a
// separate "," line between records, then the tail carrying how many were emitted.
void handle_card_txn_dump(int id, const char* line) {
    const CardTxnRecord* ring = nullptr;
    uint32_t next = 0;
    int open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &next, &open);
    const int32_t asked = json_get_int(line, "count", 16);
    // As with data writes, asks below 2 give 1; the count is then capped by the closed total and
    // by the ring size.
    uint32_t count = asked < 2 ? 1 : uint32_t(asked);
    if (count > closed)
        count = closed;
    if (count > kTxnRing)
        count = kTxnRing;
    // The default -1 means no filter; the filter applies after the newest count records are
    // chosen, so fewer than count may be emitted.
    const int32_t slot = json_get_int(line, "slot", -1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,"
                          "\"entries\":[",
                          id, closed, open ? "true" : "false", slot, count);
    uint32_t emitted = 0;
    if (closed > 0 && ring) {
        // Slot of the oldest of the newest count records, taking next as the slot after the
        // newest; adding kTxnRing keeps the subtraction from going below zero.
        const uint32_t start = (next + kTxnRing - count) % kTxnRing;
        for (uint32_t k = 0; k < count; k++) {
            const CardTxnRecord& r = ring[(start + k) % kTxnRing];
            if (slot >= 0 && r.slot != uint32_t(slot))
                continue;
            if (emitted)
                debug_server_send_line(",");
            emit_card_txn_json(&r, 0);
            emitted++;
        }
    }
    // A transaction still in progress comes after the closed ones with live set, under the same
    // slot filter, and counts toward "emitted".
    const CardTxnRecord* live = sio_get_card_txn_live();
    if (live && (slot < 0 || live->slot == uint32_t(slot))) {
        if (emitted)
            debug_server_send_line(",");
        emit_card_txn_json(live, 1);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

// Lists the newest hand-off records oldest first, sending the head, each record, its separators
// and the tail as separate pieces.
void handle_card_handoff(int id, const char* line) {
    uint32_t next = 0, logged = 0;
    const CardHandoffRecord* ring = sio_get_card_handoff(&next, &logged);
    const uint32_t cap = sio_card_handoff_cap();
    const int32_t asked = json_get_int(line, "count", 64);
    // Unlike the other listings here, an ask of zero or less gives zero entries rather than one.
    uint32_t count = asked <= 0 ? 0 : uint32_t(asked);
    if (count > logged)
        count = logged;
    if (count > cap)
        count = cap;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id,
                          sio_card_handoff_armed() ? 1 : 0, logged, count);
    // A null ring or zero capacity emits nothing, which also keeps the modulo below from dividing
    // by zero.
    for (uint32_t k = 0; k < count && ring && cap; k++) {
        // With cap 64, next 2 and count 4 the slots read are 62, 63, 0 and 1.
        const CardHandoffRecord& e = ring[(next + cap - count + k) % cap];
        if (k)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\","
                              "\"cyc\":%" PRIu64 "}",
                              handoff_kind_name(e.kind), e.byte, e.imask, e.pc, e.func, e.word_a, e.word_b, e.word_c,
                              e.cyc);
    }
    debug_server_send_line("]}\n");
}

// Offsets and slots are taken unsigned, so a negative one is out of range.
void handle_card_buffer_dump(int id, const char* line) {
    const uint32_t slot = uint32_t(json_get_int(line, "slot", 0));
    const uint32_t offset = uint32_t(json_get_int(line, "offset", 0));
    const int32_t asked = json_get_int(line, "len", 256);
    if (slot >= 2) {
        send_error(id, "bad slot");
        return;
    }
    if (offset > kImageSize) {
        send_error(id, "bad offset");
        return;
    }
    if (asked < 1) {
        send_error(id, "bad len");
        return;
    }
    // Clamped to the image, then to what lies past offset: offset 131000 with len 256 gives 72
    // bytes, and offset 131072 leaves 0.
    uint32_t len = uint32_t(asked) > kImageSize ? kImageSize : uint32_t(asked);
    if (len > kImageSize - offset)
        len = kImageSize - offset;
    uint8_t* bytes = (uint8_t*)malloc(len + 1);
    // Two hex digits per byte plus 128 for the head, the closing quote and brace, and the
    // terminator.
    const size_t size = size_t(len) * 2 + 128;
    char* text = (char*)malloc(size);
    if (!bytes || !text) {
        free(bytes);
        free(text);
        send_error(id, "alloc failed");
        return;
    }
    // got, not the length asked, is reported as "len" and encoded; zero is answered with an error
    // and both buffers are freed.
    const uint32_t got = memcard_debug_read_buffer(int(slot), offset, len, bytes);
    if (got == 0) {
        free(bytes);
        free(text);
        send_error(id, "slot empty or read failed");
        return;
    }
    // at is where the head ends; the hex digits are written straight after it in lower case,
    // without further bounds checks.
    int at = snprintf(text, size, "{\"id\":%d,\"ok\":true,\"slot\":%u,\"offset\":%u,\"len\":%u,\"hex\":\"", id, slot,
                      offset, got);
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < got; i++) {
        text[at++] = kHex[bytes[i] >> 4];
        text[at++] = kHex[bytes[i] & 15];
    }
    // Copies the closing quote, the brace and the terminating NUL.
    memcpy(text + at, "\"}", 3);
    debug_server_send_line(text);
    free(bytes);
    free(text);
}

// Builds both slots into one stack buffer and sends them as a single line.
void handle_mc_status(int id, const char*) {
    // Two escaped paths of at most 1,023 characters each and the keys.
    char text[2 * 1024 + 512];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"slot0\":", id);
    append_slot(text, sizeof text, &len, 0);
    text_appendf(text, sizeof text, &len, ",\"slot1\":");
    append_slot(text, sizeof text, &len, 1);
    text_appendf(text, sizeof text, &len, "}");
    debug_server_send_line(text);
}

// No card-trace recorder exists: the listing is always empty.
void handle_card_trace_dump(int id, const char* line) {
    // Only used to test whether addr_lo or addr_hi is present; their values are never read.
    char probe[32];
    // Counts above 65536 are capped; the value is only echoed back in the reply.
    int32_t count = json_get_int(line, "count", 200);
    if (count > 65536)
        count = 65536;
    const bool filtered =
        json_get_str(line, "addr_lo", probe, sizeof probe) || json_get_str(line, "addr_hi", probe, sizeof probe);
    char* text = (char*)malloc(2u << 20);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    snprintf(text, 2u << 20, "{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id,
             count, filtered ? 1 : 0);
    debug_server_send_line(text);
    free(text);
}

// Always answers with an empty listing and oldest 0.
void handle_card_mgr_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

// Only acknowledges; no state is changed here.
void handle_card_mgr_clear(int id, const char*) {
    send_ok(id);
}

} // extern "C"
