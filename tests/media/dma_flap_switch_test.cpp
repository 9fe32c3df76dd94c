// The linked-list node filter for another title's scene, run once per
// setting of its two environment switches (one ctest entry each).
#include "tests/media/dma_doubles.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

using namespace dma_test;

namespace {

bool switch_on() {
    const char* value = getenv("PSX_VORN_SIB_FLAP_LAST");
    if (!value || !*value)
        value = getenv("PSX_VORN_OT_OPAQUE_LAST");
    return value && value[0] && value[0] != '0';
}

// 1,601 empty nodes (rank 1,600 after them), then a 0x36 packet of 6 words
// whose third vertex x is `x`; returns the GP0 words the walk sent.
std::vector<uint32_t> walk_with_flap(uint32_t x) {
    reset();
    uint32_t address = 0x10000;
    for (int i = 0; i < 1601; i++, address += 4)
        psx_write_word(address, address + 4);
    const uint32_t packet[6] = {0x36FFFFFF, 0x00100010, 0x00001234, 0x00200000 | x, 0x00005678, 0x00300030};
    psx_write_word(address, 6u << 24 | 0xFFFFFF);
    for (uint32_t i = 0; i < 6; i++)
        psx_write_word(address + 4 + 4 * i, packet[i]);
    dma_write(madr(2), 0x10000);
    dma_write(chcr(2), 0x01000401);
    while (dma_read(chcr(2)) & (1u << 24))
        dma_advance(dma_cycles_to_internal_event());
    return seen.gp0;
}

class DmaFlapSwitch : public DmaFixture {};

} // namespace

TEST_F(DmaFlapSwitch, LateWideFlapIsDroppedOnlyWithTheSwitch) {
    dma_write(kDpcr, dpcr_enabling({2}));
    testing::internal::CaptureStdout();
    const std::vector<uint32_t> wide = walk_with_flap(280);
    const std::vector<uint32_t> narrow = walk_with_flap(279);
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string banner = "tarnis: PSX_VORN_SIB_FLAP_LAST enabled\n";
    size_t banners = 0;
    for (size_t at = out.find(banner); at != std::string::npos; at = out.find(banner, at + 1))
        banners++;
    EXPECT_EQ(banners, switch_on() ? 1u : 0u);
    EXPECT_EQ(wide.size(), switch_on() ? 0u : 6u);
    EXPECT_EQ(narrow.size(), 6u);
}
