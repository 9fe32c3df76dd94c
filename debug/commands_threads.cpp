// Guest thread, trace and EvCB commands: the scheduler's ring of thread
// context saves and restores, a live look at the kernel's EvCB table, and the
// query interfaces of four traces that nothing records yet (their hooks are
// empty), which answer their empty forms so that tools see a stable shape.
#include "debug/debug_commands.h"

#include "core/bus.h"
#include "core/scheduler.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "host/present.h"

#include <stdlib.h>

namespace {

// Capacity, in records, of the walk ring that evcb_ring_allocate reserves. The walk stats reply
// spells the same 4096 as a literal, so the two must change together.
constexpr uint32_t kEvcbRingEntries = 4096;
// At most this many table entries are read per snapshot. A size that implies more entries is cut
// to the first 32.
constexpr uint32_t kEvcbMaxEntries = 32;
// Bytes per table entry. Only the first five words (20 bytes) of each entry are read and sent.
constexpr uint32_t kEvcbSize = 28;
// Guest RAM size is a power of two, so base & (kRamSize - 1) folds a segment-mapped base into a
// RAM offset: 0x800E1000 becomes 0x000E1000.
constexpr uint32_t kRamSize = 0x200000;

// One walk of the EvCB table as the walk trace would keep it.
struct EvcbWalkRecord {
    uint64_t seq;
    uint64_t fn_entry_seq;
    uint32_t tag, base, size, entry_count, a0, a1, v0, frame;
    // Five words per entry, in the same layout the snapshot reads and sends.
    uint32_t entries[kEvcbMaxEntries][5];
};

// Made once by evcb_ring_allocate and not freed in this file. The walk dump only tests that it
// exists.
EvcbWalkRecord* s_evcb_ring = nullptr;

// Little-endian, byte by byte through the bus, as the guest would see it.
uint32_t read_guest_word(uint32_t address) {
    uint32_t value = 0;
    // Reads from the highest byte down, shifting each earlier byte left. Bytes 78 56 34 12 at
    // address..address+3 give 0x12345678.
    for (int i = 3; i >= 0; i--)
        value = (value << 8) | (psx_read_byte(address + uint32_t(i)) & 0xFF);
    return value;
}

} // namespace

extern "C" {

// A second call keeps the existing ring. Returns 1 when the ring exists and 0 only if calloc
// failed, which leaves the pointer null for the next try.
int evcb_ring_allocate(void) {
    if (!s_evcb_ring)
        s_evcb_ring = (EvcbWalkRecord*)calloc(kEvcbRingEntries, sizeof(EvcbWalkRecord));
    return s_evcb_ring != nullptr;
}

void handle_thread_ctx_ring(int id, const char* line) {
    // Entries wanted, 64 by default, clamped to 0..PSX_SCHED_RING_SIZE. A negative count gives an
    // empty list.
    int32_t count = json_get_int(line, "count", 64);
    count = count < 0 ? 0 : count > int32_t(PSX_SCHED_RING_SIZE) ? int32_t(PSX_SCHED_RING_SIZE) : count;
    const uint64_t total = g_thread_ctx_ring_seq;
    // total counts every record ever written, but only the last PSX_SCHED_RING_SIZE survive in the
    // ring; available reports that smaller number.
    const uint64_t available = total < PSX_SCHED_RING_SIZE ? total : PSX_SCHED_RING_SIZE;
    // The newest n records are sent, oldest first. With total 1000 and count 64 they are seq
    // 936..999; with total 10, all ten are sent.
    const uint64_t n = total < uint64_t(count) ? total : uint64_t(count);
    // Allows about 240 bytes per formatted entry, plus 256 for the head and tail.
    const size_t size = size_t(n) * 240 + 256;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "oom");
        return;
    }
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)available);
    for (uint64_t seq = total - n; seq < total; seq++) {
        // The mask gives seq modulo the ring size, which holds only while PSX_SCHED_RING_SIZE is a
        // power of two.
        const SchedEscapeRecord& r = g_thread_ctx_ring[seq & (PSX_SCHED_RING_SIZE - 1)];
        // kind 0 prints as save and any other value as restore. The six words go out in order as
        // tcb, resume_pc, sp, ra, sr and epc.
        text_appendf(text, size, &len,
                     "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                     "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                     seq == total - n ? "" : ",", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.words[0],
                     r.words[1], r.words[2], r.words[3], r.words[4], r.words[5]);
    }
    text_appendf(text, size, &len, "]}\n");
    debug_server_send_line(text);
    free(text);
}

void handle_evcb_snapshot(int id, const char*) {
    // The CPU state supplies a0, a1 and v0 (gpr 4, 5 and 2). Without it nothing is read and an
    // error is sent.
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        send_error(id, "no cpu ptr");
        return;
    }
    // The guest words at 0x120 and 0x124 are taken as the table's base address and byte size. The
    // values at 0x7514, 0x755A and 0x75C0 are only reported.
    const uint32_t base = read_guest_word(0x120);
    const uint32_t size = read_guest_word(0x124);
    const uint32_t counter = read_guest_word(0x7514);
    const uint32_t flag_755a = psx_read_byte(0x755A) & 0xFF;
    const uint32_t flag_75c0 = read_guest_word(0x75C0);
    // Counts whole entries in the table, capped at 32. Size 192 gives 6 (192 / 28 rounds down);
    // size 2000 gives 32.
    uint32_t entry_count = size / kEvcbSize;
    if (entry_count > kEvcbMaxEntries)
        entry_count = kEvcbMaxEntries;
    // Zeroed so that entries the loop skips go out as zeros.
    uint32_t entries[kEvcbMaxEntries][5] = {};
    if (size >= kEvcbSize) {
        for (uint32_t i = 0; i < entry_count; i++) {
            // Offset into RAM of entry i, computed after the base is folded.
            const uint32_t address = (base & (kRamSize - 1)) + kEvcbSize * i;
            // An entry never runs past the end of RAM.
            if (address > kRamSize - kEvcbSize)
                break;
            for (int w = 0; w < 5; w++)
                entries[i][w] = read_guest_word(address + 4u * uint32_t(w));
        }
    }
    // The reply goes out in several sends, with the entries one per line and commas between them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // seq and fn_entry_seq are fixed at the largest 64-bit value and tag is fixed at entry. The
    // counter and flags come from the guest words read above.
    debug_server_send_fmt("{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","
                          "\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\","
                          "\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                          base, size, entry_count, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], counter, flag_755a, flag_75c0,
                          uint32_t(s_frame_count));
    auto send_entry = [](uint32_t i, const uint32_t* e) {
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, e[0], e[1], e[2], e[3], e[4]);
    };
    // With a size under 28 bytes, no entry is sent and the list stays empty.
    if (size >= kEvcbSize)
        send_entry(0, entries[0]);
    if (size >= 2 * kEvcbSize) {
        // Once size is at least 56, entry_count is already at least 2. So this loop sends entries
        // 1..entry_count-1 after entry 0.
        const uint32_t last = entry_count > 2 ? entry_count : 2;
        for (uint32_t i = 1; i < last; i++) {
            debug_server_send_line(",");
            send_entry(i, entries[i]);
        }
    }
    debug_server_send_line("]}");
    debug_server_send_line("}\n");
}

void handle_evcb_walk_dump(int id, const char*) {
    // The ring serves only as a gate. Without it the reply is an error; with it the reply has zero
    // counts and an empty list of snapshots.
    if (!s_evcb_ring) {
        send_error(id, "evcb ring not allocated");
        return;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[", id);
    debug_server_send_line("]}\n");
}

void handle_evcb_walk_stats(int id, const char*) {
    // Answers whether or not the ring exists. ring_cap and max_entries repeat kEvcbRingEntries and
    // kEvcbMaxEntries as literals.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,"
                          "\"unwound_count\":0,\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n",
                          id);
}

void handle_restore_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_restore_trace_window(int id, const char* line) {
    // byte_seq is required. The -1 default and any other negative value give the error; otherwise
    // the value is echoed beside an empty window.
    const int32_t byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) {
        send_error(id, "missing byte_seq");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],"
                          "\"emitted\":0}",
                          id, byte_seq);
}

void handle_restore_trace_clear(int id, const char*) {
    // Nothing is recorded, so there is nothing to clear; the acknowledgement keeps the command's
    // shape.
    send_ok(id);
}

void handle_thread_trace(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}", id);
}

void handle_thread_trace_clear(int id, const char*) {
    send_ok(id);
}

void handle_sreg_trace_dump(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_sreg_trace_find(int id, const char*) {
    // found is always false and the list is always empty.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void handle_sreg_trace_stats(int id, const char*) {
    // capacity is a fixed literal; no storage backs it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}", id);
}

void handle_sreg_trace_clear(int id, const char*) {
    send_ok(id);
}

} // extern "C"
