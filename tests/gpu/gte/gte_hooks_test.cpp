// What gte_execute and the register writes tell their neighbours: the stall
// model gets every command's latency after the registers are written back,
// the widescreen layer hears of projections, and precise geometry hears of
// pushed and written screen coordinates; the replay sandbox silences all but
// the latency. Recording fakes replace the neighbours in this binary.
#include "core/stall.h"
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Each fake below appends to these lists, and every test resets them with `calls = {}` first.
// `mac0_at_set` copies data register 24 at the moment the stall hook runs, so a later comparison
// with the final register shows whether the write-back came first.
struct Calls {
    std::vector<std::pair<const CPUState*, uint32_t>> gte_set;
    uint32_t mac0_at_set = 0;
    std::vector<int> projections;
    std::vector<uint32_t> pushed_sxy;
    std::vector<std::pair<uint32_t, uint32_t>> reg_written;
};
// A single global, because the extern "C" fakes receive no context pointer to record into.
Calls calls;

// The function numbers the tests drive; tests OR in 0x80000 (bit 19) before calling gte_execute.
const uint32_t ALL_COMMANDS[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                 0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};

} // namespace

extern "C" {
// Fake latency of 1000 plus the six-bit function field. For command 0x80030 it gives 1000 + 0x30 =
// 1048, so the recorded value shows both which command reported and that only the function bits
// were used.
uint32_t psx_gte_cmd_latency(uint32_t command) {
    return 1000 + (command & 0x3F);
}
// Keeps the CPU pointer and latency, and snapshots MAC0 (data 24) as it stands when the stall
// model is called.
uint64_t psx_gte_set(CPUState* cpu, uint32_t latency) {
    calls.gte_set.push_back({cpu, latency});
    calls.mac0_at_set = cpu->gte_data[24];
    return 0;
}
void psx_ws_note_gte_project(int count) {
    calls.projections.push_back(count);
}
void pgxp_gte_push_sxy(int32_t, int32_t, uint16_t, uint32_t sxy) {
    calls.pushed_sxy.push_back(sxy);
}
void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
    calls.reg_written.push_back({reg, value});
}
}

// Each command must report exactly once, with the same CPU pointer and latency 1000 + function. If
// a command wrote MAC0 after the hook ran, `mac0_at_set` would differ from the final register.
TEST(GteHooks, EveryCommandReportsItsLatencyAfterWriteBack) {
    for (uint32_t fn : ALL_COMMANDS) {
        calls = {};
        CPUState cpu{};
        // IR1 (data 9) starts nonzero, so commands do not all start from an all-zero record.
        cpu.gte_data[9] = 0x100;
        gte_execute(&cpu, 0x80000 | fn);
        ASSERT_EQ(calls.gte_set.size(), 1u) << std::hex << "command 0x" << fn;
        EXPECT_EQ(calls.gte_set[0].first, &cpu);
        EXPECT_EQ(calls.gte_set[0].second, 1000 + fn) << std::hex << "command 0x" << fn;
        EXPECT_EQ(calls.mac0_at_set, cpu.gte_data[24]) << "registers are written before the stall model runs";
    }
}

// RTPS (0x80001) notes one projection and one SXY push, and RTPT (0x80030) notes three of each.
// 0x80006 and 0x80012 note neither. With the sandbox flag set, no projections or pushes arrive,
// but the latency still does.
TEST(GteHooks, ProjectionsAreNotedUnlessReplaying) {
    struct {
        uint32_t command;
        std::vector<int> noted;
        size_t pushes;
    } cases[] = {{0x80001, {1}, 1}, {0x80030, {3}, 3}, {0x80006, {}, 0}, {0x80012, {}, 0}};
    for (int sandbox = 0; sandbox < 2; sandbox++) {
        for (auto& c : cases) {
            calls = {};
            // The sandbox flag is a global, so it is cleared right after the command and before
            // any expectation can fail and leave later cases sandboxed.
            Tarnis::GTE::s_gte_replay_sandbox = uint8_t(sandbox);
            CPUState cpu{};
            gte_execute(&cpu, c.command);
            Tarnis::GTE::s_gte_replay_sandbox = 0;
            EXPECT_EQ(calls.projections, sandbox ? std::vector<int>{} : c.noted) << std::hex << c.command;
            EXPECT_EQ(calls.pushed_sxy.size(), sandbox ? 0 : c.pushes) << std::hex << c.command;
            if (!sandbox && c.pushes) {
                EXPECT_EQ(calls.pushed_sxy.back(), cpu.gte_data[14]) << "the packed SXY2 goes along";
            }
            EXPECT_EQ(calls.gte_set.size(), 1u) << "the latency is reported in the sandbox too";
        }
    }
}

// Writing 7 to SXY0 or SXY1 reports that register alone. A write to either SXY2 or SXYP reports
// both 14 and 15, since the two stay equal. SZ0 (16) and IR3 (11) report nothing.
TEST(GteHooks, ScreenRegisterWritesReachPreciseGeometry) {
    using Written = std::vector<std::pair<uint32_t, uint32_t>>;
    struct {
        uint32_t index;
        Written expected;
    } cases[] = {
        {12, {{12, 7}}}, {13, {{13, 7}}}, {14, {{14, 7}, {15, 7}}}, {15, {{14, 7}, {15, 7}}}, {16, {}}, {11, {}},
    };
    for (auto& c : cases) {
        calls = {};
        CPUState cpu{};
        gte_write_data(&cpu, c.index, 7);
        EXPECT_EQ(calls.reg_written, c.expected) << "data register " << c.index;

        calls = {};
        // The second write goes to the same record inside the sandbox and must report nothing.
        Tarnis::GTE::s_gte_replay_sandbox = 1;
        gte_write_data(&cpu, c.index, 7);
        Tarnis::GTE::s_gte_replay_sandbox = 0;
        EXPECT_TRUE(calls.reg_written.empty()) << "sandboxed write to " << c.index;
    }
}
