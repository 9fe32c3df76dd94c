// Self-check settings and the input masher. Settings are read once per
// process: each ctest entry runs this binary with its own environment and
// SC_EXPECT naming the field the enabled line must show ("off": no line).
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string init_line() {
    static CPUState cpu{};
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&cpu, 0x1234u, 0x80010000u);
    return testing::internal::GetCapturedStderr();
}

TEST(SelfCheckSettings, EnabledLine) {
    const char* expect = getenv("SC_EXPECT");
    if (!expect)
        GTEST_SKIP();
    const std::string err = init_line();
    if (strcmp(expect, "off") == 0) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(psx_selfcheck_enabled(), 0);
        return;
    }
    EXPECT_EQ(psx_selfcheck_enabled(), 1);
    const std::string prefix = "tarnis: selfcheck enabled ";
    const size_t at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at) + " ";
    EXPECT_NE(line.find(std::string(" ") + expect + " "), std::string::npos) << line;
}

// The masher as documented: xorshift steps, a press of one to three table
// buttons (Start now and then) held 2 to 4 boundaries, a release 1 to 3.
struct Masher {
    uint32_t state, hold = 0, rate;
    uint16_t word = 0xFFFF;
    static uint32_t next(uint32_t x) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x ? x : 0xA5A5A5A5u;
    }
    uint16_t at_boundary() {
        static const uint16_t table[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                           0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
        if (hold) {
            hold--;
            return word;
        }
        const uint32_t x = next(state);
        if (x % 100 < rate) {
            uint32_t y = next(x);
            uint16_t bits = 0;
            for (uint32_t k = y % 3 + 1; k; k--) {
                y = next(y);
                bits |= table[y % 12];
            }
            y = next(y);
            if (y % 100 < 8)
                bits |= 0x0008;
            word = uint16_t(~bits);
            y = next(y);
            state = y;
            hold = y % 3 + 1;
        } else {
            const uint32_t y = next(x);
            word = 0xFFFF;
            state = y;
            hold = y % 3;
        }
        return word;
    }
};

TEST(SelfCheckSettings, MasherMatchesItsDefinition) {
    const char* mash = getenv("PSX_RB_SELFCHECK_MASH");
    if (!mash || strcmp(mash, "1") != 0)
        GTEST_SKIP();
    init_line();
    const char* seed_text = getenv("PSX_RB_SELFCHECK_MASH_SEED");
    Masher ref{seed_text ? uint32_t(strtoul(seed_text, nullptr, 10)) : 0xC0FFEEu, 0, 75};
    std::vector<uint16_t> words;
    for (int b = 0; b < 2000; b++) {
        uint16_t w = 0, again = 0;
        ASSERT_EQ(psx_selfcheck_mash_override(&w), 1);
        ASSERT_EQ(psx_selfcheck_mash_override(&again), 1);
        EXPECT_EQ(again, w) << "one word per boundary";
        ASSERT_EQ(w, ref.at_boundary()) << "boundary " << b;
        words.push_back(w);
        psx_selfcheck_finish_frame(0);
    }
    // Each choice lasts hold + 1 boundaries: a press 2 to 4, a release 1
    // to 3; the longest run of one pressed word is therefore bounded.
    size_t pressed = 0, longest = 0, run = 0;
    for (size_t i = 0; i < words.size(); i++) {
        pressed += words[i] != 0xFFFF;
        run = i && words[i] == words[i - 1] ? run + 1 : 1;
        if (words[i] != 0xFFFF && run > longest)
            longest = run;
    }
    EXPECT_GT(pressed, 1000u) << "rate 75";
    EXPECT_GE(longest, 4u);
    EXPECT_EQ(psx_selfcheck_mash_override(nullptr), 0);
}

} // namespace
