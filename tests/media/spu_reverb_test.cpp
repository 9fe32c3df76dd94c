// The SPU reverb unit, watched through sound RAM, the snapshot section and
// the output: writes only while enabled, the reflection and all-pass
// addressing, the work-area wrap and the half-rate drive.
#include "tests/media/spu_fixture.h"

#include <random>

namespace {

using namespace spu_test;

// Sound RAM below this byte holds the capture buffers, which change on every frame, so each
// comparison in this file starts here to judge only what the reverb unit writes.
constexpr uint32_t kCaptureEnd = 0x1000;

// Reverb register offsets as these tests name them; the m-registers give addresses in 8-byte
// units, so mLSAME = 0x20 points 0x100 bytes past the current position.
enum : uint32_t {
    vLOUT = 0x184,
    mBASE = 0x1A2,
    dAPF1 = 0x1C0,
    dAPF2 = 0x1C2,
    vIIR = 0x1C4,
    vCOMB1 = 0x1C6,
    vAPF1 = 0x1D0,
    mLSAME = 0x1D4,
    mRSAME = 0x1D6,
    mLCOMB1 = 0x1D8,
    mLDIFF = 0x1E4,
    mRDIFF = 0x1E6,
    mLAPF1 = 0x1F4,
    mRAPF1 = 0x1F6,
    mLAPF2 = 0x1F8,
    mRAPF2 = 0x1FA,
};

// Randomizes the bytes in [from, to); the fixed seed gives every run the same contents.
void fill_random(std::mt19937& rng, uint32_t from, uint32_t to) {
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t a = from; a < to; a++)
        ram[a] = uint8_t(rng());
}

// Every configuration register random, CD audio (random) into the reverb.
void random_reverb(std::mt19937& rng, uint16_t control) {
    // Bit 0x80 of 0x1AA is left to the caller, so the same setup serves the disabled test (kEnable
    // alone) and the work-area test (kEnable | 0x80).
    reg(0x1AA, control | 0x04 | 0x01);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1B0, 0x7FFF);
    reg(0x1B2, 0x7FFF);
    reg(vLOUT, uint16_t(rng()));
    reg(vLOUT + 2, uint16_t(rng()));
    for (uint32_t offset = 0x1C0; offset < 0x200; offset += 2)
        reg(offset, uint16_t(rng()));
    // Twenty thousand samples are 10,000 interleaved stereo frames, enough for the 10,000 frames
    // rendered afterwards.
    std::vector<int16_t> cd(20000);
    for (int16_t& s : cd)
        s = int16_t(rng());
    spu_cd_audio_push(cd.data(), 10000);
}

TEST_F(SpuTest, ReverbWritesNothingWhileDisabled) {
    std::mt19937 rng(22);
    for (int round = 0; round < 4; round++) {
        // Each round starts from a fresh unit with every RAM byte random and a random work-area
        // start, so a write anywhere above the capture buffers would show.
        spu_init();
        fill_random(rng, 0, SPU_RAM_BYTES);
        random_reverb(rng, kEnable); // bit 7 clear
        reg(mBASE, uint16_t(rng()));
        const std::vector<uint8_t> before(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
        render(10000);
        EXPECT_TRUE(std::equal(before.begin() + kCaptureEnd, before.end(), spu_get_ram_ptr() + kCaptureEnd))
            << "round " << round << ": only the capture buffers change";
    }
}

TEST_F(SpuTest, ReverbWithZeroCoefficientsCopiesAndClears) {
    std::mt19937 rng(7);
    fill_random(rng, kCaptureEnd, SPU_RAM_BYTES);
    reg(0x1AA, kEnable | 0x80);
    reg(mBASE, 0xE000);
    const uint32_t base = 0x70000;
    const uint32_t reflections[] = {mLSAME, mRSAME, mLDIFF, mRDIFF};
    const uint32_t all_pass[] = {mLAPF1, mRAPF1, mLAPF2, mRAPF2};
    uint16_t units = 0x10;
    for (uint32_t r : reflections)
        reg(r, units += 0x10);
    for (uint32_t r : all_pass)
        reg(r, units += 0x10);

    for (uint32_t step = 0; step < 4; step++) {
        render(1); // hold
        const std::vector<uint8_t> before(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
        // A step frame writes at the current position and then moves it two bytes on, so after
        // each hold frame the position is 0x70000 (0xE000 x 8) plus two bytes per step taken.
        ASSERT_EQ(u32_at(section(), kRevCur), base + step * 2);
        render(1); // step
        const uint32_t cur = base + step * 2;
        std::vector<uint8_t> expected = before;
        // With the coefficients zero, each reflection address receives the 16-bit word just below
        // it: at step 0, mLSAME = 0x20 copies bytes 0x700FE-0x700FF to 0x70100.
        for (uint32_t r : reflections) {
            const uint32_t at = cur + uint32_t(reg(r)) * 8;
            expected[at] = before[at - 2];
            expected[at + 1] = before[at - 1];
        }
        // The all-pass registers got 0x60 to 0x90, so their addresses, 0x300 to 0x480 bytes past
        // the position, come out zero.
        for (uint32_t r : all_pass) {
            const uint32_t at = cur + uint32_t(reg(r)) * 8;
            expected[at] = expected[at + 1] = 0;
        }
        EXPECT_TRUE(std::equal(expected.begin() + kCaptureEnd, expected.end(), spu_get_ram_ptr() + kCaptureEnd))
            << "step " << step;
    }

    // A new work-area start applies to the very next step.
    reg(mBASE, 0xD000);
    // Writing mBASE moves the position at once, 0xD000 x 8 = 0x68000, before any frame is
    // rendered.
    EXPECT_EQ(u32_at(section(), kRevCur), 0x68000u);
    // The word the first step at the new start will copy into the mLSAME address.
    const uint16_t previous = ram16(0x68000 + uint32_t(reg(mLSAME)) * 8 - 2);
    render(2);
    EXPECT_EQ(ram16(0x68000 + uint32_t(reg(mLSAME)) * 8), previous);
    EXPECT_EQ(u32_at(section(), kRevCur), 0x68002u);
}

TEST_F(SpuTest, AllPassWithZeroDelayReadsTheValueJustWritten) {
    reg(0x1AA, kEnable | 0x80);
    reg(mBASE, 0xE000);
    reg(vLOUT, 0x7FFF);
    reg(vCOMB1, 0x7FFF);
    reg(mLCOMB1, 0x10);
    reg(vAPF1, 0x4000);
    // A zero dAPF1 makes the first all-pass read back at mLAPF1 itself, the word this same step
    // has just written there.
    reg(dAPF1, 0);
    reg(mLAPF1, 0x20);
    reg(mLAPF2, 0x30);
    const int32_t comb = 12000, old_apf = -8000;
    // The comb input sits at 0x10 units (0x70080) and the old all-pass value at 0x20 units
    // (0x70100).
    put_ram16(0x70000 + 0x80, comb);
    put_ram16(0x70000 + 0x100, old_apf);
    render(2);

    // Traced: l = 12000 x 0x7FFF >> 15 = 11999; l1 = 11999 - (-4000) = 15999; after_apf1 = 15999 +
    // 7999 = 23998; out = 23998 x 0x7FFF >> 15 = 23997.
    const int32_t l = (comb * 0x7FFF) >> 15;
    const int32_t l1 = l - ((old_apf * 0x4000) >> 15);
    const int32_t after_apf1 = l1 + ((l1 * 0x4000) >> 15); // the re-read sees l1
    const int32_t out = (after_apf1 * 0x7FFF) >> 15;
    EXPECT_EQ(int16_t(ram16(0x70100)), l1);
    // mLAPF2 = 0x30 units is byte 0x70180.
    EXPECT_EQ(int16_t(ram16(0x70180)), after_apf1) << "the second all-pass passes the sum through";
    EXPECT_EQ(int32_t(u32_at(section(), kRevOutL)), out);
}

TEST_F(SpuTest, SmallestWorkAreaStaysInTheTopEightBytes) {
    std::mt19937 rng(5);
    fill_random(rng, 0, SPU_RAM_BYTES);
    random_reverb(rng, kEnable | 0x80);
    // 0xFFFF x 8 = 0x7FFF8: the work area is the last eight bytes of RAM and the position cycles
    // 0x7FFF8, 0x7FFFA, 0x7FFFC, 0x7FFFE.
    reg(mBASE, 0xFFFF);
    const std::vector<uint8_t> before(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
    for (int i = 0; i < 2000; i++) {
        render(1);
        const uint32_t cur = u32_at(section(), kRevCur);
        ASSERT_TRUE(cur >= 0x7FFF8 && cur <= 0x7FFFE) << "rev_cur 0x" << std::hex << cur;
    }
    EXPECT_TRUE(std::equal(before.begin() + kCaptureEnd, before.begin() + 0x7FFF8, spu_get_ram_ptr() + kCaptureEnd));
    EXPECT_FALSE(std::equal(before.begin() + 0x7FFF8, before.end(), spu_get_ram_ptr() + 0x7FFF8))
        << "the unit did write its eight bytes";
}

TEST_F(SpuTest, HoldFramesRepeatAndStepFramesAverage) {
    std::mt19937 rng(9);
    fill_random(rng, kCaptureEnd, SPU_RAM_BYTES);
    reg(0x1AA, kEnable | 0x80);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(mBASE, 0xC000);
    for (uint32_t offset = 0x1C0; offset < 0x200; offset += 2)
        reg(offset, uint16_t(rng() & 0x0FFF)); // moderate offsets and coefficients
    reg(vLOUT, 0x6000);
    reg(vLOUT + 2, 0x5000);
    int32_t last_out_l = 0;
    int steps = 0;
    for (int frame = 0; frame < 40; frame++) {
        // The phase is read before rendering: 1 marks a step frame, and the phase alternates, so
        // 40 frames hold 20 steps.
        const bool step_frame = section()[kRevPhase] == 1;
        const std::vector<int16_t> out = render(1);
        const int32_t out_l = int32_t(u32_at(section(), kRevOutL));
        // No voice, no CD: the frame is the reverb output through the main volume.
        const int32_t heard = step_frame ? (last_out_l + out_l) >> 1 : last_out_l;
        // The expected sample scales the heard value by 0x7FFE >> 15 for the main volume of 0x3FFF
        // set above.
        EXPECT_EQ(out[0], int16_t((heard * 0x7FFE) >> 15)) << "frame " << frame;
        if (step_frame)
            steps++;
        else
            EXPECT_EQ(out_l, last_out_l) << "a hold frame does not step";
        last_out_l = out_l;
    }
    EXPECT_EQ(steps, 20);
    EXPECT_NE(last_out_l, 0) << "the echo is heard";
}

} // namespace
