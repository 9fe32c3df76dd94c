// The per-vblank body's own steps over doubles of the CD-ROM, MDEC, SPU,
// guest memory, pads and the audio pump: load acceleration, FMV skipping,
// the audio fade and the headless body.
#include "core/fntrace.h"
#include "debug/debug_server_internal.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/pacing.h"
#include "host/present.h"
#include "host/present_ring.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {
// Drives the per-vblank frame code through its step functions and through the whole body,
// answering each call it makes into the CD-ROM, MDEC, SPU, guest memory, pads and audio pump from
// the file-scope variables below. A test sets those variables, runs one or more steps, then reads
// back what the code wrote: pad states, halfword stores, the last queued audio block, pump counts,
// and the frame and pump counts at the self-check flush. SetUp puts these variables and the load
// and FMV tuning globals back to fixed values, so the worked counts in each test do not depend on
// what ran before.
bool s_loading = false, s_xa = false, s_started = true;
uint32_t s_decodes = 0;
// Halfword stores keyed by guest address; the FMV skip with a table writes its end count here.
std::map<uint32_t, uint16_t> s_halves;
uint16_t s_pads[2] = {0, 0};
int s_pumps = 0;
std::vector<int16_t> s_queued;
// s_pumps_at_flush and s_frame_at_flush capture the pump count and frame count at the moment the
// self-check flush runs, which shows where in the frame it ran.
int s_flushes = 0, s_pumps_at_flush = -1;
uint64_t s_frame_at_flush = 0;
} // namespace

extern "C" {
int cdrom_load_in_progress(void) {
    return s_loading;
}
int cdrom_savestate_cd_wait_active(void) {
    return 0;
}
int cdrom_data_read_active(void) {
    return s_loading;
}
int cdrom_xa_stream_active(void) {
    return s_xa;
}
uint32_t mdec_get_decode_count(void) {
    return s_decodes;
}
// Only the movie-id address reads back a value, 5, so the table slot the FMV skip writes is the
// table address plus 2 * 5.
uint32_t psx_read_byte(uint32_t address) {
    return address == 0x80010000u ? 5 : 0;
}
void psx_write_half(uint32_t address, uint32_t value) {
    s_halves[address] = (uint16_t)value;
}
// slot & 1 keeps any slot number inside the two-entry array.
void sio_set_pad_state_slot(int slot, uint16_t buttons) {
    s_pads[slot & 1] = buttons;
}
void psx_selfcheck_flush_load(void) {
    s_flushes++;
    s_pumps_at_flush = s_pumps;
    s_frame_at_flush = s_frame_count;
}
// Every interleaved stereo sample is 10000, so each queued sample shows directly the gain applied
// to it.
void spu_render(int16_t* out, int frames) {
    for (int i = 0; i < 2 * frames; i++)
        out[i] = 10000;
}
}
bool fntrace_is_game_started(void) {
    return s_started;
}
void sdl_audio_pump(bool) {
    s_pumps++;
}
void host_audio_queue_block(const int16_t* frames, int count) {
    // Keeps only the latest block: count stereo frames, that is 2 * count samples.
    s_queued.assign(frames, frames + 2 * count);
}

namespace {

struct FrameTest : ::testing::Test {
    void SetUp() override {
        frame_reset_for_test();
        s_loading = s_xa = false;
        s_started = true;
        s_decodes = 0;
        s_halves.clear();
        s_pads[0] = s_pads[1] = 0;
        s_pumps = 0;
        s_queued.clear();
        s_flushes = 0;
        s_pumps_at_flush = -1;
        // Acceleration on, a wall multiplier of 0, which never paces, and six release frames once
        // a load ends.
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = 0;
        g_turbo_load_release_frames = 6;
        g_fmv_skip_total_table = 0;
        g_fmv_skip_movie_id = 0;
        // The end total 3 is the value the table case expects to find in the movie's slot.
        g_fmv_skip_end_total = 3;
        g_fmv_skip_no_xa = 0;
        g_fmv_skip_no_xa_hold = 4;
        // Full volume, so the fade cases see the rendered 10000 unscaled.
        host_volume_set(100);
    }
};

TEST_F(FrameTest, LoadsAccelerateFromTheFourthFrameAndReleaseAfter) {
    std::vector<bool> seen;
    for (int i = 0; i < 5; i++)
        seen.push_back(load_accel_step(true));
    for (int i = 0; i < 8; i++)
        seen.push_back(load_accel_step(false));
    // Loading frames 4 and 5 accelerate, then six release frames follow.
    const std::vector<bool> want = {false, false, false, true, true, true, true, true, true, true, true, false, false};
    EXPECT_EQ(seen, want);

    // With acceleration switched off, even a long load never accelerates.
    g_turbo_loads_enabled = 0;
    for (int i = 0; i < 6; i++)
        EXPECT_FALSE(load_accel_step(true)) << "acceleration off";
}

TEST_F(FrameTest, UnpacedAccelerationPresentsOneFrameInThirty) {
    int shown = 0;
    bool paced = false;
    // Ninety accelerated frames at one presented in thirty give 3.
    for (int i = 0; i < 90; i++)
        shown += load_accel_present(true, &paced);
    EXPECT_EQ(shown, 3);
    EXPECT_FALSE(paced) << "a multiplier below 2 never paces";
    // Every accelerated frame is counted, whether it was presented or not.
    EXPECT_EQ(g_turbo_loads_frames, 90u);
    // Outside acceleration each frame is presented.
    EXPECT_TRUE(load_accel_present(false, &paced));
}

TEST_F(FrameTest, FmvSkipEndsTheMovieAndHoldsThreeFramesAfterTheLastDecode) {
    g_fmv_skip_total_table = 0x80020000;
    g_fmv_skip_movie_id = 0x80010000; // movie 5
    std::vector<bool> fired;
    // The count reaches 3 at the third call and then stops changing; the skip keeps firing for
    // three more calls at that count and stops at the seventh.
    for (uint32_t count : {1u, 2u, 3u, 3u, 3u, 3u, 3u})
        fired.push_back(fmv_skip_step(count, true));
    EXPECT_EQ(fired, (std::vector<bool>{true, true, true, true, true, true, false}));
    // The end total lands in movie 5's halfword: 0x80020000 + 2 * 5 = 0x8002000A.
    EXPECT_EQ(s_halves.at(0x80020000u + 2 * 5), 3);
    EXPECT_EQ(s_pads[1], 0) << "the table, not the pad, ends the movie";

    // With the second argument false and g_fmv_skip_no_xa at 0, even a new decode count does not
    // fire.
    EXPECT_FALSE(fmv_skip_step(9, false)) << "without XA and without the no-XA switch";
}

TEST_F(FrameTest, FmvSkipWithoutATablePressesStartOnPadOne) {
    // With no table address set, the skip acts through pad slot 1 and writes no guest memory.
    EXPECT_TRUE(fmv_skip_step(7, true));
    EXPECT_EQ(s_pads[1], 0xFFF7);
    EXPECT_TRUE(s_halves.empty());
}

TEST_F(FrameTest, FmvCutFadesOutThenStaysMutedAndFadesBackIn) {
    // A cut renders one block of 1764 stereo frames and fades it linearly to silence: frame 882
    // carries 10000 * (1764 - 882) / 1764 = 5000, and the last frame about 10000 / 1764, at most
    // 6.
    frame_audio_step(true, false);
    ASSERT_EQ(s_queued.size(), 2u * 1764);
    EXPECT_EQ(s_queued[0], 10000);
    EXPECT_EQ(s_queued[1], 10000);
    EXPECT_EQ(s_queued[2 * 882], 5000);
    EXPECT_LE(s_queued[2 * 1763], 6);
    for (size_t i = 2; i < s_queued.size(); i += 2)
        ASSERT_LE(s_queued[i], s_queued[i - 2]) << "the block falls monotonically";
    // The cut block is queued directly: the pump does not run, and the gate reads 1 while muted.
    EXPECT_EQ(s_pumps, 0);
    EXPECT_EQ(s_audio_gate, 1);

    s_queued.clear();
    frame_audio_step(true, false);
    EXPECT_TRUE(s_queued.empty()) << "one fade-out block per cut";

    // Counting from the second cut, seven quiet frames still leave the pump idle; the eighth
    // unmutes.
    for (int i = 0; i < 7; i++)
        frame_audio_step(false, false);
    EXPECT_EQ(s_pumps, 0) << "muted for eight frames after the last skip";
    EXPECT_EQ(g_audio_unmute_resync, 0);
    // Unmuting pumps once, starts a full 1764-frame fade-in, asks for an audio resync and opens
    // the gate.
    frame_audio_step(false, false);
    EXPECT_EQ(s_pumps, 1);
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(s_audio_gate, 0);
}

TEST_F(FrameTest, TheFadeStartsFromTheGainOfARunningFadeIn) {
    host_volume_set(50);
    sdl_audio_fadein_left = 882; // half-way into a fade-in
    // The start gain is the volume times the running fade-in's gain, 10000 * 0.5 * (1764 - 882) /
    // 1764 = 2500, and the fade-in is cancelled.
    frame_audio_step(true, false);
    ASSERT_FALSE(s_queued.empty());
    EXPECT_EQ(s_queued[0], 2500);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
}

TEST_F(FrameTest, AccelerationSinkDivertsAudioAndResumesWithAFade) {
    // The sink works only when enabled; it is switched off again at the end because SetUp does not
    // reset it.
    g_turbo_audio_sink_enabled = 1;
    // An accelerated frame diverts audio (gate 2, sink active), yet the pump still runs: two
    // frames give two pumps.
    frame_audio_step(false, true);
    EXPECT_EQ(s_audio_gate, 2);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    // The first normal frame leaves the sink with the same full fade-in and resync as an unmute.
    frame_audio_step(false, false);
    EXPECT_EQ(s_audio_gate, 0);
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(s_pumps, 2);
    g_turbo_audio_sink_enabled = 0;
}

TEST_F(FrameTest, HeadlessBodyIsPacedWithNeutralPads) {
    // In a headless frame both pads read 0xFFFF, the frame is counted once and audio is pumped
    // once.
    g_headless = true;
    const uint64_t before = s_frame_count;
    const FrameResult result = sdl_vblank_present_body();
    EXPECT_TRUE(result.paced);
    EXPECT_FALSE(result.netplay);
    EXPECT_EQ(s_pads[0], 0xFFFF);
    EXPECT_EQ(s_pads[1], 0xFFFF);
    EXPECT_EQ(s_frame_count, before + 1);
    EXPECT_EQ(s_pumps, 1);
}

// The body notes every change of (read, loading, turbo) in the load ring:
// the load starting, its acceleration from the fourth frame, the end of the
// read with the release frames still accelerating, and the release running
// out.
TEST_F(FrameTest, TheBodyRecordsLoadTransitions) {
    g_headless = true;
    // Empties the load ring so the four entries read back are this loop's own.
    present_ring_reset_for_test();
    for (int frame = 0; frame < 13; frame++) {
        // Frames 0 to 4 load: acceleration starts at frame 3, the fourth, the read ends at frame
        // 5, and the six release frames (5 to 10) run out at frame 11.
        s_loading = frame < 5;
        sdl_vblank_present_body();
    }
    struct Want {
        uint8_t read_active, loading, turbo;
        uint16_t loading_run;
    } want[] = {{1, 1, 0, 1}, {1, 1, 1, 4}, {0, 0, 1, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(load_transition_total(), 4u);
    for (uint64_t i = 0; i < 4; i++) {
        LoadTransitionEntry e;
        ASSERT_TRUE(load_transition_get(i, &e));
        EXPECT_EQ(e.read_active, want[i].read_active) << "transition " << i;
        EXPECT_EQ(e.loading, want[i].loading) << "transition " << i;
        EXPECT_EQ(e.turbo, want[i].turbo) << "transition " << i;
        EXPECT_EQ(e.loading_run, want[i].loading_run) << "transition " << i;
    }
}

// The registered callback is the body, then the tail: the self-check's
// deferred load runs after the frame was counted and its audio produced.
TEST_F(FrameTest, TheCallbackRunsTheBodyThenTheTail) {
    g_headless = true;
    const uint64_t before = s_frame_count;
    // The flush records the frame and pump counts when it runs, so both show it came after the
    // body.
    sdl_vblank_present();
    EXPECT_EQ(s_flushes, 1);
    EXPECT_EQ(s_frame_at_flush, before + 1) << "the tail ran before the body counted the frame";
    EXPECT_EQ(s_pumps_at_flush, 1) << "the tail ran before the body's audio step";
}

TEST_F(FrameTest, InjectedInputGoesOnTopOfTheSampledPads) {
    g_headless = true;
    // The press holds pad 0 at 0xFFEF for two frames and then lapses; pad 1 keeps its sampled
    // 0xFFFF throughout.
    debug_server_dispatch(R"({"cmd":"press","buttons":"0xFFEF","frames":2})");
    for (int frame = 0; frame < 3; frame++) {
        sdl_vblank_present_body();
        EXPECT_EQ(s_pads[0], frame < 2 ? 0xFFEF : 0xFFFF) << "frame " << frame;
        EXPECT_EQ(s_pads[1], 0xFFFF);
    }
}

} // namespace

namespace {

TEST_F(FrameTest, FastForwardSpeedFromTheEnvironment) {
    struct Case {
        const char* value; // null: unset
        int32_t speed;
    } cases[] = {{nullptr, 4}, {"8", 8},    {"16", 16},  {"17", 4}, {"1", 4},
                 {"0", -1},    {"max", -1}, {"MAX", -1}, {"x", 4},  {"3x", 4}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("PSX_FAST_FORWARD_SPEED", c.value, 1);
        else
            unsetenv("PSX_FAST_FORWARD_SPEED");
        // Reset between cases so no earlier case's speed carries over into this read.
        frame_reset_for_test();
        // 8 and 16 are taken as given; 1, 17 and text that is not wholly a number give the default
        // 4; 0 and max, in either case, give -1.
        EXPECT_EQ(fast_forward_speed(), c.speed) << (c.value ? c.value : "unset");
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
}

TEST_F(FrameTest, FastForwardPresentsOneFrameInTwoOrFour) {
    const double period = g_frame_period_ms;
    g_frame_period_ms = 0; // no pacing in the test
    struct Case {
        const char* speed;
        int presented_of_8;
    } cases[] = {{"2", 4}, {"4", 4}, {"5", 2}, {"max", 2}};
    // Speeds 2 and 4 present every second frame of eight; 5 and max present every fourth.
    for (const Case& c : cases) {
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        frame_reset_for_test();
        int presented = 0;
        for (int i = 0; i < 8; i++)
            presented += fast_forward_step(true);
        EXPECT_EQ(presented, c.presented_of_8) << "speed " << c.speed;
        EXPECT_TRUE(fast_forward_step(false)) << "released: every frame is shown";
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    g_frame_period_ms = period;
}

TEST_F(FrameTest, AdaptiveAspectFollowsTheWindowShape) {
    struct Case {
        int w, h, num, den;
    } cases[] = {{1280, 720, 16, 9}, {1000, 700, 10, 7}, {800, 600, 4, 3}, {801, 600, 4, 3}, {1920, 800, 16, 9}};
    // An exact 1000x700 reduces to 10:7, 801x600 still gives 4:3, and 1920x800, wider than 16:9,
    // gives 16:9.
    for (const Case& c : cases) {
        int32_t num = 0, den = 0;
        adaptive_aspect_for(c.w, c.h, &num, &den);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
}

} // namespace
