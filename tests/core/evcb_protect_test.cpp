// Memory-card event-block protection, switched on for this binary with
// PSX_VESK_CARD_EVCB_PROTECT=1.
#include "tests/core/machine_fixture.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

using machine_test::Machine;

namespace {

// Held only so the switch is registered; it then applies to every test in this binary.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_VESK_CARD_EVCB_PROTECT", "1"}});

// The words around the status word: class just below it, then status, spec and mode at rising
// addresses.
struct Block {
    uint32_t cls, status, spec, mode;
};

// Each case differs from a dropped one in just one thing: class, status, spec, mode, store PC,
// stored value or game start.
TEST_F(Machine, BusyStoreIsDroppedOnlyForAReadyCardEventBlock) {
    struct Case {
        const char* what;
        Block block;
        uint32_t pc, value;
        bool started, dropped;
    } cases[] = {
        {"ready block, spec 0x0004", {0xF0000011, 0x4000, 0x0004, 0x2000}, 0xBFC117E4, 0x2000, true, true},
        {"ready block, spec 0x0100", {0xF0000011, 0x4000, 0x0100, 0x2000}, 0xBFC117E4, 0x2000, true, true},
        {"ready block, spec 0x0200", {0xF0000011, 0x4000, 0x0200, 0x2000}, 0xBFC117E4, 0x2000, true, true},
        {"ready block, spec 0x2000", {0xF0000011, 0x4000, 0x2000, 0x2000}, 0xBFC117E4, 0x2000, true, true},
        {"ready block, spec 0x8000", {0xF0000011, 0x4000, 0x8000, 0x2000}, 0xBFC117E4, 0x2000, true, true},
        {"spec 0x0001", {0xF0000011, 0x4000, 0x0001, 0x2000}, 0xBFC117E4, 0x2000, true, false},
        {"other class", {0xF0000012, 0x4000, 0x0100, 0x2000}, 0xBFC117E4, 0x2000, true, false},
        {"not ready", {0xF0000011, 0x1000, 0x0100, 0x2000}, 0xBFC117E4, 0x2000, true, false},
        {"other mode", {0xF0000011, 0x4000, 0x0100, 0x1000}, 0xBFC117E4, 0x2000, true, false},
        {"other PC", {0xF0000011, 0x4000, 0x0100, 0x2000}, 0xBFC117E8, 0x2000, true, false},
        {"other value", {0xF0000011, 0x4000, 0x0100, 0x2000}, 0xBFC117E4, 0x1000, true, false},
        {"game not started", {0xF0000011, 0x4000, 0x0100, 0x2000}, 0xBFC117E4, 0x2000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Re-run per case so each starts from a fresh machine rather than the previous case's
        // writes.
        SetUp();
        if (c.started)
            fntrace_mark_game_started(&cpu);
        // Address of the status word; the class word sits four bytes below it.
        const uint32_t e = 0x80008010;
        psx_write_word(e - 4, c.block.cls);
        psx_write_word(e, c.block.status);
        psx_write_word(e + 4, c.block.spec);
        psx_write_word(e + 8, c.block.mode);
        // The protection judges the store by the PC recorded for the last store, so it is set
        // before the write.
        g_debug_last_store_pc = c.pc;
        psx_write_word(e, c.value);
        // A dropped store leaves the ready status 0x4000 in place; otherwise the new value, such
        // as 0x2000, is read back.
        EXPECT_EQ(psx_read_word(e), c.dropped ? c.block.status : c.value);
    }
}

TEST_F(Machine, BlockProbeNearTheEndOfRamStaysInside) {
    fntrace_mark_game_started(&cpu);
    g_debug_last_store_pc = 0xBFC117E4;
    // An unaligned status word whose block would run past the end of RAM.
    psx_write_word(0x801FFFF7, 0x2000);
    // The store is kept, since the block's words past the end of RAM are never read.
    EXPECT_EQ(psx_read_word(0x801FFFF7), 0x2000u);
}

} // namespace
