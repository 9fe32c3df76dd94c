// The interpreter's decoded path against the reference path it replaces
// (every instruction through exec_one_fetched): the same guest programs run
// through both, and at every vblank the registers, the load-delay
// scoreboard, the cycle count, the interrupt checks' counts and digests of
// RAM and of the executed-code bitmaps must agree. Each run has a process of its own, forked from
// the same state: the machine's clock and devices run on from one run to
// the next, so two runs in one process would not start alike.
#include "core/bus.h"
#include "core/checksum.h"
#include "core/clock.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/interpreter.h"
#include "debug/card_trace.h"
#include "tests/core/support/child.h"
#include "tools/guest_run/guest_runner.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct VblankState {
    uint32_t registers[32 + 3 + 32 + 1]; // gpr, pc, hi, lo, cop0, the load's stall cycles
    uint8_t scoreboard[33 + 3];          // countdowns, countdown, retired and pending register
    uint64_t cycles;                     // since the run began
    uint32_t ram_crc;
    uint32_t executed_crc;        // the executed-code bitmaps, page bits and word masks
    uint64_t interrupt_checks[4]; // checks entered, quiet ones, the poll count, the last at instruction
    // With the memory-card write trace armed at every vblank: the stores it
    // took so far and the newest one.
    uint64_t card_writes;
    uint64_t card_cycle;
    uint32_t card_address, card_pc, card_value;
};

struct TraceEnd {
    uint64_t instructions;
    uint64_t cycles;
    bool unsupported;
    uint32_t results[6]; // the result page's first words
};

struct Trace : TraceEnd {
    std::vector<VblankState> vblanks;
};

// The byte the armed memory-card write trace waits for: the low byte of
// zero stores and of about one in 256 others.
constexpr uint8_t kCardTraceByte = 0x00;

// Runs `name` in a child process and reads back what it recorded; with
// `card_trace`, the memory-card write trace is armed at the start and again
// at every vblank, so that stores run both with a store hook on and off.
Trace run_traced(const char* name, uint32_t vblanks, bool decoded, bool card_trace = false) {
    const child::Result run = child::run([&] {
        guest_run::Options options;
        options.exe_path = std::string(TARNIS_GUEST_DIR) + "/" + name + ".exe";
        options.bios_path = TARNIS_GUEST_RUN_BIOS;
        options.vblanks = vblanks;
        std::vector<VblankState> states;
        const uint64_t start = psx_get_cycle_count();
        if (card_trace)
            card_data_writes_arm(kCardTraceByte, 0, 0, 0);
        options.on_vblank = [&states, start, card_trace](uint64_t) {
            const CPUState& cpu = guest_run::running_cpu();
            VblankState state{};
            memcpy(state.registers, cpu.gpr, sizeof cpu.gpr);
            state.registers[32] = cpu.pc;
            state.registers[33] = cpu.hi;
            state.registers[34] = cpu.lo;
            memcpy(state.registers + 35, cpu.cop0, sizeof cpu.cop0);
            state.registers[67] = cpu.load_stall_cycles;
            memcpy(state.scoreboard, cpu.load_countdown, 33);
            state.scoreboard[33] = cpu.load_countdown_reg;
            state.scoreboard[34] = cpu.load_retired_reg;
            state.scoreboard[35] = cpu.load_pending_reg;
            state.cycles = psx_get_cycle_count() - start;
            state.ram_crc = crc32_compute(g_psx_ram, 0x200000);
            uint32_t executed = crc32_update(0xFFFFFFFFu, g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
            executed = crc32_update(executed, g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap);
            state.executed_crc = crc32_update(executed, g_dirty_ram_pc_word_mask, sizeof g_dirty_ram_pc_word_mask);
            state.interrupt_checks[0] = g_irq_check.path_entry;
            state.interrupt_checks[1] = g_irq_check.path_fast_none;
            state.interrupt_checks[2] = g_irq_check.fast_maintenance;
            state.interrupt_checks[3] = g_dirty_ram_last_pump_insns;
            if (card_trace) {
                const CardDataWriteEntry* writes;
                uint32_t head;
                card_data_writes_get(&writes, &state.card_writes, &head);
                if (state.card_writes) {
                    const CardDataWriteEntry& newest =
                        writes[(head + CARD_DATA_WRITES_CAPACITY - 1) % CARD_DATA_WRITES_CAPACITY];
                    state.card_cycle = newest.cyc - start;
                    state.card_address = newest.addr;
                    state.card_pc = newest.store_pc;
                    state.card_value = newest.value;
                }
                card_data_writes_arm(kCardTraceByte, 0, 0, 0);
            }
            states.push_back(state);
        };
        interp_decoded_set_enabled(decoded);
        guest_run::Result result;
        std::string error;
        if (!guest_run::run(options, &result, &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            exit(2);
        }
        TraceEnd trace{};
        trace.instructions = g_dirty_ram_insns_run;
        trace.cycles = result.cycles;
        trace.unsupported = result.unsupported;
        for (uint32_t i = 0; i < 6; i++)
            trace.results[i] = guest_run::read_word(0x80100000u + 4 * i);
        FILE* f = fopen("trace.bin", "wb");
        if (!f || fwrite(&trace, sizeof trace, 1, f) != 1 ||
            fwrite(states.data(), sizeof(VblankState), states.size(), f) != states.size() || fclose(f) != 0)
            exit(3);
    });
    Trace trace{};
    EXPECT_TRUE(run.exited && run.status == 0) << name << ": " << run.stderr_text;
    const std::string bytes = child::read_file(run.directory + "/trace.bin");
    if (bytes.size() < sizeof(TraceEnd))
        return trace;
    memcpy(static_cast<TraceEnd*>(&trace), bytes.data(), sizeof(TraceEnd));
    trace.vblanks.resize((bytes.size() - sizeof(TraceEnd)) / sizeof(VblankState));
    memcpy(trace.vblanks.data(), bytes.data() + sizeof(TraceEnd), trace.vblanks.size() * sizeof(VblankState));
    return trace;
}

} // namespace

TEST(DecodedPath, MatchesTheReferencePathAtEveryVblank) {
    struct Case {
        const char* program;
        uint32_t vblanks;
    };
    const Case cases[] = {
        {"quicksort", 6},     // recursion: JAL, JR, loads and stores
        {"crc32", 6},         // a table-driven loop, then the halt loop
        {"irq_count", 12},    // vblank and root-counter interrupts into a handler
        {"interp_edges", 30}, // exception storm, self-modifying code, delay-slot edges
        {"memcpy_unaligned", 4},
        {"switch_table", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Trace reference = run_traced(c.program, c.vblanks, false);
        const Trace decoded = run_traced(c.program, c.vblanks, true);
        EXPECT_FALSE(reference.unsupported);
        EXPECT_FALSE(decoded.unsupported);
        ASSERT_EQ(reference.vblanks.size(), c.vblanks);
        ASSERT_EQ(decoded.vblanks.size(), reference.vblanks.size());
        for (size_t i = 0; i < reference.vblanks.size(); i++) {
            const VblankState &d = decoded.vblanks[i], &ref = reference.vblanks[i];
            EXPECT_EQ(d.cycles, ref.cycles) << "vblank " << i + 1;
            EXPECT_EQ(d.ram_crc, ref.ram_crc) << "RAM at vblank " << i + 1;
            EXPECT_EQ(d.executed_crc, ref.executed_crc) << "executed-code bitmaps at vblank " << i + 1;
            for (size_t k = 0; k < 4; k++)
                EXPECT_EQ(d.interrupt_checks[k], ref.interrupt_checks[k]) << "check count " << k << " at vblank " << i + 1;
            for (size_t k = 0; k < sizeof d.registers / sizeof d.registers[0]; k++)
                EXPECT_EQ(d.registers[k], ref.registers[k]) << "register word " << k << " at vblank " << i + 1;
            for (size_t k = 0; k < sizeof d.scoreboard; k++)
                EXPECT_EQ(d.scoreboard[k], ref.scoreboard[k]) << "scoreboard byte " << k << " at vblank " << i + 1;
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_EQ(decoded.instructions, reference.instructions) << "interpreted instructions";
        EXPECT_EQ(decoded.cycles, reference.cycles);
    }
}

// A store hook sees the same stores on both paths: the memory-card write
// trace, armed at every vblank, takes the same store at the same cycle, and
// the machine runs on alike.
TEST(DecodedPath, StoreHooksSeeTheSameStores) {
    for (const char* program : {"quicksort", "memcpy_unaligned"}) {
        SCOPED_TRACE(program);
        const Trace reference = run_traced(program, 4, false, true);
        const Trace decoded = run_traced(program, 4, true, true);
        ASSERT_EQ(reference.vblanks.size(), 4u);
        ASSERT_EQ(decoded.vblanks.size(), reference.vblanks.size());
        EXPECT_GT(reference.vblanks.back().card_writes, 0u) << "the trace never took a store";
        for (size_t i = 0; i < reference.vblanks.size(); i++) {
            const VblankState &d = decoded.vblanks[i], &ref = reference.vblanks[i];
            EXPECT_EQ(d.card_writes, ref.card_writes) << "vblank " << i + 1;
            EXPECT_EQ(d.card_cycle, ref.card_cycle) << "vblank " << i + 1;
            EXPECT_EQ(d.card_address, ref.card_address) << "vblank " << i + 1;
            EXPECT_EQ(d.card_pc, ref.card_pc) << "vblank " << i + 1;
            EXPECT_EQ(d.card_value, ref.card_value) << "vblank " << i + 1;
            EXPECT_EQ(d.cycles, ref.cycles) << "vblank " << i + 1;
            EXPECT_EQ(d.ram_crc, ref.ram_crc) << "RAM at vblank " << i + 1;
            EXPECT_EQ(d.executed_crc, ref.executed_crc) << "executed-code bitmaps at vblank " << i + 1;
        }
        EXPECT_EQ(decoded.instructions, reference.instructions) << "interpreted instructions";
    }
}

// The edge program's own results, so that the comparison above is known to
// cover what it claims: every address error was taken and stepped over, the
// rewritten instruction ran in its new form, interrupts arrived meanwhile.
TEST(DecodedPath, EdgeProgramExercisesItsCases) {
    const Trace trace = run_traced("interp_edges", 30, true);
    ASSERT_FALSE(trace.unsupported);
    ASSERT_EQ(trace.results[0], 0xC0DEF00Du) << "the program ran to its end";
    EXPECT_EQ(trace.results[2], 600u * 4) << "each pass ran the site as +1, then as the rewritten +3";
    EXPECT_EQ(trace.results[3], 600u * 3) << "three address errors per pass";
    EXPECT_EQ(trace.results[5], 600u) << "one of them in a delay slot";
    EXPECT_GT(trace.results[4], 100u) << "root-counter interrupts during the loop";
}
