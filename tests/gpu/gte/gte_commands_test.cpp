// GTE command arithmetic through gte_execute on a CPUState: the division,
// the projection's saturation and depth cue, and the irregular corners of the
// other commands.
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_commands.h"

#include <gtest/gtest.h>

#include <stdlib.h>

using namespace Tarnis::GTE;

namespace {

// SF and LM are bits of the command word; the opcodes go in its low six bits.
constexpr uint32_t SF = 1u << 19, LM = 1u << 10;
constexpr uint32_t RTPS = 0x01, NCLIP = 0x06, DPCT = 0x2A, AVSZ3 = 0x2D, RTPT = 0x30, GPF = 0x3D;

constexpr uint32_t bit(int n) {
    return 1u << n;
}

// Indices passed to gte_read_data and gte_write_data; Ctrl and Ctrl2 are the control-register
// indices.
enum Data { VXY0 = 0, VZ0 = 1, VZ1 = 3, VZ2 = 5, RGBC = 6, IR0 = 8, IR1 = 9, IR2 = 10, IR3 = 11 };
enum Data2 { SXY0 = 12, SXY1 = 13, SXY2 = 14, SZ1 = 17, SZ2 = 18, SZ3 = 19, RGB0 = 20, RES1 = 23, MAC0 = 24 };
enum Ctrl { RT11RT12 = 0, RT13RT21 = 1, RT22RT23 = 2, RT33 = 4, TRX = 5, TRY = 6, TRZ = 7 };
enum Ctrl2 { RFC = 21, GFC = 22, BFC = 23, H = 26, DQA = 27, DQB = 28, ZSF3 = 29, FLAG = 31 };

uint32_t flag(CPUState& cpu) {
    return gte_read_ctrl(&cpu, FLAG);
}
int32_t data(CPUState& cpu, uint32_t i) {
    return int32_t(gte_read_data(&cpu, i));
}
// Packs two signed 16-bit values as x in the low half and y in the high half.
uint32_t xy(int16_t x, int16_t y) {
    return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
}

// A projection whose quotient is exact: SZ3 = H = depth gives n = 0x10000,
// so the screen position is OFX/OFY + (IR1, IR2) << 16.
CPUState unit_projection(int32_t depth) {
    // The vertex stays zero, so SZ3 comes from TRZ alone and equals H.
    CPUState cpu{};
    gte_write_ctrl(&cpu, H, uint32_t(depth));
    gte_write_ctrl(&cpu, TRZ, uint32_t(depth));
    return cpu;
}

} // namespace

TEST(GteDivision, ReciprocalTableEnds) {
    const uint8_t* t = gte_div_table();
    const uint8_t first[] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(t[i], first[i]) << "entry " << i;
    const uint8_t last[] = {3, 3, 2, 2, 1, 1, 0, 0, 0};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(t[248 + i], last[i]) << "entry " << 248 + i;
    // Entry 0 gives 0x40000 / 0x100 = 1024, (1024 + 1) / 2 = 512, minus 0x101 = 0xFF; entry 255
    // gives 513, then 257, then 0. The last array's ninth value reads entry 256, past the 256
    // checked by this loop.
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(t[i], ((0x40000 / (i + 0x100)) + 1) / 2 - 0x101) << "entry " << i;
}

TEST(GteDivision, ZeroDepthAndTheHOverTwoSz3Limit) {
    struct {
        uint32_t h, sz3;
        bool overflow;
    } cases[] = {{1000, 0, true}, {0, 0, true}, {1000, 500, true}, {1000, 501, false}, {1, 1, false}};
    for (auto c : cases) {
        CPUState cpu{};
        gte_write_ctrl(&cpu, H, c.h);
        gte_write_ctrl(&cpu, TRZ, c.sz3);
        // With DQB zero, MAC0 = DQA * n + DQB is n itself.
        gte_write_ctrl(&cpu, DQA, 1); // MAC0 = n
        gte_execute(&cpu, SF | RTPS);
        ASSERT_EQ(uint32_t(data(cpu, SZ3)), c.sz3);
        uint32_t n = uint32_t(data(cpu, MAC0));
        if (c.overflow) {
            EXPECT_EQ(n, 0x1FFFFu) << "H " << c.h << " SZ3 " << c.sz3;
            EXPECT_EQ(flag(cpu), bit(31) | bit(17)) << "H " << c.h << " SZ3 " << c.sz3;
        } else {
            double exact = 65536.0 * c.h / c.sz3;
            EXPECT_NEAR(double(n), exact, 1.0) << "H " << c.h << " SZ3 " << c.sz3;
            EXPECT_EQ(flag(cpu) & bit(17), 0u) << "H " << c.h << " SZ3 " << c.sz3;
        }
    }
}

TEST(GteProjection, ScreenXyFifoSaturatesAtTenBits) {
    struct {
        int32_t tr;
        int16_t screen;
        bool saturated;
    } cases[] = {{0x3FF, 0x3FF, false},
                 {0x400, 0x3FF, true},
                 {-0x400, -0x400, false},
                 {-0x401, -0x400, true},
                 {0x7FFF, 0x3FF, true}};
    for (auto c : cases) {
        for (int axis = 0; axis < 2; axis++) {
            // With the quotient exactly 0x10000 the screen value equals IR1 or IR2, which SF makes
            // equal to TRX or TRY; the result is then clamped to -0x400..0x3FF.
            CPUState cpu = unit_projection(0x4000);
            gte_write_ctrl(&cpu, axis == 0 ? TRX : TRY, uint32_t(c.tr));
            gte_write_data(&cpu, SXY1, 0x11111111);
            gte_write_data(&cpu, SXY2, 0x22222222);
            gte_execute(&cpu, SF | RTPS);
            uint32_t sxy = uint32_t(data(cpu, SXY2));
            int16_t got = axis == 0 ? int16_t(sxy) : int16_t(sxy >> 16);
            int16_t other = axis == 0 ? int16_t(sxy >> 16) : int16_t(sxy);
            // X saturation sets bit 14 and Y bit 13, each also setting the bit-31 summary.
            uint32_t sat_bit = axis == 0 ? bit(14) : bit(13);
            EXPECT_EQ(got, c.screen) << (axis ? "SY2" : "SX2") << " for " << c.tr;
            EXPECT_EQ(other, 0);
            EXPECT_EQ(flag(cpu) & (sat_bit | bit(31)), c.saturated ? sat_bit | bit(31) : 0u)
                << (axis ? "SY2" : "SX2") << " for " << c.tr;
            EXPECT_EQ(uint32_t(data(cpu, SXY0)), 0x11111111u) << "the FIFO moves up";
            EXPECT_EQ(uint32_t(data(cpu, SXY1)), 0x22222222u);
        }
    }
}

TEST(GteProjection, Ir3FlagFollowsDepthNotTheClamp) {
    // sf = 0: MAC3 = TRZ << 12 always clamps IR3, but bit 22 waits for S3 >> 12 to leave 16 bits.
    struct {
        int32_t trz;
        uint32_t command;
        int16_t ir3;
        bool flagged;
    } cases[] = {
        {0x7FFF, RTPS, 0x7FFF, false},     {0x8000, RTPS, 0x7FFF, true},       {-0x8000, RTPS, -0x8000, false},
        {-0x8001, RTPS, -0x8000, true},    {-0x100, RTPS | LM, 0, false},      {0x7FFF, SF | RTPS, 0x7FFF, false},
        {0x8000, SF | RTPS, 0x7FFF, true}, {-0x8001, SF | LM | RTPS, 0, true},
    };
    for (auto c : cases) {
        CPUState cpu{};
        gte_write_ctrl(&cpu, TRZ, uint32_t(c.trz));
        gte_execute(&cpu, c.command);
        EXPECT_EQ(int16_t(data(cpu, IR3)), c.ir3) << "TRZ " << c.trz << " command 0x" << std::hex << c.command;
        EXPECT_EQ((flag(cpu) & bit(22)) != 0, c.flagged) << "TRZ " << c.trz << " command 0x" << std::hex << c.command;
    }
}

TEST(GteProjection, NegativeDepthCueClampsIr0WithoutError) {
    CPUState cpu = unit_projection(0x4000);
    // MAC0 = DQA * n + DQB = -1 * 0x10000 = -0x10000; IR0 = MAC0 >> 12 clamps to 0.
    gte_write_ctrl(&cpu, DQA, uint32_t(-1));
    gte_write_ctrl(&cpu, DQB, 0);
    gte_execute(&cpu, SF | RTPS);
    EXPECT_EQ(data(cpu, MAC0), -0x10000);
    EXPECT_EQ(data(cpu, IR0), 0);
    EXPECT_EQ(flag(cpu), bit(12)) << "IR0 saturation does not count as an error";

    gte_write_ctrl(&cpu, DQA, 0);
    // 0x2000000 >> 12 = 0x2000, clamped to 0x1000.
    gte_write_ctrl(&cpu, DQB, 0x2000000);
    gte_execute(&cpu, SF | RTPS);
    EXPECT_EQ(data(cpu, IR0), 0x1000) << "IR0 tops out at 0x1000";
    EXPECT_EQ(flag(cpu), bit(12));
}

TEST(GteProjection, RtptDepthCuesOnlyTheLastVertex) {
    CPUState cpu{};
    // Diagonal entries of 0x1000 make the rotation the identity, and H = 0x1000 against the last
    // depth 0x1000 gives n = 0x10000, IR0 = 0x10000 >> 12 = 0x10.
    gte_write_ctrl(&cpu, RT11RT12, 0x1000);
    gte_write_ctrl(&cpu, RT22RT23, 0x1000);
    gte_write_ctrl(&cpu, RT33, 0x1000);
    gte_write_ctrl(&cpu, H, 0x1000);
    gte_write_ctrl(&cpu, DQA, 1);
    gte_write_data(&cpu, VXY0, xy(0x7FFF, 0)); // saturates SX2: FLAG gathers over the vertices
    gte_write_data(&cpu, VZ0, 0x4000);
    gte_write_data(&cpu, VZ1, 0x2000);
    gte_write_data(&cpu, VZ2, 0x1000);
    // The preset IR0 and MAC0 are overwritten, showing the command recomputes them.
    gte_write_data(&cpu, IR0, 0x123);
    gte_write_data(&cpu, MAC0, 0x456);
    gte_write_data(&cpu, SZ3, 7);

    CPUState one = cpu;
    gte_execute(&cpu, SF | RTPT);
    EXPECT_EQ(data(cpu, MAC0), 0x10000) << "H / SZ3 of vector 2";
    EXPECT_EQ(data(cpu, IR0), 0x10);
    // Three pushes move the old SZ3 of 7 down to SZ0.
    EXPECT_EQ(data(cpu, 16), 7);
    EXPECT_EQ(data(cpu, SZ1), 0x4000);
    EXPECT_EQ(data(cpu, SZ2), 0x2000);
    EXPECT_EQ(data(cpu, SZ3), 0x1000);
    // Vertex 0 is projected at a quarter scale, 0x7FFF * 0x4000 >> 16 = 0x1FFF, which saturates to
    // 0x3FF.
    EXPECT_EQ(int16_t(data(cpu, SXY0)), 0x3FF);
    EXPECT_EQ(flag(cpu) & (bit(14) | bit(31)), bit(14) | bit(31)) << "vector 0's saturation stays in FLAG";

    // The same three vertices as separate commands leave MAC0/IR0 from the last too,
    // so only RTPS of vector 0 differs.
    gte_execute(&one, SF | RTPS);
    // H / 0x4000 as a 16.16 quotient is 0x4000.
    EXPECT_EQ(data(one, MAC0), 0x4000);
}

TEST(GteCommands, NclipOfAUnitTriangle) {
    struct {
        int16_t x1, y1, x2, y2;
        int32_t mac0;
    } cases[] = {{10, 0, 0, 10, 100}, {0, 10, 10, 0, -100}};
    for (auto c : cases) {
        CPUState cpu{};
        gte_write_data(&cpu, SXY0, xy(0, 0));
        gte_write_data(&cpu, SXY1, xy(c.x1, c.y1));
        gte_write_data(&cpu, SXY2, xy(c.x2, c.y2));
        gte_execute(&cpu, NCLIP);
        EXPECT_EQ(data(cpu, MAC0), c.mac0);
        EXPECT_EQ(flag(cpu), 0u);
    }
}

TEST(GteCommands, Avsz3WithNegativeScaleClampsOtz) {
    CPUState cpu{};
    gte_write_ctrl(&cpu, ZSF3, uint32_t(-1));
    for (uint32_t i : {SZ1, SZ2, SZ3})
        gte_write_data(&cpu, i, 100);
    gte_execute(&cpu, AVSZ3);
    // MAC0 = ZSF3 * (SZ1 + SZ2 + SZ3) = -300; -300 >> 12 is -1, which clamps the OTZ register
    // (data 7) to 0 and sets bit 18 and the summary.
    EXPECT_EQ(data(cpu, MAC0), -300);
    EXPECT_EQ(data(cpu, 7), 0);
    EXPECT_EQ(flag(cpu), bit(31) | bit(18));
}

TEST(GteCommands, MvmvaFarColourTranslationDropsTheFirstColumn) {
    auto setup = [](int16_t vx) {
        CPUState cpu{};
        gte_write_ctrl(&cpu, RT11RT12, xy(0x1000, 0x0800));
        gte_write_ctrl(&cpu, RT13RT21, xy(0x0400, 0x0200));
        gte_write_ctrl(&cpu, RT22RT23, xy(-0x1000, 0x0300));
        gte_write_ctrl(&cpu, 3, xy(0x0100, 0x0700));
        gte_write_ctrl(&cpu, RT33, 0x0900);
        gte_write_ctrl(&cpu, RFC, 0x7FFFFFFF); // (RFC << 12) + RT11 vx leaves 44 bits
        gte_write_ctrl(&cpu, GFC, 0x10000);    // in range, but beyond IR2 after the shift
        gte_write_ctrl(&cpu, BFC, 0);
        gte_write_data(&cpu, VXY0, xy(vx, 0x1234));
        gte_write_data(&cpu, VZ0, uint32_t(-0x2345));
        return cpu;
    };
    // Bits 13-14 select the translation; bits 15-18 stay zero, giving the rotation matrix and V0.
    auto mvmva = [](uint32_t tx) { return SF | (0u << 17) | (0u << 15) | tx << 13 | 0x12; };
    CPUState far = setup(0x7FFF);
    gte_execute(&far, mvmva(2));
    CPUState none = setup(0);
    // The far-colour run with vx = 0x7FFF must match the run with no translation and vx = 0, so
    // both the far-colour term and RT11 * vx are dropped from the first column.
    gte_execute(&none, mvmva(3));
    for (uint32_t i = 25; i <= 27; i++)
        EXPECT_EQ(data(far, i), data(none, i)) << "MAC" << i - 24;
    for (uint32_t i = IR1; i <= IR3; i++)
        EXPECT_EQ(data(far, i), data(none, i)) << "IR" << i - IR0;
    EXPECT_EQ(flag(far), flag(none) | bit(31) | bit(30) | bit(24) | bit(23))
        << "the discarded part still raises its overflow and IR flags";
}

TEST(GteCommands, MvmvaFourthMatrixIsTheGarbageRows) {
    CPUState cpu{};
    gte_write_data(&cpu, RGBC, 0x10);
    gte_write_data(&cpu, IR0, 5);
    gte_write_ctrl(&cpu, RT13RT21, xy(7, 99));  // RT13 = 7
    gte_write_ctrl(&cpu, RT22RT23, xy(-3, 99)); // RT22 = -3
    gte_write_data(&cpu, VXY0, xy(1, 2));
    gte_write_data(&cpu, VZ0, 3);
    // mx = 3 selects the irregular matrix, and no SF means no shift; R is RGBC's low byte 0x10, so
    // R << 4 = 0x100.
    gte_execute(&cpu, (3u << 17) | (0u << 15) | (3u << 13) | 0x12);
    EXPECT_EQ(data(cpu, 25), -0x100 * 1 + 0x100 * 2 + 5 * 3) << "row 1 = [-(R << 4), R << 4, IR0]";
    EXPECT_EQ(data(cpu, 26), 7 * 6) << "row 2 = RT13 three times";
    EXPECT_EQ(data(cpu, 27), -3 * 6) << "row 3 = RT22 three times";
}

TEST(GteCommands, DpctCuesTheOldFifoOldestFirst) {
    // FC = 0 and IR0 = 0 make each pass copy its input colour through.
    CPUState cpu{};
    // RGBC's top byte 0x77 becomes the top byte of each result, replacing the old ones.
    gte_write_data(&cpu, RGBC, 0x77FFFFFF);
    gte_write_data(&cpu, RGB0, 0xAA010203);
    gte_write_data(&cpu, 21, 0xBB040506);
    gte_write_data(&cpu, 22, 0xCC070809);
    gte_write_data(&cpu, RES1, 0xDEADBEEF);
    gte_execute(&cpu, SF | DPCT);
    EXPECT_EQ(gte_read_data(&cpu, RGB0), 0x77010203u);
    EXPECT_EQ(gte_read_data(&cpu, 21), 0x77040506u);
    EXPECT_EQ(gte_read_data(&cpu, 22), 0x77070809u);
    // Three passes consume RGB0, RGB1 and RGB2 oldest first, pushing each result, so RES1 is
    // untouched.
    EXPECT_EQ(gte_read_data(&cpu, RES1), 0xDEADBEEFu);
    EXPECT_EQ(flag(cpu), 0u);
}

TEST(GteCommands, SaturationFlagsAndTheErrorSummary) {
    // GPF: MACi = IR0 * IRi >> shift, then IR clamp and a colour push.
    struct {
        const char* what;
        uint32_t command;
        int16_t ir0, ir1, ir2, ir3;
        uint32_t flag;
        int16_t ir1_after;
    } cases[] = {
        {"negative MAC under lm = 1", LM | GPF, -1, 0x100, 0x100, 0x100,
         bit(31) | bit(24) | bit(23) | bit(22) | bit(21) | bit(20) | bit(19), 0},
        {"negative MAC under lm = 0", GPF, -1, 0x100, 0x100, 0x100, bit(21) | bit(20) | bit(19), -0x100},
        {"IR3 alone", LM | GPF, -1, 0, 0, 0x100, bit(22) | bit(19), 0},
        {"colour overflow alone", SF | GPF, 0x1000, 0x2000, 0x2000, 0x2000, bit(21) | bit(20) | bit(19), 0x2000},
    };
    for (auto c : cases) {
        CPUState cpu{};
        gte_write_data(&cpu, IR0, uint16_t(c.ir0));
        gte_write_data(&cpu, IR1, uint16_t(c.ir1));
        gte_write_data(&cpu, IR2, uint16_t(c.ir2));
        gte_write_data(&cpu, IR3, uint16_t(c.ir3));
        gte_execute(&cpu, c.command);
        EXPECT_EQ(flag(cpu), c.flag) << c.what;
        EXPECT_EQ(int16_t(data(cpu, IR1)), c.ir1_after) << c.what;
        if (c.flag & bit(21)) {
            // Reads back the colour pushed to RGB2: 255 after positive saturation, 0 after
            // negative.
            uint32_t pushed = gte_read_data(&cpu, 22) & 0xFF;
            EXPECT_EQ(pushed, c.ir1_after > 0 ? 255u : 0u) << c.what;
        }
    }
}

TEST(GteCommands, LongAccumulationWrapsAt44Bits) {
    // MVMVA with TRX = 0x7FFFFFFF and sf = 0: (TRX << 12) + 0x7FFF * 0x7FFF passes 2^43 - 1.
    CPUState cpu{};
    gte_write_ctrl(&cpu, TRX, 0x7FFFFFFF);
    gte_write_ctrl(&cpu, RT11RT12, 0x7FFF);
    gte_write_data(&cpu, VXY0, 0x7FFF);
    gte_execute(&cpu, 0x12);
    int64_t sum = (int64_t(0x7FFFFFFF) << 12) + int64_t(0x7FFF) * 0x7FFF;
    // Shifting left 20 and back arithmetically keeps the low 44 bits as a signed value, which
    // comes out negative here, and MAC1 (data 25) receives its low 32 bits.
    int64_t wrapped = int64_t(uint64_t(sum) << 20) >> 20;
    EXPECT_EQ(data(cpu, 25), int32_t(wrapped));
    // Bit 30 marks the 44-bit overflow and bit 24 the IR1 clamp, with the summary in bit 31.
    EXPECT_EQ(flag(cpu) & (bit(30) | bit(24) | bit(31)), bit(30) | bit(24) | bit(31));
}
