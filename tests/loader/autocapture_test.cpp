// Autocapture with frames set by the test: sampling, the thresholds that
// start a capture, the CD-load hold, the provider retries and the back-off of
// futile requests. The CD-ROM's load state and the provider's answer are test
// doubles (this binary substitutes them).
#include "loader/overlay_autocapture.h"

#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "host/present.h"
#include "loader/code_provider.h"
#include "loader/overlay_capture.h"
#include "tests/loader/library_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace loader_test;

namespace {
// Value the cdrom_load_in_progress double returns. Any nonzero value holds autocapture back as if
// a CD load were running. The first case sets it for a single sample and then clears it.
int g_cd_loading = 0;
// Value the autocompile_request double returns. At 0 every provider request is refused. The
// futility case sets it to 1 and restores 0 at its end.
int g_accept = 0;
} // namespace

// This binary defines the CD-ROM load query, so each case decides which frames fall inside a load.
extern "C" int cdrom_load_in_progress(void) {
    return g_cd_loading;
}
// The provider's answer to a compile request is whatever the case chose in g_accept.
extern "C" int autocompile_request(void) {
    return g_accept;
}

namespace {

// SetUp marks the game started before the first DMA because a DMA before game start stores
// nothing. That one stored block is what makes the asserted store_active true. The PC bit at
// 0x20000 is the executed evidence the first capture takes. The frame counter starts at 1000, the
// first sampled frame.
class Autocapture : public RamFixture {
  protected:
    TempDir dir;

    void SetUp() override {
        RamFixture::SetUp();
        ASSERT_EQ(overlay_capture_set_path((dir.path() + "/overlay_captures.json").c_str()), 1);
        overlay_capture_set_enabled(1);
        fntrace_set_game_range(0x80010000);
        CPUState c{};
        fntrace_maybe_mark_game_started(&c, 0x80010000);
        const uint8_t block[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x60000, 4, block);
        ASSERT_EQ(overlay_capture_store_active(), 1);
        dirty_ram_set_pc_bit(g_dirty_ram_exec_pc_bitmap, 0x20000);
        overlay_autocapture_set_enabled(1);
        s_frame_count = 1000;
    }
    // Waiting for pending capture writes lets a writer thread started by the case finish before
    // the next case begins.
    void TearDown() override {
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
    }

    // Second output of get_gates. The cases read 1 as a capture being written, which tick polls
    // until it ends. They read 2 as a capture that finished and is waiting to be joined on a later
    // tick.
    int writer_state() {
        int state = 0;
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        return state;
    }

    // One vblank at `frame`; a capture it starts is waited for.
    void tick(uint64_t frame) {
        s_frame_count = frame;
        overlay_autocapture_tick();
        while (writer_state() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Fifth output of get_gates. It is nonzero while a refused request is still owed to the
    // provider.
    uint64_t pending_signature() {
        uint64_t s = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &s, nullptr);
        return s;
    }
    // Sixth output of get_gates: how many provider requests have been made so far.
    uint32_t provider_attempts() {
        uint32_t a = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, nullptr, &a);
        return a;
    }
};

// Samples fall 120 frames apart: 1000, 1120, 1240, 1360. Frames in between report the "interval"
// gate. A capture starts only once the dispatch delta since the previous sample reaches the
// threshold and no CD load is running.
TEST_F(Autocapture, SamplesEvery120FramesAndCapturesPastTheThresholds) {
    tick(1000);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none") << "gate 0: sampled";
    tick(1001);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    tick(1119);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");

    // Since the sample at frame 1000 this adds 100 dispatches and 50,000 instructions. Both stay
    // below what starts a capture.
    g_dirty_window_dispatches += 100;
    g_dirty_ram_insns_run += 50000;
    tick(1120);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_EQ(writer_state(), 0) << "100 dispatches and 50,000 instructions start nothing";

    g_dirty_window_dispatches += 200;
    // The dispatch delta would be enough here, but the load in progress holds the capture back.
    g_cd_loading = 1;
    tick(1240);
    EXPECT_EQ(writer_state(), 0) << "never during a CD load";
    g_cd_loading = 0;

    // The reported delta is 200, not 400. The held sample at 1240 still became the baseline, so
    // only this frame's additions count.
    g_dirty_window_dispatches += 200;
    tick(1360);
    EXPECT_EQ(writer_state(), 2) << "200 dispatches start a capture";
    uint64_t delta = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &delta);
    EXPECT_EQ(delta, 200u);
    // Word 0x20000 >> 7 = 0x400 of the executed-PC bitmap held the fixture's bit. The capture
    // cleared it.
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x20000 >> 7], 0u) << "the next capture collects fresh evidence";
    // On the next frame the finished writer is joined and one request goes out. g_accept is 0, so
    // the request is refused and its signature stays pending.
    tick(1361);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    EXPECT_NE(pending_signature(), 0u) << "this build's provider accepts nothing";
    EXPECT_EQ(provider_attempts(), 1u);
}

TEST_F(Autocapture, RefusedRequestsAreRetriedAfterGrowingDelaysCappedAt60Frames) {
    g_dirty_window_dispatches += 500;
    tick(1000);
    ASSERT_EQ(writer_state(), 2);
    uint64_t frame = 1001;
    tick(frame); // joined; the first request is refused at once
    ASSERT_EQ(provider_attempts(), 1u);
    // Records the number of frames between successive provider attempts. The 5000-frame bound
    // turns a stalled retry into a failure instead of a hang.
    std::vector<uint64_t> gaps;
    uint64_t last = frame;
    for (frame = 1002; gaps.size() < 12 && frame < 5000; frame++) {
        const uint32_t before = provider_attempts();
        tick(frame);
        EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
        if (provider_attempts() != before) {
            gaps.push_back(frame - last);
            last = frame;
        }
    }
    // Each refusal adds 6 frames to the delay until it reaches 60. After that the delay stays at
    // 60. The first twelve gaps total 330 + 120 = 450 frames.
    EXPECT_EQ(gaps, (std::vector<uint64_t>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60}));
}

// Requests are accepted now. Adding 200 dispatches every frame meets the threshold at every
// sample, so only the futility back-off spaces the captures. A back-off is recorded each time the
// futile counter changes. The 200000-frame bound stops a loop that never reaches eight changes.
TEST_F(Autocapture, FutileRequestsDoubleTheBackoffUpTo64) {
    g_accept = 1;
    std::vector<uint32_t> backoffs;
    uint32_t futile_seen = 0;
    for (uint64_t frame = 1000; backoffs.size() < 8 && frame < 200000; frame++) {
        g_dirty_window_dispatches += 200;
        tick(frame);
        uint32_t backoff = 0, futile = 0;
        overlay_autocapture_get_futility(&backoff, &futile);
        if (futile != futile_seen) {
            futile_seen = futile;
            backoffs.push_back(backoff);
        }
    }
    EXPECT_EQ(backoffs, (std::vector<uint32_t>{2, 4, 8, 16, 32, 64, 64, 64}));
    uint32_t triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    // Across the whole loop the trigger count stays at 2, however many futile rounds follow.
    EXPECT_EQ(triggers, 2u) << "the evidence capture and the first empty one";
    // Restores the refusal that the other cases rely on.
    g_accept = 0;
}

// Even with 500 dispatches pending, a disabled autocapture reports the "disabled" gate, starts no
// writer and never takes a sample.
TEST_F(Autocapture, DisabledDoesNothing) {
    overlay_autocapture_set_enabled(0);
    g_dirty_window_dispatches += 500;
    tick(1000);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
    EXPECT_EQ(writer_state(), 0);
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u) << "never sampled";
}

} // namespace
