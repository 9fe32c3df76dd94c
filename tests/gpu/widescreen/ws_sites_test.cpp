// Cull sites, widened compares, angles and the aspect cone: the compares at
// a margin of 53 and of 0, the site lookups and their limits, the automatic
// screen-cull detector, a guest routine run through the interpreter with the
// real site tables, the angle formula and the cone decision with its cache,
// hysteresis and queue guard over guest RAM.
#include "core/bus.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/mips_code.h"

#include <string.h>

#include <vector>

namespace {

using namespace mips_code;

// SUBU rd, rs, rt as an R-type word with funct 0x23. r_type takes its fields in the order rs, rt,
// rd, funct, so the arguments are reordered here.
uint32_t SUBU(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0x23);
}

// At 16:9 a 320-column display grows by 106 columns, 53 a side; this is the margin M the expected
// values below are built from.
constexpr int32_t kMargin = 53; // 16:9

class WidescreenSites : public machine_test::Machine {
  protected:
    // Site tables are emptied before each test so none carries over. full_2d 1 makes mode 1 count
    // as gameplay, so margin(true) yields a nonzero margin.
    void SetUp() override {
        Machine::SetUp();
        reset_cpu(&cpu);
        uninstall();
        gpu_ws_set_full_2d(1);
        s_frame_count = 1000;
    }
    // Empties the lists again, then restores full_2d 0 and 4:3 mode 0.
    void TearDown() override {
        uninstall();
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        Machine::TearDown();
    }
    // Every site list is emptied, the aspect cone removed and the automatic hooks turned off. The
    // cull immediates go back to widths 320, 321 and heights 224, 241; the detector rows and the
    // routine rely on these, and the lookup test replaces them.
    static void uninstall() {
        gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
        gpu_ws_set_slti_lower_cull_sites(nullptr, 0);
        gpu_ws_set_negsub_cull_sites(nullptr, 0);
        gpu_ws_set_vxrange_cull_sites(nullptr, 0);
        gpu_ws_set_depth_cull_sites(nullptr, 0);
        gpu_ws_set_plane_nx_sites(nullptr, 0);
        gpu_ws_set_xclip_load_sites(nullptr, 0);
        gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
        gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
        gpu_ws_set_angle_sites(nullptr, nullptr, 0);
        gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                               nullptr, nullptr, nullptr);
        gpu_ws_set_auto_hooks(0, 0);
        const int32_t w[] = {320, 321}, h[] = {224, 241};
        gpu_ws_set_cull_imms(w, 2, h, 2);
    }
    // Margin 53 plus the guard (16:9 GTE X scaling in gameplay) or 0
    // (widescreen off).
    static void margin(bool wide) {
        // Mode 1 at 16:9 in gameplay, or mode 0. The assertion confirms the margin each expected
        // value assumes: 53 plus the cull guard, or 0.
        gpu_ws_configure(16, 9, 0, 0, wide ? 1 : 0);
        ASSERT_EQ(psx_ws_x_margin(), wide ? kMargin + ws_cull_guard_pixels : 0);
    }
    // Writes host words at the RAM offset; masking the address with 0x1FFFFF makes KSEG0 and
    // physical addresses land alike.
    static void poke(uint32_t address, const std::vector<uint32_t>& words) {
        memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), words.data(), 4 * words.size());
    }
    static uint32_t peek(uint32_t address) {
        uint32_t w;
        memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
        return w;
    }
};

// ---- widened compares ----

TEST_F(WidescreenSites, CompareTableAtMargin53AndAt0) {
    // The plain column is the MIPS result itself: SLTI and SLTIU sign-extend the 16-bit immediate,
    // and SLTIU then compares unsigned.
    const auto slti = [](int32_t v, int32_t imm) { return int32_t(v < int32_t(int16_t(imm))); };
    const auto sltiu = [](uint32_t v, int32_t imm) { return int32_t(v < uint32_t(int32_t(int16_t(imm)))); };
    const struct {
        const char* name;
        int32_t wide, plain;
        int32_t (*call)();
    } rows[] = {
        {"cull_slti(360, 320)", 1, slti(360, 320), [] { return psx_ws_cull_slti(360, 320); }},
        {"cull_slti_lower(-40, 0)", 0, slti(-40, 0), [] { return psx_ws_cull_slti_lower(-40, 0); }},
        {"cull_bltz(-40)", 0, 1, [] { return psx_ws_cull_bltz(-40); }},
        {"cull_sltiu(0xFFD0, 320)", 1, sltiu(0xFFFFFFD0u, 320), [] { return psx_ws_cull_sltiu(0xFFD0, 320); }},
        {"cull_vxrange(0x1FFD0, 320)", 1, int32_t(0xFFD0u < 320u), [] { return psx_ws_cull_vxrange(0x1FFD0, 320); }},
        {"depth_bound(-5)", -7, -5, [] { return psx_ws_depth_bound(-5); }},
        {"plane_nx(4096)", 3072, 4096, [] { return psx_ws_plane_nx(4096); }},
        {"player_x_bound(0x01400000)", 0x01AA0000, 0x01400000, [] { return psx_ws_player_x_bound(0x01400000); }},
        {"xclip_bound(100)", 0x7FFFFFFF, 100, [] { return psx_ws_xclip_bound(100); }},
        {"cull_keep_result(0, 1)", 1, 0, [] { return psx_ws_cull_keep_result(0, 1); }},
        {"cull_keep_result(1, 0)", 0, 1, [] { return psx_ws_cull_keep_result(1, 0); }},
    };
    // At M = 53, 360 < 320 + 53 holds, and -40 is no longer below -53 for the lower bound or BLTZ.
    // 0xFFD0, read as a signed 16-bit -48, lies inside the widened range for SLTIU and for
    // vxrange's low half. plane_nx scales 4096 by 3/4 to 3072, and the player bound grows from 320
    // << 16 to 426 << 16. The xclip bound opens to INT32_MAX, and cull_keep_result returns its
    // second argument.
    margin(true);
    for (const auto& r : rows)
        EXPECT_EQ(r.call(), r.wide) << r.name << " at M = 53";
    // At M = 0 every call gives the plain answer, and cull_keep_result returns its first argument.
    margin(false);
    for (const auto& r : rows)
        EXPECT_EQ(r.call(), r.plain) << r.name << " at M = 0";
}

// Sites are stored and matched without the segment bits. A site given as 0x00010000 is hit at
// 0x80010000 and 0xA0010000, but not at the next word and not through a different list.
TEST_F(WidescreenSites, LookupsMatchPhysicalAddressesAndCutLongLists) {
    const uint32_t sites[] = {0x00010000u};
    gpu_ws_set_explicit_cull_sites(nullptr, 0, sites, 1, nullptr, 0);
    for (uint32_t pc : {0x00010000u, 0x80010000u, 0xA0010000u})
        EXPECT_EQ(psx_ws_is_cull_slti_site(pc), 1) << std::hex << pc;
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80010004u), 0);
    EXPECT_EQ(psx_ws_is_cull_range_site(0x80010000u), 0) << "another list";

    const uint32_t keep_addr[] = {0x80020000u}, keep_word[] = {SLTI(2, 5, 320)}, keep_result[] = {7};
    // A keep site needs both its address and its expected instruction word. On a match the forced
    // result 7 is stored as 1; on a miss out keeps its value.
    gpu_ws_set_cull_keep_sites(keep_addr, keep_word, keep_result, 1);
    uint32_t out = 99;
    margin(true);
    EXPECT_EQ(psx_ws_cull_keep_site(0x00020000u, SLTI(2, 5, 321), 0, &out), 0) << "another word is no site";
    EXPECT_EQ(out, 99u);
    EXPECT_EQ(psx_ws_cull_keep_site(0xA0020000u, SLTI(2, 5, 320), 0, &out), 1);
    EXPECT_EQ(out, 1u) << "a forced result is stored as 0 or 1";

    // Site lists hold 64 entries and cull immediate lists 8, and anything beyond is dropped. Each
    // setter replaces the previous list, so 320 is no longer a width afterwards.
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 65; i++)
        many.push_back(0x80030000u + 4 * i);
    gpu_ws_set_depth_cull_sites(many.data(), 65);
    EXPECT_EQ(psx_ws_is_cull_depth_site(many[63]), 1);
    EXPECT_EQ(psx_ws_is_cull_depth_site(many[64]), 0) << "a 65th site is cut";

    const int32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    gpu_ws_set_cull_imms(widths, 9, nullptr, 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(8), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(9), 0) << "a 9th immediate is cut";
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0) << "the list was replaced";
}

// g_ws_interp_hooks is nonzero only while some site list has entries or the automatic hooks are
// on. A count of 0 uninstalls a list even when its array pointer is not null.
TEST_F(WidescreenSites, InterpreterHooksAreOnlyWhileSomethingIsInstalled) {
    EXPECT_EQ(g_ws_interp_hooks, 0);
    const uint32_t site[] = {0x80010000u}, word[] = {0};
    gpu_ws_set_negsub_cull_sites(site, 1);
    EXPECT_NE(g_ws_interp_hooks, 0);
    gpu_ws_set_negsub_cull_sites(site, 0);
    EXPECT_EQ(g_ws_interp_hooks, 0);
    gpu_ws_set_angle_sites(site, word, 1);
    EXPECT_NE(g_ws_interp_hooks, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_NE(g_ws_interp_hooks, 0);
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(g_ws_interp_hooks, 0);
}

TEST_F(WidescreenSites, ScreenCullDetector) {
    // width is an SLTI against 320 and height an SLTIU against 224, the defaults uninstall
    // restores. add writes r3 = r4 + r5, and sub writes r6 = r4 - r5 from the same operands.
    const uint32_t width = SLTI(2, 4, 320), height = SLTIU(2, 4, 224);
    const uint32_t add = ADDU(3, 4, 5), sub = SUBU(6, 4, 5);
    const struct {
        const char* name;
        std::vector<uint32_t> words;
        int32_t index, expected;
    } rows[] = {
        {"BLTZ with a width compare in its delay slot", {BLTZ(3, 4), width}, 0, 1},
        {"ADDU, BLTZ, SUBU, SLTIU 320", {add, BLTZ(3, 4), NOP, sub, SLTIU(7, 6, 320)}, 1, 1},
        {"the compare two words after the SUBU", {add, BLTZ(3, 4), sub, NOP, SLTIU(7, 6, 320)}, 1, 1},
        {"the SUBU five words on", {add, BLTZ(3, 4), NOP, NOP, NOP, NOP, sub, SLTIU(7, 6, 320)}, 1, 0},
        {"a SUBU of other registers", {add, BLTZ(3, 4), SUBU(6, 4, 6), SLTIU(7, 6, 320)}, 1, 0},
        {"the ADDU writes another register", {ADDU(8, 4, 5), BLTZ(3, 4), sub, SLTIU(7, 6, 320)}, 1, 0},
        {"not a BLTZ", {add, BEQ(3, 0, 4), sub, SLTIU(7, 6, 320)}, 1, 0},
    };
    // The BLTZ at index counts as a cull when a width compare sits in its delay slot. It also
    // counts when an ADDU writes the tested register before it and a SUBU of the same operands
    // follows one or two words later, with its result compared by SLTIU 320. A SUBU five words on,
    // other operands or another branch fail.
    for (const auto& r : rows)
        EXPECT_EQ(psx_ws_cull_bltz_at(r.words.data(), int32_t(r.words.size()), r.index), r.expected) << r.name;

    // A function counts as screen-culling only when it holds both a width compare and a height
    // compare; an empty span never does.
    const std::vector<uint32_t> both = {NOP, width, NOP, height}, widths_only = {width, width, NOP};
    EXPECT_EQ(psx_ws_func_has_screen_cull(both.data(), 4), 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(widths_only.data(), 3), 0) << "no height immediate";
    EXPECT_EQ(psx_ws_func_has_screen_cull(both.data(), 0), 0);
}

// ---- through the interpreter ----

constexpr uint32_t kRoutine = 0x80010000u;
// Results land at kResults + 4 * i in the order the routine's comments list them, and kPlane holds
// the word the plane_nx site loads.
constexpr uint32_t kResults = 0x80018000u;
constexpr uint32_t kPlane = 0x80018100u;

// One instruction of each site kind, each result stored at kResults.
std::vector<uint32_t> routine() {
    // The branch at 0x44 decides the last result. When it is taken, the ADDIU at 0x4C is skipped
    // and r15 keeps the 0 set at 0x40; otherwise r15 becomes 1.
    return {
        SLTI(2, 5, 320),   // 0x00 slti site: r5 = 360
        SW(2, 20, 0),      // 0x04
        SLTIU(3, 6, 320),  // 0x08 auto-cull width compare: r6 = -48
        SW(3, 20, 4),      // 0x0C
        ADDIU(4, 7, 10),   // 0x10 bias site: r7 = 100
        SW(4, 20, 8),      // 0x14
        SUBU(8, 0, 9),     // 0x18 negsub site: r9 = 10
        SW(8, 20, 12),     // 0x1C
        LW(10, 21, 0),     // 0x20 plane_nx site: the word is 4096
        NOP,               // 0x24
        SW(10, 20, 16),    // 0x28
        LUI(11, 0x0140),   // 0x2C signed bound site
        SW(11, 20, 20),    // 0x30
        ADDIU(12, 0, 512), // 0x34 angle site
        SW(12, 20, 24),    // 0x38
        SLTI(14, 0, 224),  // 0x3C a height compare: the code passes the detector
        ADDIU(15, 0, 0),   // 0x40
        BLTZ(13, 2),       // 0x44 auto-cull BLTZ: r13 = -40
        SLTI(14, 0, 320),  // 0x48 delay slot: a width compare
        ADDIU(15, 0, 1),   // 0x4C skipped when the branch is taken
        SW(15, 20, 28),    // 0x50
        NOP,               // 0x54: the end
    };
}

TEST_F(WidescreenSites, ARoutineRunThroughTheInterpreterStoresWidenedResults) {
    poke(kRoutine, routine());
    poke(kPlane, {4096});
    // The bias and SLTI sites go to the explicit list. The SLTIU and the BLTZ at 0x44 are left to
    // the automatic hooks, and the routine passes the detector because it holds both a 320 and a
    // 224 compare.
    const uint32_t slti[] = {kRoutine + 0x00}, bias[] = {kRoutine + 0x10};
    gpu_ws_set_explicit_cull_sites(bias, 1, slti, 1, nullptr, 0);
    const uint32_t negsub[] = {kRoutine + 0x18}, plane[] = {kRoutine + 0x20};
    gpu_ws_set_negsub_cull_sites(negsub, 1);
    gpu_ws_set_plane_nx_sites(plane, 1);
    const uint32_t bound[] = {kRoutine + 0x2C}, bound_word[] = {LUI(11, 0x0140)};
    gpu_ws_set_signed_x_bound_sites(bound, bound_word, 1);
    const uint32_t angle[] = {kRoutine + 0x34}, angle_word[] = {ADDIU(12, 0, 512)};
    gpu_ws_set_angle_sites(angle, angle_word, 1);
    gpu_ws_set_auto_hooks(1, 0);

    const struct {
        int mode;
        std::vector<uint32_t> results;
    } runs[] = {
        {0, {0, 0, 110, uint32_t(-10), 4096, 0x01400000u, 512, 0}},
        {1, {1, 1, 110 + kMargin, uint32_t(-10 - kMargin), 3072, 0x01AA0000u, 604, 1}},
    };
    // Mode 0 gives the plain results. In mode 1, 360 < 373 and -48 falls inside the margin, and
    // the bias and negsub grow by 53. plane_nx becomes 3072, the LUI bound 426 << 16 and the angle
    // 604. BLTZ on -40 is no longer taken, so r15 ends at 1.
    for (const auto& run : runs) {
        gpu_ws_configure(16, 9, 0, 0, run.mode);
        reset_cpu(&cpu);
        g_dirty_ram_code_gen++; // no verdict cached from the other run
        cpu.gpr[5] = 360;
        cpu.gpr[6] = uint32_t(-48);
        cpu.gpr[7] = 100;
        cpu.gpr[9] = 10;
        cpu.gpr[13] = uint32_t(-40);
        cpu.gpr[20] = kResults;
        cpu.gpr[21] = kPlane;
        uint32_t pc = kRoutine;
        // Stepping stops at the final NOP or after 64 steps. When exec_one_fetched returns nonzero
        // the next pc is taken from cpu.pc, otherwise from next.
        for (int steps = 0; pc != kRoutine + 0x54 && steps < 64; steps++) {
            uint32_t insn = 0, next = 0;
            ASSERT_TRUE(interp_fetch(pc, &insn));
            pc = exec_one_fetched(&cpu, pc, insn, &next) ? cpu.pc : next;
            ASSERT_FALSE(g_unsupported_seen) << g_unsupported_reason;
        }
        // Reaching 0x54 shows the loop ended at the routine's end, not on the step limit.
        ASSERT_EQ(pc, kRoutine + 0x54);
        const char* names[] = {"SLTI", "SLTIU", "bias", "negsub", "plane_nx", "LUI bound", "angle", "BLTZ"};
        for (size_t i = 0; i < run.results.size(); i++)
            EXPECT_EQ(peek(kResults + 4 * uint32_t(i)), run.results[i]) << names[i] << " in mode " << run.mode;
    }
}

// ---- angles ----

TEST_F(WidescreenSites, AngleWidening) {
    // Angles are Q12, with 4096 a full turn. Row 512 → 604 matches atan(tan(q) * (160 + m) / 160):
    // 45 degrees gives tan 1 * 213/160 ≈ 1.331, about 53.1 degrees or 604. The other rows pin the
    // ends: 1024 and -1 give 1023, 0 and 1 stay put, and m = 0 leaves q unchanged.
    const struct {
        int32_t q, m, out;
    } rows[] = {{512, 53, 604}, {1024, 10, 1023}, {0, 10, 0}, {300, 0, 300}, {-1, 53, 1023}, {1, 53, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(psx_ws_widen_angle_q12(r.q, r.m), r.out) << r.q << ", " << r.m;
}

// An angle site matches by address, ignoring segment bits, and by its expected word, then returns
// 1 with the possibly widened value in out. Afterwards the debug counters show three counted
// calls, one of them an identity, with a largest input of 512 and a largest output of 604.
TEST_F(WidescreenSites, AngleSitesCountTheirCalls) {
    const uint32_t addr[] = {0x00040000u}, word[] = {ADDIU(2, 0, 512)};
    gpu_ws_set_angle_sites(addr, word, 1);
    uint32_t out = 0;
    EXPECT_EQ(psx_ws_angle_site(0x80040000u, ADDIU(2, 0, 511), &out), 0) << "another word";
    margin(false);
    EXPECT_EQ(psx_ws_angle_site(0x80040000u, word[0], &out), 1);
    EXPECT_EQ(out, 512u);
    margin(true);
    EXPECT_EQ(psx_ws_angle_site(0x80040000u, word[0], &out), 1);
    EXPECT_EQ(out, 604u);
    EXPECT_EQ(psx_ws_angle_widen(300), psx_ws_widen_angle_q12(300, kMargin));
    GpuWsDebugInfo info;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.angle_calls, 3u);
    EXPECT_EQ(info.angle_identity, 1u);
    EXPECT_EQ(info.angle_max_in, 512u);
    EXPECT_EQ(info.angle_max_out, 604u);
}

// ---- the aspect cone ----

constexpr uint32_t kConeSite = 0x80050000u;
// Three halfwords at kForward hold the forward vector in x, z, y order. kQueueCount is the
// halfword the queue guard reads, and the object's type byte sits at kObject + kTypeOffset.
constexpr uint32_t kForward = 0x80060000u;
constexpr uint32_t kQueueCount = 0x80060010u;
constexpr uint32_t kObject = 0x80070000u;
constexpr int32_t kTypeOffset = 0x10;
// Cosines are in 1024ths, since the containment test rejects 1024; 724 / 1024 ≈ 0.707.
constexpr int32_t kCosine = 724; // about 45 degrees: the half-width equals the depth

class AspectCone : public WidescreenSites {
  protected:
    void SetUp() override {
        WidescreenSites::SetUp();
        // The expected word r_type(4, 5, 2, 0x2A) is SLT r2, r4, r5. The object, x, z and y are
        // read from registers 4 to 7 and the guard flag is on; the interpreter-site test confirms
        // registers 4, 5 and 6.
        const uint32_t addr[] = {kConeSite}, expected[] = {r_type(4, 5, 2, 0x2A)};
        const int32_t cosines[] = {kCosine};
        const uint8_t obj[] = {4}, x[] = {5}, z[] = {6}, y[] = {7}, guard[] = {1};
        const uint32_t counts[3] = {kQueueCount, 0, 0}, capacities[3] = {64, 0, 0}, masks[3] = {1u << 3, 0, 0};
        gpu_ws_set_cull_guard_pixels(10);
        // One site, a hysteresis of 20 and a queue reserve of 4, which the decisions below probe.
        // There is one queue counted at kQueueCount with capacity 64 and mask bit 3, and the
        // 10-pixel guard makes M = 63.
        gpu_ws_set_aspect_cone(addr, expected, cosines, obj, x, z, y, guard, 1, kForward, kTypeOffset, 20, 4, counts,
                               capacities, masks);
        // Forward along +z (x, z, y order in memory).
        poke_half(kForward, 0);
        poke_half(kForward + 2, 4096);
        poke_half(kForward + 4, 0);
        poke_half(kQueueCount, 0);
        // Type byte 3, the bit set in the first mask.
        memory_get_ram_ptr()[(kObject + kTypeOffset) & 0x1FFFFF] = 3;
        margin(true);
    }
    void TearDown() override {
        gpu_ws_set_cull_guard_pixels(0);
        WidescreenSites::TearDown();
    }
    static void poke_half(uint32_t address, uint16_t v) { memcpy(memory_get_ram_ptr() + (address & 0x1FFFFF), &v, 2); }
    // An object at depth 1000 whose lateral offset lies at `fraction` of
    // the 4:3 half-width (1000 at this cosine). With M = 63 (53 and the
    // guard of 10), the 4:3-visible part reaches 213 / 160 of it, the wide
    // cone 223 / 160 and the hysteresis (20 more) 243 / 160.
    static int32_t decide(double fraction, uint32_t object = kObject, int32_t game = 1) {
        return psx_ws_aspect_cone_result(kConeSite, game, object, int32_t(1000 * fraction), 1000, 0);
    }
};

TEST_F(AspectCone, Containment) {
    // Arguments run x, z, y, then the forward x, z, y, the cosine and the margin. At x 1200, z
    // 1000 the point lies outside the 4:3 cone (1.2 > 1) but inside it once a margin of 53
    // stretches the cone to 213/160.
    for (int32_t cosine : {1, 512, 1023})
        EXPECT_EQ(psx_ws_aspect_cone_contains(0, 100, 0, 0, 4096, 0, cosine, 0), 1) << "straight ahead, " << cosine;
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, -100, 0, 0, 4096, 0, kCosine, 0), 0) << "behind";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 100, 0, 0, 4096, 0, 1024, 0), 0) << "cosine out of range";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 100, 0, 0, 0, 4096, kCosine, 0), 0) << "no horizontal forward";
    EXPECT_EQ(psx_ws_aspect_cone_contains(1200, 1000, 0, 0, 4096, 0, kCosine, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(1200, 1000, 0, 0, 4096, 0, kCosine, 53), 1) << "within 213/160";
}

TEST_F(AspectCone, DecisionsKeepRejectAndRemember) {
    // The first row passes game 0, which is returned as is. 1.30 < 1.331 is visible at 4:3 and
    // 1.36 < 1.394 is a guard keep. 1.45 < 1.519 stays kept through the hysteresis, while 1.60 is
    // rejected. After that rejection, 1.45 must come back below 1.394 and so stays rejected.
    EXPECT_EQ(decide(2.0, kObject, 0), 0) << "the game keeps it: kept";
    EXPECT_EQ(decide(1.30), 0) << "visible in the 4:3 part of the margin";
    EXPECT_EQ(decide(1.36), 0) << "in the margin: a guard keep";
    EXPECT_EQ(decide(1.45), 0) << "kept last time, within the hysteresis";
    EXPECT_EQ(decide(1.60), 1) << "beyond the hysteresis";
    EXPECT_EQ(decide(1.45), 1) << "rejected last time: needs to come inside M";

    // A queue count of 60 reaches 64 - 4 and forbids a keep, while 59 still allows one. Object
    // address 0 is rejected here.
    poke_half(kQueueCount, 60);
    EXPECT_EQ(decide(1.36), 1) << "queue at capacity 64 - reserve 4";
    poke_half(kQueueCount, 59);
    EXPECT_EQ(decide(1.36), 0);
    EXPECT_EQ(decide(1.36, 0), 1) << "no object to guard";

    GpuWsDebugInfo info;
    gpu_ws_get_debug(&info);
    // Nine decisions were made above. The site's own counters equal the global ones; the site is
    // found by its address without segment bits, and the next word has no site.
    const uint64_t want[8] = {9, 0, 1, 1, 2, 1, 2, 2};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(info.cone[i], want[i]) << "counter " << i;
    EXPECT_EQ(info.cone_queue_high[0], 60u);
    GpuWsAspectConeSiteDebug site;
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0x00050000u, &site), 1);
    EXPECT_EQ(site.address, kConeSite);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(site.counters[i], want[i]) << "site counter " << i;
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x00050004u, &site), 0);
}

TEST_F(AspectCone, TheFirst43CallClearsTheCache) {
    // Kept at M = 63. One call at M = 0 returns the game's result and empties the cache, so back
    // at 16:9 the object at 1.45 has no kept flag and is judged against 1.394.
    EXPECT_EQ(decide(1.36), 0);
    margin(false);
    EXPECT_EQ(decide(1.45), 1) << "4:3: the game's result";
    margin(true);
    EXPECT_EQ(decide(1.45), 1) << "the kept flag did not survive the 4:3 call";
}

TEST_F(AspectCone, ANinthCollidingKeyEvictsTheOldest) {
    // Objects 2048 bytes apart hash to the same home slot: (object >> 2)
    // differs by 512, and so does the product with 433, modulo 512.
    for (uint32_t k = 0; k < 8; k++) {
        s_frame_count = 1000 + k;
        EXPECT_EQ(decide(1.36, kObject + 2048 * k), 0);
    }
    // The eight colliding keys above were stamped at frames 1000 to 1007 and all kept. A ninth at
    // frame 1010 evicts the one stamped 1000 (kObject), while the one stamped 1001 keeps its flag.
    s_frame_count = 1010;
    EXPECT_EQ(decide(1.36, kObject + 2048 * 8), 0);
    EXPECT_EQ(decide(1.45, kObject + 2048 * 1), 0) << "the second key is still kept";
    EXPECT_EQ(decide(1.45, kObject), 1) << "the oldest key was evicted with its kept flag";
}

TEST_F(AspectCone, TheInterpreterSiteReadsTheRegisters) {
    // Only registers 4, 5 and 6 are loaded: the object, x and z. x = 1360 in the low half gives a
    // fraction of 1.36, a guard keep, so out becomes 0. A word that matches nothing returns 0.
    uint32_t gpr[32] = {};
    gpr[4] = kObject;
    gpr[5] = uint32_t(int32_t(1360)) | 0xABCD0000u; // only the low 16 bits count
    gpr[6] = 1000;
    uint32_t out = 7;
    EXPECT_EQ(psx_ws_aspect_cone_site(gpr, kConeSite, r_type(4, 5, 3, 0x2A), 1, &out), 0) << "another word";
    EXPECT_EQ(psx_ws_aspect_cone_site(gpr, kConeSite, r_type(4, 5, 2, 0x2A), 1, &out), 1);
    EXPECT_EQ(out, 0u) << "in the margin: kept";
    EXPECT_EQ(psx_ws_aspect_cone_site(gpr, kConeSite, 0, 1, &out), 1) << "word 0 matches any word";
}

} // namespace

namespace {

TEST_F(AspectCone, AKeptFlagAgesOutAfter121Frames) {
    // The keep at the start still holds 120 frames later. 121 frames after the second keep the
    // flag is gone, and 1.45 is judged against 1.394 again.
    EXPECT_EQ(decide(1.36), 0);
    s_frame_count += 120;
    EXPECT_EQ(decide(1.45), 0) << "120 frames on the flag still holds";
    s_frame_count += 121;
    EXPECT_EQ(decide(1.45), 1) << "121 frames on it is forgotten";
}

} // namespace
