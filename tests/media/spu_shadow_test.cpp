// The float shadow mix: its enable switch, the per-frame voice records, the
// verifier's windows on synthetic envelopes, and the mix through spu_render
// against the same script rendered with the mode off.
#include "media/spu_shadow.h"
#include "tests/media/spu_fixture.h"

#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace spu_test;

// Frames per verifier window; a verdict comes only on a window's last frame, so the first one
// falls on frame 65,536.
constexpr int kWindow = 65536;

TEST(SpuShadowSwitch, TheEnvironmentOverridesTheSetting) {
    const struct {
        const char* value;
        int setting;
        bool enabled;
    } rows[] = {{"yes", 0, true}, {"1", 0, true},   {"On", 0, true}, {"true", 0, true},
                {"0", 1, false},  {"no", 1, false}, {"", 1, false},  {"off", 1, false}};
    // In every row the call returns the setting passed in; "yes", "1", "On" and "true" enable the
    // mix under setting 0, while "0", "no", the empty string and "off" disable it under setting 1.
    for (const auto& row : rows) {
        setenv("PSX_AUDIO_SHADOW", row.value, 1);
        EXPECT_EQ(spu_shadow_set_enabled(row.setting), row.setting);
        EXPECT_EQ(spu_shadow_enabled(), row.enabled) << "PSX_AUDIO_SHADOW=\"" << row.value << "\"";
    }
    // With the variable unset, the setting alone decides.
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(1);
    EXPECT_TRUE(spu_shadow_enabled()) << "unset: the setting decides";
    // Decided once: a later change of the environment waits for the setting.
    setenv("PSX_AUDIO_SHADOW", "no", 1);
    EXPECT_TRUE(spu_shadow_enabled());
    // The set call reads the environment again, so "no" now overrides setting 1.
    spu_shadow_set_enabled(1);
    EXPECT_FALSE(spu_shadow_enabled());
    unsetenv("PSX_AUDIO_SHADOW");
    // Leaves the variable unset and the mix off for whatever runs next.
    spu_shadow_set_enabled(0);
}

// Clears PSX_AUDIO_SHADOW before enabling so no leftover value overrides the setting; TearDown
// turns the mix off and re-initializes so later tests hear the canonical mix.
class SpuShadowTest : public SpuTest {
  protected:
    void SetUp() override {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(1);
        SpuTest::SetUp();
    }
    void TearDown() override {
        spu_shadow_set_enabled(0);
        spu_init();
    }
};

TEST_F(SpuShadowTest, TenFramesFillTenRecordsOfTheActiveVoice) {
    std::array<uint8_t, 14> data;
    // Byte i packs (i + 3) & 0xF in the high nibble and i in the low one (byte 0 is 0x30), so
    // neighbouring decoded samples differ and a wrong index would show.
    for (int i = 0; i < 14; i++)
        data[size_t(i)] = uint8_t(0x10 * ((i + 3) & 0xF) + (i & 0xF));
    put_block(kBlock, 0x00, 0x00, data);
    setup_voice(5, kBlock, 0x0800); // half a sample per frame: t alternates 0 and 0.5
    reg(0x180, 0x2000);
    reg(0x182, 0x1000);
    reg(0x1AA, kEnable);
    key_on(5);
    render(10);

    // One record for each rendered frame.
    ASSERT_EQ(spu_shadow_tap_count(), 10);
    const auto* records = static_cast<const SpuShadowFrame*>(spu_shadow_tap_buffer());
    for (int f = 0; f < 10; f++) {
        const SpuShadowFrame& rec = records[f];
        EXPECT_EQ(rec.enabled, 1u);
        EXPECT_EQ(rec.main_left, 0x2000);
        EXPECT_EQ(rec.main_right, 0x1000);
        for (int v = 0; v < 24; v++)
            EXPECT_EQ(rec.voices[v].valid, v == 5 ? 1 : 0) << "frame " << f << " voice " << v;
        const SpuShadowVoice& voice = rec.voices[5];
        // At half a sample per frame, frame f sits at sample f / 2; its four interpolation points
        // are samples f/2 - 1 to f/2 + 2 clamped to the block's 0-27, so frame 0 uses samples 0,
        // 0, 1, 2.
        const int index = f / 2;
        for (int k = 0; k < 4; k++) {
            int i = index - 1 + k;
            i = i < 0 ? 0 : i > 27 ? 27 : i;
            EXPECT_EQ(voice.samples[k], decoded(5, i)) << "frame " << f << " sample " << k;
        }
        EXPECT_EQ(voice.t, (f & 1) ? 0.5f : 0.0f) << "frame " << f;
        // The voice volumes expected here are the ones setup_voice leaves in the registers.
        EXPECT_EQ(voice.volume_left, 0x3FFF);
        EXPECT_EQ(voice.volume_right, 0x3FFF);
    }
    EXPECT_EQ(records[0].voices[5].envelope, 0) << "the level before the first attack tick";
}

// ---- The verifier on synthetic streams --------------------------------------

struct Stream {
    double level = 0.3;
    double depth = 0.5; // of the 2 Hz modulation
    double sign = 1.0;  // -1: the modulation in anti-phase
    // Amplitude level x (1 + sign x depth x sin(2π·2n/44100)) on a 441 Hz carrier at 44,100 frames
    // per second; with the defaults the envelope swings between 0.15 and 0.45.
    float at(long n) const {
        const double envelope = level * (1.0 + sign * depth * sin(2 * M_PI * 2.0 * double(n) / 44100.0));
        return float(envelope * sin(2 * M_PI * 441.0 * double(n) / 44100.0));
    }
};

class ShadowVerifierTest : public ::testing::Test {
  protected:
    std::unique_ptr<SpuShadowVerifier> v{new SpuShadowVerifier};
    // Frame counter kept across windows, so each window continues the streams where the last one
    // stopped.
    long n = 0;
    void SetUp() override { shadow_verifier_init(v.get()); }
    // One window of frames; the judge's result after its last frame.
    int window(const Stream& canon, const Stream& shadow, double shadow_scale) {
        int result = 0;
        for (int i = 0; i < kWindow; i++, n++) {
            const float c = canon.at(n), s = float(shadow.at(n) * shadow_scale);
            // Both channels get the same sample; only the result of the window's final call is
            // kept, the earlier calls returning 0.
            result = shadow_verifier_judge(v.get(), c, c, s, s);
        }
        return result;
    }
};

TEST_F(ShadowVerifierTest, IdenticalStreamsMakeAGoodWindowAtItsLastFrame) {
    const Stream tone;
    // The first 65,535 calls return 0; the 65,536th closes the window and returns 1 for a good
    // one.
    for (int i = 1; i < kWindow; i++, n++)
        ASSERT_EQ(shadow_verifier_judge(v.get(), tone.at(n), tone.at(n), tone.at(n), tone.at(n)), 0) << "call " << i;
    EXPECT_EQ(shadow_verifier_judge(v.get(), tone.at(n), tone.at(n), tone.at(n), tone.at(n)), 1);
    EXPECT_TRUE(v->active);
    EXPECT_NEAR(v->last_ratio, 1.0f, 1e-6);
    EXPECT_NEAR(v->last_correlation, 1.0f, 1e-4);
}

TEST_F(ShadowVerifierTest, AQuietShadowIsABadWindow) {
    // Results seen in these tests: 0 while a window fills or calibrates, 1 for a good window, 2
    // for a bad one; a tenth of the level gives ratio 0.1.
    EXPECT_EQ(window(Stream{}, Stream{}, 0.1), 2);
    EXPECT_FALSE(v->active);
    EXPECT_FALSE(v->calibrated) << "a ratio of 0.1 is outside what calibration accepts";
    EXPECT_FALSE(v->low_correlation) << "the level was the reason";
}

TEST_F(ShadowVerifierTest, AConstantLevelOffsetIsCalibratedAway) {
    // Three windows at a steady ratio of 1.3 are used to calibrate and return 0; afterwards the
    // gain is about 1 / 1.3 ≈ 0.769.
    for (int w = 0; w < 3; w++) {
        EXPECT_FALSE(v->calibrated) << "window " << w;
        EXPECT_EQ(window(Stream{}, Stream{}, 1.3), 0) << "calibration windows are not judged";
    }
    ASSERT_TRUE(v->calibrated);
    EXPECT_NEAR(v->gain, 1.0f / 1.3f, 0.01f / 1.3f);
    EXPECT_FALSE(v->active);
    // The gain is applied by the mix: the next window arrives corrected.
    EXPECT_EQ(window(Stream{}, Stream{}, 1.3 * v->gain), 1);
    EXPECT_TRUE(v->active);
}

TEST_F(ShadowVerifierTest, AntiPhaseModulationIsALowCorrelation) {
    Stream inverted;
    // The inverted envelope swings low where the canon swings high around the same mean, so the
    // envelope correlation drops below 0.5 and the window is bad for that reason.
    inverted.sign = -1.0;
    EXPECT_EQ(window(Stream{}, inverted, 1.0), 2);
    EXPECT_TRUE(v->low_correlation);
    EXPECT_LT(v->last_correlation, 0.5f);
}

TEST_F(ShadowVerifierTest, SilenceDecidesNothing) {
    window(Stream{}, Stream{}, 1.0);
    ASSERT_TRUE(v->active);
    Stream quiet;
    // 0.0015 is 1/200 of the default level; a window this quiet changes no counter, even with the
    // shadow at a tenth of it.
    quiet.level = 0.0015;
    const SpuShadowVerifier before = *v;
    EXPECT_EQ(window(quiet, quiet, 0.1), 1) << "the last verdict stands";
    EXPECT_EQ(v->active, before.active);
    EXPECT_EQ(v->bad_windows, before.bad_windows);
    EXPECT_EQ(v->good_windows, before.good_windows);
    EXPECT_EQ(v->degrade_count, before.degrade_count);
}

TEST_F(ShadowVerifierTest, ThreeBadWindowsDegradeAndDoubleTheGoodWindowsNeeded) {
    window(Stream{}, Stream{}, 1.0);
    ASSERT_TRUE(v->active);
    // After a good window, the first two bad windows leave the mix active; the third degrades it.
    for (int w = 0; w < 2; w++) {
        window(Stream{}, Stream{}, 0.1);
        EXPECT_TRUE(v->active) << "bad window " << w + 1;
    }
    window(Stream{}, Stream{}, 0.1);
    EXPECT_FALSE(v->active);
    EXPECT_EQ(v->degrade_count, 1u);
    // After a degradation two good windows are needed instead of one.
    EXPECT_EQ(v->good_needed, 2);
    EXPECT_NE(std::string(v->message).find("level ratio 0.10 (driver variant or unsupported feature)"),
              std::string::npos)
        << v->message;
    window(Stream{}, Stream{}, 1.0);
    EXPECT_FALSE(v->active) << "one good window is no longer enough";
    window(Stream{}, Stream{}, 1.0);
    EXPECT_TRUE(v->active);
}

// ---- Through spu_render ----------------------------------------------------

// A looped block holding one period of a triangle wave (peak 7 x 2^12): a
// steady 1,575 Hz tone at pitch 0x1000.
void put_tone_block() {
    std::array<uint8_t, 14> data;
    // level(i) runs -7 to 6 for i < 14 and 7 down to -6 after: one triangle period over 28
    // samples, and 44,100 / 28 = 1,575 Hz.
    auto level = [](int i) { return i < 14 ? i - 7 : 21 - i; };
    for (int i = 0; i < 14; i++)
        data[size_t(i)] = uint8_t((level(2 * i) & 0xF) | (level(2 * i + 1) & 0xF) << 4);
    put_block(kBlock, 0x00, 0x07, data); // loop start, end and repeat
}

// A steady voice (a constant block, looped) for the first 70,000 frames,
// then CD audio alone; calls of 1,000 frames and one of 3,000 while the
// shadow mix is heard.
struct Script {
    std::vector<int> calls;
    // 68 calls of 1,000 reach frame 68,000, the 3,000-frame call covers 68,000 to 70,999, and 240
    // more bring the run to 311,000 frames.
    Script() {
        for (int i = 0; i < 68; i++)
            calls.push_back(1000);
        calls.push_back(3000);
        for (int i = 0; i < 240; i++)
            calls.push_back(1000);
    }
};

// Renders the script once with the shadow mode on or off and returns each call's output, so two
// runs can be compared call by call.
std::vector<std::vector<int16_t>> play(bool shadow, std::string* degraded_log) {
    spu_shadow_set_enabled(shadow ? 1 : 0);
    spu_init();
    put_tone_block();
    setup_voice(0, kBlock);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1B0, 0x7FFF);
    reg(0x1B2, 0x7FFF);
    reg(0x1AA, 0xC001);
    key_on(0);
    std::vector<std::vector<int16_t>> out;
    // 2,000 frames of constant CD audio; only 1,000-frame calls come after frame 70,000, so the
    // buffer always covers count.
    std::vector<int16_t> cd(2000 * 2, 9000);
    long frame = 0;
    // Stderr is captured only when a log is wanted, so the canonical run prints normally.
    if (degraded_log)
        testing::internal::CaptureStderr();
    for (int count : Script().calls) {
        // Checked at the start of each call, so the voice is first silenced at frame 71,000, just
        // after the 3,000-frame call; every later call also pushes its own CD frames.
        if (frame >= 70000) {
            // Zeroing voice 0's registers 0x0 and 0x2 leaves the CD audio alone in the mix.
            voice_reg(0, 0x0, 0);
            voice_reg(0, 0x2, 0);
            spu_cd_audio_push(cd.data(), count);
        }
        out.push_back(render(count));
        frame += count;
    }
    if (degraded_log)
        *degraded_log = testing::internal::GetCapturedStderr();
    return out;
}

TEST_F(SpuShadowTest, ShadowMixIsHeardAfterAGoodWindowAndLeavesWhenCdAudioTakesOver) {
    const std::vector<std::vector<int16_t>> canon = play(false, nullptr);
    std::string log;
    const std::vector<std::vector<int16_t>> mixed = play(true, &log);
    ASSERT_EQ(canon.size(), mixed.size());

    const std::vector<int> calls = Script().calls;
    long start = 0;
    int first_shadow_call = -1, first_canon_again = -1;
    for (size_t c = 0; c < calls.size(); c++) {
        const long end = start + calls[c];
        const bool same = canon[c] == mixed[c];
        // A call ending before frame 65,536 finishes before the first verdict, so no shadow output
        // can be in it.
        if (end < kWindow) {
            EXPECT_TRUE(same) << "call " << c << " ends before frame 65,536 yet is not canonical";
        }
        if (!same && first_shadow_call < 0)
            first_shadow_call = int(c);
        // The first matching call from frame 70,000 on is taken as the point of degradation; every
        // call after it must match too.
        if (first_shadow_call >= 0 && same && first_canon_again < 0 && start >= 70000)
            first_canon_again = int(c);
        if (first_canon_again >= 0) {
            EXPECT_TRUE(same) << "call " << c << " after the degradation is not canonical";
        }
        // In the 3,000-frame call, left samples (even indices) may differ only in the first 2,048
        // frames, and at least one of those must.
        if (calls[c] == 3000) {
            bool early_differs = false;
            for (int f = 0; f < 3000; f++) {
                const bool differs = canon[c][size_t(2 * f)] != mixed[c][size_t(2 * f)];
                if (f >= 2048) {
                    ASSERT_FALSE(differs) << "frame " << f << " of the 3,000-frame call was replaced";
                }
                early_differs |= differs;
            }
            EXPECT_TRUE(early_differs) << "the shadow mix was not heard in the 3,000-frame call";
        }
        start = end;
    }
    // 65,536 / 1,000 is 65 in integer division: call 65 spans frames 65,000 to 65,999 and holds
    // the end of the first window.
    EXPECT_EQ(first_shadow_call, kWindow / 1000) << "the call holding frame 65,536";
    EXPECT_GT(first_canon_again, 0) << "CD audio alone never degraded the shadow mix";

    const std::string line = "[spu_shadow] DEGRADED: reverting to canon SPU mix — shadow/canon correlation ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // A second search past the first hit must fail.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "printed more than once:\n" << log;
    EXPECT_NE(log.find("(driver variant or unsupported feature)\n"), std::string::npos) << log;

    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.processed, 1u);
    EXPECT_EQ(info.active, 0u);
    EXPECT_EQ(info.degrade_count, 1u);
    EXPECT_EQ(std::string(info.message).rfind("shadow/canon correlation", 0), 0u) << info.message;
    // A null info pointer is accepted.
    spu_shadow_get_info(nullptr);
}

TEST_F(SpuShadowTest, TheShadowValueIsTheCubicMixOfTheRecord) {
    put_tone_block();
    // At 0x0C00 the position advances 0.75 sample per frame, so t takes fractional values and the
    // cubic is exercised.
    setup_voice(0, kBlock, 0x0C00); // three quarters of a sample per frame
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1AA, kEnable);
    key_on(0);
    std::vector<int16_t> out;
    // 66 calls of 1,000 frames pass the 65,536-frame window; the records checked below describe
    // the frames of the last call, matched to out by index.
    for (int i = 0; i < 66; i++)
        out = render(1000);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.active, 1u) << "correlation " << info.last_correlation << ", ratio " << info.last_ratio;
    const auto* rec = static_cast<const SpuShadowFrame*>(spu_shadow_tap_buffer());
    for (int f : {0, 1, 2, 3, 500, 999}) {
        const SpuShadowVoice& v = rec[f].voices[0];
        const double p0 = v.samples[0], p1 = v.samples[1], p2 = v.samples[2], p3 = v.samples[3], t = v.t;
        // Catmull-Rom cubic through p0-p3 at fraction t, evaluated by Horner's rule; at t = 0 it
        // gives p1.
        const double a = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3, b = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3,
                     c = 0.5 * (p2 - p0);
        // Then scaled by the envelope (/32768), the voice volume (/16384), the main volume
        // (/16384) and the calibrated gain, and compared within one unit.
        const double value = (((a * t + b) * t + c) * t + p1) * v.envelope / 32768.0 * v.volume_left / 16384.0 *
                             rec[f].main_left / 16384.0 * info.gain;
        EXPECT_NEAR(out[size_t(2 * f)], value, 1.0) << "frame " << f;
    }
}

} // namespace
