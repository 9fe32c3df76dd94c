// The device trace and the parity trace, with fake clock and frame stamps
// and a fake guest memory behind the parity trace's read callback.
#include "core/bus.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"
#include "machine_fakes.h"

#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <vector>

// Disarming and resetting first keeps notes from earlier tests out of the count, and a note made
// while disarmed must leave the total at zero. Arming with 5 reports 1, and from then on each note
// stamps the fake cycle and frame current at its call.
TEST(DeviceTrace, RecordsOnlyWhileArmedAndCopiesTheNewestOldestFirst) {
    device_trace_arm(0);
    device_trace_reset();
    device_trace_note(0, 0);
    EXPECT_EQ(device_trace_total(), 0u) << "a disarmed note was recorded";

    EXPECT_EQ(device_trace_arm(5), 1);
    // Note i carries source i, detail 0x100 + i, cycle 1000 + i and frame 10 + i, so every field
    // of a copied entry shows which note it came from.
    for (uint32_t i = 0; i < 5; i++) {
        fakes::cycle = 1000 + i;
        fakes::frame = 10 + i;
        device_trace_note(i, 0x100 + i);
    }
    EXPECT_EQ(device_trace_total(), 5u);
    DeviceTraceEntry out[8];
    // Filling with 0xEE makes any entry the copy leaves unwritten differ from every expected
    // value.
    memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(device_trace_get(out, 3), 3u);
    // Asking for 3 of the 5 held entries yields the newest three, oldest first: out[k] is note k +
    // 2, with seq 2 + k.
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_EQ(out[k].seq, 2 + k);
        EXPECT_EQ(out[k].cycle, 1002 + k);
        EXPECT_EQ(out[k].frame, 12 + k);
        EXPECT_EQ(out[k].source, 2 + k);
        EXPECT_EQ(out[k].detail, 0x102 + k);
    }
    // A count above what is held returns the 5 held; a count of 0 or a null array copies nothing
    // and returns 0.
    EXPECT_EQ(device_trace_get(out, 8), 5u);
    EXPECT_EQ(device_trace_get(out, 0), 0u);
    EXPECT_EQ(device_trace_get(nullptr, 3), 0u);

    // Reset drops the entries and restarts the sequence at 0 but keeps the trace armed, so the
    // next note is recorded with seq 0.
    device_trace_reset();
    EXPECT_EQ(device_trace_total(), 0u);
    EXPECT_EQ(device_trace_is_armed(), 1) << "reset must keep the armed flag";
    device_trace_note(7, 1);
    ASSERT_EQ(device_trace_get(out, 8), 1u);
    EXPECT_EQ(out[0].seq, 0u);
    // Disarming, resetting and zeroing the fake clock and frame hand later tests an empty,
    // disarmed trace.
    EXPECT_EQ(device_trace_arm(0), 0);
    device_trace_reset();
    fakes::cycle = 0;
    fakes::frame = 0;
}

// Sources 0 to 10 have names; index 11 reads as a question mark, and so does an index far out of
// range.
TEST(DeviceTrace, SourceNames) {
    const char* const names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                 "timer2", "sio0", "sio1",  "spu", "pio",    "?"};
    for (uint32_t s = 0; s < 12; s++)
        EXPECT_STREQ(device_source_str(s), names[s]);
    EXPECT_STREQ(device_source_str(0xFFFFFFFF), "?");
}

namespace {

// Guest memory for the parity trace: unmapped words read 0.
std::map<uint32_t, uint32_t> s_guest;
// Counts every read the trace makes through the callback, so a test can show that a frozen trace
// reads no guest memory.
int s_reads = 0;
uint32_t fake_read_word(CPUState*, uint32_t address) {
    s_reads++;
    auto it = s_guest.find(address);
    return it == s_guest.end() ? 0 : it->second;
}

// Guest addresses for a process block, two thread blocks and three watched words; kWatch0 and
// kWatch1 are adjacent words, so one store can reach both.
constexpr uint32_t kPcb = 0x8000E000;
constexpr uint32_t kTcbA = 0x8000E100;
constexpr uint32_t kTcbB = 0x8000E200;
constexpr uint32_t kWatch0 = 0x801FEB78;
constexpr uint32_t kWatch1 = 0x801FEB7C;
constexpr uint32_t kWatch2 = 0x8006D9AC;

// Makes tcb the current thread: word 0x108 points at the process block, whose first word holds the
// running thread's block, and the trace follows this chain to fill cur_tcb.
void run_thread(uint32_t tcb) {
    s_guest[0x108] = kPcb;
    s_guest[kPcb] = tcb;
}

// Records a dispatch with the target passed both as the record's pc and as its target, reading
// guest memory through the fake callback.
void dispatch(uint32_t target) {
    parity_trace_record(PARITY_KIND_DISPATCH, target, 0x80010010, 0x801FFF00, target, fake_read_word, nullptr);
}

// Copies up to 16 records, oldest first, and shrinks the vector to the count the trace returned.
std::vector<ParityTraceRecord> records() {
    std::vector<ParityTraceRecord> out(16);
    out.resize(parity_trace_get(out.data(), uint32_t(out.size())));
    return out;
}

// Every test starts disarmed, empty and with thread A current; TearDown also puts back a
// configuration with no watched thread, no trigger, TCB offset 0x88 for the epc and no watch
// words.
class ParityTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        s_guest.clear();
        parity_trace_arm(0);
        parity_trace_reset();
        run_thread(kTcbA);
    }
    void TearDown() override {
        parity_trace_arm(0);
        parity_trace_reset();
        parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
    }
};

} // namespace

// The second configuration argument is the trigger address; the watch list makes each record copy
// the two watched words as they stand.
TEST_F(ParityTrace, TriggerFreezesTheTraceUntilReset) {
    const uint32_t watch[] = {kWatch0, kWatch1};
    const uint32_t trigger = 0x800CD3F8;
    parity_trace_config(0, trigger, 0x88, 0, watch, 2);
    dispatch(0x80010000); // disarmed: nothing
    EXPECT_EQ(parity_trace_total(), 0u);
    // The parity bit in g_ram_store_hooks is set only while the trace is armed and not frozen,
    // which this test checks in each of those states.
    const auto store_hook = [] { return (g_ram_store_hooks & PSX_STORE_HOOK_PARITY) != 0; };
    EXPECT_FALSE(store_hook()) << "the bus would call a disarmed trace";
    parity_trace_arm(1);
    EXPECT_TRUE(store_hook()) << "the bus would skip an armed trace";
    s_guest[kWatch0] = 0x11111111;
    dispatch(0x80010000);
    dispatch(0x80020000);
    // A dispatch to the trigger address is recorded with the kind trigger and freezes the trace.
    dispatch(trigger);
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    EXPECT_FALSE(store_hook()) << "the bus would call a frozen trace";
    std::vector<ParityTraceRecord> frozen = records();
    ASSERT_EQ(frozen.size(), 3u);
    EXPECT_EQ(frozen[0].target, 0x80010000u);
    EXPECT_EQ(frozen[0].w[0], 0x11111111u);
    EXPECT_EQ(frozen[1].target, 0x80020000u);
    EXPECT_EQ(frozen[2].target, trigger);
    EXPECT_STREQ(parity_kind_str(frozen[2].kind), "trigger");
    EXPECT_STREQ(parity_kind_str(frozen[1].kind), "dispatch");

    // Once frozen, a dispatch, a write, a read and arming again must change nothing: no guest
    // read, total still 3, no read record, and the copied records byte for byte as before.
    s_reads = 0;
    dispatch(0x80030000);
    parity_trace_note_write(kWatch0 & 0x1FFFFF, 4, 0x80044444);
    parity_trace_note_read(kWatch0, 1, 0x80044444);
    parity_trace_arm(1);
    EXPECT_FALSE(store_hook()) << "arming again unfroze the trace";
    dispatch(0x80030000);
    EXPECT_EQ(s_reads, 0) << "a frozen trace read guest memory";
    EXPECT_EQ(parity_trace_total(), 3u);
    EXPECT_EQ(parity_trace_reads_total(), 0u);
    std::vector<ParityTraceRecord> after = records();
    ASSERT_EQ(after.size(), frozen.size());
    EXPECT_EQ(memcmp(after.data(), frozen.data(), after.size() * sizeof(ParityTraceRecord)), 0);

    // Only reset unfreezes; it keeps the trace armed, restarts seq at 0 and empties the write
    // latches.
    parity_trace_reset();
    EXPECT_EQ(parity_trace_is_frozen(), 0);
    EXPECT_TRUE(store_hook()) << "the reset left the trace armed";
    EXPECT_EQ(parity_trace_total(), 0u);
    dispatch(0x80030000);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].seq, 0u);
    EXPECT_EQ(records()[0].wwpc[0], 0u) << "reset must clear the write latches";
}

// The count given is 2 while the array holds three words, so the third word must be neither read
// nor latched.
TEST_F(ParityTrace, WriteLatchesFollowEveryViewOfAWatchedWord) {
    const uint32_t watch[] = {kWatch0, kWatch1, kWatch2};
    parity_trace_config(0, 0, 0x88, 0, watch, 2); // slot 2 lies beyond the count
    parity_trace_arm(1);
    s_guest[kWatch2] = 0x22222222;
    dispatch(0x80010000); // makes thread A the current thread the latches name

    struct Case {
        const char* what;
        uint32_t address; // as the bus passes it (RAM offset), or an unfolded view
        uint32_t size;
        bool slot0, slot1;
    };
    // Writes fold to RAM offsets: kWatch0 is offset 0x1FEB78, word 0 spans 0x1FEB78 to 0x1FEB7B
    // and word 1 0x1FEB7C to 0x1FEB7F. The mirror 0x005FEB7B masks to 0x1FEB7B, and a 4-byte write
    // at 0x1FEB7A covers 0x7A to 0x7D, touching both.
    const Case cases[] = {
        {"byte into the middle of word 0", 0x1FEB79, 1, true, false},
        {"byte through the uncached view", 0xA01FEB7A, 1, true, false},
        {"byte through a RAM mirror", 0x005FEB7B, 1, true, false},
        {"word across both watched words", 0x1FEB7A, 4, true, true},
        {"halfword into word 1", 0x1FEB7E, 2, false, true},
        {"byte just past word 1", 0x1FEB80, 1, false, false},
        {"size 0 counts as one byte", 0x1FEB7F, 0, false, true},
        {"byte into slot 2's word", 0x06D9AC, 1, false, false},
    };
    // Each case writes with a fresh pc, used also as the cycle and, cut to its low byte, as the
    // frame, so a latch left by an earlier case cannot match.
    uint32_t pc = 0x80050000;
    for (const Case& c : cases) {
        pc += 4;
        fakes::cycle = pc;
        fakes::frame = pc & 0xFF;
        parity_trace_note_write(c.address, c.size, pc);
        dispatch(0x80010000);
        // The newest record shows the latches as they stood at this dispatch.
        const ParityTraceRecord r = records().back();
        EXPECT_EQ(r.wwpc[0] == pc, c.slot0) << c.what;
        EXPECT_EQ(r.wwpc[1] == pc, c.slot1) << c.what;
        if (c.slot0) {
            EXPECT_EQ(r.wwcy[0], uint64_t(pc)) << c.what;
            EXPECT_EQ(r.wwf[0], pc & 0xFF) << c.what;
            EXPECT_EQ(r.wwt[0], kTcbA) << c.what;
        }
        // The guest holds 0x22222222 at kWatch2, so a zero here shows the count bounded the reads.
        EXPECT_EQ(r.w[2], 0u) << "slot beyond the count shows a value";
        EXPECT_EQ(r.wwpc[2], 0u) << "slot beyond the count latched";
    }
    fakes::cycle = 0;
    fakes::frame = 0;
}

// Thread A is watched, with its epc at TCB offset 0x88 and its state at offset 4. Dispatches while
// thread B runs are dropped, yet a write made then latches thread B as the writer.
TEST_F(ParityTrace, WatchedThreadFiltersRecordsButNotTheCurrentThread) {
    const uint32_t watch[] = {kWatch0};
    parity_trace_config(kTcbA, 0, 0x88, 4, watch, 1);
    parity_trace_arm(1);
    s_guest[kTcbA + 0x88] = 0x80077770;
    s_guest[kTcbA + 4] = 0x4000;

    run_thread(kTcbB);
    dispatch(0x80010000);
    EXPECT_EQ(parity_trace_total(), 0u) << "recorded a dispatch of another thread";
    parity_trace_note_write(kWatch0 & 0x1FFFFF, 4, 0x80060000); // latched while thread B runs

    run_thread(kTcbA);
    // A yield while A runs is recorded: pc and target come from the call, epc and state from
    // thread A's block, and the latch still names thread B.
    parity_trace_record(PARITY_KIND_YIELD, 0x80012340, 0x80010010, 0x801FFF00, kTcbB, fake_read_word, nullptr);
    std::vector<ParityTraceRecord> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(parity_kind_str(r[0].kind), "yield");
    EXPECT_EQ(r[0].cur_tcb, kTcbA);
    EXPECT_EQ(r[0].pc, 0x80012340u);
    EXPECT_EQ(r[0].target, kTcbB);
    EXPECT_EQ(r[0].epc, 0x80077770u);
    EXPECT_EQ(r[0].state, 0x4000u);
    EXPECT_EQ(r[0].wwpc[0], 0x80060000u);
    EXPECT_EQ(r[0].wwt[0], kTcbB) << "the latch must name the thread current at the write";

    // A record call without a read callback stores nothing, and kind 7 has no name.
    parity_trace_record(0, 1, 2, 3, 4, nullptr, nullptr);
    EXPECT_EQ(parity_trace_total(), 1u) << "recorded without a read callback";
    EXPECT_STREQ(parity_kind_str(7), "?");
}

// A read of a watched word records the pc, the address as epc and the value both as target and in
// that word's slot; a read of an unwatched address records nothing. The record also carries the
// write latch set before it.
TEST_F(ParityTrace, ReadLatchRecordsTheFirstWatchedWordRead) {
    const uint32_t watch[] = {kWatch0, kWatch1};
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    parity_trace_arm(1);
    parity_trace_note_write(kWatch1 & 0x1FFFFF, 4, 0x80061000);
    parity_trace_note_read(kWatch1, 0xCAFEF00D, 0x80062000);
    parity_trace_note_read(0x80100000, 1, 0x80062000); // not watched
    ASSERT_EQ(parity_trace_reads_total(), 1u);
    ParityTraceRecord r[2];
    ASSERT_EQ(parity_trace_reads_get(r, 2), 1u);
    EXPECT_EQ(r[0].pc, 0x80062000u);
    EXPECT_EQ(r[0].epc, kWatch1);
    EXPECT_EQ(r[0].target, 0xCAFEF00Du);
    EXPECT_EQ(r[0].w[1], 0xCAFEF00Du);
    EXPECT_EQ(r[0].w[0], 0u);
    EXPECT_EQ(r[0].wwpc[1], 0x80061000u);
}
