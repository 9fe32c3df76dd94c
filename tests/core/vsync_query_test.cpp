// The native vsync-query routine against the same routine interpreted by the
// dirty-RAM dispatch: identical registers, stack and clock from identical
// machines; the admission checks; event horizons with fake device distances;
// the site lists and the statistics text.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/precise.h"
#include "core/vsync_query.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/child.h"
#include "tests/core/support/mips_code.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace mips_code;

constexpr uint32_t kFunc = 0x800A0000u; // above the overlay floor: interpreted when dispatched
// The data words sit at 0x8009xxxx, so the routine reaches each one as LUI 0x8009 plus its low
// half. Because every low half is below 0x8000, sign extension adds no carry.
constexpr uint32_t kDataBase = 0x80090000u;
constexpr uint32_t kGpuStatPtr = kDataBase + 0x100;
constexpr uint32_t kTimer1Ptr = kDataBase + 0x104;
constexpr uint32_t kCounter = kDataBase + 0x108;
constexpr uint32_t kTimer1Cache = kDataBase + 0x10C;
// These are the values the query path leaves in v0 and v1.
constexpr uint32_t kCounterValue = 0x00012345u;
constexpr uint32_t kCacheValue = 0x0000BEEFu;
// Stack pointer on entry. The routine's 32-byte frame spans kStack - 32 up to kStack - 1.
constexpr uint32_t kStack = 0x801FF000u;
// SetUpTestSuite lists this site for the horizon and kExtraSite for the extra horizon. kOtherSite
// is in neither list.
constexpr uint32_t kListedSite = 0x80030010u;
constexpr uint32_t kExtraSite = 0x80030020u;
constexpr uint32_t kOtherSite = 0x80030030u;
constexpr uint32_t UNSUPPORTED = 0x13u << 26;


// The routine as the game has it: query path with a branch on a0 at +56,
// a jump at +72 over the wait path (here unsupported words, so that an
// interpreted run that strays there fails) to the epilogue at +304.
std::vector<uint32_t> routine() {
    // 82 words cover the epilogue, which starts at word 76 (76 * 4 = 304). Every word not assigned
    // below keeps the filler value.
    std::vector<uint32_t> w(82, UNSUPPORTED);
    const uint32_t lo = 0xFFFF;
    w[0] = LUI(2, 0x8009);
    w[1] = LW(2, 2, kGpuStatPtr & lo);
    w[2] = LUI(3, 0x8009);
    w[3] = LW(3, 3, kTimer1Ptr & lo);
    // Opens the 32-byte frame and saves ra at sp + 24 (kStack - 8), s1 at sp + 20 and s0 at sp +
    // 16. The epilogue at word 76 restores them in the same places.
    w[4] = ADDIU(29, 29, uint32_t(-32));
    w[5] = SW(31, 29, 24);
    w[6] = SW(17, 29, 20);
    w[7] = SW(16, 29, 16);
    // The two pointer words written by prepare give s0 the GPU status word and v0 the timer-1
    // value.
    w[8] = LW(16, 2, 0);
    w[9] = LW(2, 3, 0);
    w[10] = LUI(3, 0x8009);
    w[11] = LW(3, 3, kTimer1Cache & lo);
    w[12] = NOP;
    // Subtracts the cached timer value. The ANDI in the branch's delay slot keeps the low 16 bits
    // of the difference in s1.
    w[13] = r_type(2, 3, 2, 0x23);   // subu v0, v0, v1
    w[14] = i_type(0x05, 4, 0, 1);   // bne a0, zero, +64
    w[15] = i_type(0x0C, 2, 17, lo); // andi s1, v0, 0xFFFF
    w[16] = LUI(2, 0x8009);
    // The counter is loaded into v0, then the J lands on the epilogue with a NOP in its delay
    // slot. Counting words 0 to 19 and 76 to 81, the query path runs 26 instructions.
    w[17] = LW(2, 2, kCounter & lo);
    w[18] = J(kFunc + 304);
    w[19] = NOP;
    w[76] = LW(31, 29, 24);
    w[77] = LW(17, 29, 20);
    w[78] = LW(16, 29, 16);
    w[79] = ADDIU(29, 29, 32);
    w[80] = JR_RA;
    w[81] = NOP;
    return w;
}

void write_ram_word(uint32_t address, uint32_t value) {
    // Masking with 0x1FFFFF maps any KSEG address onto the 2 MiB RAM. For example, kStack maps to
    // offset 0x1FF000.
    memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4);
}
uint32_t ram_word(uint32_t address) {
    uint32_t v;
    memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return v;
}

// The statistics members as numbers, by name.
std::map<std::string, uint64_t> stats() {
    // Scans the "key":number members one after another. strtoull starts two characters past the
    // closing quote, skipping the quote and the colon, and stores its end pointer in p, so the
    // next key search begins after the number. The parser assumes no spaces and that 1024 bytes
    // hold the whole text.
    char text[1024];
    psx_vsync_query_hle_stats_json(text, sizeof text);
    std::map<std::string, uint64_t> out;
    for (char* p = strchr(text, '"'); p; p = strchr(p, '"')) {
        char* end = strchr(p + 1, '"');
        std::string key(p + 1, end);
        out[key] = strtoull(end + 2, &p, 10);
    }
    return out;
}

enum class Icache { Cold, Warm };

struct Start {
    const char* name;
    Icache icache;
    uint8_t pending_load; // a load retiring in the routine's first instruction (32: none)
    uint32_t stall;
};

class VsyncQuery : public machine_test::Machine {
  protected:
    // Registration runs once for the whole suite. The lists persist across tests, which is why
    // SiteListsIgnoreZeroDuplicatesAndOverflow expects at least one listed site.
    static void SetUpTestSuite() {
        psx_vsync_query_hle_add_event_horizon_site(kListedSite);
        psx_vsync_query_hle_add_extra_event_horizon_site(kExtraSite);
    }

    void SetUp() override {
        Machine::SetUp();
        prepare(Start{"default", Icache::Cold, 32, 0});
    }

    void TearDown() override {
        // Restores the default switches (1, 1, 1, 0) that the statistics test reads back, so a
        // test that fails midway does not change the next one.
        psx_vsync_query_hle_set_enabled(1);
        psx_vsync_query_hle_set_horizon_enabled(1);
        psx_vsync_query_hle_set_extra_horizon_enabled(1);
        psx_vsync_query_hle_set_horizon_any(0);
        g_precise_mode = 0;
        Machine::TearDown();
    }

    // The same machine every time: routine and data in RAM, registers,
    // clock, interrupt state and instruction cache.
    void prepare(const Start& start) {
        // Zeroing all of RAM means that, for example, the saved-ra slot reads 0 whenever nothing
        // has been stored there.
        memset(memory_get_ram_ptr(), 0, 0x200000);
        const std::vector<uint32_t> words = routine();
        memcpy(memory_get_ram_ptr() + (kFunc & 0x1FFFFFu), words.data(), 4 * words.size());
        write_ram_word(kGpuStatPtr, 0x1F801814u);
        write_ram_word(kTimer1Ptr, 0x1F801110u);
        write_ram_word(kCounter, kCounterValue);
        write_ram_word(kTimer1Cache, kCacheValue);
        write_ram_word(kStack - 4, 0xCAFE0001u); // outside the routine's frame
        psx_cycles_reset_for_boot();
        interrupts_init();
        reset_cpu(&cpu);
        i_mask = 0;
        // Each register gets a distinct value, 0x1100 × r, so any register swapped between the
        // native and interpreted runs shows up. A nonzero a0 selects the query path, whereas a0 =
        // 0 is declined as wait mode.
        for (uint32_t r = 1; r < 32; r++)
            cpu.gpr[r] = 0x1100u * r;
        cpu.gpr[4] = 0xFFFFFFFFu;
        cpu.gpr[29] = kStack;
        // The return lands on a listed site, so the horizon applies by default.
        cpu.gpr[31] = kListedSite;
        cpu.hi = 0x12121212u;
        cpu.lo = 0x34343434u;
        cpu.pc = kFunc;
        // For a warm cache, each routine word's address is stored as its own tag, indexed by
        // word-address bits 2..11. The 82 words fit into the 1024 entries without colliding.
        if (start.icache == Icache::Warm)
            for (uint32_t offset = 0; offset < 4 * words.size(); offset += 4)
                g_psx_icache_tv[((kFunc + offset) >> 2) & 0x3FFu] = kFunc + offset;
        cpu.load_pending_reg = start.pending_load;
        cpu.load_stall_cycles = start.stall;
        // Starting the clock 1000 cycles in gives a known base. The native-versus-interpreted test
        // then requires more than 1000 + 26 cycles.
        psx_cyc_charge(1000);
    }

    struct Outcome {
        CPUState cpu;
        // Nine words starting at kStack - 32: the eight-word frame plus the word at the entry
        // stack pointer. stack[6] is the ra slot.
        uint32_t stack[9];
        uint64_t cycles;
    };

    Outcome outcome() const {
        Outcome o;
        o.cpu = cpu;
        for (uint32_t i = 0; i < 9; i++)
            o.stack[i] = ram_word(kStack - 32 + 4 * i);
        o.cycles = psx_get_cycle_count();
        return o;
    }

    // Cycles the routine costs from the prepared machine, without a horizon.
    uint64_t routine_cost() {
        prepare(Start{"cost", Icache::Cold, 32, 0});
        const uint64_t before = psx_get_cycle_count();
        fakes::set_read("cdrom_load_in_progress", 0);
        EXPECT_EQ(psx_vsync_query_hle_enter(&cpu, kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache), 1);
        return psx_get_cycle_count() - before;
    }

    // Passes the routine's entry and its four data addresses, in the same order
    // psx_vsync_query_hle_configure takes them.
    int enter() { return psx_vsync_query_hle_enter(&cpu, kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache); }
};

TEST_F(VsyncQuery, NativeRunMatchesTheInterpretedRoutine) {
    const Start starts[] = {
        {"cold instruction cache", Icache::Cold, 32, 0},
        {"warm instruction cache", Icache::Warm, 32, 0},
        {"load retiring on entry", Icache::Warm, 2, 5},
        {"load on a0 retiring on entry", Icache::Cold, 4, 3},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        // Each start is prepared twice, so the native call and the interpreted dispatch begin from
        // identical machines.
        prepare(start);
        const uint64_t handled = stats()["handled"];
        ASSERT_EQ(enter(), 1);
        EXPECT_EQ(stats()["handled"], handled + 1);
        const Outcome native = outcome();

        prepare(start);
        // The dispatch interprets the routine straight from RAM and returns through ra to the
        // listed site.
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kFunc, cpu.gpr[31]), 1);
        const Outcome interpreted = outcome();

        for (int r = 0; r < 32; r++)
            EXPECT_EQ(native.cpu.gpr[r], interpreted.cpu.gpr[r]) << "r" << r;
        EXPECT_EQ(native.cpu.hi, interpreted.cpu.hi);
        EXPECT_EQ(native.cpu.lo, interpreted.cpu.lo);
        EXPECT_EQ(native.cpu.pc, kListedSite);
        EXPECT_EQ(interpreted.cpu.pc, kListedSite);
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(native.stack[i], interpreted.stack[i]) << "stack word sp - " << 32 - 4 * i;
        EXPECT_EQ(native.cycles, interpreted.cycles) << "the routine's cycle cost";
        // Slot 32 stands for "no register" and is never read.
        for (int r = 0; r < 32; r++)
            EXPECT_EQ(native.cpu.load_countdown[r], interpreted.cpu.load_countdown[r]) << "load countdown of r" << r;
        EXPECT_EQ(native.cpu.load_countdown_reg, interpreted.cpu.load_countdown_reg);
        EXPECT_EQ(native.cpu.load_retired_reg, interpreted.cpu.load_retired_reg);
        EXPECT_EQ(native.cpu.gpr[2], kCounterValue) << "v0 = the vertical-blank counter";
        EXPECT_EQ(native.cpu.gpr[3], kCacheValue) << "v1 = the cached counter-1 value";
        EXPECT_EQ(native.cpu.gpr[29], kStack);
        EXPECT_EQ(native.stack[6], kListedSite) << "ra saved at sp - 8";
        EXPECT_EQ(native.stack[7], 0xCAFE0001u) << "the frame's unused word is untouched";
        EXPECT_GT(native.cycles, 1000u + 26);
    }
}

TEST_F(VsyncQuery, DeclinedCallsCountTheirReasonAndChangeNothing) {
    struct Case {
        const char* name;
        const char* counter;
        uint32_t a0;
        bool disabled, precise;
        uint32_t gpustat_word, timer1_word;
    };
    // a0 = 0 and the disabled switch both count as fallback_mode, and precise mode counts as
    // fallback_diagnostic. A pointer word other than 0x1F801814 or 0x1F801110 counts as
    // fallback_layout.
    const Case cases[] = {
        {"wait mode", "fallback_mode", 0, false, false, 0x1F801814u, 0x1F801110u},
        {"disabled", "fallback_mode", 0xFFFFFFFFu, true, false, 0x1F801814u, 0x1F801110u},
        {"precise mode", "fallback_diagnostic", 0xFFFFFFFFu, false, true, 0x1F801814u, 0x1F801110u},
        {"GPU pointer word", "fallback_layout", 0xFFFFFFFFu, false, false, 0x1F801810u, 0x1F801110u},
        {"timer pointer word", "fallback_layout", 0xFFFFFFFFu, false, false, 0x1F801814u, 0x1F801100u},
    };
    const char* counters[] = {"fallback_mode", "fallback_diagnostic", "fallback_layout", "handled"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(Start{c.name, Icache::Cold, 32, 0});
        cpu.gpr[4] = c.a0;
        write_ram_word(kGpuStatPtr, c.gpustat_word);
        write_ram_word(kTimer1Ptr, c.timer1_word);
        psx_vsync_query_hle_set_enabled(c.disabled ? 0 : 1);
        g_precise_mode = c.precise ? 1 : 0;
        // A read in progress and an event 5000 cycles away would allow a horizon if the routine
        // ran. Because horizon_hits stays unchanged, a declined call skips that path too.
        fakes::set_read("cdrom_load_in_progress", 1);
        fakes::set_cycles("sio_cycles_to_irq", 5000);
        CPUState before;
        // The whole record is copied byte for byte, padding included, so the memcmp below compares
        // like with like.
        memcpy(&before, &cpu, sizeof cpu);
        const uint64_t cycles = psx_get_cycle_count();
        std::map<std::string, uint64_t> was = stats();

        EXPECT_EQ(enter(), 0);
        std::map<std::string, uint64_t> now = stats();
        EXPECT_EQ(now["calls"], was["calls"] + 1);
        for (const char* counter : counters)
            EXPECT_EQ(now[counter], was[counter] + (strcmp(counter, c.counter) == 0)) << counter;
        EXPECT_EQ(memcmp(&cpu, &before, sizeof cpu), 0) << "the CPU record is unchanged";
        EXPECT_EQ(psx_get_cycle_count(), cycles);
        EXPECT_EQ(ram_word(kStack - 8), 0u) << "nothing stored";
        EXPECT_EQ(now["horizon_hits"], was["horizon_hits"]);
        psx_vsync_query_hle_set_enabled(1);
        g_precise_mode = 0;
    }
}

TEST_F(VsyncQuery, TryRunsOnlyAtTheConfiguredEntry) {
    // psx_vsync_query_hle_try runs only when the given PC equals the configured entry. Called at
    // kFunc + 4 it declines and leaves the PC alone.
    psx_vsync_query_hle_configure(kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc + 4), 0);
    EXPECT_EQ(cpu.pc, kFunc);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(cpu.pc, kListedSite);
    EXPECT_EQ(cpu.gpr[2], kCounterValue);
    // After zeroing the configuration, the call declines even at kFunc. The machine is prepared
    // again because the previous run moved the PC to the listed site.
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    prepare(Start{"unconfigured", Icache::Cold, 32, 0});
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
}

TEST_F(VsyncQuery, HorizonJumpsToTheDrivesInterruptWhenTheNextEventIsTooClose) {
    const uint64_t cost = routine_cost();
    prepare(Start{"horizon", Icache::Cold, 32, 0});
    fakes::set_read("cdrom_load_in_progress", 1);
    // The next event is 64 cycles away, and that case is declined when the drive has no answer.
    // Here the drive's interrupt is 5000 away, so the clock skips 5000 on top of the routine's
    // cost, and the skip is counted as a main-horizon hit.
    fakes::set_cycles("sio_cycles_to_irq", 64);
    fakes::set_cycles("cdrom_cycles_to_irq", 5000);
    std::map<std::string, uint64_t> was = stats();
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(psx_get_cycle_count() - before, 5000 + cost);
    std::map<std::string, uint64_t> now = stats();
    EXPECT_EQ(now["horizon_hits"], was["horizon_hits"] + 1);
    EXPECT_EQ(now["horizon_cycles"], was["horizon_cycles"] + 5000);
    EXPECT_EQ(now["extra_horizon_hits"], was["extra_horizon_hits"]);
    EXPECT_EQ(cpu.pc, kListedSite);
    uint64_t hits = 0, cycles = 0;
    // The totals add the main and extra counters together. Passing null for both outputs must be
    // accepted.
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, now["horizon_hits"] + now["extra_horizon_hits"]);
    EXPECT_EQ(cycles, now["horizon_cycles"] + now["extra_horizon_cycles"]);
    psx_vsync_query_hle_horizon_totals(nullptr, nullptr);
}

TEST_F(VsyncQuery, HorizonSitesAndDistances) {
    struct Case {
        const char* name;
        uint32_t site;
        bool extra_enabled, any, loading;
        uint32_t next_event, drive;
        uint32_t main_gain, extra_gain; // cycles skipped, by counter
    };
    const uint32_t none = 0xFFFFFFFFu;
    // Reading the table: a listed site gains on the main counter and an extra site on the extra
    // counter. Horizon-any (any switch) lets an unlisted site gain on the main counter and lets an
    // extra site gain even with extra horizons off. The skip is allowed up to 1200000 cycles but
    // not 1200001. A next event 64 away is skipped only to a drive distance other than 64.
    const Case cases[] = {
        {"listed site", kListedSite, true, false, true, 3000, none, 3000, 0},
        {"extra site", kExtraSite, true, false, true, 3000, none, 0, 3000},
        {"extra site, extra horizons off", kExtraSite, false, false, true, 3000, none, 0, 0},
        {"extra site, extra off, any site", kExtraSite, false, true, true, 3000, none, 0, 3000},
        {"unlisted site", kOtherSite, true, false, true, 3000, none, 0, 0},
        {"unlisted site, any site", kOtherSite, true, true, true, 3000, none, 3000, 0},
        {"next event at the limit", kListedSite, true, false, true, 1200000, none, 1200000, 0},
        {"next event past the limit", kListedSite, true, false, true, 1200001, none, 0, 0},
        {"next event 65 away", kListedSite, true, false, true, 65, none, 65, 0},
        {"drive answers 64", kListedSite, true, false, true, 64, 64, 0, 0},
        {"no event at all", kListedSite, true, false, true, none, none, 0, 0},
        {"no CD-ROM read", kListedSite, true, false, false, 3000, none, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // routine_cost prepares its own machine and sets a fake, so the case is prepared again and
        // the fakes are reset afterwards.
        const uint64_t cost = routine_cost();
        prepare(Start{c.name, Icache::Cold, 32, 0});
        fakes::reset();
        cpu.gpr[31] = c.site;
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_enabled);
        // The setter returns whether the value passed was nonzero, so passing 7 yields 1.
        EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(c.any ? 7 : 0), c.any ? 1 : 0);
        fakes::set_read("cdrom_load_in_progress", c.loading);
        fakes::set_cycles("sio_cycles_to_irq", c.next_event);
        fakes::set_cycles("cdrom_cycles_to_irq", c.drive);
        std::map<std::string, uint64_t> was = stats();
        const uint64_t before = psx_get_cycle_count();

        ASSERT_EQ(enter(), 1) << "the routine runs natively either way";
        EXPECT_EQ(cpu.pc, c.site);
        EXPECT_EQ(cpu.gpr[2], kCounterValue);
        EXPECT_EQ(psx_get_cycle_count() - before, cost + c.main_gain + c.extra_gain);
        std::map<std::string, uint64_t> now = stats();
        EXPECT_EQ(now["horizon_hits"] - was["horizon_hits"], c.main_gain ? 1u : 0u);
        EXPECT_EQ(now["horizon_cycles"] - was["horizon_cycles"], c.main_gain);
        EXPECT_EQ(now["extra_horizon_hits"] - was["extra_horizon_hits"], c.extra_gain ? 1u : 0u);
        EXPECT_EQ(now["extra_horizon_cycles"] - was["extra_horizon_cycles"], c.extra_gain);
        psx_vsync_query_hle_set_extra_horizon_enabled(1);
        psx_vsync_query_hle_set_horizon_any(0);
    }
}

TEST_F(VsyncQuery, HorizonSwitchedOffAsksNoDevice) {
    psx_vsync_query_hle_set_horizon_enabled(0);
    fakes::set_read("cdrom_load_in_progress", 1);
    fakes::set_cycles("sio_cycles_to_irq", 3000);
    const uint64_t hits = stats()["horizon_hits"];
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(stats()["horizon_hits"], hits);
    // With the horizon off, not even the CD-ROM read state is queried.
    EXPECT_TRUE(fakes::calls_to("cdrom_load_in_progress").empty());
}

TEST_F(VsyncQuery, SiteListsIgnoreZeroDuplicatesAndOverflow) {
    const uint32_t listed_before = uint32_t(stats()["horizon_sites"]);
    ASSERT_GE(listed_before, 1u) << "the suite's listed site";
    // Neither zero nor an already listed site changes the count.
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_event_horizon_site(kListedSite);
    EXPECT_EQ(stats()["horizon_sites"], listed_before);
    // Distinct addresses are added until the list is full, so the next one must be dropped.
    for (uint32_t i = 0; stats()["horizon_sites"] < PSX_VSYNC_QUERY_MAX_SITES; i++)
        psx_vsync_query_hle_add_event_horizon_site(0x80040000u + 4 * i);
    psx_vsync_query_hle_add_event_horizon_site(0x80050000u);
    EXPECT_EQ(stats()["horizon_sites"], uint64_t(PSX_VSYNC_QUERY_MAX_SITES)) << "a 49th site is ignored";

    // The ignored 49th gets no horizon; the listed one still does.
    fakes::set_read("cdrom_load_in_progress", 1);
    fakes::set_cycles("sio_cycles_to_irq", 3000);
    const uint64_t hits = stats()["horizon_hits"];
    // The return lands on the dropped site, so no hit is counted. The following prepare restores
    // ra to the listed site, and that run counts exactly one hit.
    cpu.gpr[31] = 0x80050000u;
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(stats()["horizon_hits"], hits);
    prepare(Start{"listed", Icache::Cold, 32, 0});
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(stats()["horizon_hits"], hits + 1);

    const uint32_t extra_before = uint32_t(stats()["extra_horizon_sites"]);
    psx_vsync_query_hle_add_extra_event_horizon_site(kExtraSite);
    psx_vsync_query_hle_add_extra_event_horizon_site(0);
    EXPECT_EQ(stats()["extra_horizon_sites"], extra_before);
}

TEST_F(VsyncQuery, StatisticsTextParsesWithItsMembersInOrder) {
    char text[1024];
    const int n = psx_vsync_query_hle_stats_json(text, sizeof text);
    // The return value is the text's length. The text holds the members without braces, so it is
    // wrapped in braces before being parsed as JSON.
    ASSERT_EQ(n, int(strlen(text)));
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vsync_stats_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "stats.json").string();
    std::ofstream(path) << "{" << text << "}";
    EXPECT_EQ(child::json(path, "list(doc.keys())"),
              "[\"enabled\", \"horizon_enabled\", \"extra_horizon_enabled\", \"horizon_any\", \"calls\", \"handled\", "
              "\"fallback_mode\", \"fallback_diagnostic\", \"fallback_layout\", \"horizon_sites\", "
              "\"horizon_hits\", \"horizon_cycles\", \"extra_horizon_sites\", \"extra_horizon_hits\", "
              "\"extra_horizon_cycles\"]");
    // The first four members are the switches, and TearDown restores them to these values.
    EXPECT_EQ(child::json(path, "[doc[k] for k in list(doc.keys())[:4]]"), "[1, 1, 1, 0]") << "default switches";
    std::filesystem::remove_all(dir);
}

TEST_F(VsyncQuery, StatisticsTextKeepsSnprintfsContractInSmallBuffers) {
    char full[1024];
    const int length = psx_vsync_query_hle_stats_json(full, sizeof full);
    // A null buffer with size 0 still returns the full length, as snprintf does.
    EXPECT_EQ(psx_vsync_query_hle_stats_json(nullptr, 0), length);
    for (int size : {1, 16, 64, 200}) {
        SCOPED_TRACE(size);
        // Four '#' guard bytes on each side show that no write goes outside the given size. A size
        // of 1 leaves only the terminator, so the text read back is empty.
        std::vector<char> buf(size_t(size) + 8, '#');
        EXPECT_EQ(psx_vsync_query_hle_stats_json(buf.data() + 4, size), length) << "the untruncated length";
        EXPECT_EQ(std::string(buf.data() + 4), std::string(full, size_t(size - 1))) << "terminated prefix";
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "####");
        EXPECT_EQ(std::string(buf.end() - 4, buf.end()), "####");
    }
}

} // namespace
