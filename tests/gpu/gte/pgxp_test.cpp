// Precise geometry through its hooks: shadows follow a projected vertex
// word from the GTE through registers, RAM and the scratchpad, and every
// doubtful case answers "no precise value".
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"

#include <gtest/gtest.h>

namespace {

// Packs the low 16 bits of x into the low half and of y into the high half, so xy(10, 20) is
// 0x0014000A.
uint32_t xy(int32_t x, int32_t y) {
    return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
}
// Encodes an R-type word with opcode 0; funct sits in bits 0-5 and the shift amount in bits 6-10.
uint32_t special(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shift = 0) {
    return rs << 21 | rt << 16 | rd << 11 | shift << 6 | funct;
}
uint32_t immediate(uint32_t op, uint32_t rs, uint32_t rt, uint32_t value) {
    return op << 26 | rs << 21 | rt << 16 | (value & 0xFFFF);
}
// Encodes a COP2 move with opcode 0x12; the move field in bits 21-25 selects MFC2 (0) or MTC2 (4).
uint32_t cop2(uint32_t move, uint32_t rt, uint32_t rd) {
    return 0x12u << 26 | move << 21 | rt << 16 | rd << 11;
}
constexpr uint32_t MFC2 = 0, MTC2 = 4;
constexpr uint32_t LW = 0x23, LH = 0x21, SW = 0x2B, SH = 0x29, LWC2 = 0x32, SWC2 = 0x3A;
constexpr uint32_t ADDU = 0x21, SUBU = 0x23, OR = 0x25, SLL = 0x00;
constexpr uint32_t ADDIU = 0x09, ORI = 0x0D, LUI = 0x0F;

// The vertex every row starts from: (10.5, 20.25) at depth 300.
constexpr int32_t kX = (10 << 16) | 0x8000, kY = (20 << 16) | 0x4000;
constexpr uint16_t kZ = 300;
// The integer parts of kX and kY as the 16-bit halves a CPU register would hold.
const uint32_t kWord = xy(10, 20);

// The return value of pgxp_load_precise_word together with the x, y and z it writes.
struct Shadow {
    int result;
    int32_t x, y;
    uint16_t z;
};

class PgxpTest : public ::testing::Test {
  protected:
    CPUState cpu{};
    // Each test starts with cpu mode off, tolerance 0.5 and tracking enabled, and fails early
    // unless tracking is actually active.
    void SetUp() override {
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_enabled(1);
        ASSERT_EQ(pgxp_test_active(), 1);
    }
    // Restores the same mode and tolerance and disables tracking, so no test's settings carry into
    // the next.
    void TearDown() override {
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_enabled(0);
    }
    // Register `reg` holds the projected vertex, moved out of SXY2.
    void vertex_in(uint32_t reg, int32_t x = kX, int32_t y = kY, uint32_t word = 0) {
        // A word of 0 selects kWord, so a caller cannot ask for an all-zero word.
        word = word ? word : kWord;
        // The vertex is first pushed into the GTE screen FIFO, then moved by MFC2 from data
        // register 14 into `reg`, giving that register the shadow.
        pgxp_gte_push_sxy(x, y, kZ, word);
        psx_pgxp_cop2(&cpu, cop2(MFC2, reg, 14), word, 0);
    }
    void alu(uint32_t insn, uint32_t result, uint32_t a, uint32_t b = 0) { psx_pgxp_alu(&cpu, insn, result, a, b); }
    void store(uint32_t op, uint32_t reg, uint32_t address, uint32_t value) {
        // The instruction uses base register 0 and offset 0; the effective address is passed
        // separately.
        psx_pgxp_store(&cpu, immediate(op, 0, reg, 0), address, value);
    }
    void load(uint32_t op, uint32_t reg, uint32_t address, uint32_t value) {
        psx_pgxp_load(&cpu, immediate(op, 0, reg, 0), address, value);
    }
    // What register `reg` (holding `value`) carries, seen through a store.
    Shadow through_ram(uint32_t reg, uint32_t value) {
        // Always uses address 0x2000, so each call replaces the previous shadow there.
        store(SW, reg, 0x2000, value);
        Shadow s{};
        s.result = pgxp_load_precise_word(0x2000, value, &s.x, &s.y, &s.z);
        return s;
    }
    // Whether register `reg` keeps any valid half, seen through MTC2.
    bool any_half(uint32_t reg, uint32_t value) {
        // MTC2 into data register 14 carries the register's shadow into FIFO slot 2, whose
        // validity is then read back.
        psx_pgxp_cop2(&cpu, cop2(MTC2, reg, 14), value, 0);
        uint8_t valid = 0;
        pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &valid);
        return valid != 0;
    }
    // The stats array has 10 entries, so i must be below 10.
    uint64_t counter(int i) {
        uint64_t stats[10];
        pgxp_get_stats(stats);
        return stats[i];
    }
};

TEST_F(PgxpTest, AVertexWordTravelsThroughRegistersAndMemory) {
    vertex_in(8);
    store(SW, 8, 0x80001000, kWord);
    int32_t x, y;
    int16_t z;
    // A result of 2 means a full precise vertex, with depth.
    EXPECT_EQ(pgxp_get_precise_vertex(0x80001000, kWord, 10, 20, &x, &y, &z), 2);
    EXPECT_EQ(x, kX);
    EXPECT_EQ(y, kY);
    EXPECT_EQ(z, kZ);

    // RAM mirrors share one shadow; the scratchpad has its own; I/O none.
    int32_t px;
    uint16_t pz;
    // Both the low and the uncached address of the same RAM word find the shadow written through
    // 0x80001000.
    EXPECT_EQ(pgxp_load_precise_word(0x00001000, kWord, &px, nullptr, &pz), 1);
    EXPECT_EQ(pgxp_load_precise_word(0xA0001000, kWord, &px, nullptr, &pz), 1);
    store(SW, 8, 0x80201000, kWord);
    EXPECT_EQ(pgxp_load_precise_word(0x00001000, kWord, &px, nullptr, &pz), 1) << "0x80201000 mirrors 0x1000";
    store(SW, 8, 0x1F8003FC, kWord);
    EXPECT_EQ(pgxp_load_precise_word(0x1F8003FC, kWord, &px, nullptr, &pz), 1);
    store(SW, 8, 0x1F801000, kWord);
    // The I/O range keeps no shadow, so the store is not found.
    EXPECT_EQ(pgxp_load_precise_word(0x1F801000, kWord, &px, nullptr, &pz), 0);

    // Back from RAM into a register and into the GTE.
    load(LW, 9, 0x1000, kWord);
    // LWC2 into data register 13 with address 0x1000 carries the RAM shadow into FIFO slot 1.
    psx_pgxp_cop2(&cpu, immediate(LWC2, 0, 13, 0), kWord, 0x1000);
    uint32_t raw;
    uint8_t valid;
    pgxp_test_get_gte_sxy(1, &raw, &px, nullptr, &pz, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(px, kX);
    EXPECT_EQ(through_ram(9, kWord).result, 1);
    // SWC2 of a GTE register copies its shadow (counter 9 counts it).
    const uint64_t copies = counter(9);
    gte_precision_store_word(0x3000, 14);
    EXPECT_EQ(counter(9), copies + 1);
    EXPECT_EQ(pgxp_load_precise_word(0x3000, kWord, &px, nullptr, &pz), 1);
}

TEST_F(PgxpTest, DoubtfulShadowsAnswerNothing) {
    int32_t x, y;
    int16_t z;
    // SH of the low half drops X and Z, even with the same value.
    vertex_in(8);
    store(SW, 8, 0x1000, kWord);
    // Register 0 holds 10, the same integer X, but the halfword store still invalidates the
    // precise X and Z.
    store(SH, 0, 0x1000, 10);
    const uint64_t stale = counter(4);
    EXPECT_EQ(pgxp_get_precise_vertex(0x1000, kWord, 10, 20, &x, &y, &z), 0);
    EXPECT_EQ(counter(4), stale + 1);
    EXPECT_EQ(x, 10 << 16) << "the integer position comes back";
    load(LW, 9, 0x1000, kWord);
    EXPECT_TRUE(any_half(9, kWord)) << "Y is still valid";

    // A fraction of 0.75 lies beyond the default tolerance.
    vertex_in(8, (10 << 16) | 0xC000);
    store(SW, 8, 0x1000, kWord);
    const uint64_t beyond = counter(6);
    EXPECT_EQ(pgxp_get_precise_vertex(0x1000, kWord, 10, 20, &x, &y, &z), 0);
    EXPECT_EQ(counter(6), beyond + 1);
    // With a negative tolerance the same vertex is accepted and the full answer, 2, comes back.
    pgxp_set_tolerance(-1.0f);
    EXPECT_EQ(pgxp_get_precise_vertex(0x1000, kWord, 10, 20, &x, &y, &z), 2);
    pgxp_set_tolerance(0.5f);

    // An integer part unlike the vertex's.
    vertex_in(8, 11 << 16);
    store(SW, 8, 0x1000, kWord);
    const uint64_t mismatches = counter(5);
    EXPECT_EQ(pgxp_get_precise_vertex(0x1000, kWord, 10, 20, &x, &y, &z), 0);
    EXPECT_EQ(counter(5), mismatches + 1);

    // No address: only the geometry cache could answer, and it is off.
    vertex_in(8);
    store(SW, 8, 0x1000, kWord);
    const uint64_t memory_hits = counter(1), misses = counter(3);
    // 0xFFFFFFFF stands for no address; the memory-hit counter must stay put while the miss
    // counter rises.
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFF, kWord, 10, 20, &x, &y, &z), 0);
    EXPECT_EQ(counter(1), memory_hits);
    EXPECT_EQ(counter(3), misses + 1);

    // A depth of 0: x and y are written, the answer is still 0.
    alu(immediate(LUI, 0, 14, 0x1234), 0x12340000, 0);
    // Register 14 was set by LUI, so its shadow holds only Y (0x12340000), with X 0 and no depth.
    const Shadow lui = through_ram(14, 0x12340000);
    EXPECT_EQ(lui.result, 0);
    EXPECT_EQ(lui.x, 0);
    EXPECT_EQ(lui.y, 0x12340000);
}

// Each row rebuilds the same registers in cpu mode, switches to the row's mode, runs one
// instruction into register 11 and reads 11 back through RAM. In cpu mode, arithmetic shifts the
// matching precise half: ADDIU 5 adds 5 << 16 to X, ADDU of 0x10000 adds 0x10000 to Y, and SLL 16
// moves X into Y and zeroes X. With cpu mode off, only plain moves keep the shadow.
TEST_F(PgxpTest, AluRules) {
    struct Row {
        const char* what;
        int cpu_mode;
        uint32_t insn, result, a, b;
        bool both_valid; // through RAM: X and Y valid, with these values
        int32_t x, y;
    };
    // Registers: 8 the vertex (0x0014000A), 17 LUI 0x0001, 21 ORI 7.
    const Row rows[] = {
        {"ADDU move, cpu mode off", 0, special(ADDU, 8, 0, 11), kWord, kWord, 0, true, kX, kY},
        {"OR move from rt", 0, special(OR, 0, 8, 11), kWord, 0, kWord, true, kX, kY},
        {"ADDIU 0 moves", 0, immediate(ADDIU, 8, 11, 0), kWord, kWord, 0, true, kX, kY},
        {"SLL 16, cpu mode off, clears", 0, special(SLL, 0, 8, 11, 16), kWord << 16, kWord, 0, false, 0, 0},
        {"ADDIU 5", 1, immediate(ADDIU, 8, 11, 5), kWord + 5, kWord, 5, true, kX + (5 << 16), kY},
        {"ADDIU 5, cpu mode off, clears", 0, immediate(ADDIU, 8, 11, 5), kWord + 5, kWord, 5, false, 0, 0},
        {"ADDU", 1, special(ADDU, 8, 17, 11), kWord + 0x10000, kWord, 0x10000, true, kX, kY + 0x10000},
        {"SUBU", 1, special(SUBU, 8, 17, 11), kWord - 0x10000, kWord, 0x10000, true, kX, kY - 0x10000},
        {"OR of two halves", 1, special(OR, 21, 17, 11), 0x00010007, 7, 0x10000, true, 7 << 16, 0x10000},
        {"ORI into a clear low half", 1, immediate(ORI, 17, 11, 9), 0x00010009, 0x10000, 9, true, 9 << 16, 0x10000},
        {"SLL 16, cpu mode", 1, special(SLL, 0, 8, 11, 16), kWord << 16, kWord, 0, true, 0, kX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The setup instructions run in cpu mode so that registers 17 and 21 get shadows whatever
        // mode the row tests.
        pgxp_set_cpu_mode(1);
        vertex_in(8);
        alu(immediate(LUI, 0, 17, 0x0001), 0x10000, 0);
        alu(immediate(ORI, 0, 21, 7), 7, 0, 7);
        pgxp_set_cpu_mode(row.cpu_mode);
        alu(row.insn, row.result, row.a, row.b);
        const Shadow s = through_ram(11, row.result);
        if (row.both_valid) {
            EXPECT_EQ(s.x, row.x);
            EXPECT_EQ(s.y, row.y);
        } else {
            // Rows that clear the shadow must leave neither half valid.
            EXPECT_FALSE(any_half(11, row.result));
        }
    }
}

TEST_F(PgxpTest, LoadsOfHalvesAndLui) {
    vertex_in(8);
    store(SW, 8, 0x1000, kWord);
    // LH from 0x1002 reads the high half, 20, so the precise Y becomes the new register's X and
    // its Y is 0.
    load(LH, 13, 0x1002, 20);
    const Shadow high = through_ram(13, 20);
    EXPECT_EQ(high.x, kY) << "the precise Y moves into X";
    EXPECT_EQ(high.y, 0);

    // LUI 0x8001 puts 0x80010000 in Y, which reads back as a negative int32_t.
    alu(immediate(LUI, 0, 14, 0x8001), 0x80010000, 0);
    const Shadow lui = through_ram(14, 0x80010000);
    EXPECT_EQ(lui.x, 0);
    EXPECT_EQ(lui.y, int32_t(0x80010000));
}

// Three pushes fill the FIFO, and a write to data register 15 through a separate CPUState then
// leaves slots 0 and 1 valid and slots 2 and 3 invalid. This holds because the shadows are not
// kept in the CPUState.
TEST_F(PgxpTest, Mtc2ToSxypClearsOnlyTheNewestSlots) {
    CPUState gte_cpu{};
    for (int k = 0; k < 3; k++)
        pgxp_gte_push_sxy(kX + (k << 16), kY, kZ, xy(10 + k, 20));
    gte_write_data(&gte_cpu, 15, xy(1, 1));
    for (uint32_t slot = 0; slot < 4; slot++) {
        uint8_t valid = 0;
        pgxp_test_get_gte_sxy(slot, nullptr, nullptr, nullptr, nullptr, &valid);
        EXPECT_EQ(valid, slot < 2 ? 1 : 0) << "slot " << slot;
    }
}

// Nested begins each return 0, and an invalidation inside them is held back. The first end leaves
// depth 1 with tracking inactive; the second end returns the enabled state and applies the held
// invalidation; a third end with nothing open returns 0.
TEST_F(PgxpTest, SuppressionNestsAndDefersInvalidation) {
    const uint32_t generation = pgxp_test_generation();
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), generation) << "deferred while suppressed";
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_test_suppress_depth(), 1);
    EXPECT_EQ(pgxp_suppress_end(), 1) << "the enabled state";
    EXPECT_EQ(pgxp_test_generation(), generation + 1) << "applied at depth 0";
    EXPECT_EQ(pgxp_suppress_end(), 0) << "nothing open";
}

// From generation 0xFFFFFFFF an invalidation wraps to 1, not 0, and wipes the tables. The earlier
// RAM shadow is then gone, and FIFO slot 2 reads raw 0 and invalid; raw and valid start at 1 so
// the zeros show they were written.
TEST_F(PgxpTest, GenerationWrapZeroesTheTables) {
    vertex_in(8);
    store(SW, 8, 0x1000, kWord);
    pgxp_test_set_generation(0xFFFFFFFFu);
    vertex_in(8);
    store(SW, 8, 0x1000, kWord);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    EXPECT_EQ(pgxp_load_precise_word(0x1000, kWord, nullptr, nullptr, nullptr), 0);
    uint32_t raw = 1;
    uint8_t valid = 1;
    pgxp_test_get_gte_sxy(2, &raw, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(raw, 0u);
    EXPECT_EQ(valid, 0);
}

} // namespace
