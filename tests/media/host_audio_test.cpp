// The audio pump without a device: guest cycles into SPU frames, the carry,
// the stall cap, the fast-forward sink and the cycle re-base; CD audio pushed
// at its playback rate between vblank pumps.
#include "core/clock.h"
#include "core/cycles.h"
#include "debug/audio_trace.h"
#include "host/host_services.h"
#include "media/host_audio.h"
#include "media/spu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Event {
    int kind;
    uint32_t a, b;
    bool operator==(const Event& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

class Pump : public ::testing::Test {
  protected:
    void SetUp() override {
        spu_init();
        audio_trace_init();
        psx_cycle_count = 1000;
        g_audio_cycle_resync = 1; // a fresh cycle base, as after a load
        sdl_audio_pump(false);
        g_audio_unmute_resync = 0;
        events_seen_ = audio_trace_events_total();
    }

    // RENDER and SINK_DROP events since the last call.
    std::vector<Event> events() {
        std::vector<AudioTraceEvent> raw(size_t(audio_trace_events_total() - events_seen_));
        raw.resize(audio_trace_events_get(raw.data(), uint32_t(raw.size())));
        events_seen_ = audio_trace_events_total();
        std::vector<Event> out;
        for (const AudioTraceEvent& e : raw)
            if (e.kind == AUDIO_EV_RENDER || e.kind == AUDIO_EV_SINK_DROP)
                out.push_back({e.kind, e.a, e.b});
        return out;
    }

    void advance(uint64_t cycles, bool sink = false) {
        psx_cycle_count += cycles;
        sdl_audio_pump(sink);
    }

    uint64_t events_seen_ = 0;
};

TEST_F(Pump, TurnsCyclesIntoFramesAndCarriesTheRest) {
    ASSERT_EQ(sdl_audio_device, 0u);
    advance(0);
    EXPECT_TRUE(events().empty()) << "the first run only takes the base";
    const uint64_t spu_frames = audio_trace_tap_total(AUDIO_TAP_SPU_OUT);
    advance(76800);
    EXPECT_EQ(events(), (std::vector<Event>{{AUDIO_EV_RENDER, 100, 0}}));
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT) - spu_frames, 100u) << "rendered, not delivered";
    advance(767);
    EXPECT_TRUE(events().empty());
    advance(1);
    EXPECT_EQ(events(), (std::vector<Event>{{AUDIO_EV_RENDER, 1, 0}})) << "767 carried";
    advance(767);
    advance(10000000);
    EXPECT_EQ(events(), (std::vector<Event>{{AUDIO_EV_RENDER, 2048, 0}}));
    advance(767);
    EXPECT_TRUE(events().empty()) << "the stall dropped its carry";
}

TEST_F(Pump, SinkRendersAndCountsButDeliversNothing) {
    const uint64_t sunk = g_turbo_audio_sink_frames;
    advance(768 * 300, true);
    EXPECT_EQ(events(), (std::vector<Event>{{AUDIO_EV_RENDER, 300, 0}, {AUDIO_EV_SINK_DROP, 300, 0}}));
    EXPECT_EQ(g_turbo_audio_sink_frames - sunk, 300u);
}

TEST_F(Pump, CycleResyncSkipsTheJump) {
    g_audio_cycle_resync = 1;
    advance(768 * 1000);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1) << "the ring's underrun count is re-based too";
    advance(768 * 5);
    EXPECT_EQ(events(), (std::vector<Event>{{AUDIO_EV_RENDER, 5, 0}}));
}

// The drive runs the registered mid-frame pump before each push into the CD-
// audio ring: the host's pump, opened without a device, renders up to that
// cycle, so a stream pushed at exactly its playback rate between vblank pumps
// never finds the ring empty, and each push finds it just drained.
TEST_F(Pump, CdPushesAtThePlaybackRateNeverFindTheRingEmpty) {
    psx_audio_output_open(false);
    spu_write(0x1F801DAA, 0xC001); // SPU on, CD audio on
    const std::vector<int16_t> sector(2 * 4704, 1000);
    constexpr uint64_t kSectorCycles = 4704 * 768, kVblankCycles = 564480;
    uint64_t next_push = psx_cycle_count + 12345, next_vblank = psx_cycle_count + kVblankCycles;
    SpuDebugInfo info;
    for (int pushes = 0; pushes < 20;) {
        if (next_push < next_vblank) {
            psx_cycle_count = next_push;
            psx_audio_pump_to_now();
            spu_debug_info(&info);
            EXPECT_EQ(info.cd_frame_count, 0u) << "push " << pushes << ": the sector before is played out";
            spu_cd_audio_push(sector.data(), 4704);
            next_push += kSectorCycles;
            pushes++;
        } else {
            psx_cycle_count = next_vblank;
            sdl_audio_pump(false);
            next_vblank += kVblankCycles;
        }
    }
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 0u);
    psx_set_midframe_audio_pump(nullptr);
}

TEST(AudioOutStats, NoOutputReportsNothing) {
    double fill = -1, target = -1, adjust = -1;
    uint64_t under = 9, over = 9;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, &legacy, &rate), 0);
    EXPECT_EQ(fill, 0);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(over, 0u);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
}

} // namespace
