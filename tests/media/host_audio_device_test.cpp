// The audio output end to end through SDL's "disk" driver, which writes what
// the device pulls to a file: the CD-audio ring's sine goes through the SPU,
// the pump and the resampling ring into a 32,000 Hz device.
// SDL's driver and TARNIS_AUDIO_LEGACY are read once per process: one ctest
// entry per mode. The legacy queue carries 44,100 Hz frames, so the device
// opens at that rate whatever was asked.
#include "core/clock.h"
#include "host/config_layers.h"
#include "host/host_services.h"
#include "media/host_audio.h"
#include "media/resample_ring.h"
#include "media/spu.h"
#include "platform/sdl3.h"
#include "tests/media/support/device_harness.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSpu = 0x1F801C00u;

// The sine's level as the test writes it into the CD ring. The SPU passes it
// at full volume and the resampler at unit gain, so the device plays it at
// that level. A window is judged against it, not against the loudest sample
// played: when a busy machine holds the device back, the full ring drops
// input, and its filter rings at the skip, up to 13,400 for this level.
constexpr double kLevel = 12000;

// How a device played a sine of `level`: sample indices (first sound, end
// of the rise) and, in milliseconds from the first sound, the rise and the
// first dropout after it (-1: none).
struct Playback {
    size_t begin = 0, risen = 0;
    double rise_ms = -1, dropout_ms = -1;
};

// A 1 ms window has sounded when its peak reaches 90 % of the level. At
// 1 kHz such a window holds a whole period: two crests, each sampled within
// half a sample, so at 32,000 Hz and above its peak is over 99 % of the
// level, and so is the peak of one split by a skip, as one of its parts
// spans half a period and still holds a crest. The rise is counted in whole windows from the first sound;
// after it, every window at every sample must sound, so that silence of a
// millisecond anywhere is found.
Playback judge_playback(const std::vector<int16_t>& samples, int rate, double level) {
    Playback played;
    const size_t ms = size_t(rate / 1000);
    const double bound = level * 0.9;
    auto sounds = [&](size_t at) {
        int peak = 0;
        for (size_t i = at; i < at + ms; i++)
            peak = std::max(peak, std::abs(int(samples[i])));
        return peak >= bound;
    };
    while (played.begin < samples.size() && samples[played.begin] == 0)
        played.begin++;
    for (size_t at = played.begin; at + ms <= samples.size(); at += ms)
        if (sounds(at)) {
            played.risen = at;
            played.rise_ms = double(at - played.begin) / double(ms);
            break;
        }
    for (size_t at = played.risen; played.rise_ms >= 0 && at + ms <= samples.size(); at++)
        if (!sounds(at)) {
            played.dropout_ms = double(at - played.begin) / double(ms);
            break;
        }
    return played;
}

// The sine of the written level as the SPU hands it to the ring: 1 kHz at
// 44,100 Hz for two seconds, after 5 ms of silence and a linear rise over
// `rise_ms`; `edit` changes it afterwards.
std::vector<int16_t> written_sine(double rise_ms, const std::function<void(std::vector<int16_t>&)>& edit) {
    std::vector<int16_t> frames(44100 * 2);
    for (size_t i = 220; i < frames.size(); i++) {
        const double t = double(i - 220) / 44100;
        frames[i] = int16_t(lround(kLevel * std::min(1.0, t * 1000 / rise_ms) * sin(2 * M_PI * 1000 * t)));
    }
    if (edit)
        edit(frames);
    return frames;
}

// What a 32,000 Hz device pulls from the resampling ring that `frames` are
// pushed into, 5 ms at a time, as fast as they come; from `starve_ms` on
// (when not negative) nothing comes for a quarter of a second, longer than
// the ring holds.
std::vector<int16_t> pulled_from_ring(const std::vector<int16_t>& frames, double starve_ms) {
    RabConfig cfg;
    rab_config_defaults(&cfg);
    cfg.channels = 1;
    cfg.in_rate = 44100;
    cfg.out_rate = 32000;
    RabRing ring;
    EXPECT_EQ(rab_init(&ring, &cfg), 0);
    std::vector<int16_t> pulled;
    int16_t piece[160];
    size_t pushed = 0;
    for (double ms = 0; pushed < frames.size(); ms += 5) {
        const bool starved = starve_ms >= 0 && ms >= starve_ms && ms < starve_ms + 250;
        if (!starved) {
            const size_t n = std::min<size_t>(220, frames.size() - pushed);
            rab_push(&ring, frames.data() + pushed, int(n));
            pushed += n;
        }
        rab_pull(&ring, piece, 160);
        pulled.insert(pulled.end(), piece, piece + 160);
    }
    rab_free(&ring);
    return pulled;
}

// The judge on what the ring plays of signals whose faults are known: it
// finds a gap of silence, an underrun and a slow or quiet rise, and passes
// the sine through what a busy machine makes of it: input the ring skipped,
// with the ringing of its filter there (13,660 for the skip of half a period
// at a crest, where a bound taken from the loudest sample failed).
TEST(AudioDevice, PlaybackJudgeFindsGapsAndSlowRisesOnly) {
    constexpr int kRate = 32000;
    auto at = [](double ms) { return long(ms * 44.1); };
    struct Case {
        const char* what;
        double rise_ms;
        std::function<void(std::vector<int16_t>&)> edit;
        double starve_ms;
        double rise, dropout; // expected, in ms from the first sound; -1: none
    } cases[] = {
        {"steady", 40, nullptr, -1, 36, -1},
        {"22 frames skipped", 40,
         [&](std::vector<int16_t>& f) { f.erase(f.begin() + at(1500.25), f.begin() + at(1500.25) + 22); }, -1, 36, -1},
        {"11 frames skipped", 40,
         [&](std::vector<int16_t>& f) { f.erase(f.begin() + at(1700.375), f.begin() + at(1700.375) + 11); }, -1, 36,
         -1},
        {"2 ms of silence", 40,
         [&](std::vector<int16_t>& f) { std::fill(f.begin() + at(700.3), f.begin() + at(702.3), 0); }, -1, 36, 695.5},
        {"1 ms of silence", 40,
         [&](std::vector<int16_t>& f) { std::fill(f.begin() + at(1200.6), f.begin() + at(1201.6), 0); }, -1, 36,
         1195.4},
        {"an underrun", 40, nullptr, 900, 36, 892.6},
        {"a rise twice as slow", 80, nullptr, -1, 72, -1},
        {"a tenth too quiet", 40,
         [](std::vector<int16_t>& f) {
             for (int16_t& v : f)
                 v = int16_t(v * 0.88);
         },
         -1, -1, -1},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> pulled = pulled_from_ring(written_sine(c.rise_ms, c.edit), c.starve_ms);
        const Playback played = judge_playback(pulled, kRate, kLevel);
        if (c.rise < 0)
            EXPECT_LT(played.rise_ms, 0) << c.what;
        else
            EXPECT_NEAR(played.rise_ms, c.rise, 1) << c.what;
        if (c.dropout < 0)
            EXPECT_LT(played.dropout_ms, 0) << c.what;
        else
            EXPECT_NEAR(played.dropout_ms, c.dropout, 1) << c.what;
    }
}

TEST(AudioDevice, SinePlaysThroughTheRingAtTheDeviceRate) {
    const std::string dir = device_harness::make_temp_dir();
    const std::string file = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

    spu_init();
    spu_write(kSpu + 0x1AA, 0xC001); // enable, unmute, CD audio on
    spu_write(kSpu + 0x180, 0x3FFF);
    spu_write(kSpu + 0x182, 0x3FFF);
    spu_write(kSpu + 0x1B0, 0x7FFF);
    spu_write(kSpu + 0x1B2, 0x7FFF);
    const bool legacy_mode = audio_legacy_mode();
    const int host_rate = legacy_mode ? 44100 : 32000;
    g_audio_freq = legacy_mode ? 48000 : 32000;
    psx_audio_output_open(true);
    ASSERT_NE(sdl_audio_device, 0u) << "SDL's disk audio driver did not open: " << SDL_GetError();
    sdl_audio_fadein_left = 1764;

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto last = start;
    double longest_gap = 0;
    uint64_t pushed = 0;
    std::vector<int16_t> sine;
    while (clock::now() - start < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = clock::now();
        const double elapsed = std::chrono::duration<double>(now - last).count();
        longest_gap = std::max(longest_gap, elapsed);
        last = now;
        // The CD ring gets the frames of the elapsed time; the guest clock
        // follows at 33,868,800 cycles a second.
        const uint64_t due = uint64_t(std::chrono::duration<double>(now - start).count() * 44100);
        sine.clear();
        for (; pushed < due; pushed++) {
            const int16_t v = int16_t(lround(12000 * sin(2 * M_PI * 1000 * double(pushed) / 44100)));
            sine.push_back(v);
            sine.push_back(v);
        }
        spu_cd_audio_push(sine.data(), int(sine.size() / 2));
        psx_cycle_count += uint64_t(elapsed * 33868800);
        sdl_audio_pump(false);
    }
    double fill, target, adjust;
    uint64_t underruns, overflows;
    int legacy, rate;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &overflows, &adjust, &legacy, &rate), 1);
    psx_audio_output_shutdown();
    EXPECT_EQ(rate, host_rate);
    EXPECT_EQ(legacy, legacy_mode ? 1 : 0);
    // A feeder the scheduler held back longer than the ring's margin starves
    // any device: gap-free playback is only asked of a run fed in time.
    const bool fed_in_time = longest_gap < 0.1;
    if (!fed_in_time)
        printf("note: the feeder was held back %.0f ms; underruns and dropouts not checked\n", longest_gap * 1000);
    if (!legacy_mode) {
        EXPECT_EQ(target, 180.0);
        if (fed_in_time)
            EXPECT_EQ(underruns, 0u);
    }

    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> left(bytes.size() / 4);
    for (size_t i = 0; i < left.size(); i++)
        left[i] = int16_t(uint16_t(uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8));
    std::filesystem::remove_all(dir);
    ASSERT_GT(left.size(), size_t(host_rate)) << "the device pulled less than a second";
    const Playback played = judge_playback(left, host_rate, kLevel);
    ASSERT_GE(played.rise_ms, 0) << "the sine never reached 90 % of its level";
    const size_t risen = played.risen;
    if (!legacy_mode && fed_in_time) { // the legacy queue plays whatever arrives, gaps included
        EXPECT_NEAR(played.rise_ms, 40 * 0.9, 4) << "ms to 90 % of a 40 ms linear rise";
        EXPECT_LT(played.dropout_ms, 0) << "dropout at " << played.dropout_ms << " ms";
    }
    // Frequency from the periods between rising zero crossings over the
    // steady part. A starved legacy queue leaves gaps of silence: periods far
    // from the typical one span a gap and are left out.
    std::vector<size_t> periods;
    size_t last_crossing = 0;
    for (size_t i = risen + 1; i < left.size(); i++)
        if (left[i - 1] < 0 && left[i] >= 0) {
            if (last_crossing)
                periods.push_back(i - last_crossing);
            last_crossing = i;
        }
    ASSERT_GT(periods.size(), 100u);
    std::vector<size_t> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const size_t typical = sorted[sorted.size() / 2];
    size_t samples = 0, counted = 0;
    for (size_t p : periods)
        if (2 * p > typical && 2 * p < 3 * typical) {
            samples += p;
            counted++;
        }
    ASSERT_GT(counted, periods.size() / 2);
    const double hz = double(counted) * host_rate / double(samples);
    EXPECT_NEAR(hz, 1000, 6);
}

} // namespace
