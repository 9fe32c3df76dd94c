// The SPU mix: the Gaussian table, interpolation through the envelope and
// volume stages, the reduced loop for an SPU without active voices, noise,
// and a disabled SPU standing still.
#include "tests/media/spu_fixture.h"

#include "debug/audio_trace.h"

#include <zlib.h>

namespace {

using namespace spu_test;

// The 512 entries are serialised little-endian for the CRC. For each phase i, the four taps used
// together are g[0xFF-i], g[0x1FF-i], g[0x100+i] and g[i]. Their sum must stay within
// 0x7F7F..0x7F81, so interpolation neither gains nor loses more than a trace of level.
TEST(SpuGaussTable, HoldsTheHardwareTable) {
    const int16_t* g = spu_gauss_table();
    uint8_t bytes[1024];
    for (int i = 0; i < 512; i++) {
        bytes[i * 2] = uint8_t(g[i]);
        bytes[i * 2 + 1] = uint8_t(uint16_t(g[i]) >> 8);
    }
    EXPECT_EQ(crc32(0, bytes, sizeof bytes), 0xFBE0ED91u) << "the 512 published values, in order";

    for (int i = 0; i <= 0x00F; i++)
        EXPECT_EQ(g[i], -1) << i;
    const struct {
        int index, value;
    } checkpoints[] = {{0x010, 0}, {0x080, 424}, {0x0FF, 4807}, {0x100, 4871}, {0x180, 15948}, {0x1FF, 22963}};
    for (const auto& c : checkpoints)
        EXPECT_EQ(g[c.index], c.value) << "entry 0x" << std::hex << c.index;
    for (int i = 1; i < 512; i++)
        ASSERT_LE(g[i - 1], g[i]) << "decreases at " << i;
    for (int i = 0; i < 256; i++) {
        const int sum = g[0xFF - i] + g[0x1FF - i] + g[0x100 + i] + g[i];
        EXPECT_TRUE(sum >= 0x7F7F && sum <= 0x7F81) << "coefficients at phase " << i << " sum to " << sum;
    }
}

// A raw interpolated sample through the envelope at 0x7FFF, a voice volume
// and a main volume of 0x3FFF (0x7FFE effective).
int16_t through_volumes(int32_t raw) {
    // Each stage multiplies and then shifts right by 15, rounding toward minus infinity. For
    // example, raw 20092 becomes 20091, then 20089, then 20087, and raw -1 stays -1 through all
    // three.
    const int32_t voice = (raw * 0x7FFF) >> 15;
    const int32_t side = (voice * 0x7FFE) >> 15;
    return int16_t((side * 0x7FFE) >> 15);
}

// At pitch 0x1000 the voice advances one sample per frame, so sample 10 is heard from frame 10 to
// frame 13, weighted by a different Gaussian tap each frame. The envelope is already full by frame
// 10, so through_volumes gives the expected output.
TEST_F(SpuTest, ImpulseWalksThroughTheFourGaussianTaps) {
    std::array<uint8_t, 14> data = filled(0x00);
    data[5] = 0x07; // sample 10 = 0x7000
    put_block(kBlock, 0x00, 0x00, data);
    reg(0x1AA, kEnable);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    setup_voice(0, kBlock);
    key_on(0);
    const std::vector<int16_t> out = render(28);
    const int32_t raw[] = {-1, 4262, 20092, 4206};
    for (int frame = 0; frame < 28; frame++) {
        const int16_t expected = frame >= 10 && frame < 14 ? through_volumes(raw[frame - 10]) : 0;
        EXPECT_EQ(out[size_t(frame) * 2], expected) << "frame " << frame;
        EXPECT_EQ(out[size_t(frame) * 2 + 1], expected) << "frame " << frame;
    }
}

// CD audio into the dry mix and reverb, noise and reverb running, main
// volumes fixed.
void busy_spu_setup() {
    // Sets up the busiest mix the tests use: CD input, reverb, and noise on voice 5. The 32 reverb
    // registers follow from 0x1C0, and the same setup is run again after a reset, so both renders
    // start from identical state.
    reg(0x1AA, kEnable | 0x80 | 0x04 | 0x01 | (2u << 8) | (5u << 10));
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3000);
    reg(0x1B0, 0x6000);
    reg(0x1B2, 0x5000);
    reg(0x184, 0x3000);
    reg(0x186, 0x2800);
    reg(0x1A2, 0xE000); // work area 0x70000-0x7FFFF
    const uint16_t config[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
                                 0x0876, 0x0D4C, 0x0B4C, 0x09D2, 0x08A0, 0x0C1E, 0x0A2E, 0x0714, 0x05B6, 0x0A2F, 0x0902,
                                 0x0889, 0x06D3, 0x0434, 0x03C6, 0x0300, 0x0220, 0x01E3, 0x01A6, 0x8000, 0x8000};
    for (int i = 0; i < 32; i++)
        reg(0x1C0 + uint32_t(i) * 2, config[i]);
    reg(0x194, 1u << 5); // noise on voice 5
    // A deterministic pseudo-random pattern: 20000 samples, pushed as 10000 stereo frames.
    std::vector<int16_t> cd(20000);
    for (size_t i = 0; i < cd.size(); i++)
        cd[i] = int16_t((i * 2654435761u) >> 17);
    spu_cd_audio_push(cd.data(), 10000);
}

// Renders in chunks, with a shorter final chunk when needed: for example, 10000 frames at 735 is
// 13 full chunks plus one of 445.
std::vector<int16_t> render_in_pieces(int frames, int piece) {
    std::vector<int16_t> all;
    while (frames > 0) {
        const int n = frames < piece ? frames : piece;
        const std::vector<int16_t> out = render(n);
        all.insert(all.end(), out.begin(), out.end());
        frames -= n;
    }
    return all;
}

// A voice with zero volumes takes the full per-voice path, and the run with no active voice takes
// the reduced one. The two outputs must be equal sample for sample, so the reduced loop has to
// advance CD audio, noise and reverb in exactly the same way. active_mask confirms that voice 5 is
// still active after 10000 frames.
TEST_F(SpuTest, ReducedLoopGivesTheSameOutputAsASilentVoice) {
    busy_spu_setup();
    const std::vector<int16_t> idle = render_in_pieces(10000, 735);
    EXPECT_EQ(debug_info().active_mask, 0u);

    // Only the SPU is reset here; the DMA controller keeps its fixture state.
    spu_init();
    busy_spu_setup();
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    setup_voice(5, kBlock);
    voice_reg(5, 0x0, 0);
    voice_reg(5, 0x2, 0);
    key_on(5);
    const std::vector<int16_t> silent_voice = render_in_pieces(10000, 735);
    EXPECT_EQ(debug_info().active_mask, 1u << 5);

    EXPECT_EQ(silent_voice, idle);
    size_t nonzero = 0;
    for (int16_t s : idle)
        nonzero += s != 0;
    EXPECT_GT(nonzero, 10000u) << "CD audio and reverb are heard";
}

TEST_F(SpuTest, NoiseVoicePlaysTheGenerator) {
    // The two noise fields in 0x1AA (bits 8 and up, bits 10 and up) choose the clock; per the
    // comment, this setting is the fastest.
    reg(0x1AA, kEnable | (3u << 8) | (15u << 10)); // the fastest clock: one shift per frame
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    put_block(kBlock, 0x00, 0x07, filled(0x00));
    setup_voice(0, kBlock);
    reg(0x194, 1);
    key_on(0);
    // The first frames are skipped while the envelope starts from 0 and climbs; the comment's
    // claim that it is at 0x7FFF after six holds for the later frames.
    render(6); // envelope at 0x7FFF from here on
    // The voice reads the generator's value from before this frame's step.
    for (int frame = 0; frame < 50; frame++) {
        SpuGlobalState g;
        spu_get_global_state(&g);
        const uint16_t lfsr = g.noise_lfsr;
        const std::vector<int16_t> out = render(1);
        EXPECT_EQ(out[0], through_volumes(int16_t(lfsr))) << "frame " << frame;
        // The next LFSR value is the old one shifted left by one, with the inverted parity of bits
        // 15, 12, 11 and 10 fed into bit 0.
        const uint32_t parity = ((lfsr >> 15) ^ (lfsr >> 12) ^ (lfsr >> 11) ^ (lfsr >> 10)) & 1;
        spu_get_global_state(&g);
        EXPECT_EQ(g.noise_lfsr, uint16_t((lfsr << 1) | (parity ^ 1))) << "frame " << frame;
    }
}

TEST_F(SpuTest, DisabledSpuRendersSilenceAndStandsStill) {
    busy_spu_setup();
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    setup_voice(1, kBlock);
    key_on(1);
    // Writes a main left volume with bit 15 set, so the test's state comparison also covers the
    // volume sweep.
    reg(0x180, 0x8000 | 0x40);
    render(100);
    // Clears only the enable bit (kEnable) and keeps the other control bits.
    reg(0x1AA, reg(0x1AA) & 0x7FFF);
    const std::vector<uint8_t> before = section();
    const std::vector<uint8_t> ram_before(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
    const SpuDebugInfo info_before = debug_info();

    const std::vector<int16_t> out = render(2000);
    for (size_t i = 0; i < out.size(); i++)
        ASSERT_EQ(out[i], 0) << "sample " << i;
    EXPECT_EQ(section(), before) << "voices, sweeps, capture, noise and reverb stand still";
    EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), spu_get_ram_ptr())) << "nothing is written";
    const SpuDebugInfo info = debug_info();
    EXPECT_EQ(info.cd_frame_count, info_before.cd_frame_count) << "the CD ring is not drained";
    // render_frames still counts frames while the SPU is disabled, even though nothing else
    // changes.
    EXPECT_EQ(info.render_frames, info_before.render_frames + 2000);
    EXPECT_EQ(info.last_peak, 0);
}

TEST_F(SpuTest, StatisticsAndVoiceSumTap) {
    put_block(kBlock, 0x00, 0x07, filled(0x77));
    reg(0x1AA, kEnable);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    setup_voice(0, kBlock);
    key_on(0);
    const uint64_t tap3_before = audio_trace_tap_total(AUDIO_TAP_VOICE_SUM);
    const uint64_t tap0_before = audio_trace_tap_total(AUDIO_TAP_SPU_OUT);
    const std::vector<int16_t> out = render(3000);
    // The voice-sum tap counts one sum per rendered frame, whether or not the voice is still
    // sounding.
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_VOICE_SUM), tap3_before + 3000) << "2,048 sums, then silence";
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), tap0_before + 3000);
    const SpuDebugInfo info = debug_info();
    EXPECT_EQ(info.render_frames, 3000u);
    EXPECT_EQ(info.nonzero_frames, 3000u - 1) << "only the first frame (envelope 0) is silent";
    EXPECT_EQ(info.last_peak, 28555) << "0x7000 through the filter, envelope and volumes";
    EXPECT_EQ(info.peak, 28555);
    EXPECT_EQ(info.main_volume_left, 0x3FFF);
    // peak is a running maximum: it still reads 28555 after ten more frames.
    render(10);
    EXPECT_EQ(debug_info().peak, 28555);
}

} // namespace
