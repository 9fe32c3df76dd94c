// The legacy pump (TARNIS_AUDIO_LEGACY=1, read once per process) against a
// real SDL device on the "disk" driver that is never resumed, so the queue
// only grows: 35,280 queued bytes (200 ms) still take a block, 35,281 and
// more skip it with a SKIP event. What is queued is the SPU output faded in
// over 1,764 frames across pump runs and scaled by the host volume.
#include "core/clock.h"
#include "debug/audio_trace.h"
#include "host/host_services.h"
#include "media/host_audio.h"
#include "media/spu.h"
#include "platform/sdl3.h"
#include "tests/media/support/device_harness.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// TARNIS_AUDIO_LEGACY is read once per process, so it is set for the whole binary instead of
// inside the test; the assertion at the test's start catches a run without it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"TARNIS_AUDIO_LEGACY", "1"}});

constexpr uint32_t kSpu = 0x1F801C00u;

// Dumps trace tap `number` as a WAV file in `dir` and reads it back as interleaved 16-bit samples;
// an empty vector means the dump failed.
std::vector<int16_t> tap(int number, const std::string& dir) {
    const std::string path = dir + "/tap" + std::to_string(number) + ".wav";
    if (audio_trace_dump_wav(number, path.c_str(), -1, 0) < 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    // Skips the 44-byte WAV header and joins little-endian byte pairs; an odd last byte is
    // dropped.
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(int16_t(uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    return samples;
}

// Copies every trace event recorded so far, trimmed to the count the getter returns, and keeps
// only those of `kind`.
std::vector<AudioTraceEvent> events_of(int kind) {
    std::vector<AudioTraceEvent> all(static_cast<size_t>(audio_trace_events_total()));
    all.resize(audio_trace_events_get(all.data(), uint32_t(all.size())));
    std::vector<AudioTraceEvent> out;
    for (const AudioTraceEvent& e : all)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

TEST(LegacyPump, TheQueueLimitFadeInAndVolume) {
    ASSERT_TRUE(audio_legacy_mode()) << "run with TARNIS_AUDIO_LEGACY=1";
    const std::string dir = device_harness::make_temp_dir();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    PsxAudioSpec request{44100, 2, 1024, nullptr}, obtained{};
    sdl_audio_device = psx_sdl_audio_open(&request, &obtained);
    ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();

    spu_init();
    audio_trace_init();
    spu_write(kSpu + 0x1AA, 0xC001);
    spu_write(kSpu + 0x180, 0x3FFF);
    spu_write(kSpu + 0x182, 0x3FFF);
    spu_write(kSpu + 0x1B0, 0x7FFF);
    spu_write(kSpu + 0x1B2, 0x7FFF);
    // With the resync flag set, this pump only takes 5000 as the cycle base and renders nothing,
    // so every later frame count comes from the run calls alone.
    psx_cycle_count = 5000;
    g_audio_cycle_resync = 1;
    sdl_audio_pump(false); // the cycle base; the queue is emptied
    host_volume_set(50);
    sdl_audio_fadein_left = 1764;

    uint32_t pushed = 0;
    // Pushes `frames` stereo frames of two different ramps, so the sides can be told apart, then
    // advances 768 cycles per frame, one SPU frame each, and pumps.
    auto run = [&](int frames) {
        std::vector<int16_t> cd;
        for (int i = 0; i < frames; i++, pushed++) {
            cd.push_back(int16_t(int(pushed * 37 % 20001) - 10000));
            cd.push_back(int16_t(int(pushed * 53 % 16001) - 8000));
        }
        spu_cd_audio_push(cd.data(), frames);
        psx_cycle_count += uint64_t(frames) * 768;
        sdl_audio_pump(false);
    };
    // 8,820 frames of 4 bytes each queue 35,280 bytes, exactly the limit.
    for (int i = 0; i < 8; i++)
        run(1000);
    run(820);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 35280) << "8,820 frames queued, the device never resumed";
    EXPECT_TRUE(events_of(AUDIO_EV_SKIP).empty());
    // The queue holds 35,280 bytes, not over the limit, so this frame's 4 bytes still go in.
    run(1);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 35284) << "exactly 200 ms still takes the block";
    run(1);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 35284) << "more than 200 ms skips it";
    const std::vector<AudioTraceEvent> skips = events_of(AUDIO_EV_SKIP);
    ASSERT_EQ(skips.size(), 1u);
    // The one skip reports in its first field the queued size that exceeded the limit.
    EXPECT_EQ(skips[0].a, 35284u);
    EXPECT_EQ(skips[0].b, 0u);

    const std::vector<int16_t> rendered = tap(0, dir), delivered = tap(2, dir);
    ASSERT_EQ(rendered.size(), size_t(2 * 8822)) << "every frame is rendered";
    ASSERT_EQ(delivered.size(), size_t(2 * 8821)) << "the skipped block is not delivered";
    // Frame g of the fade is scaled by g/1764 before the volume halves it: a rendered 1000 at
    // frame 882 becomes 500, then 250, and the fade's rounding may differ by 1. After the fade,
    // halving truncates toward zero, so -7 becomes -3.
    for (size_t g = 0; g < 8821; g++) {
        for (int side = 0; side < 2; side++) {
            const int x = rendered[2 * g + size_t(side)], y = delivered[2 * g + size_t(side)];
            if (g < 1764) {
                const double faded = double(x) * double(g) / 1764.0;
                ASSERT_NEAR(y, int(int(faded) * 50 / 100), 1) << "frame " << g << " of the fade";
            } else {
                ASSERT_EQ(y, x * 50 / 100) << "frame " << g << ": trunc(x / 2)";
            }
        }
    }
    // Volume 100 is restored and the device cleared, closed and zeroed, so later tests in this
    // process find neither the halved volume nor an open device.
    host_volume_set(100);
    psx_sdl_audio_clear(sdl_audio_device);
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
    std::filesystem::remove_all(dir);
}

} // namespace
