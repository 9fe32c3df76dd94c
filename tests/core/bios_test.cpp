// BIOS backend activation, dispatch and the native B0 event calls, driven
// through the scripted backend with the event table in guest RAM.
#include "core/bios.h"
#include "core/clock.h"
#include "tests/core/support/scripted_bios.h"

#include <gtest/gtest.h>

namespace {

// Guest address of the event table; each block is 28 bytes, so block i starts at kTable + 28 * i.
constexpr uint32_t kTable = 0x80010000;
// Stored in the header's deliver_event_ret; the handler must see this as its return address.
constexpr uint32_t kDeliverRet = 0x80001000;
// Guest address bound to `handler` through scripted::define, so a block whose function word holds
// it runs the native handler.
constexpr uint32_t kHandler = 0x80040000;

// Return address the handler last saw, and how many times it ran; statics, so SetUp zeroes the
// count.
uint32_t s_handler_ra = 0;
int s_handler_calls = 0;

void handler(CPUState* cpu) {
    s_handler_calls++;
    s_handler_ra = cpu->gpr[31];
}

// The header gets deliver_event_ret before activate and configure, because the plan only enables
// native calls when the header has it (see BiosPlan); without it the B0 calls would stay with the
// BIOS.
class BiosEvents : public ::testing::Test {
  protected:
    CPUState cpu;

    void SetUp() override {
        scripted::reset(&cpu);
        scripted::header.deliver_event_ret = kDeliverRet;
        scripted::define(kHandler, handler);
        scripted::activate();
        psx_bios_hle_configure(1, 0);
        // Four blocks of 28 bytes.
        set_table(kTable, 4 * 28);
        s_handler_calls = 0;
    }

    // The event calls read the table address and size from these two kernel words, so changing
    // them moves or resizes the table.
    void set_table(uint32_t address, uint32_t size) {
        scripted::write_word(0xA0000120, address);
        scripted::write_word(0xA0000124, size);
    }

    // Status is the word at +4 of a block; block 2's is at kTable + 60.
    uint32_t status(uint32_t index) { return scripted::read_word(kTable + 28 * index + 4); }

    // Block layout: class at +0, status at +4, spec at +8, mode at +12, function at +16; the last
    // 8 bytes are left untouched.
    void write_block(uint32_t index, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t fn) {
        uint32_t b = kTable + 28 * index;
        scripted::write_word(b, cls);
        scripted::write_word(b + 4, status);
        scripted::write_word(b + 8, spec);
        scripted::write_word(b + 12, mode);
        scripted::write_word(b + 16, fn);
    }

    // Runs one B0 call; returns the hook's result and the cycles it charged.
    int call(uint32_t function, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
             uint64_t* cycles = nullptr) {
        // Function number in r9, arguments in a0 to a3; the result lands in v0 (r2).
        cpu.gpr[9] = function;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        uint64_t before = psx_get_cycle_count();
        int handled = bios_hle_dispatch(&cpu, 0xB0);
        if (cycles)
            *cycles = psx_get_cycle_count() - before;
        return handled;
    }
};

// Each open (function 0x08) takes the first free block, returns handle 0xF1000000 plus its index
// and sets its status to 0x1000, and the charge is 6 cycles per block scanned plus 40: the first
// open costs 46, the fourth 64. A fifth open on the full four-block table returns -1 and still
// charges 64.
TEST_F(BiosEvents, OpenFillsFreeBlocksUntilFull) {
    uint64_t cycles;
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_EQ(call(0x08, 0xF0000001, 0x20 + i, 0x2000, 0, &cycles), 1);
        EXPECT_EQ(cpu.gpr[2], 0xF1000000u | i);
        EXPECT_EQ(cycles, 6u * (i + 1) + 40);
        EXPECT_EQ(status(i), 0x1000u);
    }
    // Block 2's spec word holds the a1 passed to the third open, 0x22.
    EXPECT_EQ(scripted::read_word(kTable + 28 * 2 + 8), 0x22u);
    ASSERT_EQ(call(0x08, 1, 2, 0x2000, 0, &cycles), 1);
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
    EXPECT_EQ(cycles, 6u * 4 + 40);
}

// Deliver (0x07) with class 0xF0000003 and spec 0x20 visits all four blocks at 12 cycles each plus
// 36, 84 in total. Block 0 (mode 0x1000) has its handler called and keeps status 0x2000; block 1
// (mode 0x2000) is marked 0x4000; a disabled block and one with another spec keep their status.
TEST_F(BiosEvents, DeliverCallsHandlersAndMarksBlocksInTableOrder) {
    write_block(0, 0xF0000003, 0x2000, 0x20, 0x1000, kHandler);
    write_block(1, 0xF0000003, 0x2000, 0x20, 0x2000, 0);
    write_block(2, 0xF0000003, 0x1000, 0x20, 0x2000, 0); // disabled: untouched
    write_block(3, 0xF0000003, 0x2000, 0x40, 0x2000, 0); // other spec
    // A return address to check that the handler's ra is swapped in and then put back.
    cpu.gpr[31] = 0x80005555;
    uint64_t cycles;
    ASSERT_EQ(call(0x07, 0xF0000003, 0x20, 0, 0, &cycles), 1);
    EXPECT_EQ(s_handler_calls, 1);
    EXPECT_EQ(s_handler_ra, kDeliverRet);
    EXPECT_EQ(cpu.gpr[31], 0x80005555u) << "ra is restored after the handler";
    EXPECT_EQ(status(0), 0x2000u);
    EXPECT_EQ(status(1), 0x4000u);
    EXPECT_EQ(status(2), 0x1000u);
    EXPECT_EQ(status(3), 0x2000u);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(cycles, 12u * 4 + 36);
}

// Test (0x0B) returns 1 and resets a delivered block from 0x4000 to 0x2000, else returns 0; enable
// (0x0C) turns 0x1000 into 0x2000 but leaves a closed block at 0; disable (0x0D) turns 0x2000 into
// 0x1000; close (0x09) sets 0. Close charges 36 cycles, the others 40.
TEST_F(BiosEvents, TestEnableDisableCloseByHandle) {
    struct Case {
        uint32_t function, before, after, v0, cycles;
    };
    const Case cases[] = {
        {0x0B, 0x4000, 0x2000, 1, 40}, {0x0B, 0x2000, 0x2000, 0, 40}, {0x0C, 0x1000, 0x2000, 1, 40},
        {0x0C, 0x0000, 0x0000, 1, 40}, {0x0D, 0x2000, 0x1000, 1, 40}, {0x0D, 0x0000, 0x0000, 1, 40},
        {0x09, 0x2000, 0x0000, 1, 36},
    };
    for (const Case& c : cases) {
        write_block(2, 1, c.before, 2, 0x2000, 0);
        uint64_t cycles;
        // Only the low 16 bits of the handle pick the block.
        ASSERT_EQ(call(c.function, 0xABCD0002, 0, 0, 0, &cycles), 1) << std::hex << c.function;
        EXPECT_EQ(status(2), c.after) << std::hex << c.function << " from " << c.before;
        EXPECT_EQ(cpu.gpr[2], c.v0) << std::hex << c.function << " from " << c.before;
        EXPECT_EQ(cycles, c.cycles) << std::hex << c.function;
    }
}

// A table must hold 1 to 4096 whole blocks: 27 bytes holds none and 0x1C01C is 4097 blocks, so
// both are refused, while 0x1C01B (4096 blocks) accepts handle 0x0FFF, the last one. With one
// block, handles past index 0 and the unknown function 0x0A stay with the BIOS.
TEST_F(BiosEvents, UnusableTablesAndForeignHandlesStayWithTheBios) {
    struct Case {
        uint32_t size, function, handle;
        int handled;
    };
    const Case cases[] = {
        {27, 0x08, 0, 0}, {0x1C01C, 0x08, 0, 0}, {28, 0x08, 0, 1}, {0x1C01B, 0x0B, 0x0FFF, 1}, {28, 0x0B, 1, 0},
        {28, 0x09, 5, 0}, {28, 0x0C, 0xFFFF, 0}, {28, 0x0D, 1, 0}, {28, 0x0A, 0, 0},
    };
    for (const Case& c : cases) {
        set_table(kTable, c.size);
        // Block 1's status word lies past a one-block table; it is set to detect a stray write.
        scripted::write_word(kTable + 28 + 4, 0x4000); // the word just past block 0
        // A sentinel in v0: unhandled calls must leave it.
        cpu.gpr[2] = 0x12345678;
        EXPECT_EQ(call(c.function, c.handle), c.handled) << "size " << c.size << " fn " << c.function;
        if (!c.handled) {
            EXPECT_EQ(cpu.gpr[2], 0x12345678u);
            const BiosHleRingEntry* e = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->outcome, 0);
        }
    }
    if (kTable) {
        set_table(kTable, 28);
        call(0x09, 1);
        EXPECT_EQ(scripted::read_word(kTable + 28 + 4), 0x4000u) << "a handle beyond the table touched memory";
    }
    // A table address of 0 is refused as well.
    set_table(0, 28);
    EXPECT_EQ(call(0x08, 0), 0);
}

// Eight A0 calls with the same function and a0 share one ring entry with repeat_count 8; a
// different a0 opens a second entry, and the slot after it does not exist yet.
TEST_F(BiosEvents, IdenticalCallsFoldIntoOneRingEntry) {
    uint64_t first = psx_hle_ring_seq();
    for (int i = 0; i < 8; i++) {
        cpu.gpr[9] = 0x3F;
        cpu.gpr[4] = 7;
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0), 0);
    }
    ASSERT_EQ(psx_hle_ring_seq(), first + 1);
    const BiosHleRingEntry* e = psx_hle_ring_entry(first);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->repeat_count, 8u);
    EXPECT_EQ(e->vector, 0xA0u);
    EXPECT_EQ(e->function, 0x3Fu);
    cpu.gpr[4] = 8;
    bios_hle_dispatch(&cpu, 0xA0);
    EXPECT_EQ(psx_hle_ring_seq(), first + 2);
    EXPECT_EQ(psx_hle_ring_entry(first + 2), nullptr);
}

// Walks all 64 combinations of the six request flags. Boot skip is wanted when native calls are
// asked for without keeping the intro, or when fast boot is asked for; each feature is enabled
// when its header field exists and otherwise reported as unavailable.
TEST(BiosPlan, MatchesTheDecisionForAllRequests) {
    for (int bits = 0; bits < 64; bits++) {
        BiosHlePlanRequest r = {bits & 1,        (bits >> 1) & 1, (bits >> 2) & 1,
                                (bits >> 3) & 1, (bits >> 4) & 1, (bits >> 5) & 1};
        BiosHlePlan p = psx_bios_hle_plan(r);
        bool wanted = (r.native_calls_requested && !r.keep_intro_requested) || r.fast_boot_requested;
        EXPECT_EQ(p.enable_native_calls, r.native_calls_requested && r.header_has_deliver_event_ret) << bits;
        EXPECT_EQ(p.warn_native_calls_unavailable, r.native_calls_requested && !r.header_has_deliver_event_ret) << bits;
        EXPECT_EQ(p.enable_boot_skip, wanted && r.entry_pc_known && r.header_has_shell_entry) << bits;
        EXPECT_EQ(p.warn_boot_skip_unavailable, wanted && r.entry_pc_known && !r.header_has_shell_entry) << bits;
    }
}

// Null and a backend with no fields both fail to activate, and the scripted backend is not found
// by name or offered as bundled or selectable.
TEST(BiosBackendDispatch, ActivationConfigurationAndBootSkip) {
    CPUState cpu;
    scripted::reset(&cpu);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    BiosBackend headless = {};
    EXPECT_EQ(psx_bios_activate(&headless), 0);
    EXPECT_EQ(psx_bios_find("scripted"), nullptr);
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 0);

    // Set before activation so the boot skip has a shell entry to intercept.
    scripted::header.shell_entry_phys = 0x00030000;
    scripted::activate();
    EXPECT_EQ(psx_bios_active, &scripted::backend);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");

    psx_bios_hle_configure(1, 1); // no deliver_event_ret: native calls stay off
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(g_psx_bios_hle_hook, bios_hle_dispatch);

    cpu.gpr[2] = 77;
    // Reaching the shell entry address is handled once with outcome 2 and v0 cleared; a second
    // arrival, or any other address, falls through.
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0x00030000), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    const BiosHleRingEntry* e = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->outcome, 2);
    EXPECT_EQ(e->vector, 0x00030000u);
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0x00030000), 0) << "the boot skip fires once";
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0x00031000), 0);
}

} // namespace
