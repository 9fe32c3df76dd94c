// The resampling ring on its own: configuration checks, priming, the fade,
// overflow, the fill control across a rate change and running dry.
#include "media/resample_ring.h"

#include <gtest/gtest.h>

#include <math.h>

#include <vector>

namespace {

// The input rate is fixed at 44100 Hz, so an out_rate of 44100 gives a ratio of 1 and 48000 makes
// the ring convert; every other field keeps what rab_config_defaults set.
RabConfig host_config(double out_rate) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100;
    c.out_rate = out_rate;
    return c;
}

// Wraps a RabRing for one test: the constructor initialises it with EXPECT, so a failed init is
// reported without stopping the test, and the destructor frees it. The buffers are interleaved
// stereo, so a frame is two int16 samples and push_constant puts the same value on both channels.
struct Ring {
    RabRing r{};
    explicit Ring(double out_rate) {
        const RabConfig c = host_config(out_rate);
        EXPECT_EQ(rab_init(&r, &c), 0);
    }
    ~Ring() { rab_free(&r); }
    void push_constant(int frames, int16_t v) {
        std::vector<int16_t> f(size_t(2 * frames), v);
        rab_push(&r, f.data(), frames);
    }
    std::vector<int16_t> pull(int frames) {
        std::vector<int16_t> out(size_t(2 * frames));
        rab_pull(&r, out.data(), frames);
        return out;
    }
    RabStats stats() const {
        RabStats s;
        rab_get_stats(&r, &s);
        return s;
    }
};

// A null ring or config returns 1, and each bad field has its own code. Every rejected config must
// leave bank null, so a failed init allocates nothing that rab_free would have to release.
TEST(ResampleRing, InitChecksItsConfiguration) {
    RabRing r;
    RabConfig c = host_config(44100);
    EXPECT_EQ(rab_init(nullptr, &c), 1);
    EXPECT_EQ(rab_init(&r, nullptr), 1);
    struct Row {
        const char* name;
        void (*bad)(RabConfig&);
        int code;
    } rows[] = {
        {"3 channels", [](RabConfig& c) { c.channels = 3; }, 2},
        {"33 taps", [](RabConfig& c) { c.taps = 33; }, 3},
        {"2 taps", [](RabConfig& c) { c.taps = 2; }, 3},
        {"8 phases", [](RabConfig& c) { c.phases = 8; }, 4},
        {"rate 0", [](RabConfig& c) { c.in_rate = 0; }, 5},
        {"negative rate", [](RabConfig& c) { c.out_rate = -48000; }, 5},
    };
    for (const Row& row : rows) {
        RabConfig bad = c;
        row.bad(bad);
        EXPECT_EQ(rab_init(&r, &bad), row.code) << row.name;
        EXPECT_EQ(r.bank, nullptr) << row.name;
    }
    ASSERT_EQ(rab_init(&r, &c), 0);
    EXPECT_EQ(r.capacity, 12382u);
    rab_free(&r);
    EXPECT_EQ(r.bank, nullptr);
    // rab_free must accept a null ring as well as one it has already freed.
    rab_free(nullptr);
}

// 7952 frames are not enough to prime the ring and the 7953rd is. Once primed, the output rises
// from 0: frame 1 gives 8 and frame 2 gives 15, which fits a linear ramp of 1000·k/133 rounded,
// and frame 133 reaches the full 1000.
TEST(ResampleRing, SilentUntilPrimedThenFadesIn) {
    Ring ring(44100);
    ring.push_constant(7952, 1000);
    for (int16_t v : ring.pull(1))
        EXPECT_EQ(v, 0);
    EXPECT_EQ(ring.r.primed, 0);
    ring.push_constant(1, 1000);
    const auto out = ring.pull(200);
    EXPECT_EQ(ring.r.primed, 1);
    EXPECT_NEAR(ring.stats().last_fill_ms, 180.0, 1e-9);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[2], 15);
    int reached = -1;
    for (int k = 0; k < 200 && reached < 0; k++)
        if (out[2 * k] == 1000)
            reached = k + 1;
    EXPECT_EQ(reached, 133);
}

TEST(ResampleRing, EqualRatesReproduceTheInputDelayed) {
    Ring ring(44100);
    int64_t n = 0;
    // A 1 kHz tone at amplitude 16000, with the same sample on both channels.
    auto sine = [](int64_t k) { return int16_t(lround(16000 * sin(2 * M_PI * 1000 * double(k) / 44100))); };
    std::vector<int16_t> in(64);
    auto push = [&](int frames) {
        for (int k = 0; k < frames; k++, n++)
            in[2 * k] = in[2 * k + 1] = sine(n);
        rab_push(&ring.r, in.data(), frames);
    };
    // 249 blocks of 32 frames, 7968 frames in all, which is just past the 7953 needed for priming.
    for (int k = 0; k < 7953 / 32 + 1; k++)
        push(32);
    int64_t pulled = 0;
    // Each pull is followed by a push of the same size, so the fill stays level. With equal rates
    // the control must apply no adjustment at all. Once the 133-frame fade is over (the first 200
    // outputs are skipped), output frame p must match input frame p + 15 to within 1.
    for (int block = 0; block < 400; block++) {
        const auto out = ring.pull(32);
        push(32);
        EXPECT_EQ(ring.stats().last_adjust, 0.0);
        for (int k = 0; k < 32; k++, pulled++) {
            if (pulled >= 200) {
                ASSERT_NEAR(out[2 * k], sine(15 + pulled), 1) << "output " << pulled;
            }
        }
    }
}

TEST(ResampleRing, AFullRingDropsItsOldestFrames) {
    Ring ring(44100);
    ring.push_constant(20000, 1);
    EXPECT_NEAR(rab_fill_ms(&ring.r) * 44100 / 1000, 12381, 1e-6);
    EXPECT_EQ(ring.stats().overflows, 7604u);
    EXPECT_EQ(ring.stats().pushed, 20000u);
}

// Frames are pushed alternately 220 and 221 at a time, 220.5 per 5 ms on average, which is 44100
// Hz. Each 10 ms, 480 frames are pulled, which is 48000 Hz. After 5 s the fill must settle between
// 175 and 195 ms. The adjustment must stay within ±0.005 and move no more than 0.0075 × 10 / 1000
// = 7.5e-5 per pull.
TEST(ResampleRing, HoldsTheFillNearTargetAcrossARateChange) {
    Ring ring(48000);
    std::vector<int16_t> in(2 * 221, 500);
    double t_ms = 0, next_pull = 10;
    int pushes = 0;
    double last_adjust = 0;
    while (t_ms < 20000) {
        // 5 ms of input: 220.5 frames on average.
        rab_push(&ring.r, in.data(), (pushes++ & 1) ? 221 : 220);
        t_ms += 5;
        if (t_ms >= next_pull) {
            next_pull += 10;
            ring.pull(480);
            const RabStats s = ring.stats();
            // Underruns are only checked once the ring has primed.
            if (ring.r.primed) {
                ASSERT_EQ(s.underruns, 0u) << "at " << t_ms << " ms";
            }
            if (t_ms > 5000) {
                ASSERT_GE(s.last_fill_ms, 175) << t_ms;
                ASSERT_LE(s.last_fill_ms, 195) << t_ms;
            }
            ASSERT_LE(fabs(s.last_adjust), 0.005);
            ASSERT_LE(fabs(s.last_adjust - last_adjust), 0.0075 * 10 / 1000 + 1e-12);
            last_adjust = s.last_adjust;
        }
    }
}

TEST(ResampleRing, RunningDryFadesOutAndBackIn) {
    Ring ring(48000);
    ring.push_constant(8000, 8000);
    ring.pull(1);
    ASSERT_EQ(ring.r.primed, 1);
    // Pull one frame at a time until the first one that lacks data.
    while (ring.stats().underruns == 0)
        ring.pull(1);
    // The dry frame that ends the loop above is discarded, and {0, 0} takes its place, so index k
    // of out holds dry frame k.
    std::vector<int16_t> out = {0, 0};
    for (int k = 1; k < 200; k++) {
        const auto f = ring.pull(1);
        out.insert(out.end(), f.begin(), f.end());
    }
    EXPECT_EQ(ring.stats().underruns, 200u) << "one per dry frame";
    // The first dry frame is 8,000 x (1 - 1/144); 144 frames reach 0.
    for (int k = 1; k < 144; k++)
        ASSERT_NEAR(out[2 * k], 8000.0 * (1 - double(k + 1) / 144), 2) << "dry frame " << k;
    EXPECT_EQ(out[2 * 143], 0);
    EXPECT_EQ(out[2 * 199], 0);
    // Refilling with 2000 frames fades the output back in: it is audible by frame 100 and back at
    // the full 8000 by frame 199.
    ring.push_constant(2000, 8000);
    const auto back = ring.pull(200);
    EXPECT_GT(back[2 * 100], 0);
    EXPECT_NEAR(back[2 * 199], 8000, 2);
}

} // namespace
