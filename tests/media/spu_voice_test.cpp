// SPU voices through the register window and spu_render only: ADPCM
// decoding, envelopes, block ends, pitch, key on and off, volume sweeps and
// the register map.
#include "tests/media/spu_fixture.h"

#include "core/bus.h"

namespace {

using namespace spu_test;

// One ADPCM case: the header byte and a data byte repeated over the block, and the samples voice 0
// must decode first.
struct DecodeCase {
    uint8_t header;
    uint8_t data;
    std::vector<int16_t> first; // the first decoded samples
};

// Nibbles decode low first, shifted into the top of 16 bits and then right by the header's shift.
// Filter 1 adds 60/64 of the previous sample, so 0x1000 is followed by 0x1000 + 0xF00 = 0x1F00.
// Data 0x98 gives nibbles 8 and 9, read as -8 and -7, so -0x8000 and -0x7000.
TEST_F(SpuTest, DecodesAdpcmWithFilterAndShift) {
    const DecodeCase cases[] = {
        {0x10, 0x11, {0x1000, 0x1F00, 0x2D10, 0x3A3F}}, // filter 1 accumulates
        {0x5C, 0x11, {1, 1, 1, 1}},                     // 0x5n: filter 0, shift 12
        {0x0D, 0x77, {7, 7, 7, 7}},                     // shift 13 decodes as 12
        {0x00, 0x98, {-0x8000, -0x7000, -0x8000, -0x7000}},
    };
    for (const DecodeCase& c : cases) {
        // spu_init clears the voice, so each case decodes from zero history.
        spu_init();
        put_block(kBlock, c.header, 0x00, filled(c.data));
        reg(0x1AA, kEnable);
        setup_voice(0, kBlock);
        key_on(0);
        render(1);
        for (size_t i = 0; i < c.first.size(); i++)
            EXPECT_EQ(decoded(0, int(i)), c.first[i]) << "header 0x" << std::hex << int(c.header) << " sample " << i;
    }
}

// The envelope register is read after each frame. Attack saturates at 0x7FFF on frame 3, the next
// frame reads 0x3FFF, and the level climbs back to 0x7FFF with env_phase then 2.
TEST_F(SpuTest, EnvelopeRegisterFollowsAttackDecayAndSustain) {
    put_block(kBlock, 0x00, 0x00, filled(0x00));
    reg(0x1AA, kEnable);
    setup_voice(0, kBlock);
    key_on(0);
    const uint16_t expected[] = {0x3800, 0x7000, 0x7FFF, 0x3FFF, 0x77FF, 0x7FFF};
    for (int frame = 0; frame < 6; frame++) {
        render(1);
        EXPECT_EQ(voice_reg(0, 0xC), expected[frame]) << "after frame " << frame + 1;
    }
    EXPECT_EQ(voice_state(0).env_phase, 2) << "sustain";
}

// Flags 0x01 end the block without a loop. At pitch 0x1000 one sample passes per frame, so the 28
// samples run out on frame 29; at 0x2000 two pass per frame, so frame 15 ends it. That frame
// outputs 0, logs one END_STOP event and sets ENDX bit 0 until the next key on.
TEST_F(SpuTest, EndStopBlockReleasesTheVoiceAtItsEnd) {
    struct {
        uint16_t pitch;
        int frames;
    } const cases[] = {{0x1000, 29}, {0x2000, 15}};
    for (const auto& c : cases) {
        spu_init();
        put_block(kBlock, 0x00, 0x01, filled(0x77));
        reg(0x1AA, kEnable);
        setup_voice(0, kBlock, c.pitch);
        key_on(0);
        render(c.frames - 1);
        EXPECT_EQ(voice_state(0).active, 1u) << "pitch 0x" << std::hex << c.pitch;
        const std::vector<int16_t> last = render(1);
        EXPECT_EQ(voice_state(0).active, 0u) << "pitch 0x" << std::hex << c.pitch;
        EXPECT_EQ(last[0], 0) << "the END_STOP frame is silent";

        int stops = 0;
        for (const SpuEvent& e : events())
            stops += e.kind == SPU_EVENT_END_STOP;
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(reg(0x19C) & 1, 1) << "ENDX";
        render(10);
        EXPECT_EQ(reg(0x19C) & 1, 1) << "ENDX stays until the next key on";
        key_on(0);
        EXPECT_EQ(reg(0x19C) & 1, 0);
    }
}

// Flags 0x07 loop back to the block, and its loop start rewrites the repeat register with kBlock
// >> 3. 28 * 3 + 1 frames cross the block end three times, and each crossing logs the voice, the
// block and the pitch.
TEST_F(SpuTest, LoopingBlockJumpsBackWithEndLoopEvents) {
    put_block(kBlock, 0x00, 0x07, filled(0x11));
    reg(0x1AA, kEnable);
    setup_voice(0, kBlock);
    key_on(0);
    render(28 * 3 + 1);
    EXPECT_EQ(voice_state(0).active, 1u);
    EXPECT_EQ(voice_reg(0, 0xE), kBlock >> 3) << "loop start rewrites the repeat register";
    int loops = 0;
    for (const SpuEvent& e : events())
        if (e.kind == SPU_EVENT_END_LOOP) {
            loops++;
            EXPECT_EQ(e.address, kBlock);
            EXPECT_EQ(e.voice, 0);
            EXPECT_EQ(e.pitch, 0x1000);
        }
    EXPECT_EQ(loops, 3);
}

// Over 20000 frames, voice 0 with attack rate 0x7F stays at level 0 in attack, and voice 1 with
// release shift 0x1F stays active at the level it had at key off.
TEST_F(SpuTest, FrozenRatesNeverMove) {
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    reg(0x1AA, kEnable);
    setup_voice(0, kBlock);
    voice_reg(0, 0x8, 0x7F00); // attack rate 0x7F
    setup_voice(1, kBlock);
    voice_reg(1, 0xA, 0x001F); // release shift 0x1F
    reg(0x188, 3);
    render(10);
    key_off(1);
    const uint16_t released_level = voice_reg(1, 0xC);
    render(20000);
    EXPECT_EQ(voice_reg(0, 0xC), 0) << "attack rate 0x7F never leaves 0";
    EXPECT_EQ(voice_state(0).env_phase, 0);
    EXPECT_EQ(voice_state(1).active, 1u) << "release shift 0x1F never ends";
    EXPECT_EQ(voice_reg(1, 0xC), released_level);
}

// Only pitch bits 0-13 count, so 0x4000 steps by 0. At 0x3FFF, eight frames add 0x1FFF8; the index
// stops at the block's 28 and the phase keeps 0x3FF8, three samples plus 0xFF8. The next frame
// adds 0x3FFF more: 0x7FF7 gives index 7 and phase 0xFF7 in the next block.
TEST_F(SpuTest, PitchStepsSamplesAndKeepsTheRemainderAtBlockEnd) {
    put_block(kBlock, 0x00, 0x07, filled(0x11));
    reg(0x1AA, kEnable);
    setup_voice(0, kBlock, 0x4000); // bits 0-13 only: a step of 0
    setup_voice(1, kBlock, 0x3FFF);
    reg(0x188, 3);
    render(8);
    EXPECT_EQ(voice_state(0).sample_idx, 0) << "pitch 0x4000 holds the sample";
    EXPECT_EQ(voice_state(0).phase, 0);
    EXPECT_EQ(voice_state(1).sample_idx, 28);
    EXPECT_EQ(voice_state(1).phase, 0x3FF8) << "three whole samples left over";
    render(1);
    EXPECT_EQ(voice_state(1).sample_idx, 7) << "the remainder is consumed after the next block";
    EXPECT_EQ(voice_state(1).phase, 0xFF7);
}

// Voice 20 is keyed on alone. Key off of idle voice 0 must log no event and leave every voice
// record byte unchanged. Key off of voice 20 logs one event, enters env_phase 3 and sets bit 20 -
// 16 = 4 in the halfword at 0x18E.
TEST_F(SpuTest, KeyOffTouchesOnlyActiveVoices) {
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    reg(0x1AA, kEnable);
    setup_voice(0, kBlock);
    setup_voice(20, kBlock);
    key_on(20);
    render(5);
    const uint64_t before = spu_event_total();
    const std::vector<uint8_t> voices_before = voice_records();
    key_off(0);
    EXPECT_EQ(spu_event_total(), before) << "key off of an inactive voice records nothing";
    const std::vector<uint8_t> voices_after = voice_records();
    EXPECT_EQ(voices_after, voices_before) << "and changes no voice";

    key_off(20);
    ASSERT_EQ(spu_event_total(), before + 1);
    const SpuEvent e = events().back();
    EXPECT_EQ(e.kind, SPU_EVENT_KEYOFF);
    EXPECT_EQ(e.voice, 20);
    EXPECT_EQ(voice_state(20).env_phase, 3);
    EXPECT_EQ(reg(0x18E), 1u << 4);
}

// Bit 15 selects sweep mode, and the volume register then reads the moving level. Register 0x200
// reads the same level; the fixed right volume 0x3FFF reads 0x7FFE at 0x202 and 0x3FFF in the
// voice's own register.
TEST_F(SpuTest, SweepVolumesReadBackTheirLevel) {
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    reg(0x1AA, kEnable);
    setup_voice(0, kBlock);
    key_on(0);
    voice_reg(0, 0x0, 0x8000 | 0x40); // sweep, linear increasing, rate 0x40
    reg(0x180, 0x8000 | 0x40);
    render(100);
    const uint16_t voice_level = voice_reg(0, 0x0);
    EXPECT_NE(voice_level, 0x8040) << "sweep mode reads the level, not the register";
    EXPECT_GT(voice_level, 0);
    EXPECT_EQ(reg(0x200), voice_level) << "current volume of voice 0, left";
    EXPECT_EQ(reg(0x202), 0x7FFE) << "fixed right volume reads doubled there";
    EXPECT_EQ(voice_reg(0, 0x2), 0x3FFF) << "and as written here";
    EXPECT_EQ(reg(0x1B8), reg(0x180)) << "current main volume";
    EXPECT_GT(reg(0x180), 0);
    EXPECT_EQ(voice_state(0).effective_left, int16_t(voice_level));

    // With no voice active at the start of a call, voice sweeps stand still
    // while the main sweep moves on.
    key_off(0);
    // Once key off has run its course the voice is inactive; from then on its sweep holds while
    // the main volume at 0x180 keeps rising.
    render(1000);
    ASSERT_EQ(voice_state(0).active, 0u);
    const uint16_t voice_held = voice_reg(0, 0x0);
    const uint16_t main_before = reg(0x180);
    render(1000);
    EXPECT_EQ(voice_reg(0, 0x0), voice_held);
    EXPECT_GT(reg(0x180), main_before);
}

// Bit 12 gives a negative phase: the level reads back negative, and its magnitude saturates at
// 0x7FFF.
TEST_F(SpuTest, NegativePhaseSweepKeepsItsSign) {
    reg(0x1AA, kEnable);
    reg(0x180, 0x8000 | 0x1000 | 0x30); // sweep, negative phase, increasing
    render(500);
    EXPECT_LT(int16_t(reg(0x180)), 0);
    render(100000);
    EXPECT_EQ(int16_t(reg(0x180)), -0x7FFF) << "the magnitude stops at 0x7FFF";
}

// Voice registers are 16 bytes apart, so kBase + 0x14 is voice 1's offset 4. A 32-bit store,
// through the bus or through spu_write, writes only its low halfword and leaves the next register
// 0.
TEST_F(SpuTest, WordStoreUsesItsLowHalfword) {
    psx_write_word(kBase + 0x4, 0xABCD1234u);
    EXPECT_EQ(voice_reg(0, 0x4), 0x1234);
    EXPECT_EQ(voice_reg(0, 0x6), 0) << "the high halfword goes nowhere";
    spu_write(kBase + 0x14, 0xFFFF5678u);
    EXPECT_EQ(voice_reg(1, 0x4), 0x5678);
}

// With control 0x8000 | 0x20 | 0x3F, SPUSTAT shows bits 0-5 and copies bit 5 into bit 7. After 256
// of the 512 capture frames, bit 11 reports the second half. Offsets 0x260 and 0x3FE past the
// base, and 2 bytes below it, read 0.
TEST_F(SpuTest, RegisterMapReads) {
    reg(0x1AA, 0x8000 | 0x20 | 0x3F);
    EXPECT_EQ(reg(0x1AE), 0x3F | 0x80) << "SPUSTAT: control bits 0-5, bit 7 from control bit 5";
    reg(0x1AE, 0xFFFF);
    EXPECT_EQ(reg(0x1AE), 0x3F | 0x80) << "SPUSTAT ignores writes";
    render(256);
    EXPECT_EQ(reg(0x1AE) & 0x800, 0x800) << "capture in its second half";
    reg(0x1C4, 0x1234);
    EXPECT_EQ(reg(0x1C4), 0x1234) << "reverb configuration is stored";
    reg(0x19C, 0xFFFF);
    EXPECT_EQ(reg(0x19C), 0) << "ENDX reads the latch";
    EXPECT_EQ(spu_read(kBase + 0x260), 0u);
    EXPECT_EQ(spu_read(kBase + 0x3FE), 0u);
    EXPECT_EQ(spu_read(kBase - 2), 0u);
    spu_write(kBase + 0x200, 0x1111);
    EXPECT_EQ(reg(0x200), 0) << "current volumes are read only";
    EXPECT_EQ(voice_reg(0, 0x0), 0);
}

// Start address 0x0203 loses bit 0 and becomes 0x202 << 3 = 0x1010. The event packs register 0xA
// above 0x8 into adsr and 0x2 above 0x0 into volumes. Its frame keeps only the low 32 bits of
// 0x100000007, which is 7.
TEST_F(SpuTest, KeyOnEventsCarryTheVoiceRegisters) {
    voice_reg(17, 0x0, 0x1111);
    voice_reg(17, 0x2, 0x2222);
    voice_reg(17, 0x4, 0x0800);
    voice_reg(17, 0x6, 0x0203); // bit 0 is ignored at key on
    voice_reg(17, 0x8, 0x3333);
    voice_reg(17, 0xA, 0x4444);
    harness.set_frame(0x100000007ull);
    key_on(17);
    const SpuEvent e = events().back();
    EXPECT_EQ(e.kind, SPU_EVENT_KEYON);
    EXPECT_EQ(e.voice, 17);
    EXPECT_EQ(e.address, 0x1010u);
    EXPECT_EQ(e.pitch, 0x0800);
    EXPECT_EQ(e.adsr, 0x44443333u);
    EXPECT_EQ(e.volumes, 0x22221111u);
    EXPECT_EQ(e.frame, 7u);
    EXPECT_EQ(debug_info().key_on_count, 1u);
    EXPECT_EQ(voice_state(17).cur_addr, 0x1010u);
}

} // namespace
