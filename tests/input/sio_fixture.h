// SIO0 driven as the guest drives it, through sio_write and sio_read, on the
// device harness, with a digital pad plugged into port 1.
#pragma once

#include "core/interrupts.h"
#include "input/sio.h"
#include "tests/media/support/device_harness.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace sio_test {

constexpr uint32_t kData = 0x1F801040u;
constexpr uint32_t kStat = 0x1F801044u;
constexpr uint32_t kMode = 0x1F801048u;
constexpr uint32_t kCtrl = 0x1F80104Au;
constexpr uint32_t kBaud = 0x1F80104Eu;

constexpr uint16_t kSelect = 0x0003; // TX enable and select
constexpr uint16_t kAckIrq = 0x1000; // acknowledge interrupt enable
constexpr uint16_t kPort2 = 0x2000;

struct Packet {
    std::vector<uint8_t> reply;
    std::vector<bool> acked; // an acknowledge followed the byte
};

class Port : public ::testing::Test {
  protected:
    device_harness::Harness h{{sio_advance, sio_cycles_to_irq}};

    void SetUp() override {
        sio_set_legacy_cfg(0);
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_config_capable(0, 1);
    }

    // One byte as a polling guest sends it: write, wait for the exchange,
    // read the reply, then wait for the acknowledge if one comes and take it.
    uint8_t exchange(uint8_t byte, bool* acked) {
        sio_write(kData, byte);
        h.run_to_event();
        const uint8_t reply = uint8_t(sio_read(kData));
        *acked = h.run_to_event() != 0xFFFFFFFFu;
        if (*acked) {
            sio_write(kCtrl, sio_peek_ctrl() | 0x0010);
            i_stat &= ~0x80u;
        }
        return reply;
    }

    Packet packet(const std::vector<uint8_t>& bytes, uint16_t ctrl = kSelect | kAckIrq) {
        Packet p;
        sio_write(kCtrl, ctrl);
        for (uint8_t b : bytes) {
            bool acked = false;
            p.reply.push_back(exchange(b, &acked));
            p.acked.push_back(acked);
        }
        sio_write(kCtrl, 0);
        return p;
    }
};

inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

} // namespace sio_test
