// The crossing probe's frame trip as the environment arms it. The probe reads
// its environment once, on the first watched crossing of the process: the
// child sets it before that, so nothing else may cross in this binary.
#include "core/cpu_state.h"
#include "core/crossing_probe.h"
#include "host/present.h"
#include "tests/core/support/child.h"
#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

constexpr uint32_t kHot = 0x8001A954u;

const char* const kTripReason = "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over "
                                "armed threshold — see xprobe rings)";

void crossings(CPUState* cpu, uint32_t target, uint64_t frame, int count) {
    s_frame_count = frame;
    for (int i = 0; i < count; i++)
        dirty_ram_xprobe_call_note(cpu, target, 0x80030000u, uint8_t(i & 1));
}

TEST(CrossingProbeTrip, FourthCrossingOfAFrameAfterTheWarmUpStopsTheRun) {
    const child::Result r = child::run([] {
        setenv("PSX_XPROBE_WATCH", "0x8001A954", 1);
        setenv("PSX_XPROBE_FRAME_TRIP", "3", 1);
        setenv("PSX_XPROBE_WARMUP", "5", 1);
        CPUState cpu{};
        // Armed values before the first crossing give way to the environment.
        dirty_ram_xprobe_arm(1, 0, 0);
        for (uint64_t frame = 0; frame < 5; frame++)
            crossings(&cpu, kHot, frame, 10);
        fprintf(stderr, "warm-up passed\n");
        crossings(&cpu, 0x80046264u, 5, 10); // not watched
        crossings(&cpu, kHot, 5, 3);
        fprintf(stderr, "three passed\n");
        crossings(&cpu, kHot, 5, 1);
        exit(3);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("warm-up passed"), std::string::npos) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("three passed"), std::string::npos) << r.stderr_text;
    const std::string report = r.directory + "/psx_last_run_report.json";
    EXPECT_EQ(test_support::last_run_report_reason(report), kTripReason);
    EXPECT_EQ(child::json(report, "[doc['xprobe'][k] for k in ('tripped', 'trip_frame', 'frame_trip', 'warmup')] + "
                                  "[doc['xprobe']['summary'][-1]['cr'], len(doc['xprobe']['watched'])]"),
              "[1, 5, 3, 5, 4, 54]");
    EXPECT_EQ(child::json(report, "doc['dispatch_8001A954']['cur_frame']"), "4294967295");
}

} // namespace
