// PSX_POLLHACK_VBLANK=1 (read once, set for this binary): a guest spinning on
// GPUSTAT gets a vblank every 1000 reads.
#include "core/interrupts.h"
#include "debug/event_ring.h"
#include "gpu/gpu.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Each substituted interrupt or event-ring call below appends one string here, so a test can
// compare the exact order and arguments of what the GPU raised.
std::vector<std::string> g_events;
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_POLLHACK_VBLANK", "1"}});
} // namespace

extern "C" {
// Replaces the interrupt raiser for this binary and formats each call as "irq<line>,<detail>", so
// the vblank raise appears as "irq0,0".
void psx_irq_raise(int line, int detail) {
    g_events.push_back("irq" + std::to_string(line) + "," + std::to_string(detail));
}
void event_ring_record_aux(int kind, unsigned detail, int aux) {
    g_events.push_back("event" + std::to_string(kind) + "," + std::to_string(detail) + "," + std::to_string(aux));
}
}

TEST(PollHack, TheThousandthStatusReadTogglesTheFieldAndRaisesVblank) {
    gpu_init();
    uint32_t stat = 0;
    for (int i = 0; i < 999; i++)
        stat = gpu_read_gpustat();
    // Bit 31 of GPUSTAT stays 0 through the first 999 reads; the 1000th read below flips it to 1
    // and is the first to raise anything.
    EXPECT_EQ(stat >> 31, 0u);
    EXPECT_TRUE(g_events.empty());
    stat = gpu_read_gpustat();
    EXPECT_EQ(stat >> 31, 1u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"irq0,0", "event10,16,-1"}));
    EXPECT_EQ(g_pollhack_vblank_count, 1u);

    gpu_vblank_tick(); // restarts the count
    g_events.clear();
    for (int i = 0; i < 999; i++)
        gpu_read_gpustat();
    // Because the tick reset the count, 999 more reads stay one short of the next forced vblank.
    EXPECT_TRUE(g_events.empty());
}
