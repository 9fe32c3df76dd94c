// SPU mix throughput under a heavy load: 24 voices keyed on with looping
// blocks at pitches up to 0x3FFF, volume sweeps on some, noise on one, all
// of them into the reverb, the reverb writing over a 64 KiB work area, and CD
// audio pushed at 44,100 frames a second as the drive pushes a double-speed
// XA stream, 4,704 frames a sector. One iteration renders one second of
// output in the audio pump's pieces of 735 frames, each cut where a sector
// is pushed (the SPU renders up to every push first), with the audio taps
// recording as in the product, first right after start-up and then in the
// steady state. Prints, after the usual table, how many seconds of audio one
// second of host time renders (target 50).
#include "media/spu.h"

#include "bench/counter_reporter.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

namespace {

constexpr uint32_t kBase = 0x1F801C00u;
constexpr int kFramesPerSecond = 44100;
constexpr int kPiece = 735;
constexpr int kSector = 4704;        // a double-speed 37,800 Hz mono XA sector at 44,100 Hz
constexpr uint32_t kBlocks = 0x1000; // 24 voices x 3 blocks of 16 bytes from here

void reg(uint32_t offset, uint32_t value) {
    spu_write(kBase + offset, value);
}

// Each voice loops over three blocks of its own, with varied filters and
// shifts so the decoder sees all of its paths.
void load_voices() {
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t v = 0; v < 24; v++) {
        const uint32_t at = kBlocks + v * 48;
        for (uint32_t b = 0; b < 3; b++) {
            uint8_t* block = ram + at + b * 16;
            block[0] = uint8_t(((v + b) % 5) << 4 | ((v * 3 + b) % 10));
            block[1] = b == 0 ? 0x04 : b == 2 ? 0x03 : 0x00;
            for (int i = 2; i < 16; i++)
                block[i] = uint8_t(v * 37 + b * 101 + uint32_t(i) * 13);
        }
        const uint32_t voice = v * 16;
        const bool sweep = v % 4 == 0;
        reg(voice + 0x0, sweep ? 0x8000 | 0x4000 | 0x48 : 0x2000 + v * 0x100);
        reg(voice + 0x2, sweep ? 0x8000 | 0x2000 | 0x4C : 0x1800 + v * 0x80);
        reg(voice + 0x4, 0x0400 + v * 0x02A0 > 0x3FFF ? 0x3FFF : 0x0400 + v * 0x02A0);
        reg(voice + 0x6, at >> 3);
        reg(voice + 0x8, 0x80FF);
        reg(voice + 0xA, 0x5FC0);
    }
    reg(0x194, 1u << 11); // noise on voice 11
    reg(0x196, 0);
    reg(0x198, 0xFFFF);
    reg(0x19A, 0x00FF);
}

// A hall-like configuration over the top 64 KiB of sound RAM.
void load_reverb() {
    const uint16_t config[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
                                 0x0876, 0x0D4C, 0x0B4C, 0x09D2, 0x08A0, 0x0C1E, 0x0A2E, 0x0714, 0x05B6, 0x0A2F, 0x0902,
                                 0x0889, 0x06D3, 0x0434, 0x03C6, 0x0300, 0x0220, 0x01E3, 0x01A6, 0x8000, 0x8000};
    for (uint32_t i = 0; i < 32; i++)
        reg(0x1C0 + i * 2, config[i]);
    reg(0x184, 0x3000);
    reg(0x186, 0x3000);
    reg(0x1A2, (0x80000 - 0x10000) >> 3);
}

void start_load() {
    spu_init();
    load_voices();
    load_reverb();
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1B0, 0x4000);
    reg(0x1B2, 0x4000);
    reg(0x1AA, 0x8000 | 0x4000 | 0x80 | 0x04 | 0x01 | (1u << 8) | (4u << 10));
    reg(0x188, 0xFFFF);
    reg(0x18A, 0x00FF);
}

// One second of audio as the pump asks for it, with the drive's CD audio:
// the frames up to each push are rendered before it, so the ring holds at
// most one sector and never runs dry.
void render_second() {
    static int16_t cd[kSector * 2];
    static int16_t out[kPiece * 2];
    static uint64_t frame, next_push; // frames rendered since start-up; the next push's frame
    for (int i = 0; i < kSector * 2; i++)
        cd[i] = int16_t(i * 977);
    for (int done = 0; done < kFramesPerSecond; done += kPiece) {
        const uint64_t end = frame + kPiece;
        while (next_push < end) {
            spu_render(out, int(next_push - frame));
            frame = next_push;
            spu_cd_audio_push(cd, kSector);
            next_push += kSector;
        }
        spu_render(out, int(end - frame));
        frame = end;
    }
    benchmark::DoNotOptimize(out);
}

void measure(benchmark::State& state) {
    for (auto _ : state)
        render_second();
    SpuDebugInfo info;
    spu_debug_info(&info);
    if (info.active_mask != 0xFFFFFF)
        state.SkipWithError("a voice stopped: the load is lighter than meant");
    // One second of audio per iteration.
    state.counters["audio_seconds_per_second"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The first seconds after start-up: the SPU event ring and the audio taps
// still touch fresh pages.
void BM_spu_render_first_seconds(benchmark::State& state) {
    start_load();
    measure(state);
}

// After 100 seconds, once the event ring (32 MiB) and the taps (16 MiB
// each) have been written through: what a running game costs.
void BM_spu_render_steady(benchmark::State& state) {
    start_load();
    for (int second = 0; second < 100; second++)
        render_second();
    measure(state);
}

BENCHMARK(BM_spu_render_first_seconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spu_render_steady)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter("audio_seconds_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const runs[] = {"BM_spu_render_first_seconds", "BM_spu_render_steady"};
    for (const char* run : runs) {
        const double ratio = reporter[run];
        if (ratio > 0)
            printf("%s: %.1f seconds of audio per second of host time (target 50)\n", run, ratio);
    }
    benchmark::Shutdown();
    return 0;
}
