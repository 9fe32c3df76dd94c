// A whole machine with real devices, brought up as guest-run does it, and
// helpers that take an image apart into its sections and put it together
// again, so that tests can make damaged and foreign images.
#pragma once

#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/renderer.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "snapshot/boot_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/power_on.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

namespace snapshot_test {

// The same BIOS and entry values go to every save and load, so images made here match this
// fixture.
constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;

// On disk each section has a 16-byte header: id, flags, payload length, and a fourth word that
// join writes as zero.
struct Section {
    uint32_t id, flags;
    std::vector<uint8_t> payload;
};

// Reads little-endian whatever the host order; put32 writes the same order.
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// The image has a 36-byte header whose word at offset 28 is the section count. Sections follow
// back to back, for example a 10-byte payload at 36 puts the next header at 62. The loop ends at
// the count or when fewer than 16 bytes remain, and it discards each header's fourth word.
inline std::vector<Section> split(const std::vector<uint8_t>& image) {
    std::vector<Section> out;
    size_t pos = 36;
    for (uint32_t n = get32(&image[28]); n-- && pos + 16 <= image.size();) {
        Section s{get32(&image[pos]), get32(&image[pos + 4]), {}};
        const uint32_t len = get32(&image[pos + 8]);
        s.payload.assign(image.begin() + long(pos + 16), image.begin() + long(pos + 16 + len));
        pos += 16 + len;
        out.push_back(std::move(s));
    }
    return out;
}

// The header of `like` followed by `sections`, with the count they make.
inline std::vector<uint8_t> join(const std::vector<uint8_t>& like, const std::vector<Section>& sections) {
    // Every header byte except the count is copied from `like`. Since the fourth section word is
    // written as zero, split followed by join is not byte-identical when that word was nonzero.
    std::vector<uint8_t> out(like.begin(), like.begin() + 36);
    put32(&out[28], uint32_t(sections.size()));
    for (const Section& s : sections) {
        uint8_t h[16] = {};
        put32(h, s.id);
        put32(h + 4, s.flags);
        put32(h + 8, uint32_t(s.payload.size()));
        out.insert(out.end(), h, h + 16);
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

// The returned pointer points into the vector and becomes invalid if the vector reallocates.
inline Section* find(std::vector<Section>& sections, uint32_t id) {
    for (Section& s : sections)
        if (s.id == id)
            return &s;
    return nullptr;
}

class SnapMachine : public ::testing::Test {
  protected:
    CPUState cpu{};

    // Only odd 4 KiB pages get the pattern, since bit 12 of the offset selects them: bytes 4096 to
    // 8191 are patterned and 0 to 4095 are left untouched. The scratchpad and SPU RAM get single
    // marker bytes so their contents can be checked after a load.
    void SetUp() override {
        test_support::power_on(TARNIS_GUEST_RUN_BIOS, &cpu);
        // RAM half zero pages, half a pattern, so compression has work.
        uint8_t* ram = memory_get_ram_ptr();
        uint32_t x = 0x2468ACE1u;
        for (uint32_t i = 0; i < PSX_RAM_SIZE; i += 4) {
            x = x * 1664525u + 1013904223u;
            if ((i >> 12) & 1)
                put32(ram + i, x);
        }
        memory_get_scratchpad_ptr()[5] = 0x5A;
        spu_get_ram_ptr()[0x2000] = 0x77;
    }

    // The save call allocates the buffer and hands it over; it is copied into a vector and
    // released with free.
    std::vector<uint8_t> raw() {
        uint8_t* data = nullptr;
        size_t len = 0;
        EXPECT_EQ(boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &len), 1);
        std::vector<uint8_t> image(data, data + len);
        free(data);
        return image;
    }

    std::vector<uint8_t> compressed() {
        uint8_t* data = nullptr;
        size_t len = 0;
        EXPECT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &data, &len), 1);
        std::vector<uint8_t> image(data, data + len);
        free(data);
        return image;
    }

    // The load writes into the fixture's own cpu and returns the loader's result unchanged.
    int load(const std::vector<uint8_t>& image) {
        return boot_state_load_buffer(image.data(), image.size(), kBios, kEntry, &cpu);
    }
};

using test_support::TempDir;

} // namespace snapshot_test
