// Recording doubles of the DMA controller's neighbours (GP0, the SPU port, the
// CD-ROM drive's DMA port, the MDEC's debug hooks, the overlay capture, the
// linked-list rank hooks and the DMA interrupt line), and a fixture with a
// freshly reset machine and DMA. Linked with SUBSTITUTES.
#pragma once

#include "core/bus.h"
#include "media/dma.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace dma_test {

struct Capture {
    uint32_t address, length;
};

// Everything the doubles saw since reset().
struct Record {
    std::vector<uint32_t> gp0;          // words written to GP0
    std::vector<uint32_t> spu_written;  // words handed to the SPU
    std::vector<Capture> before_dma;    // overlay_capture_before_dma
    std::vector<Capture> on_dma;        // overlay_capture_on_dma
    std::vector<uint32_t> on_dma_first; // first word of each on_dma block
    std::vector<int32_t> restored_rank; // gpu_ws_restore_linked_list_rank
    uint32_t ll_nodes = 0;              // gpu_set_gp0_linked_list_node calls
    uint32_t ll_begins = 0, ll_ends = 0;
    uint32_t mdec_out_starts = 0;
    std::vector<uint32_t> mdec_in; // words the MDEC took
    uint32_t mdec_in_room = 0;     // words the MDEC still takes
    uint32_t dma_irqs = 0;         // psx_irq_raise(3, ...)
};
extern Record seen;

// A drive that offers `words` in order while `ready` holds.
struct FakeDrive {
    std::vector<uint32_t> words;
    size_t position = 0;
    bool ready = false;
    int32_t setloc_lba = -1;
};
extern FakeDrive drive;

void reset();

inline constexpr uint32_t kDpcr = 0x1F8010F0u;
inline constexpr uint32_t kDicr = 0x1F8010F4u;
inline uint32_t madr(int c) {
    return 0x1F801080u + 16u * uint32_t(c);
}
inline uint32_t bcr(int c) {
    return madr(c) + 4;
}
inline uint32_t chcr(int c) {
    return madr(c) + 8;
}
inline uint32_t dpcr_enabling(std::initializer_list<int> list) {
    uint32_t v = 0;
    for (int c : list)
        v |= 8u << (4 * c);
    return v;
}

// Fresh RAM (memory_init with a generated BIOS), dma_init and empty doubles.
class DmaFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    // Advances one cycle at a time until CHCR bit 24 of `channel` clears;
    // returns the cycles taken (0 when it was already clear, ~0u past `limit`).
    uint32_t cycles_until_done(int channel, uint32_t limit);
    static uint32_t ram_word(uint32_t address) { return psx_read_word(address); }
};

} // namespace dma_test
