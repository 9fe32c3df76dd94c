// Reset state of the CPU record.
#include "core/cpu_state.h"
#include "tests/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

using machine_test::Machine;

namespace {

TEST_F(Machine, ResetStateIsZeroedWiredAndRegistered) {
    // The record is first filled with the byte 0xA5, so any field the reset leaves alone shows up
    // as nonzero instead of passing by chance.
    memset(&cpu, 0xA5, sizeof cpu);
    psx_cpu_reset(&cpu);

    EXPECT_EQ(cpu.pc, 0xBFC00000u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x00400000u);
    EXPECT_EQ(cpu.load_pending_reg, 32);
    EXPECT_EQ(cpu.load_retired_reg, 0);
    EXPECT_EQ(cpu.load_countdown_reg, 0);
    EXPECT_EQ(cpu.load_stall_cycles, 0u);
    // OR-ing the two ready cycles checks that both are zero with one comparison.
    EXPECT_EQ(cpu.muldiv_ready_cycle | cpu.gte_ready_cycle, 0u);
    for (uint32_t r : cpu.gpr)
        EXPECT_EQ(r, 0u);
    for (int i = 0; i < 32; i++) {
        if (i != PSX_COP0_SR) {
            EXPECT_EQ(cpu.cop0[i], 0u) << "cop0 " << i;
        }
    }
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(cpu.gte_data[i] | cpu.gte_ctrl[i], 0u);
    for (uint8_t c : cpu.load_countdown)
        EXPECT_EQ(c, 0);

    // The reset must also wire the record's six access callbacks to the bus functions, and the
    // store and load below go through these pointers.
    EXPECT_EQ(cpu.read_word, &psx_read_word);
    EXPECT_EQ(cpu.write_word, &psx_write_word);
    EXPECT_EQ(cpu.read_half, &psx_read_half);
    EXPECT_EQ(cpu.write_half, &psx_write_half);
    EXPECT_EQ(cpu.read_byte, &psx_read_byte);
    EXPECT_EQ(cpu.write_byte, &psx_write_byte);

    // SR is the one the bus consults, CAUSE the one the controller mirrors into.
    EXPECT_EQ(memory_get_sr(), 0x00400000u);
    // The bus reads SR from this record, so setting bit 16 here makes the store through the record
    // go nowhere and the read-back return 0.
    cpu.cop0[PSX_COP0_SR] |= 1u << 16;
    cpu.write_word(0x80000000, 1);
    EXPECT_EQ(cpu.read_word(0x80000000), 0u) << "the isolate-cache bit of this record drops stores";
    // SR goes back to its reset value before the interrupt check, so the rest of the test runs
    // with the isolate-cache bit clear.
    cpu.cop0[PSX_COP0_SR] &= ~(1u << 16);
    // With mask bit 0 enabled, raising interrupt 0 must show up as 1u << 10 in this record's
    // CAUSE, which proves the controller writes into the record that was reset.
    i_mask = 1;
    psx_irq_raise(0, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 1u << 10);
}

} // namespace
