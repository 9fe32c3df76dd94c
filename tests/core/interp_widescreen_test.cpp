// The interpreter's widescreen hooks against a programmable widescreen layer
// that logs every question: the order of the questions per instruction, that
// the first answer decides, that nothing is asked while nothing is
// configured, the windows of the screen-cull detections with their caches,
// and the backdrop classification with its site kinds.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interp_widescreen.h"
#include "core/interpreter.h"
#include "gpu/widescreen/widescreen.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/mips_code.h"

#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

// ---- The programmable widescreen layer ----
//
// Site tests answer yes when their name is in `yes`; the widened values and
// cull tests use the margin kMargin the way the widescreen layer does.
namespace {

constexpr int32_t kMargin = 1000;
constexpr uint32_t kSiteOut = 1;       // what a keep or cone site answers
constexpr uint32_t kAngleOut = 0x1234; // what an angle site answers
constexpr int32_t kBackdropShift = 5000;

struct BackdropCall {
    int32_t input, right, magnitude;
    uint32_t from_interp;
};
struct RingNote {
    uint32_t pc;
    int32_t kind, magnitude, input, output, s7, scratch_hi;
    uint32_t byte, s4, s0;
};

struct WidescreenFake {
    std::set<std::string> yes;
    std::vector<std::string> log;
    std::vector<uint32_t> window; // last words given to func_has_screen_cull
    int32_t bltz_index = -1;
    std::vector<BackdropCall> values;
    std::vector<RingNote> notes;

    int32_t ask(const char* name) {
        log.push_back(name);
        return yes.count(name) ? 1 : 0;
    }
    void reset() { *this = WidescreenFake{}; }
};

WidescreenFake ws;

int32_t sext(uint16_t imm) {
    return int16_t(imm);
}

} // namespace

// The layer's words (g_ws_interp_hooks and the backdrop words) are the
// runtime's own; the fixture switches the questions on.
extern "C" {

int32_t psx_ws_auto_cull_on(void) {
    return ws.ask("auto_cull_on");
}
int32_t psx_ws_backdrop_preload(void) {
    return ws.ask("backdrop_preload");
}
int32_t psx_ws_backdrop_value(int32_t input, int32_t right, int32_t magnitude) {
    ws.log.push_back("backdrop_value");
    ws.values.push_back({input, right, magnitude, g_ws_bd_from_interp});
    g_ws_bd_from_interp = 0;
    return input + (right ? kBackdropShift : -kBackdropShift);
}
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t magnitude, int32_t input, int32_t output, int32_t s7,
                               int32_t scratch_hi, uint32_t byte, uint32_t s4, uint32_t s0) {
    ws.log.push_back("backdrop_ring_note");
    ws.notes.push_back({pc, kind, magnitude, input, output, s7, scratch_hi, byte, s4, s0});
}
int32_t psx_ws_backdrop_x(int16_t x) {
    ws.log.push_back("backdrop_x");
    return x + kMargin;
}

int32_t psx_ws_cull_bltz(int32_t v) {
    ws.log.push_back("cull_bltz");
    return v < -kMargin;
}
int32_t psx_ws_cull_slti(int32_t v, uint16_t imm) {
    ws.log.push_back("cull_slti");
    return v < sext(imm) + kMargin;
}
int32_t psx_ws_cull_slti_lower(int32_t v, uint16_t imm) {
    ws.log.push_back("cull_slti_lower");
    return v < sext(imm) - kMargin;
}
int32_t psx_ws_cull_sltiu(uint32_t v, uint16_t imm) {
    ws.log.push_back("cull_sltiu");
    return v + kMargin < uint32_t(sext(imm) + 2 * kMargin);
}
int32_t psx_ws_cull_vxrange(uint32_t v, uint16_t imm) {
    ws.log.push_back("cull_vxrange");
    return uint16_t(v + kMargin) < uint32_t(sext(imm) + 2 * kMargin);
}

int32_t psx_ws_func_has_screen_cull(const uint32_t* words, int32_t count) {
    ws.window.assign(words, words + count);
    return ws.ask("func_has_screen_cull");
}
int32_t psx_ws_cull_bltz_at(const uint32_t*, int32_t, int32_t index) {
    ws.bltz_index = index;
    return ws.ask("cull_bltz_at");
}
int32_t psx_ws_is_cull_w_imm(uint16_t) {
    return ws.ask("is_cull_w_imm");
}

int32_t psx_ws_aspect_cone_site(const uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t* out) {
    const int32_t hit = ws.ask("aspect_cone_site");
    if (hit)
        *out = kSiteOut;
    return hit;
}
int32_t psx_ws_cull_keep_site(uint32_t, uint32_t, uint32_t, uint32_t* out) {
    const int32_t hit = ws.ask("cull_keep_site");
    if (hit)
        *out = kSiteOut;
    return hit;
}
int32_t psx_ws_angle_site(uint32_t, uint32_t, uint32_t* out) {
    const int32_t hit = ws.ask("angle_site");
    if (hit)
        *out = kAngleOut;
    return hit;
}
int32_t psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) {
    return ws.ask("is_signed_x_bound_site");
}

int32_t psx_ws_is_cull_bias_site(uint32_t) {
    return ws.ask("is_cull_bias_site");
}
int32_t psx_ws_is_cull_slti_site(uint32_t) {
    return ws.ask("is_cull_slti_site");
}
int32_t psx_ws_is_cull_slti_lower_site(uint32_t) {
    return ws.ask("is_cull_slti_lower_site");
}
int32_t psx_ws_is_cull_negsub_site(uint32_t) {
    return ws.ask("is_cull_negsub_site");
}
int32_t psx_ws_is_cull_vxrange_site(uint32_t) {
    return ws.ask("is_cull_vxrange_site");
}
int32_t psx_ws_is_cull_depth_site(uint32_t) {
    return ws.ask("is_cull_depth_site");
}
int32_t psx_ws_is_cull_range_site(uint32_t) {
    return ws.ask("is_cull_range_site");
}
int32_t psx_ws_is_cull_plane_nx_site(uint32_t) {
    return ws.ask("is_cull_plane_nx_site");
}
int32_t psx_ws_is_cull_xclip_load_site(uint32_t) {
    return ws.ask("is_cull_xclip_load_site");
}
int32_t psx_ws_is_backdrop_site(uint32_t) {
    return ws.ask("is_backdrop_site");
}

int32_t psx_ws_depth_bound(int32_t bound) {
    ws.log.push_back("depth_bound");
    return bound + kMargin;
}
int32_t psx_ws_plane_nx(int32_t nx) {
    ws.log.push_back("plane_nx");
    return nx + kMargin;
}
int32_t psx_ws_xclip_bound(int32_t bound) {
    ws.log.push_back("xclip_bound");
    return bound + kMargin;
}
int32_t psx_ws_player_x_bound(int32_t bound) {
    ws.log.push_back("player_x_bound");
    return bound + kMargin;
}
int32_t psx_ws_x_margin(void) {
    ws.log.push_back("x_margin");
    return kMargin;
}
int32_t psx_ws_activation_margin(void) {
    ws.log.push_back("activation_margin");
    return kMargin;
}

} // extern "C"

namespace {

using namespace mips_code;
using Log = std::vector<std::string>;

uint32_t ADDI(uint32_t rt, uint32_t rs, uint32_t imm) {
    return i_type(0x08, rs, rt, imm);
}
uint32_t ORI(uint32_t rt, uint32_t rs, uint32_t imm) {
    return i_type(0x0D, rs, rt, imm);
}
uint32_t LH(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x21, rs, rt, off);
}
uint32_t SH(uint32_t rt, uint32_t rs, uint32_t off) {
    return i_type(0x29, rs, rt, off);
}
uint32_t BLTZAL(uint32_t rs, uint32_t off) {
    return i_type(0x01, rs, 0x10, off);
}
uint32_t SPECIAL(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, funct);
}
uint32_t MULT(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0x18);
}
uint32_t MFHI(uint32_t rd) {
    return r_type(0, 0, rd, 0x10);
}
uint32_t SRA(uint32_t rd, uint32_t rt, uint32_t sa) {
    return r_type(0, rt, rd, 0x03, sa);
}

constexpr uint32_t kPc = 0x80030000u;
constexpr uint32_t kData = 0x80038000u;

class InterpWidescreen : public machine_test::Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        reset_cpu(&cpu);
        ws.reset();
        g_ws_interp_hooks = 1;
    }
    void TearDown() override {
        g_ws_interp_hooks = 1;
        Machine::TearDown();
    }

    // Code and data go straight into RAM: a store through the bus would move
    // the code generation, which the tests control themselves.
    static void poke(uint32_t address, const std::vector<uint32_t>& words) {
        memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), words.data(), 4 * words.size());
    }
    static uint32_t peek(uint32_t address) {
        uint32_t w;
        memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
        return w;
    }

    // Executes the instruction at pc; returns where execution goes next.
    uint32_t step(uint32_t pc) {
        uint32_t insn = 0, next = 0;
        EXPECT_TRUE(interp_fetch(pc, &insn));
        const int r = exec_one_fetched(&cpu, pc, insn, &next);
        EXPECT_FALSE(g_unsupported_seen) << g_unsupported_reason;
        return r ? cpu.pc : next;
    }
};

// ---- The questions per instruction ----

enum class Outcome { Register, Branch, Half };

struct Row {
    const char* name;
    uint32_t insn;
    uint32_t rs_value; // r5; r6 holds 100 (SLT) or 7 (SUB) or the stored value (SH)
    std::set<std::string> yes;
    Outcome outcome;
    uint32_t expected; // r2, the next PC, or the stored halfword
    uint32_t plain;    // the same without any site
    Log log;
};

const Log kSltiAll = {"aspect_cone_site", "cull_keep_site", "is_cull_depth_site", "is_cull_slti_lower_site",
                      "is_cull_slti_site"};
const Log kSltiuAll = {"cull_keep_site", "is_cull_depth_site", "is_cull_vxrange_site", "is_cull_range_site"};

Log plus(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Row> rows() {
    const uint32_t taken = kPc + 4 + (4 << 2), fall = kPc + 8;
    const uint32_t slti = SLTI(2, 5, 100), sltiu = SLTIU(2, 5, 100);
    const uint32_t slt = SPECIAL(0x2A, 2, 5, 6), sltu = SPECIAL(0x2B, 2, 5, 6);
    const Log auto_cull = {"auto_cull_on", "is_cull_w_imm", "func_has_screen_cull"};
    const std::set<std::string> auto_yes = {"auto_cull_on", "is_cull_w_imm", "func_has_screen_cull"};
    using O = Outcome;
    // clang-format off
    return {
        // SLTI: 150 < 100 is 0; the lower-bound row starts from 50 < 100.
        {"SLTI 1 aspect cone", slti, 150, {"aspect_cone_site"}, O::Register, 1, 0, {"aspect_cone_site"}},
        {"SLTI 2 keep", slti, 150, {"cull_keep_site"}, O::Register, 1, 0, {"aspect_cone_site", "cull_keep_site"}},
        {"SLTI 3 depth", slti, 150, {"is_cull_depth_site"}, O::Register, 1, 0,
         {"aspect_cone_site", "cull_keep_site", "is_cull_depth_site", "depth_bound"}},
        {"SLTI 4 lower", slti, 50, {"is_cull_slti_lower_site"}, O::Register, 0, 1,
         {"aspect_cone_site", "cull_keep_site", "is_cull_depth_site", "is_cull_slti_lower_site", "cull_slti_lower"}},
        {"SLTI 5 slti site", slti, 150, {"is_cull_slti_site"}, O::Register, 1, 0, plus(kSltiAll, {"cull_slti"})},
        {"SLTI 6 automatic", slti, 150, auto_yes, O::Register, 1, 0, plus(plus(kSltiAll, auto_cull), {"cull_slti"})},
        {"SLTI 6 automatic, no cull in the function", slti, 150, {"auto_cull_on", "is_cull_w_imm"}, O::Register, 0,
         0, plus(kSltiAll, auto_cull)},
        {"SLTI 7 plain", slti, 150, {}, O::Register, 0, 0, plus(kSltiAll, {"auto_cull_on"})},
        // SLTIU: 150 < 100 is 0.
        {"SLTIU 1 keep", sltiu, 150, {"cull_keep_site"}, O::Register, 1, 0, {"cull_keep_site"}},
        {"SLTIU 2 depth", sltiu, 150, {"is_cull_depth_site"}, O::Register, 1, 0,
         {"cull_keep_site", "is_cull_depth_site", "depth_bound"}},
        {"SLTIU 3 vertex range", sltiu, 150, {"is_cull_vxrange_site"}, O::Register, 1, 0,
         {"cull_keep_site", "is_cull_depth_site", "is_cull_vxrange_site", "cull_vxrange"}},
        {"SLTIU 4 range", sltiu, 150, {"is_cull_range_site"}, O::Register, 1, 0,
         plus(kSltiuAll, {"activation_margin"})},
        {"SLTIU 5 automatic", sltiu, 150, auto_yes, O::Register, 1, 0,
         plus(plus(kSltiuAll, auto_cull), {"cull_sltiu"})},
        {"SLTIU 6 plain", sltiu, 150, {}, O::Register, 0, 0, plus(kSltiuAll, {"auto_cull_on"})},
        // SLT and SLTU: 150 < 100 is 0.
        {"SLT 1 aspect cone", slt, 150, {"aspect_cone_site"}, O::Register, 1, 0, {"aspect_cone_site"}},
        {"SLT 2 keep", slt, 150, {"cull_keep_site"}, O::Register, 1, 0, {"aspect_cone_site", "cull_keep_site"}},
        {"SLT plain", slt, 150, {}, O::Register, 0, 0, {"aspect_cone_site", "cull_keep_site"}},
        {"SLTU 1 keep", sltu, 150, {"cull_keep_site"}, O::Register, 1, 0, {"cull_keep_site"}},
        {"SLTU asks no aspect cone", sltu, 150, {"aspect_cone_site"}, O::Register, 0, 0, {"cull_keep_site"}},
        // ADDI and ADDIU: 5 + 3; the backdrop check comes first.
        {"ADDIU 1 angle", ADDIU(2, 5, 3), 5, {"angle_site"}, O::Register, kAngleOut, 8,
         {"backdrop_preload", "angle_site"}},
        {"ADDIU 2 bias", ADDIU(2, 5, 3), 5, {"is_cull_bias_site"}, O::Register, 8 + kMargin, 8,
         {"backdrop_preload", "angle_site", "is_cull_bias_site", "activation_margin"}},
        {"ADDIU plain", ADDIU(2, 5, 3), 5, {}, O::Register, 8, 8,
         {"backdrop_preload", "angle_site", "is_cull_bias_site"}},
        {"ADDI 1 angle", ADDI(2, 5, 3), 5, {"angle_site"}, O::Register, kAngleOut, 8,
         {"backdrop_preload", "angle_site"}},
        // LUI
        {"LUI 1 signed X bound", LUI(2, 0x10), 0, {"is_signed_x_bound_site"}, O::Register, 0x00100000u + kMargin,
         0x00100000u, {"is_signed_x_bound_site", "player_x_bound"}},
        {"LUI plain", LUI(2, 0x10), 0, {}, O::Register, 0x00100000u, 0x00100000u, {"is_signed_x_bound_site"}},
        // LW of 0x500 at kData (r7).
        {"LW 1 plane normal", LW(2, 7, 0), 0, {"is_cull_plane_nx_site"}, O::Register, 0x500 + kMargin, 0x500,
         {"is_cull_plane_nx_site", "plane_nx"}},
        {"LW 2 X clip", LW(2, 7, 0), 0, {"is_cull_xclip_load_site"}, O::Register, 0x500 + kMargin, 0x500,
         {"is_cull_plane_nx_site", "is_cull_xclip_load_site", "xclip_bound"}},
        {"LW plain", LW(2, 7, 0), 0, {}, O::Register, 0x500, 0x500,
         {"is_cull_plane_nx_site", "is_cull_xclip_load_site"}},
        // SUB and SUBU from r0 of r6 = 7.
        {"SUBU 1 negated", SPECIAL(0x23, 2, 0, 6), 0, {"is_cull_negsub_site"}, O::Register, uint32_t(-(kMargin + 7)),
         uint32_t(-7), {"is_cull_negsub_site", "x_margin"}},
        {"SUB 1 negated", SPECIAL(0x22, 2, 0, 6), 0, {"is_cull_negsub_site"}, O::Register, uint32_t(-(kMargin + 7)),
         uint32_t(-7), {"is_cull_negsub_site", "x_margin"}},
        {"SUBU plain", SPECIAL(0x23, 2, 0, 6), 0, {}, O::Register, uint32_t(-7), uint32_t(-7), {"is_cull_negsub_site"}},
        {"SUBU from another register asks nothing", SPECIAL(0x23, 2, 5, 6), 150, {"is_cull_negsub_site"}, O::Register,
         143, 143, {}},
        // SH of r6 = 0x12345 to kData (r7).
        {"SH 1 backdrop X", SH(6, 7, 0), 0, {"is_backdrop_site"}, O::Half, 0x2345 + kMargin, 0x2345,
         {"is_backdrop_site", "backdrop_x"}},
        {"SH plain", SH(6, 7, 0), 0, {}, O::Half, 0x2345, 0x2345, {"is_backdrop_site"}},
        // BLTZ of -500: taken unless the margin widens the test.
        {"BLTZ 1 automatic", BLTZ(5, 4), uint32_t(-500), {"auto_cull_on", "func_has_screen_cull", "cull_bltz_at"},
         O::Branch, fall, taken, {"auto_cull_on", "func_has_screen_cull", "cull_bltz_at", "cull_bltz"}},
        {"BLTZ without a cull function", BLTZ(5, 4), uint32_t(-500), {"auto_cull_on"}, O::Branch, taken, taken,
         {"auto_cull_on", "func_has_screen_cull"}},
        {"BLTZ plain", BLTZ(5, 4), uint32_t(-500), {}, O::Branch, taken, taken, {"auto_cull_on"}},
        {"BLTZAL asks nothing", BLTZAL(5, 4), uint32_t(-500), {"auto_cull_on", "func_has_screen_cull", "cull_bltz_at"},
         O::Branch, taken, taken, {}},
        // ADDU and OR ask only the backdrop check; ADD asks nothing.
        {"ADDU", SPECIAL(0x21, 2, 5, 6), 150, {}, O::Register, 250, 250, {"backdrop_preload"}},
        {"OR", SPECIAL(0x25, 2, 5, 6), 150, {}, O::Register, 150 | 100, 150 | 100, {"backdrop_preload"}},
        {"ADD asks nothing", SPECIAL(0x20, 2, 5, 6), 150, {"backdrop_preload"}, O::Register, 250, 250, {}},
    };
    // clang-format on
}

class InterpWidescreenRows : public InterpWidescreen {
  protected:
    // Runs one row with the given sites answering and the switch as given;
    // returns the outcome the row names.
    uint32_t run_row(const Row& row, const std::set<std::string>& yes, int32_t hooks) {
        SetUp();
        g_ws_interp_hooks = hooks;
        ws.yes = yes;
        g_dirty_ram_code_gen++; // no cached cull answer from an earlier row
        poke(kPc, {row.insn, NOP});
        poke(kData, {0x500});
        cpu.gpr[5] = row.rs_value;
        const uint32_t op = row.insn >> 26, funct = row.insn & 0x3F;
        cpu.gpr[6] = op == 0x29 ? 0x12345u : (op == 0 && (funct == 0x22 || funct == 0x23)) ? 7u : 100u;
        cpu.gpr[7] = kData;
        const uint32_t next = step(kPc);
        switch (row.outcome) {
        case Outcome::Register:
            return cpu.gpr[2];
        case Outcome::Branch:
            return next;
        default:
            return peek(kData) & 0xFFFF;
        }
    }
};

TEST_F(InterpWidescreenRows, FirstSiteThatAnswersDecidesAndNothingLaterIsAsked) {
    for (const Row& row : rows()) {
        EXPECT_EQ(run_row(row, row.yes, 1), row.expected) << row.name;
        EXPECT_EQ(ws.log, row.log) << row.name;
    }
}

TEST_F(InterpWidescreenRows, NothingIsAskedWhileNothingIsConfigured) {
    std::set<std::string> every = {"backdrop_preload"};
    for (const Row& row : rows())
        every.insert(row.yes.begin(), row.yes.end());
    for (const Row& row : rows()) {
        EXPECT_EQ(run_row(row, every, 0), row.plain) << row.name;
        EXPECT_EQ(ws.log, Log{}) << row.name;
    }
}

// ---- Screen-cull windows ----

TEST_F(InterpWidescreen, CullWindowsAreClippedToRamAndCachedPerWord) {
    struct Case {
        uint32_t pc;
        size_t words;
        uint32_t first;
    };
    const Case cases[] = {
        {0x80000100u, 192, 0x0u},           // from RAM's start
        {0x801FFFFCu, 129, 0x1FFDFCu},      // ending at RAM's end
        {0x80020000u, 256, 0x20000u - 512}, // 128 words either side
    };
    for (const Case& c : cases) {
        SetUp();
        ws.yes = {"auto_cull_on", "is_cull_w_imm", "func_has_screen_cull"};
        // A recognisable word everywhere the window may reach.
        for (uint32_t a = c.first; a < c.first + 4 * c.words + 16 && a < 0x200000u; a += 4)
            poke(a, {0x5A000000u | a});
        poke(c.pc, {SLTI(2, 5, 320)});
        g_dirty_ram_code_gen++;

        step(c.pc);
        ASSERT_EQ(ws.window.size(), c.words) << std::hex << c.pc;
        for (size_t i = 0; i < c.words; i++) {
            const uint32_t address = c.first + 4 * uint32_t(i);
            ASSERT_EQ(ws.window[i], peek(address)) << std::hex << c.pc << ": word at " << address;
        }

        // Cached: the window is not read again for the same word.
        ws.window.clear();
        step(c.pc);
        EXPECT_TRUE(ws.window.empty()) << std::hex << c.pc << ": repeat rescanned";

        // A new word at the PC, or new code anywhere, scans again.
        poke(c.pc, {SLTI(3, 5, 320)});
        step(c.pc);
        EXPECT_EQ(ws.window.size(), c.words) << std::hex << c.pc << ": changed word not rescanned";
        ws.window.clear();
        g_dirty_ram_code_gen++;
        step(c.pc);
        EXPECT_EQ(ws.window.size(), c.words) << std::hex << c.pc << ": new code generation not rescanned";
    }
}

TEST_F(InterpWidescreen, BltzIsLocatedInItsWindow) {
    const struct {
        uint32_t pc;
        int32_t index;
    } cases[] = {{0x80000100u, 64}, {0x80020000u, 128}, {0x801FFFFCu, 128}};
    for (const auto& c : cases) {
        SetUp();
        ws.yes = {"auto_cull_on", "func_has_screen_cull", "cull_bltz_at"};
        g_dirty_ram_code_gen++;
        poke(c.pc, {BLTZ(5, 4)});
        if (c.pc + 4 < 0x80200000u)
            poke(c.pc + 4, {NOP});
        cpu.gpr[5] = uint32_t(-5000);
        uint32_t insn = 0, next = 0;
        ASSERT_TRUE(interp_fetch(c.pc, &insn));
        exec_one_fetched(&cpu, c.pc, insn, &next);
        EXPECT_EQ(ws.bltz_index, c.index) << std::hex << c.pc;
    }
}

// ---- Backdrop sites ----
//
// A halfword from offset 0x176 divided by 80, moved, then offset: the move
// and the add are the two sites.
constexpr uint32_t kBd = 0x80040100u;
constexpr uint32_t kMoveSite = kBd + 28, kAddSite = kBd + 32;

std::vector<uint32_t> backdrop_pattern(int16_t offset) {
    return {
        LUI(8, 0x6666),
        ORI(8, 8, 0x6667),
        LH(9, 10, 0x176),
        MULT(8, 9),
        NOP,
        MFHI(11),
        SRA(12, 11, 5),
        SPECIAL(0x21, 13, 12, 0),                  // move site
        ADDIU(14, 13, uint32_t(uint16_t(offset))), // add site
        JR_RA,
        NOP,
    };
}

class InterpBackdrop : public InterpWidescreen {
  protected:
    void SetUp() override {
        InterpWidescreen::SetUp();
        ws.yes = {"backdrop_preload"};
        g_dirty_ram_code_gen++;
        cpu.gpr[12] = 300;
        cpu.gpr[13] = 0x77;
        cpu.gpr[16] = kData + 0x40;  // s0: the byte at s0 + 3
        cpu.gpr[20] = kData + 0x100; // s4: the backdrop table
        cpu.gpr[23] = 3;             // s7
        poke(kData + 0x40, {0xAB000000u});
        poke(kData + 0x100 + 12, {0x200});
        psx_write_word(0x1F800174u, 0xFFF60000u);
    }
};

TEST_F(InterpBackdrop, MoveAndAddSitesGetTheirKindsAndTheOffsetsMagnitude) {
    const struct {
        const char* name;
        uint32_t mult;
        int16_t offset;
        int32_t move_right, add_right;
    } cases[] = {
        {"negative offset", MULT(8, 9), -40, 1, 0},
        {"the MULT's operands the other way round", MULT(9, 8), -40, 1, 0},
        {"positive offset", MULT(8, 9), 40, 0, 1},
    };
    for (const auto& c : cases) {
        SetUp();
        std::vector<uint32_t> code = backdrop_pattern(c.offset);
        code[3] = c.mult;
        poke(kBd, code);

        step(kMoveSite);
        ASSERT_EQ(ws.values.size(), 1u) << c.name;
        EXPECT_EQ(ws.values[0].input, 300) << c.name << ": the move's only source";
        EXPECT_EQ(ws.values[0].right, c.move_right) << c.name;
        EXPECT_EQ(ws.values[0].magnitude, 40) << c.name;
        EXPECT_EQ(ws.values[0].from_interp, 1u) << c.name << ": flagged before the question";
        const int32_t moved = 300 + (c.move_right ? kBackdropShift : -kBackdropShift);
        EXPECT_EQ(cpu.gpr[13], uint32_t(moved)) << c.name << ": the answer is stored";
        ASSERT_EQ(ws.notes.size(), 1u) << c.name;
        const RingNote& n = ws.notes[0];
        EXPECT_EQ(n.pc, kMoveSite);
        EXPECT_EQ(n.kind, c.move_right ? 2 : 1) << c.name;
        EXPECT_EQ(n.magnitude, 40);
        EXPECT_EQ(n.input, 300);
        EXPECT_EQ(n.output, moved);
        EXPECT_EQ(n.s7, 3);
        EXPECT_EQ(n.scratch_hi, -10) << "the scratchpad word shifted arithmetically";
        EXPECT_EQ(n.byte, 0xABu) << "the byte at s0 + 3";
        EXPECT_EQ(n.s4, kData + 0x100);
        EXPECT_EQ(n.s0, kData + 0x40);
        EXPECT_EQ(g_ws_backdrop_lo, kData + 0x100);
        EXPECT_EQ(g_ws_backdrop_hi, kData + 0x100 + 0x200 + 0x400);

        step(kAddSite);
        ASSERT_EQ(ws.values.size(), 2u) << c.name;
        EXPECT_EQ(ws.values[1].input, moved + c.offset) << c.name << ": rs + offset";
        EXPECT_EQ(ws.values[1].right, c.add_right) << c.name;
        EXPECT_EQ(ws.values[1].magnitude, 40) << c.name;
        EXPECT_EQ(ws.notes[1].kind, c.add_right ? 2 : 1) << c.name;
    }
}

TEST_F(InterpBackdrop, NoSiteWithoutTheWholePattern) {
    const struct {
        const char* name;
        int index; // word of the pattern replaced, -1 for none
        uint32_t word;
        bool preload;
    } cases[] = {
        {"MULT of a register by itself", 3, MULT(8, 8), true},
        {"a branch between the MULT and the SRA", 4, BEQ(0, 0, 2), true},
        {"an offset of 0", 8, ADDIU(14, 13, 0), true},
        {"no reciprocal", 1, ORI(8, 8, 0x6666), true},
        {"a shift other than 5", 6, SRA(12, 11, 4), true},
        {"backdrop hooks off", -1, 0, false},
    };
    for (const auto& c : cases) {
        SetUp();
        if (!c.preload)
            ws.yes.clear();
        std::vector<uint32_t> code = backdrop_pattern(-40);
        if (c.index >= 0)
            code[size_t(c.index)] = c.word;
        poke(kBd, code);
        step(kMoveSite);
        EXPECT_TRUE(ws.values.empty()) << c.name;
        EXPECT_EQ(cpu.gpr[13], 300u) << c.name << ": the move runs as it is";
        if (!c.preload) {
            EXPECT_EQ(ws.log, Log{"backdrop_preload"}) << c.name << ": nothing classified";
        }
    }
}

TEST_F(InterpBackdrop, RewrittenOffsetIsSeenAtTheAddSiteAndAtTheMoveSiteWithNewCode) {
    poke(kBd, backdrop_pattern(-40));
    step(kMoveSite);
    step(kAddSite);
    ASSERT_EQ(ws.values.size(), 2u);

    // New offset: the add site's own word changed, the move site's did not.
    poke(kAddSite, {ADDIU(14, 13, uint32_t(uint16_t(-24)))});
    step(kAddSite);
    step(kMoveSite);
    ASSERT_EQ(ws.values.size(), 4u);
    EXPECT_EQ(ws.values[2].magnitude, 24) << "the add site is classified again";
    EXPECT_EQ(ws.values[3].magnitude, 40) << "the move site keeps its cached class";

    g_dirty_ram_code_gen++;
    step(kMoveSite);
    ASSERT_EQ(ws.values.size(), 5u);
    EXPECT_EQ(ws.values[4].magnitude, 24) << "new code: the move site is classified again";
}

} // namespace
