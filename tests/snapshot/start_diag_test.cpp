// Start-button diagnostics; their switches are read once per process, so
// each ctest entry runs this binary with its own environment.
#include "snapshot/snapshot_services.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>

namespace {

// The search restarts one byte past each hit, so overlapping occurrences are counted.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The variable being set to anything but "1" means off. enabled is called twice so the test can
// check the ON banner prints once. In the log, a null path prints as "?", a negative sdl or sio
// prints "na", and other nonzero flags print 1: deb 7 shows as deb=1 and resim 9 as resim=1. n
// numbers the lines.
TEST(StartDiag, Bisect) {
    const char* v = getenv("PSX_START_BISECT");
    if (!v)
        GTEST_SKIP();
    const bool on = strcmp(v, "1") == 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_enabled(), on ? 1 : 0);
    EXPECT_EQ(psx_start_bisect_enabled(), on ? 1 : 0);
    psx_start_bisect_log("p", 7, -1, 0, 7, 1, 0, 1, 0);
    psx_start_bisect_log(nullptr, 8, 1, 1, 0, -5, 3, 0, 9);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!on) {
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_EQ(count(err, "tarnis: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold "
                         "Start 1s offline + online; compare streams)\n"),
              1u);
    EXPECT_TRUE(std::regex_search(err, std::regex("tarnis: start-bisect n=1 mode=offline path=p wall_ms=\\d+ sim=7 "
                                                  "sdl=na cap=0 deb=1 sio=1 latch=0 tip_hold=1 resim=0\n")))
        << err;
    EXPECT_TRUE(std::regex_search(err, std::regex("tarnis: start-bisect n=2 mode=offline path=\\? wall_ms=\\d+ sim=8 "
                                                  "sdl=1 cap=1 deb=0 sio=na latch=1 tip_hold=0 resim=1\n")))
        << err;
}

// When on, the offline frame counter answers 1, 2, 3; when off it answers 0. Start is the
// active-low 0x0008 bit, so 0xFFF7 logs start=1. Edges are ↓ on a press, ↑ on a release and -
// otherwise. Of the six notes, slot 1 is skipped and the repeated sim 2 logs once, which leaves
// four lines.
TEST(StartDiag, Consumer) {
    const char* v = getenv("PSX_START_CONSUMER");
    if (!v)
        GTEST_SKIP();
    const bool on = strcmp(v, "1") == 0;
    testing::internal::CaptureStderr();
    const uint32_t f1 = psx_start_consumer_offline_frame(), f2 = psx_start_consumer_offline_frame(),
                   f3 = psx_start_consumer_offline_frame();
    psx_start_consumer_note(1, 1, 0xFFF7); // slot 1: nothing, memory unchanged
    psx_start_consumer_note(0, 1, 0xFFFF);
    psx_start_consumer_note(0, 2, 0xFFF7);
    psx_start_consumer_note(0, 2, 0xFFF7);
    psx_start_consumer_note(0, 3, 0xFFF7);
    psx_start_consumer_note(0, 4, 0xFFFF);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!on) {
        EXPECT_EQ(f1 + f2 + f3, 0u);
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_EQ(f1, 1u);
    EXPECT_EQ(f2, 2u);
    EXPECT_EQ(f3, 3u);
    EXPECT_EQ(count(err, "tarnis: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold "
                         "Start offline + online; compare game-visible timelines)\n"),
              1u);
    EXPECT_EQ(count(err, "tarnis: start-consumer n="), 4u) << err;
    const char* want[] = {"n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff wall_ms=",
                          "n=2 mode=offline sim=2 slot=0 start=1 edge=↓ buttons=fff7 wall_ms=",
                          "n=3 mode=offline sim=3 slot=0 start=1 edge=- buttons=fff7 wall_ms=",
                          "n=4 mode=offline sim=4 slot=0 start=0 edge=↑ buttons=ffff wall_ms="};
    for (const char* w : want)
        EXPECT_NE(err.find(std::string("tarnis: start-consumer ") + w), std::string::npos) << w << "\n" << err;
    EXPECT_NE(err.find(" resim=0\n"), std::string::npos);
}

// Each switch answers 1 and announces itself once: the second no_catchup call adds no line. None
// of them turns on bisect logging.
TEST(StartDiag, BisectionSwitches) {
    if (!getenv("SD_SWITCHES"))
        GTEST_SKIP();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_no_gc_update_in_admit(), 1);
    EXPECT_EQ(psx_start_bisect_no_tiphold_capture(), 1);
    EXPECT_EQ(psx_start_bisect_no_catchup(), 1);
    EXPECT_EQ(psx_start_bisect_no_replay_produce(), 1);
    EXPECT_EQ(psx_start_bisect_spin_log(), 1);
    psx_start_bisect_no_catchup();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tarnis: start-bisect NO GameControllerUpdate in admit spin\n"
                   "tarnis: start-bisect NO TipHold capture refresh\n"
                   "tarnis: start-bisect NO catch-up budget\n"
                   "tarnis: start-bisect NO Replay tip produce\n");
    EXPECT_EQ(psx_start_bisect_enabled(), 0);
}

} // namespace
