// The CD-ROM drive driven as the guest drives it, through cdrom_write and
// cdrom_read, on the device harness; discs come from the generator.
#pragma once

#include "media/cdrom.h"
#include "media/dma.h"
#include "tests/media/support/device_harness.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cdrom_test {

constexpr uint32_t kPort0 = 0x1F801800, kPort1 = 0x1F801801, kPort2 = 0x1F801802, kPort3 = 0x1F801803;

struct Response {
    int code = 0; // irq_flag & 7
    std::vector<uint8_t> bytes;
};

inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
        s += b;
    }
    return s;
}

// The drive with the DMA controller stepped beside it, for suites that drain
// sectors by channel 3.
inline void advance_drive_and_dma(uint32_t cycles) {
    cdrom_advance(cycles);
    dma_advance(cycles);
}

inline uint32_t cycles_to_drive_or_dma(uint32_t mask) {
    const uint32_t drive = cdrom_cycles_to_irq(mask), dma = dma_cycles_to_internal_event();
    return drive < dma ? drive : dma;
}

class Drive : public ::testing::Test {
  protected:
    // The drive alone, or with the devices a suite steps beside it.
    explicit Drive(device_harness::Device device = {cdrom_advance, cdrom_cycles_to_irq}) : machine(device) {}

    device_harness::Harness machine;

    // The generator's two-track set (1,000 Mode 2 data sectors, a 500-sector
    // audio track with a 150-sector pregap), made once per process.
    static const discgen::DiscSet& two_track() {
        static const discgen::DiscSet set = [] {
            static const std::string dir = device_harness::make_temp_dir();
            static struct Cleanup {
                ~Cleanup() {
                    std::error_code ec;
                    std::filesystem::remove_all(dir, ec);
                }
            } cleanup;
            return discgen::write_two_track_set(dir, discgen::DiscSpec{});
        }();
        return set;
    }

    void SetUp() override {
        cdrom_set_speed(1);
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
        cdrom_init(two_track().cue.c_str());
        ASSERT_EQ(cdrom_has_disc(), 1);
    }

    void TearDown() override { cdrom_init(nullptr); }

    void select(int bank) { cdrom_write(kPort0, uint32_t(bank)); }

    void command(uint8_t cmd, std::vector<uint8_t> params = {}) {
        select(0);
        for (uint8_t p : params)
            cdrom_write(kPort2, p);
        cdrom_write(kPort1, cmd);
    }

    int flag() {
        select(1);
        return int(cdrom_read(kPort3) & 7);
    }

    std::vector<uint8_t> response_bytes() {
        std::vector<uint8_t> out;
        while (cdrom_read(kPort0) & 0x20)
            out.push_back(uint8_t(cdrom_read(kPort1)));
        return out;
    }

    // The current interrupt code and response, then the acknowledge.
    Response take() {
        Response r;
        r.code = flag();
        r.bytes = response_bytes();
        select(1);
        cdrom_write(kPort3, 0x1F);
        select(0);
        return r;
    }

    // Runs until an interrupt code is set; false after `limit` cycles.
    bool wait_flag(uint64_t limit = 200000000) {
        return machine.run_until([&] { return flag() != 0; }, limit);
    }

    // A command answered at once: its first response, acknowledged.
    Response exec(uint8_t cmd, std::vector<uint8_t> params = {}) {
        command(cmd, std::move(params));
        return take();
    }

    // Setloc to an LBA.
    Response setloc(int lba) {
        const int l = lba + 150;
        auto bcd = [](int v) { return uint8_t((v / 10) << 4 | v % 10); };
        return exec(0x02, {bcd(l / 4500), bcd(l / 75 % 60), bcd(l % 75)});
    }
};

} // namespace cdrom_test
