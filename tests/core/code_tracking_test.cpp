// Code tracking and game start: dirty pages, the text-image guard, kernel
// bless over a synthetic ROM, and the function-dispatch hook that detects
// the start of the game executable.
#include "core/bios.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "media/cdrom.h"
#include "mods/mod_runtime.h"
#include "snapshot/savestate.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/child.h"
#include "translate/text_xlate.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// Doubles of the game-start listeners and the per-dispatch hooks. The bus
// and the devices are the runtime's own: stores must reach kernel bless.
namespace {
// Call counts for the listener doubles below. SetUp zeroes them before each test.
uint32_t cdrom_game_started_calls = 0;
uint32_t boot_capture_calls = 0;
uint32_t mod_dispatch_calls = 0;
uint32_t xlate_dispatch_calls = 0;
} // namespace

// Each definition only counts its calls, so the game-start test can tell how often the dispatch
// hook fired each listener.
void cdrom_notify_game_started(void) {
    cdrom_game_started_calls++;
}
void boot_state_trigger_capture(CPUState*) {
    boot_capture_calls++;
}
void mod_runtime_on_dispatch(uint32_t) {
    mod_dispatch_calls++;
}
void text_xlate_on_dispatch(CPUState*, uint32_t) {
    xlate_dispatch_calls++;
}

namespace {

// A fresh machine per test: memory and timers reinitialised from a BIOS file, the CPU reset, and
// fixed dirty-test bounds.
class CodeTracking : public ::testing::Test {
  protected:
    CPUState cpu{};

    void SetUp() override {
        // Static, so the BIOS file is written once per process and reused by every SetUp,
        // including the extra calls inside table tests.
        static const std::string bios = machine_test::write_bios_file("code_tracking_bios.bin", PSX_BIOS_SIZE);
        memory_init(bios.c_str());
        timers_init();
        // With a game range of 0, no dispatch counts as the game's entry until a test sets one, as
        // NoEntryNoGameStart shows.
        fntrace_set_game_range(0);
        // Nulled so that no module keeps the address of a CPUState from an earlier test's fixture.
        debug_server_set_cpu(nullptr);
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        psx_cpu_reset(&cpu);
        // Pages at or above the overlay floor always test dirty, and so do pages from 64 KB up to
        // the text image's low edge; pages in between follow their bit.
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
        cdrom_game_started_calls = boot_capture_calls = mod_dispatch_calls = xlate_dispatch_calls = 0;
    }
    // Pages are 4 KB and packed 32 to a bitmap word: page 37 is bit 5 of word 1.
    static bool page_dirty_bit(uint32_t page) { return dirty_ram_get_bitmap_word(page >> 5) >> (page & 31) & 1; }
};

TEST_F(CodeTracking, DirtyTestUnderTheDefaultBounds) {
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 0) << "text pages follow their bit";
    dirty_ram_mark_executable_range(0x20000, 4);
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x21000), 0) << "only the written page";
    EXPECT_EQ(dirty_ram_is_dirty(0x97FFC), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x98000), 1) << "at the overlay floor: always";
    EXPECT_EQ(dirty_ram_is_dirty(0x200000), 0) << "outside RAM";
    // Raising the text image's low edge to 0x20000 puts page 0x1F000 in the always-dirty band
    // [0x10000, 0x20000).
    g_text_image_lo = 0x20000;
    EXPECT_EQ(dirty_ram_is_dirty(0x1F000), 1) << "between 64 KB and the text image: always";

    // 0x80001000 is the KSEG0 address of physical 0x1000, below 64 KB.
    psx_write_word(0x80001000u, 5);
    EXPECT_EQ(dirty_ram_is_dirty(0x1000), 1) << "a kernel-area store dirties its page";
    // Physical 0x30000 lies between the text image and the overlay floor, so a store there leaves
    // its dirty bit clear.
    psx_write_word(0x80030000u, 5);
    EXPECT_EQ(dirty_ram_is_dirty(0x30000), 0) << "a text store is left to the text guard";
}

TEST_F(CodeTracking, ExecutableRangesMarkWholePages) {
    struct Case {
        uint32_t offset, length;
        std::vector<uint32_t> pages; // pages that end up dirty
        bool bumps;                  // the generation advances
    };
    // Ranges clip to 2 MB of RAM, where page 511 is the last. 0x3FFC + 8 covers 0x3FFC..0x4003 and
    // so pages 3 and 4. A zero length, or a start at 0x200000, marks nothing and leaves the
    // generation alone.
    const Case cases[] = {
        {0x1FF000, 0x2000, {511}, true},
        {0x1000, 0, {}, false},
        {0x200000, 4, {}, false},
        {0x3FFC, 8, {3, 4}, true},
        {0x1FFFF0, 0xFFFFFFFFu, {511}, true}, // end wraps past 32 bits: up to the last page
    };
    for (const Case& c : cases) {
        // Calling SetUp per case gives each range a fresh bitmap and generation baseline.
        SetUp();
        const uint32_t gen = g_dirty_ram_code_gen;
        dirty_ram_mark_executable_range(c.offset, c.length);
        std::vector<uint32_t> dirty;
        for (uint32_t p = 0; p < 512; p++)
            if (page_dirty_bit(p))
                dirty.push_back(p);
        EXPECT_EQ(dirty, c.pages) << std::hex << c.offset << "+" << c.length;
        EXPECT_EQ(g_dirty_ram_code_gen != gen, c.bumps) << std::hex << c.offset << "+" << c.length;
    }
    SetUp();
    dirty_ram_mark_executable_range(0x1000, 4);
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x1000, 4);
    // The generation counts calls that touch RAM, not newly set bits.
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "once per call, even with every bit already set";
}

// The reference text at 0x20000: RAM starts equal to it.
class TextGuard : public CodeTracking {
  protected:
    // The reference covers physical 0x20000 to 0x23000, which is pages 0x20, 0x21 and 0x22.
    static constexpr uint32_t kLow = 0x20000, kLength = 0x3000;
    static inline uint8_t reference[kLength];
    void SetUp() override {
        CodeTracking::SetUp();
        for (uint32_t i = 0; i < kLength; i++)
            reference[i] = uint8_t(i * 13 + 1);
        // RAM is made equal to the reference before registering, so the guard starts with no page
        // modified.
        memcpy(memory_get_ram_ptr() + kLow, reference, kLength);
        dirty_ram_register_text_image(kLow, reference, kLength);
    }
    static uint32_t ref_word(uint32_t offset) {
        uint32_t w;
        memcpy(&w, reference + (offset - kLow), 4);
        return w;
    }
    // The guard's modified and diverged bitmaps use the same 32-pages-per-word layout as
    // page_dirty_bit.
    static bool modified(uint32_t page) { return dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31) & 1; }
    static bool diverged(uint32_t page) { return dirty_ram_text_diverged_bitmap_word(page >> 5) >> (page & 31) & 1; }
};

TEST_F(TextGuard, StoresCompareThenAllowOrDiverge) {
    const uint32_t a = 0x20010;
    psx_write_word(0x80000000u | a, ref_word(a));
    EXPECT_FALSE(modified(0x20)) << "a store of the reference value";
    EXPECT_EQ(dirty_ram_text_native_ok(a), 1);

    // A differing store marks the page modified but diverges nothing yet. The query at a comes
    // only after RAM is restored, and the byte comparison then allows native code.
    psx_write_word(0x80000000u | a, ~ref_word(a));
    EXPECT_TRUE(modified(0x20));
    psx_write_word(0x80000000u | a, ref_word(a));
    EXPECT_EQ(dirty_ram_text_native_ok(a), 1) << "RAM restored: the comparison allows";
    EXPECT_FALSE(diverged(0x20));
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);

    const uint32_t b = 0x21040;
    psx_write_word(0x80000000u | b, ~ref_word(b));
    // At b the query comes while RAM differs, so it refuses, counts one block, and latches the
    // page as diverged.
    const uint64_t blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok(b), 0);
    EXPECT_TRUE(diverged(0x21));
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    psx_write_word(0x80000000u | b, ref_word(b));
    EXPECT_EQ(dirty_ram_text_native_ok(b), 0) << "diverged for good";
    // Two refusals, here and in the query above. Restoring the word does not clear the latch.
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 2);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u) << "counted once";

    // A resync, as after a restore, clears the diverged latch.
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_native_ok(b), 1) << "until a resync";
}

TEST_F(TextGuard, ExactRangeTest) {
    struct Case {
        const char* name;
        std::vector<DirtyRamRange> ranges;
        int answer;
        uint64_t blocked; // refusals counted
    };
    // Ranges are KSEG0 address and length. A zero-length entry makes the whole list refuse. A
    // range starting below 0x80020000, or ending past 0x80023000 (0x80022FF0 + 0x20 = 0x80023010),
    // refuses. An empty list answers 0 without counting a refusal.
    const Case cases[] = {
        {"clean ranges", {{0x80020000u, 0x40}, {0x80021000u, 0x20}}, 1, 0},
        {"zero-length range before the count", {{0x80020000u, 0x40}, {0x80020100u, 0}}, 0, 1},
        {"below the reference", {{0x8001FFF0u, 0x20}}, 0, 1},
        {"past its end", {{0x80022FF0u, 0x20}}, 0, 1},
        {"empty list", {}, 0, 0},
    };
    for (const Case& c : cases) {
        const uint64_t blocked = dirty_ram_text_native_blocked();
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(c.ranges.data(), uint32_t(c.ranges.size())), c.answer) << c.name;
        EXPECT_EQ(dirty_ram_text_native_blocked() - blocked, c.blocked) << c.name;
    }

    // Flips one byte at physical 0x20023 through the store path.
    psx_write_byte(0x80020023u, uint8_t(~reference[0x23]));
    const DirtyRamRange changed[] = {{0x80020000u, 0x40}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(changed, 1), 0);
    uint64_t count = 0;
    uint32_t last[5] = {};
    // last holds the refused range's physical start and length, the first differing address, then
    // the RAM byte and the reference byte there.
    dirty_ram_text_exact_mismatch_stats(&count, last);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(last[0], 0x20000u);
    EXPECT_EQ(last[1], 0x40u);
    EXPECT_EQ(last[2], 0x20023u);
    EXPECT_EQ(last[3], uint8_t(~reference[0x23]));
    EXPECT_EQ(last[4], reference[0x23]);
}

// Kernel bless over the fixture's ROM: the window [0x500, 0x1500) holds ROM
// bytes from 0x10000. The last body runs past the window's end.
class KernelBless : public CodeTracking {
  protected:
    // The window [0x500, 0x1500) in RAM mirrors ROM from offset 0x10000, so RAM 0x600 pairs with
    // ROM 0x10100.
    static constexpr uint32_t kLo = 0x500, kHi = 0x1500, kRomOff = 0x10000;
    static inline BiosImageHeader header = {};
    // Bodies are a KSEG0 entry and a length. 0x500+0x40 and 0x600+0x80 lie inside the window,
    // while 0x1480+0x100 ends at 0x1580, past 0x1500.
    static inline const BiosKernelBody bodies[] = {{0x80000500u, 0x40}, {0x80000600u, 0x80}, {0x80001480u, 0x100}};
    static inline BiosBackend backend = {};

    void SetUp() override {
        CodeTracking::SetUp();
        header = {};
        header.kbless_ram_lo = kLo;
        header.kbless_ram_hi = kHi;
        header.kbless_rom_off = kRomOff;
        backend = {&header, nullptr, nullptr, bodies, 3};
        ASSERT_EQ(psx_bios_activate(&backend), 1);
        // Copies 0x100 bytes past the window so the third body's bytes match ROM too; its
        // rejection then comes from the window bound alone.
        memcpy(memory_get_ram_ptr() + kLo, memory_get_bios_ptr() + kRomOff, kHi - kLo + 0x100);
    }
    static std::vector<uint64_t> stats() {
        uint64_t s[6];
        psx_kernel_bless_stats(s);
        return {s, s + 6};
    }
};

TEST_F(KernelBless, VerdictsInvalidationAndReset) {
    // {count, blessed, mismatched, native hits, verifications, invalidations}
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000500u), 1) << "equal to ROM";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000500u), 1);
    // Three bodies, one blessed, none mismatched, two native hits and one verification: the second
    // query reuses the verdict without comparing.
    EXPECT_EQ(stats(), (std::vector<uint64_t>{3, 1, 0, 2, 1, 0})) << "compared once";

    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000504u), 0) << "not a body entry";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000400u), 0) << "outside the window";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80001480u), 0) << "body beyond the window's end";
    // Of the three refusals above, only one adds to the mismatched count.
    EXPECT_EQ(stats()[2], 1u);

    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000600u), 1);
    // 0x80000620 lies in the body [0x600, 0x680), so inverting a word there invalidates just that
    // body.
    psx_write_word(0x80000620u, ~psx_read_word(0x80000620u));
    EXPECT_EQ(stats()[5], 1u) << "the store reset the body that holds it";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000500u), 1) << "other bodies keep their verdict";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000600u), 0) << "compared again: different";

    // A snapshot load puts the ROM bytes back and reports the whole of RAM.
    memcpy(memory_get_ram_ptr() + 0x600, memory_get_bios_ptr() + kRomOff + 0x100, 0x80);
    // A memcpy into RAM bypasses the store path, so the stale mismatch stays until the range is
    // reported.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000600u), 0) << "the verdict stands until a reset";
    // Reporting all 2 MB clears blessed and mismatched verdicts alike. The next query compares
    // afresh and now matches.
    psx_kernel_bless_note_range(0, 0x200000);
    EXPECT_EQ(stats()[1] + stats()[2], 0u) << "every verdict cleared";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000600u), 1);

    // 0x2000 is outside [0x500, 0x1500), so the blessing from the query above survives.
    psx_kernel_bless_note_range(0x2000, 0x100);
    EXPECT_EQ(stats()[1], 1u) << "a write outside the window keeps the verdicts";
    // Executable-range marking reaches kernel bless too, because 0x1400 is inside the window.
    dirty_ram_mark_executable_range(0x1400, 4);
    EXPECT_EQ(stats()[1], 0u) << "a bulk write into the window resets them";
}

// A zero-length body is rejected and counted as mismatched rather than blessed.
TEST_F(KernelBless, EmptyBodyIsMismatched) {
    const BiosKernelBody inverted[] = {{0x80000500u, 0}};
    backend.kernel_bodies = inverted;
    backend.kernel_body_count = 1;
    psx_bios_activate(&backend);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000500u), 0) << "an empty body has nothing to compare";
    EXPECT_EQ(stats()[2], 1u);
}

// Runs in a child process because the failure ends the program. 0x7C000 + 0x9000 = 0x85000 exceeds
// the 0x80000-byte ROM, and the child must exit with status 1 after printing exactly that message.
TEST(KernelBlessWindow, OversizeWindowEndsTheProgram) {
    const child::Result r = child::run([] {
        const std::string bios = machine_test::write_bios_file("code_tracking_bios.bin", PSX_BIOS_SIZE);
        memory_init(bios.c_str());
        static BiosImageHeader header = {};
        header.kbless_ram_lo = 0x500;
        header.kbless_ram_hi = 0x500 + 0x9000;
        header.kbless_rom_off = 0x7C000;
        static const BiosKernelBody body[] = {{0x80000500u, 4}};
        static BiosBackend backend = {&header, nullptr, nullptr, body, 1};
        psx_bios_activate(&backend);
        psx_kernel_bless_dispatchable(0x80000500u);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, "FATAL: psx_bios_image kbless window [0x7C000,+0x9000) exceeds the 524288-byte ROM\n");
}

// With the entry at 0x80010000, a dispatch reaching it by KSEG0 or by physical address starts the
// game once.
TEST_F(CodeTracking, GameStartsOnceAtTheEntry) {
    fntrace_set_game_range(0x80010000u);
    // Marked dirty beforehand so the game start can be seen clearing it.
    dirty_ram_mark_executable_range(0x20000, 4);
    uint8_t* ram = memory_get_ram_ptr();
    // 32 bytes of 0xAB show how much low RAM the game start zeroes.
    memset(ram, 0xAB, 32);

    fntrace_record(&cpu, 0x80020000u);
    EXPECT_FALSE(fntrace_is_game_started()) << "other text is not the entry";
    EXPECT_EQ(cdrom_game_started_calls, 0u);

    // 0x00010000 matches the entry by physical address. It fires both listeners once, clears the
    // dirty bit set above and zeroes RAM bytes 0 to 15.
    fntrace_record(&cpu, 0x00010000u);
    EXPECT_TRUE(fntrace_is_game_started()) << "physical comparison";
    EXPECT_EQ(cdrom_game_started_calls, 1u);
    EXPECT_EQ(boot_capture_calls, 1u);
    EXPECT_EQ(dirty_ram_is_dirty(0x20000), 0) << "the image baseline is clean";
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(ram[i], 0) << "byte " << i;
    EXPECT_EQ(ram[16], 0xAB) << "only the first 16 bytes";

    // Refilling and dispatching the entry again starts nothing, so the bytes stay 0xAB.
    memset(ram, 0xAB, 16);
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(cdrom_game_started_calls, 1u) << "once";
    EXPECT_EQ(boot_capture_calls, 1u);
    EXPECT_EQ(ram[0], 0xAB);
    // Three dispatches in all, whether or not they started the game.
    EXPECT_EQ(mod_dispatch_calls, 3u) << "every dispatch reaches the mod runtime";
    EXPECT_EQ(xlate_dispatch_calls, 3u) << "and text translation";
}

// With SetUp's game range of 0, even the usual entry addresses start nothing.
TEST_F(CodeTracking, NoEntryNoGameStart) {
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x00010000u);
    EXPECT_FALSE(fntrace_is_game_started());
    EXPECT_EQ(cdrom_game_started_calls, 0u);
}

TEST_F(CodeTracking, FntraceArmFromTheEnvironment) {
    fntrace_arm_clear();
    // Comma-separated hex targets, where a ;ALL token also turns on recording of every dispatch.
    // fntrace_arm_get past the count returns 0.
    setenv("TARNIS_TEST_FNTRACE_ARM", "0x80010000,0x80020000;ALL", 1);
    fntrace_arm_from_env("TARNIS_TEST_FNTRACE_ARM");
    ASSERT_EQ(fntrace_arm_count(), 2u);
    EXPECT_EQ(fntrace_arm_get(0), 0x80010000u);
    EXPECT_EQ(fntrace_arm_get(1), 0x80020000u);
    EXPECT_EQ(fntrace_arm_get(2), 0u);
    EXPECT_TRUE(fntrace_arm_record_all());

    fntrace_arm_clear();
    // Spaces are trimmed and ';' separates targets as ',' does. The junk token is dropped and
    // 0x80010000 is kept once, leaving 0x80010000 and 0x80030000.
    setenv("TARNIS_TEST_FNTRACE_ARM", " 0x80010000 junk,0x80010000;0x80030000 ", 1);
    fntrace_arm_from_env("TARNIS_TEST_FNTRACE_ARM");
    EXPECT_EQ(fntrace_arm_count(), 2u) << "junk skipped, a repeated target kept once";
    EXPECT_FALSE(fntrace_arm_record_all());
    // The value 0 empties the list rather than arming address 0.
    setenv("TARNIS_TEST_FNTRACE_ARM", "0", 1);
    fntrace_arm_from_env("TARNIS_TEST_FNTRACE_ARM");
    EXPECT_EQ(fntrace_arm_count(), 0u) << "0 clears";
    unsetenv("TARNIS_TEST_FNTRACE_ARM");
}

} // namespace
