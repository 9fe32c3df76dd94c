// GTE register semantics: what MTC2/MFC2/CTC2/CFC2 see, and the canonical
// form the CPU record keeps between commands.
#include "gpu/gte/gte.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace Tarnis::GTE;

namespace {

// Data-register indices used below; IRGB and ORGB are the packed colour mirrors of IR1–IR3.
enum { IR0 = 8, IR1 = 9, IR2 = 10, IR3 = 11, SXY0 = 12, SXY1 = 13, SXY2 = 14, SXYP = 15, IRGB = 28, ORGB = 29 };
// LZCS and LZCR are data registers 30 and 31; H and FLAG are control registers 26 and 31.
enum { LZCS = 30, LZCR = 31, H = 26, FLAG = 31 };

const uint32_t ALL_COMMANDS[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                 0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};

} // namespace

// Each five-bit IRGB field sets its IR to the field times 0x80, so 31 gives 0xF80. ORGB packs each
// IR back as IR >> 7, clamped to 0..31: 0xF7F gives 30, 0xF80 gives 31, 0x7FFF stays 31 and a
// negative IR gives 0.
TEST(GteRegisters, IrgbAndOrgbPackIr1To3) {
    CPUState cpu{};
    gte_write_data(&cpu, IRGB, 0x7FFF);
    for (uint32_t ir : {IR1, IR2, IR3})
        EXPECT_EQ(gte_read_data(&cpu, ir), 0xF80u) << "IR" << ir - IR0;
    EXPECT_EQ(gte_read_data(&cpu, IRGB), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&cpu, ORGB), 0x7FFFu);

    gte_write_data(&cpu, IRGB, 0x8000);
    EXPECT_EQ(gte_read_data(&cpu, IRGB), 0u) << "bit 15 of IRGB is not a colour bit";
    EXPECT_EQ(gte_read_data(&cpu, ORGB), 0u);
    EXPECT_EQ(gte_read_data(&cpu, IR1), 0u);

    struct {
        uint32_t ir1, red;
    } cases[] = {{uint32_t(-5), 0}, {0, 0}, {0x80, 1}, {0xF7F, 30}, {0xF80, 31}, {0x7FFF, 31}};
    for (auto c : cases) {
        gte_write_data(&cpu, IR1, c.ir1);
        EXPECT_EQ(gte_read_data(&cpu, ORGB) & 0x1F, c.red) << "IR1 = " << int32_t(c.ir1);
        EXPECT_EQ(cpu.gte_data[ORGB], cpu.gte_data[IRGB]) << "the record keeps IRGB equal to ORGB";
    }
}

// LZCR counts the leading bits equal to the sign bit. 0 and 0xFFFFFFFF both give 32, 0x00F00000
// gives 8, and 0x80000000 gives 1.
TEST(GteRegisters, LzcrCountsLeadingSignBits) {
    struct {
        uint32_t lzcs, lzcr;
    } cases[] = {{0, 32},         {0xFFFFFFFF, 32}, {1, 31},        {0xFFFFFFFE, 31},
                 {0x40000000, 1}, {0x80000000, 1},  {0x00F00000, 8}};
    for (auto c : cases) {
        CPUState cpu{};
        gte_write_data(&cpu, LZCS, c.lzcs);
        EXPECT_EQ(gte_read_data(&cpu, LZCR), c.lzcr) << std::hex << "LZCS 0x" << c.lzcs;
        EXPECT_EQ(cpu.gte_data[LZCR], c.lzcr) << "stored form";
        gte_write_data(&cpu, LZCR, 7);
        EXPECT_EQ(gte_read_data(&cpu, LZCR), c.lzcr) << "LZCR is read-only";
    }
}

// Writing SXYP shifts SXY1 to SXY0 and SXY2 to SXY1 before the new value enters SXY2.
TEST(GteRegisters, SxypWritePushesTheScreenFifo) {
    CPUState cpu{};
    gte_write_data(&cpu, SXY0, 0xA);
    gte_write_data(&cpu, SXY1, 0xB);
    gte_write_data(&cpu, SXY2, 0xC);
    EXPECT_EQ(gte_read_data(&cpu, SXYP), 0xCu) << "SXYP reads SXY2";
    gte_write_data(&cpu, SXYP, 0xD);
    EXPECT_EQ(gte_read_data(&cpu, SXY0), 0xBu);
    EXPECT_EQ(gte_read_data(&cpu, SXY1), 0xCu);
    EXPECT_EQ(gte_read_data(&cpu, SXY2), 0xDu);
    EXPECT_EQ(gte_read_data(&cpu, SXYP), 0xDu);
}

// The stored word equals what MFC2 reads: VZ0 and IR0–IR3 are sign-extended from 16 bits, OTZ and
// SZ0 are zero-extended, and VXY0 and MAC0 stay raw.
TEST(GteRegisters, ExtensionOfSixteenBitDataRegisters) {
    struct {
        uint32_t index, written, read;
    } cases[] = {
        {1, 0x12348000, 0xFFFF8000},                                                                // VZ0 signed
        {7, 0xFFFF8000, 0x00008000},                                                                // OTZ unsigned
        {IR0, 0x0001FFFF, 0xFFFFFFFF}, {IR3, 0x00017FFF, 0x00007FFF}, {16, 0xFFFFFFFF, 0x0000FFFF}, // SZ0 unsigned
        {0, 0x80008000, 0x80008000},                                                                // VXY0 raw
        {24, 0x80000000, 0x80000000},                                                               // MAC0 raw
    };
    for (auto c : cases) {
        CPUState cpu{};
        gte_write_data(&cpu, c.index, c.written);
        EXPECT_EQ(gte_read_data(&cpu, c.index), c.read) << "data register " << c.index;
        EXPECT_EQ(cpu.gte_data[c.index], c.read) << "stored form of data register " << c.index;
    }
}

// Bits 0–11 are dropped on write. Bit 31 is recomputed from the error bits: bit 13 sets it, while
// bits 12, 19 and 22 alone do not.
TEST(GteRegisters, FlagWriteKeepsBits12To30AndSummarisesErrors) {
    struct {
        uint32_t written, stored;
    } cases[] = {
        {0xFFFFFFFF, 0xFFFFF000}, {0x00080000, 0x00080000}, // bit 19 alone is no error
        {0x00001000, 0x00001000},                           // nor is bit 12
        {0x00400000, 0x00400000},                           // nor bit 22
        {0x00002000, 0x80002000},                           // bit 13 is
        {0x80000000, 0x00000000},                           // bit 31 is computed, not stored
        {0x00000FFF, 0x00000000},
    };
    for (auto c : cases) {
        CPUState cpu{};
        gte_write_ctrl(&cpu, FLAG, c.written);
        EXPECT_EQ(gte_read_ctrl(&cpu, FLAG), c.stored) << std::hex << "written 0x" << c.written;
    }
}

// The first list of control registers holds 16-bit values read back sign-extended; the second
// holds full 32-bit words.
TEST(GteRegisters, SixteenBitControlWordsAreSignExtended) {
    for (uint32_t index : {4u, 12u, 20u, 26u, 27u, 29u, 30u}) {
        CPUState cpu{};
        gte_write_ctrl(&cpu, index, 0x00018000);
        EXPECT_EQ(gte_read_ctrl(&cpu, index), 0xFFFF8000u) << "control register " << index;
    }
    for (uint32_t index : {0u, 5u, 13u, 24u, 28u}) {
        CPUState cpu{};
        gte_write_ctrl(&cpu, index, 0x00018000);
        EXPECT_EQ(gte_read_ctrl(&cpu, index), 0x00018000u) << "control register " << index;
    }
}

// H reads back sign-extended, but the divide treats 0x8000 as 32768. With a zero rotation, TRZ
// alone makes SZ3 0x8000, so the quotient is 0x10000.
TEST(GteRegisters, HReadsSignedButDividesUnsigned) {
    CPUState cpu{};
    gte_write_ctrl(&cpu, H, 0x8000);
    EXPECT_EQ(gte_read_ctrl(&cpu, H), 0xFFFF8000u);

    // SZ3 = TRZ = 0x8000 with sf set: H / SZ3 is 1.0 (0x10000) only when H is unsigned.
    gte_write_ctrl(&cpu, 7, 0x8000);
    gte_write_ctrl(&cpu, 27, 1); // DQA = 1, DQB = 0: MAC0 is the quotient
    gte_execute(&cpu, 0x80001);
    EXPECT_EQ(gte_read_data(&cpu, 19), 0x8000u);
    EXPECT_EQ(gte_read_data(&cpu, 24), 0x10000u);
    EXPECT_EQ(gte_read_ctrl(&cpu, FLAG) & (1u << 17), 0u) << "H < 2 SZ3: no division overflow";
    EXPECT_EQ(gte_read_ctrl(&cpu, H), 0xFFFF8000u) << "commands write H back sign-extended";
}

// Index 0x101 reaches register 1, and indices 32 and above read 0. The memcmp compares the whole
// record, so a write to any such index must change nothing anywhere.
TEST(GteRegisters, IndexUsesLowEightBitsAndBeyond31IsNothing) {
    CPUState cpu{};
    gte_write_data(&cpu, 1, 0x1234);
    gte_write_ctrl(&cpu, 5, 0x5678);
    EXPECT_EQ(gte_read_data(&cpu, 0x101), 0x1234u) << "0x101 is VZ0";
    EXPECT_EQ(gte_read_ctrl(&cpu, 0x105), 0x5678u);
    for (uint32_t index : {32u, 100u, 255u}) {
        EXPECT_EQ(gte_read_data(&cpu, index), 0u);
        EXPECT_EQ(gte_read_ctrl(&cpu, index), 0u);
    }
    CPUState before = cpu;
    for (uint32_t index : {32u, 63u, 255u}) {
        gte_write_data(&cpu, index, 0xFFFFFFFF);
        gte_write_ctrl(&cpu, index, 0xFFFFFFFF);
    }
    EXPECT_EQ(memcmp(&before, &cpu, sizeof cpu), 0) << "writes beyond 31 change nothing";
}

// A write to any register, here RES1, recanonicalises the whole record. VZ0 0x1FFFF becomes -1 and
// OTZ keeps its low halfword, 1. IR1 0x100 packs to red 0x100 >> 7 = 2, LZCS 1 gives LZCR 31, H is
// sign-extended, and FLAG is not touched.
TEST(GteRegisters, WritesCanonicaliseRawWordsLeftByTranslatedCode) {
    CPUState cpu{};
    cpu.gte_data[1] = 0x0001FFFF;    // VZ0 not sign-extended
    cpu.gte_data[7] = 0xFFFF0001;    // OTZ not zero-extended
    cpu.gte_data[SXYP] = 0xDEAD;     // SXYP out of step with SXY2
    cpu.gte_data[IR1] = 0x100;       // IRGB/ORGB stale
    cpu.gte_data[LZCS] = 1;          // LZCR stale
    cpu.gte_ctrl[26] = 0x00008000;   // H not sign-extended
    cpu.gte_ctrl[FLAG] = 0x12345678; // FLAG is left as it is
    gte_write_data(&cpu, 23, 0);
    EXPECT_EQ(cpu.gte_data[1], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_data[7], 1u);
    EXPECT_EQ(cpu.gte_data[SXYP], cpu.gte_data[SXY2]);
    EXPECT_EQ(cpu.gte_data[IRGB], 2u);
    EXPECT_EQ(cpu.gte_data[ORGB], 2u);
    EXPECT_EQ(cpu.gte_data[LZCR], 31u);
    EXPECT_EQ(cpu.gte_ctrl[26], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_ctrl[FLAG], 0x12345678u);

    CPUState loaded{};
    loaded.gte_data[19] = 0x10005;
    gte_canonicalize_cpu_state(&loaded);
    // SZ3 is zero-extended from its low halfword: 0x10005 becomes 5.
    EXPECT_EQ(loaded.gte_data[19], 5u) << "a savestate load canonicalises too";
}

TEST(GteRegisters, EveryCommandLeavesTheMirrorsInStep) {
    for (uint32_t command : ALL_COMMANDS) {
        CPUState cpu{};
        // Raw words as translated code might have left them.
        for (int i = 0; i < 32; i++) {
            // Arbitrary per-index words, so each command starts from a record that is not
            // canonical.
            cpu.gte_data[i] = 0x9E3779B9u * uint32_t(i + 1);
            cpu.gte_ctrl[i] = 0x7F4A7C15u * uint32_t(i + 3);
        }
        // Afterwards IRGB equals ORGB and matches the pack of IR1–IR3, SXYP equals SXY2, and the
        // low twelve FLAG bits are zero.
        gte_execute(&cpu, command | 0x80000);
        EXPECT_EQ(cpu.gte_data[IRGB], cpu.gte_data[ORGB]) << std::hex << "command 0x" << command;
        EXPECT_EQ(cpu.gte_data[SXYP], cpu.gte_data[SXY2]) << std::hex << "command 0x" << command;
        EXPECT_EQ(cpu.gte_data[IRGB],
                  gte_orgb_pack(int16_t(cpu.gte_data[IR1]), int16_t(cpu.gte_data[IR2]), int16_t(cpu.gte_data[IR3])));
        EXPECT_EQ(cpu.gte_ctrl[FLAG] & 0xFFF, 0u);
    }
}

// On the unpacked record, writing LZCR or reading SXYP uses the stored field directly rather than
// a derived value. The 16-bit halves are held as signed entries: CTC2 3 with 0x8001FFFF gives
// rt[6] = -1 and rt[7] = -0x7FFF, and CFC2 repacks the same word.
TEST(GteRegisters, UnpackedRecordMovesFollowTheirOwnRules) {
    GTEState s{};
    gte_mtc2(&s, IRGB, 0x7FFF);
    EXPECT_EQ(s.ir[1], 0xF80);
    EXPECT_EQ(gte_mfc2(&s, ORGB), 0x7FFFu);
    gte_mtc2(&s, LZCS, 0x40000000);
    EXPECT_EQ(gte_mfc2(&s, LZCR), 1u);
    s.lzcr = 5;
    gte_mtc2(&s, LZCR, 9);
    EXPECT_EQ(gte_mfc2(&s, LZCR), 5u) << "MFC2 31 returns the field; MTC2 31 does nothing";
    s.sxy[2] = 1;
    s.sxy[3] = 2;
    EXPECT_EQ(gte_mfc2(&s, SXYP), 2u) << "MFC2 15 returns the SXYP field";
    gte_mtc2(&s, SXYP, 3);
    EXPECT_EQ(s.sxy[1], 1u);
    EXPECT_EQ(s.sxy[2], 3u);

    gte_ctc2(&s, H, 0x8000);
    EXPECT_EQ(gte_cfc2(&s, H), 0x8000u) << "H is unsigned in the record";
    gte_ctc2(&s, 27, 0x8000);
    EXPECT_EQ(gte_cfc2(&s, 27), 0xFFFF8000u) << "DQA is signed";
    gte_ctc2(&s, FLAG, 0xFFFFFFFF);
    EXPECT_EQ(gte_cfc2(&s, FLAG), 0xFFFFF000u);
    gte_ctc2(&s, 3, 0x8001FFFF);
    EXPECT_EQ(s.rt[6], -1);
    EXPECT_EQ(s.rt[7], -0x7FFF);
    EXPECT_EQ(gte_cfc2(&s, 3), 0x8001FFFFu);
    EXPECT_EQ(gte_mfc2(&s, 32), 0u);
    EXPECT_EQ(gte_cfc2(&s, 200), 0u);
}

// Unpacking a canonical record and writing it back reproduces every word. FLAG is compared through
// the mask 0x7FFFF000, so only its bit 31 may differ between the two.
TEST(GteRegisters, UnpackAndWriteBackRoundTripTheCanonicalForm) {
    CPUState cpu{};
    for (int i = 0; i < 32; i++) {
        gte_write_data(&cpu, i, 0x9E3779B9u * uint32_t(i + 1));
        gte_write_ctrl(&cpu, i, 0x7F4A7C15u * uint32_t(i + 3));
    }
    GTEState s{};
    gte_unpack(&cpu, &s);
    CPUState copy{};
    gte_write_back(&s, &copy);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(copy.gte_data[i], cpu.gte_data[i]) << "data " << i;
        EXPECT_EQ(copy.gte_ctrl[i], cpu.gte_ctrl[i] & (i == FLAG ? 0x7FFFF000u : ~0u)) << "control " << i;
    }
}
