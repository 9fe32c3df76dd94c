// The guest's use of the BIOS: the BIOS-call ring with its table of distinct
// (table, index) pairs, which the translated BIOS feeds through
// psx_bioscall_record, and the commands that read it, the guest TTY, the
// BIOS image's identity, the high-level BIOS's call ring, the vsync-query
// replacement and the idle skipper. The last two commands also switch their
// features. Emulation thread only.
#include "debug/debug_commands.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/cycles.h"
#include "core/guest_tty.h"
#include "core/interrupts.h"
#include "core/vsync_query.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "host/present.h"

#include <stdlib.h>

namespace {

// A power of two, so seq & (kRingSize − 1) picks a slot. The ring holds the newest 65,536 calls.
constexpr uint32_t kRingSize = 65536;
// Also a power of two, for the probe mask. At most 2048 distinct (table, index) pairs are ever
// counted.
constexpr uint32_t kUniqueSlots = 2048;
// The bioscall_dump reply buffer. The two stop marks end a listing 256 or 512 bytes short, so one
// last entry and the closing "]}\n" still fit.
constexpr size_t kDumpText = 2097152;
constexpr size_t kCountsStop = 2096896;
constexpr size_t kTailStop = 2096640;
// Largest TTY tail returned in one reply.
constexpr int32_t kTtyMax = 65536;
// The hle_dump reply buffer; entries stop once the length passes kHleStop, 512 bytes short of the
// end.
constexpr size_t kHleText = 8388608;
constexpr size_t kHleStop = 8388096;

// One BIOS call: the call's table, index, target and four arguments with ra, plus the running
// guest function, frame and exception flag at that moment.
struct BiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exc;
};
// 8 + 10 × 4 + 1 bytes, padded to 56, so the ring takes 65,536 × 56 = 3,670,016 bytes.
static_assert(sizeof(BiosCallRecord) == 56, "one ring record");

// An open-addressing slot. Slots are freed only by psx_bioscall_reset, so a pair never moves once
// placed.
struct UniquePair {
    uint32_t table, index;
    uint64_t count; // 0: empty slot
};

BiosCallRecord s_bioscall_ring[kRingSize];
uint64_t s_bioscall_seq = 0;
UniquePair s_bioscall_unique[kUniqueSlots];
// Distinct pairs placed, out of at most 2048.
int32_t s_bioscall_unique_count = 0;

// The "index" and "table" filters of bioscall_dump.
struct PairFilter {
    // An index of −1 matches any index. The table is read from text with strtoul in base 0, so
    // "0xA0" and "160" match the same table.
    int32_t index = -1;
    bool by_table = false;
    uint32_t table = 0;
    explicit PairFilter(const char* line) {
        index = json_get_int(line, "index", -1);
        char text[32];
        if (json_get_str(line, "table", text, sizeof text)) {
            by_table = true;
            table = uint32_t(strtoul(text, nullptr, 0));
        }
    }
    // Both filters must match.
    bool keeps(uint32_t t, uint32_t i) const {
        return (index < 0 || i == uint32_t(index)) && (!by_table || t == table);
    }
};

// Lists the pairs in hash-slot order, not by count. "total" and "unique" count every call and
// pair, whatever the filter.
void dump_counts(int id, const PairFilter& filter, char* text) {
    size_t len = 0;
    text_appendf(text, kDumpText, &len, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                 (unsigned long long)s_bioscall_seq, s_bioscall_unique_count);
    bool first = true;
    // Stops before an entry once the text passes kCountsStop, so a long listing ends early instead
    // of overflowing.
    for (uint32_t i = 0; i < kUniqueSlots && len <= kCountsStop; i++) {
        const UniquePair& p = s_bioscall_unique[i];
        if (p.count == 0 || !filter.keeps(p.table, p.index))
            continue;
        text_appendf(text, kDumpText, &len, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",",
                     p.table, p.index, (unsigned long long)p.count);
        first = false;
    }
    text_appendf(text, kDumpText, &len, "]}\n");
}

void dump_tail(int id, int32_t tail, const PairFilter& filter, char* text) {
    const uint64_t total = s_bioscall_seq;
    // n = min(tail, 65536, total). For example, total 70000 with tail 100000 gives n = 65536,
    // starting at seq 4464.
    uint64_t n = uint64_t(tail) < kRingSize ? uint64_t(tail) : kRingSize;
    if (n > total)
        n = total;
    size_t len = 0;
    text_appendf(text, kDumpText, &len, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)n);
    bool first = true;
    // The filter is applied inside the window of the newest n calls, so fewer than n entries can
    // appear while "tail" still reports n.
    for (uint64_t seq = total - n; seq < total && len <= kTailStop; seq++) {
        const BiosCallRecord& r = s_bioscall_ring[seq & (kRingSize - 1)];
        if (!filter.keeps(r.table, r.index))
            continue;
        text_appendf(text, kDumpText, &len,
                     "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                     first ? "" : ",", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra,
                     r.current_func, r.in_exc, r.frame);
        first = false;
    }
    text_appendf(text, kDumpText, &len, "]}\n");
}

// Applies a 0/1 switch value; any other value (or none) changes nothing.
template <typename Setter> void apply_switch(const char* line, const char* key, Setter set) {
    // −1 stands for an absent key and is ignored like any other value.
    const int32_t value = json_get_int(line, key, -1);
    if (value == 0 || value == 1)
        set(value);
}

} // namespace

extern "C" {

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
    // Post-increment makes this call's seq the old total. Its slot overwrites the record from
    // 65,536 calls earlier.
    const uint64_t seq = s_bioscall_seq++;
    BiosCallRecord& r = s_bioscall_ring[seq & (kRingSize - 1)];
    r = BiosCallRecord{seq, table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                       uint32_t(s_frame_count), uint8_t(psx_get_in_exception() ? 1 : 0)};
    // Linear probing from h: the first empty slot claims the pair, a matching slot counts it.
    // Table 0xA0, index 3 gives h = 0x28 ^ 0x513 = 0x53B, so slot 1339 is probed first.
    const uint32_t h = (table >> 2) ^ (index * 433u);
    // Probes at most all 2048 slots, so a full table ends the loop.
    for (uint32_t k = 0; k < kUniqueSlots; k++) {
        UniquePair& p = s_bioscall_unique[(h + k) & (kUniqueSlots - 1)];
        if (p.count == 0) {
            p = UniquePair{table, index, 1};
            s_bioscall_unique_count++;
            return;
        }
        if (p.table == table && p.index == index) {
            p.count++;
            return;
        }
    }
    // Every slot holds another pair: the call stays in the ring, uncounted.
}

// Ring records stay, but every dump reads only seqs below the new total, and those slots have been
// rewritten since the reset.
void psx_bioscall_reset(void) {
    s_bioscall_seq = 0;
    s_bioscall_unique_count = 0;
    for (UniquePair& p : s_bioscall_unique)
        p = UniquePair{};
}

void handle_bioscall_dump(int id, const char* line) {
    // A tail of 0 or less lists the per-pair counts; a positive tail lists the newest calls.
    const int32_t tail = json_get_int(line, "tail", 0);
    const PairFilter filter(line);
    char* text = (char*)malloc(kDumpText);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    text[0] = '\0';
    if (tail <= 0)
        dump_counts(id, filter, text);
    else
        dump_tail(id, tail, filter, text);
    debug_server_send_line(text);
    free(text);
}

void handle_guest_tty_dump(int id, const char* line) {
    int32_t tail = json_get_int(line, "tail", 4096);
    // Held to 0..65536 bytes.
    tail = tail < 0 ? 0 : tail > kTtyMax ? kTtyMax : tail;
    char* bytes = (char*)malloc(size_t(tail) + 1);
    // Two hex digits per requested byte, plus 160 bytes for the JSON around them.
    const size_t size = size_t(tail) * 2 + 160;
    char* text = (char*)malloc(size);
    if (!bytes || !text) {
        free(bytes);
        free(text);
        send_error(id, "oom");
        return;
    }
    uint64_t total = 0;
    const size_t n = psx_guest_tty_snapshot(bytes, size_t(tail), &total);
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%zu,\"hex\":\"", id,
                 (unsigned long long)total, n);
    static const char kHex[] = "0123456789abcdef";
    // Digits are written directly at len with no size check; the size allows two per requested
    // byte.
    for (size_t i = 0; i < n; i++) {
        const uint8_t b = uint8_t(bytes[i]);
        text[len++] = kHex[b >> 4];
        text[len++] = kHex[b & 15];
    }
    // Terminates the digits so the next text_appendf continues from len.
    text[len] = '\0';
    text_appendf(text, size, &len, "\"}\n");
    debug_server_send_line(text);
    free(bytes);
    free(text);
}

void handle_bios_info(int id, const char*) {
    const BiosImageHeader& b = psx_bios_image;
    // The word sum of the BIOS in memory, compared with the image's own to give "match".
    const uint32_t loaded = memory_get_bios_checksum();
    char text[1024];
    size_t len = 0;
    text[0] = '\0';
    // The image's texts come from a generated record: escaped, never trusted.
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"image_id\":\"", id);
    // Each text is escaped, reading at most 256 characters.
    text_append_json_escaped(text, sizeof text, &len, b.image_id, 256);
    text_appendf(text, sizeof text, &len, "\",\"sha256\":\"");
    text_append_json_escaped(text, sizeof text, &len, b.sha256, 256);
    text_appendf(text, sizeof text, &len,
                 "\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\","
                 "\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\","
                 "\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                 b.crc32, b.size, int(b.bundled), b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
                 b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, loaded == b.image_wordsum ? 1 : 0);
    debug_server_send_line(text);
}

void handle_hle_dump(int id, const char* line) {
    // A tail of 0 or less answers only the backend state and the call total.
    const int32_t tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}\n",
                              id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                              psx_bios_hle_boot_turbo_active(), (unsigned long long)total);
        return;
    }
    const int32_t since = json_get_int(line, "since", -1);
    const int32_t fn = json_get_int(line, "fn", -1);
    const int32_t route = json_get_int(line, "route", -1);
    uint64_t start;
    // A given "since" wins over tail. If it is older than the ring holds, it is moved up to the
    // oldest held seq. If it is at or past total, no entries follow.
    if (since >= 0) {
        start = uint64_t(since);
        if (start + PSX_HLE_RING_SIZE < total)
            start = total - PSX_HLE_RING_SIZE;
    } else {
        // Otherwise the newest min(tail, ring size, total) entries.
        uint64_t n = uint64_t(tail) < PSX_HLE_RING_SIZE ? uint64_t(tail) : PSX_HLE_RING_SIZE;
        if (n > total)
            n = total;
        start = total - n;
    }
    char* text = (char*)malloc(kHleText);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, kHleText, &len, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t seq = start; seq < total; seq++) {
        const BiosHleRingEntry* e = psx_hle_ring_entry(seq);
        // Entries the ring no longer returns, or that fail the fn or route filter, are skipped. fn
        // is matched against the function number and route against the outcome.
        if (!e || (fn >= 0 && e->function != uint32_t(fn)) || (route >= 0 && e->outcome != uint32_t(route)))
            continue;
        // Checked before each entry is added, so the closing text always fits; "truncated" tells
        // the client the listing stopped early.
        if (len > kHleStop) {
            truncated = 1;
            break;
        }
        text_appendf(text, kHleText, &len,
                     "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                     first ? "" : ",", (unsigned long long)e->seq, (unsigned long long)e->first_cycle,
                     (unsigned long long)e->last_cycle, e->vector, e->function, e->a0, e->a1, e->a2, e->a3, e->ra,
                     e->result, e->repeat_count, e->current_tcb, e->in_exception, e->outcome);
        first = false;
    }
    text_appendf(text, kHleText, &len, "],\"truncated\":%d}\n", truncated);
    debug_server_send_line(text);
    free(text);
}

void handle_vsync_query_hle(int id, const char* line) {
    apply_switch(line, "enable", psx_vsync_query_hle_set_enabled);
    apply_switch(line, "horizon", psx_vsync_query_hle_set_horizon_enabled);
    apply_switch(line, "extra", psx_vsync_query_hle_set_extra_horizon_enabled);
    char stats[1024];
    const int n = psx_vsync_query_hle_stats_json(stats, sizeof stats);
    // A failed or truncated stats text is dropped; the reply is still ok, just without the stats.
    if (n < 0 || n >= int(sizeof stats))
        stats[0] = '\0';
    // The stats text is inserted as object members, with a comma only when there is any.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

void handle_idle_skip(int id, const char* line) {
    apply_switch(line, "enable", [](int32_t on) { g_idle_skip_enabled = on; });
    // Before its first use the switch still waits for PSX_IDLE_SKIP.
    if (g_idle_skip_enabled < 0)
        psx_idle_skip_is_enabled();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled > 0 ? 1 : 0, (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

} // extern "C"
