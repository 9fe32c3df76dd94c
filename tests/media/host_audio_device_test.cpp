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
#include <iterator>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSpu = 0x1F801C00u;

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
    const size_t ms = size_t(host_rate / 1000);

    const auto first = std::find_if(left.begin(), left.end(), [](int16_t v) { return v != 0; });
    ASSERT_NE(first, left.end());
    const size_t begin = size_t(first - left.begin());
    // Steady level: the peak of the last half second.
    int peak = 0;
    for (size_t i = left.size() - size_t(host_rate / 2); i < left.size(); i++)
        peak = std::max(peak, std::abs(int(left[i])));
    ASSERT_GT(peak, 1000);
    // The rise: the first 1 ms window whose peak reaches 90 % of the steady one.
    size_t risen = begin;
    for (;; risen += ms) {
        ASSERT_LT(risen + ms, left.size());
        int p = 0;
        for (size_t i = risen; i < risen + ms; i++)
            p = std::max(p, std::abs(int(left[i])));
        if (p >= peak * 9 / 10)
            break;
    }
    if (!legacy_mode && fed_in_time) { // the legacy queue plays whatever arrives, gaps included
        EXPECT_NEAR(double(risen - begin) / double(ms), 40 * 0.9, 4) << "ms to 90 % of a 40 ms linear rise";
        for (size_t w = risen; w + ms <= left.size(); w += ms) {
            int p = 0;
            for (size_t i = w; i < w + ms; i++)
                p = std::max(p, std::abs(int(left[i])));
            ASSERT_GE(p, peak * 9 / 10) << "dropout at " << double(w) / double(ms) << " ms";
        }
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
