// The latency ring, driven by an injected performance counter at 1 MHz so
// that one tick is one microsecond. The ring is never cleared, so one test
// walks it from empty.
#include "debug/latency_ring.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

uint64_t s_now = 0;
uint64_t fake_counter() {
    return s_now;
}

std::string summary(int window = 240) {
    char buf[2048];
    int n = latency_ring_summary_json(buf, sizeof(buf), window);
    EXPECT_EQ(size_t(n), strlen(buf));
    return buf;
}

std::string raw(int count = 120) {
    char buf[16384];
    int n = latency_ring_dump_json(buf, sizeof(buf), count);
    EXPECT_EQ(size_t(n), strlen(buf));
    return buf;
}

// The object of one interval in the summary, e.g. "input_to_paced":{...}.
std::string interval(const std::string& text, const std::string& name) {
    size_t at = text.find("\"" + name + "\":{");
    if (at == std::string::npos)
        return "";
    return text.substr(at, text.find('}', at) - at + 1);
}

} // namespace

TEST(LatencyRing, SummaryAndRawFramesFromEmptyOn) {
    latency_ring_set_clock(fake_counter, 1000000);

    const std::string empty = summary();
    EXPECT_NE(empty.find("\"frames\":0,"), std::string::npos) << empty;
    for (const char* name : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"})
        EXPECT_EQ(interval(empty, name), std::string("\"") + name +
                                             "\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
                                             "\"p95_us\":0.0,\"n\":0}");
    EXPECT_EQ(raw(), "[]");
    latency_ring_mark(LATENCY_MARK_PACED); // before the first frame: nothing to stamp
    EXPECT_EQ(raw(), "[]");

    latency_ring_set_backend("a-backend-named-20ch");
    latency_ring_set_present_mode(3);

    // Ten frames 1,000 us apart; pacing delays given out of order, so the
    // percentiles prove the sort: sorted they are 10, 20, ..., 100.
    const int paced_us[10] = {70, 10, 100, 40, 20, 90, 30, 60, 80, 50};
    for (int i = 0; i < 10; i++) {
        s_now = 1000 + 1000 * uint64_t(i);
        latency_ring_frame_begin();
        s_now += paced_us[i];
        latency_ring_mark(LATENCY_MARK_PACED);
        if (i == 9)
            break; // the last frame is never swapped
        s_now += 5;
        latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
        s_now += 2;
        latency_ring_mark(LATENCY_MARK_SWAP_END);
    }

    const std::string s = summary();
    EXPECT_EQ(s.rfind("{\"backend\":\"a-backend-named\",\"present_mode\":3,\"frames\":10,", 0), 0u) << s;
    EXPECT_EQ(interval(s, "input_to_paced"), "\"input_to_paced\":{\"mean_us\":55.0,\"min_us\":10.0,\"max_us\":100.0,"
                                             "\"p50_us\":60.0,\"p95_us\":100.0,\"n\":10}");
    EXPECT_NE(interval(s, "input_to_swap").find("\"n\":9}"), std::string::npos) << s;
    EXPECT_EQ(interval(s, "swap_block"), "\"swap_block\":{\"mean_us\":2.0,\"min_us\":2.0,\"max_us\":2.0,"
                                         "\"p50_us\":2.0,\"p95_us\":2.0,\"n\":9}");
    EXPECT_EQ(interval(s, "frame_period"), "\"frame_period\":{\"mean_us\":1000.0,\"min_us\":1000.0,"
                                           "\"max_us\":1000.0,\"p50_us\":1000.0,\"p95_us\":1000.0,\"n\":9}");
    EXPECT_NE(summary(1).find("\"input_to_paced\":{\"mean_us\":50.0"), std::string::npos)
        << "window 1 should hold only the last frame";

    const std::string r = raw(2);
    EXPECT_EQ(r, "[{\"f\":8,\"input\":0.0,\"paced\":80.0,\"swap_begin\":85.0,\"swap_end\":87.0},"
                 "{\"f\":9,\"input\":1000.0,\"paced\":1050.0,\"swap_begin\":-1.0,\"swap_end\":-1.0}]");
    EXPECT_EQ(raw(0).rfind("[{\"f\":0,", 0), 0u) << "count 0 means 120 frames back";

    // Small buffers: the text stays inside and terminated.
    char small[80];
    memset(small, '#', sizeof(small));
    int n = latency_ring_summary_json(small, 40, 240);
    EXPECT_LT(n, 40);
    EXPECT_EQ(size_t(n), strlen(small));
    EXPECT_EQ(small[40], '#');
    memset(small, '#', sizeof(small));
    n = latency_ring_dump_json(small, 30, 120);
    EXPECT_LT(n, 30);
    EXPECT_EQ(size_t(n), strlen(small));
    EXPECT_EQ(small[30], '#');

    latency_ring_set_clock(nullptr, 0);
}
