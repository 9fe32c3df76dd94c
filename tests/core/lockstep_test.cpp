// The lockstep verifier against C++ stand-ins for native code: each stand-in
// calls the hooks translated code would call, stores through the real bus and
// updates the CPU record, while the same guest code sits in RAM for the
// interpreter's replay. The JSON the debug server reads is parsed as JSON.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "host/present.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/child.h"
#include "tests/core/support/mips_code.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace mips_code;

// phys() turns this into 0x00010000, the lowest physical address at which a leader still starts a
// recording, as the window test below shows.
constexpr uint32_t kBlock = 0x80010000u;    // a block of guest code in recorded RAM
constexpr uint32_t kFunction = 0x80011000u; // a guest function
constexpr uint32_t kReturn = 0x80012000u;   // where the function returns to
constexpr uint32_t kData = 0x80002000u;     // a0 points here
// These are the standard MIPS register numbers, used both by the instruction encoders and as
// indices into cpu.gpr.
constexpr uint32_t T0 = 8, A0 = 4, V0 = 2, RA = 31;

// Primary opcode 0 with function field 0x0C is the MIPS syscall. The replay either carries it out
// on registers alone or gives up on it.
uint32_t SYSCALL() {
    return 0x0C;
}
// Opcode 0x10 in the top six bits selects coprocessor 0, and 4 in the rs field selects a move to
// it, copying gpr rt into cop0 register rd. For example, MTC0(8, 12) is 0x40000000 | 0x00800000 |
// 0x00080000 | 0x6000 = 0x40886000.
uint32_t MTC0(uint32_t rt, uint32_t rd) {
    return 0x10u << 26 | 4u << 21 | rt << 16 | rd << 11;
}

// Clearing the top three bits maps a KSEG0 or KSEG1 address onto its physical one, the form the
// leader hooks take: 0x80010000 becomes 0x00010000.
uint32_t phys(uint32_t address) {
    return address & 0x1FFFFFFFu;
}

// Each test starts from a reset machine and verifier, with frame 12 inside the 10..20 windows most
// tests open. It also gets its own temporary directory for the JSON files the queries read.
class Lockstep : public machine_test::Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        // Registers are cleared before a0 and ra are set, so the guest code stores relative to
        // kData and its jr ra lands on kReturn.
        reset_cpu(&cpu);
        // Verifier state is global, so it is cleared here and again in TearDown to keep one test's
        // recording or divergence out of the next.
        ls_reset_for_test();
        s_frame_count = 12;
        cpu.gpr[A0] = kData;
        cpu.gpr[RA] = kReturn;
        // mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a
        // writable, NUL-terminated buffer.
        const std::string base = std::filesystem::temp_directory_path().string() + "/lockstep_test_XXXXXX";
        std::vector<char> path(base.begin(), base.end());
        path.push_back('\0');
        ASSERT_NE(mkdtemp(path.data()), nullptr);
        dir = path.data();
    }

    void TearDown() override {
        ls_reset_for_test();
        std::filesystem::remove_all(dir);
        Machine::TearDown();
    }

    // Guest words are written through the bus, so the interpreter's replay fetches them from RAM
    // like any other guest code.
    void place(uint32_t pc, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++)
            psx_write_word(pc + 4 * uint32_t(i), words[i]);
    }

    // Evaluates `expression` over the JSON text with Python's json module.
    std::string query(const std::string& text, const std::string& expression) {
        // Each query overwrites the same file. The answer is the expression's value as JSON text,
        // so tests compare it as a string such as [0, "none", true].
        const std::string path = dir + "/doc.json";
        std::ofstream(path) << text;
        return child::json(path, expression);
    }

    std::string block_json() {
        char buf[8192];
        // The writers return the number of characters written without the terminator, which the
        // check against strlen confirms.
        const int n = ls_get_diverge_json(buf, sizeof buf);
        EXPECT_EQ(size_t(n), strlen(buf));
        return buf;
    }
    std::string func_json() {
        char buf[8192];
        const int n = ls_get_func_json(buf, sizeof buf);
        EXPECT_EQ(size_t(n), strlen(buf));
        return buf;
    }

    std::string dir;
};

// ---- Block level ----

// RAM block: t0 = 5, store it at a0 + 0x100; the next leader follows.
constexpr uint32_t kNextLeader = kBlock + 8;
const std::vector<uint32_t> kStoreFive = {ADDIU(T0, 0, 5), SW(T0, A0, 0x100)};

// The native version of that block, storing `value` instead.
void native_store_block(CPUState* c, uint32_t value) {
    // The leader hook at the block's start begins recording bus accesses, and the body stands in
    // for translated code. The hook at the next leader then closes the block, replays kStoreFive
    // from RAM over the recorded trace and starts recording the next block.
    ls_at_leader(phys(kBlock), c);
    c->gpr[T0] = value;
    psx_write_word(c->gpr[A0] + 0x100, value);
    c->pc = kNextLeader;
    ls_at_leader(phys(kNextLeader), c);
}

TEST_F(Lockstep, BlockStoringAnotherValueIsReportedAsWriteValue) {
    place(kBlock, kStoreFive);
    ls_set_window(10, 20);
    // The cycle count and the last store pc are captured so the test can show that the replay left
    // both untouched.
    const uint64_t cycles = psx_get_cycle_count();
    const uint32_t last_store_pc = g_debug_last_store_pc = 0x80045678u;
    native_store_block(&cpu, 6);

    EXPECT_EQ(psx_read_word(kData + 0x100), 6u) << "the replay must not write guest memory";
    EXPECT_EQ(psx_get_cycle_count(), cycles) << "the replay must charge no cycles";
    EXPECT_EQ(g_debug_last_store_pc, last_store_pc);
    // After a divergence the next leader starts no recording, so the mode and the replay flag are
    // both 0.
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);

    const std::string doc = block_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['kind'], doc['interp_expected'], doc['compiled_actual'], doc['frame'], "
                         "doc['block'], doc['pc'], doc['addr'], doc['window'], doc['div_idx'], doc['trace']]"),
              "[1, \"write-val\", \"0x00000005\", \"0x00000006\", 12, \"0x00010000\", \"0x80010004\", "
              "\"0x80002100\", [10, 20], 1, [\"W4:80002100=00000006\"]]")
        << doc;
}

TEST_F(Lockstep, MatchingBlockIsCountedAsChecked) {
    place(kBlock, kStoreFive);
    ls_set_window(10, 20);
    native_store_block(&cpu, 5);
    const std::string doc = block_json();
    // The matching store gives no divergence, and the block adds to blocks_checked.
    EXPECT_EQ(query(doc, "[doc['found'], doc['kind'], doc['blocks_checked'] > 0]"), "[0, \"none\", true]") << doc;
    EXPECT_EQ(g_ls_mode, 1) << "the new leader's block is being recorded";
}

TEST_F(Lockstep, RecordOnlyCountsBlocksWithoutReplaying) {
    place(kBlock, kStoreFive);
    ls_set_window(10, 20);
    // In record-only mode the block is counted but never replayed, so the differing store goes
    // unnoticed.
    ls_set_record_only(1);
    native_store_block(&cpu, 6);
    const std::string doc = block_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['blocks_checked']]"), "[0, 1]") << doc;
}

TEST_F(Lockstep, OnlyBlocksInGameRamWithinTheWindowAreRecorded) {
    struct Case {
        uint32_t block_phys;
        uint64_t frame;
        int32_t mode_after;
    };
    // Leaders are recorded only from 0x10000 to 0x1FFFFF, so 0x0FFFC and 0x200000 fall outside.
    // The window 10..20 includes both ends, so frames 10 and 20 record while 9 and 21 do not.
    const Case cases[] = {
        {0x0FFFC, 12, 0}, {0x10000, 12, 1}, {0x1FFFFC, 12, 1}, {0x200000, 12, 0},
        {0x10000, 9, 0},  {0x10000, 10, 1}, {0x10000, 20, 1},  {0x10000, 21, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a cleared verifier, so one case's recording cannot decide the
        // next.
        ls_reset_for_test();
        ls_set_window(10, 20);
        s_frame_count = c.frame;
        ls_at_leader(c.block_phys, &cpu);
        EXPECT_EQ(g_ls_mode, c.mode_after) << std::hex << c.block_phys << " frame " << std::dec << c.frame;
    }

    // A window that is off, a null context or the observe switch record nothing.
    ls_reset_for_test();
    // After the reset no window is set.
    ls_at_leader(0x10000, &cpu);
    EXPECT_EQ(g_ls_mode, 0) << "window off";
    ls_set_window(10, 20);
    ls_at_leader(0x10000, nullptr);
    EXPECT_EQ(g_ls_mode, 0) << "no context";
    g_ls_dirty_observe = 1;
    ls_at_leader(0x10000, &cpu);
    EXPECT_EQ(g_ls_mode, 0) << "observe switch";
    g_ls_dirty_observe = 0;

    // Leaving the window drops a running recording.
    s_frame_count = 12;
    // A recording started at frame 12 is dropped by the next leader at frame 30.
    ls_at_leader(0x10000, &cpu);
    ASSERT_EQ(g_ls_mode, 1);
    s_frame_count = 30;
    ls_at_leader(0x10008, &cpu);
    EXPECT_EQ(g_ls_mode, 0);
    // Shadow recording can begin only while the trace is free, so its success shows that no block
    // is held. The abort releases the trace again.
    EXPECT_EQ(ls_shadow_record_begin(), 1) << "no block is pending any more";
    ls_shadow_abort();
}

TEST_F(Lockstep, AfterADivergenceNothingIsRecorded) {
    place(kBlock, kStoreFive);
    ls_set_window(10, 20);
    // Both levels are opened so the test can show that a block divergence freezes only the block
    // report.
    ls_func_set_window(10, 20);
    native_store_block(&cpu, 6);
    ASSERT_EQ(query(block_json(), "doc['found']"), "1");

    // This snapshot of the frozen block report is compared again after another mismatching block.
    const std::string before = block_json();

    ls_at_leader(phys(kBlock), &cpu);
    EXPECT_EQ(g_ls_mode, 0) << "a block leader after the divergence";
    native_store_block(&cpu, 7);
    EXPECT_EQ(block_json(), before);

    // The function level keeps its own first divergence the same way.
    place(kFunction, {ADDIU(T0, 0, 5), SW(T0, A0, 0), JR_RA, NOP});
    ls_func_enter(kFunction, &cpu);
    ls_at_leader(phys(kFunction), &cpu);
    ASSERT_EQ(g_ls_mode, 1) << "functions are still checked after a block divergence";
    psx_write_word(kData, 6);
    cpu.pc = kReturn;
    ls_func_exit(kFunction, &cpu, 1);
    const std::string function_before = func_json();
    // Re-entering after that divergence starts no recording and leaves the function report as it
    // was.
    ls_func_enter(kFunction, &cpu);
    ls_at_leader(phys(kFunction), &cpu);
    EXPECT_EQ(g_ls_mode, 0) << "a function entry after the divergence";
    ls_func_exit(kFunction, &cpu, 1);
    EXPECT_EQ(func_json(), function_before);
    EXPECT_EQ(query(function_before, "[doc['found'], doc['kind']]"), "[1, \"write-val\"]");
}

TEST_F(Lockstep, BlockReplayAskingForMoreThanRecordedIsTraceExhausted) {
    // The RAM block stores twice; the native one stored once.
    place(kBlock, {ADDIU(T0, 0, 5), SW(T0, A0, 0x100), SW(T0, A0, 0x104)});
    ls_set_window(10, 20);
    // Only the first store happens between the two leaders, so the replay's second SW, at
    // 0x80010008, finds the trace already used up.
    ls_at_leader(phys(kBlock), &cpu);
    cpu.gpr[T0] = 5;
    psx_write_word(kData + 0x100, 5);
    // The next leader is kBlock + 12, just past the three instructions.
    ls_at_leader(phys(kBlock + 12), &cpu);

    const std::string doc = block_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['kind'], doc['pc'], doc['interp_expected'], doc['compiled_actual']]"),
              "[1, \"trace-exhausted\", \"0x80010008\", \"0x00000001\", \"0x00000001\"]")
        << doc;
    EXPECT_EQ(query(doc, "[doc['trace'], doc['div_idx'], doc['blocks_checked']]"),
              "[[\"W4:80002100=00000005\"], 1, 1]");
}

// Leaves the window for one leader, which drops a pending block.
void drop_pending_block(CPUState* cpu) {
    // Frame 30 is outside the 10..20 window, so this leader drops whatever block is pending. The
    // frame is then restored for later leaders.
    const uint64_t frame = s_frame_count;
    s_frame_count = 30;
    ls_at_leader(0x10000, cpu);
    s_frame_count = frame;
}

TEST_F(Lockstep, BlocksThatCannotBeCheckedAreCountedAsSkipped) {
    // A recording that overflowed is not replayed; a replay that meets a
    // system call or an instruction it cannot run gives up.
    place(kBlock, {NOP});
    place(kBlock + 0x100, {ADDIU(T0, 0, 5), SYSCALL()});
    place(kBlock + 0x200, {ADDIU(T0, 0, 5), 0xFC000000u});
    ls_set_window(10, 20);

    ls_at_leader(phys(kBlock), &cpu);
    // These are 65,537 reads, one more than the trace holds (the shadow test shows the count
    // capped at 65,536). The recording overflows, and the block is skipped without a replay.
    for (int i = 0; i <= 65536; i++)
        psx_read_word(kData);
    ls_at_leader(phys(kBlock + 4), &cpu);
    EXPECT_EQ(ls_get_blocks_skipped(), 1u);
    drop_pending_block(&cpu);

    // Each block is closed by a leader 8 bytes on, and its replay meets the syscall or the
    // unrunnable word as its second instruction.
    for (uint32_t block : {kBlock + 0x100, kBlock + 0x200}) {
        ls_at_leader(phys(block), &cpu);
        ls_at_leader(phys(block + 8), &cpu);
        drop_pending_block(&cpu);
    }
    // The overflow, the syscall and the unrunnable word make three skips, and none of them is
    // counted as checked.
    EXPECT_EQ(ls_get_blocks_skipped(), 3u);
    EXPECT_FALSE(g_unsupported_seen) << "the replay puts the unsupported report back";
    const std::string doc = block_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['blocks_checked']]"), "[0, 0]") << doc;
}

TEST_F(Lockstep, LeadersInsideAnExceptionHandlerLeaveThePendingBlockAlone) {
    // An interrupt taken in the middle of the block: the handler's leaders
    // neither replay the half-recorded block nor start a recording.
    place(kBlock, {ADDIU(T0, 0, 5), SW(T0, A0, 0x100), SW(T0, A0, 0x104)});
    ls_set_window(10, 20);
    ls_at_leader(phys(kBlock), &cpu);
    psx_write_word(kData + 0x100, 5);
    ASSERT_EQ(psx_get_in_exception(), 0);
    // Setting the flag directly puts the next leader inside a handler. At 0x10800 it is in game
    // RAM and inside the window, yet it starts nothing.
    g_irq_check.in_exception = 1;
    ls_at_leader(0x10800, &cpu);
    g_irq_check.in_exception = 0;
    // The rest of the block runs after the handler. The replay sees both stores and a matching t0,
    // so the block is checked with no divergence.
    cpu.gpr[T0] = 5;
    psx_write_word(kData + 0x104, 5);
    ls_at_leader(phys(kBlock + 12), &cpu);
    const std::string doc = block_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['blocks_checked']]"), "[0, 1]") << doc;
}

// ---- Function level ----

// Guest function: t0 = 5, store at a0, return.
const std::vector<uint32_t> kFunctionStoreFive = {ADDIU(T0, 0, 5), SW(T0, A0, 0), JR_RA, NOP};

// Runs a stand-in native function between the function hooks; `body` acts
// on the CPU record in the native function's place.
template <typename Body> void native_function(CPUState* c, Body body, int returned = 1) {
    // Entering begins the function segment, and the leader at its first instruction turns
    // recording on (g_ls_mode is 1 in the divergence test above).
    ls_func_enter(kFunction, c);
    ls_at_leader(phys(kFunction), c);
    body(c);
    // Taking pc from ra stands in for jr ra, so pc equals kReturn when the exit hook compares the
    // end state. returned tells the hook whether the function left by its return.
    c->pc = c->gpr[RA];
    ls_func_exit(kFunction, c, returned);
}

void store_five(CPUState* c) {
    c->gpr[T0] = 5;
    psx_write_word(c->gpr[A0], 5);
}

// After a matching segment, the exit leaves recording off.
TEST_F(Lockstep, MatchingFunctionIsChecked) {
    place(kFunction, kFunctionStoreFive);
    ls_func_set_window(10, 20);
    native_function(&cpu, store_five);
    const std::string doc = func_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['kind'], doc['segments_checked']]"), "[0, \"none\", 1]") << doc;
    EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(Lockstep, FunctionDivergences) {
    struct Case {
        const char* name;
        std::vector<uint32_t> code;
        void (*body)(CPUState*);
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"one more access in the replay",
         {ADDIU(T0, 0, 5), SW(T0, A0, 0), SW(T0, A0, 4), JR_RA, NOP},
         store_five,
         "[doc['kind'], doc['pc'], doc['interp_expected'], doc['compiled_actual'], doc['trace_ops'], "
         "doc['replay_ops']]",
         "[\"trace-exhausted\", \"0x80011008\", \"0x00000001\", \"0x00000001\", 1, 1]"},
        {"another r2 at the exit", kFunctionStoreFive,
         [](CPUState* c) {
             store_five(c);
             c->gpr[V0] = 0x1234;
         },
         "[doc['kind'], doc['reg'], doc['interp_expected'], doc['compiled_actual'], doc['pc']]",
         "[\"gpr\", 2, \"0x00000000\", \"0x00001234\", \"0x80012000\"]"},
        {"another hi at the exit", kFunctionStoreFive,
         [](CPUState* c) {
             store_five(c);
             // hi is compared at the exit as well.
             c->hi = 7;
         },
         "[doc['kind'], doc['interp_expected'], doc['compiled_actual']]", "[\"hi\", \"0x00000000\", \"0x00000007\"]"},
        {"another value stored", kFunctionStoreFive,
         [](CPUState* c) {
             c->gpr[T0] = 5;
             // This is the same address with value 6 against the replay's 5, so the report is
             // write-val at the SW, 0x80011004.
             psx_write_word(c->gpr[A0], 6);
         },
         "[doc['kind'], doc['pc'], doc['addr'], doc['interp_expected'], doc['compiled_actual']]",
         "[\"write-val\", \"0x80011004\", \"0x80002000\", \"0x00000005\", \"0x00000006\"]"},
        {"a store to another address", kFunctionStoreFive,
         [](CPUState* c) {
             c->gpr[T0] = 5;
             // The store goes to kData + 8 instead of kData, so the addresses differ and the
             // report is write-addr.
             psx_write_word(c->gpr[A0] + 8, 5);
         },
         "[doc['kind'], doc['interp_expected'], doc['compiled_actual']]",
         "[\"write-addr\", \"0x80002000\", \"0x80002008\"]"},
        {"a read where the replay stores", kFunctionStoreFive,
         [](CPUState* c) {
             c->gpr[T0] = 5;
             // A read where the replay expects a store is reported as write-addr; a store where it
             // expects a read (next case) is reported as read-addr.
             psx_read_word(c->gpr[A0]);
         },
         "doc['kind']", "\"write-addr\""},
        {"a store where the replay reads",
         {LW(T0, A0, 0), JR_RA, NOP},
         [](CPUState* c) { psx_write_word(c->gpr[A0], 0); },
         "[doc['kind'], doc['addr']]",
         "[\"read-addr\", \"0x80002000\"]"},
        {"an access the replay never makes", kFunctionStoreFive,
         [](CPUState* c) {
             store_five(c);
             // The extra read is still in the trace after the replay has returned, giving
             // trace-leftover with two recorded operations against one replayed.
             psx_read_word(c->gpr[A0] + 4);
         },
         "[doc['kind'], doc['interp_expected'], doc['compiled_actual'], doc['trace'], doc['pc']]",
         "[\"trace-leftover\", \"0x00000002\", \"0x00000001\", [\"W4:80002000=00000005\", \"R4:80002004=00000000\"], "
         "\"0x80012000\"]"},
        {"a jump out of RAM",
         {LUI(T0, 0xBFC0), JR(T0), NOP},
         [](CPUState*) {},
         "[doc['kind'], doc['pc'], doc['compiled_actual'], doc['steps']]",
         "[\"unsupported\", \"0xBFC00000\", \"0x00000000\", 2]"},
        {"a system call",
         {ADDIU(T0, 0, 5), SYSCALL(), JR_RA, NOP},
         [](CPUState* c) { c->gpr[T0] = 5; },
         "[doc['kind'], doc['pc'], doc['compiled_actual']]",
         "[\"unsupported\", \"0x80011004\", \"0x0000000C\"]"},
        {"a loop that never returns",
         {J(kFunction), NOP},
         [](CPUState*) {},
         "[doc['kind'], doc['interp_expected'], doc['compiled_actual'], doc['steps']]",
         "[\"path-cap\", \"0x80012000\", \"0x80011000\", 250000]"},
    };
    // Registers, verifier and guest code are all reset per case, since each body changes the CPU
    // record and each case places different code.
    for (const Case& c : cases) {
        ls_reset_for_test();
        ls_func_set_window(10, 20);
        place(kFunction, c.code);
        reset_cpu(&cpu);
        cpu.gpr[A0] = kData;
        cpu.gpr[RA] = kReturn;
        native_function(&cpu, c.body);
        const std::string doc = func_json();
        // Every case expects exactly one checked segment that diverged, entered at kFunction in
        // frame 12.
        EXPECT_EQ(query(doc, std::string("[doc['found'], doc['segments_checked'], doc['entry'], doc['frame'], ") +
                                 c.expression + "]"),
                  std::string("[1, 1, \"0x80011000\", 12, ") + c.expected + "]")
            << c.name << ": " << doc;
        // A divergence also leaves recording and replay off.
        EXPECT_EQ(g_ls_mode, 0) << c.name;
        EXPECT_EQ(g_ls_replay_active, 0) << c.name;
    }
}

// Each segment below is set aside for its own reason, and only the record-only one counts as
// checked. The nested entry with the mismatched exit gives skipped_conflict 2. 0x80008000
// (physical 0x8000) lies below game RAM, so it adds to no counter.
TEST_F(Lockstep, FunctionSegmentsThatAreSkipped) {
    place(kFunction, kFunctionStoreFive);
    ls_func_set_window(10, 20);

    // An exception handler entered while the function ran.
    native_function(&cpu, [](CPUState* c) {
        store_five(c);
        // An exception entry noted inside the segment makes it skipped_irq.
        ls_note_exception_entry();
    });
    // Record-only: counted as checked, never replayed (the store differs).
    ls_func_set_record_only(1);
    native_function(&cpu, [](CPUState* c) { psx_write_word(c->gpr[A0], 6); });
    ls_func_set_record_only(0);
    // Left by another way than its return.
    native_function(&cpu, store_five, 0);
    // More accesses than the trace holds.
    native_function(&cpu, [](CPUState* c) {
        // 65,537 reads overflow the 65,536-entry trace.
        for (int i = 0; i <= 65536; i++)
            psx_read_word(c->gpr[A0]);
    });
    // A nested entry, then an exit for another function.
    ls_func_enter(kFunction, &cpu);
    ls_func_enter(kFunction + 0x40, &cpu);
    ls_func_exit(kFunction + 0x40, &cpu, 1);
    // Outside the window.
    s_frame_count = 21;
    ls_func_enter(kFunction, &cpu);
    s_frame_count = 12;
    // Entries outside game RAM are ignored without a count.
    ls_func_enter(0x80008000u, &cpu);
    ls_func_exit(0x80008000u, &cpu, 1);

    const std::string doc = func_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['segments_checked'], doc['skipped_irq'], doc['skipped_overflow'], "
                         "doc['skipped_unhandled'], doc['skipped_conflict'], doc['skipped_disabled']]"),
              "[0, 1, 1, 1, 1, 2, 1]")
        << doc;
}

TEST_F(Lockstep, RegisterOnlySystemCallsAndStatusWritesAreReplayed) {
    // EnterCriticalSection, then SR rewritten with no software interrupt due.
    place(kFunction, {ADDIU(A0, 0, 1), SYSCALL(), MTC0(T0, PSX_COP0_SR), JR_RA, NOP});
    ls_func_set_window(10, 20);
    // SR starts at 1, and t0 holds 0x401, the value the MTC0 writes.
    cpu.cop0[PSX_COP0_SR] = 1;
    cpu.gpr[T0] = 0x401;
    native_function(&cpu, [](CPUState* c) {
        c->gpr[A0] = 1;
        c->gpr[V0] = 1;
        c->cop0[PSX_COP0_SR] = 0x401;
    });
    std::string doc = func_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['segments_checked']]"), "[0, 1]") << doc;

    // The same write with a software interrupt pending would enter a handler.
    reset_cpu(&cpu);
    cpu.gpr[RA] = kReturn;
    // CAUSE now has 0x100 pending and the written SR 0x101 lets it through. The replay therefore
    // stops as unsupported at the MTC0 (0x80011008) instead of entering a handler, and leaves
    // CAUSE and the exception flag as they were.
    cpu.gpr[T0] = 0x101;
    cpu.cop0[PSX_COP0_CAUSE] = 0x100;
    native_function(&cpu, [](CPUState* c) { c->gpr[A0] = 1; });
    doc = func_json();
    EXPECT_EQ(query(doc, "[doc['found'], doc['kind'], doc['pc']]"), "[1, \"unsupported\", \"0x80011008\"]") << doc;
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x100u);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

// ---- Shadow interface ----

TEST_F(Lockstep, ShadowRecordAndReplay) {
    // The first read records this value; RAM is changed to 0x99 before the replays.
    psx_write_word(kData, 0x11);

    // A matching replay: the reads answer from the trace, the store is only compared.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "already recording";
    const uint32_t seen = psx_read_word(kData);
    psx_write_word(kData + 4, seen + 1);
    ls_note_exception_entry();
    uint32_t count = 0, saw = 0;
    // Two operations are recorded, the read and the store, and saw reports the exception entry
    // noted during the recording.
    ASSERT_EQ(ls_shadow_record_end(&count, &saw), 1);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(saw, 1u);
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0) << "not recording";

    psx_write_word(kData, 0x99);
    psx_write_word(kData + 4, 0);
    // RAM now holds 0x99 and 0. A read of 0x11 and a kept 0 below therefore prove that the replay
    // answered from the trace and did not store.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    const uint32_t replayed = psx_read_word(kData);
    EXPECT_EQ(replayed, 0x11u) << "the read answers from the trace";
    psx_write_word(kData + 4, replayed + 1);
    uint32_t position = 0;
    // Position 2 means both recorded operations were consumed, so the replay matches.
    EXPECT_EQ(ls_shadow_replay_end(&position, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(psx_read_word(kData + 4), 0u) << "the replayed store is not performed";
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);

    // A replay storing another value fails and says where.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    psx_read_word(kData);
    psx_write_word(kData + 4, 7);
    uint32_t kind = 0, address = 0, expected = 0, actual = 0;
    // The mismatch gives kind 3. expected carries the replay's store, 7, and actual carries the
    // recorded one, 0x11 + 1 = 0x12.
    EXPECT_EQ(ls_shadow_replay_end(&position, &kind, nullptr, &address, &expected, &actual), 0);
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(address, kData + 4);
    EXPECT_EQ(expected, 7u);
    EXPECT_EQ(actual, 0x12u);

    // A replay that stops short fails too.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    psx_read_word(kData);
    // The replay stopped after one of two operations, so it reports position 1 and fails.
    EXPECT_EQ(ls_shadow_replay_end(&position, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(position, 1u);
}

TEST_F(Lockstep, ShadowRefusesWhatItCannotDo) {
    // An overflowed recording fails and cannot be replayed.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // After one read past the cap, the count stops at 65,536, the end reports failure and the
    // overflowed trace cannot be replayed.
    for (int i = 0; i <= 65536; i++)
        psx_read_word(kData);
    uint32_t count = 0;
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 0);
    EXPECT_EQ(count, 65536u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);

    // A pending block holds the trace.
    ls_set_window(10, 20);
    // A pending block owns the trace, so shadow recording is refused until a leader at frame 30
    // drops the block.
    ls_at_leader(0x10000, &cpu);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    s_frame_count = 30;
    ls_at_leader(0x10000, &cpu);

    // An active function holds it too.
    ls_func_set_window(10, 20);
    s_frame_count = 12;
    // An entered function also owns the trace; the exit with returned 0 releases it.
    ls_func_enter(kFunction, &cpu);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    ls_func_exit(kFunction, &cpu, 0);

    // A shadow recording keeps block leaders and function entries out.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_read_word(kData);
    // During a shadow recording, a leader and a function entry take nothing over, so the count
    // stays at the one read.
    ls_at_leader(0x10000, &cpu);
    ls_func_enter(kFunction, &cpu);
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 1);
    EXPECT_EQ(count, 1u) << "the leader must not have taken the trace over";

    // Abort puts everything back.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    // An abort in the middle of a replay clears the mode and the replay flag, and leaves no replay
    // to end.
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Lockstep, SuppressionNests) {
    // Each begin raises the depth, and an end at depth 0 leaves it at 0.
    ls_suppress_begin();
    ls_suppress_begin();
    EXPECT_EQ(g_ls_suppress_record, 2);
    ls_suppress_end();
    ls_suppress_end();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0) << "never below 0";
}

// ---- Bounded JSON ----

// Fills both levels' divergence records with traces longer than the JSON's
// 48-record copy.
void make_long_divergences(CPUState* cpu) {
    // ADDIU plus 60 stores makes 61 words, so the block's next leader is kBlock + 244.
    std::vector<uint32_t> code = {ADDIU(T0, 0, 5)};
    for (uint32_t i = 0; i < 60; i++)
        code.push_back(SW(T0, A0, 4 * i));
    for (size_t i = 0; i < code.size(); i++)
        psx_write_word(kBlock + 4 * uint32_t(i), code[i]);
    ls_set_window(10, 20);
    ls_at_leader(phys(kBlock), cpu);
    for (uint32_t i = 0; i < 60; i++)
        psx_write_word(kData + 4 * i, i == 59 ? 6 : 5);
    ls_at_leader(phys(kBlock + 4 * uint32_t(code.size())), cpu);

    code.push_back(JR_RA);
    code.push_back(NOP);
    for (size_t i = 0; i < code.size(); i++)
        psx_write_word(kFunction + 4 * uint32_t(i), code[i]);
    ls_func_set_window(10, 20);
    ls_func_enter(kFunction, cpu);
    ls_at_leader(phys(kFunction), cpu);
    for (uint32_t i = 0; i < 60; i++)
        psx_write_word(kData + 4 * i, i == 59 ? 6 : 5);
    // t0 and pc are set as the guest code would leave them, so the store is the only difference.
    cpu->gpr[T0] = 5;
    cpu->pc = kReturn;
    ls_func_exit(kFunction, cpu, 1);
}

TEST_F(Lockstep, JsonKeepsToItsBuffer) {
    make_long_divergences(&cpu);
    {
        const std::string doc = block_json();
        ASSERT_EQ(query(doc, "[doc['kind'], doc['div_idx'], len(doc['trace']), doc['trace'][0]]"),
                  "[\"write-val\", 60, 48, \"W4:80002000=00000005\"]")
            << doc;
        const std::string fdoc = func_json();
        ASSERT_EQ(query(fdoc, "[doc['kind'], doc['replay_ops'], len(doc['trace'])]"), "[\"write-val\", 60, 48]")
            << fdoc;
    }

    struct Writer {
        const char* name;
        int (*write)(char*, int);
    };
    const Writer writers[] = {{"block", ls_get_diverge_json}, {"function", ls_get_func_json}};
    for (const Writer& w : writers) {
        char full[8192];
        const int full_len = w.write(full, sizeof full);
        ASSERT_GT(full_len, 0);
        // The header is everything up to and including "trace":[ (9 characters), the part written
        // before any trace record.
        const std::string header = std::string(full, strstr(full, "\"trace\":[") + 9 - full);

        // Besides a few fixed sizes, every size from the header's length to two past the full
        // length is tried, so every cut point in the record list is covered.
        std::vector<int> sizes = {1, 16, 64, 200, 4096};
        for (int size = int(header.size()); size <= full_len + 2; size++)
            sizes.push_back(size);
        for (int size : sizes) {
            // 64 guard bytes of 0xA5 past the stated size catch any write beyond it.
            std::vector<char> buf(size_t(size) + 64, char(0xA5));
            const int n = w.write(buf.data(), size);
            const std::string where = std::string(w.name) + " at size " + std::to_string(size);
            ASSERT_GE(n, 0) << where;
            // At most size - 1 characters are written, leaving room for the terminator.
            ASSERT_LE(n, size - 1) << where;
            ASSERT_EQ(buf[size_t(n)], '\0') << where;
            ASSERT_EQ(strlen(buf.data()), size_t(n)) << where;
            for (size_t i = size_t(size); i < buf.size(); i++)
                ASSERT_EQ(buf[i], char(0xA5)) << where << ": guard byte " << i - size_t(size);
            const std::string text(buf.data(), size_t(n));
            // With at least three bytes beyond the header there is room for the header, a closing
            // ]} and the terminator, so the text must be the header plus whole records, closed.
            // With less room it is only a prefix of the header.
            if (size_t(size) >= header.size() + 3) {
                ASSERT_EQ(text.compare(0, header.size(), header), 0) << where;
                ASSERT_EQ(text.substr(text.size() - 2), "]}") << where << ": " << text;
            } else {
                ASSERT_EQ(text, header.substr(0, text.size())) << where;
            }
        }

        // A list cut short still parses.
        std::vector<char> buf(header.size() + 200);
        const int n = w.write(buf.data(), int(buf.size()));
        const std::string cut(buf.data(), size_t(n));
        EXPECT_EQ(query(cut, "0 < len(doc['trace']) < 48"), "true") << w.name << ": " << cut;
    }

    // Nothing is written through a null or empty buffer.
    EXPECT_EQ(ls_get_diverge_json(nullptr, 100), 0);
    char one = 'x';
    EXPECT_EQ(ls_get_func_json(&one, 0), 0);
    EXPECT_EQ(one, 'x');
}

} // namespace
