// Writes the seeds that only the runtime can make, for make_corpus.sh:
//   fuzz_seed_writer CORPUS_DIR BIOS_FILE
// device snapshot sections (fresh, after some port traffic, and damaged
// ones the readers refuse), savestate slot files and an MDEC stream.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/scheduler.h"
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
#include "tests/support/power_on.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string g_root;

void put(const std::string& harness, const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path dir = fs::path(g_root) / harness;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A section as written, then the damaged forms: one byte short, and every
// byte 0xFF.
template <typename Write> void sections(const std::string& harness, uint32_t size, Write write) {
    std::vector<uint8_t> bytes(size);
    write(bytes.data());
    put(harness, "fresh", bytes);
    put(harness, "short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    put(harness, "all_ff", std::vector<uint8_t>(size, 0xFF));
}

template <typename Write> void busy_section(const std::string& harness, uint32_t size, Write write) {
    std::vector<uint8_t> bytes(size);
    write(bytes.data());
    put(harness, "busy", bytes);
}

void word(std::vector<uint8_t>& out, uint32_t w) {
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(w >> (8 * i)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fuzz_seed_writer CORPUS_DIR BIOS_FILE\n");
        return 2;
    }
    g_root = argv[1];
    CPUState cpu{};
    test_support::power_on(argv[2], &cpu);

    // Fresh devices.
    sections("psx_scheduler_snapshot_read", PSX_SCHEDULER_SNAPSHOT_SIZE,
             [](uint8_t* b) { psx_scheduler_snapshot_write(b, PSX_SCHEDULER_SNAPSHOT_SIZE); });
    sections("timers_snapshot_read", 48, [](uint8_t* b) { timers_snapshot_write(b, 48); });
    sections("gpu_snapshot_read", gpu_snapshot_bytes(), gpu_snapshot_write);
    sections("cdrom_snapshot_read", cdrom_snapshot_bytes(), cdrom_snapshot_write);
    sections("dma_snapshot_read", dma_snapshot_bytes(), dma_snapshot_write);
    sections("mdec_snapshot_read", mdec_snapshot_bytes(), mdec_snapshot_write);
    sections("spu_snapshot_read", uint32_t(spu_snapshot_bytes()), spu_snapshot_write);
    sections("sio_snapshot_read", sio_snapshot_bytes(), sio_snapshot_write);

    // The same devices after some traffic, so that seeds hold non-zero state.
    timers_write(0x1F801104u, 0x0058);
    timers_write(0x1F801108u, 0x1234);
    timers_advance(5000);
    busy_section("timers_snapshot_read", 48, [](uint8_t* b) { timers_snapshot_write(b, 48); });
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x05000000u | (64 << 10) | 16);
    gpu_write_gp0(0xE1000208u);
    busy_section("gpu_snapshot_read", gpu_snapshot_bytes(), gpu_snapshot_write);
    cdrom_write(0x1F801800u, 0);
    cdrom_write(0x1F801801u, 0x01); // GetStat
    cdrom_advance(50000);
    busy_section("cdrom_snapshot_read", cdrom_snapshot_bytes(), cdrom_snapshot_write);
    dma_write(0x1F8010F0u, 0x07654321u);
    dma_write(0x1F8010F4u, 0x00FF0000u);
    busy_section("dma_snapshot_read", dma_snapshot_bytes(), dma_snapshot_write);
    mdec_write(0x1F801820u, 0x40000001u); // tables follow: the section holds a half-read command
    for (int i = 0; i < 8; i++)
        mdec_write(0x1F801820u, 0x01020304u * uint32_t(i + 1));
    busy_section("mdec_snapshot_read", mdec_snapshot_bytes(), mdec_snapshot_write);
    spu_write(0x1F801DAAu, 0xC000);
    spu_write(0x1F801C00u, 0x3FFF);
    spu_write(0x1F801C02u, 0x3FFF);
    spu_write(0x1F801C04u, 0x1000);
    spu_write(0x1F801C06u, 0x0200);
    spu_write(0x1F801D88u, 0x0001);
    int16_t audio[256];
    spu_render(audio, 64);
    busy_section("spu_snapshot_read", uint32_t(spu_snapshot_bytes()), spu_snapshot_write);
    sio_write(0x1F80104Au, 0x1003);
    sio_write(0x1F801040u, 0x01);
    sio_advance(2000);
    busy_section("sio_snapshot_read", sio_snapshot_bytes(), sio_snapshot_write);

    // Slot files of a powered-on machine, whole and cut short.
    test_support::power_on(argv[2], &cpu);
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer(&cpu, 0x1234ABCDu, 0x80010000u, &data, &len)) {
        fprintf(stderr, "fuzz_seed_writer: savestate not written\n");
        return 1;
    }
    const std::vector<uint8_t> slot(data, data + len);
    free(data);
    put("savestate", "slot", slot);
    put("savestate", "slot_header_only", std::vector<uint8_t>(slot.begin(), slot.begin() + 36));
    put("savestate", "slot_cut", std::vector<uint8_t>(slot.begin(), slot.begin() + long(slot.size() / 2)));
    // The first section (the CPU context) a second time at the end: refused
    // as repeated, where applying it last would have won over the first.
    std::vector<uint8_t> twice = slot;
    const uint32_t first_len = uint32_t(slot[44]) | uint32_t(slot[45]) << 8 | uint32_t(slot[46]) << 16 |
                               uint32_t(slot[47]) << 24;
    twice.insert(twice.end(), slot.begin() + 36, slot.begin() + 36 + 16 + long(first_len));
    twice[28]++; // one more section counted
    put("savestate", "slot_cpu_twice", twice);
    put("savestate", "slot_empty", std::vector<uint8_t>());

    // An MDEC stream: both tables, then one macroblock of six blocks that
    // hold a DC value and the end code each.
    std::vector<uint8_t> stream;
    word(stream, 0x40000001u);
    for (int i = 0; i < 32; i++)
        word(stream, 0x02020202u);
    word(stream, 0x60000000u);
    for (int i = 0; i < 32; i++)
        word(stream, 0x5A825A82u);
    word(stream, 0x30000006u);
    for (int i = 0; i < 6; i++)
        word(stream, 0xFE000000u | (0x0400u + uint32_t(i) * 16));
    put("mdec_stream", "macroblock", stream);
    return 0;
}
