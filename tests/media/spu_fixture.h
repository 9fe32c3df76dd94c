// The SPU on the device harness: a fresh SPU and DMA controller per test,
// register access by offset, blocks written straight into sound RAM, and
// readers for the snapshot section's fields.
#pragma once

#include "media/dma.h"
#include "media/spu.h"
#include "tests/media/support/device_harness.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <array>
#include <vector>

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00u;
constexpr uint16_t kEnable = 0x8000;
constexpr uint32_t kBlock = 0x1000; // above the capture buffers

// Section offsets of the fields the tests read.
constexpr size_t kVoiceRecord = 512;
constexpr size_t kVoiceBytes = 106;
constexpr size_t kTransferAddr = 3056;
constexpr size_t kRevCur = 3083;
constexpr size_t kRevPhase = 3087;
constexpr size_t kRevOutL = 3096;
constexpr size_t kCapturePos = 3104;

inline void reg(uint32_t offset, uint32_t value) {
    spu_write(kBase + offset, value);
}
inline uint16_t reg(uint32_t offset) {
    return uint16_t(spu_read(kBase + offset));
}
inline void voice_reg(int voice, uint32_t offset, uint32_t value) {
    reg(uint32_t(voice) * 16 + offset, value);
}
inline uint16_t voice_reg(int voice, uint32_t offset) {
    return reg(uint32_t(voice) * 16 + offset);
}

// A 16-byte ADPCM block: header, flags and the 14 data bytes.
inline void put_block(uint32_t address, uint8_t header, uint8_t flags, const std::array<uint8_t, 14>& data) {
    uint8_t* ram = spu_get_ram_ptr();
    ram[address] = header;
    ram[address + 1] = flags;
    memcpy(ram + address + 2, data.data(), 14);
}
inline std::array<uint8_t, 14> filled(uint8_t byte) {
    std::array<uint8_t, 14> data;
    data.fill(byte);
    return data;
}

inline uint16_t ram16(uint32_t address) {
    const uint8_t* ram = spu_get_ram_ptr();
    return uint16_t(ram[address] | ram[address + 1] << 8);
}
inline void put_ram16(uint32_t address, int32_t value) {
    uint8_t* ram = spu_get_ram_ptr();
    ram[address] = uint8_t(value);
    ram[address + 1] = uint8_t(uint32_t(value) >> 8);
}

// A voice set up for the block at `address`: pitch 0x1000, volumes 0x3FFF,
// ADSR 0x000F/0x0000 (attack to full in three frames, sustain rising).
inline void setup_voice(int voice, uint32_t address, uint16_t pitch = 0x1000) {
    voice_reg(voice, 0x0, 0x3FFF);
    voice_reg(voice, 0x2, 0x3FFF);
    voice_reg(voice, 0x4, pitch);
    voice_reg(voice, 0x6, address >> 3);
    voice_reg(voice, 0x8, 0x000F);
    voice_reg(voice, 0xA, 0x0000);
}
inline void key_on(int voice) {
    if (voice < 16)
        reg(0x188, 1u << voice);
    else
        reg(0x18A, 1u << (voice - 16));
}
inline void key_off(int voice) {
    if (voice < 16)
        reg(0x18C, 1u << voice);
    else
        reg(0x18E, 1u << (voice - 16));
}

inline std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    spu_render(out.data(), frames);
    return out;
}

inline std::vector<uint8_t> section() {
    std::vector<uint8_t> s(SPU_SNAPSHOT_BYTES);
    spu_snapshot_write(s.data());
    return s;
}
inline uint32_t u32_at(const std::vector<uint8_t>& s, size_t at) {
    return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24;
}
inline int16_t s16_at(const std::vector<uint8_t>& s, size_t at) {
    return int16_t(s[at] | s[at + 1] << 8);
}
inline void put_u32_at(std::vector<uint8_t>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The 24 voice records of the section.
inline std::vector<uint8_t> voice_records() {
    const std::vector<uint8_t> s = section();
    return std::vector<uint8_t>(s.begin() + kVoiceRecord, s.begin() + kTransferAddr);
}
// Sample i (0..27) of a voice's decoded block, from the section.
inline int16_t decoded(int voice, int i) {
    return s16_at(section(), kVoiceRecord + size_t(voice) * kVoiceBytes + 12 + size_t(i) * 2);
}

inline SpuVoiceState voice_state(int voice) {
    SpuVoiceState s;
    spu_get_voice_state(uint32_t(voice), &s);
    return s;
}
inline SpuDebugInfo debug_info() {
    SpuDebugInfo d;
    spu_debug_info(&d);
    return d;
}

inline std::vector<SpuEvent> events() {
    std::vector<SpuEvent> e(SPU_EVENT_CAPACITY < 4096 ? SPU_EVENT_CAPACITY : 4096);
    e.resize(spu_event_get(e.data(), uint32_t(e.size())));
    return e;
}

// A fresh SPU and DMA controller, with the harness stepping the DMA.
class SpuTest : public ::testing::Test {
  protected:
    device_harness::Harness harness{{dma_advance, dma_cycles_to_irq}};
    void SetUp() override {
        spu_init();
        dma_init();
    }
};

} // namespace spu_test
