// The freeze-dump sections against doubles of the DMA and MDEC getters, the
// real device trace and frame-history entries written by the test.
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/diagnostics.h"
#include "debug/frame_history.h"
#include "media/dma.h"
#include "media/mdec.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Snapshot returned by the dma_debug_get_state double below; each test sets the fields it checks
// before it dumps.
DmaDebugState s_dma_state;
std::vector<DmaTraceEntry> s_dma_ring(DMA_TRACE_CAPACITY);
// Count of records ever written, which the getter returns next to the ring; zero means the ring
// holds nothing live.
uint64_t s_dma_total = 0;

// Layout the MDEC copy double writes into the dump's buffer: a sequence number and twelve words,
// of which only the first two are filled.
struct MdecEvent {
    uint64_t seq;
    uint32_t words[12];
};
// Total the event-count double reports; the window arguments below are recorded so a test can
// check which range the dump asked for.
uint64_t s_mdec_total = 0;
uint64_t s_mdec_first = 0, s_mdec_end = 0;
uint32_t s_mdec_max = 0;

// What a section writes, through a real stream.
template <typename Writer> std::string section(Writer writer) {
    // open_memstream makes a growing buffer; text and size are only final after fclose, so the
    // string is built after closing and the malloc'd buffer is freed by hand.
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    writer(f);
    fclose(f);
    std::string out(text, size);
    free(text);
    return out;
}

// The search restarts one past each hit, so overlapping matches count too; the tests use it to
// count entries by their first key.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

} // namespace

extern "C" {
// C-linkage doubles that take the place of the DMA and MDEC getters the freeze dump calls, so the
// tests control exactly what the dump sees.
void dma_debug_get_state(DmaDebugState* out) {
    *out = s_dma_state;
}
// Hands out the whole ring plus the running total; deciding which slots still hold live records is
// left to the dump.
uint64_t dma_debug_get_trace(DmaTraceEntry** out) {
    *out = s_dma_ring.data();
    return s_dma_total;
}
// Zeroes the state first so that only the command word and the underflow count carry values, and
// every other field prints as zero.
void mdec_debug_get_state(MdecDebugState* out) {
    memset(out, 0, sizeof *out);
    out->command = 0x30000000;
    out->dma_read_underflows = 7;
}
uint64_t mdec_debug_get_event_total(void) {
    return s_mdec_total;
}
// Fills at most max events for the half-open range [first, end): word 0 is the sequence number and
// word 1 cycles from 1 to 12. For seq 3976 that gives 3976 and 5, which the dump shows as frame
// 3976 and kind decode_done.
uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, void* out, uint32_t max) {
    s_mdec_first = first;
    s_mdec_end = end;
    s_mdec_max = max;
    MdecEvent* events = (MdecEvent*)out;
    uint32_t n = 0;
    for (uint64_t seq = first; seq < end && n < max; seq++, n++) {
        events[n] = MdecEvent{seq, {uint32_t(seq), uint32_t(1 + seq % 12)}};
    }
    return n;
}
}

// An empty ring prints a fixed skeleton. With 20000 records and a request for 2048, the window
// starts at 20000 - 2048 = 17952, and oldest 3616 = 20000 - 16384 is the oldest record the ring
// can still hold.
TEST(FreezeSections, DmaTraceWindowSkipsMismatchedRecords) {
    s_dma_total = 0;
    EXPECT_EQ(section([](FILE* f) { debug_server_freeze_dump_dma_trace_json(f, 2048); }),
              "{\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}");
    for (uint64_t seq = 0; seq < 20000; seq++) {
        DmaTraceEntry& e = s_dma_ring[seq % DMA_TRACE_CAPACITY];
        e = DmaTraceEntry{};
        e.seq = seq;
        // Odd sequence numbers are starts and even ones are writes, so 17952 prints as write and
        // 19999 as start.
        e.kind = seq % 2 ? DMA_TRACE_START : DMA_TRACE_WRITE;
        e.channel = 2;
        e.store_pc = 0x80010000u + uint32_t(seq);
    }
    s_dma_total = 20000;
    // Slot 18000 % capacity now claims seq 1, so the dump has to compare each slot's seq with the
    // one it expects and drop it; emitted comes out one short of the 2048 requested.
    s_dma_ring[18000 % DMA_TRACE_CAPACITY].seq = 1; // a slot that no longer holds its record
    const std::string text = section([](FILE* f) { debug_server_freeze_dump_dma_trace_json(f, 2048); });
    EXPECT_EQ(text.rfind("{\"total\":20000,\"oldest\":3616,\"entries\":[{\"seq\":17952,\"frame\":0,\"kind\":\"write\","
                         "\"ch\":2,",
                         0),
              0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("\"seq\":19999,\"frame\":0,\"kind\":\"start\""), std::string::npos);
    EXPECT_EQ(text.find("\"seq\":18000,"), std::string::npos);
    // The last pc is 0x80010000 + 19999 = 0x80010000 + 0x4E1F, printed as eight uppercase hex
    // digits.
    EXPECT_TRUE(text.ends_with("\"pc\":\"0x80014E1F\"}],\"emitted\":2047}")) << text.substr(text.size() - 60);
}

// Channel 6 fields go in positional order madr, bcr, chcr, active, remaining_words, cycles_accum,
// as the expected text shows; register words print as zero-padded hex even when they are zero.
TEST(FreezeSections, DmaAndMdecState) {
    s_dma_state = DmaDebugState{};
    s_dma_state.dpcr = 0x07654321;
    s_dma_state.channels[6] = DmaDebugChannel{0x801FFFFC, 0x400, 0x11000002, 1, 12, 34};
    const std::string dma = section([](FILE* f) { debug_server_freeze_dump_dma_state_json(f); });
    EXPECT_EQ(dma.rfind("{\"dpcr\":\"0x07654321\",\"dicr\":\"0x00000000\",\"channels\":[{\"ch\":0,", 0), 0u);
    EXPECT_NE(dma.find("{\"ch\":6,\"madr\":\"0x801FFFFC\",\"bcr\":\"0x00000400\",\"chcr\":\"0x11000002\","
                       "\"active\":1,\"remaining_words\":12,\"cycles_accum\":34}]}"),
              std::string::npos);
    const std::string mdec = section([](FILE* f) { debug_server_freeze_dump_mdec_state_json(f); });
    // The memset in the double leaves expected_halfwords at 0; the command and underflow values
    // set there frame the start and the end of the object.
    EXPECT_EQ(mdec.rfind("{\"command\":\"0x30000000\",\"expected_halfwords\":0,", 0), 0u);
    EXPECT_TRUE(mdec.ends_with(",\"dma_read_underflows\":7}")) << mdec;
}

// With 5000 events and room for 1024, the dump asks for [3976, 5000) capped at 1024; oldest 904 is
// 5000 - 4096.
TEST(FreezeSections, MdecTraceAsksForTheNewestWindow) {
    s_mdec_total = 0;
    EXPECT_EQ(section([](FILE* f) { debug_server_freeze_dump_mdec_trace_json(f, 1024); }),
              "{\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}");
    s_mdec_total = 5000;
    const std::string text = section([](FILE* f) { debug_server_freeze_dump_mdec_trace_json(f, 1024); });
    EXPECT_EQ(s_mdec_first, 3976u);
    EXPECT_EQ(s_mdec_end, 5000u);
    EXPECT_EQ(s_mdec_max, 1024u);
    EXPECT_EQ(
        text.rfind("{\"total\":5000,\"oldest\":904,\"entries\":[{\"seq\":3976,\"frame\":3976,\"kind\":\"decode_done\"",
                   0),
        0u)
        << text.substr(0, 120);
    EXPECT_EQ(count_of(text, "\"seq\":"), 1024u);
    // Word 1 cycles through all twelve values across the window, so at least one event decodes as
    // a read underflow.
    EXPECT_NE(text.find("\"kind\":\"read_underflow\""), std::string::npos);
    EXPECT_TRUE(text.ends_with("}],\"emitted\":1024}"));
    // Zeroing the total keeps later tests from seeing this test's events.
    s_mdec_total = 0;
}

// Notes are recorded only while the trace is armed; it is disarmed right after the dump and reset
// at the end so that no notes leak into other tests.
TEST(FreezeSections, IrqTraceListsDeviceTraceNotes) {
    device_trace_reset();
    device_trace_arm(1);
    device_trace_note(2, 0x24);
    device_trace_note(0, 0);
    const std::string text = section([](FILE* f) { debug_server_freeze_dump_irq_trace_json(f, 2048); });
    device_trace_arm(0);
    char expected[512];
    snprintf(expected, sizeof expected, "{\"total\":2,\"armed\":1,\"entries\":[{\"seq\":0,");
    EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    // Detail 0x24 prints in decimal as 36, next to the source number and its name from
    // device_source_str.
    EXPECT_NE(text.find(std::string("\"srcn\":2,\"src\":\"") + device_source_str(2) + "\",\"detail\":36}"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(std::string("\"srcn\":0,\"src\":\"") + device_source_str(0) + "\",\"detail\":0}],\"emitted\":2}"),
        std::string::npos)
        << text;
    device_trace_reset();
}

// Without a ring the section prints an empty list; once the ring exists it still prints one while
// the count is zero.
TEST(FreezeSections, FrameHistoryWindowAndStaleSlots) {
    EXPECT_EQ(section([](FILE* f) { debug_server_freeze_dump_frame_history_json(f, 3600); }), "[]")
        << "no ring before the server starts";
    frame_history_allocate();
    FrameHistoryEntry* ring = frame_history_ring();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(section([](FILE* f) { debug_server_freeze_dump_frame_history_json(f, 3600); }), "[]");
    // Writes a recognisable entry into slot frame % FRAME_HISTORY_CAPACITY; total_dispatches is
    // frame + 1, so frame 39997 shows 39998.
    auto write = [&](uint64_t frame) {
        FrameHistoryEntry& e = ring[frame % FRAME_HISTORY_CAPACITY];
        e = FrameHistoryEntry{};
        e.frame = uint32_t(frame);
        e.verify_pass = -1;
        e.pad_buttons = 0xFFFE;
        e.total_dispatches = frame + 1;
        e.disp_w = 320;
        strcpy(e.last_func, "(no tracking)");
    };
    for (uint64_t frame = 39990; frame < 40000; frame++)
        write(frame);
    // Frame 4000 is the oldest frame the window covers, and its slot does not collide with any of
    // 39990 to 39999.
    write(4000);
    // The slot for 39995 now holds frame 3995, so the dump must check each entry's frame against
    // the one it expects and skip it.
    ring[39995 % FRAME_HISTORY_CAPACITY].frame = 3995; // an entry of an older lap
    frame_history_set_count(40000);
    // A request for 3 gives the newest three, 39997 to 39999, oldest first.
    const std::string last = section([](FILE* f) { debug_server_freeze_dump_frame_history_json(f, 3); });
    EXPECT_EQ(
        last.rfind("[{\"frame\":39997,\"verify\":-1,\"sr\":\"0x00000000\",\"cause\":\"0x00000000\",\"epc\":"
                   "\"0x00000000\",\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000000\",\"pad\":\"0xFFFE\","
                   "\"sio_stat\":\"0x0000\",\"sio_ctrl\":\"0x0000\",\"dispatch_count\":0,\"total_dispatches\":39998,"
                   "\"disp\":{\"x\":0,\"y\":0,\"w\":320,\"h\":0,\"off\":0},\"last_func\":\"(no tracking)\"},"
                   "{\"frame\":39998,",
                   0),
        0u)
        << last;
    EXPECT_NE(last.find("{\"frame\":39999,"), std::string::npos);
    EXPECT_EQ(count_of(last, "\"frame\":"), 3u);
    // The whole ring: from count - 36,000 on, the stale slot left out.
    const std::string all = section([](FILE* f) { debug_server_freeze_dump_frame_history_json(f, 100000); });
    EXPECT_EQ(all.rfind("[{\"frame\":4000,", 0), 0u) << all.substr(0, 40);
    // Ten entries: frame 4000 plus 39990 to 39999, less the stale 39995.
    EXPECT_EQ(count_of(all, "\"frame\":"), 10u);
    EXPECT_EQ(all.find("\"frame\":39995,"), std::string::npos);
    // A request for zero frames prints an empty list rather than the whole ring.
    EXPECT_EQ(section([](FILE* f) { debug_server_freeze_dump_frame_history_json(f, 0); }), "[]");
    // Resetting the count leaves the history empty for later tests.
    frame_history_set_count(0);
}

TEST(FreezeSections, EmptyTracesAndTheCallEntryProfile) {
    using Writer = void (*)(FILE*, int);
    // None of these traces has recorded anything in this binary, so each prints an empty list
    // whatever the count, including 0 and a count far above any ring size.
    const Writer empty[] = {debug_server_freeze_dump_wtrace_all_json,    debug_server_freeze_dump_wtrace_json,
                            debug_server_freeze_dump_sio_pc_json,        debug_server_freeze_dump_thread_trace_json,
                            debug_server_freeze_dump_restore_trace_json, debug_server_freeze_dump_fn_entry_json,
                            debug_server_freeze_dump_dirty_block_json};
    for (Writer w : empty)
        for (int n : {0, 1, 65536})
            EXPECT_EQ(section([&](FILE* f) { w(f, n); }), "[]");
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
    EXPECT_EQ(crash_trace_dispatch_ring_get(5), 0u);

    const std::string profile = "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
                                "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
    // Guards the literal's length, since the return-value checks below depend on 133.
    ASSERT_EQ(profile.size(), 133u);
    char buf[49152];
    EXPECT_EQ(ce_profile_json(buf, sizeof buf), 133);
    EXPECT_EQ(std::string(buf), profile);
    // Filling the buffer with 'x' first proves that a refused write still stores a terminating
    // zero.
    memset(buf, 'x', sizeof buf);
    // The profile needs 134 bytes with its terminator: 134 fits and returns the length, while 133
    // and 10 return 0 and leave an empty string.
    EXPECT_EQ(ce_profile_json(buf, 134), 133);
    EXPECT_EQ(ce_profile_json(buf, 133), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ce_profile_json(buf, 10), 0);
    EXPECT_STREQ(buf, "");
}
